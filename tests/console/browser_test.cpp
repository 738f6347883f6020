// The farm console: installed only where no front end of the farm's own is,
// and, in headless Chromium against the demo served by the built tmrd, every
// page shows the figures the server answers for the same request.
#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/days.hpp"
#include "db/pool.hpp"
#include "support/app_server.hpp"
#include "support/process.hpp"
#include "support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::sourcePath;
using testing_support::TempDir;

// Read in binary mode so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an exception, so a missing file shows up as a failed comparison with the text
// expected.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The full path of an executable found on PATH; empty when there is none.
std::string onPath(const std::string& name) {
  // A null pointer must not reach the string stream, so an unset PATH becomes "" and the loop
  // below finds no folder at all.
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    // The first match in PATH order wins. An empty element, as in "/usr/bin::/bin", is skipped
    // instead of being read as the current folder.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// scripts/console install DIST: its exit status and what it said.
std::pair<std::optional<int>, std::string> installConsole(const std::string& dist) {
  ChildProcess child({sourcePath("scripts/console"), "install", dist});
  // The status is an optional: when it is empty it is unequal to 0, so the callers' check for 0
  // fails in that case too.
  auto status = child.wait(60s);
  // Both streams are joined, standard output first, so a caller can look for a message without
  // knowing which stream it was written to.
  return {status, child.out() + child.err()};
}

// The line that tells a console from a farm's own page. Below, a dist/ whose index.html carries it
// is refreshed, and one whose index.html lacks it is left as it is.
const std::string marker = R"(<meta name="generator" content="tmrd-console">)";

TEST(ConsoleInstall, GoesWhereNoFrontEndOfTheFarmsOwnIs) {
  const std::string farmsOwn = "<!doctype html><title>our own front end</title>";
  const std::string earlierConsole = "<!doctype html>\n" + marker + "\n<title>an earlier console</title>";
  const struct {
    const char* name;
    // Keys are paths relative to dist/, and values are the whole content of each file.
    std::map<std::string, std::string> before;  // dist/ as found
    bool installed;
  } cases[] = {
      {"an empty dist", {}, true},
      {"the farm's own front end", {{"index.html", farmsOwn}, {"static/js/app.js", "app()"}}, false},
      // Refreshed: a file the earlier console had and this one has not is gone.
      {"an earlier console",
       {{"index.html", earlierConsole}, {"static/console/old.js", "old()"}, {"static/js/other.js", "other()"}},
       true},
  };
  // The page in the source tree must carry the marker itself. Otherwise the case of an earlier
  // console would describe a page that this console does not produce, and an installed copy could
  // not be told from a farm's own page.
  const std::string current = readFile(sourcePath("console/index.html"));
  ASSERT_NE(current.find(marker), std::string::npos) << "console/index.html lost its marker";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Made separately because the first case has no files to write, yet still needs a dist/ folder
    // to install into.
    fs::create_directories(dir.path() + "dist");
    for (const auto& [file, content] : c.before) dir.write("dist/" + file, content);
    const auto [status, output] = installConsole(dir.path() + "dist");
    // Leaving the farm's own front end alone also exits with 0. The two outcomes are told apart by
    // the files in dist/ and by the message, not by the status.
    ASSERT_EQ(status, 0) << output;
    const fs::path dist = dir.path() + "dist";
    if (c.installed) {
      EXPECT_EQ(readFile(dist / "index.html"), current);
      for (const char* file : {"app.js", "api.js", "util.js", "console.css", "pages/accuracy.js", "uPlot.iife.min.js",
                               "uPlot.min.css", "uPlot.LICENSE"}) {
        EXPECT_TRUE(fs::is_regular_file(dist / "static/console" / file)) << file;
      }
      // This matters for the earlier console: its old.js must go, so static/console is replaced
      // and not just written over. In the empty dist the file was never there.
      EXPECT_FALSE(fs::exists(dist / "static/console/old.js"));
    } else {
      EXPECT_EQ(readFile(dist / "index.html"), farmsOwn);
      EXPECT_FALSE(fs::exists(dist / "static/console"));
      EXPECT_NE(output.find("own front end"), std::string::npos) << output;
    }
    // Whatever else the farm keeps below static/ stays.
    for (const auto& [file, content] : c.before) {
      // Of the earlier console's three files this keeps static/js/other.js: index.html is replaced
      // and static/console/old.js removed. In the farm's own case it checks static/js/app.js.
      if (file.starts_with("static/") && !file.starts_with("static/console/")) {
        EXPECT_EQ(readFile(dist / file), content) << file;
      }
    }
  }
}

