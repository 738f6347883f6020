// `tmrd migrate`, as an operator (or scripts/run) runs it: a database made by
// an earlier db/schema.sql, with a farm's rows, brought up to the current
// layout; and the applying underneath it, over migrations of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/migrations.hpp"
#include "partner/partner.hpp"
#include "support/app_server.hpp"
#include "support/process.hpp"
#include "support/stub_peer.hpp"
#include "support/test_db.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Rows = testing_support::TextRows;

struct Migrated {
  std::optional<int> status;
  std::string out;  // standard output
  std::string err;
};

// The built executable in an installation of its own, its conf/app.ini naming `database`.
Migrated migrate(const std::string& database) {
  testing_support::Installation install;
  install.writeConfig(testing_support::configFor(database, testing_support::freePort()));
  testing_support::ChildProcess run({install.executable(), "migrate"});
  const auto status = run.wait(60s);
  return {status, run.out(), run.err()};
}

int newestVersion() { return db::newestVersion(db::builtInMigrations()); }

std::string atNewest() { return "migrate: at version " + std::to_string(newestVersion()) + "\n"; }

// The tables of the current database but schema_version.
std::vector<std::string> tableNames(db::Pool& pool) {
  std::vector<std::string> names;
  for (const auto& row : testing_support::textRows(
           pool,
           "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
           "AND TABLE_TYPE = 'BASE TABLE' AND TABLE_NAME <> 'schema_version' ORDER BY TABLE_NAME")) {
    names.push_back(row[0]);
  }
  return names;
}

// Each table's name and row count.
Rows rowCounts(db::Pool& pool, const std::vector<std::string>& tables) {
  Rows counts;
  for (const std::string& table : tables) {
    counts.push_back({table, testing_support::textRows(pool, "SELECT COUNT(*) FROM `" + table + "`")[0][0]});
  }
  return counts;
}

// The layout before the mixer's name was tmrtname (and before versions were
// kept), with one plan of today pushed neither as load nor as delivery, one
// old plan, and the demo's download-plan statement of that time.
const std::string earlierDatabase = testing_support::sourceText("db/mixhouse.sql") + R"sql(
ALTER TABLE downloadedplan CHANGE tmrtname tmrname VARCHAR(50) NULL;
DROP TABLE schema_version;
ALTER TABLE `user` MODIFY password VARCHAR(50) NULL;
DROP TABLE revokedtoken;
DROP TABLE loginthrottle;
ALTER TABLE downloadedplan DROP INDEX idx_downloadedplan_chart;
ALTER TABLE downloadplandtl1_exec DROP INDEX idx_downloadplandtl1_exec_chart;
INSERT INTO `user` (id, pastureid, username, password, enable) VALUES (1, 1, 'farmer', MD5('hay'), 1), (2, 1, 'nopw', NULL, 1);
INSERT INTO feedtemplet (id, pastureid, tname, backup1) VALUES (500, 1, 'TMR-A', 't-a');
INSERT INTO bar (id, pastureid, bname, bcode) VALUES (11, 1, 'P1', 'p1');
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, sort, times, templetname, tempid, tmrname,
                            lpplantype, iscompleted) VALUES
  (1001, 1, 100, CURDATE(), 'Load A', 1000, 2, 1, 'TMR-A', 500, 'Mixer 1', 0, 1),
  (1002, 1, 101, '2025-03-01', 'Load B', 800, 3, 2, 'TMR-A', 500, 'Mixer 2', 0, 1),
  (1003, 2, 102, '2025-03-01', 'Load C', 700, 1, 1, 'TMR-A', 500, NULL, 0, 0);
INSERT INTO downloadplandtl1 (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus) VALUES
  (1, 1001, 51, 'Corn', 1, 0, 600, 598);
INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, sort, type, lweight, actualweightminus, `date`) VALUES
  (1, 1001, 11, 'P1', 1, 0, 600, 598, CURDATE());
