#pragma once
// Where uploaded files and pictures live and how they are written: names
// derived from the content, one directory level below each configured
// directory, every file written whole under a temporary name and renamed
// into place, thumbnails scaled with Lanczos-3.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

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
