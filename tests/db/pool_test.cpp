/*
 * Checks the connection pool against a live database server: the limits on open and idle
 * connections, what becomes of a returned connection, and how connect and command failures come
 * back to the caller. The pool tests share one database, whose pool_rows table is emptied before
 * each of them, and build their own pools from altered copies of its configuration. A typical test
 * borrows a lease, runs SQL on its connection, gives it back by leaving a scope, then reads the
 * pool's counts or borrows again to see what was kept. Address parsing is checked apart, without a
 * database.
 */
#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <chrono>
#include <future>
#include <thread>

#include "db/session.hpp"
#include "db/statement.hpp"
#include "support/process.hpp"
#include "support/test_db.hpp"

namespace {

using namespace std::chrono_literals;

class PoolTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    database = std::make_unique<testing_support::TestDatabase>("pool");
    database->sql("CREATE TABLE pool_rows (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, n INT NULL, g INT NULL);");
  }
  static void TearDownTestSuite() { database.reset(); }
  // Rows committed by one test would upset the next, since several tests expect exact counts from
  // pool_rows. The ids keep counting up, because DELETE does not reset AUTO_INCREMENT.
  void SetUp() override { database->sql("DELETE FROM pool_rows;"); }

  // Works on a copy, so a test can change the password, port or timeouts without touching the
  // suite's database object. By default both limits are 10, so no test that keeps them loses an
  // idle connection to the limit.
  static db::Config config(std::size_t maxOpen = 10, std::size_t maxIdle = 10) {
    db::Config c = database->config();
    c.maxOpen = maxOpen;
    c.maxIdle = maxIdle;
    return c;
  }

  // First column of the first row, read on the lease's own connection, so session state such as
  // variables and modes is the one under test. A failed query marks the test failed but does not
  // stop it; like an empty result, it gives a default-constructed Value.
  static db::Value single(db::Lease& lease, std::string_view sql) {
    auto rows = db::runQuery(lease.connection(), sql, {}, db::Delivery::Typed);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message);
    if (!rows || rows->rows.empty()) return {};
    return rows->rows[0][0];
  }

  // The server's id for this connection. Equal ids on two leases mean the same connection was
  // reused, different ids that another was opened.
  static int64_t connectionId(db::Lease& lease) { return std::get<int64_t>(single(lease, "SELECT CONNECTION_ID()")); }

  // Takes one snapshot and compares all three counts with it. In the tests here open is the sum of
  // idle and inUse, so a connection lost from the books shows up.
  static void expectStats(const db::Pool& pool, std::size_t open, std::size_t idle, std::size_t inUse) {
    const db::Pool::Stats s = pool.stats();
    EXPECT_EQ(s.open, open);
    EXPECT_EQ(s.idle, idle);
    EXPECT_EQ(s.inUse, inUse);
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
};

std::unique_ptr<testing_support::TestDatabase> PoolTest::database;

TEST(PoolAddress, ParsesHostAndPort) {
  const struct {
    const char* address;
    bool ok;
    const char* host;
    unsigned port;
  } cases[] = {
      {"127.0.0.1:3307", true, "127.0.0.1", 3307},
      {"db.local", true, "db.local", 3306},
      {":3307", true, "127.0.0.1", 3307},
      {"", true, "127.0.0.1", 3306},
      {"h:65535", true, "h", 65535},
      {"h:abc", false, "", 0},
      {"h:0", false, "", 0},
      {"h:70000", false, "", 0},
      {"h:", false, "", 0},
      {"h:33x", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A fresh Config for each case, so a host or port parsed earlier cannot make a later case
    // pass.
    db::Config config;
    auto parsed = db::parseAddress(c.address, config);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(config.host, c.host);
      EXPECT_EQ(config.port, c.port);
    } else {
      EXPECT_EQ(parsed.error(), std::string("invalid database address \"") + c.address + "\"");
    }
  }
}

