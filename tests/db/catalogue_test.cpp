#include "db/catalogue.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <functional>
#include <thread>

#include "support/test_db.hpp"

namespace {

using namespace std::chrono_literals;

// The catalogue as a request handler uses it: a session for the request, dropped at its end.
db::Statement byName(const std::string& name) {
  db::Session session(db::Engine());
  return db::GetSqlByName(name, session);
}
db::Statement byNameDBT(const std::string& name) {
  db::Session session(db::Engine());
  return db::GetSqlByNameDBT(name, session);
}

const struct {
  const char* name;
  std::function<db::Statement(const std::string&)> lookup;
} lookups[] = {
    {"GetSqlByName", byName},
    {"GetSqlByNameDB", db::GetSqlByNameDB},
    {"GetSqlByNameDBT", byNameDBT},
};

class CatalogueTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { database = std::make_unique<testing_support::TestDatabase>("catalogue"); }
  static void TearDownTestSuite() {
    database.reset();
  }
  void SetUp() override {
    database->sql(
        "DELETE FROM apisql;"
        "INSERT INTO apisql(sqlname, sqlstr, params, ENABLE) VALUES"
        " ('feed.list', 'SELECT id, name FROM feed WHERE barn = ? AND day = ?', 'barn,day', 1),"
        " ('feed.count', 'SELECT COUNT(*) FROM feed', NULL, 1),"
        " ('feed.flags', 'SELECT flags | 4 FROM feed WHERE id = ?', 'id', 1),"
        " ('feed.old', 'SELECT 0', 'x', 0);");
    db::setCatalogueOptions({});
    ASSERT_TRUE(db::SQLInit(database->config(), false));
  }
  void TearDown() override {
    if (db::hasEngine()) {
      EXPECT_EQ(db::Engine().stats().inUse, 0u);  // no lookup keeps a connection
    }
    db::setCatalogueOptions({});
    db::shutdown();
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
};

std::unique_ptr<testing_support::TestDatabase> CatalogueTest::database;

TEST_F(CatalogueTest, InitLoadsActiveRowsIntoTheCacheOnce) {
  db::ExpiringCache& cache = db::apisqlCache();
  EXPECT_EQ(cache.get("feed.list"), "SELECT id, name FROM feed WHERE barn = ? AND day = ?|barn,day");
  EXPECT_EQ(cache.get("feed.count"), "SELECT COUNT(*) FROM feed|");
  EXPECT_EQ(cache.get("feed.old"), std::nullopt);
  EXPECT_EQ(cache.size(), 3u);

  db::Pool* engine = &db::Engine();
  database->sql("INSERT INTO apisql(sqlname, sqlstr) VALUES ('feed.late', 'SELECT 1');");
  db::Config other = database->config();
  other.name = "elsewhere";
  ASSERT_TRUE(db::SQLInit(other, false));
  EXPECT_EQ(&db::Engine(), engine);
  EXPECT_EQ(&db::apisqlCache(), &cache);
  EXPECT_EQ(db::Engine().config().name, database->name());
  EXPECT_EQ(cache.get("feed.late"), std::nullopt);
}

TEST_F(CatalogueTest, LookupsGiveTextAndParameterNames) {
  const struct {
    const char* name;
    const char* sql;
    const char* params;
  } cases[] = {
      {"feed.list", "SELECT id, name FROM feed WHERE barn = ? AND day = ?", "barn,day"},
      {"feed.count", "SELECT COUNT(*) FROM feed", ""},
      {"feed.flags", "SELECT flags | 4 FROM feed WHERE id = ?", "id"},
      {"feed.old", "", ""},
      {"no.such", "", ""},
  };
  for (bool cacheApiSql : {false, true}) {
    db::setCatalogueOptions({.cacheApiSql = cacheApiSql});
    for (const auto& l : lookups) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(l.name) + " " + c.name + (cacheApiSql ? " cacheApiSql" : ""));
        const db::Statement found = l.lookup(c.name);
        EXPECT_EQ(found.sql, c.sql);
        EXPECT_EQ(found.params, c.params);
      }
    }
  }
  EXPECT_EQ(db::apisqlCache().get("no.such"), std::nullopt);
}

