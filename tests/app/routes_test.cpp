/*
 * Checks what the router built by app::InitRouter answers for static files, the built-in API
 * browser and paths that try to climb out, and compares its route list with the API document and
 * the README. One fixture keeps a temporary installation and a context for the whole suite, and
 * each test gets a fresh router and server made from them. Helper code turns the route list and
 * the repository's own sources into the README's table. The last tests build routers directly to
 * see which run modes are accepted. No database is needed for any of it.
 */
#include "app/routes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/swagger.hpp"
#include "host/config.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace {

using testing_support::CapturedOutput;
using testing_support::TempDir;
using testing_support::TestServer;

// An installation directory with a front end, uploads and a secret beside them.
// A context whose database is never reached: the route table alone.
std::unique_ptr<core::AppContext> offline(const setting::Settings& settings) {
  db::Config nowhere;
  nowhere.port = 1;
  return std::make_unique<core::AppContext>(settings, nowhere);
}

// The installation is written once and then only read, so tests can share it. A test that changed
// a file here would change what the later ones see.
class StaticMounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install = std::make_unique<TempDir>();
    install->write("dist/index.html", "<html>front end</html>");
    install->write("dist/favicon.ico", "ICO");
    install->write("dist/static/js/app.js", "console.log(1)");
    install->write("dist/static/css/app.css", "body{}");
    install->write("uploads/file/report.xlsx", "XLSX");
    install->write("uploads/images/cow.png", "PNG");
    install->write("conf/app.ini", "[app]\nJwtSecret = secret\n");
    // A second directory beside the installation, reached from it only through the two links
    // below. Its file holds the word "outside", which the escape test searches for in the answers.
    outside = std::make_unique<TempDir>();
    outside->write("secret.txt", "outside");
    // One link to a file and one to a directory, because both kinds must be refused. path() is
    // joined to names without a separator, so it has to end with a slash.
    std::filesystem::create_symlink(outside->path() + "secret.txt", install->path() + "dist/static/leak.txt");
    std::filesystem::create_directory_symlink(outside->path(), install->path() + "uploads/elsewhere");
    setting::Settings settings;
    settings.CurrentPath = install->path();
    // InitRouter refuses an unknown mode, so the mode set here must be one it accepts.
    settings.server.RunMode = "release";
    settings.comm.PortName = install->path() + "ttyBEACON";  // the beacon routes too; the port is never opened
    ctx = offline(settings);
  }
  // Released by hand at the end of the suite, since static members would otherwise live until the
  // program exits. The context goes before the directory its settings point into.
  static void TearDownTestSuite() {
    ctx.reset();
    install.reset();
    outside.reset();
  }

  // Moves the router out of InitRouter's result so that the TestServer can own it. The router is
  // built on *ctx, which therefore has to outlive each test's server.
  static std::unique_ptr<http::Router> table(std::FILE* out) {
    auto router = app::InitRouter(*ctx, out);
    EXPECT_TRUE(router) << router.error();
    return std::move(*router);
  }

  inline static std::unique_ptr<core::AppContext> ctx;
  inline static std::unique_ptr<TempDir> install;
  inline static std::unique_ptr<TempDir> outside;
  // Must stay declared before server: members are initialised in declaration order, and server's
  // initialiser already uses out.file(). Destruction runs the other way, so the server is gone
  // before its output is.
  CapturedOutput out;
  TestServer server{table(out.file())};
};

TEST_F(StaticMounts, ServesTheFrontEndAndUploads) {
  // A null type leaves the Content-Type unchecked. The report is reachable by two paths, /file/
  // and /uploads/file/, and index.html answers at / but not under its own name.
  const struct {
    const char* path;
    int status;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", 200, "<html>front end</html>", "text/html; charset=utf-8"},
      {"/favicon.ico", 200, "ICO", "image/x-icon"},
      {"/static/js/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/static/css/app.css", 200, "body{}", "text/css; charset=utf-8"},
      {"/file/report.xlsx", 200, "XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"/uploads/images/cow.png", 200, "PNG", "image/png"},
      {"/uploads/file/report.xlsx", 200, "XLSX", nullptr},
      {"/static/js/", 404, "404 page not found", nullptr},  // no directory listings
      {"/uploads/", 404, "404 page not found", nullptr},
      {"/static/missing.js", 404, "404 page not found", nullptr},
      {"/index.html", 404, "404 page not found", nullptr},
  };
  auto client = server.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client.Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    if (c.type) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    }
  }
  // HEAD must announce the length GET would send without sending it: "console.log(1)" is 14 bytes.
  auto head = client.Head("/static/js/app.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "14");
  EXPECT_EQ(head->body, "");
}

