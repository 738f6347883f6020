// Temporaries that a killed server left in the upload folders: which files
// count as stale ones, and that they go at start and at every sweep after.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/storage.hpp"
#include "host/logging.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using testing_support::TempDir;

// The folders as an installation configures them: the several-files folder holds the others.
setting::Settings installation(const std::string& base) {
  setting::Settings s;
  s.CurrentPath = base;
  s.app.FileSavePath = "uploads/file/";
  s.app.ImageSavePath = "uploads/images/";
  s.app.ThumbnailSavePath = "uploads/thumbnail/";
  s.app.UploadFilesPath = "uploads/";
  return s;
}

// A file of `size` bytes last written at `when`.
void place(const std::string& path, std::size_t size, fs::file_time_type when) {
  // An output stream creates the file but not its folders, so these have to be there first.
  fs::create_directories(fs::path(path).parent_path());
  // The unnamed stream is closed at the end of this statement. The data is therefore on file
  // before the time is set; a later flush would make the file look new again.
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  fs::last_write_time(path, when);
}

// A name counts when it starts with a dot, has some text after it, then two numeric fields, and
// ends in exactly ".part". So ".a.jpg.812.part" fails because "jpg" is no number, "..812.3.part"
// because nothing stands between the dots, and ".PART" because case matters.
TEST(UploadTemporaries, OnlyWhatTemporaryNameMakesCounts) {
  EXPECT_TRUE(files::isTemporaryName(fs::path(files::temporaryName("uploads/images", "a.jpg")).filename().string()));
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".a.jpg.812.3.part", true},     {".plan.812.3.part", true},   {"a.jpg.812.3.part", false},
      {".a.jpg.812.part", false},      {".a.jpg.x.3.part", false},   {"..812.3.part", false},
      {".a.jpg.812.3.part.gz", false}, {".a.jpg.812.3.PART", false}, {"report.part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files::isTemporaryName(c.name), c.temporary) << c.name;
}

// The ages set the limit: 11 minutes goes, exactly 10 minutes stays. The current time is passed in
// as a fixed value, so the result does not depend on the clock of the machine.
TEST(UploadTemporaries, StaleOnesAreRemovedAndEverythingElseStays) {
  TempDir base;
  // Used below as a plain text prefix with no separator added, so it must end in a slash.
  const std::string b = base.path();
  const fs::file_time_type now = file_clock::from_sys(sys_seconds{sys_days{2024y / March / 1} + 12h});
  const struct {
    std::string path;
    minutes age;
    std::size_t size;
    bool removed;
  } cases[] = {
      {files::temporaryName(b + "uploads/images/cow7", "ab12.jpg"), 11min, 2'500'000, true},
      {files::temporaryName(b + "uploads/file/", "notes.txt"), 3 * 24h, 1000, true},
      {files::temporaryName(b + "uploads", "shared.xlsx"), 60min, 500, true},
      {files::temporaryName(b + "uploads/thumbnail/cow7", "ab12.jpg"), 9min, 400, false},  // being written
      {files::temporaryName(b + "uploads/images", "cd34.png"), 10min, 400, false},
      {b + "uploads/images/cow7/ab12.jpg", 3 * 24h, 2'500'000, false},  // stored files
      {b + "uploads/report.part", 3 * 24h, 100, false},
      {files::temporaryName(b + "elsewhere", "x.jpg"), 3 * 24h, 100, false},  // outside the upload folders
  };
  for (const auto& c : cases) place(c.path, c.size, now - c.age);

  const files::Swept swept = files::removeStaleTemporaries(files::uploadFolders(installation(b)), now);
  // "uploads/" contains the image and file folders, so a file in those lies under two of the swept
  // folders. The exact count shows that it is counted once.
  EXPECT_EQ(swept.files, 3u);
  EXPECT_EQ(swept.bytes, 2'500'000u + 1000u + 500u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;

  // A folder that does not exist counts as nothing to remove and raises no error.
  EXPECT_EQ(files::removeStaleTemporaries({b + "missing/"}, now).files, 0u);
}

TEST(UploadTemporaries, SweptAtStartAndEveryPeriodWithALogLine) {
  TempDir base;
  const std::string b = base.path();
  ASSERT_TRUE(logging::start(b, testing_support::testLogSettings(), 24h).has_value());
  // Last written in 2001: stale whatever the time is now.
  const fs::file_time_type longAgo = file_clock::from_sys(sys_seconds{sys_days{2001y / January / 1}});
  const std::string first = files::temporaryName(b + "uploads/images", "ab12.jpg");
  const std::string second = files::temporaryName(b + "uploads/file", "notes.txt");
  place(first, 1234, longAgo);

  // The sweep runs on another thread, so this polls every 5 ms and gives up after 10 seconds.
  const auto gone = [](const std::string& path) {
    const auto until = steady_clock::now() + 10s;
    while (fs::exists(path) && steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return !fs::exists(path);
  };
  {
    // Leaving the block destroys the jthread, which requests a stop and joins. The sweeper has
    // thus ended before logging is stopped and the log is read.
    std::jthread sweeper = files::sweepTemporariesEvery(files::uploadFolders(installation(b)), 200ms);
    EXPECT_TRUE(gone(first)) << "not removed at start";
    // A sweep that falls between the writing and the setting of the old time sees a fresh file; a
    // later one then takes it, within the wait of gone().
    place(second, 10, longAgo);
    EXPECT_TRUE(gone(second)) << "not removed by the next sweep";
  }
  logging::stop();
  const std::string log = testing_support::logText(b);
  EXPECT_NE(log.find("[upload temporaries left by an interrupted write removed: 1 files, 1234 bytes]"),
            std::string::npos)
      << log;
  // The figures are those of one sweep, not a running total, which would give 2 files and 1244
  // bytes here.
  EXPECT_NE(log.find("removed: 1 files, 10 bytes]"), std::string::npos) << log;
}

}  // namespace
