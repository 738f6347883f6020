// Surveying points and locating tags over the real server, with a
// pseudo-terminal as the receiver's serial line: the test reads each device
// number the server writes and answers with a frame, or stays silent.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "app/routes.hpp"
#include "pty.hpp"
#include "support/app_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Pty;
using testing_support::TextRows;

// A frame as the receiver sends it: length byte 5 + 2 × readings, the tag's
// bytes 5 to 7 least significant first, then beacon and RSSI per reading.
std::string frameText(const std::vector<std::pair<int, int>>& readings, int tag = 0) {
  std::vector<int> bytes{
      0x02, 0x01, static_cast<int>(5 + 2 * readings.size()), 0, 0, tag & 0xff, (tag >> 8) & 0xff, (tag >> 16) & 0xff};
  for (const auto& [beacon, rssi] : readings) {
    bytes.push_back(beacon);
    bytes.push_back(rssi);
  }
  std::string text;
  for (int b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

json answer(const json& data) { return {{"code", 200}, {"msg", "ok"}, {"data", data}}; }

// The page object of an estimate: one row, whose X and Y are absent when no point qualifies.
json estimate(const json& row) {
  return {{"list", json::array({row})}, {"total", 1}, {"code", 0}, {"message", "ok"}, {"pageSize", 0}};
}
json failure(const std::string& data) { return {{"code", 200}, {"msg", "fail"}, {"data", data}}; }

// How long a request waits for the receiver in this suite.
constexpr std::chrono::milliseconds frameWait{2000};

class Beacon : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    line = std::make_unique<Pty>();
    start("beacon", "", [](setting::Settings& s) {
      s.comm.PortName = line->path();
      s.comm.FrameWait = frameWait;  // 10 s in production
    });
  }
  static void TearDownTestSuite() {
    AppSuite::TearDownTestSuite();
    line.reset();
  }
  void SetUp() override { app->database().sql("DELETE FROM cps_d; DELETE FROM cps_point; DELETE FROM cps_m;"); }

  // Sends the request and plays the receiver: expects `device` on the line,
  // then answers with the frame (or stays silent). The server's answer.
  static json ask(const std::string& method, const std::string& path, const std::string& device,
                  const std::optional<std::string>& frame) {
    auto pending = std::async(std::launch::async, [&] {
      auto client = app->client();
      client.set_read_timeout(30);
      auto res = method == "GET" ? client.Get(path) : client.Post(path, "", "application/json");
      if (!res) return json{{"error", "no answer"}};
      auto body = json::parse(res->body, nullptr, false);
      return body.is_discarded() ? json{{"status", res->status}, {"body", res->body}} : body;
    });
    EXPECT_EQ(line->readLine(), device) << path;
    if (frame) line->write(*frame + "\n");
    return pending.get();
  }
  static TextRows rows(const std::string& sql) { return testing_support::textRows(app->context().pool, sql); }
  static TextRows fingerprints() {
    return rows(
        "SELECT m.x, m.y, d.beaconid, d.rssi FROM cps_d d JOIN cps_m m ON m.id = d.pid ORDER BY m.x, m.y, d.beaconid");
  }

  inline static std::unique_ptr<Pty> line;
};

TEST_F(Beacon, SurveyStoresThePointAndItsFingerprint) {
  EXPECT_EQ(ask("GET", "/comm/7/10/20/", "7", frameText({{1, 0xC8}, {2, 60}})), answer("成功保存"));
  EXPECT_EQ(rows("SELECT barid, x, y FROM cps_m"), (TextRows{{"1", "10", "20"}}));
  EXPECT_EQ(fingerprints(), (TextRows{{"10", "20", "1", "200"}, {"10", "20", "2", "60"}}));

  // Surveyed again: beacon 2 is overwritten, beacon 3 added, beacon 1 kept.
  EXPECT_EQ(ask("POST", "/comm/7/10/20/", "7", frameText({{2, 70}, {3, 50}})), answer("成功保存"));
  EXPECT_EQ(rows("SELECT barid, x, y FROM cps_m"), (TextRows{{"1", "10", "20"}}));
  EXPECT_EQ(fingerprints(), (TextRows{{"10", "20", "1", "200"}, {"10", "20", "2", "70"}, {"10", "20", "3", "50"}}));
}

