/*
 * Tests logins over HTTP against a running server and its database: password logins at two paths,
 * terminal logins by user name and imei, the token check on the data group, logout, and the
 * throttling of failures. setupSql supplies the users, roles, terminals and drivers that the case
 * tables refer to. The Logins fixture shares one server among its tests, so rows written by one
 * stay for the next unless they are cleared. Throttling follows loginClock, which the tests move
 * by hand, while tokens made here take their expiry from the real clock.
 */
#include <gtest/gtest.h>
#include <jwt.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "auth/tokens.hpp"
#include "db/catalogue.hpp"
#include "host/json_reader.hpp"
#include "shapes/rows.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using testing_support::testSecret;

// Each row serves a case: carol is enabled but her role is not, dave is disabled, erin belongs to
// pasture 2, and one user has an empty name. bob is a driver in both pastures under different ids,
// alice only in pasture 2. IMEI1 is the terminal of pasture 1 and IMEI2 that of pasture 2.
// Passwords are stored as MD5, the form the rewriting tests start from.
constexpr const char* setupSql = R"sql(
INSERT INTO role(id, pastureid, name, enable) VALUES (1, 1, '管理员', 1), (2, 1, '停用角色', 0);
INSERT INTO `user`(id, pastureid, username, password, name, roleid, enable) VALUES
  (1, 1, 'alice', MD5('secret'), '爱丽丝', 1, 1),
  (2, 1, 'carol', MD5('pw'), NULL, 2, 1),
  (3, 1, 'dave', MD5('pw'), NULL, 1, 0),
  (4, 1, 'bob', MD5('pw'), NULL, 1, 1),
  (5, 2, 'erin', MD5('pw'), NULL, 1, 1),
  (6, 1, '', MD5('blank'), NULL, 1, 1);
INSERT INTO tmr(pastureid, tname, imei) VALUES (1, '1号车', 'IMEI1'), (2, '2号车', 'IMEI2');
INSERT INTO driver(id, pastureid, drivercode, drivername) VALUES (7, 1, 'bob', 'Bob'), (8, 2, 'bob', 'Bob2'), (9, 2, 'alice', 'Alice2');
)sql";

