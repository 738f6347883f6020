#include "files/vips_library.hpp"

#include <dlfcn.h>

namespace files {
namespace {

// The soname the headers were built for (libvips 8.x of Debian 12).
constexpr const char* soname = "libvips.so.42";

template <typename Function>
bool resolve(void* handle, const char* name, Function*& function, std::string& missing) {
  function = reinterpret_cast<Function*>(::dlsym(handle, name));
  if (!function) missing += missing.empty() ? name : std::string(", ") + name;
  return function != nullptr;
}

std::expected<VipsLibrary, std::string> open() {
  // Kept open for the life of the process: the library has no clean end.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string("cannot load ") + soname + ": " + ::dlerror());
  VipsLibrary v{};
  std::string missing;
  resolve(handle, "vips_init", v.init, missing);
  resolve(handle, "vips_error_buffer", v.errorBuffer, missing);
  resolve(handle, "vips_error_clear", v.errorClear, missing);
  resolve(handle, "vips_cache_set_max", v.cacheSetMax, missing);
  resolve(handle, "vips_concurrency_set", v.concurrencySet, missing);
  resolve(handle, "vips_gifload", v.gifload, missing);
  resolve(handle, "vips_jpegload", v.jpegload, missing);
  resolve(handle, "vips_pngload", v.pngload, missing);
  resolve(handle, "vips_image_get_width", v.imageGetWidth, missing);
  resolve(handle, "vips_image_get_height", v.imageGetHeight, missing);
  resolve(handle, "vips_resize", v.resize, missing);
  resolve(handle, "vips_gifsave", v.gifsave, missing);
  resolve(handle, "vips_pngsave", v.pngsave, missing);
  resolve(handle, "vips_jpegsave", v.jpegsave, missing);
  resolve(handle, "g_object_unref", v.objectUnref, missing);  // from GObject, which libvips loads
  if (!missing.empty()) return std::unexpected(std::string(soname) + " lacks " + missing);
  if (v.init("tmrd") != 0) return std::unexpected(std::string("vips init err: ") + v.errorBuffer());
  v.cacheSetMax(0);  // pictures are read once; nothing to keep
  v.concurrencySet(1);
  return v;
}

}  // namespace

std::expected<const VipsLibrary*, std::string> vipsLibrary() {
  static const std::expected<VipsLibrary, std::string> library = open();  // once, thread-safe
  if (!library) return std::unexpected(library.error());
  return &*library;
}

}  // namespace files
