// The admin listener: /live while the process serves, /ready only when the
// database answers in time, the catalogue holds statements and every listener
// is open, and /metrics with the requests the server answered.
#include "app/admin.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "files/shared_uploads.hpp"
#include "support/app_server.hpp"
#include "support/process.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using namespace std::chrono_literals;

constexpr const char* setup = R"sql(
INSERT INTO apisql (sqlname, sqlstr, params) VALUES ('listNothing', 'SELECT 1 AS one', NULL);
)sql";

struct Answer {
  int status = 0;
  std::string body;
};

Answer get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10);
  auto response = client.Get(path);
  return response ? Answer{response->status, response->body} : Answer{};
}

// The value of one series in a scrape, or -1 when it is absent.
double sample(const std::string& scrape, const std::string& series) {
  const auto at = scrape.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(scrape.substr(at + series.size() + 2));
}

class Admin : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("admin", setup); }
};

TEST_F(Admin, ReadyWhenTheDatabaseAndEveryListenerAreThere) {
  app::Listeners listeners;
  listeners.expect("http :8080");
  files::SharedUploads uploads(context());
  app::Admin admin(context(), listeners, uploads);
  auto port = admin.start("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error();

  EXPECT_EQ(get(*port, "/live").status, 200);
  Answer closed = get(*port, "/ready");
  EXPECT_EQ(closed.status, 503);
  EXPECT_EQ(json::parse(closed.body)["reasons"], json::array({"the http :8080 listener is not open"}));

  listeners.opened("http :8080", true);
  Answer ready = get(*port, "/ready");
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_EQ(json::parse(ready.body), json({{"ready", true}}));

  // A catalogue without one enabled statement is no catalogue.
  auto& pool = context().pool;
  ASSERT_TRUE(pool.exec("UPDATE apisql SET ENABLE = 0", {}));
  Answer empty = get(*port, "/ready");
  ASSERT_TRUE(pool.exec("UPDATE apisql SET ENABLE = 1", {}));
  EXPECT_EQ(empty.status, 503);
  EXPECT_EQ(json::parse(empty.body)["reasons"],
            json::array({"the statement catalogue (table apisql) holds no enabled statement"}));
  EXPECT_EQ(get(*port, "/nowhere").status, 404);
}

TEST_F(Admin, NotReadyWhileTheDatabaseCannotBeReachedOrDoesNotAnswer) {
  app::Listeners listeners;
  // Nothing listens on the port of a peer that was closed.
  unsigned closedPort = 0;
  {
    testing_support::SilentPeer gone;
    closedPort = gone.port();
  }
  db::Config nowhere = app->database().config();
  nowhere.port = closedPort;
  core::AppContext unreachable(AppServer::testSettings(), nowhere);
  files::SharedUploads uploads(unreachable);
  app::Admin admin(unreachable, listeners, uploads);
  auto port = admin.start("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error();
  Answer down = get(*port, "/ready");
  EXPECT_EQ(down.status, 503);
  EXPECT_TRUE(json::parse(down.body)["reasons"][0].get<std::string>().starts_with("the database cannot be reached"))
      << down.body;
  EXPECT_EQ(get(*port, "/live").status, 200);  // the process still serves

  // Every connection taken: the check waits, and /ready does not wait with it.
  db::Config one = app->database().config();
  one.maxOpen = 1;
  core::AppContext busy(AppServer::testSettings(), one);
  files::SharedUploads busyUploads(busy);
  app::Admin busyAdmin(busy, listeners, busyUploads);
  auto busyPort = busyAdmin.start("127.0.0.1", 0);
  ASSERT_TRUE(busyPort);
  {
    auto held = busy.pool.acquire();
    ASSERT_TRUE(held);
    const auto asked = std::chrono::steady_clock::now();
    Answer stalled = get(*busyPort, "/ready");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(stalled.status, 503);
    EXPECT_EQ(json::parse(stalled.body)["reasons"], json::array({"the database did not answer within 1000 ms"}));
  }
  EXPECT_EQ(get(*busyPort, "/ready").status, 200);  // the waiting check ends once a connection is free
}

// Two instances over one database: ready while they share the upload
// folder, not ready (on both, once both checked in) while each writes to a
// folder of its own; an instance not seen lately is not waited for.
TEST_F(Admin, NotReadyWhileTheInstancesDoNotShareTheUploadFolder) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tmrd-admin-uploads-" + std::to_string(::getpid()));
  const auto instance = [&](const std::string& folder) {
    setting::Settings s = AppServer::testSettings();
    s.CurrentPath = (root / folder).string() + "/";
    return std::make_unique<core::AppContext>(s, app->database().config());
  };
  const auto reasons = [](int port) {
    const Answer a = get(port, "/ready");
    return std::pair{a.status, json::parse(a.body).value("reasons", json::array())};
  };
  app::Listeners listeners;
  {
    auto first = instance("shared"), second = instance("shared");
    files::SharedUploads u1(*first), u2(*second);
    app::Admin one(*first, listeners, u1), two(*second, listeners, u2);
    const int p1 = one.start("127.0.0.1", 0).value(), p2 = two.start("127.0.0.1", 0).value();
    EXPECT_EQ(reasons(p1).first, 200);
    EXPECT_EQ(reasons(p2).first, 200);
    EXPECT_EQ(reasons(p1).first, 200);
  }
  auto first = instance("a"), second = instance("b");
  {
    files::SharedUploads u1(*first), u2(*second);
    app::Admin one(*first, listeners, u1), two(*second, listeners, u2);
    const int p1 = one.start("127.0.0.1", 0).value(), p2 = two.start("127.0.0.1", 0).value();
    EXPECT_EQ(reasons(p1).first, 200);  // alone so far
    for (const auto& [port, other] : {std::pair{p2, first.get()}, std::pair{p1, second.get()}}) {
      const auto [status, why] = reasons(port);
      EXPECT_EQ(status, 503);
      ASSERT_EQ(why.size(), 1u) << why;
      const std::string text = why[0].get<std::string>();
      EXPECT_TRUE(text.starts_with("the upload folder is not shared with every instance")) << text;
      EXPECT_NE(text.find(other->instanceId), std::string::npos) << text;
    }
    // The second one stopped a day ago without saying so.
    const std::vector<db::Value> id{second->instanceId};
    ASSERT_TRUE(first->pool.exec("UPDATE instance SET seen = NOW() - INTERVAL 1 DAY WHERE id = ?", id));
    EXPECT_EQ(reasons(p1).first, 200);
  }
  // Stopped instances leave neither their row nor their marker.
  EXPECT_EQ(testing_support::textRows(first->pool, "SELECT COUNT(*) FROM instance")[0][0], "0");
  EXPECT_TRUE(std::filesystem::is_empty(root / "a" / "uploads"));

  // An instance without an admin listener checks in on its own and is seen.
  {
    files::SharedUploads u1(*first), u2(*second);
    app::Admin one(*first, listeners, u1);
    const int p1 = one.start("127.0.0.1", 0).value();
    u2.checkInEvery(50ms);
    const std::vector<db::Value> id{second->instanceId};
    ASSERT_TRUE(first->pool.exec("UPDATE instance SET seen = NOW() - INTERVAL 1 DAY WHERE id = ?", id));
    for (int i = 0; i < 100 && reasons(p1).first == 200; ++i) std::this_thread::sleep_for(50ms);
    const auto [status, why] = reasons(p1);
    EXPECT_EQ(status, 503);
    EXPECT_NE(why.dump().find(second->instanceId), std::string::npos) << why;
  }
  EXPECT_EQ(testing_support::textRows(first->pool, "SELECT COUNT(*) FROM instance")[0][0], "0");
  std::filesystem::remove_all(root);
}

TEST_F(Admin, MetricsCountTheRequestsByRouteAndStatus) {
  app::Listeners listeners;
  files::SharedUploads uploads(context());
  app::Admin admin(context(), listeners, uploads);
  auto port = admin.start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  const std::string read = R"(tmrd_http_requests_total{method="POST",route="/authdata/GetDataByName",status="200"})";
  const std::string lost = R"(tmrd_http_requests_total{method="GET",route="unmatched",status="404"})";
  const std::string before = get(*port, "/metrics").body;
  const double readBefore = std::max(sample(before, read), 0.0);
  const double lostBefore = std::max(sample(before, lost), 0.0);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(app->post("/authdata/GetDataByName", {{"name", "listNothing"}}, AppServer::token("clerk"))["msg"], "ok");
  }
  auto client = app->client();
  ASSERT_TRUE(client.Get("/no/such/page"));
  ASSERT_TRUE(client.Get("/no/such/page/either"));

  Answer scrape = get(*port, "/metrics");
  ASSERT_EQ(scrape.status, 200);
  EXPECT_EQ(sample(scrape.body, read), readBefore + 3);
  EXPECT_EQ(sample(scrape.body, lost), lostBefore + 2);
  EXPECT_GE(
      sample(scrape.body, R"(tmrd_http_request_duration_seconds_count{method="POST",route="/authdata/GetDataByName"})"),
      3);
  EXPECT_GT(sample(scrape.body, "process_resident_memory_bytes"), 1e6);
  EXPECT_GE(sample(scrape.body, R"(tmrd_db_pool_connections{state="open"})"), 1);
  EXPECT_GE(sample(scrape.body, R"(tmrd_catalogue_cache_lookups_total{result="miss"})") +
                sample(scrape.body, R"(tmrd_catalogue_cache_lookups_total{result="hit"})"),
            3);
  EXPECT_TRUE(std::regex_search(scrape.body, std::regex(R"(\ntmrd_build_info\{version="[^"]+"\} 1\n)")));
}

}  // namespace
