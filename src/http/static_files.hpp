#pragma once
// Files served from a directory, never outside it, never a directory listing.
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/context.hpp"

namespace http {

// The file below root named by the relative path, or nothing when the path
// leaves root (".." segments, links pointing outside) or is not a regular file.
std::optional<std::string> resolveBelow(const std::string& root, const std::string& relative);

// The content type for a file name's extension.
const char* contentTypeFor(const std::string& fileName);

// A regular file opened to be sent, with its size and time as they were when it opened.
struct OpenFile {
  std::string path;  // its name gives the content type
  std::shared_ptr<std::FILE> handle;
  std::size_t size = 0;
  std::time_t modified = 0;
};
// The file opened for sending; nothing when it cannot be opened or is not a regular file.
std::optional<OpenFile> openFile(const std::string& path);

// Answers with the file's content (ranges and HEAD handled by the HTTP library).
void sendFile(Context& c, const OpenFile& file);
// The same for a path; returns false when the file cannot be opened.
bool sendFile(Context& c, const std::string& path);

// Files clients uploaded may hold markup or script: sent with
// "X-Content-Type-Options: nosniff" and "Content-Security-Policy: sandbox",
// a browser never runs them in the application's origin.
void sandbox(Context& c);
// Those headers, for an answer that is written later.
std::vector<std::pair<std::string, std::string>> sandboxHeaders();

// GET/HEAD handler serving files below root from the "*filepath" parameter;
// uploaded files are served sandboxed.
enum class Origin { Ours, Uploaded };
Handler serveDirectory(std::string root, Origin origin = Origin::Ours);
// GET/HEAD handler serving one file.
Handler serveFile(std::string path);

}  // namespace http