TEST_F(Beacon, FramesWithoutReadingsAndFramesTooShort) {
  // No readings: the point is recorded, with no fingerprint; a tag keeps nothing.
  EXPECT_EQ(ask("GET", "/comm/3/30/40/", "3", frameText({})), answer("没有收到数据"));
  EXPECT_EQ(ask("POST", "/cps/3/2", "3", frameText({}, 5)), answer("没有收到数据"));
  EXPECT_EQ(rows("SELECT x, y FROM cps_m"), (TextRows{{"30", "40"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cps_d"), (TextRows{{"0"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cps_point"), (TextRows{{"0"}}));

  // Refused as the request's error; the point was recorded before the frame was read.
  EXPECT_EQ(ask("GET", "/comm/3/50/60/", "3",
                "0201090000000000"
                "01C8"),
            failure("frame of 10 bytes too short: length byte 09 needs 12"));
  EXPECT_EQ(ask("GET", "/cps/3/2", "3", "020105"), failure("frame of 3 bytes too short: no tag number"));
  EXPECT_EQ(rows("SELECT x, y FROM cps_m ORDER BY x"), (TextRows{{"30", "40"}, {"50", "60"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cps_d"), (TextRows{{"0"}}));
}

TEST_F(Beacon, TagIsLocatedAtTheAverageOfTheClosestPoints) {
  app->database().sql(R"sql(
    INSERT INTO cps_m (id, barid, x, y) VALUES
      (1, 1, 0, 0), (2, 1, 10, 0), (3, 1, 0, 10), (4, 1, 10, 10), (5, 1, 20, 30);
    INSERT INTO cps_d (pid, beaconid, rssi) VALUES
      (1, 1, 50), (1, 2, 60), (1, 3, 70),
      (2, 1, 55), (2, 2, 60), (2, 3, 70),
      (3, 1, 50), (3, 2, 68), (3, 3, 70),
      (4, 1, 80), (4, 2, 90), (4, 3, 99),
      (5, 1, 52), (5, 4, 10);
  )sql");
  // Tag bytes 01 02 03 are tag 197121; it hears beacon 1 at 50, 2 at 60, 3 at 70.
  // Sums of absolute differences over the beacons point and tag share:
  //   (0,0) 0   (10,0) 5   (0,10) 8   (10,10) 30+30+29 = 89   (20,30) |52-50| = 2 (beacon 4 unheard)
  // The three closest, (0,0), (20,30) and (10,0), average to X = 30/3 = 10, Y = 30/3 = 10.
  const std::string tagFrame = frameText({{1, 50}, {2, 60}, {3, 70}}, 0x030201);
  ASSERT_EQ(tagFrame.substr(10, 6), "010203");
  EXPECT_EQ(ask("GET", "/cps/7/3", "7", tagFrame), answer(estimate({{"X", "10.0000"}, {"Y", "10.0000"}})));
  EXPECT_EQ(rows("SELECT tagid, beaconid, rssi FROM cps_point ORDER BY beaconid"),
            (TextRows{{"197121", "1", "50"}, {"197121", "2", "60"}, {"197121", "3", "70"}}));

  // Beacon 2 heard at 61 now, 1 and 3 kept: sums (0,0) 1, (20,30) 2, (10,0) 6, ...
  EXPECT_EQ(ask("POST", "/cps/7/1", "7", frameText({{2, 61}}, 197121)),
            answer(estimate({{"X", "0.0000"}, {"Y", "0.0000"}})));
  EXPECT_EQ(rows("SELECT beaconid, rssi FROM cps_point ORDER BY beaconid"),
            (TextRows{{"1", "50"}, {"2", "61"}, {"3", "70"}}));
  EXPECT_EQ(ask("GET", "/cps/7/2", "7", frameText({{1, 50}}, 197121)),
            answer(estimate({{"X", "10.0000"}, {"Y", "15.0000"}})));  // (0,0) and (20,30)

  // A tag that shares no beacon with any point: a row without X and Y.
  EXPECT_EQ(ask("GET", "/cps/7/3", "7", frameText({{9, 40}}, 5)), answer(estimate(json::object())));
}

TEST_F(Beacon, SilentReceiverTimesOutAndItsLateFrameIsDropped) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask("GET", "/comm/9/1/1/", "9", std::nullopt), failure("超时"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, frameWait);
  EXPECT_LT(waited, frameWait + 10s);

  // The frame for device 9 arrives after its request gave up; the next request
  // must store its own frame only.
  const std::string late = frameText({{7, 99}}) + "\n";
  line->write(late);
  ASSERT_TRUE(line->waitPending(late.size()));
  EXPECT_EQ(ask("GET", "/comm/2/5/5/", "2", frameText({{8, 40}})), answer("成功保存"));
  EXPECT_EQ(fingerprints(), (TextRows{{"5", "5", "8", "40"}}));
  EXPECT_EQ(rows("SELECT x, y FROM cps_m"), (TextRows{{"5", "5"}}));
}

// While one request waits for a silent receiver and another waits behind it,
// further requests hold no worker: they are answered "超时" at once.
TEST_F(Beacon, RequestsBehindAFullQueueAreAnsweredAtOnce) {
  auto get = [](const std::string& path) {
    return std::async(std::launch::async, [path] {
      const auto start = std::chrono::steady_clock::now();
      auto client = app->client();
      client.set_read_timeout(30);
      auto res = client.Get(path);
      json body = res ? json::parse(res->body, nullptr, false) : json{{"error", "no answer"}};
      return std::pair{body, std::chrono::steady_clock::now() - start};
    });
  };
  auto first = get("/cps/2/3");
  ASSERT_EQ(line->readLine(), "2");
  std::vector<std::future<std::pair<json, std::chrono::steady_clock::duration>>> behind;
  for (int i = 0; i < 6; ++i) behind.push_back(get("/cps/2/3"));
  int atOnce = 0;
  for (auto& request : behind) {
    const auto [body, took] = request.get();
    EXPECT_EQ(body, failure("超时"));
    if (took < frameWait) ++atOnce;
  }
  EXPECT_EQ(atOnce, 5);  // one waited its turn
  EXPECT_EQ(first.get().first, failure("超时"));
  while (line->readLine(200ms)) {
  }
}

// Without a reachable receiver the database is never needed: the route table alone.
std::unique_ptr<core::AppContext> offline(const std::string& portName) {
  setting::Settings settings;
  settings.server.RunMode = "release";
  settings.comm.PortName = portName;
  db::Config nowhere;
  nowhere.port = 1;
  return std::make_unique<core::AppContext>(settings, nowhere);
}

TEST(BeaconRoutes, AbsentWithoutPortName) {
  auto ctx = offline("");
  testing_support::CapturedOutput out;
  testing_support::TestServer server(std::move(*app::InitRouter(*ctx, out.file())));
  auto client = server.client();
  for (const char* path : {"/comm/1/2/3/", "/cps/1/3"}) {
    EXPECT_EQ(client.Get(path)->status, 404) << path;
    EXPECT_EQ(client.Post(path, "", "application/json")->status, 404) << path;
  }
}

TEST(BeaconRoutes, BadDeviceAndPathValuesAreAnswered) {
  auto ctx = offline("/nonexistent/ttyBEACON");
  testing_support::CapturedOutput out;
  testing_support::TestServer server(std::move(*app::InitRouter(*ctx, out.file())));
  auto client = server.client();
  const struct {
    const char* path;
    const char* data;
  } cases[] = {
      {"/comm/1/2/3/", "open /nonexistent/ttyBEACON: No such file or directory"},
      {"/cps/1/3", "open /nonexistent/ttyBEACON: No such file or directory"},
      {"/comm/x/2/3/", "id is no integer: x"},
      {"/comm/1/2.5/3/", "x is no integer: 2.5"},
      {"/comm/1/2/-/", "y is no integer: -"},
      {"/cps/1/three", "limit is no integer: three"},
  };
  for (const auto& c : cases) {
    auto res = client.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(json::parse(res->body), failure(c.data)) << c.path;
  }
}

}  // namespace