// The demo served as an operator runs it, with the console in its dist/ and
// the admin listener on (so the health page has readiness to show).
class ConsoleInBrowser : public testing::Test {
 protected:
  // Runs once for the suite, in an order that matters: the database is filled before its newest
  // day is read, and the console and configuration are in place before the server starts. Results
  // that may be bad are kept in installed and listening, and SetUp judges them.
  static void SetUpTestSuite() {
    db = std::make_unique<testing_support::TestDatabase>("console");
    db->load(sourcePath("db/demo.sql"));
    // The demo's rows are dated from the day it was loaded.
    db::Pool pool(db->config());
    // The newest date in feedpdate stands for today, both in the browser and in the dated
    // requests, so neither depends on the clock of the test. An empty table makes at(0) throw
    // here.
    demoDay = testing_support::textRows(pool, "SELECT DATE_FORMAT(MAX(`date`), '%Y-%m-%d') FROM feedpdate").at(0).at(0);

    install = std::make_unique<testing_support::Installation>();
    installed = installConsole(install->dir() + "dist");
    port = testing_support::freePort();
    const int admin = testing_support::freePort();
    install->writeConfig(testing_support::configFor(
        db->name(), port, {{"server", "AdminPort = " + std::to_string(admin) + "\nAdminAddress = 127.0.0.1"}}));
    server = std::make_unique<ChildProcess>(std::vector<std::string>{install->executable()});
    // The main port is waited for first. If it does not open within 10 s the admin port is not
    // tried, so the longest wait is about 20 s.
    listening = testing_support::waitForPort(port, 10s) && testing_support::waitForPort(admin, 10s);
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse of the order they were made, so the server is let go while its
    // folder and its database still exist.
    server.reset();
    install.reset();
    db.reset();
  }
  void SetUp() override {
    // Without these checks a failed install or a server that did not start would appear later as a
    // puzzling browser error. Here the output of the script or the server is printed and the test
    // body does not run.
    ASSERT_EQ(installed.first, 0) << installed.second;
    ASSERT_TRUE(listening) << server->out() << server->err();
  }

  // The server's own answer ("data" of its envelope) to what a page asks.
  static json ask(const std::string& method, const std::string& path, const json& body = nullptr) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    httplib::Headers headers;
    // Sign-in itself goes out without a token, since the shared token is empty until the test has
    // stored the one it got.
    if (!token.empty()) headers.emplace("token", token);
    auto result =
        method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body.dump(), "application/json");
    // A request that got no answer returns an object with the transport error. At sign-in, for
    // example, it has no token, so the caller's assertion fails and prints the reason.
    if (!result) return {{"transport", httplib::to_string(result.error())}};
    const json answer = json::parse(result->body, nullptr, false);
    // It is the code inside the envelope that is checked, not the HTTP status. An envelope without
    // a code counts as 0 and fails. The check does not stop the test, so the comparisons after it
    // still run.
    EXPECT_EQ(answer.value("code", 0), 200) << path << ": " << result->body;
    return answer.is_object() ? answer["data"] : json{};
  }

  inline static std::unique_ptr<testing_support::TestDatabase> db;
  inline static std::unique_ptr<testing_support::Installation> install;
  inline static std::unique_ptr<ChildProcess> server;
  inline static std::pair<std::optional<int>, std::string> installed;
  inline static std::string demoDay;
  // Empty until the test signs in. From then on ask() sends it with each request.
  inline static std::string token;
  inline static int port = 0;
  inline static bool listening = false;
};

// "YYYY-MM-DD" as a day.
std::chrono::sys_days day(const std::string& text) { return core::parseDay(text).value(); }

// The server may give figures as text or as numbers. "12.5" and 12.5 both become 12.5 here, so
// they can be compared with the numbers the page plotted. Text that is no number throws.
std::vector<double> numbers(const json& values) {
  std::vector<double> out;
  for (const json& v : values) out.push_back(v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>());
  return out;
}

