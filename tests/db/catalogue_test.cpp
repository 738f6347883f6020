/*
 * Checks the lookup of named SQL statements against a real database, and the expiring cache and
 * the semicolon check without one. The fixture shares one database across its suite but rewrites
 * the table and builds a new pool and catalogue for each test. Lookups go through one list of
 * callables, so the three ways of asking face the same cases, with and without cacheApiSql.
 * Statements travel from the apisql table into the cache as text, a bar and the parameter names,
 * and come back split in two.
 */
#include "db/catalogue.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <functional>
#include <thread>

#include "support/test_db.hpp"

namespace {

using namespace std::chrono_literals;

class CatalogueTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { database = std::make_unique<testing_support::TestDatabase>("catalogue"); }
  static void TearDownTestSuite() { database.reset(); }
  void SetUp() override {
    // Emptied first, since tests insert and update rows in the shared database. The four rows
    // differ on purpose: two parameters, NULL parameters, a bar inside the SQL text, and a row
    // that is switched off.
    database->sql(
        "DELETE FROM apisql;"
        "INSERT INTO apisql(sqlname, sqlstr, params, ENABLE) VALUES"
        " ('feed.list', 'SELECT id, name FROM feed WHERE barn = ? AND day = ?', 'barn,day', 1),"
        " ('feed.count', 'SELECT COUNT(*) FROM feed', NULL, 1),"
        " ('feed.flags', 'SELECT flags | 4 FROM feed WHERE id = ?', 'id', 1),"
        " ('feed.old', 'SELECT 0', 'x', 0);");
    pool = std::make_unique<db::Pool>(database->config());
    open({});
  }
  void TearDown() override {
    EXPECT_EQ(pool->stats().inUse, 0u);  // no lookup keeps a connection
    // The catalogue was built on this pool, so it goes before the pool does.
    catalogue.reset();
    pool.reset();
  }
  // A catalogue with these options over the suite's pool, its cache filled.
  void open(db::CatalogueOptions options) {
    catalogue.reset();
    catalogue = std::make_unique<db::Catalogue>(*pool, options);
    // Filling is a separate call. A catalogue made without it, like the offline one below, starts
    // with an empty cache.
    catalogue->SetCacheSql();
  }

  // The three lookups, each as a request handler uses it (a session dropped at the end).
  using Lookup = std::function<db::Statement(const std::string&)>;
  struct Named {
    const char* name;
    Lookup lookup;
  };
  // The lambdas reach the catalogue through this, so they use whichever one is open when they are
  // called. The order of the list counts: one test below picks its entries by index.
  std::vector<Named> lookups() {
    // An error becomes an exception here, so a failing database cannot pass for an unknown name,
    // which gives an empty statement.
    auto value = [](db::Catalogue::Lookup found) { return found.value(); };
    return {
        {"GetSqlByName",
         [=, this](const std::string& n) {
           // The session lives as long as the call, so its connection is back in the pool when
           // TearDown counts those in use.
           db::Session s(*pool);
           return value(catalogue->GetSqlByName(n, s));
         }},
        {"GetSqlByNameDB", [=, this](const std::string& n) { return value(catalogue->GetSqlByNameDB(n)); }},
        {"GetSqlByNameDBT",
         [=, this](const std::string& n) {
           db::Session s(*pool);
           return value(catalogue->GetSqlByNameDBT(n, s));
         }},
    };
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
  std::unique_ptr<db::Pool> pool;
  std::unique_ptr<db::Catalogue> catalogue;
};

// The static member is not inline, so it needs this definition outside the class.
std::unique_ptr<testing_support::TestDatabase> CatalogueTest::database;

TEST_F(CatalogueTest, OpeningLoadsActiveRowsIntoTheCache) {
  db::ExpiringCache& cache = catalogue->cache();
  EXPECT_EQ(cache.get("feed.list"), "SELECT id, name FROM feed WHERE barn = ? AND day = ?|barn,day");
  // NULL parameters leave nothing after the bar, but the bar itself stays.
  EXPECT_EQ(cache.get("feed.count"), "SELECT COUNT(*) FROM feed|");
  EXPECT_EQ(cache.get("feed.old"), std::nullopt);
  EXPECT_EQ(cache.size(), 3u);
}

TEST_F(CatalogueTest, ALookupTheDatabaseCannotAnswerIsAnErrorNotAnUnknownName) {
  db::Config nowhere = database->config();
  nowhere.port = 1;  // nothing listens there
  nowhere.connectTimeout = 2;
  db::Pool down(nowhere);
  db::Catalogue offline(down, {});
  auto found = offline.GetSqlByNameDB("feed.list");
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().message, "");
  db::Session session(down);
  EXPECT_FALSE(offline.GetSqlByNameDBT("feed.list", session).has_value());
  // This lookup can answer from the cache, but nothing has filled the cache of this catalogue, so
  // it too has to turn to the database and fails.
  EXPECT_FALSE(offline.GetSqlByName("feed.list", session).has_value());
}

