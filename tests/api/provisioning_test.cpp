#include "api/provisioning.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "db/catalogue.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "support/app_server.hpp"
#include "support/process.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// White space in a kept piece stays, like the newline before the second CREATE TABLE; a piece is
// dropped only when it holds nothing else. So "a;;b;" gives two pieces.
TEST(ScriptPieces, CutAtEverySemicolonWithoutBlankPieces) {
  const struct {
    const char* script;
    std::vector<std::string> pieces;
  } cases[] = {
      {"CREATE TABLE a (id INT);\nCREATE TABLE b (id INT);\n",
       {"CREATE TABLE a (id INT)", "\nCREATE TABLE b (id INT)"}},
      {"SELECT 1", {"SELECT 1"}},
      {"a;;b;", {"a", "b"}},
      {" ;\r\n\t; ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(api::scriptPieces(c.script), c.pieces);
  }
}

class ProvisioningTest : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    // Short database time-outs, so a silent target is given up quickly.
    start("provisioning", "", [](setting::Settings& s) {
      s.database.ConnectTimeout = std::chrono::seconds(1);
      s.database.ReadTimeout = std::chrono::seconds(1);
    });
    admin = AppServer::token("admin");
  }

  // The script new databases are built from.
  static void setScript(const std::string& script) {
    ASSERT_TRUE(testing_support::AppSuite::context().pool.exec("DELETE FROM sql_new", {}));
    if (script.empty()) return;
    const db::Value params[] = {script};
    ASSERT_TRUE(testing_support::AppSuite::context().pool.exec("INSERT INTO sql_new (`sql`) VALUES (?)", params));
  }
  // A request for a database on the test server, with the test account.
  static json target(const std::string& databaseName) {
    const auto account = testing_support::serverAccount();
    db::Config server;
    EXPECT_TRUE(db::parseAddress(account.host, server));
    return {{"databaseName", databaseName},
            {"user", account.user},
            {"passWord", account.password},
            {"host", server.host},
            {"port", std::to_string(server.port)}};
  }
  static std::string provision(const json& body) {
    const json answer = app->post("/authdata/Testpartitions", body, admin);
    EXPECT_EQ(answer["code"], 200) << answer.dump();
    EXPECT_EQ(answer["msg"], "ok") << answer.dump();
    return answer["data"].is_string() ? answer["data"].get<std::string>() : answer.dump();
  }
  static bool databaseExists(const std::string& name) {
    const db::Value params[] = {name};
    auto rs = testing_support::AppSuite::context().pool.query(
        "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", params, db::Delivery::Typed);
    EXPECT_TRUE(rs);
    return rs && !rs->rows.empty();
  }
  static std::vector<std::string> tables(const std::string& database) {
    const db::Value params[] = {database};
    auto rs = testing_support::AppSuite::context().pool.query(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME", params,
        db::Delivery::Typed);
    EXPECT_TRUE(rs);
    std::vector<std::string> names;
    if (rs) {
      for (const auto& row : rs->rows) names.push_back(std::get<std::string>(row[0]));
    }
    return names;
  }
  static std::string uniqueName(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }

  inline static std::string admin;
};

// Drops the database on the way out.
struct Dropped {
  std::string name;
  // IF EXISTS lets the guard cover a database that was never created. The result is discarded, so
  // a failed drop does not change the test's outcome.
  ~Dropped() { (void)testing_support::AppSuite::context().pool.exec("DROP DATABASE IF EXISTS `" + name + "`", {}); }
};

TEST_F(ProvisioningTest, ScriptBuildsTheNewDatabase) {
  const Dropped farm{uniqueName("tmrd_t_farm")};
  setScript("CREATE TABLE pen (id INT NOT NULL PRIMARY KEY);\nCREATE TABLE cow (id INT NOT NULL PRIMARY KEY);\n");
  EXPECT_EQ(provision(target(farm.name)), "成功" + farm.name);
  EXPECT_EQ(tables(farm.name), (std::vector<std::string>{"cow", "pen"}));
}

TEST_F(ProvisioningTest, ScriptColumnSpelledInAnyCase) {
  for (const char* spelling : {"SQL", "Sql"}) {
    SCOPED_TRACE(spelling);
    const Dropped farm{uniqueName(std::string("tmrd_t_spelled_") + spelling)};
    testing_support::RespelledColumns respelled(context().pool, "sql_new", {{"sql", spelling}});
    setScript("CREATE TABLE pen (id INT NOT NULL PRIMARY KEY);");
    EXPECT_EQ(provision(target(farm.name)), "成功" + farm.name);
    EXPECT_EQ(tables(farm.name), (std::vector<std::string>{"pen"}));
  }
}

