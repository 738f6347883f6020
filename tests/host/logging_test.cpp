/*
 * Runs the process-wide logger against a temporary directory and reads back the files it leaves
 * there. The Logging fixture starts it with a chosen switch period and stops it after each test;
 * between the two, tests check line format, whole lines under concurrency, periodic reopening and
 * removal of old files by the date in their name. Tests outside the fixture call the helpers for
 * opening files, cutting long values and escaping control characters without starting the logger.
 */
#include "host/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "host/console.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Ends in a space because one separates the time from the bracketed message.
const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

setting::App logSettings() { return testing_support::testLogSettings(); }

// Noon leaves room for a clock change: going back whole 24-hour days may land on 11:00 or 13:00
// local time, but still on the intended date. tm_isdst = -1 lets mktime work out whether summer
// time applies.
std::chrono::system_clock::time_point localNoon(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class Logging : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test early, and before the fixture's members are
  // destroyed, so the logger is stopped while its directory still exists.
  void TearDown() override { logging::stop(); }

  // The default of 24h keeps a switch from happening during a test that doesn't want one. A failed
  // ASSERT here returns from this helper only; the calling test goes on.
  void start(std::chrono::milliseconds period = 24h) {
    auto started = logging::start(base.path(), app, period);
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::string directory() const { return logging::logDirectory(base.path(), app); }
  // The log file in the log directory, if there is one.
  std::optional<std::string> file() const {
    // With the error_code overload a missing directory gives an empty range instead of an
    // exception, so the result is nullopt. Directory order is unspecified, so this suits tests
    // that expect a single file.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory(), ec)) return entry.path().string();
    return std::nullopt;
  }
  // Tests call this while the logger is still running, so a line must have reached the file by the
  // time the logging call returns. Without a file the stream fails to open and the result is
  // empty.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(file().value_or(""));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  TempDir base;
  setting::App app = logSettings();
};

TEST_F(Logging, FileIsNamedAfterTheLocalDate) {
  const struct {
    const char *format, *ext, *name;
  } cases[] = {
      {"20060102", "log", "log20240131.log"},
      {"2006-01-02", "txt", "log2024-01-31.txt"},
  };
  for (const auto& c : cases) {
    app.TimeFormat = c.format;
    app.LogFileExt = c.ext;
    EXPECT_EQ(logging::logDirectory(base.path(), app) + logging::logFileName(app, localNoon(2024, 1, 31)),
              base.path() + "runtime/logs/" + c.name);
  }
}

TEST_F(Logging, StartCreatesTheDirectoryAndTodaysFile) {
  ASSERT_FALSE(fs::exists(base.path() + "runtime"));
  start();
  EXPECT_TRUE(fs::is_directory(directory()));
  EXPECT_EQ(file(), directory() + logging::logFileName(app, std::chrono::system_clock::now()));
}

TEST_F(Logging, StartReportsAnUnusableDirectory) {
  // A regular file named "runtime" makes it impossible to create the log directory below it.
  base.write("runtime", "a file where the directory belongs");
  auto started = logging::start(base.path(), app, 24h);
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("logging.Setup err: Fail to OpenFile :open " + directory()))
      << started.error();
}

TEST_F(Logging, LinesCarryLevelCallerTimeAndArguments) {
  start();
  // __LINE__ + 1 names the line of the logging call, so each call must stay directly below its
  // constant; a line put between them breaks the expected caller.
  const int errorLine = __LINE__ + 1;
  logging::Error("x", 1);
  const int emptyLine = __LINE__ + 1;
  logging::Info();
  const int mixedLine = __LINE__ + 1;
  logging::Info(true, false, 2.5, "a b", std::string("c"));

  const auto expected = [](const char* level, int line, const std::string& message) {
    return std::regex(R"(\[)" + std::string(level) + R"(\]\[logging_test\.cpp:)" + std::to_string(line) + R"(\])" +
                      stamp + message);
  };
  const std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(std::regex_match(written[0], expected("ERROR", errorLine, R"(\[x 1\])"))) << written[0];
  EXPECT_TRUE(std::regex_match(written[1], expected("INFO", emptyLine, R"(\[\])"))) << written[1];
  EXPECT_TRUE(std::regex_match(written[2], expected("INFO", mixedLine, R"(\[true false 2\.5 a b c\])"))) << written[2];
}