TEST_F(PoolTest, AcquireWaitsAtMaxOpenUntilOneIsReturned) {
  db::Pool pool(config(2));
  auto first = pool.acquire();
  auto second = pool.acquire();
  ASSERT_TRUE(first && second);

  // The third acquire has to block, so it runs on a thread of its own while this one still holds
  // both connections.
  auto third = std::async(std::launch::async, [&] { return pool.acquire(); });
  EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
  expectStats(pool, 2, 0, 2);

  *first = db::Lease();  // returns the connection
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  auto lease = third.get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(std::get<int64_t>(single(*lease, "SELECT 1")), 1);
  // Still two open: the waiter got the place that was given back, and the limit was not exceeded.
  expectStats(pool, 2, 0, 2);
}

// Up to ten may be open but one may stay idle. Of the three returned at the end of the block one
// is kept and two are closed, so open drops from 3 to 1.
TEST_F(PoolTest, ReturnsBeyondMaxIdleAreClosed) {
  db::Pool pool(config(10, 1));
  {
    auto a = pool.acquire(), b = pool.acquire(), c = pool.acquire();
    ASSERT_TRUE(a && b && c);
    expectStats(pool, 3, 0, 3);
  }
  expectStats(pool, 1, 1, 0);
  auto again = pool.acquire();
  ASSERT_TRUE(again);
  expectStats(pool, 1, 0, 1);
}

TEST_F(PoolTest, ReusesAnIdleConnection) {
  db::Pool pool(config());
  int64_t id = 0;
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    id = connectionId(*lease);
  }
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(connectionId(*lease), id);
}

TEST_F(PoolTest, ConnectionKilledWhileIdleIsNeverHandedOut) {
  db::Pool pool(config());
  int64_t killed = 0;
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    killed = connectionId(*lease);
  }
  database->sql("KILL " + std::to_string(killed) + ";");
  // The server closes the socket before the thread leaves the process list.
  db::Pool observer(config());
  for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
    // Asked through a second pool: a query on the pool under test would borrow the killed
    // connection itself and spoil the check below.
    auto left =
        observer.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(killed), {},
                       db::Delivery::Typed);
    ASSERT_TRUE(left);
    if (std::get<int64_t>(left->rows[0][0]) == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "connection " << killed << " still listed";
    std::this_thread::sleep_for(10ms);
  }

  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  EXPECT_NE(connectionId(*lease), killed);
  // One open, not two: the dead connection was taken off the count when its replacement was
  // opened.
  expectStats(pool, 1, 0, 1);
}

TEST_F(PoolTest, BrokenLeaseIsDropped) {
  db::Pool pool(config());
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    // Marked by hand, as a failed command would leave it. The return must then close the
    // connection instead of keeping it idle.
    lease->connection().broken = true;
  }
  expectStats(pool, 0, 0, 0);
}

TEST_F(PoolTest, OpenTransactionIsRolledBackOnReturn) {
  db::Pool pool(config(10, 1));
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(db::runCommand(lease->connection(), "START TRANSACTION"));
    // The transaction was started with a plain command, so the test sets the flag itself before
    // giving the lease back.
    lease->connection().inTransaction = true;
    ASSERT_TRUE(db::runExec(lease->connection(), "INSERT INTO pool_rows(n) VALUES (1)", {}));
  }
  expectStats(pool, 1, 1, 0);
  auto lease = pool.acquire();  // the same connection, so an open transaction would still show the row
  ASSERT_TRUE(lease);
  EXPECT_FALSE(lease->connection().inTransaction);
  EXPECT_EQ(std::get<int64_t>(single(*lease, "SELECT COUNT(*) FROM pool_rows")), 0);
}

