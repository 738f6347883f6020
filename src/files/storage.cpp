/*
 * Puts uploaded bytes and generated thumbnails on disk so that a reader finds either the finished
 * file or none. Both kinds are built in a hidden temporary beside the target and renamed over it,
 * and a failed write or save unlinks its temporary. What a killed process leaves is found later by
 * the sweep, which relies on the exact name pattern and on age. Thumbnails run through libvips:
 * header, pixel limit, target size, a smaller JPEG decode where it pays, resize, save.
 */
#include "files/storage.hpp"

#include "host/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "files/vips_library.hpp"
#include "host/console.hpp"
#include "host/logging.hpp"

namespace files {
namespace {

using host::errnoText;

// Closes the descriptor on every way out of its scope; a failed open (-1) is held but not closed.
struct Fd {
  explicit Fd(int opened) : fd(opened) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// An image exists only once the library is open.
struct ImageDeleter {
  // unique_ptr skips its deleter for a null pointer, so an Image that stayed empty does not touch
  // the library.
  void operator()(VipsImage* image) const { (*vipsLibrary())->objectUnref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageDeleter>;

// Copies the text before clearing the buffer. Without the clearing, libvips would append the next
// failure to this one and report both.
std::string vipsError() {
  const VipsLibrary& vips = **vipsLibrary();
  std::string text = vips.errorBuffer();
  vips.errorClear();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The first deadline is the current time, so the first sweep runs at once.
void sweepEvery(const std::stop_token& stop, const std::vector<std::string>& folders,
                std::chrono::milliseconds period) {
  std::mutex m;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock hold(m);
      // The predicate stays false, so the wait ends only at the deadline or on a stop request; a
      // stop skips the sweep.
      if (wake.wait_until(hold, stop, next, [] { return false; }); stop.stop_requested()) return;
    }
    // Counted from the previous deadline, not from the end of the sweep, so a slow sweep does not
    // shift the schedule.
    next += period;
    const Swept swept = removeStaleTemporaries(folders, std::filesystem::file_time_type::clock::now());
    if (swept.files > 0) {
      logging::Info("upload temporaries left by an interrupted write removed:", swept.files, "files,", swept.bytes,
                    "bytes");
    }
  }
}

}  // namespace

// The process id separates processes and the atomic counter separates threads and calls within
// one. For `a.png` in `/p`, process 412 and count 7 this gives `/p/.a.png.412.7.part`.
// isTemporaryName takes this pattern apart, so the two must change together.
std::string temporaryName(const std::string& dir, const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  return dir + "/." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".part";
}

bool isTemporaryName(std::string_view fileName) {
  constexpr std::string_view suffix = ".part";
  if (!fileName.starts_with('.') || !fileName.ends_with(suffix)) return false;
  // `.a.png.412.7.part` leaves `a.png.412.7`. For the bare name `.part` the count wraps round to a
  // huge value, the rest becomes `part`, and the missing dot refuses it below.
  std::string_view rest = fileName.substr(1, fileName.size() - 1 - suffix.size());  // name.PID.N
  // Strips the counter, then the process id, from the right, so dots inside the original name do
  // no harm: `a.png.412.7` becomes `a.png.412`, then `a.png`.
  for (int number = 0; number < 2; ++number) {
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || !allDigits(rest.substr(dot + 1))) return false;
    rest = rest.substr(0, dot);
  }
  // Something must remain as the name: `..412.7.part` is refused here.
  return !rest.empty();
}

Swept removeStaleTemporaries(const std::vector<std::string>& folders, std::filesystem::file_time_type now) {
  namespace fs = std::filesystem;
  // Found first, by their full path, so a file below two overlapping folders counts once.
  std::map<fs::path, std::uintmax_t> stale;
  for (const std::string& folder : folders) {
    std::error_code ec;
    // Gives overlapping folders the same spelling of a path, which the map needs to recognise a
    // file it already holds.
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) continue;
    // An error ends the walk of this folder only; a missing folder fails at the start and adds
    // nothing.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      // is_regular_file follows links, so links are excluded separately.
      if (!it->is_regular_file(ignored) || it->is_symlink(ignored) ||
          !isTemporaryName(it->path().filename().string())) {
        continue;
      }
      const auto written = it->last_write_time(ignored);
      // A file whose time cannot be read stays, as does one exactly temporaryMaxAge old.
      if (ignored || now - written <= temporaryMaxAge) continue;
      stale.emplace(it->path(), it->file_size(ignored));
    }
  }
  Swept swept;
  for (const auto& [path, size] : stale) {
    std::error_code ec;
    // False without an error means the file was already gone, which is neither counted nor logged.
    if (fs::remove(path, ec)) {
      ++swept.files;
      swept.bytes += size;
    } else if (ec) {
      logging::Error("remove upload temporary", path.string(), ec.message());
    }
  }
  return swept;
}