TEST_F(ProvisioningTest, FailingPieceIsReportedAndTheOthersRun) {
  const Dropped farm{uniqueName("tmrd_t_farm_partial")};
  const std::string broken = "\nCREATE TABLEX cow (id INT)";
  setScript("CREATE TABLE pen (id INT);" + broken + ";\nCREATE TABLE feed (id INT);\n");
  // Running the broken piece directly yields the server's own error text, which the answer must
  // repeat. The piece keeps its leading newline, because the splitter does not trim it either.
  auto error = testing_support::AppSuite::context().pool.exec(broken, {});
  ASSERT_FALSE(error);
  EXPECT_EQ(provision(target(farm.name)), "失败" + error.error().message);
  EXPECT_EQ(tables(farm.name), (std::vector<std::string>{"feed", "pen"}));
}

TEST_F(ProvisioningTest, EmptyScriptTableFails) {
  const Dropped farm{uniqueName("tmrd_t_farm_empty")};
  setScript("");
  EXPECT_EQ(provision(target(farm.name)), "失败：");
  EXPECT_FALSE(databaseExists(farm.name));
}

TEST_F(ProvisioningTest, RefusedRequestsCreateNoDatabase) {
  setScript("CREATE TABLE pen (id INT);\n");
  const std::string pid = std::to_string(getpid());
  for (const std::string& name : {"9farm_" + pid, "farm_`" + pid, "farm " + pid, " farm_" + pid, std::string()}) {
    SCOPED_TRACE("[" + name + "]");
    const Dropped farm{name};
    EXPECT_TRUE(provision(target(name)).starts_with("失败"));
    EXPECT_FALSE(databaseExists(name));
  }

  const Dropped farm{uniqueName("tmrd_t_farm_denied")};
  json body = target(farm.name);
  body["passWord"] = "wrong password";
  EXPECT_EQ(provision(body), "失败：无法连接目标数据库");
  EXPECT_FALSE(databaseExists(farm.name));

  // No port or host must never fall back to the client's defaults.
  const struct {
    const char* key;
    const char* value;
  } addresses[] = {{"port", ""}, {"port", "0"}, {"port", "70000"}, {"port", "33x"}, {"host", ""}};
  for (const auto& a : addresses) {
    SCOPED_TRACE(std::string(a.key) + " [" + a.value + "]");
    json refused = target(farm.name);
    refused[a.key] = a.value;
    EXPECT_TRUE(provision(refused).starts_with("失败：")) << provision(refused);
    EXPECT_FALSE(databaseExists(farm.name));
  }
}

TEST_F(ProvisioningTest, TestDataEchoesTheTextAndTheCaller) {
  EXPECT_EQ(app->post("/authdata/testdata", {{"sql", "abc"}}, admin),
            json::parse(R"({"code":200,"data":"你录入的名字是：abc；token:admin","msg":"ok"})"));
}

TEST_F(ProvisioningTest, MalformedBodiesAreAnswered) {
  setScript("CREATE TABLE pen (id INT);\n");
  for (const char* path : {"/authdata/Testpartitions", "/authdata/testdata"}) {
    for (const char* body : {"", "{", "null", "[1]", "\"farm\"", "{\"databaseName\":{\"a\":1}}", "\xff\xfe"}) {
      SCOPED_TRACE(std::string(path) + " " + body);
      const json answer = app->postRaw(path, body, admin);
      EXPECT_EQ(answer["code"], 200) << answer.dump();
      EXPECT_EQ(answer["msg"], "ok") << answer.dump();
      // Every outcome of a provisioning run is told by its text.
      if (std::string(path) == "/authdata/Testpartitions") {
        EXPECT_TRUE(endpoint::textOf(answer["data"]).starts_with("失败"));
      }
    }
  }
}

TEST_F(ProvisioningTest, ATargetThatAcceptsAndStaysSilentEndsTheRequest) {
  setScript("CREATE TABLE pen (id INT);\n");
  testing_support::SilentPeer peer;
  json silent = target("farm_silent");
  silent["port"] = std::to_string(peer.port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(provision(silent), "失败：无法连接目标数据库");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// The answer never tells which hosts exist or which ports are open; the reason is logged.
TEST_F(ProvisioningTest, EveryConnectionFailureIsAnsweredAlike) {
  setScript("CREATE TABLE pen (id INT);\nCREATE TABLE cow (id INT);\n");
  const Dropped farm{uniqueName("tmrd_t_farm_unreached")};
  const struct {
    const char* what;
    const char* key;
    std::string value;
  } cases[] = {
      {"a closed port", "port", std::to_string(testing_support::freePort())},
      {"a host that does not exist", "host", "no-such-host.invalid"},
      {"a wrong password", "passWord", "wrong password"},
      {"an unknown user", "user", "nobody_" + std::to_string(getpid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json body = target(farm.name);
    body[c.key] = c.value;
    EXPECT_EQ(provision(body), "失败：无法连接目标数据库");
    EXPECT_FALSE(databaseExists(farm.name));
  }
}

}  // namespace