TEST_F(StaticMounts, NeverServesAnythingOutsideItsDirectory) {
  // The paths climb with plain dots, encoded dots (%2e) and encoded slashes (%2f), since a check
  // made before decoding would miss the last two. For example /static/../../conf/app.ini goes from
  // dist/static up to dist, then to the installation, then down into conf. The last one carries an
  // encoded zero byte.
  const char* attempts[] = {
      "/static/../../conf/app.ini",
      "/static/%2e%2e/%2e%2e/conf/app.ini",
      "/static/..%2f..%2fconf/app.ini",
      "/static/js/..%2f..%2f..%2fconf%2fapp.ini",
      "/uploads/..%2fconf/app.ini",
      "/file/%2e%2e/%2e%2e/conf/app.ini",
      "/uploads/file/%2e%2e%2f%2e%2e%2f..%2fconf%2fapp.ini",
      "/static/leak.txt",  // a link pointing outside
      "/uploads/elsewhere/secret.txt",
      "/static/%00app.js",
  };
  for (const char* path : attempts) {
    SCOPED_TRACE(path);
    // The client sends the path exactly as written; the server decodes it.
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    // Which refusal is sent doesn't matter here, only that it isn't a 200. The body is searched as
    // well, so that file content sent under another status would still fail: "JwtSecret" marks
    // app.ini and "outside" marks the linked file.
    EXPECT_NE(res->status, 200);
    EXPECT_EQ(res->body.find("JwtSecret"), std::string::npos);
    EXPECT_EQ(res->body.find("outside"), std::string::npos);
  }
}

TEST_F(StaticMounts, ServesTheApiBrowserFromTheExecutable) {
  auto client = server.client();
  auto entry = client.Get("/swagger/");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, 301);
  EXPECT_EQ(entry->get_header_value("Location"), "/swagger/index.html");

  for (const char* asset : {"/swagger/index.html", "/swagger/swagger-ui-bundle.js", "/swagger/swagger-ui.css",
                            "/swagger/swagger-ui-standalone-preset.js"}) {
    SCOPED_TRACE(asset);
    auto res = client.Get(asset);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Tells a real asset from a short message; "404 page not found" is only 18 bytes.
    EXPECT_GT(res->body.size(), 100u);
  }
  auto document = client.Get("/swagger/doc.json");
  ASSERT_TRUE(document);
  EXPECT_EQ(nlohmann::json::parse(document->body)["swagger"], "2.0");
  EXPECT_EQ(client.Get("/swagger/nothing.js")->status, 404);
}

// The API document and the route table describe the same routes.
TEST_F(StaticMounts, ApiDocumentListsEveryRoute) {
  const auto document = nlohmann::json::parse(app::swaggerDocument());
  std::set<std::string> documented;
  for (const auto& [path, operations] : document["paths"].items()) {
    for (const auto& [method, operation] : operations.items()) {
      std::string swaggerPath;
      // Rewrites the document's {name} parameters in the router's :name form. In "/a/{id}/b" the
      // brace is at 3 and its partner at 6, so ":" and the two characters from 4 are added, and i
      // jumps to 6 for the loop to step past.
      for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '{') {
          swaggerPath += path[i];
          continue;
        }
        const size_t close = path.find('}', i);
        swaggerPath += ":" + path.substr(i + 1, close - i - 1);
        i = close;
      }
      // The document keys its operations by lower-case method, the router by upper-case.
      std::string upper = method;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
      documented.insert(upper + " " + swaggerPath);
    }
  }
  std::set<std::string> registered;
  for (const auto& route : server.router().routes()) {
    // Static mounts and the browser itself are not API routes.
    if (route.method == "HEAD" || route.name == "Swagger" || route.name == "static" || route.name == "index" ||
        route.name == "favicon" || route.name == "file" || route.name == "uploads") {
      continue;
    }
    registered.insert(route.method + " " + route.path);
  }
  // Comparing whole sets catches both a route missing from the document and a documented one that
  // isn't registered.
  EXPECT_EQ(documented, registered);
}

