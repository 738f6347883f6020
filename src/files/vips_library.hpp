#pragma once
// libvips, opened the first time a thumbnail is made. The library brings
// about a hundred others (a decoder for every picture format); linked into the
// executable, their loading cost every start some 20 ms, `push-now` and
// `migrate` included, for pictures they never touch.
#include <vips/vips.h>

#include <expected>
#include <string>

namespace files {

// The libvips functions the thumbnails use, resolved from the library.
struct VipsLibrary {
  int (*init)(const char* argv0);
  const char* (*errorBuffer)();
  void (*errorClear)();
  void (*cacheSetMax)(int max);
  void (*concurrencySet)(int concurrency);
  int (*gifload)(const char* filename, VipsImage** out, ...);
  int (*jpegload)(const char* filename, VipsImage** out, ...);
  int (*pngload)(const char* filename, VipsImage** out, ...);
  int (*imageGetWidth)(const VipsImage* image);
  int (*imageGetHeight)(const VipsImage* image);
  int (*resize)(VipsImage* in, VipsImage** out, double scale, ...);
  int (*gifsave)(VipsImage* in, const char* filename, ...);
  int (*pngsave)(VipsImage* in, const char* filename, ...);
  int (*jpegsave)(VipsImage* in, const char* filename, ...);
  void (*objectUnref)(gpointer object);
};

// The library, opened and started once (one picture at a time, no cache);
// why it cannot be, when it cannot.
std::expected<const VipsLibrary*, std::string> vipsLibrary();

}  // namespace files
