// scripts/backup and scripts/restore: an installation's database and upload
// folders, backed up and brought back into a fresh database and folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "db/pool.hpp"
#include "support/app_server.hpp"
#include "support/process.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// A farm's rows, a stored procedure and files in nested upload folders.
constexpr const char* farmRows = R"sql(
INSERT INTO `user` (pastureid, username, password, enable) VALUES (1, 'farmer', MD5('hay'), 1);
INSERT INTO bar (id, pastureid, bname, bcode) VALUES (11, 1, 'P1', 'p1'), (12, 1, '二号栏', 'p2');
INSERT INTO feedtemplet (id, pastureid, tname, backup1) VALUES (500, 1, 'TMR-A', 't-a');
CREATE PROCEDURE farm_own() SELECT 1;
)sql";

// conf/app.ini of an installation whose database is `database`.
void configure(const TempDir& home, const std::string& database) {
  // The account is shared, so the database name is what sets two installations apart. The three
  // save folders lie inside uploads/, and the last key names uploads/ itself, which also covers
  // files kept directly in it.
  const testing_support::ServerAccount a = testing_support::serverAccount();
  home.write("conf/app.ini",
             "[app]\nFileSavePath = uploads/file/\nImageSavePath = uploads/images/\n"
             "ThumbnailSavePath = uploads/thumbnail/\nUploadFilesPath = uploads/\n"
             "[database]\nUser = " +
                 a.user + "\nPassword = " + a.password + "\nHost = " + a.host + "\nName = " + database + "\n");
}

// Both scripts take the backup folder as their argument and find the installation through
// TMRD_HOME. So one backup can be made from one home and restored into another just by passing a
// different TempDir.
std::optional<int> run(const std::string& script, const TempDir& home, const std::string& dir, std::string* out) {
  testing_support::ChildProcess child({testing_support::sourcePath("scripts/" + script), dir},
                                      {{"TMRD_HOME", home.path()}});
  const auto status = child.wait(60s);
  *out = child.out() + child.err();
  // An empty optional is unequal to both 0 and 1, so no expectation below is met without a real
  // exit status. The output is overwritten on each run, so a failure message shows the latest
  // script's words.
  return status;
}

// A file that is not there reads as "". The originals have content, so a file missing after the
// restore still fails the comparison.
std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two databases and two homes keep source and target apart. What is found in the second pair can
// only have come through the backup folder, as the test writes nothing there but the
// configuration.
TEST(Backup, RestoredIntoAFreshInstallationKeepsEveryRowAndFile) {
  testing_support::TestDatabase farm("backup_farm");
  farm.sql(farmRows);
  TempDir home;
  configure(home, farm.name());
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // It counts 17 bytes as written plus the closing zero of the literal. The line ends, the zero
  // and \xff would show up any handling of the picture as text.
  const std::string picture("\x89PNG\r\n\x1a\n\0\xff binary", 18);
  home.write("uploads/file/docs/plan.pdf", "the plan");
  home.write("uploads/images/pics/cow.png", picture);
  home.write("uploads/thumbnail/pics/cow.png", "small");
  home.write("uploads/notes.txt", "several files at once");

  TempDir backups;
  const std::string dir = backups.path() + "monday";
  std::string out;
  ASSERT_EQ(run("backup", home, dir, &out), 0) << out;
  EXPECT_TRUE(fs::exists(dir + "/SHA256SUMS")) << out;

  testing_support::TestDatabase fresh("backup_fresh");
  TempDir other;
  configure(other, fresh.name());
  ASSERT_EQ(run("restore", other, dir, &out), 0) << out;

  db::Pool from(farm.config()), to(fresh.config());
  // The last two tables are not filled by this test's own rows, so they show that the backup takes
  // in more than the farm's data.
  for (const char* table : {"user", "bar", "feedtemplet", "apisql", "schema_version"}) {
    const std::string sql = std::string("SELECT COUNT(*) FROM `") + table + "`";
    EXPECT_EQ(testing_support::textRows(to, sql), testing_support::textRows(from, sql)) << table;
  }
  // Ordered by id, because without it the two databases could return the same rows in different
  // orders.
  const char* bars = "SELECT id, pastureid, bname, bcode FROM bar ORDER BY id";
  EXPECT_EQ(testing_support::textRows(to, bars), testing_support::textRows(from, bars));
  // Comparing the two sides alone would miss a name garbled alike in both, so the restored one is
  // also held against the literal.
  EXPECT_EQ(testing_support::textRows(to, "SELECT bname FROM bar WHERE id = 12")[0][0], "二号栏");
  // A procedure is no table row, so the counts above say nothing of it. Filtering on DATABASE()
  // keeps the farm's own copy of farm_own out of the count.
  EXPECT_EQ(testing_support::textRows(to,
                                      "SELECT COUNT(*) FROM information_schema.ROUTINES WHERE "
                                      "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_NAME = 'farm_own'")[0][0],
            "1");
  for (const char* file : {"uploads/file/docs/plan.pdf", "uploads/images/pics/cow.png",
                           "uploads/thumbnail/pics/cow.png", "uploads/notes.txt"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(content(other.path() + file), content(home.path() + file));
  }
}

TEST(Backup, ABackupThatFailsItsDigestsRestoresNothing) {
  testing_support::TestDatabase farm("backup_digest");
  farm.sql(farmRows);
  TempDir home;
  configure(home, farm.name());
  TempDir backups;
  const std::string dir = backups.path() + "tuesday";
  std::string out;
  ASSERT_EQ(run("backup", home, dir, &out), 0) << out;
  // The temporary stream is closed at the end of this statement, so the added line is on disk
  // before restore runs. The dump remains valid SQL, and what gives the change away is its digest.
  std::ofstream(dir + "/database.sql", std::ios::app) << "DELETE FROM bar;\n";

  testing_support::TestDatabase fresh("backup_digest_fresh");
  TempDir other;
  configure(other, fresh.name());
  EXPECT_EQ(run("restore", other, dir, &out), 1) << out;
  EXPECT_NE(out.find("fails its digests"), std::string::npos) << out;
  db::Pool to(fresh.config());
  EXPECT_EQ(testing_support::textRows(to, "SELECT COUNT(*) FROM bar")[0][0], "0");

  // A folder that holds something already is not written into.
  EXPECT_EQ(run("backup", home, dir, &out), 1) << out;
}

}  // namespace