// The README's route map, written from the route table: each API route, the
// handler of its name, the file that defines it, and the test file that asks
// the route most often. TMRD_WRITE_ROUTE_MAP=1 writes it into the README.
std::string routeMap(const std::vector<http::RouteInfo>& routes) {
  namespace fs = std::filesystem;
  auto sourcesUnder = [](const std::string& dir, const char* suffix) {
    std::vector<std::pair<std::string, std::string>> files;  // (path from the root, text)
    for (const auto& entry : fs::recursive_directory_iterator(std::string(TMRD_SOURCE_DIR) + "/" + dir)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || !path.ends_with(suffix)) continue;
      // The extra 1 drops the slash after the root, leaving a path such as "src/plans/x.cpp".
      const std::string relative = path.substr(std::string(TMRD_SOURCE_DIR).size() + 1);
      files.emplace_back(relative, testing_support::sourceText(relative));
    }
    // Directory iteration has no fixed order. Sorting makes the table come out the same on each
    // run, which the README comparison depends on, and settles ties between files.
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto sources = sourcesUnder("src", ".cpp");
  // The router's own tests ask made-up routes of the same spelling.
  auto tests = sourcesUnder("tests", "_test.cpp");
  std::erase_if(tests, [](const auto& file) { return file.first.starts_with("tests/http/"); });
  auto count = [](const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  std::string map = "| route | handler | file | test |\n| --- | --- | --- | --- |\n";
  for (const auto& route : routes) {
    if (route.method == "HEAD" || route.name == "Swagger" || route.name == "static" || route.name == "index" ||
        route.name == "favicon" || route.name == "file" || route.name == "uploads") {
      continue;
    }
    // Stays in the table when no source contains "Result", the handler's name and an opening
    // bracket; the README test looks for it. If several files match, the last in sorted order
    // wins.
    std::string file = "src/?";
    for (const auto& [path, text] : sources) {
      if (text.find("Result " + route.name + "(") != std::string::npos) file = path;
    }
    // A test asks the route by its path ("/authdata/lpplandtl/del"), or by its
    // last segments ("/lpplandtl/del", "del"), up to the first parameter: the
    // longest form any test uses counts.
    const auto parameter = route.path.find_first_of(":*");
    // A path without parameters must end at the closing quote, or "/del" would also count
    // "/delete". With a parameter the test's string runs on into a value, so the tail gets a slash
    // further down instead.
    const std::string close = parameter == std::string::npos ? "\"" : "";
    std::vector<std::string> segments;
    std::istringstream stem(route.path.substr(0, parameter));
    for (std::string segment; std::getline(stem, segment, '/');) {
      if (!segment.empty()) segments.push_back(segment);
    }
    // The tests of the handler's own area first ("src/plans/…" → "tests/plans/"), then all.
    const std::string area = "tests/" + file.substr(4, file.find('/', 4) - 4) + "/";
    std::string test = "—";
    for (bool ownArea : {true, false}) {
      // Tries the longest tail first and shortens it from the front until some test uses it:
      // authdata/lpplandtl/del, then lpplandtl/del, then del. A route with no segments skips the
      // loop and keeps the dash.
      for (std::size_t k = segments.size(), most = 0; k > 0 && most == 0; --k) {
        std::string tail;
        for (std::size_t i = segments.size() - k; i < segments.size(); ++i)
          tail += (tail.empty() ? "" : "/") + segments[i];
        if (parameter != std::string::npos) tail += "/";
        for (const auto& [path, text] : tests) {
          if (ownArea && !path.starts_with(area)) continue;
          const std::size_t n = count(text, "\"/" + tail + close) + count(text, "\"" + tail + close);
          // Only a strictly higher count replaces the choice, so on a tie the first path in sorted
          // order stays.
          if (n > most) most = n, test = "`" + path + "`";
        }
      }
      if (test != "—") break;
    }
    map += "| `" + route.method + " " + route.path + "` | `" + route.name + "` | `" + file + "` | " + test + " |\n";
  }
  return map;
}

TEST_F(StaticMounts, ReadmeRouteMapIsTheRouteTable) {
  const std::string begin = "<!-- route map -->\n", end = "<!-- end of route map -->";
  std::string readme = testing_support::sourceText("README.md");
  const auto from = readme.find(begin), to = readme.find(end);
  ASSERT_NE(from, std::string::npos) << "README.md lacks " << begin;
  ASSERT_NE(to, std::string::npos) << "README.md lacks " << end;
  const std::string expected = routeMap(server.router().routes());
  if (std::getenv("TMRD_WRITE_ROUTE_MAP")) {
    // Replaces just the text between the markers. With begin at 100 and end at 500, the
    // 19-character marker makes that 381 characters from 119. The copy in memory changes too, so
    // the comparison below passes in the run that writes.
    readme.replace(from + begin.size(), to - from - begin.size(), expected);
    // The temporary stream is closed at the end of this statement, and binary mode keeps the line
    // endings as they are.
    std::ofstream(std::string(TMRD_SOURCE_DIR) + "/README.md", std::ios::binary) << readme;
  }
  EXPECT_EQ(expected.find("src/?"), std::string::npos) << "a route whose handler is defined nowhere:\n" << expected;
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), expected)
      << "the route table changed: run TMRD_WRITE_ROUTE_MAP=1 build/tests/app_routes_test";
}

std::unique_ptr<core::AppContext> inMode(const std::string& mode) {
  setting::Settings settings;
  settings.server.RunMode = mode;
  return offline(settings);
}

TEST(RunMode, UnknownModeStopsTheStart) {
  // An empty mode is accepted like the three named ones.
  for (const char* mode : {"", "debug", "release", "test"}) {
    auto ctx = inMode(mode);
    CapturedOutput out;
    EXPECT_TRUE(app::InitRouter(*ctx, out.file())) << mode;
  }
  auto ctx = inMode("production");
  CapturedOutput out;
  auto router = app::InitRouter(*ctx, out.file());
  ASSERT_FALSE(router);
  EXPECT_EQ(router.error(), "mode unknown: production (available mode: debug release test)");
}

TEST(RunMode, DebugListsTheRoutes) {
  auto ctx = inMode("debug");
  CapturedOutput out;
  ASSERT_TRUE(app::InitRouter(*ctx, out.file()));
  // The method is padded to eight columns, hence five spaces after GET.
  EXPECT_NE(out.text().find("GET     /swagger/*any"), std::string::npos) << out.text();
}

}  // namespace