TEST_F(ConsoleInBrowser, EveryPageShowsTheServersFigures) {
  // The variable takes precedence over PATH. Set but empty, it does not fall back to PATH: the
  // assertion below then fails.
  std::string chromium = std::getenv("TMRD_CHROMIUM") ? std::getenv("TMRD_CHROMIUM") : onPath("chromium");
  ASSERT_FALSE(chromium.empty()) << "no chromium on PATH and no TMRD_CHROMIUM (scripts/deps installs Debian's)";
  const std::string node = onPath("node");
  ASSERT_FALSE(node.empty()) << "no node on PATH (scripts/deps installs it)";

  const std::vector<std::string> pages = {"plan", "accuracy", "ranking", "cover", "health"};
  std::string pageList;
  for (const auto& p : pages) pageList += (pageList.empty() ? "" : ",") + p;

  const fs::path shots = fs::path(TMRD_BINARY).parent_path() / "console";
  fs::create_directories(shots);
  // One process visits all the pages and reports once, at the end. Its settings go in through the
  // environment, and demoDay serves as its today, so the ranges it asks for match those checked
  // below.
  ChildProcess browse({node, sourcePath("tests/console/browse.mjs")},
                      {{"TMRD_URL", "http://127.0.0.1:" + std::to_string(port)},
                       {"TMRD_TODAY", demoDay},
                       {"TMRD_CHROMIUM", chromium},
                       {"TMRD_PAGES", pageList},
                       {"TMRD_SHOTS", shots.string()},
                       {"TMRD_USER", "admin"},
                       {"TMRD_PASSWORD", "tmrd-demo"}});
  ASSERT_EQ(browse.wait(240s), 0) << browse.out() << browse.err();
  // Standard output must hold nothing but the JSON report, because any other text makes the parse
  // throw.
  const json seen = json::parse(browse.out());
  const json& visited = seen["pages"];

  EXPECT_EQ(seen["consoleErrors"], json::array()) << seen["consoleErrors"].dump(2);
  EXPECT_NE(seen["refused"].get<std::string>().find("用户名或密码错误"), std::string::npos) << seen["refused"];
  // The requests below ask for pasture 1, so the browser's user must belong to it for the two
  // sides to be comparable.
  EXPECT_EQ(seen["user"]["pastureid"], 1);
  // An ended session leads back to sign-in, which says why; the token is gone.
  EXPECT_NE(seen["ended"].get<std::string>().find("session has ended"), std::string::npos) << seen["ended"];
  EXPECT_TRUE(seen["tokenAfterEnd"].is_null());
  for (const auto& p : pages) {
    EXPECT_EQ(visited[p]["state"], "ready") << p << ": " << visited[p].dump(2);
    EXPECT_TRUE(fs::exists(shots / ("console-" + p + ".png"))) << p;
  }

  // The browser's session has ended by now, so the test signs in for itself before asking for the
  // same figures.
  const json login = ask("POST", "/auth", {{"username", "admin"}, {"password", "tmrd-demo"}});
  token = login.value("token", "");
  ASSERT_FALSE(token.empty()) << login;

  {
    SCOPED_TRACE("today's plan: one section per shift of the day plan, one row per load");
    const json& plan = visited["plan"];
    EXPECT_EQ(plan["figures"]["day"], demoDay);
    EXPECT_EQ(plan["figures"]["standing"], false);
    const json loads =
        ask("POST", "/authdata/spillage/day",
            {{"parammaps", {{"pastureid", "1"}, {"times", 0}, {"refresh", 1}, {"date", demoDay}}}})["list"];
    // Shifts are kept in the order in which the server first names them, which is the order the
    // page must show. Loads with times 1, 1, 2 give shifts {1, 2} and counts of 2 and 1, so two
    // sections with tables of two rows and one row.
    std::vector<int> shifts;
    std::map<int, int> loadsPerShift;
    for (const json& load : loads) {
      const int times =
          load["times"].is_string() ? std::stoi(load["times"].get<std::string>()) : load["times"].get<int>();
      if (std::ranges::find(shifts, times) == shifts.end()) shifts.push_back(times);
      ++loadsPerShift[times];
    }
    ASSERT_FALSE(shifts.empty()) << "the demo plans today's first two shifts";
    EXPECT_EQ(plan["shiftSections"].get<std::vector<int>>(), shifts);
    for (std::size_t i = 0; i < shifts.size(); ++i) EXPECT_EQ(plan["tableRows"][i], loadsPerShift[shifts[i]]);
  }
  {
    SCOPED_TRACE("accuracy: twelve Monday weeks ending today, the chart's points as the server answers them");
    const json& figures = visited["accuracy"]["figures"];
    EXPECT_EQ(figures["stop"], demoDay);
    const auto start = day(figures["start"].get<std::string>());
    EXPECT_EQ(std::chrono::weekday(start), std::chrono::Monday);
    // Counted in whole weeks from the Monday. If today is a Monday the gap is 77 days, if a Sunday
    // 83, and both divide to 11. With today's own week that makes twelve.
    EXPECT_EQ((day(demoDay) - start).count() / 7, 11) << "the range starts in the week eleven weeks before today's";
    // Asked with the start the page reported, so both answers cover the same range. Whether that
    // start is right has been checked just above.
    const json frame = ask(
        "POST", "/authdata/chart/accuracyAllJH",
        {{"name", "accuracyAllJH"},
         {"parammaps", {{"status", "1"}, {"startTime", figures["start"]}, {"stopTime", demoDay}, {"pastureid", "1"}}}});
    EXPECT_EQ(figures["weeks"].get<std::vector<double>>(), numbers(frame["list"]["data1"]));
    EXPECT_EQ(figures["field1"].get<std::vector<double>>(), numbers(frame["list"]["data2"]));
    EXPECT_EQ(figures["field2"].get<std::vector<double>>(), numbers(frame["list"]["data3"]));
    // The demo's loads run until the day before it was loaded: the week of
    // that day has none yet when it is a Monday.
    db::Pool pool(db->config());
    // Mode 1 starts weeks on Monday, like the chart, and YEARWEEK includes the year, so a range
    // across New Year does not merge weeks. A week without loads is not counted and has no point
    // on the chart, which is why the number is read from the database and not fixed at twelve.
    const std::string weeksWithLoads =
        testing_support::textRows(pool,
                                  "SELECT COUNT(DISTINCT YEARWEEK(mydate, 1)) FROM downloadedplan "
                                  "WHERE pastureid = 1 AND lpplantype IN (0,1,2,5) AND mydate BETWEEN '" +
                                      figures["start"].get<std::string>() + "' AND '" + demoDay + "'")
            .at(0)
            .at(0);
    const std::size_t weeks = std::stoul(weeksWithLoads);
    EXPECT_GE(weeks, 11u) << "the demo has a year of loads";
    EXPECT_EQ(figures["weeks"].size(), weeks);
    EXPECT_EQ(visited["accuracy"]["charts"], 1) << "uPlot drew the chart";
    EXPECT_EQ(visited["accuracy"]["tableRows"], json::array({weeks}));
  }
  {
    SCOPED_TRACE("ranking: the server's operators in its order, one row each");
    const json& figures = visited["ranking"]["figures"];
    EXPECT_EQ(figures["stop"], demoDay);
    const json ranking =
        ask("POST", "/authdata/operators/ranking",
            {{"parammaps", {{"pastureid", "1"}, {"startTime", figures["start"]}, {"stopTime", figures["stop"]}}}});
    // Compared as whole JSON, so the order and each operator's figures must match, not just the
    // names. The next check makes sure there are two or more, without which the order would prove
    // nothing.
    EXPECT_EQ(figures["operators"], ranking["operators"]);
    EXPECT_GE(ranking["operators"].size(), 2u) << "the demo's loads have two operators";
    EXPECT_EQ(visited["ranking"]["tableRows"], json::array({ranking["operators"].size()}));
  }
  {
    SCOPED_TRACE("feed cover: the warning list on top, as the server gives it");
    const json projection =
        ask("POST", "/authdata/stock/projection", {{"parammaps", {{"pastureid", "1"}, {"date", demoDay}}}});
    std::vector<std::string> warned;
    for (const json& feed : projection["warnings"]) warned.push_back(feed["feed"]);
    // Pinned to one so that the two comparisons below cannot pass on empty lists.
    EXPECT_EQ(warned.size(), 1u) << "the demo has one feed running low: " << projection.dump();
    EXPECT_EQ(visited["cover"]["figures"]["warnings"].get<std::vector<std::string>>(), warned);
    // The figures are what the page worked with and the rows are what it drew, so both are held
    // against the server's list.
    EXPECT_EQ(visited["cover"]["warningRows"].get<std::vector<std::string>>(), warned);
    EXPECT_EQ(visited["cover"]["figures"]["feeds"], projection["feeds"].size());
  }
  {
    SCOPED_TRACE("health: the admin listener's readiness");
    const json health = ask("GET", "/authdata/health");
    // Asked after the browser's visit and compared whole, so the readiness must not have changed
    // in between. It is true for admin because the suite's configuration turns that listener on.
    EXPECT_EQ(visited["health"]["figures"], health);
    EXPECT_EQ(health["admin"], true);
    EXPECT_EQ(health["ready"], true) << health;
  }
}

}  // namespace