TEST_F(Logging, ConcurrentWritersProduceWholeLines) {
  start();
  constexpr int writers = 8, perWriter = 300;
  {
    // This inner scope joins the jthreads when it ends, so all 8 * 300 = 2400 lines are written
    // before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < writers; ++t) {
      threads.emplace_back([t] {
        // The letter follows from the thread number: thread 3 writes 120 times 'd'. The check
        // below derives the letter again from the number in the line, so text mixed from two
        // threads can't pass.
        const std::string payload(120, static_cast<char>('a' + t));
        for (int i = 0; i < perWriter; ++i) logging::Info(t, i, payload);
      });
    }
  }
  const std::regex whole(R"(\[INFO\]\[logging_test\.cpp:\d+\])" + stamp + R"(\[(\d) (\d+) ([a-h]+)\])");
  const std::vector<std::string> written = lines();
  EXPECT_EQ(written.size(), static_cast<size_t>(writers * perWriter));
  for (const std::string& line : written) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    EXPECT_EQ(m[3].str(), std::string(120, static_cast<char>('a' + std::stoi(m[1].str())))) << line;
  }
}

TEST_F(Logging, FileIsReopenedEveryPeriodFromStart) {
  // Taken before start(), so the measured time is never shorter than the logger's own and the
  // lower bound below can't fail by timing alone.
  const auto started = std::chrono::steady_clock::now();
  start(200ms);
  const std::string name = file().value_or("");
  ASSERT_FALSE(name.empty());

  // Deleting the file makes the reopening visible, as it can come back only when the logger opens
  // it again. It may return no earlier than 200 ms and then 400 ms after the start; the 10 s limit
  // only stops a hanging test.
  for (auto due : {200ms, 400ms}) {
    fs::remove(name);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!file() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(file(), name) << "not reopened";
    EXPECT_GE(std::chrono::steady_clock::now() - started, due);
  }

  logging::Info("after reopening");
  // Earlier contents went with the deleted file, so the single line also shows that reopening
  // itself logs nothing here.
  const std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].ends_with("[after reopening]")) << written[0];
}

TEST_F(Logging, OldLogFilesAreRemovedByTheDateInTheirName) {
  // 2024 is a leap year, so the ages 31, 30 and 29 days fall on 30 January, 31 January and 1
  // February. A file exactly LogKeepDays old stays: with 30 only the 31-day-old one goes. Zero or
  // a negative number removes nothing.
  const auto now = localNoon(2024, 3, 1);
  const auto daysAgo = [&](int days) { return now - std::chrono::days(days); };
  const struct {
    const char* format;
    int64_t keepDays;
    std::vector<int> removedAges;  // of files 31, 30 and 29 days old
  } cases[] = {
      {"20060102", 30, {31}}, {"2006-01-02", 30, {31}}, {"20060102", 29, {31, 30}},
      {"20060102", 0, {}},    {"20060102", -1, {}},
  };
  for (const auto& c : cases) {
    app.TimeFormat = c.format;
    app.LogKeepDays = c.keepDays;
    const std::string dir = directory();
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> expected;
    for (int age : {31, 30, 29}) {
      const std::string name = logging::logFileName(app, daysAgo(age));
      // base.write takes a path relative to the temporary directory, so the base is cut off the
      // front of dir.
      base.write(dir.substr(base.path().size()) + name, "old lines\n");
      if (std::ranges::find(c.removedAges, age) != c.removedAges.end()) expected.push_back(name);
    }
    // Not ours: another prefix, a rotated copy, another extension, no date, a directory.
    const std::string old = logging::logFileName(app, localNoon(2001, 1, 1));  // "log" date ".log"
    // Cuts out the date between "log" (3 characters) and ".log" (4): for "log20010101.log" that is
    // 15 - 7 = 8 characters from position 3, "20010101".
    const std::string date = old.substr(3, old.size() - 7);
    const std::vector<std::string> foreign = {"notes.txt", "other" + date + ".log", old + ".gz", "log" + date + ".txt",
                                              "logbook.log"};
    for (const std::string& name : foreign) base.write(dir.substr(base.path().size()) + name, "keep");
    // This directory bears the name of an expired log file, so only its type can save it from
    // removal.
    fs::create_directory(dir + old);

    std::ranges::sort(expected);
    EXPECT_EQ(logging::removeOldLogs(dir, app, now), expected) << c.format << " " << c.keepDays;
    for (int age : {31, 30, 29}) {
      const std::string name = logging::logFileName(app, daysAgo(age));
      EXPECT_EQ(fs::exists(dir + name), std::ranges::find(expected, name) == expected.end()) << name;
    }
    for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(dir + name)) << name;
    EXPECT_TRUE(fs::is_directory(dir + old));
  }
}