// Takes a string rather than a char, so that a character of several bytes can be repeated whole.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// A token signed here with the test secret (or `key`) that expires `seconds` from now.
std::string tokenExpiringIn(const std::string& username, int seconds, const std::string& key = testSecret) {
  jwt_t* raw = nullptr;
  EXPECT_EQ(jwt_new(&raw), 0);
  // Owns the handle from here on, so it is freed on each way out.
  std::unique_ptr<jwt_t, decltype(&jwt_free)> jwt(raw, &jwt_free);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  jwt_add_grant(raw, "username", username.c_str());
  // Added as an integer, because exp counts seconds since the epoch. A negative `seconds` gives a
  // token that has already expired.
  jwt_add_grant_int(raw, "exp", static_cast<long>(now.count() + seconds));
  jwt_set_alg(raw, JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  // The encoded text is allocated by the library and has to be freed by the caller. It is copied
  // into the returned string first; a failed encoding gives an empty one.
  std::unique_ptr<char, decltype(&std::free)> text(jwt_encode_str(raw), &std::free);
  return text ? text.get() : "";
}

// The same, expired ten minutes ago.
std::string expiredToken(const std::string& username, const std::string& key = testSecret) {
  return tokenExpiringIn(username, -600, key);
}

// The user name in a login answer's token, which must verify with the test secret.
std::string tokenUser(const json& answer) {
  EXPECT_EQ(answer["code"], 200) << answer;
  EXPECT_EQ(answer["msg"], "ok");
  if (!answer["data"].is_object() || !answer["data"]["token"].is_string()) {
    ADD_FAILURE() << "no token in " << answer;
    return "<none>";
  }
  // The token must be the only thing in data.
  EXPECT_EQ(answer["data"].size(), 1u);
  auto claims = auth::ParseToken(answer["data"]["token"].get<std::string>(), testSecret);
  if (!claims) {
    ADD_FAILURE() << claims.error().message;
    return "<invalid>";
  }
  return auth::GetIdFromClaims("username", *claims);
}

json rows(const std::string& sql) {
  // Asks the database directly, past the server. Typed delivery keeps numbers as numbers, so
  // expected rows can be written as plain JSON with 1 rather than "1".
  auto result = testing_support::AppSuite::context().pool.query(sql, {}, db::Delivery::Typed);
  EXPECT_TRUE(result) << result.error().message;
  json list = json::array();
  if (result) {
    for (const auto& row : result->rows) list.push_back(shapes::rowObject(*result, row));
  }
  return list;
}

// The logins' clock, fixed for each test and moved by hand.
std::chrono::system_clock::time_point loginClock{std::chrono::seconds(1'800'000'000)};

// The server and database are started once for the suite, and SetUp only clears the throttle
// table. Users, recorded logins and revoked tokens carry over from test to test, and so does the
// time loginClock has reached.
class Logins : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    start("logins", setupSql);
    // Reads the variable at each call, so moving loginClock takes effect at the next request
    // without a restart.
    context().clock = [] { return loginClock; };
  }
  // Every test starts without failed logins.
  void SetUp() override { forgetFailures(); }
  // Returns nothing because ASSERT_TRUE can only be used in a void function. Tests with many
  // refusals also call it between cases.
  static void forgetFailures() { ASSERT_TRUE(context().pool.exec("DELETE FROM loginthrottle", {})); }

  // A login from a client address (the proxy's X-Forwarded-For, as seen from loopback).
  static json loginFrom(const std::string& path, const json& body, const std::string& address) {
    auto res = app->client().Post(path, {{"X-Forwarded-For", address}}, body.dump(), "application/json");
    // Parsing without exceptions turns a malformed body into a discarded value. That, like the
    // string "no answer", equals none of the expected objects, so the test fails with the value
    // shown instead of being aborted by a throw.
    return res ? json::parse(res->body, nullptr, false) : json("no answer");
  }

  // GET /authdata/userinfo with one header; HTTP status and body.
  static std::pair<int, json> userinfo(const char* header, const std::string& token) {
    httplib::Headers headers;
    // A null header sends the request without a token, which is not the same case as an empty
    // token.
    if (header) headers.emplace(header, token);
    auto res = app->client().Get("/authdata/userinfo", headers);
    // Status 0 means that no answer came at all; an HTTP answer cannot carry it.
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // The text is the same for each reason, so only the code tells a missing token (400), an invalid
  // one (20001) and an expired one (20002) apart.
  static json refusal(int code) { return {{"code", code}, {"data", nullptr}, {"msg", "登录超时"}}; }
};

TEST_F(Logins, TokenCheckGuardsTheDataGroup) {
  const std::string valid = AppServer::token("alice");
  std::string changed = valid;
  // Changes the first character of the signature, after the last dot. The last character would be
  // a poor choice: the 32 bytes of an HS256 signature leave unused bits in it, so a change there
  // might decode to the same bytes. 'A' becomes 'B' and anything else becomes 'A', so the text
  // differs in either case.
  changed[changed.rfind('.') + 1] = changed[changed.rfind('.') + 1] == 'A' ? 'B' : 'A';
  // An expired token signed with another key must give 20001 and not 20002, so a bad signature
  // counts before expiry. dave's token is correctly signed, yet it is refused because the user is
  // disabled. Header names match in any case, as HTTP requires.
  const struct {
    const char* name;
    const char* header;
    std::string token;
    int code;  // 200: let through
  } cases[] = {
      {"no token header", nullptr, "", 400},
      {"expired", "token", expiredToken("alice"), 20002},
      {"one changed character", "token", changed, 20001},
      {"expired and signed with another key", "token", expiredToken("alice", "other-secret"), 20001},
      {"valid", "token", valid, 200},
      {"of a disabled user", "token", AppServer::token("dave"), 20001},
      {"header name in other case", "Token", valid, 200},
      {"header name in capitals", "TOKEN", valid, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, body] = userinfo(c.header, c.token);
    // Refusals travel under HTTP 200 as well; the reason is only in the body's code.
    EXPECT_EQ(status, 200);
    if (c.code != 200) {
      EXPECT_EQ(body, refusal(c.code));
    } else {
      EXPECT_EQ(body["code"], 200);
      EXPECT_EQ(body["data"]["username"], "alice");
    }
  }
  // Logout belongs to the guarded group too, so without a token it is refused before it does
  // anything.
  auto logout = app->client().Post("/authdata/logout", "{}", "application/json");
  ASSERT_TRUE(logout);
  EXPECT_EQ(json::parse(logout->body), refusal(400));
}

TEST_F(Logins, UserinfoIsTheEnabledUsersRowWithItsEnabledRole) {
  // carol shows two edge cases: her NULL name is left out instead of being sent as null, and her
  // disabled role gives an empty list. A valid token whose user has no row still answers ok, with
  // null data.
  const struct {
    const char* username;
    json data;
  } cases[] = {
      {"alice",
       {{"id", 1},
        {"pastureid", 1},
        {"username", "alice"},
        {"name", "爱丽丝"},
        {"roleid", 1},
        {"enable", 1},
        {"role", {{{"id", 1}, {"name", "管理员"}}}}}},
      {"carol",
       {{"id", 2}, {"pastureid", 1}, {"username", "carol"}, {"roleid", 2}, {"enable", 1}, {"role", json::array()}}},
      {"nobody", nullptr},  // a valid token of no user
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username);
    auto [status, body] = userinfo("token", AppServer::token(c.username));
    EXPECT_EQ(status, 200);
    // Comparing the whole body means that any extra column, the password above all, fails the
    // test.
    EXPECT_EQ(body, json({{"code", 200}, {"msg", "ok"}, {"data", c.data}}));
  }
}

TEST_F(Logins, UserinfoDropsThePasswordHoweverTheTableSpellsIt) {
  // carol's complete row without the password. A filter matching only the lower-case name would
  // let the renamed column through and break the equality.
  const json carol = {{"id", 2},     {"pastureid", 1}, {"username", "carol"},
                      {"roleid", 2}, {"enable", 1},    {"role", json::array()}};
  for (const char* spelling : {"Password", "PASSWORD"}) {
    SCOPED_TRACE(spelling);
    testing_support::RespelledColumns respelled(context().pool, "user", {{"password", spelling}});
    EXPECT_EQ(userinfo("token", AppServer::token("carol")).second,
              json({{"code", 200}, {"msg", "ok"}, {"data", carol}}));
  }
}

// The three fields come back empty even though alice has a name in the table.
TEST_F(Logins, LogoutAnswersAnEmptyProfile) {
  // A token of its own: the one AppServer::token gives is ended by it.
  EXPECT_EQ(app->post("/authdata/logout", json::object(), tokenExpiringIn("alice", 7200)),
            json({{"code", 200}, {"msg", "ok"}, {"data", {{"avatar", ""}, {"introduction", ""}, {"name", ""}}}}));
}

TEST_F(Logins, UserLoginNeedsTheNameAndPasswordOfARow) {
  // One answer for each kind of refusal, so a caller cannot learn from it whether the user name
  // exists.
  const json wrong = {{"code", 200}, {"msg", "Token错误"}, {"data", "用户名或密码错误"}};
  const struct {
    const char* name;
    json body;
    const char* loggedIn;  // nullptr: refused
  } cases[] = {
      {"right password", {{"username", "alice"}, {"password", "secret"}}, "alice"},
      {"wrong password", {{"username", "alice"}, {"password", "Secret"}}, nullptr},
      {"unknown user", {{"username", "nobody"}, {"password", "secret"}}, nullptr},
      {"empty name with its own password", {{"username", ""}, {"password", "blank"}}, ""},
      {"empty name with another user's password", {{"username", ""}, {"password", "secret"}}, nullptr},
      {"nothing given", json::object(), nullptr},
      {"disabled user", {{"username", "dave"}, {"password", "pw"}}, nullptr},
  };
  for (const char* path : {"/auth", "/manage/api/login"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.name);
      // Both paths run several refused cases from the same address, and five failures block an
      // address. Without clearing, failures would add up over the cases and a right password could
      // be refused.
      forgetFailures();
      const json answer = app->post(path, c.body);
      // Tests the pointer and not the text: the user with the empty name is expected to log in as
      // "", which is a success and not a refusal.
      if (c.loggedIn) {
        EXPECT_EQ(tokenUser(answer), c.loggedIn);
      } else {
        EXPECT_EQ(answer, wrong);
      }
    }
  }
}