TEST_F(PoolTest, EveryConnectionUsesTheConfiguredSqlMode) {
  const struct {
    const char* configured;  // nullptr: the default
    const char* mode;
    bool emptyIntAccepted;
    bool loneColumnInGroupAccepted;
  } cases[] = {
      {nullptr, "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION", false,
       true},
      {"NO_ENGINE_SUBSTITUTION", "NO_ENGINE_SUBSTITUTION", true, true},  // loosened by a farm
      {"STRICT_TRANS_TABLES", "STRICT_TRANS_TABLES", false, true},
      {"STRICT_TRANS_TABLES,ONLY_FULL_GROUP_BY", "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    db::Config cfg = config();
    if (c.configured) cfg.sqlMode = c.configured;
    db::Pool pool(cfg);
    // Both leases are held at once, which forces two separate connections; a mode set on just the
    // first one would be noticed.
    auto a = pool.acquire(), b = pool.acquire();
    ASSERT_TRUE(a && b);
    for (db::Lease* lease : {&*a, &*b}) {
      // The server lists modes in its own order, which is why the last case is configured as
      // STRICT_TRANS_TABLES,ONLY_FULL_GROUP_BY and read back the other way round.
      EXPECT_EQ(std::get<std::string>(single(*lease, "SELECT @@SESSION.sql_mode")), c.mode);
    }
    // An empty string for an INT column is an error in strict mode; without it the server stores 0
    // and gives a warning.
    EXPECT_EQ(db::runExec(a->connection(), "INSERT INTO pool_rows(n, g) VALUES ('', 1)", {}).has_value(),
              c.emptyIntAccepted);
    // id is neither grouped nor aggregated, so ONLY_FULL_GROUP_BY refuses the statement while the
    // other modes pick some row's id.
    EXPECT_EQ(
        db::runQuery(a->connection(), "SELECT g, id FROM pool_rows GROUP BY g", {}, db::Delivery::Text).has_value(),
        c.loneColumnInGroupAccepted);
  }
}

TEST_F(PoolTest, WrongPasswordIsAnErrorWithTheServersMessage) {
  db::Config cfg = config();
  cfg.password = "not-the-password";
  db::Pool pool(cfg);
  auto lease = pool.acquire();
  ASSERT_FALSE(lease);
  // 1045 is the server's own code for denied access, passed on unchanged by acquire and, further
  // down, by the pool's query.
  EXPECT_EQ(lease.error().code, 1045u);
  EXPECT_NE(lease.error().message.find("Access denied for user"), std::string::npos) << lease.error().message;
  expectStats(pool, 0, 0, 0);

  auto query = pool.query("SELECT 1", {}, db::Delivery::Typed);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().code, 1045u);
  EXPECT_FALSE(pool.ping());
}

TEST_F(PoolTest, FailedConnectFreesItsPlaceUnderMaxOpen) {
  db::Config cfg = config(1);
  cfg.password = "not-the-password";
  db::Pool pool(cfg);
  EXPECT_FALSE(pool.acquire());
  auto again = std::async(std::launch::async, [&] { return pool.acquire(); });
  ASSERT_EQ(again.wait_for(10s), std::future_status::ready);  // would wait for ever on a leaked place
  EXPECT_FALSE(again.get());
}

}  // namespace

namespace {

TEST_F(PoolTest, NothingOfOneLeaseReachesTheNext) {
  // With one place in all, the second lease has to get the first one's connection, so whatever was
  // left on it would be seen.
  db::Pool pool(config(1, 1));
  int64_t id = 0;
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    id = connectionId(*lease);
    // Each statement leaves another kind of session state behind. With autocommit off, the insert
    // below opens a transaction although inTransaction is not set here, so the rollback cannot
    // hang on that flag.
    for (const char* sql : {"SET @left = 5", "CREATE TEMPORARY TABLE left_behind (a INT)", "SET autocommit = 0",
                            "SET SESSION sql_mode = ''", "DO GET_LOCK('left_lock', 0)"}) {
      ASSERT_TRUE(db::runCommand(lease->connection(), sql)) << sql;
    }
    ASSERT_TRUE(db::runExec(lease->connection(), "INSERT INTO pool_rows(n) VALUES (1)", {}));  // not committed
  }
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(connectionId(*lease), id);  // the same connection, reset
  EXPECT_TRUE(db::isNull(single(*lease, "SELECT @left")));
  EXPECT_FALSE(db::runQuery(lease->connection(), "SELECT * FROM left_behind", {}, db::Delivery::Text));
  EXPECT_EQ(std::get<int64_t>(single(*lease, "SELECT @@autocommit")), 1);
  // The reset must end at the pool's configured mode, neither the empty one set above nor merely
  // the server's default.
  EXPECT_EQ(std::get<std::string>(single(*lease, "SELECT @@SESSION.sql_mode")), config().sqlMode);
  EXPECT_EQ(std::get<std::string>(single(*lease, "SELECT @@character_set_client")), "utf8mb4");
  // A named lock belongs to the session, and would stay held for as long as the pooled connection
  // lives if the return did not release it.
  EXPECT_EQ(std::get<int64_t>(single(*lease, "SELECT IS_FREE_LOCK('left_lock')")), 1);
  EXPECT_EQ(std::get<int64_t>(single(*lease, "SELECT COUNT(*) FROM pool_rows")), 0);
}

