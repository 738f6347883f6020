#include "db/session.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_db.hpp"

namespace {

class SessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    database = std::make_unique<testing_support::TestDatabase>("session");
    database->sql("CREATE TABLE session_rows (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, n INT NOT NULL);");
  }
  static void TearDownTestSuite() { database.reset(); }
  void SetUp() override {
    database->sql("DELETE FROM session_rows;");
    pool = std::make_unique<db::Pool>(database->config());
  }

  // Counted on a connection of its own, so only committed rows show.
  int64_t committedRows() {
    auto rows = pool->query("SELECT COUNT(*) FROM session_rows", {}, db::Delivery::Typed);
    EXPECT_TRUE(rows);
    // -1 can't be a row count, so after a failed query the caller's comparison fails too.
    return rows ? std::get<int64_t>(rows->rows[0][0]) : -1;
  }

  // A failed ASSERT here leaves this helper but not the calling test, which goes on with the row
  // missing.
  static void insert(db::Session& session, int64_t n) {
    const db::Value param = n;
    auto done = session.exec("INSERT INTO session_rows(n) VALUES (?)", std::span(&param, 1));
    ASSERT_TRUE(done) << done.error().message;
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
  std::unique_ptr<db::Pool> pool;
};

std::unique_ptr<testing_support::TestDatabase> SessionTest::database;

TEST_F(SessionTest, TakesAConnectionOnFirstUseAndReturnsItWhenDestroyed) {
  {
    db::Session session(*pool);
    // Creating a session opens nothing; the first query does.
    EXPECT_EQ(pool->stats().open, 0u);
    EXPECT_FALSE(session.inTransaction());
    ASSERT_TRUE(session.query("SELECT 1", {}, db::Delivery::Text));
    EXPECT_EQ(pool->stats().inUse, 1u);
  }
  EXPECT_EQ(pool->stats().inUse, 0u);
  EXPECT_EQ(pool->stats().idle, 1u);
}

