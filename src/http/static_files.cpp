#include "http/static_files.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace http {
namespace {

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void notFound(Context& c) { c.text(404, "404 page not found"); }

}  // namespace

std::optional<std::string> resolveBelow(const std::string& root, const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  // No segment may climb: "..", also when it arrived percent-encoded (already decoded here).
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  auto realRoot = realPath(root);
  auto realFile = realPath(root + "/" + relative);
  if (!realRoot || !realFile) return std::nullopt;
  // Links may lead elsewhere: what is served must still lie below the root.
  if (realFile->compare(0, realRoot->size(), *realRoot) != 0 ||
      (realFile->size() > realRoot->size() && (*realFile)[realRoot->size()] != '/' && *realRoot != "/")) {
    return std::nullopt;
  }
  if (!isRegularFile(*realFile)) return std::nullopt;
  return realFile;
}

const char* contentTypeFor(const std::string& fileName) {
  static const std::map<std::string, const char*> types = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"},          {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
      {"ico", "image/x-icon"},              {"webp", "image/webp"},
      {"bmp", "image/bmp"},                 {"woff", "font/woff"},
      {"woff2", "font/woff2"},              {"ttf", "font/ttf"},
      {"otf", "font/otf"},                  {"eot", "application/vnd.ms-fontobject"},
      {"pdf", "application/pdf"},           {"zip", "application/zip"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},        {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},                {"wasm", "application/wasm"},
      {"apk", "application/vnd.android.package-archive"},
  };
  const auto dot = fileName.rfind('.');
  if (dot != std::string::npos && fileName.find('/', dot) == std::string::npos) {
    std::string ext = fileName.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto it = types.find(ext); it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

bool sendFile(Context& c, const std::string& path) {
  std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) return false;
  struct stat info;
  if (::fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<size_t>(info.st_size);
  c.response.status = 200;
  // Streamed in pieces, so large uploads never sit whole in memory.
  c.response.set_content_provider(size, contentTypeFor(path),
                                  [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                    char buffer[64 * 1024];
                                    if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
                                    const size_t n = std::fread(buffer, 1, std::min(length, sizeof buffer), file.get());
                                    if (n == 0) return false;
                                    return sink.write(buffer, n);
                                  });
  c.markWritten();
  return true;
}

Handler serveDirectory(std::string root) {
  return [root = std::move(root)](Context& c) {
    auto file = resolveBelow(root, c.param("filepath"));
    if (!file || !sendFile(c, *file)) notFound(c);
  };
}

Handler serveFile(std::string path) {
  return [path = std::move(path)](Context& c) {
    if (!isRegularFile(path) || !sendFile(c, path)) notFound(c);
  };
}

}  // namespace http
