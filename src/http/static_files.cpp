/*
 * Answers GET and HEAD requests with files from disk and turns every failure into the same plain
 * 404. A request passes from a handler through resolveBelow, which turns the requested name into a
 * real path under the root, to openFile and then to sendFile, which answers 304 or sets up a
 * streamed body. The open handle is shared between the OpenFile and the streaming callback, so the
 * file stays open until the last of them is gone.
 */
#include "http/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

namespace http {
namespace {

// realpath allocates the result itself when given a null buffer, so it must be released with free.
// It fails for a path that does not exist, which is how a missing file ends up as nothing in
// resolveBelow.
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
  // The system calls stop at a NUL, so the checks below would see a longer name than the one
  // actually opened.
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  // No segment may climb: "..", also when it arrived percent-encoded (already decoded here).
  size_t start = 0;
  // Whole segments are compared: "a/../b" is refused at its second segment, while "a..b" passes.
  // With a trailing slash, start ends equal to the size, which compare still accepts as an empty
  // segment.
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
    // A shared prefix is not enough: with root /srv/www, the file /srv/www2/x matches all 8
    // characters, but a '2' follows where a '/' must. Root "/" is exempt because its slash is
    // already part of the prefix.
    return std::nullopt;
  }
  if (!isRegularFile(*realFile)) return std::nullopt;
  return realFile;
}

const char* contentTypeFor(const std::string& fileName) {
  static const std::map<std::string, const char*> types = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},
      {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},
      {"wasm", "application/wasm"},
      {"apk", "application/vnd.android.package-archive"},
  };
  // Only a dot in the last path component counts: "/a.d/readme" has no extension, and "PHOTO.JPG"
  // is looked up as "jpg".
  const auto dot = fileName.rfind('.');
  if (dot != std::string::npos && fileName.find('/', dot) == std::string::npos) {
    std::string ext = fileName.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto it = types.find(ext); it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

namespace {

// An HTTP date (RFC 7231, IMF-fixdate) and back; -1 for a text that is none.
std::string httpDate(time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

time_t parseHttpDate(const std::string& text) {
  std::tm utc{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  // strptime stops at the first character it cannot use, so trailing text also gives -1. timegm
  // reads the fields as UTC, independent of the server's time zone.
  return end && *end == 0 ? timegm(&utc) : -1;
}

// The content type of a name without a known extension, from the file's first bytes.
const char* sniffedType(std::FILE* file) {
  unsigned char head[8] = {};
  const size_t n = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  auto starts = [&](std::initializer_list<unsigned char> magic) {
    // The length test keeps a file shorter than the signature from matching on the zeros left in
    // head.
    return n >= magic.size() && std::equal(magic.begin(), magic.end(), head);
  };
  if (starts({0x89, 'P', 'N', 'G'})) return "image/png";
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({'G', 'I', 'F', '8'})) return "image/gif";
  if (starts({'%', 'P', 'D', 'F'})) return "application/pdf";
  if (starts({'P', 'K', 3, 4})) return "application/zip";
  return "application/octet-stream";
}

}  // namespace

std::optional<OpenFile> openFile(const std::string& path) {
  // A shared_ptr runs its deleter even for a null pointer, hence the test before fclose.
  std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) return std::nullopt;
  struct stat info;
  // Asking the open handle rather than the path ties size and time to the very file that will be
  // read, even if the path is replaced meanwhile.
  if (::fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return OpenFile{path, std::move(file), static_cast<size_t>(info.st_size), info.st_mtime};
}

void sendFile(Context& c, const OpenFile& opened) {
  // Conditional requests: an unchanged file is answered 304 without its bytes.
  c.response.set_header("Last-Modified", httpDate(opened.modified));
  const std::string since = c.request.get_header_value("If-Modified-Since");
  // HTTP gives If-None-Match precedence, so the date is ignored when both are sent.
  if (!since.empty() && !c.request.has_header("If-None-Match")) {
    const time_t t = parseHttpDate(since);
    // A date that could not be parsed is -1 and leads to the full answer. Equal times count as
    // unchanged.
    if (t >= 0 && opened.modified <= t) {
      c.response.status = 304;
      c.markWritten();
      return;
    }
  }
  const char* type = contentTypeFor(opened.path);
  if (std::strcmp(type, "application/octet-stream") == 0) type = sniffedType(opened.handle.get());
  // The library serves the requested ranges of a 206 itself.
  c.response.status = c.request.ranges.empty() ? 200 : 206;
  // Streamed in pieces, so large uploads never sit whole in memory.
  c.response.set_content_provider(opened.size, type,
                                  [file = opened.handle](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // Runs after sendFile has returned, once per piece: a
                                    // 150000-byte file goes out as 65536, 65536 and 18928 bytes.
                                    char buffer[64 * 1024];
                                    // The offset counts from the start of the file, so each piece
                                    // seeks first, which also serves ranges that begin midway.
                                    if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
                                    const size_t n = std::fread(buffer, 1, std::min(length, sizeof buffer), file.get());
                                    // Reached when the file has shrunk since it was opened;
                                    // returning false ends the transfer.
                                    if (n == 0) return false;
                                    return sink.write(buffer, n);
                                  });
  c.markWritten();
}

// On false the response is untouched, so the caller can still write its own answer.
bool sendFile(Context& c, const std::string& path) {
  auto file = openFile(path);
  if (!file) return false;
  sendFile(c, *file);
  return true;
}

std::vector<std::pair<std::string, std::string>> sandboxHeaders() {
  return {{"X-Content-Type-Options", "nosniff"}, {"Content-Security-Policy", "sandbox"}};
}

void sandbox(Context& c) {
  for (const auto& [name, value] : sandboxHeaders()) c.response.set_header(name, value);
}

Handler serveDirectory(std::string root, Origin origin) {
  return [root = std::move(root), origin](Context& c) {
    // Set before the lookup, so a 404 carries these headers too.
    if (origin == Origin::Uploaded) sandbox(c);
    auto file = resolveBelow(root, c.param("filepath"));
    if (!file || !sendFile(c, *file)) notFound(c);
  };
}

Handler serveFile(std::string path) {
  return [path = std::move(path)](Context& c) {
    // Checked on every request, and before opening, since fopen on a named pipe would wait for a
    // writer.
    if (!isRegularFile(path) || !sendFile(c, path)) notFound(c);
  };
}

}  // namespace http