// sweepTemporariesEvery can clean only the folders it is handed, so a new upload directory has to
// be added here as well.
std::vector<std::string> uploadFolders(const setting::Settings& settings) {
  const setting::App& a = settings.app;
  std::vector<std::string> folders;
  for (const std::string* configured : {&a.FileSavePath, &a.ImageSavePath, &a.ThumbnailSavePath, &a.UploadFilesPath}) {
    folders.push_back(settings.CurrentPath + *configured);
  }
  return folders;
}

// The caller must keep the returned thread: destroying it requests a stop and joins, which ends
// the sweeping.
std::jthread sweepTemporariesEvery(std::vector<std::string> folders, std::chrono::milliseconds period) {
  return std::jthread(sweepEvery, std::move(folders), period);
}

std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Both kinds of slash separate, so `a/b/` and `a\b` give `b`. A name holding a NUL is refused
// because the system calls would cut the path off there.
std::string lastElement(const std::string& name) {
  std::string trimmed = name;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  const auto slash = trimmed.find_last_of("/\\");
  std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (last == "." || last == ".." || last.find('\0') != std::string::npos) return "";
  return last;
}

std::expected<bool, std::string> PathExists(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(errnoText(path));
}

std::expected<void, std::string> PathCheck(const std::string& path) {
  auto exists = PathExists(path);
  // A failed look-up is only reported; the mkdir below then decides.
  if (!exists) host::consoleLine("exist err " + exists.error());
  if (exists && *exists) return {};
  host::consoleLine(path + "  目录不存在，重新创建");
  // EEXIST is success: another request may have made the directory since the look-up.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    // Taken before the console output, which could change errno.
    const std::string error = errnoText("mkdir " + path);
    host::consoleLine("Mkdir err " + error);
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, std::string> writeWhole(const std::string& dir, const std::string& name, std::string_view bytes) {
  const std::string temporary = temporaryName(dir, name);
  const std::string path = dir + "/" + name;
  {
    // O_EXCL makes the open fail rather than write into a temporary that already exists.
    Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (file.fd < 0) return std::unexpected(errnoText("create " + path));
    // write() may accept fewer bytes than offered, so the loop goes on from `done`. Empty content
    // skips the loop and still yields an empty file.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string error = errnoText("write " + path);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
      }
      done += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (::fsync(file.fd) != 0) {
      const std::string error = errnoText("write " + dir + "/" + name);
      ::unlink(temporary.c_str());
      return std::unexpected(error);
    }
  }
  // The temporary lies in the same directory, so the rename replaces an existing file in one step.
  // The descriptor is already closed by the end of the block above.
  if (::rename(temporary.c_str(), (dir + "/" + name).c_str()) != 0) {
    const std::string error = errnoText("rename into " + dir + "/" + name);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

// Fits the width first, then the height, keeping the proportions in whole numbers. 4000 × 3000 in
// a 200 × 100 box becomes 200 × 150, then 133 × 100. The minimum of 1 keeps a very flat picture
// from losing a side: 5000 × 2 in 200 × 200 would otherwise get height 0.
std::pair<uint64_t, uint64_t> thumbnailSize(uint64_t w, uint64_t h, uint64_t maxW, uint64_t maxH) {
  if (w <= maxW && h <= maxH) return {w, h};
  uint64_t tw = w, th = h;
  if (w > maxW) {
    th = std::max<uint64_t>(h * maxW / w, 1);
    tw = maxW;
  }
  if (th > maxH) {
    tw = std::max<uint64_t>(tw * maxH / th, 1);
    th = maxH;
  }
  return {tw, th};
}

// Sizes are rounded up after division. For a 133 × 100 thumbnail, 4000 × 3000 passes at 8, as 500
// ≥ 266 and 375 ≥ 200; 1000 × 750 fails at 8 and 4 and passes at 2.
int jpegShrink(const std::string& ext, uint64_t width, uint64_t height, uint64_t tw, uint64_t th) {
  if (ext != ".jpg" && ext != ".jpeg") return 1;
  for (int shrink : {8, 4, 2}) {
    const uint64_t s = static_cast<uint64_t>(shrink);
    if ((width + s - 1) / s >= 2 * tw && (height + s - 1) / s >= 2 * th) return shrink;
  }
  return 1;
}

std::expected<std::string, std::string> thumbnailify(const std::string& imagePath, const std::string& thumbnailDir,
                                                     const std::string& sub, uint64_t maxW, uint64_t maxH) {
  auto library = vipsLibrary();
  if (!library) return std::unexpected("Generate thumbnail fail... " + library.error());
  const VipsLibrary& vips = **library;
  const std::string dir = thumbnailDir + sub;
  const std::string name = lowerCase(imagePath.substr(imagePath.find_last_of('/') + 1));
  // Not fatal here: if the directory really is unusable, the save below fails and returns the
  // reason.
  if (auto made = PathCheck(dir); !made) host::consoleLine("thumbnailify PathCheck err " + made.error());
  const std::string thumbnail = dir + "/" + name;

  // Each format by its own loader: a picture is never handed to whatever
  // decoder its content might select.
  const std::string ext = lowerCase(extensionOf(name));
  VipsImage* loaded = nullptr;
  int status = -1;
  if (ext == ".gif")
    status = vips.gifload(imagePath.c_str(), &loaded, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  else if (ext == ".jpg" || ext == ".jpeg")
    status = vips.jpegload(imagePath.c_str(), &loaded, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  else if (ext == ".png")
    status = vips.pngload(imagePath.c_str(), &loaded, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  else
    return std::unexpected("Unsupport file type" + ext);
  // Owned before the status is looked at, so the returns below release it.
  Image image(loaded);
  if (status != 0 || !image) {
    const std::string error = vipsError();
    return std::unexpected(error.empty() ? "Generate thumbnail fail..." : "Generate thumbnail fail... " + error);
  }

  const auto width = static_cast<uint64_t>(vips.imageGetWidth(image.get()));
  const auto height = static_cast<uint64_t>(vips.imageGetHeight(image.get()));
  // Only the header is read so far: a picture that claims more pixels than
  // any camera makes is not decoded at all.
  if (width * height > maxThumbnailPixels) {
    return std::unexpected("the picture has " + std::to_string(width * height) + " pixels, more than the " +
                           std::to_string(maxThumbnailPixels) + " a thumbnail is made of");
  }
  const auto [tw, th] = thumbnailSize(width, height, maxW, maxH);
  Image scaled;
  if (tw == width && th == height) {
    // A picture that already fits is still saved anew below, not copied byte for byte.
    scaled = std::move(image);
  } else {
    // A JPEG decoded at 1/2, 1/4 or 1/8 of its size costs a fraction of the
    // work; Lanczos-3 still makes the final step.
    if (const int shrink = jpegShrink(ext, width, height, tw, th); shrink > 1) {
      VipsImage* reloaded = nullptr;
      if (vips.jpegload(imagePath.c_str(), &reloaded, "access", VIPS_ACCESS_SEQUENTIAL, "shrink", shrink, nullptr) !=
          0) {
        return std::unexpected("Generate thumbnail fail... " + vipsError());
      }
      // Releases the image opened for its header; the resize works on the smaller one.
      image.reset(reloaded);
    }
    // Measured again because a shrunk JPEG is smaller than its header size: 4000 wide loaded at
    // 1/8 is 500, so a width of 133 needs the factor 0.266, not 133/4000. Separate factors for the
    // two sides make up for the rounding in thumbnailSize.
    const double loadedWidth = vips.imageGetWidth(image.get());
    const double loadedHeight = vips.imageGetHeight(image.get());
    VipsImage* out = nullptr;
    if (vips.resize(image.get(), &out, static_cast<double>(tw) / loadedWidth, "vscale",
                    static_cast<double>(th) / loadedHeight, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
      return std::unexpected("Generate thumbnail fail... " + vipsError());
    }
    scaled.reset(out);
  }

  const std::string temporary = temporaryName(dir, name);
  // The saver is chosen by the picture's extension, as the temporary's own name ends in `.part`.
  int saved = -1;
  if (ext == ".gif")
    saved = vips.gifsave(scaled.get(), temporary.c_str(), nullptr);
  else if (ext == ".png")
    saved = vips.pngsave(scaled.get(), temporary.c_str(), nullptr);
  else
    saved = vips.jpegsave(scaled.get(), temporary.c_str(), "Q", 75, nullptr);
  // libvips computes pixels on demand, so damage beyond the header may show up only at this point.
  if (saved != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected("create " + thumbnail + ": " + vipsError());
  }
  if (::rename(temporary.c_str(), thumbnail.c_str()) != 0) {
    const std::string error = errnoText("rename into " + thumbnail);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return thumbnail;
}

}  // namespace files
