#pragma once
// Files served from a directory, never outside it, never a directory listing.
#include <optional>
#include <string>

#include "http/context.hpp"

namespace http {

// The file below root named by the relative path, or nothing when the path
// leaves root (".." segments, links pointing outside) or is not a regular file.
std::optional<std::string> resolveBelow(const std::string& root, const std::string& relative);

// The content type for a file name's extension.
const char* contentTypeFor(const std::string& fileName);

// Answers with the file's content (ranges and HEAD handled by the HTTP library);
// returns false when the file cannot be opened.
bool sendFile(Context& c, const std::string& path);

// Files clients uploaded may hold markup or script: sent with
// "X-Content-Type-Options: nosniff" and "Content-Security-Policy: sandbox",
// a browser never runs them in the application's origin.
void sandbox(Context& c);

// GET/HEAD handler serving files below root from the "*filepath" parameter;
// uploaded files are served sandboxed.
enum class Origin { Ours, Uploaded };
Handler serveDirectory(std::string root, Origin origin = Origin::Ours);
// GET/HEAD handler serving one file.
Handler serveFile(std::string path);

}  // namespace http