INSERT INTO apisql (sqlname, sqlstr, params) VALUES ('downloadPlan',
  'SELECT d.projname, d.tmrname tmrtname, de.fname, de.lweight, d.lweight sumlweight FROM downloadedplan d JOIN downloadplandtl1 de ON de.pastureid = d.pastureid AND de.pid = d.id WHERE d.pastureid = ? AND d.mydate = ? ORDER BY d.times, d.sort, de.sort',
  'pastureid,date');
)sql";

TEST(Migrations, AnEarlierDatabaseKeepsEveryRowAndPushesAgain) {
  testing_support::StubPeer peer(
      [](const httplib::Request&, httplib::Response& r) { r.set_content(R"({"status":0})", "application/json"); });
  testing_support::AppServer server("migrate_earlier", earlierDatabase,
                                    [&](setting::Settings& s) { testing_support::linkToPartner(s, peer.url()); });
  auto rows = [&](const std::string& sql) { return testing_support::textRows(server.context().pool, sql); };
  auto plans = [&](const std::string& mixer) {
    return rows("SELECT id, pastureid, pid, mydate, projname, lweight, sort, times, templetname, tempid, " + mixer +
                ", lpplantype, iscompleted, isuse, isuse2 FROM downloadedplan ORDER BY id");
  };
  const Rows before = plans("tmrname");
  ASSERT_EQ(before.size(), 3u);
  const std::vector<std::string> tables = tableNames(server.context().pool);
  const Rows counts = rowCounts(server.context().pool, tables);

  // One line per migration applied, then the version reached.
  const Migrated first = migrate(server.database().name());
  ASSERT_EQ(first.status, 0) << first.err;
  std::string applied;
  for (const db::Migration& m : db::builtInMigrations()) applied += "migrate: " + std::string(m.name) + "\n";
  EXPECT_EQ(first.out, applied + atNewest());
  EXPECT_EQ(plans("tmrtname"), before);
  EXPECT_EQ(rowCounts(server.context().pool, tables), counts) << "every table keeps its rows";
  EXPECT_EQ(rows("SELECT MAX(version) FROM schema_version")[0][0], std::to_string(newestVersion()));
  const Rows versions = rows("SELECT version, name FROM schema_version ORDER BY version");
  EXPECT_EQ(versions.size(), db::builtInMigrations().size());

  // The push reads the column by its name now, and sends it as "tName".
  auto summary = partner::PostTmrData(server.context());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->loads.pushed, 1) << summary->loads.firstError;
  EXPECT_EQ(summary->deliveries.pushed, 1) << summary->deliveries.firstError;
  for (const auto& request : peer.requests()) {
    const auto form = request.files.find("formData");
    ASSERT_NE(form, request.files.end()) << request.path;
    EXPECT_EQ(json::parse(form->second.content)["data"][0]["tName"], "Mixer 1") << request.path;
  }
  // So does the download-plan statement of that time.
  const std::vector<db::Value> day{int64_t{1}, rows("SELECT mydate FROM downloadedplan WHERE id = 1001")[0][0]};
  auto plan = server.context().pool.query(rows("SELECT sqlstr FROM apisql WHERE sqlname = 'downloadPlan'")[0][0], day,
                                          db::Delivery::Text);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->rows.size(), 1u);
  EXPECT_EQ(plan->columns[1].name, "tmrtname");
  EXPECT_EQ(std::get<std::string>(plan->rows[0][1]), "Mixer 1");

  // The password column holds Argon2id strings now; the digests stay until their users log in.
  EXPECT_EQ(rows("SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                 "AND TABLE_NAME = 'user' AND COLUMN_NAME = 'password'"),
            (Rows{{"255"}}));
  EXPECT_EQ(rows("SELECT username, password = MD5('hay') FROM `user` ORDER BY id"),
            (Rows{{"farmer", "1"}, {"nopw", "0"}}));
  EXPECT_EQ(server.post("/auth", {{"username", "farmer"}, {"password", "hay"}})["code"], 200);
  EXPECT_EQ(rows("SELECT LEFT(password, 10) FROM `user` WHERE id = 1"), (Rows{{"$argon2id$"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM revokedtoken"), (Rows{{"0"}}));

  // The charts' covering indexes are there, over the columns of a fresh database.
  EXPECT_EQ(rows("SELECT TABLE_NAME, INDEX_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM "
                 "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND INDEX_NAME LIKE '%\\_chart' "
                 "GROUP BY TABLE_NAME, INDEX_NAME ORDER BY TABLE_NAME"),
            (Rows{{"downloadedplan", "idx_downloadedplan_chart", "pastureid,mydate,lpplantype,templetname"},
                  {"downloadplandtl1_exec", "idx_downloadplandtl1_exec_chart",
                   "pid,pastureid,type,lweight,actualweightminus,feedallowratio"}}));

  // Run again, as every later scripts/run does: nothing left to apply.
  const Migrated again = migrate(server.database().name());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, atNewest());
  EXPECT_EQ(rows("SELECT version, name FROM schema_version ORDER BY version"), versions);
}

TEST(Migrations, ADatabaseMadeFromTheSchemaIsAtTheNewestVersion) {
  testing_support::TestDatabase db("migrate_fresh");
  const Migrated run = migrate(db.name());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, atNewest());
  // db/schema.sql records every migration it already holds, by the file's name.
  db::Pool pool(db.config());
  Rows recorded;
  for (const db::Migration& m : db::builtInMigrations())
    recorded.push_back({std::to_string(m.version), std::string(m.name)});
  EXPECT_EQ(testing_support::textRows(pool, "SELECT version, name FROM schema_version ORDER BY version"), recorded);
}

// A database a newer tmrd has upgraded: refused, and left exactly as it is.
TEST(Migrations, ADatabaseNewerThanTheExecutableIsRefusedUntouched) {
  testing_support::TestDatabase db("migrate_newer");
  const int newer = newestVersion() + 1;
  // An old column beside the newer version: a run that went ahead would rename it.
  db.sql(
      "ALTER TABLE downloadedplan CHANGE tmrtname tmrname VARCHAR(50) NULL; "
      "INSERT INTO schema_version (version, name) VALUES (" +
      std::to_string(newer) + ", 'from_a_newer_tmrd')");
  db::Pool pool(db.config());
  const char* layout =
      "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "AND TABLE_NAME = 'downloadedplan' ORDER BY ORDINAL_POSITION";
  const Rows columns = testing_support::textRows(pool, layout);
  const Rows versions = testing_support::textRows(pool, "SELECT version, name FROM schema_version ORDER BY version");

  const Migrated run = migrate(db.name());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("the database is at version " + std::to_string(newer) + ", newer than this tmrd (" +
                         std::to_string(newestVersion()) + "); install the newer tmrd"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(testing_support::textRows(pool, layout), columns);
  EXPECT_EQ(testing_support::textRows(pool, "SELECT version, name FROM schema_version ORDER BY version"), versions);
}

// A farm's own database already laid out as now, but keeping no versions:
// every step goes through and leaves it as it is.
TEST(Migrations, ACurrentLayoutWithoutVersionsIsLeftAsItIs) {
  testing_support::TestDatabase db("migrate_unversioned");
  db.sql(
      "DROP TABLE schema_version; INSERT INTO downloadedplan (id, pastureid, pid, mydate, tmrtname) "
      "VALUES (1, 1, 100, '2025-03-01', 'Mixer 1')");
  const Migrated run = migrate(db.name());
  ASSERT_EQ(run.status, 0) << run.err;
  db::Pool pool(db.config());
  EXPECT_EQ(testing_support::textRows(pool, "SELECT id, tmrtname FROM downloadedplan"), (Rows{{"1", "Mixer 1"}}));
}

// The applying underneath the command, over a list of the test's own.
class ApplyingMigrations : public ::testing::Test {
 protected:
  static constexpr db::Migration first{1, "0001_counts",
                                       "CREATE TABLE IF NOT EXISTS counted (n INT PRIMARY KEY);\n"
                                       "INSERT INTO counted VALUES (1);"};
  static constexpr db::Migration third{3, "0003_more", "INSERT INTO counted VALUES (5)"};

  void SetUp() override { db_.sql("DROP TABLE schema_version"); }

  // Applies `list`; the names applied, and the outcome.
  std::pair<std::vector<std::string>, std::expected<int, std::string>> apply(std::span<const db::Migration> list) {
    std::vector<std::string> applied;
    auto done = db::migrate(pool_, list, [&](const db::Migration& m) { applied.emplace_back(m.name); });
    return {applied, done};
  }
  Rows rows(const std::string& sql) { return testing_support::textRows(pool_, sql); }

  testing_support::TestDatabase db_{"migrate_apply"};
  db::Pool pool_{db_.config()};
};

// A failing statement rolls back its migration's rows, names the migration
// and the server's error, and leaves the version at the last one that went
// through; the next run starts again there. DDL commits what came before it
// (MariaDB allows no other), but what follows it is rolled back too.
TEST_F(ApplyingMigrations, AFailingStatementRollsBackAndKeepsTheLastGoodVersion) {
  const struct {
    const char* name;
    const char* second;      // the migration's statements, the last one failing
    std::size_t statements;  // how many there are
    Rows counted;            // counted after the failed run
  } cases[] = {
      {"rows only",
       "INSERT INTO counted VALUES (2);\nINSERT INTO counted VALUES (3);\nSELECT * FROM missing_table",
       3,
       {{"1"}}},
      {"rows around a DDL statement",
       "INSERT INTO counted VALUES (2);\nCREATE TABLE IF NOT EXISTS other (n INT);\nINSERT INTO counted VALUES (3);\n"
       "UPDATE counted SET n = 4 WHERE n = 1;\nSELECT * FROM missing_table",
       5,
       {{"1"}, {"2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_.sql("DROP TABLE IF EXISTS schema_version; DROP TABLE IF EXISTS counted; DROP TABLE IF EXISTS other");
    const db::Migration failing{2, "0002_fails", c.second};
    const db::Migration list[] = {first, failing, third};
    const auto [applied, done] = apply(list);
    ASSERT_FALSE(done);
    EXPECT_EQ(applied, std::vector<std::string>{"0001_counts"});
    const std::string& error = done.error();
    EXPECT_NE(error.find("migration 0002_fails failed at statement " + std::to_string(c.statements) + " of " +
                         std::to_string(c.statements) + " (SELECT * FROM missing_table)"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("missing_table' doesn't exist"), std::string::npos) << error;
    EXPECT_NE(error.find("the database stays at version 1"), std::string::npos) << error;
    EXPECT_EQ(rows("SELECT n FROM counted ORDER BY n"), c.counted);
    EXPECT_EQ(rows("SELECT version, name FROM schema_version"), (Rows{{"1", "0001_counts"}}));
  }

  // Mended, the same list goes on from the failed migration.
  db_.sql("DROP TABLE schema_version; DROP TABLE counted");
  const db::Migration broken{2, "0002_fails", "INSERT INTO counted VALUES (2); SELECT * FROM missing_table"};
  const db::Migration brokenList[] = {first, broken, third};
  ASSERT_FALSE(apply(brokenList).second);
  const db::Migration mended{2, "0002_fails", "INSERT INTO counted VALUES (2); SELECT 1"};
  const db::Migration mendedList[] = {first, mended, third};
  const auto [applied, done] = apply(mendedList);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, 3);
  EXPECT_EQ(applied, (std::vector<std::string>{"0002_fails", "0003_more"}));
  EXPECT_EQ(rows("SELECT n FROM counted ORDER BY n"), (Rows{{"1"}, {"2"}, {"5"}}));
  EXPECT_EQ(rows("SELECT version FROM schema_version ORDER BY version"), (Rows{{"1"}, {"2"}, {"3"}}));
}

// Migrations are applied by their numbers, whatever the order of the list; a
// second run applies nothing; a list that ends below the database refuses.
TEST_F(ApplyingMigrations, AppliesInOrderOnceAndRefusesAShorterList) {
  const db::Migration second{2, "0002_doubles", "UPDATE counted SET n = n * 2"};
  const db::Migration unordered[] = {third, second, first};
  const auto [applied, done] = apply(unordered);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(applied, (std::vector<std::string>{"0001_counts", "0002_doubles", "0003_more"}));
  EXPECT_EQ(rows("SELECT n FROM counted ORDER BY n"), (Rows{{"2"}, {"5"}}));

  const auto [again, doneAgain] = apply(unordered);
  EXPECT_EQ(doneAgain, 3);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(rows("SELECT n FROM counted ORDER BY n"), (Rows{{"2"}, {"5"}}));

  const db::Migration shorter[] = {first, second};
  const auto [none, refused] = apply(shorter);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(refused.error(), "the database is at version 3, newer than this tmrd (2); install the newer tmrd");
  EXPECT_EQ(
      db::versionWarning(pool_, shorter),
      "the database is at version 3, this tmrd at 2: the database was upgraded by a newer tmrd; install that one");
  EXPECT_EQ(db::versionWarning(pool_, unordered), std::nullopt);
}

// The statements of a migration's text, split where the server would end them.
TEST(MigrationStatements, SplitAtSeparatorsOutsideQuotesAndComments) {
  using Statements = std::vector<std::string>;
  const struct {
    const char* sql;
    Statements statements;
  } cases[] = {
      {"SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"  ;\n; SELECT 1;\n\n", {"SELECT 1"}},
      {"SELECT 'a;b', \"c;d\", `e;f` FROM t", {"SELECT 'a;b', \"c;d\", `e;f` FROM t"}},
      {R"(SELECT 'it''s;', 'back\';' ; SELECT 2)", {R"(SELECT 'it''s;', 'back\';')", "SELECT 2"}},
      {"SELECT `a``;b`; SELECT 2", {"SELECT `a``;b`", "SELECT 2"}},
      {"-- a comment; with a separator\nSELECT 1; # another; one\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1--1;SELECT 2", {"SELECT 1--1", "SELECT 2"}},  // "--" without a blank behind is no comment
      {"SELECT /* one; */ 1; /* only a comment; */ ;", {"SELECT /* one; */ 1"}},
      {"/*!40101 SET @x = 1 */; SELECT 1", {"/*!40101 SET @x = 1 */", "SELECT 1"}},
      {"SET @s = 'ALTER TABLE t MODIFY c VARCHAR(5) NOT NULL DEFAULT '''''; PREPARE p FROM @s;",
       {"SET @s = 'ALTER TABLE t MODIFY c VARCHAR(5) NOT NULL DEFAULT '''''", "PREPARE p FROM @s"}},
      {"DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END//\ndelimiter ;\nSELECT 3;",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "SELECT 3"}},
      {"SELECT 'never closed; SELECT 2", {"SELECT 'never closed; SELECT 2"}},
      {"-- nothing but comments;\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(db::splitStatements(c.sql), c.statements) << c.sql;
}

// At start the server names a database of another version, and serves all the same.
TEST(Migrations, TheServerWarnsAtStartAboutAnotherVersion) {
  const std::string newest = std::to_string(newestVersion());
  // The version before the newest migration (numbers may leave a gap).
  const auto& migrations = db::builtInMigrations();
  const std::string older = std::to_string(migrations.size() > 1 ? migrations[migrations.size() - 2].version : 0);
  const std::string newer = std::to_string(newestVersion() + 1);
  const struct {
    const char* name;
    std::string sql;
    std::string warning;  // empty: none
  } cases[] = {
      {"older", "DELETE FROM schema_version WHERE version = " + newest,
       "[warn] the database is at version " + older + ", this tmrd at " + newest +
           ": stop the service, back up and run `tmrd migrate`"},
      {"newer", "INSERT INTO schema_version (version, name) VALUES (" + newer + ", 'next')",
       "[warn] the database is at version " + newer + ", this tmrd at " + newest +
           ": the database was upgraded by a newer tmrd; install that one"},
      {"current", "DO 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestDatabase db(std::string("migrate_start_") + c.name);
    db.sql(c.sql);
    testing_support::Installation install;
    const int port = testing_support::freePort();
    install.writeConfig(testing_support::configFor(db.name(), port));
    testing_support::ChildProcess server({install.executable()});
    ASSERT_TRUE(testing_support::waitForPort(port, 30s)) << server.err();
    const std::string err = server.err();
    if (c.warning.empty()) {
      EXPECT_EQ(err.find("the database is at version"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    }
  }
}

}  // namespace