TEST_F(Logging, OldLogFilesAreRemovedAtStartAndAtEverySwitch) {
  // Dated 2001: older than 30 days whatever today is.
  base.write("runtime/logs/log20010101.log", "old lines\n");
  start(200ms);
  EXPECT_FALSE(fs::exists(directory() + "log20010101.log"));
  EXPECT_TRUE(fs::exists(directory() + logging::logFileName(app, std::chrono::system_clock::now())));

  // Written after start() has done its removal, so only a later switch can delete it.
  base.write("runtime/logs/log20010102.log", "old lines\n");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(directory() + "log20010102.log") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(fs::exists(directory() + "log20010102.log")) << "not removed at the switch";
  // The wait above ends as soon as the file is gone, which may be before the removal is logged.
  // Stopping first lets the logger finish before the text is read.
  logging::stop();
  std::string text;
  // Every file is read, because a date change during the test could spread the messages over two.
  for (const auto& entry : fs::directory_iterator(directory())) {
    std::ifstream in(entry.path());
    text += (std::ostringstream() << in.rdbuf()).str();
  }
  EXPECT_NE(text.find("[log files older than 30 days removed: log20010101.log]"), std::string::npos) << text;
  EXPECT_NE(text.find("[log files older than 30 days removed: log20010102.log]"), std::string::npos) << text;
}

TEST(MustOpen, CreatesMissingDirectoriesOrSaysWhatFailed) {
  TempDir base;
  const std::string b = base.path();
  base.write("blocker", "a file");
  fs::create_directory(b + "adir");
  // The link's target doesn't exist, so the directory looks missing, yet it can't be created
  // because the link already has that name. This is the case that fails while making the
  // directory; the other failures come from opening the file.
  fs::create_symlink(b + "nowhere/deeper", b + "dangling");

  const struct {
    std::string name, path;
    std::optional<std::string> errorPrefix;
  } cases[] = {
      {"x.log", b + "made/by/open/", std::nullopt},
      {"x.log", b + "adir/", std::nullopt},
      {"x.log", b + "blocker/", "Fail to OpenFile :open " + b + "blocker/x.log: "},
      {"x.log", b + "blocker/logs/", "Fail to OpenFile :open " + b + "blocker/logs/x.log: "},
      {"adir", b, "Fail to OpenFile :open " + b + "adir: "},
      {"x.log", b + "dangling/", "file.IsNotExistMkDir src: " + b + "dangling/, err: "},
  };
  for (const auto& c : cases) {
    auto opened = logging::MustOpen(c.name, c.path);
    if (c.errorPrefix) {
      ASSERT_FALSE(opened.has_value()) << c.path << c.name;
      // Only the prefix is compared, as the system's own error text follows it.
      EXPECT_TRUE(opened.error().starts_with(*c.errorPrefix)) << opened.error();
    } else {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_NE(*opened, nullptr);
      EXPECT_TRUE(fs::is_regular_file(c.path + c.name)) << c.path << c.name;
    }
  }
}

TEST(LogValues, LongValuesAreCutAtACharacterWithAMarker) {
  const std::string huge(1 << 20, 'x');
  const std::string line = logging::bracketed("PostDataByName", huge, 7);
  // The 4096 bytes are for the long value, the other 100 for the name, the marker, the last
  // argument and the brackets. The 7 after the marker shows that each value is cut by itself, not
  // the whole line.
  EXPECT_LT(line.size(), 4096u + 100u);
  EXPECT_NE(line.find("x…(cut, 1048576 bytes) 7]"), std::string::npos) << line.substr(line.size() - 60);
  EXPECT_EQ(logging::bracketed("short", 1, true), "[short 1 true]");
  // A cut never splits a character.
  std::string cows;
  // The character takes three bytes in UTF-8, 6000 in all. As 4096 = 3 * 1365 + 1, a plain cut at
  // 4096 bytes would leave one stray byte of the next character.
  for (int i = 0; i < 2000; ++i) cows += "牛";
  const std::string cut = logging::cutValue(cows);
  EXPECT_EQ(cut.substr(0, cut.find("…")).size() % 3, 0u);
  EXPECT_TRUE(cut.ends_with("…(cut, 6000 bytes)"));
}

}  // namespace

// Each control character becomes \x and two upper-case hex digits, so a line break in a value
// can't begin a new line; a tab stays. U+009B and U+00A0 both start with the byte C2 in UTF-8, so
// the second byte has to decide. The NUL case gives its length because a plain literal would end
// at the NUL.
TEST(LogValues, ControlCharactersAreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text 牧场 ok", "plain text 牧场 ok"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"two\nlines\r", "two\\x0Alines\\x0D"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\x9B2J"},  // U+009B, a terminal's CSI
      {"latin \xc2\xa0 space", "latin \xc2\xa0 space"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::printable(c.in), c.out) << c.in;
}