TEST_F(PoolTest, AStalledServerEndsTheCommandWithAnError) {
  db::Config c = config();
  c.readTimeout = 1;
  db::Pool pool(c);
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  const auto start = std::chrono::steady_clock::now();
  auto stalled = db::runQuery(lease->connection(), "SELECT SLEEP(20)", {}, db::Delivery::Text);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stalled);
  // The bound lies well under the 20 seconds of the sleep, so an error that came only after the
  // sleep had ended would fail here.
  EXPECT_LT(waited, 10s);
  EXPECT_TRUE(lease->connection().broken);  // the answer may still come: never reused
}

// In this protocol the server speaks first. The TCP connect succeeds, and the client then waits
// for a greeting, so that wait needs a limit too.
TEST_F(PoolTest, ATargetThatAcceptsAndStaysSilentFailsTheConnect) {
  testing_support::SilentPeer peer;
  db::Config c = config();
  c.port = peer.port();
  c.connectTimeout = 1;
  c.readTimeout = 1;
  db::Pool pool(c);
  const auto start = std::chrono::steady_clock::now();
  auto lease = pool.acquire();
  EXPECT_FALSE(lease);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  expectStats(pool, 0, 0, 0);
}

TEST_F(PoolTest, ACommitThatFailsIsReportedAndKeepsNothing) {
  db::Pool pool(config());
  db::Pool other(config());
  db::Session session(pool);
  ASSERT_TRUE(session.begin());
  ASSERT_TRUE(session.exec("INSERT INTO pool_rows(n) VALUES (7)", {}));
  auto id = session.query("SELECT CONNECTION_ID()", {}, db::Delivery::Typed);
  ASSERT_TRUE(id);
  // Killed from another pool while the transaction is open; the server rolls the insert back as
  // the connection ends, so commit must report an error and not a success.
  ASSERT_TRUE(other.exec("KILL CONNECTION " + std::to_string(std::get<int64_t>(id->rows[0][0])), {}));
  EXPECT_FALSE(session.commit());
  auto rows = other.query("SELECT COUNT(*) FROM pool_rows", {}, db::Delivery::Typed);
  EXPECT_EQ(std::get<int64_t>(rows->rows[0][0]), 0);
}

TEST_F(PoolTest, EveryResultOfAProcedureIsReadOnBothPaths) {
  // The body holds semicolons of its own, so DELIMITER keeps the definition in one piece. Each
  // call adds a row and then yields two result sets.
  database->sql(
      "DROP PROCEDURE IF EXISTS two_results;\n"
      "DELIMITER //\n"
      "CREATE PROCEDURE two_results() BEGIN INSERT INTO pool_rows(n) VALUES (1); SELECT 1 AS a; SELECT 2 AS b; END//\n"
      "DELIMITER ;\n");
  db::Pool pool(config(1, 1));
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  db::Connection& c = lease->connection();
  auto text = db::runQuery(c, "CALL two_results()", {}, db::Delivery::Text);
  ASSERT_TRUE(text) << text.error().message;
  // The first result set is the one handed back; the second must still be read off the connection,
  // or the next command would be out of step.
  EXPECT_EQ(text->columns.at(0).name, "a");
  ASSERT_TRUE(db::runExec(c, "CALL two_results()", {}));
  auto typed = db::runQuery(c, "CALL two_results()", {}, db::Delivery::Typed);
  ASSERT_TRUE(typed) << typed.error().message;
  ASSERT_TRUE(db::runCommand(c, "CALL two_results()"));
  // The connection is still in step: the next command works and no result is left over.
  EXPECT_EQ(std::get<int64_t>(single(*lease, "SELECT COUNT(*) FROM pool_rows")), 4);
  EXPECT_FALSE(c.broken);
}

}  // namespace