// The cached form of feed.flags is "SELECT flags | 4 FROM feed WHERE id = ?|id", so the split has
// to be made at the last bar: at the first one the SQL would end after "flags". A row switched off
// and a name that does not exist give the same empty statement.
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
    open({.cacheApiSql = cacheApiSql});
    for (const auto& l : lookups()) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(l.name) + " " + c.name + (cacheApiSql ? " cacheApiSql" : ""));
        const db::Statement found = l.lookup(c.name);
        EXPECT_EQ(found.sql, c.sql);
        EXPECT_EQ(found.params, c.params);
      }
    }
  }
  // An unknown name must not be stored as empty, or a row added later under that name would stay
  // hidden behind the cache.
  EXPECT_EQ(catalogue->cache().get("no.such"), std::nullopt);
}

TEST_F(CatalogueTest, AMissReadsTheTableAndFillsTheCache) {
  for (bool cacheApiSql : {false, true}) {
    open({.cacheApiSql = cacheApiSql});
    for (const auto& l : lookups()) {
      SCOPED_TRACE(std::string(l.name) + (cacheApiSql ? " cacheApiSql" : ""));
      // Each lookup and mode gets a name of its own, because the first one to find a name stores
      // it and the next would no longer miss.
      const std::string name = std::string("late.") + l.name + (cacheApiSql ? ".cached" : "");
      database->sql("INSERT INTO apisql(sqlname, sqlstr, params) VALUES ('" + name + "', 'SELECT 2', NULL);");
      // The row was inserted after open() had filled the cache, so it is not there yet. Even with
      // cacheApiSql, a miss goes on to the table.
      ASSERT_EQ(catalogue->cache().get(name), std::nullopt);
      const db::Statement found = l.lookup(name);
      EXPECT_EQ(found.sql, "SELECT 2");
      EXPECT_EQ(found.params, "");
      EXPECT_EQ(catalogue->cache().get(name), "SELECT 2|");
    }
  }
}

TEST_F(CatalogueTest, AChangedRowShowsWhereTheCacheIsNotTrusted) {
  auto sqlOf = [](const Named& lookup) { return lookup.lookup("feed.count").sql; };
  const auto all = lookups();
  const Named &cached = all[0], &fromDB = all[1], &fromDBT = all[2];
  database->sql("UPDATE apisql SET sqlstr = 'SELECT 2' WHERE sqlname = 'feed.count';");
  // The cached lookup has to be asked first, while the cache still holds the old text. The two
  // that read the table then store the new one, which is why the same lookup gives "SELECT 2" at
  // the end.
  EXPECT_EQ(sqlOf(cached), "SELECT COUNT(*) FROM feed");
  EXPECT_EQ(sqlOf(fromDB), "SELECT 2");
  EXPECT_EQ(sqlOf(fromDBT), "SELECT 2");
  EXPECT_EQ(sqlOf(cached), "SELECT 2");  // what the table gave was stored

  open({.cacheApiSql = true});
  database->sql("UPDATE apisql SET sqlstr = 'SELECT 3' WHERE sqlname = 'feed.count';");
  // open() loaded "SELECT 2" before the row changed again. With cacheApiSql all three lookups
  // trust the cache, so none of them sees "SELECT 3".
  for (const auto& l : lookups()) EXPECT_EQ(sqlOf(l), "SELECT 2") << l.name;
}

TEST_F(CatalogueTest, LookupLogPrintsTextAndParameters) {
  open({.showGetSqllog = true});
  const struct {
    const char* name;
    const char* printed;
  } cases[] = {
      {"feed.list", "apisql:SELECT id, name FROM feed WHERE barn = ? AND day = ?\nparam:barn,day\n"},
      {"no.such", "apisql:\nparam:\n"},
  };
  for (const auto& l : lookups()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(l.name) + " " + c.name);
      // Flushed before the capture so that earlier buffered output is not taken for the lookup's,
      // and again afterwards so that the lookup's own text is in before it is read.
      std::fflush(stdout);
      testing::internal::CaptureStdout();
      l.lookup(c.name);
      std::fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
  }

  open({});
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  lookups()[0].lookup("feed.list");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The check looks at the characters and not at the SQL: a semicolon inside a quoted string is
// refused as well. Empty text is accepted.
TEST(Catalogue, StatementTextMustNotContainASemicolon) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"SELECT * FROM feed WHERE id = ?", true},        {"", true},   {"SELECT 1; DROP TABLE feed", false},
      {"SELECT * FROM feed WHERE name = 'a;b'", false}, {";", false},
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
  // Entries live 50 ms while the next sweep is an hour away, so no background sweep can interfere
  // with the counts below.
  db::ExpiringCache cache(50ms, 1h);  // and destruction does not wait for the next sweep
  cache.set("a", "1");
  cache.set("b", "2");
  EXPECT_EQ(cache.get("a"), "1");
  EXPECT_EQ(cache.get("c"), std::nullopt);
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(cache.get("a"), std::nullopt);
  // An expired entry reads as absent but still takes up its place, so the size stays 2 until a
  // sweep removes both.
  EXPECT_EQ(cache.size(), 2u);
  cache.sweep();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ExpiringCache, BackgroundSweepRemovesExpiredEntries) {
  db::ExpiringCache cache(20ms, 10ms);
  cache.set("a", "1");
  // Polled up to a generous limit instead of one fixed sleep, so a slow machine does not fail the
  // test. Nothing here calls get() or sweep(), so the removal has to come from the background.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (cache.size() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
