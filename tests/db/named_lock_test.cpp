#include "db/named_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/test_db.hpp"

namespace {

using namespace std::chrono_literals;

class NamedLeaseTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { database = std::make_unique<testing_support::TestDatabase>("named_lease"); }
  static void TearDownTestSuite() { database.reset(); }
  void SetUp() override {
    database->sql("DELETE FROM lease;");
    pool = std::make_unique<db::Pool>(database->config());
  }

  // The row's holder, "" when there is none.
  std::string holderOf(const std::string& name) {
    const std::vector<db::Value> key{name};
    auto rows = pool->query("SELECT holder FROM lease WHERE name = ?", key, db::Delivery::Text);
    EXPECT_TRUE(rows);
    return rows && !rows->rows.empty() ? std::get<std::string>(rows->rows[0][0]) : "";
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
  std::unique_ptr<db::Pool> pool;
};

std::unique_ptr<testing_support::TestDatabase> NamedLeaseTest::database;

TEST_F(NamedLeaseTest, IsOneHoldersAtATimeAndFreeOnceLetGo) {
  {
    db::NamedLease first(*pool, "run", 30s);
    ASSERT_EQ(first.take(0ms), true);
    EXPECT_EQ(holderOf("run"), first.holder());
    EXPECT_EQ(first.take(0ms), true);  // taking it again while held: still held

    db::NamedLease second(*pool, "run", 30s);
    EXPECT_NE(second.holder(), first.holder());  // two holders of one process are told apart
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(second.take(300ms), false);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);  // it waited, then gave up
    EXPECT_FALSE(second.held());

    db::NamedLease other(*pool, "another run", 30s);  // other names are free
    EXPECT_EQ(other.take(0ms), true);
  }
  EXPECT_EQ(holderOf("run"), "");  // let go when done
  db::NamedLease next(*pool, "run", 30s);
  EXPECT_EQ(next.take(0ms), true);
}

TEST_F(NamedLeaseTest, AWaitingTakeGetsTheLeaseWhenTheHolderLetsGo) {
  auto first = std::make_unique<db::NamedLease>(*pool, "run", 30s);
  ASSERT_EQ(first->take(0ms), true);
  std::thread ending([&] {
    std::this_thread::sleep_for(200ms);
    first.reset();
  });
  db::NamedLease second(*pool, "run", 30s);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(second.take(10s), true);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);  // at once, not at the end of the wait
  ending.join();
  EXPECT_EQ(holderOf("run"), second.holder());
}

TEST_F(NamedLeaseTest, TheLeaseOfAHolderThatStoppedRenewingIsTakenOver) {
  const struct {
    const char* name;
    const char* expiry;
    bool takenOver;
  } cases[] = {
      {"expired an hour ago", "NOW(6) - INTERVAL 1 HOUR", true},
      {"still running for an hour", "NOW(6) + INTERVAL 1 HOUR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database->sql(std::string("DELETE FROM lease; INSERT INTO lease (name, holder, expiry) VALUES ('run', 'dead#1', ") +
                  c.expiry + ");");
    db::NamedLease lease(*pool, "run", 30s);
    EXPECT_EQ(lease.take(0ms), c.takenOver);
    EXPECT_EQ(holderOf("run"), c.takenOver ? lease.holder() : "dead#1");
  }
}

TEST_F(NamedLeaseTest, RenewalKeepsALongRunsLease) {
  // A run three times as long as the lease's time to live.
  // (A second of life: a renewal every third of it, so a loaded machine would have to
  // stall the renewer for two thirds of a second to lose it.)
  db::NamedLease run(*pool, "run", 1s);
  ASSERT_EQ(run.take(0ms), true);
  std::this_thread::sleep_for(3s);
  db::NamedLease late(*pool, "run", 1s);
  EXPECT_EQ(late.take(0ms), false);
  EXPECT_TRUE(run.held());
  EXPECT_EQ(holderOf("run"), run.holder());
}

TEST_F(NamedLeaseTest, AHolderWhoseLeaseWasTakenOverKnowsItLostIt) {
  db::NamedLease run(*pool, "run", 300ms);
  ASSERT_EQ(run.take(0ms), true);
  // As another server does once the renewals failed for longer than the time to live.
  database->sql("UPDATE lease SET holder = 'other#1' WHERE name = 'run';");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (run.held() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(run.held());
}

}  // namespace