TEST_F(CatalogueTest, AMissReadsTheTableAndFillsTheCache) {
  for (bool cacheApiSql : {false, true}) {
    db::setCatalogueOptions({.cacheApiSql = cacheApiSql});
    for (const auto& l : lookups) {
      SCOPED_TRACE(std::string(l.name) + (cacheApiSql ? " cacheApiSql" : ""));
      const std::string name = std::string("late.") + l.name + (cacheApiSql ? ".cached" : "");
      database->sql("INSERT INTO apisql(sqlname, sqlstr, params) VALUES ('" + name + "', 'SELECT 2', NULL);");
      ASSERT_EQ(db::apisqlCache().get(name), std::nullopt);
      const db::Statement found = l.lookup(name);
      EXPECT_EQ(found.sql, "SELECT 2");
      EXPECT_EQ(found.params, "");
      EXPECT_EQ(db::apisqlCache().get(name), "SELECT 2|");
    }
  }
}

TEST_F(CatalogueTest, AChangedRowShowsWhereTheCacheIsNotTrusted) {
  auto sqlOf = [](const auto& lookup) { return lookup.lookup("feed.count").sql; };
  const auto& [cached, fromDB, fromDBT] = lookups;
  database->sql("UPDATE apisql SET sqlstr = 'SELECT 2' WHERE sqlname = 'feed.count';");
  EXPECT_EQ(sqlOf(cached), "SELECT COUNT(*) FROM feed");
  EXPECT_EQ(sqlOf(fromDB), "SELECT 2");
  EXPECT_EQ(sqlOf(fromDBT), "SELECT 2");
  EXPECT_EQ(sqlOf(cached), "SELECT 2");  // what the table gave was stored

  db::setCatalogueOptions({.cacheApiSql = true});
  database->sql("UPDATE apisql SET sqlstr = 'SELECT 3' WHERE sqlname = 'feed.count';");
  for (const auto& l : lookups) EXPECT_EQ(sqlOf(l), "SELECT 2") << l.name;
}

TEST_F(CatalogueTest, LookupLogPrintsTextAndParameters) {
  db::setCatalogueOptions({.showGetSqllog = true});
  const struct {
    const char* name;
    const char* printed;
  } cases[] = {
      {"feed.list", "apisql:SELECT id, name FROM feed WHERE barn = ? AND day = ?\nparam:barn,day\n"},
      {"no.such", "apisql:\nparam:\n"},
  };
  for (const auto& l : lookups) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(l.name) + " " + c.name);
      std::fflush(stdout);
      testing::internal::CaptureStdout();
      l.lookup(c.name);
      std::fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
  }

  db::setCatalogueOptions({});
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  byName("feed.list");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Catalogue, StatementTextMustNotContainASemicolon) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"SELECT * FROM feed WHERE id = ?", true},
      {"", true},
      {"SELECT 1; DROP TABLE feed", false},
      {"SELECT * FROM feed WHERE name = 'a;b'", false},
      {";", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto checked = db::sqlCheckParam(c.text);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(checked.error(), "can not have ;");
    }
  }
}

TEST(ExpiringCache, EntriesExpireAndSweepRemovesThem) {
  db::ExpiringCache cache(50ms, 1h);  // and destruction does not wait for the next sweep
  cache.set("a", "1");
  cache.set("b", "2");
  EXPECT_EQ(cache.get("a"), "1");
  EXPECT_EQ(cache.get("c"), std::nullopt);
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(cache.get("a"), std::nullopt);
  EXPECT_EQ(cache.size(), 2u);
  cache.sweep();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ExpiringCache, BackgroundSweepRemovesExpiredEntries) {
  db::ExpiringCache cache(20ms, 10ms);
  cache.set("a", "1");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (cache.size() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