TEST_F(SessionTest, CommitKeepsRowsAndRollbackDiscardsThem) {
  const struct {
    const char* name;
    bool commit;
    int64_t kept;
  } cases[] = {{"commit", true, 2}, {"rollback", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not once per case, and the commit case leaves two rows behind.
    database->sql("DELETE FROM session_rows;");
    db::Session session(*pool);
    ASSERT_TRUE(session.begin());
    EXPECT_TRUE(session.inTransaction());
    insert(session, 1);
    insert(session, 2);
    auto seen = session.query("SELECT COUNT(*) FROM session_rows", {}, db::Delivery::Typed);
    ASSERT_TRUE(seen);
    EXPECT_EQ(std::get<int64_t>(seen->rows[0][0]), 2);  // visible inside the transaction
    EXPECT_EQ(committedRows(), 0);                      // but not outside it

    ASSERT_TRUE(c.commit ? session.commit() : session.rollback());
    EXPECT_FALSE(session.inTransaction());
    EXPECT_EQ(committedRows(), c.kept);
  }
}

TEST_F(SessionTest, DestructionWithoutCommitRollsBack) {
  {
    db::Session session(*pool);
    ASSERT_TRUE(session.begin());
    insert(session, 1);
  }
  EXPECT_EQ(pool->stats().inUse, 0u);
  // The count may run on the connection just returned, where a transaction left open would still
  // show the row.
  EXPECT_EQ(committedRows(), 0);
}

TEST_F(SessionTest, WithoutTransactionEachStatementCommitsAtOnce) {
  db::Session session(*pool);
  insert(session, 1);
  // The session is still alive and holds its connection, so the row is seen from another one and
  // must already be committed.
  EXPECT_EQ(committedRows(), 1);
}

TEST_F(SessionTest, TransactionCallsOutOfOrderAreErrors) {
  db::Session session(*pool);
  // The cases share one session and run in order, each starting from the state the one before
  // left. Moving or adding a case changes what the later ones should expect.
  const struct {
    const char* name;
    std::expected<void, db::Error> (db::Session::*call)();
    const char* message;
  } cases[] = {
      {"commit without begin", &db::Session::commit, "transaction not begun"},
      {"rollback without begin", &db::Session::rollback, "transaction not begun"},
      {"begin", &db::Session::begin, nullptr},
      {"begin twice", &db::Session::begin, "transaction already begun"},
      {"commit", &db::Session::commit, nullptr},
      {"commit twice", &db::Session::commit, "transaction not begun"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = (session.*c.call)();
    if (!c.message) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      // Code 0 means the error has no server number. The server itself accepts a COMMIT without a
      // transaction, so the session has to track the order of calls.
      EXPECT_EQ(result.error().code, 0u);
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(SessionTest, AMovedSessionKeepsItsTransaction) {
  db::Session first(*pool);
  ASSERT_TRUE(first.begin());
  insert(first, 1);
  // The lease and the open transaction pass to the new session together, so committing there keeps
  // the row inserted through the old one.
  db::Session second(std::move(first));
  EXPECT_TRUE(second.inTransaction());
  ASSERT_TRUE(second.commit());
  EXPECT_EQ(committedRows(), 1);
}

TEST_F(SessionTest, ALostConnectionIsReplacedOnlyOutsideATransaction) {
  db::Pool killer(database->config());
  // Kills the session's connection from a separate pool. The id has to be read first, over the
  // connection that is about to die.
  auto killOwn = [&](db::Session& session) {
    auto id = session.query("SELECT CONNECTION_ID()", {}, db::Delivery::Typed);
    ASSERT_TRUE(id);
    ASSERT_TRUE(killer.exec("KILL CONNECTION " + std::to_string(std::get<int64_t>(id->rows[0][0])), {}));
    EXPECT_FALSE(session.query("SELECT 1", {}, db::Delivery::Typed));  // the loss shows once
  };
  {
    db::Session own(*pool);
    killOwn(own);
    EXPECT_TRUE(own.query("SELECT 1", {}, db::Delivery::Typed));  // on a new connection
  }
  {
    db::Session session(*pool);
    ASSERT_TRUE(session.begin());
    insert(session, 1);
    killOwn(session);
    EXPECT_FALSE(session.query("SELECT 1", {}, db::Delivery::Typed));  // the transaction is gone: no silent new one
    // Commit must fail as well: success would tell the caller that the inserted row was kept, when
    // the server had already rolled it back.
    EXPECT_FALSE(session.commit());
  }
  EXPECT_EQ(committedRows(), 0);
}

}  // namespace

namespace {

// A statement run many times is prepared once per lease: a failed run leaves
// it usable, and the next lease of the same connection prepares it afresh
// (the reset on return closes the server's copy).
TEST_F(SessionTest, RepeatedStatementsRunAgainAndSurviveTheReturnToThePool) {
  const char* sql = "INSERT INTO session_rows(n) VALUES (?)";
  // Each round stores 1, 2 and 3 and has the text value refused, so two rounds leave 2 x 3 = 6
  // rows. Open staying at 1 shows that both sessions used the same connection.
  for (int lease = 0; lease < 2; ++lease) {
    db::Session session(*pool);
    for (int64_t n : {1, 2}) {
      const db::Value param = n;
      auto done = session.execRepeated(sql, std::span(&param, 1));
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(done->rowsAffected, 1u);
    }
    const db::Value bad = std::string("not a number");
    EXPECT_FALSE(session.execRepeated(sql, std::span(&bad, 1)));
    const db::Value three = int64_t{3};
    EXPECT_TRUE(session.execRepeated(sql, std::span(&three, 1)));
  }
  EXPECT_EQ(pool->stats().open, 1u);
  EXPECT_EQ(committedRows(), 6);
}

TEST_F(SessionTest, RepeatedQueriesAnswerEachRunsOwnRows) {
  // Both markers get the same n: 40 gives the number 41 and a text of 40 letters.
  const char* sql = "SELECT ? + 1 AS n, REPEAT('x', ?) AS t";
  db::Session session(*pool);
  for (int64_t n : {1, 40, 2}) {  // a longer text between two short ones: buffers sized per run
    const std::vector<db::Value> params{n, n};
    auto rs = session.queryRepeated(sql, params, db::Delivery::Typed);
    ASSERT_TRUE(rs) << rs.error().message;
    ASSERT_EQ(rs->rows.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(rs->rows[0][0]), n + 1);
    EXPECT_EQ(std::get<std::string>(rs->rows[0][1]), std::string(static_cast<std::size_t>(n), 'x'));
  }
  // One value for two markers must be refused without spoiling the prepared statement: the next
  // run with 5 and 1 still answers 5 + 1 = 6.
  const std::vector<db::Value> wrongCount{int64_t{1}};
  EXPECT_FALSE(session.queryRepeated(sql, wrongCount, db::Delivery::Typed));
  const std::vector<db::Value> again{int64_t{5}, int64_t{1}};
  auto rs = session.queryRepeated(sql, again, db::Delivery::Typed);
  ASSERT_TRUE(rs) << rs.error().message;
  EXPECT_EQ(std::get<int64_t>(rs->rows[0][0]), 6);
}

}  // namespace

namespace {

// A transaction that loses to another one runs again from its start, its
// first attempt's work rolled back; any other failure ends it at once.
TEST_F(SessionTest, LostTransactionsRunAgainFromTheStart) {
  const struct {
    const char* name;
    unsigned code;  // the error of the attempts that fail
    int failing;    // how many attempts fail
    int runs;       // how many attempts ran
    bool succeeds;
    int64_t rows;  // committed afterwards
  } cases[] = {
      {"deadlock once", 1213, 1, 2, true, 1},
      {"lock wait twice", 1205, 2, 3, true, 1},
      {"cluster node not ready once", 1047, 1, 2, true, 1},
      {"deadlock every time", 1213, 99, db::transactionAttempts, false, 0},
      {"another error", 1062, 1, 1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database->sql("DELETE FROM session_rows;");
    db::Session session(*pool);
    int runs = 0;
    auto outcome = db::retried(
        session, "test",
        [&]() -> std::expected<void, db::Error> {
          ++runs;
          if (auto begun = session.begin(); !begun) return begun;
          insert(session, runs);
          if (runs <= c.failing) return std::unexpected(db::Error{c.code, "lost"});
          return session.commit();
        },
        [](const db::Error& e) { return e; });
    EXPECT_EQ(outcome.has_value(), c.succeeds);
    EXPECT_EQ(runs, c.runs);
    (void)session.rollback();
    EXPECT_EQ(committedRows(), c.rows);
  }
}

// Which failures run a transaction again, at a statement and at its COMMIT.
// On a cluster a write that lost to another node's fails its COMMIT with
// 1213, after which nothing of it holds anywhere; a node that is not ready
// (1047) ran nothing before COMMIT, but at COMMIT the outcome is unknown.
TEST(Retry, KnowsWhichFailuresMayRunAgain) {
  const struct {
    unsigned code;
    db::FailedAt at;
    bool retryable;
  } cases[] = {
      {1213, db::FailedAt::Statement, true},  {1213, db::FailedAt::Commit, true},
      {1205, db::FailedAt::Statement, true},  {1047, db::FailedAt::Statement, true},
      {1047, db::FailedAt::Commit, false},    {2013, db::FailedAt::Commit, false},
      {1062, db::FailedAt::Statement, false}, {0, db::FailedAt::Statement, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.at == db::FailedAt::Commit ? " at commit" : " at a statement"));
    EXPECT_EQ(db::isRetryable(db::Error{c.code, "x"}, c.at), c.retryable);
  }
}

// A COMMIT that fails is told apart from a failed statement until the next
// begin, so a retry can judge it as a commit: here its connection is cut.
TEST_F(SessionTest, AFailedCommitIsKnownUntilTheNextBegin) {
  db::Session session(*pool);
  ASSERT_TRUE(session.begin());
  insert(session, 1);
  auto id = session.query("SELECT CONNECTION_ID()", {}, db::Delivery::Text);
  ASSERT_TRUE(id);
  EXPECT_FALSE(session.commitFailed());
  ASSERT_TRUE(pool->exec("KILL CONNECTION " + std::get<std::string>(id->rows[0][0]), {}));
  auto committed = session.commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(session.commitFailed());
  EXPECT_FALSE(db::isRetryable(committed.error(), db::FailedAt::Commit));
  ASSERT_TRUE(session.begin());  // on a new connection
  EXPECT_FALSE(session.commitFailed());
  ASSERT_TRUE(session.rollback());
  EXPECT_EQ(committedRows(), 0);
}

}  // namespace