TEST_F(Logins, NamesAndPasswordsAreLimitedToAHundredCharacters) {
  // The limit counts characters, not bytes. 牛 takes three bytes in UTF-8, so 100 of them are 300
  // bytes and still allowed, and 100 four-byte characters make 400.
  const std::string cjk100 = repeat("牛", 100), cjk101 = repeat("牛", 101), ascii101 = repeat("a", 101);
  const json tooLong = "最长为100字符";
  const struct {
    const char* name;
    const char* path;
    json body;
    std::vector<std::string> refused;  // empty: the length is accepted
  } cases[] = {
      {"101 CJK characters of name", "/auth", {{"username", cjk101}, {"password", "x"}}, {"username"}},
      {"101 letters of password", "/auth", {{"username", "alice"}, {"password", ascii101}}, {"password"}},
      {"both too long", "/manage/api/login", {{"username", ascii101}, {"password", cjk101}}, {"username", "password"}},
      {"100 CJK characters, 300 bytes", "/auth", {{"username", cjk100}, {"password", cjk100}}, {}},
      {"100 four-byte characters", "/auth", {{"username", repeat("🐄", 100)}, {"password", "x"}}, {}},
      {"terminal: 101 CJK characters of name", "/authlogin", {{"username", cjk101}, {"imei", "IMEI1"}}, {"username"}},
      {"terminal: 100 CJK characters of name", "/authlogin", {{"username", cjk100}, {"imei", "IMEI1"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = app->client().Post(c.path, c.body.dump(), "application/json");
    ASSERT_TRUE(res);
    const json answer = json::parse(res->body);
    if (c.refused.empty()) {
      // Only the length is under test. These logins may well fail for another reason, so it is
      // enough that the answer isn't the one for a body that breaks the limits.
      EXPECT_NE(answer["msg"], "新增对象失败") << answer;
      continue;
    }
    json data = json::array();
    // The list is compared in order, so with both fields too long username must come before
    // password.
    for (const auto& key : c.refused) data.push_back({{"Key", key}, {"Message", tooLong}});
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(answer, json({{"code", 500}, {"msg", "新增对象失败"}, {"data", data}}));
  }
}

TEST_F(Logins, BodiesThatDoNotBindAreBadRequests) {
  // A login is read like every body: a right password does not carry a body
  // past the JSON reader's caps.
  std::string padded = R"({"username":"alice","password":"secret","pad":[0)";
  // The array already holds one zero, so the loop starts at 1 and ends with exactly jsonMaxValues
  // of them. The name and password come on top and take the body over the cap.
  for (std::size_t i = 1; i < host::jsonMaxValues; ++i) padded += ",0";
  padded += "]}";
  const std::string bodies[] = {
      "not json",
      R"({"username":5,"password":"secret"})",
      "[]",
      R"({"imei":1})",
      R"({"username":"alice","typein":"1"})",
      padded,
      R"({"username":"alice","password":"secret","pad":)" + std::string(600, '[') + std::string(600, ']') + "}"};
  for (const char* path : {"/auth", "/manage/api/login", "/authlogin"}) {
    // Each body goes to each path, so a wrongly typed imei or typein must be refused by the
    // password logins too, not only by the terminal login that needs them. The last two bodies
    // carry the right password but hold too many values or nest 600 deep.
    for (const auto& body : bodies) {
      // Cut to 80 characters because the padded bodies are very long.
      SCOPED_TRACE(std::string(path) + " " + body.substr(0, 80));
      auto res = app->client().Post(path, body, "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400);
      EXPECT_EQ(json::parse(res->body, nullptr, false)["code"], 400);
    }
  }
}

TEST_F(Logins, TerminalLoginNeedsARegisteredTmrAndAUserOfItsPasture) {
  // Five different causes share one refusal text. The accepted cases show that a password sent
  // along is ignored, and that erin, refused at IMEI1, gets in at IMEI2 because that terminal is
  // in her pasture.
  const struct {
    const char* name;
    json body;
    const char* refusal;  // nullptr: a token
  } cases[] = {
      {"unknown imei", {{"username", "alice"}, {"imei", "IMEI9"}}, "TMR设备或用户不存在"},
      {"no imei", {{"username", "alice"}}, "TMR设备或用户不存在"},
      {"user of another pasture", {{"username", "erin"}, {"imei", "IMEI1"}}, "TMR设备或用户不存在"},
      {"disabled user", {{"username", "dave"}, {"imei", "IMEI1"}}, "TMR设备或用户不存在"},
      {"unknown user", {{"username", "nobody"}, {"imei", "IMEI1"}}, "TMR设备或用户不存在"},
      {"password not checked", {{"username", "alice"}, {"imei", "IMEI1"}, {"password", "wrong"}}, nullptr},
      {"user of the other terminal's pasture", {{"username", "erin"}, {"imei", "IMEI2"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetFailures();
    auto res = app->client().Post("/authlogin", c.body.dump(), "application/json");
    ASSERT_TRUE(res);
    const json answer = json::parse(res->body);
    if (c.refusal) {
      EXPECT_EQ(res->status, 500);
      EXPECT_EQ(answer, json({{"code", 500}, {"data", c.refusal}, {"msg", "Token鉴权失败"}}));
    } else {
      EXPECT_EQ(tokenUser(answer), c.body["username"]);
    }
  }
  // alice drives only in pasture 2 and erin not at all: neither login was recorded.
  EXPECT_EQ(rows("SELECT id FROM emprecord WHERE empcode IN ('alice', 'erin')"), json::array());
}

TEST_F(Logins, TerminalLoginOfADriverIsRecorded) {
  // bob is a driver in both pastures. The terminal's pasture decides which one is recorded, so
  // IMEI1 must give driver 7 and not 8, and typein ends up in the TYPE column.
  const json answer = app->post("/authlogin", {{"username", "bob"}, {"imei", "IMEI1"}, {"typein", 2}});
  EXPECT_EQ(tokenUser(answer), "bob");
  // There is no WHERE, so the table must hold this single row; an earlier test in the suite that
  // logged a driver in at a terminal would add another. The time is compared with the database's
  // own NOW(), with a minute's tolerance, because loginClock doesn't govern it.
  EXPECT_EQ(
      rows("SELECT pastureid, imei, empid, empcode, empname, `TYPE`, "
           "ABS(TIMESTAMPDIFF(SECOND, recordtime, NOW())) < 60 AS recent FROM emprecord"),
      json::parse(R"([{"pastureid":1,"imei":"IMEI1","empid":7,"empcode":"bob","empname":"Bob","TYPE":2,"recent":1}])"));
}

TEST_F(Logins, FailedLoginsAreThrottledPerUserAndPerAddress) {
  using std::chrono::seconds;
  // A blocked login gets the same answer as a wrong password, so the caller is not told about the
  // block.
  const json refused = {{"code", 200}, {"msg", "Token错误"}, {"data", "用户名或密码错误"}};
  const json wrong = {{"username", "alice"}, {"password", "wrong"}};
  const json right = {{"username", "alice"}, {"password", "secret"}};
  // Counts against both alice and 10.0.0.1. The fifth failure blocks each of them, which is why
  // the checks below vary the user and the address separately.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(loginFrom("/auth", wrong, "10.0.0.1"), refused) << i;

  // Blocked for a minute: the right password too, from any address; another user is not.
  EXPECT_EQ(loginFrom("/auth", right, "10.0.0.1"), refused);
  EXPECT_EQ(loginFrom("/auth", right, "10.0.0.2"), refused);
  EXPECT_EQ(loginFrom("/manage/api/login", right, "10.0.0.2"), refused);
  EXPECT_EQ(tokenUser(loginFrom("/auth", {{"username", "bob"}, {"password", "pw"}}, "10.0.0.2")), "bob");
  // ... and the address for every user.
  EXPECT_EQ(loginFrom("/auth", {{"username", "bob"}, {"password", "pw"}}, "10.0.0.1"), refused);

  // One second before the end of the block it must still hold, and at 60 seconds exactly it must
  // be over.
  loginClock += seconds(59);
  EXPECT_EQ(loginFrom("/auth", right, "10.0.0.2"), refused);
  loginClock += seconds(1);
  EXPECT_EQ(tokenUser(loginFrom("/auth", right, "10.0.0.1")), "alice");

  // The address was blocked before: its next block lasts twice as long (alice's starts again from one minute).
  for (int i = 0; i < 5; ++i) EXPECT_EQ(loginFrom("/auth", wrong, "10.0.0.1"), refused) << i;
  loginClock += seconds(60);
  EXPECT_EQ(tokenUser(loginFrom("/auth", right, "10.0.0.2")), "alice");
  EXPECT_EQ(loginFrom("/auth", right, "10.0.0.1"), refused);
  loginClock += seconds(60);
  EXPECT_EQ(tokenUser(loginFrom("/auth", right, "10.0.0.1")), "alice");

  // Failures spread out more than a minute apart never block.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(loginFrom("/auth", wrong, "10.0.0.3"), refused) << i;
    // With a failure each 20 seconds, the first and fifth of any five in a row are 80 seconds
    // apart. No minute holds more than four, so even eight failures don't block the login that
    // follows.
    loginClock += seconds(20);
  }
  EXPECT_EQ(tokenUser(loginFrom("/auth", right, "10.0.0.3")), "alice");
}

TEST_F(Logins, TerminalLoginsAreThrottledWithOneText) {
  // The refusal is the one for an unknown terminal, so it doesn't reveal a block either.
  const json refused = {{"code", 500}, {"data", "TMR设备或用户不存在"}, {"msg", "Token鉴权失败"}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(loginFrom("/authlogin", {{"username", "bob"}, {"imei", "IMEI9"}}, "10.0.0.4"), refused) << i;
  }
  // The terminal is right and the address is new, so only the failures counted against bob's name
  // can refuse this. They count although it was the imei that was unknown.
  EXPECT_EQ(loginFrom("/authlogin", {{"username", "bob"}, {"imei", "IMEI1"}}, "10.0.0.5"), refused);
  loginClock += std::chrono::seconds(60);
  EXPECT_EQ(tokenUser(loginFrom("/authlogin", {{"username", "bob"}, {"imei", "IMEI1"}}, "10.0.0.5")), "bob");
}

TEST_F(Logins, AnMd5PasswordIsRewrittenAsArgon2idAtItsLogin) {
  // A user of its own, with an id outside the fixture's 1 to 6, since the login changes the stored
  // password for good.
  ASSERT_TRUE(context().pool.exec(
      "INSERT INTO `user`(id, pastureid, username, password, roleid, enable) VALUES (20, 1, 'frank', MD5('old'), 1, 1)",
      {}));
  auto stored = [] { return testing_support::textRows(context().pool, "SELECT password FROM `user` WHERE id = 20"); };
  EXPECT_EQ(tokenUser(app->post("/auth", {{"username", "frank"}, {"password", "old"}})), "frank");
  const std::string hash = stored().at(0).at(0);
  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  // The second login has to verify against the new hash, because the MD5 digest is gone by then.
  // The wrong spelling after it shows that the hash is really checked.
  EXPECT_EQ(tokenUser(app->post("/auth", {{"username", "frank"}, {"password", "old"}})), "frank");
  EXPECT_EQ(app->post("/auth", {{"username", "frank"}, {"password", "Old"}})["data"], "用户名或密码错误");
  EXPECT_EQ(stored().at(0).at(0), hash);  // rewritten once
}

TEST_F(Logins, LogoutEndsThatToken) {
  // The expiry differs by a second on purpose. HS256 signing is deterministic, so equal claims
  // would give the same token twice, and ending one would end the other. As it is, the second
  // token shows that logout ends one token and not all of the user's.
  const std::string token = tokenExpiringIn("alice", 3600), other = tokenExpiringIn("alice", 3601);
  EXPECT_EQ(userinfo("token", token).second["code"], 200);
  EXPECT_EQ(app->post("/authdata/logout", json::object(), token)["code"], 200);
  EXPECT_EQ(userinfo("token", token).second, refusal(20001));
  // The token check already refuses an ended token, so a second logout never gets as far as
  // logging out.
  EXPECT_EQ(app->post("/authdata/logout", json::object(), token), refusal(20001));
  EXPECT_EQ(userinfo("token", other).second["data"]["username"], "alice");
  // The revocation is kept until the token would have expired anyway.
  const auto claims = auth::ParseToken(token, testSecret);
  ASSERT_TRUE(claims);
  // The row is found by the token's digest. The claim is held as text, hence stoll to compare it
  // with the numeric column.
  EXPECT_EQ(rows("SELECT username, expiresat FROM revokedtoken WHERE tokenhash = '" + auth::tokenDigest(token) + "'"),
            json::array({{{"username", "alice"}, {"expiresat", std::stoll(claims->at("exp"))}}}));
}

// A farm's own user table, or a farm that keeps MD5: the digest stays and still logs in.
TEST(LoginsElsewhere, PasswordsStayMd5WhenTheColumnIsNarrowOrTheFarmSaysSo) {
  // The first case asks for argon2id but has no room for it: an MD5 digest is 32 characters and
  // fits into 50, the usual encoded Argon2id hash does not. The second has the room and forbids
  // the change by its setting.
  const struct {
    const char* name;
    std::string setup;
    std::string storage;
  } cases[] = {
      {"column of 50 characters", "ALTER TABLE `user` MODIFY password VARCHAR(50) NOT NULL DEFAULT '';", "argon2id"},
      {"PasswordStorage = md5", "", "md5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a server of its own, since the table and the setting must be in place from
    // the start. The ALTER comes before the inserts.
    AppServer server("logins_md5", c.setup + setupSql,
                     [&](setting::Settings& s) { s.app.PasswordStorage = c.storage; });
    // The first login is where a rewrite would happen; the second shows that whatever is stored
    // after it still lets alice in.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(tokenUser(server.post("/auth", {{"username", "alice"}, {"password", "secret"}})), "alice");
    }
    // The database does the comparison, so "1" means that the digest is unchanged.
    EXPECT_EQ(
        testing_support::textRows(server.context().pool, "SELECT password = MD5('secret') FROM `user` WHERE id = 1"),
        testing_support::TextRows{{"1"}});
  }
}

}  // namespace
