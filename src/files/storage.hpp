#pragma once
// Where uploaded files and pictures live and how they are written: names
// derived from the content, one directory level below each configured
// directory, every file written whole under a temporary name and renamed
// into place, thumbnails scaled with Lanczos-3; temporaries a killed process
// left behind are swept away at start and daily.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/config.hpp"

namespace files {

// The extension of an uploaded name: from its last ".", dot included; empty without one.
std::string extensionOf(const std::string& name);
std::string lowerCase(std::string text);
// A sub-directory from the request reduced to its last path element; ".",
// ".." and empty mean none.
std::string lastElement(const std::string& name);

// PathExists: whether the path exists; an error other than absence is returned.
std::expected<bool, std::string> PathExists(const std::string& path);
// PathCheck: creates the directory (one level) when it is missing.
std::expected<void, std::string> PathCheck(const std::string& path);

// The temporary that dir/name is written to before it is renamed into place:
// dir/.name.PID.N.part, a hidden name of its own in the same directory.
std::string temporaryName(const std::string& dir, const std::string& name);
// Whether a file name (no directory) is one temporaryName makes.
bool isTemporaryName(std::string_view fileName);

// A temporary last written longer ago than this belongs to no write in
// progress (each is written in one go from memory) but to a process that died.
inline constexpr std::chrono::minutes temporaryMaxAge{10};

struct Swept {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};
// Removes the temporaries below the folders, sub-directories included, last
// written more than temporaryMaxAge before `now`; every other file stays.
// Folders may overlap or be missing.
Swept removeStaleTemporaries(const std::vector<std::string>& folders, std::filesystem::file_time_type now);

// The folders uploads are written to: file, picture, thumbnail and
// several-files folders below the installation.
std::vector<std::string> uploadFolders(const setting::Settings& settings);

// Removes stale temporaries from the folders at once and then every `period`
// until stopped, logging what went.
std::jthread sweepTemporariesEvery(std::vector<std::string> folders, std::chrono::milliseconds period);

// Writes the bytes as dir/name: into a temporary file of the same directory,
// then renamed over the name, so a reader never sees a part of it.
std::expected<void, std::string> writeWhole(const std::string& dir, const std::string& name, std::string_view bytes);

// The thumbnail size of a W × H picture in a MW × MH box (unscaled when it fits).
std::pair<uint64_t, uint64_t> thumbnailSize(uint64_t w, uint64_t h, uint64_t maxW, uint64_t maxH);

// The factor (1, 2, 4 or 8) a JPEG of W × H is decoded smaller by on its way
// to a TW × TH thumbnail: the largest that leaves at least twice the thumbnail's
// size, 1 for other formats (by extension, lower case).
int jpegShrink(const std::string& ext, uint64_t width, uint64_t height, uint64_t tw, uint64_t th);

// Pictures above this many pixels (width × height, as their header says) get
// no thumbnail made: decoding them could take gigabytes.
inline constexpr uint64_t maxThumbnailPixels = 100'000'000;

// Makes the thumbnail of the stored picture `imagePath` in thumbnailDir/sub,
// in the picture's own format; the thumbnail's path, or why it could not be made.
std::expected<std::string, std::string> thumbnailify(const std::string& imagePath, const std::string& thumbnailDir,
                                                     const std::string& sub, uint64_t maxW, uint64_t maxH);

}  // namespace files
