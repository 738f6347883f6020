// scripts/migrate as scripts/run uses it: a database made by an earlier
// db/schema.sql, with a farm's rows, brought up to the current layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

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
  std::string out;
};

// scripts/migrate over TCP with the throwaway server's account.
Migrated migrate(const std::string& database) {
  const testing_support::ServerAccount a = testing_support::serverAccount();
  const auto colon = a.host.rfind(':');
  testing_support::ChildProcess run({testing_support::sourcePath("scripts/migrate"), "-h", a.host.substr(0, colon),
                                     "-P", a.host.substr(colon + 1), "-u", a.user, "-p" + a.password, database});
  const auto status = run.wait(60s);
  return {status, run.out() + run.err()};
}

// The highest step of db/migrations/, by its number.
int newestVersion() {
  int newest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing_support::sourcePath("db/migrations"))) {
    if (entry.path().extension() == ".sql") newest = std::max(newest, std::stoi(entry.path().filename().string()));
  }
  return newest;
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

  const Migrated first = migrate(server.database().name());
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(plans("tmrtname"), before);
  EXPECT_EQ(rows("SELECT MAX(version) FROM schema_version")[0][0], std::to_string(newestVersion()));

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

  // Run again, as every later scripts/run does: nothing left to apply.
  const Migrated again = migrate(server.database().name());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out, "migrate: at version " + std::to_string(newestVersion()) + "\n");
}

TEST(Migrations, ADatabaseMadeFromTheSchemaIsAtTheNewestVersion) {
  testing_support::TestDatabase db("migrate_fresh");
  const Migrated run = migrate(db.name());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "migrate: at version " + std::to_string(newestVersion()) + "\n");
}

// A farm's own database already laid out as now, but keeping no versions:
// every step goes through and leaves it as it is.
TEST(Migrations, ACurrentLayoutWithoutVersionsIsLeftAsItIs) {
  testing_support::TestDatabase db("migrate_unversioned");
  db.sql(
      "DROP TABLE schema_version; INSERT INTO downloadedplan (id, pastureid, pid, mydate, tmrtname) "
      "VALUES (1, 1, 100, '2025-03-01', 'Mixer 1')");
  const Migrated run = migrate(db.name());
  ASSERT_EQ(run.status, 0) << run.out;
  db::Pool pool(db.config());
  EXPECT_EQ(testing_support::textRows(pool, "SELECT id, tmrtname FROM downloadedplan"), (Rows{{"1", "Mixer 1"}}));
}

}  // namespace
