/*
 * Serves a table of echo routes through a test server and checks what a client gets back: status,
 * headers, body, and the text the logging middleware wrote. The fixture builds the log capture,
 * the router and the server anew for each test. An echo handler answers with its route's label and
 * the parameters it received, which shows which route ran and what was cut out of the path. The
 * allow-list test builds its own router, since the fixture's has no list of origins.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "http/envelope.hpp"
#include "http/middleware.hpp"
#include "support/test_server.hpp"

namespace {

using testing_support::CapturedOutput;
using testing_support::TestServer;

// A route table with the production middleware and a few routes that echo
// what they matched.
std::unique_ptr<http::Router> echoRouter(std::FILE* out) {
  auto r = std::make_unique<http::Router>();
  r->use(http::middleware::urlPrinter(out));
  r->use(http::middleware::contextKeysLogger(out));
  r->use(http::middleware::accessLogger(out));
  r->use(http::middleware::cors());
  r->use(http::middleware::recovery());
  // Builds a handler that reports the label it was made with. The pointer is captured, not the
  // text, so the label must outlive the router; the string literals passed below do.
  auto echo = [](const char* name) {
    return [name](http::Context& c) {
      nlohmann::json params = c.params;
      http::Response(c, 200, 200, {{"route", name}, {"params", params}});
    };
  };
  r->root().POST("/auth", "Auth", echo("auth"));
  r->root().POST("/getopenid/:code", "GetOpenID", echo("openid"));
  r->root().handle("GET", "/comm/:id/:x/:y/", "ProcessHttp", echo("comm"));
  r->root().handle("POST", "/comm/:id/:x/:y/", "ProcessHttp", echo("comm"));
  r->root().GET("/files/*any", "Files", echo("files"));
  r->root().GET("/boom", "Boom", [](http::Context&) { throw std::runtime_error("handler failed"); });
  // Runs for the routes of the group below. The log test looks for this key as jwt_username:alice,
  // so the two must change together.
  auto marking = [](http::Context& c) { c.set("jwt_username", "alice"); };
  auto group = r->group("/authdata", {marking});
  group.POST("/GetDataByName", "GetDataByName", echo("data"));
  group.POST("/upload/:id/:name", "UploadFile", echo("upload"));
  group.POST("/uploads", "UploadFiles", echo("uploads"));
  return r;
}

class RouterTest : public ::testing::Test {
 protected:
  // Must stay above server: members are built in this order and the server's router takes
  // out.file(). On teardown the order reverses, so the server is gone before the capture it writes
  // to.
  CapturedOutput out;
  TestServer server{echoRouter(out.file())};
};

// A :name takes one segment, decoded: a%20b arrives as "a b". The *any part takes the rest with
// its leading slash, so /files/a/b.txt gives /a/b.txt and /files/ gives /. A missing segment, as
// in /authdata/upload/7, is a 404.
TEST_F(RouterTest, MatchesExactPathsAndParameters) {
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* route;
    // Compared for the 200 rows alone; nullptr in the 404 rows is a filler.
    nlohmann::json params;
  } cases[] = {
      {"POST", "/auth", 200, "auth", nlohmann::json::object()},
      {"POST", "/Auth", 404, "", nullptr},  // case-sensitive
      {"GET", "/auth", 404, "", nullptr},   // wrong method
      {"POST", "/getopenid/abc123", 200, "openid", {{"code", "abc123"}}},
      {"POST", "/getopenid/a%20b", 200, "openid", {{"code", "a b"}}},
      {"GET", "/comm/1/2/3/", 200, "comm", {{"id", "1"}, {"x", "2"}, {"y", "3"}}},
      {"GET", "/files/a/b.txt", 200, "files", {{"any", "/a/b.txt"}}},
      {"GET", "/files/", 200, "files", {{"any", "/"}}},
      {"POST", "/authdata/upload/7/x.png", 200, "upload", {{"id", "7"}, {"name", "x.png"}}},
      {"POST", "/authdata/uploads", 200, "uploads", nlohmann::json::object()},
      {"POST", "/authdata/upload/7", 404, "", nullptr},
      {"GET", "/authdata/GetDataByName", 404, "", nullptr},
      {"POST", "/nowhere", 404, "", nullptr},
  };
  auto client = server.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto res = std::string(c.method) == "GET" ? client.Get(c.path) : client.Post(c.path, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A miss answers in plain text, and parsing that as JSON would throw.
    if (c.status == 200) {
      auto body = nlohmann::json::parse(res->body);
      EXPECT_EQ(body["data"]["route"], c.route);
      EXPECT_EQ(body["data"]["params"], c.params);
    } else {
      EXPECT_EQ(res->body, "404 page not found");
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// A path that misses a route by its last slash alone is redirected to the registered form. GET
// gets 301; POST gets 307, which tells the client to repeat the same method and body. The query is
// carried over. The checks read the redirect itself, so the client must not follow it.
TEST_F(RouterTest, RedirectsATrailingSlashDifference) {
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/comm/1/2/3", 301, "/comm/1/2/3/"},
      {"POST", "/comm/1/2/3", 307, "/comm/1/2/3/"},
      {"POST", "/auth/", 307, "/auth"},
      {"POST", "/authdata/GetDataByName/?x=1", 307, "/authdata/GetDataByName?x=1"},
      {"GET", "/files", 301, "/files/"},
  };
  auto client = server.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = std::string(c.method) == "GET" ? client.Get(c.target) : client.Post(c.target, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Location"), c.location);
  }
}

TEST_F(RouterTest, CorsHeadersOnlyWithAnOrigin) {
  auto client = server.client();
  auto plain = client.Post("/auth", "{}", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Access-Control-Allow-Origin"));

  auto cross = client.Post("/auth", {{"Origin", "http://farm.local"}}, "{}", "application/json");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(cross->get_header_value("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
  // Compared character by character, so the two spaces after "id," and the missing one before DNT
  // belong to the expected value.
  EXPECT_EQ(cross->get_header_value("Access-Control-Allow-Headers"),
            "Authorization, Content-Length, X-CSRF-Token, id,  Token, name, optname, thumbnail, session, "
            "X_Requested_With, Accept, Origin, Host, Connection, Accept-Encoding, Accept-Language,DNT, "
            "X-CustomHeader, Keep-Alive, User-Agent, X-Requested-With, If-Modified-Since, Cache-Control, "
            "Content-Type, Pragma");
  EXPECT_EQ(cross->get_header_value("Access-Control-Expose-Headers"),
            "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Cache-Control, "
            "Content-Language, Content-Type, Expires, Last-Modified, Pragma, FooBar");
  EXPECT_EQ(cross->get_header_value("Access-Control-Max-Age"), "172800");
  EXPECT_EQ(cross->get_header_value("Access-Control-Allow-Credentials"), "false");
}

// With a list, an origin is matched whole and sent back as it came. The last row starts with a
// listed origin but goes on after the port, so a comparison of prefixes would fail here.
TEST(Cors, ListedOriginsOnlyAreEchoed) {
  auto r = std::make_unique<http::Router>();
  r->use(http::middleware::cors({"http://farm-pc:8080", "https://office.farm"}));
  r->root().POST("/auth", "Auth", [](http::Context& c) { http::Response(c, 200, 200, "ok"); });
  TestServer server{std::move(r)};
  const struct {
    const char* origin;
    const char* allowed;  // empty: no cross-origin headers at all
  } cases[] = {
      {"http://farm-pc:8080", "http://farm-pc:8080"},
      {"https://office.farm", "https://office.farm"},
      {"http://evil.example", ""},
      {"http://farm-pc:8080.evil.example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto res = server.client().Post("/auth", {{"Origin", c.origin}}, "{}", "application/json");
    ASSERT_TRUE(res);
    // A missing header reads as an empty string, so the rows with "" pass here; the has_header
    // checks below then tell whether the other headers were left out too.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowed);
    EXPECT_EQ(res->has_header("Access-Control-Allow-Methods"), *c.allowed != 0);
    // The answer now differs by origin, and Vary tells caches not to reuse it for another one.
    EXPECT_EQ(res->has_header("Vary"), *c.allowed != 0);
    EXPECT_EQ(res->status, 200);  // the route still runs: the browser withholds the answer
  }
  auto preflight = server.client().Options("/auth", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

// No OPTIONS route is registered, and /nowhere has no route at all, yet both paths get 200 instead
// of 404. The body is a JSON string, so its quotes are part of the text.
TEST_F(RouterTest, OptionsIsAlwaysAnsweredWithoutRunningARoute) {
  auto client = server.client();
  for (const char* path : {"/authdata/GetDataByName", "/nowhere"}) {
    for (bool withOrigin : {true, false}) {
      SCOPED_TRACE(std::string(path) + (withOrigin ? " with origin" : " without origin"));
      httplib::Headers headers;
      if (withOrigin) headers.emplace("Origin", "http://farm.local");
      auto res = client.Options(path, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, "\"Options Request!\"");
      EXPECT_EQ(res->has_header("Access-Control-Allow-Origin"), withOrigin);
    }
  }
}

// The exception has to end as a 500 with an empty body, so its text does not reach the client. The
// second request shows that the server still answers afterwards.
TEST_F(RouterTest, AThrowingHandlerGets500AndTheServerCarriesOn) {
  auto client = server.client();
  auto failed = client.Get("/boom");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
  auto next = client.Post("/auth", "{}", "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(RouterTest, TracesEveryRequestOnTheLoggerOutput) {
  auto client = server.client();
  ASSERT_TRUE(client.Post("/authdata/GetDataByName?page=2", {{"Origin", "x"}}, "{}", "application/json"));
  ASSERT_TRUE(client.Get("/nowhere"));
  const std::string text = out.text();
  EXPECT_NE(text.find("/authdata/GetDataByName?page=2\n"), std::string::npos) << text;
  // jwt_username is set by the group's marking handler, so this line must be written after that
  // handler ran. The request for /nowhere has neither a body nor a group, hence the empty map
  // below.
  EXPECT_NE(text.find("   map[content-type:application/json jwt_username:alice] \n"), std::string::npos) << text;
  EXPECT_NE(text.find("   map[] \n"), std::string::npos) << text;
  EXPECT_NE(text.find("| 200 |"), std::string::npos) << text;
  EXPECT_NE(text.find("| 404 |"), std::string::npos) << text;
  EXPECT_NE(text.find("POST    \"/authdata/GetDataByName\""), std::string::npos) << text;
}

// %1b and %08 in the path are decoded to the bytes ESC and backspace, and must be logged as the
// visible texts \x1B and \x08: a raw ESC[2J would clear the terminal that shows the log.
TEST_F(RouterTest, ControlBytesFromClientsAreLoggedEscaped) {
  auto res = server.client().Get("/nowhere%1b[2J%08fake?x=%1b");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  const std::string text = out.text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find("/nowhere\\x1B[2J\\x08fake?x=%1b\n"), std::string::npos) << text;  // the query stays encoded
  EXPECT_NE(text.find("\"/nowhere\\x1B[2J\\x08fake\""), std::string::npos) << text;
}

}  // namespace
