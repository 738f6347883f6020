// How long a request waits for the database: an ordinary request gives up
// after [database] ReadTimeout, so a stalled database never holds it long; the
// routes of long work wait LongReadTimeout, so a plan generation that waits
// for the pasture's lock (or a year's report) still goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/named_lock.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using namespace std::chrono_literals;

constexpr const char* setup = R"sql(
INSERT INTO apisql (sqlname, sqlstr, params) VALUES ('slowRead', 'SELECT SLEEP(3) AS s', NULL);
)sql";

class DatabaseWaits : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    start("database_waits", setup, [](setting::Settings& s) {
      s.database.ReadTimeout = 1s;
      s.database.LongReadTimeout = 10s;
      s.server.PlanLockWait = 6s;
    });
  }
};

TEST_F(DatabaseWaits, AnOrdinaryRequestEndsSoonWhenItsStatementStalls) {
  const auto asked = std::chrono::steady_clock::now();
  const json answer = app->post("/authdata/GetDataByName", {{"name", "slowRead"}}, AppServer::token("clerk"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms);
  EXPECT_NE(answer["msg"], "ok") << answer;
}

TEST_F(DatabaseWaits, AGenerationWaitsForThePastureLongerThanAnOrdinaryRead) {
  std::promise<void> taken;
  std::thread other([&] {  // another server's generation of pasture 1, for 2 s
    db::NamedLease lease(context().pool, "tmrd.autogeneration.1", 30s);
    ASSERT_TRUE(lease.take(0ms).value_or(false));
    taken.set_value();
    std::this_thread::sleep_for(2s);
  });
  taken.get_future().wait();
  const json answer =
      app->post("/authdata/autogeneration", {{"pastureid", "1"}, {"type", 1}}, AppServer::token("planner"));
  other.join();
  EXPECT_EQ(answer["msg"], "ok") << answer;
}

}  // namespace
