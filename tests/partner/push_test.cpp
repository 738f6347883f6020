// The feeding-record push against a stand-in for the partner platform: what
// is selected, the records sent, the marks, failures, the run lock and the
// schedule; and `tmrd push-now` as an operator runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "db/session.hpp"
#include "host/logging.hpp"
#include "partner/partner.hpp"
#include "partner/platform.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"
#include "support/app_server.hpp"
#include "support/process.hpp"
#include "support/stub_peer.hpp"
#include "support/test_db.hpp"

namespace {

using nlohmann::json;
using testing_support::StubPeer;
using Rows = testing_support::TextRows;

// The installation is pasture 1 (mixhouse.recweight.pastureid defaults to 1).
// Plan 100 ran today (load A) and yesterday; plan 101 today has a split load
// still open; plan 102 is three days old; plan 104 belongs to pasture 2.
const std::string plans = testing_support::sourceText("db/mixhouse.sql") + R"sql(
INSERT INTO feedclass (id, pastureid, fcname) VALUES (61, 1, 'Grain');
INSERT INTO feed (id, pastureid, fname, backup1, fclassid) VALUES (51, 1, 'Corn', 'f-corn', 61), (53, 1, 'Salt', NULL, NULL);
INSERT INTO feedtemplet (id, pastureid, tname, backup1) VALUES (500, 1, 'TMR-A', 't-a');
INSERT INTO bar (id, pastureid, bname, bcode) VALUES (11, 1, 'P1', 'p1'), (12, 1, 'P2', 'p2');
INSERT INTO feedpdate (pastureid, barid, ccount, `date`) VALUES (1, 11, 55, CURDATE());
INSERT INTO downloadedplan (id, pastureid, pid, mydate, projname, lweight, sort, times, templetname, tempid, tmrtname,
                            lpplantype, iscompleted) VALUES
  (1001, 1, 100, CURDATE(), 'Load A', 1000.456, 2, 1, 'TMR-A', 500, 'Mixer 1', 0, 1),
  (1002, 1, 100, CURDATE() - INTERVAL 1 DAY, 'Load A', 900, 2, 1, 'TMR-A', 500, 'Mixer 1', 0, 1),
  (1003, 1, 101, CURDATE(), 'Split', 800, 3, 1, 'TMR-A', 500, 'Mixer 2', 1, 1),
  (1004, 1, 101, CURDATE(), 'Split', 800, 3, 1, 'TMR-A', 500, 'Mixer 2', 1, 0),
  (1005, 1, 102, CURDATE() - INTERVAL 3 DAY, 'Old', 700, 4, 1, 'TMR-A', 500, 'Mixer 1', 0, 1),
  (1006, 2, 104, CURDATE(), 'Other farm', 600, 5, 1, 'TMR-A', 500, 'Mixer 9', 0, 1);
INSERT INTO downloadplandtl1 (pastureid, pid, fid, fname, sort, type, lweight, actualweightminus, feedallowratio, intime) VALUES
  (1, 1001, 51, 'Corn', 1, 0, 600, 598.126, 2, CONCAT(CURDATE(), ' 08:00:00')),
  (1, 1001, 53, 'Salt', 2, 0, 10, NULL, NULL, NULL),
  (1, 1002, 51, 'Corn', 1, 0, 500, 501, 2, NULL),
  (1, 1003, 51, 'Corn', 1, 0, 400, 400, 2, NULL), (1, 1004, 51, 'Corn', 1, 0, 400, 400, 2, NULL),
  (1, 1005, 51, 'Corn', 1, 0, 300, 300, 2, NULL), (2, 1006, 51, 'Corn', 1, 0, 300, 300, 2, NULL);
INSERT INTO downloadplandtl2 (pastureid, pid, fbarid, fname, sort, type, lweight, actualweightminus, intime, `date`) VALUES
  (1, 1001, 11, 'P1', 1, 0, 500, 505, CONCAT(CURDATE(), ' 09:30:00'), CURDATE()),
  (1, 1001, 12, 'P2', 2, 0, 400, -3, NULL, CURDATE()),
  (1, 1002, 11, 'P1', 1, 0, 900, 880, NULL, CURDATE() - INTERVAL 1 DAY),
  (1, 1003, 11, 'P1', 1, 0, 800, 800, NULL, CURDATE()), (1, 1005, 11, 'P1', 1, 0, 700, 700, NULL, CURDATE()),
  (2, 1006, 11, 'P1', 1, 0, 600, 600, NULL, CURDATE());
)sql";

// The platform accepts unless the test says otherwise; deliveries may get an
// answer of their own, and a slow platform answers after the time limit.
struct Platform {
  // Sent for loads and deliveries alike. The body below can be overridden for deliveries, but the
  // status cannot.
  int status = 200;
  std::string body = R"({"status":0,"message":"ok"})";
  // Empty means deliveries get the same body as loads. A test fills it to have the platform accept
  // a plan's load and then refuse its delivery.
  std::string deliveriesBody;
  // Makes the handler wait 1.5 s before answering, three times the 500 ms that the tests set as
  // BOVISTimeout.
  bool slow = false;
};

// Shares one database, one running app and one stub platform across its tests. The received
// requests pile up from test to test, so a test notes the request count before its run and looks
// at the difference, while SetUp puts the answers and the marks back.
class Push : public testing_support::AppSuite {
 protected:
  // Static because the stub's handler is created once for the suite and reads this object at
  // request time. Assigning to it in a test changes the next answer without restarting the stub.
  inline static Platform platform;
  inline static std::unique_ptr<StubPeer> peer;

  // Starts the stub before the app, because the app's settings need the stub's URL.
  static void SetUpTestSuite() {
    peer = std::make_unique<StubPeer>([](const httplib::Request& q, httplib::Response& r) {
      if (platform.slow) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      r.status = platform.status;
      // The two endpoints differ by the suffix "Feeding": loads go to .../addOtherDevice,
      // deliveries to .../addOtherDeviceFeeding. The path is therefore enough to tell which push
      // is calling.
      const bool delivery = q.path.ends_with("Feeding") && !platform.deliveriesBody.empty();
      r.set_content(delivery ? platform.deliveriesBody : platform.body, "application/json");
    });
    start("partner_push", plans, [](setting::Settings& s) {
      testing_support::linkToPartner(s, peer->url());
      // Short enough that a time-out costs a test half a second, and well below the stub's 1.5 s
      // delay, so a slow answer misses it by a wide margin.
      s.server.BOVISTimeout = std::chrono::milliseconds(500);
      // 65,536 bytes. The too-long answer in APlanIsMarkedOnlyWhenThePlatformTookIt is built from
      // 70 * 1024 filler characters to go past this.
      s.server.BOVISAnswerMax = 64 * 1024;
    });
  }
  // Takes down the app before the stub it was linked to, the reverse of the order in
  // SetUpTestSuite.
  static void TearDownTestSuite() {
    AppSuite::TearDownTestSuite();
    peer.reset();
  }
  // Undoes what the previous test left: a slow or refusing platform, and plans marked as sent,
  // which the next run would skip. The inserted plans themselves are kept.
  void SetUp() override {
    platform = {};
    sql("UPDATE downloadedplan SET isuse = 0, isuse2 = 0");
  }
  static void sql(const std::string& statements) { app->database().sql(statements); }
  // Gives cells as text, which is why the tests compare counts and sums with strings such as "0".
  static Rows rows(const std::string& query) { return testing_support::textRows(app->context().pool, query); }
  // Lists the plan rows in id order as id:isuse,isuse2 with the two flags run together. "1001:10"
  // means that the load of row 1001 was taken and its delivery was not; "1001:11" means that both
  // were.
  static std::string marks() {
    return rows("SELECT GROUP_CONCAT(id, ':', isuse, isuse2 ORDER BY id) FROM downloadedplan")[0][0];
  }
  // The id expected for plan 100 on a given day: the plan number added to the Unix time of that
  // day's midnight in the database's time zone. The offset counts days back, so "0" is today and
  // "1" is yesterday. This is how two runs of the same plan on different days get different ids.
  static std::string key(const char* dayOffset) {
    return rows(std::string("SELECT 100 + UNIX_TIMESTAMP(CURDATE() - INTERVAL ") + dayOffset + " DAY)")[0][0];
  }
  // The records the platform received since `from`, with their paths.
  static std::vector<std::pair<std::string, json>> received(std::size_t from = 0) {
    std::vector<std::pair<std::string, json>> out;
    // Works on one copy of the list, so that the loop and its end refer to the same requests.
    const auto requests = peer->requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      // The record travels as a multipart part called formData. A request without that part still
      // gives an entry, with a null JSON value, so the result keeps one entry per request and a
      // size check stays meaningful.
      const auto form = requests[i].files.find("formData");
      out.emplace_back(requests[i].path, form == requests[i].files.end() ? json() : json::parse(form->second.content));
    }
    return out;
  }
};

// Of the six plan rows, 1001 and 1002 qualify. Row 1003 is complete but shares plan 101 with the
// open row 1004, which holds back the whole plan. Row 1005 is three days old, and a delivery line
// dated today does not bring it in. Row 1006 belongs to another pasture. Two plans with a load and
// a delivery each make four records.
TEST_F(Push, LoadsThenDeliveriesOfTodayAndYesterdayEachOnce) {
  // Other tests of the suite may already have sent requests, so counts and positions are taken
  // from here on.
  const std::size_t before = peer->requests().size();
  auto summary = partner::PostTmrData(app->context());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->loads.pushed, 2);
  EXPECT_EQ(summary->deliveries.pushed, 2);
  const auto sent = received(before);
  ASSERT_EQ(sent.size(), 4u);
  // Taken from the database, whose CURDATE() also dated the inserted plans, so the test does not
  // depend on the clock or zone of its own process.
  const std::string today = rows("SELECT CURDATE()")[0][0];
  const std::string loads = "/bovis-cow/api/tmr/addOtherDevice", deliveries = loads + "Feeding";
  // The loads have to come before the deliveries, but the order of the two days within a push is
  // left open. That is why the records below are picked by id and not by position.
  EXPECT_EQ(sent[0].first, loads);
  EXPECT_EQ(sent[1].first, loads);
  EXPECT_EQ(sent[2].first, deliveries);
  EXPECT_EQ(sent[3].first, deliveries);

  // Today's load: one line per feed; a feed without category sends null.
  const json load = sent[0].second["id"] == key("0") ? sent[0].second : sent[1].second;
  // Shows the conversions on the load side: 598.126 becomes 598.13 and 1000.456 becomes 1000.46, a
  // ratio of 2 becomes the text "2.00", and a missing actual weight becomes 0, whereas a missing
  // ratio, end time or feed code stays null.
  EXPECT_EQ(load, (json{{"farmId", 5120},
                        {"id", key("0")},
                        {"projName", "Load A"},
                        {"data",
                         {{{"actualWeight", 598.13},
                           {"allowableError", "2.00"},
                           {"dName", ""},
                           {"endTime", today + " 08:00:00"},
                           {"expWeight", 600},
                           {"fId", "f-corn"},
                           {"fName", "Corn"},
                           {"feedclassName", "Grain"},
                           {"ftId", "t-a"},
                           {"ftName", "TMR-A"},
                           {"lWeight", 1000.46},
                           {"loadDate", today},
                           {"sort", "1"},
                           {"tName", "Mixer 1"},
                           {"times", "1"},
                           {"tmrNo", "2"}},
                          {{"actualWeight", 0},
                           {"allowableError", nullptr},
                           {"dName", ""},
                           {"endTime", nullptr},
                           {"expWeight", 10},
                           {"fId", nullptr},
                           {"fName", "Salt"},
                           {"feedclassName", nullptr},
                           {"ftId", "t-a"},
                           {"ftName", "TMR-A"},
                           {"lWeight", 1000.46},
                           {"loadDate", today},
                           {"sort", "2"},
                           {"tName", "Mixer 1"},
                           {"times", "1"},
                           {"tmrNo", "2"}}}}}));
  // Yesterday's run of the same plan carries its own line only.
  const json yesterday = sent[0].second["id"] == key("1") ? sent[0].second : sent[1].second;
  EXPECT_EQ(yesterday["id"], key("1"));
  // Guards the index below, and shows that the lines are grouped by day as well as by plan:
  // merging both days would give three lines here.
  ASSERT_EQ(yesterday["data"].size(), 1u);
  EXPECT_EQ(yesterday["data"][0]["expWeight"], 500);

  // Today's deliveries: fields as text, a negative weight sent as 0, a pen without head count null.
  const json delivery = sent[2].second["id"] == key("0") ? sent[2].second : sent[3].second;
  // Pen P1 has a feedpdate row with 55 head and P2 has none, hence "55" and null. The stored -3 of
  // P2 arrives as 0, while its expected weight of 400 is untouched.
  EXPECT_EQ(delivery["data"], (json{{{"actualWeight", 505},
                                     {"cowCount", "55"},
                                     {"dName", ""},
                                     {"dropDate", today},
                                     {"endTime", today + " 09:30:00"},
                                     {"expWeight", 500},
                                     {"ftId", "t-a"},
                                     {"ftName", "TMR-A"},
                                     {"penId", "p1"},
                                     {"penName", "P1"},
                                     {"sort", "1"},
                                     {"tName", "Mixer 1"},
                                     {"times", "1"},
                                     {"tmrNo", "2"}},
                                    {{"actualWeight", 0},
                                     {"cowCount", nullptr},
                                     {"dName", ""},
                                     {"dropDate", today},
                                     {"endTime", nullptr},
                                     {"expWeight", 400},
                                     {"ftId", "t-a"},
                                     {"ftName", "TMR-A"},
                                     {"penId", "p2"},
                                     {"penName", "P2"},
                                     {"sort", "2"},
                                     {"tName", "Mixer 1"},
                                     {"times", "1"},
                                     {"tmrNo", "2"}}}));
  // Keys in alphabetical order on the wire.
  const std::string raw = peer->requests()[before].files.find("formData")->second.content;
  // Checked on the raw text because parsing into a JSON object sorts the keys, which would hide
  // the order in which they were sent.
  EXPECT_TRUE(raw.starts_with(R"({"data":[{"actualWeight":)")) << raw;
  EXPECT_LT(raw.find(R"("farmId":5120,"id":)"), raw.find(R"("projName":)"));

  // Both rows of plan 100 carry both marks. Row 1003 stays at 00 although it is complete, since
  // its plan was not sent.
  EXPECT_EQ(marks(), "1001:11,1002:11,1003:00,1004:00,1005:00,1006:00");
  // Nothing is sent twice.
  auto again = partner::PostTmrData(app->context());
  ASSERT_TRUE(again);
  // Still the four requests of the first run: the marks it left keep the second run from selecting
  // anything.
  EXPECT_EQ(peer->requests().size(), before + 4);
}

// A record's body reaches the log only when the server runs in debug mode.
TEST_F(Push, RecordsAreLoggedOnlyInDebugMode) {
  // Covers "test" as well as "release", so that logging has to be tied to debug mode and not
  // merely switched off in release.
  const struct {
    const char* mode;
    bool logged;
  } cases[] = {{"release", false}, {"test", false}, {"debug", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A fresh directory per mode, so that a record logged in one mode cannot be found while
    // checking another.
    testing_support::TempDir logs;
    ASSERT_TRUE(logging::start(logs.path(), testing_support::testLogSettings(), std::chrono::hours(24)));
    // Each mode also gets a newly filled database. With the suite's shared one, the plans marked
    // by the first mode would leave nothing to send, and so nothing to log, in the next.
    testing_support::AppServer server("partner_push_log", plans, [&](setting::Settings& s) {
      testing_support::linkToPartner(s, peer->url());
      s.server.RunMode = c.mode;
    });
    auto ran = partner::PostTmrData(server.context());
    // Comes before the assertion, which leaves the test on failure and would otherwise leave
    // logging running, and before the log text is read.
    logging::stop();
    ASSERT_TRUE(ran) << ran.error();
    // Proves that there were four records to log; without it, an empty log in release mode would
    // prove nothing.
    EXPECT_EQ(ran->loads.pushed + ran->deliveries.pushed, 4);
    const std::string logged = testing_support::logText(logs.path());
    // Compares two booleans, so the same line checks presence in debug mode and absence in the
    // others. The next check does the same with a piece of the record itself, in case the body is
    // logged under a different label.
    EXPECT_EQ(logged.find("setdata:") != std::string::npos, c.logged) << logged;
    EXPECT_EQ(logged.find(R"("projName":"Load A")") != std::string::npos, c.logged) << logged;
  }
}

TEST_F(Push, APlanIsMarkedOnlyWhenThePlatformTookIt) {
  // An answer past BOVISAnswerMax is no answer: the plan stays to be sent again.
  static const std::string tooLong = R"({"status":0,"message":")" + std::string(70 * 1024, 'x') + R"("})";
  // The marks show how an answer is judged. A refusal saying the id already exists counts as taken
  // for a load but not for a delivery, giving 10. Another refusal, a 502, a late answer or an
  // oversized one marks nothing. A 200 whose body is not JSON counts as taken, giving 11. With a
  // delivery refused on its own, the load's mark stays.
  const struct {
    int status;
    const char* body;
    const char* deliveriesBody;
    bool slow;
    const char* marks;
  } cases[] = {
      {200, R"({"status":1,"message":"ID已存在"})", "", false, "1001:10,1002:10,1003:00,1004:00,1005:00,1006:00"},
      {200, R"({"status":1,"message":"farm closed"})", "", false, "1001:00,1002:00,1003:00,1004:00,1005:00,1006:00"},
      {502, "<html>Bad Gateway</html>", "", false, "1001:00,1002:00,1003:00,1004:00,1005:00,1006:00"},
      {200, "<html>fine</html>", "", false, "1001:11,1002:11,1003:00,1004:00,1005:00,1006:00"},
      {200, R"({"status":0})", R"({"status":1,"message":"no pens"})", false,
       "1001:10,1002:10,1003:00,1004:00,1005:00,1006:00"},
      {200, R"({"status":0})", "", true, "1001:00,1002:00,1003:00,1004:00,1005:00,1006:00"},  // past BOVISTimeout
      {200, tooLong.c_str(), "", false, "1001:00,1002:00,1003:00,1004:00,1005:00,1006:00"},
  };
  for (const auto& c : cases) {
    // SetUp runs once per test, not once per case, so the marks are cleared here; otherwise a case
    // after an accepted one would find no plans to send.
    sql("UPDATE downloadedplan SET isuse = 0, isuse2 = 0");
    platform = {c.status, c.body, c.deliveriesBody, c.slow};
    auto ran = partner::PostTmrData(app->context());
    // A refusal is not an error of the run: the call still returns a summary, and the outcome
    // shows in the marks.
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(marks(), c.marks) << c.body;
  }
}

TEST_F(Push, AHangingPlatformEndsTheRunEarly) {
  // Four records wait to be sent (loads and deliveries of today and
  // yesterday); each takes the whole BOVISTimeout of 0.5 s on a platform
  // that never answers in time.
  platform.slow = true;
  // With 0.5 s per record, the first case gives up after the third time-out, well inside its 60 s.
  // In the second, one record ends at about 0.5 s and another starts before the 0.7 s deadline, so
  // two are sent. The third is stopped before it begins and sends none.
  const struct {
    const char* name;
    std::chrono::milliseconds deadline;
    bool stopped;
    std::size_t sent;
    const char* why;
  } cases[] = {
      {"three time-outs in a row", std::chrono::seconds(60), false, 3, "the platform timed out 3 times in a row"},
      {"the run's deadline", std::chrono::milliseconds(700), false, 2, "the run's deadline of"},
      {"asked to stop", std::chrono::seconds(60), true, 0, "the run was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The deadline is a server setting, so each case runs its own server, on a database where no
    // plan has been marked.
    testing_support::AppServer server("partner_push_bounds", plans, [&](setting::Settings& s) {
      testing_support::linkToPartner(s, peer->url());
      s.server.BOVISTimeout = std::chrono::milliseconds(500);
      s.server.BOVISRunDeadline = c.deadline;
    });
    std::stop_source stop;
    // Requested before the run starts, so the run has to look at the token before its first
    // record.
    if (c.stopped) stop.request_stop();
    const std::size_t before = peer->requests().size();
    auto ran = partner::PostTmrData(server.context(), stop.get_token());
    ASSERT_TRUE(ran) << ran.error();
    // Counts what reached the platform, which is fewer than the four records that the next check
    // finds reported as failed.
    EXPECT_EQ(peer->requests().size() - before, c.sent);
    EXPECT_EQ(ran->loads.failed + ran->deliveries.failed, 4);  // none pushed, none lost: all go with the next run
    // A substring is enough: the deadline's message goes on after "of" with text that this test
    // does not pin down.
    EXPECT_NE(ran->endedEarly.find(c.why), std::string::npos) << ran->endedEarly;
    EXPECT_EQ(
        testing_support::textRows(server.context().pool, "SELECT SUM(isuse) + SUM(isuse2) FROM downloadedplan")[0][0],
        "0");
  }
}

TEST_F(Push, RunsNeverOverlap) {
  // Another server's run holding the lease.
  const std::vector<db::Value> name{std::string(partner::pushLockName)};
  // Mimics a second server by writing the lease row directly. The expiry lies an hour ahead by the
  // database's clock, so the lease cannot run out during the test.
  ASSERT_TRUE(app->context().pool.exec(
      "INSERT INTO lease (name, holder, expiry) VALUES (?, 'other-server#1', NOW(6) + INTERVAL 1 HOUR)", name));
  const std::size_t before = peer->requests().size();
  auto skipped = partner::PostTmrData(app->context());
  // A held lease is an error and not an empty summary, so a caller can tell a skipped run from one
  // that had nothing to send.
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "another push run is in progress");
  EXPECT_EQ(peer->requests().size(), before);
  EXPECT_EQ(marks(), "1001:00,1002:00,1003:00,1004:00,1005:00,1006:00");
  // The suite shares one database, so a lease left here would make the runs of later tests be
  // refused for an hour.
  ASSERT_TRUE(app->context().pool.exec("DELETE FROM lease WHERE holder = 'other-server#1'", {}));
}

TEST(PushWithApiKey, EveryRecordCarriesTheKey) {
  StubPeer peer(
      [](const httplib::Request&, httplib::Response& r) { r.set_content(R"({"status":0})", "application/json"); });
  testing_support::AppServer server("partner_push_key", plans, [&](setting::Settings& s) {
    testing_support::linkToPartner(s, peer.url());
    // Both the key and the name of its header are settings; the test uses a header name of its own
    // to show that the configured one is used.
    s.server.BOVISApiKey = "k-push";
    s.server.BOVISApiKeyHeader = "X-Farm-Key";
  });
  auto summary = partner::PostTmrData(server.context());
  ASSERT_TRUE(summary) << summary.error();
  const auto requests = peer.requests();
  // Two loads and two deliveries, so the loop below covers both endpoints and cannot pass on an
  // empty list.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) EXPECT_EQ(request.get_header_value("X-Farm-Key"), "k-push") << request.path;
}

TEST(PushUnreachable, FailsEveryPlanAndMarksNothing) {
  testing_support::AppServer server("partner_push_down", plans, [](setting::Settings& s) {
    testing_support::linkToPartner(s, testing_support::unreachableUrl());
  });
  auto summary = partner::PostTmrData(server.context());
  // A platform that cannot be reached does not make the run itself an error; it is reported as
  // failures in the counts, two per push.
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->loads.failed, 2);
  EXPECT_EQ(summary->deliveries.failed, 2);
  EXPECT_EQ(testing_support::textRows(server.context().pool, "SELECT SUM(isuse + isuse2) FROM downloadedplan")[0][0],
            "0");
}

TEST(PushSchedule, MinuteZeroAndFiftyFiveOfEveryHour) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Reads the text as UTC. With TZ set to UTC above, the expected minutes hold whatever zone the
  // machine is in.
  auto at = [](const char* text) {
    std::tm tm{};
    ::strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
    return std::chrono::system_clock::from_time_t(::timegm(&tm));
  };
  // The next time is strictly later than now: at exactly 10:55:00 the answer is 11:00:00, not
  // 10:55:00 again, so a run that starts on the minute does not schedule itself twice. The last
  // case carries over the hour, day, month and year together.
  const struct {
    const char* now;
    const char* next;
  } cases[] = {{"2026-12-15 10:54:59", "2026-12-15 10:55:00"},
               {"2026-12-15 10:55:00", "2026-12-15 11:00:00"},
               {"2026-12-15 10:55:30", "2026-12-15 11:00:00"},
               {"2026-12-15 11:00:00", "2026-12-15 11:55:00"},
               {"2026-12-31 23:56:10", "2027-01-01 00:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(partner::nextPushTime(at(c.now)), at(c.next)) << c.now;

  // [server] BOVISPushEvery: multiples of the period since the epoch, whatever the start.
  const struct {
    const char* now;
    int every;
    const char* next;
  } periods[] = {{"2026-12-15 10:54:59", 5, "2026-12-15 10:55:00"},
                 {"2026-12-15 10:55:00", 5, "2026-12-15 10:55:05"},
                 {"2026-12-15 10:55:03", 5, "2026-12-15 10:55:05"},
                 {"2026-12-15 10:55:03", 600, "2026-12-15 11:00:00"},
                 {"2026-12-31 23:59:59", 86400, "2027-01-01 00:00:00"}};
  for (const auto& c : periods) {
    // The extra 250 ms checks that a fraction of a second neither shifts the result off the whole
    // second nor skips a tick: 10:54:59.25 with 5 s still gives 10:55:00.
    EXPECT_EQ(partner::nextPushTime(at(c.now) + std::chrono::milliseconds(250), std::chrono::seconds(c.every)),
              at(c.next))
        << c.now << " every " << c.every;
  }
}

// The schedule exists only with the link switched on, and starts before the listeners.
TEST(PushSchedule, StartsOnlyWithTheLinkOn) {
  testing_support::TestDatabase db("push_schedule");
  for (const char* bovis : {"1", "0"}) {
    // Every pass has its own installation directory and port, so the second server does not depend
    // on what the first left behind.
    testing_support::Installation install;
    const int port = testing_support::freePort();
    install.writeConfig(testing_support::configFor(db.name(), port, {{"server", std::string("BOVIS = ") + bovis}}));
    testing_support::ChildProcess server({install.executable()});
    // The wait is what gives the check for absence its meaning: the schedule's line comes before
    // this one, so if it has not been printed by now, the schedule was not started.
    ASSERT_TRUE(server.waitForOutput("start https server listening port", std::chrono::seconds(30))) << server.err();
    const std::string err = server.err();
    const auto schedule = err.find("Starting CronWXwork...");
    // One side is made a std::string so that the text is compared; two const char* would compare
    // addresses.
    if (bovis == std::string("1")) {
      ASSERT_NE(schedule, std::string::npos) << err;
      // Positions in the output stand for order in time: a smaller one means that the schedule was
      // announced earlier.
      EXPECT_LT(schedule, err.find("start https server listening port"));
    } else {
      EXPECT_EQ(schedule, std::string::npos) << err;
    }
  }
}

// [server] BOVISPushEvery: the running server pushes on its own within seconds.
TEST(PushSchedule, RunsEveryFewSecondsWhenAPeriodIsSet) {
  StubPeer peer(
      [](const httplib::Request&, httplib::Response& r) { r.set_content(R"({"status":0})", "application/json"); });
  testing_support::TestDatabase db("push_every");
  // The plans are in place before the server starts, so the first tick can already find them.
  db.sql(plans);
  testing_support::Installation install;
  // A period of one second makes the server push soon after it starts; on the default schedule the
  // test could wait up to 55 minutes.
  install.writeConfig(testing_support::configFor(
      db.name(), testing_support::freePort(), {{"server", "BOVIS = 1\nBOVISPushEvery = 1\nBOVISURL = " + peer.url()}}));
  testing_support::ChildProcess server({install.executable()});
  ASSERT_TRUE(server.waitForOutput("start https server listening port", std::chrono::seconds(30))) << server.err();
  db::Pool pool(db.config());
  // Reaches "4" when both marks are set on rows 1001 and 1002. It reads the database through a
  // pool of its own, as the server is a separate process.
  const auto marks = [&] {
    return testing_support::textRows(pool, "SELECT SUM(isuse + isuse2) FROM downloadedplan")[0][0];
  };
  // Polls for up to 10 s (200 times 50 ms) and leaves as soon as the marks are complete. The check
  // after the loop reports a server that did not get there.
  for (int i = 0; i < 200 && marks() != "4"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(marks(), "4");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two more ticks: nothing is sent again
  EXPECT_EQ(peer.requests().size(), 4u);
}

// `tmrd push-now`: one run with the installation's configuration, then exit.
TEST(PushNow, SendsOnceAndExits) {
  StubPeer peer(
      [](const httplib::Request&, httplib::Response& r) { r.set_content(R"({"status":0})", "application/json"); });
  testing_support::TestDatabase db("push_now");
  db.sql(plans);
  testing_support::Installation install;
  install.writeConfig(testing_support::configFor(db.name(), testing_support::freePort(),
                                                 {{"server", "BOVIS = 1\nBOVISURL = " + peer.url()}}));
  testing_support::ChildProcess run({install.executable(), "push-now"});
  // Exit code 0 stands for a run that left nothing unsent; the tests below expect 1 for failures
  // and for a run that was stopped.
  EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << run.err();
  EXPECT_EQ(peer.requests().size(), 4u);
  EXPECT_NE(run.out().find("loads pushed 2, failed 0; deliveries pushed 2, failed 0"), std::string::npos) << run.out();

  // With the link switched off nothing is sent, and the operator is told why.
  install.writeConfig(testing_support::configFor(db.name(), testing_support::freePort(),
                                                 {{"server", "BOVIS = 0\nBOVISURL = " + peer.url()}}));
  testing_support::ChildProcess off({install.executable(), "push-now"});
  // A link that is switched off is a failure to the caller, so a script does not mistake it for a
  // successful push.
  EXPECT_EQ(off.wait(std::chrono::seconds(60)), 1);
  // Searches both streams, because the test fixes that the setting is named and not where the
  // message is printed.
  EXPECT_NE((off.out() + off.err()).find("BOVIS"), std::string::npos) << off.err();
  EXPECT_EQ(peer.requests().size(), 4u);

  // Two runs started at the same moment send each plan once between them.
  db.sql("UPDATE downloadedplan SET isuse = 0, isuse2 = 0");
  install.writeConfig(testing_support::configFor(db.name(), testing_support::freePort(),
                                                 {{"server", "BOVIS = 1\nBOVISURL = " + peer.url()}}));
  // Both processes are started before either is waited for. They may overlap, in which case the
  // lease lets one of them run, or follow each other, in which case the second finds the plans
  // marked.
  testing_support::ChildProcess first({install.executable(), "push-now"});
  testing_support::ChildProcess second({install.executable(), "push-now"});
  // The exit codes are left unchecked, since they depend on which process got the lease and when.
  first.wait(std::chrono::seconds(60));
  second.wait(std::chrono::seconds(60));
  // A multiset keeps duplicates, which are what is being looked for. The path is part of the entry
  // because a plan's load and its delivery carry the same id.
  std::multiset<std::string> sent;
  for (const auto& request : peer.requests()) {
    if (auto form = request.files.find("formData"); form != request.files.end()) {
      sent.insert(request.path + " " + json::parse(form->second.content)["id"].get<std::string>());
    }
  }
  EXPECT_EQ(sent.size(), 8u);  // the first four, and each plan once more
  // Two of each: one from the first push-now and one from the pair started together. A plan sent
  // by both processes would show 3, and one sent by neither would show 1.
  for (const auto& record : sent) EXPECT_EQ(sent.count(record), 2u) << record;
}

// A run that leaves plans unsent fails, with the counts and the first reason of each push.
TEST(PushNow, AFailedPushExitsOneWithTheReason) {
  // Captured by reference, so each case changes the stub's answer by assigning to it before its
  // process starts.
  std::string answer;
  StubPeer peer([&](const httplib::Request&, httplib::Response& r) { r.set_content(answer, "application/json"); });
  testing_support::TestDatabase db("push_now_failed");
  db.sql(plans);
  testing_support::Installation install;
  install.writeConfig(testing_support::configFor(db.name(), testing_support::freePort(),
                                                 {{"server", "BOVIS = 1\nBOVISURL = " + peer.url()}}));
  // The refusal fails two records per push. The renamed column fails the query itself, before any
  // plans are known, so each push counts a single failure. That case has to stay last: the ALTER
  // is not undone and would break the query for any case after it.
  const struct {
    const char* name;
    const char* answer;
    const char* sql;  // run before
    const char* counts;
    std::vector<std::string> reasons;
  } cases[] = {
      {"the platform refuses",
       R"({"status":1,"message":"farm closed"})",
       "",
       "loads pushed 0, failed 2; deliveries pushed 0, failed 2",
       {"push-now: loads failed: farm closed", "push-now: deliveries failed: farm closed"}},
      {"the mixer column is missing",
       R"({"status":0})",
       "ALTER TABLE downloadedplan CHANGE tmrtname tmrname VARCHAR(50) NULL",
       "loads pushed 0, failed 1; deliveries pushed 0, failed 1",
       {"push-now: loads failed: Unknown column 'd.tmrtname'",
        "push-now: deliveries failed: Unknown column 'd.tmrtname'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    // An empty string means no preparation, so nothing is passed to the database.
    if (*c.sql) db.sql(c.sql);
    testing_support::ChildProcess run({install.executable(), "push-now"});
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 1) << run.err();
    // The counts are expected on standard output and the reasons on standard error, so an operator
    // can separate them.
    EXPECT_NE(run.out().find(c.counts), std::string::npos) << run.out();
    for (const std::string& reason : c.reasons) EXPECT_NE(run.err().find(reason), std::string::npos) << run.err();
  }
}

}  // namespace

namespace {

TEST(PushNow, EndsBetweenTwoRecordsWhenStopped) {
  // A platform that takes 3 s over each record.
  StubPeer peer([](const httplib::Request&, httplib::Response& r) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    r.set_content(R"({"status":0})", "application/json");
  });
  testing_support::TestDatabase db("push_now_stopped");
  db.sql(plans);
  testing_support::Installation install;
  // The time-out of 10 outlasts the 3 s answer, so the record in flight ends with the platform's
  // answer and not with a time-out.
  install.writeConfig(
      testing_support::configFor(db.name(), testing_support::freePort(),
                                 {{"server", "BOVIS = 1\nBOVISURL = " + peer.url() + "\nBOVISTimeout = 10"}}));
  testing_support::ChildProcess run({install.executable(), "push-now"});
  // Waits up to 5 s for the first request, so that the signal arrives while a record is being sent
  // and not while the process is still starting.
  for (int i = 0; i < 100 && peer.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto stopped = std::chrono::steady_clock::now();
  run.signal(SIGTERM);
  // Stopping early leaves plans unsent, so the run exits with 1 although the one record it
  // finished was accepted.
  EXPECT_EQ(run.wait(std::chrono::seconds(30)), 1) << run.err();
  // The record being sent ends (the platform answers after 3 s); no other starts.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(8));
  EXPECT_NE(run.err().find("push-now: ended early: the run was stopped"), std::string::npos) << run.err();
  // Records that were not started count as failed: of two loads one went out, and neither delivery
  // was tried.
  EXPECT_NE(run.out().find("loads pushed 1, failed 1; deliveries pushed 0, failed 2"), std::string::npos) << run.out();
  db::Pool pool(db.config());
  EXPECT_EQ(testing_support::textRows(pool, "SELECT SUM(isuse), SUM(isuse2) FROM downloadedplan")[0],
            (std::vector<std::string>{"1", "0"}));  // the record taken stays marked
}

}  // namespace

namespace {

// The records as they were built before the writer: a JSON tree per record, then dumped.
std::string treeRecord(const db::ResultSet& rs, const std::vector<const db::Row*>& lines,
                       const std::vector<const char*>& numberKeys, int64_t farmId, const std::string& id,
                       const std::string& projName) {
  // The reference that RecordWriter is compared with. It builds the whole record as a JSON tree,
  // which is slower but leaves key order, number format and escaping to the JSON library.
  json data = json::array();
  for (const db::Row* row : lines) {
    json line = json::object();
    // Starts at 1 because the first column is not part of the line that is sent.
    for (std::size_t i = 1; i < rs.columns.size(); ++i) {
      const std::string& key = rs.columns[i].name;
      const db::Value& value = (*row)[i];
      bool number = false;
      // Columns are matched by name, so two columns with the same name are either both numbers or
      // both text.
      for (const char* name : numberKeys) number = number || key == name;
      if (db::isNull(value)) {
        // Assigning by key means that a repeated column name overwrites the earlier value, so the
        // line holds that name once.
        line[key] = nullptr;
      } else if (number) {
        const auto parsed = shapes::parseDecimal(shapes::textOf(value));
        // Text in a number column that does not parse as a decimal becomes null instead of being
        // sent as text.
        line[key] = parsed ? json(*parsed) : json(nullptr);
      } else {
        line[key] = shapes::textOf(value);
      }
    }
    data.push_back(std::move(line));
  }
  // The library keeps object keys in byte order, and dump() without arguments writes no spaces and
  // leaves UTF-8 text unescaped. The writer has to match all of this.
  return json{{"data", std::move(data)}, {"farmId", farmId}, {"id", id}, {"projName", projName}}.dump();
}

// Every kind of value a line can hold, in number and in text columns; the
// columns out of name order, one name twice (the later column is sent).
TEST(PushRecord, WrittenByteForByteAsTheTreeWasDumped) {
  db::ResultSet rs;
  // Names chosen to catch a wrong sort: in byte order they come out as Zone, a"b, amount, name,
  // négatif, weight, when. Capitals go before small letters, the quote before m, and é after plain
  // letters. The quote in a"b also has to be escaped in the key.
  for (const char* name : {"id", "weight", "name", "Zone", "amount", "when", "name", "négatif", "a\"b"}) {
    rs.columns.push_back({name, "VARCHAR"});
  }
  const std::vector<const char*> numberKeys{"weight", "amount"};
  const db::Value null;
  using db::DateTime;
  // Includes the awkward ones: negative zero, values that need an exponent, more digits than a
  // double can hold, 1e400 beyond its range, text that is not a plain number, and cells that
  // arrive as integers, doubles or dates instead of text.
  const std::vector<db::Value> numbers{null,
                                       std::string("600.00"),
                                       std::string("598.13"),
                                       std::string("-0.50"),
                                       std::string("-3"),
                                       std::string("0"),
                                       std::string("-0.00"),
                                       std::string("0.001"),
                                       std::string("0.00001"),
                                       std::string("123456789012345.67"),
                                       std::string("12345678901234567890"),
                                       std::string("1e3"),
                                       std::string("2.5e-7"),
                                       std::string("0.1"),
                                       std::string(" 7"),
                                       std::string("7 kg"),
                                       std::string(""),
                                       std::string("<nil>"),
                                       std::string("nan"),
                                       std::string("1e400"),
                                       int64_t{-42},
                                       uint64_t{18446744073709551615u},
                                       1000.456,
                                       -0.125,
                                       DateTime{2026, 1, 31, 8, 15, 2, 0}};
  // The strings holding control characters are given with their length; without it, "nul\0in"
  // would end at the zero byte and that byte would go untested.
  const std::vector<db::Value> texts{null,
                                     std::string(""),
                                     std::string("Corn"),
                                     std::string("say \"hi\""),
                                     std::string("C:\\feeds\\"),
                                     std::string("line\nbreak\ttab\r\b\f"),
                                     std::string("\x01\x1f\x7f", 3),
                                     std::string("nul\0in", 6),
                                     std::string("玉米青贮 1号"),
                                     std::string("Ærø 🐄"),
                                     std::string("/slash/"),
                                     std::string("<nil>"),
                                     std::string("2026-01-31 08:15:02"),
                                     int64_t{7},
                                     2.5,
                                     DateTime{2026, 1, 31, 0, 0, 0, 0},
                                     DateTime{2026, 1, 31, 8, 15, 2, 500000}};
  // One line per value, that value in every column, and a line mixing them.
  for (const auto& number : numbers) {
    // Pairs 25 numbers with 17 texts, giving 425 lines. The number goes into weight and amount and
    // the text into the other sent columns; "k" fills the first column, which is not sent.
    for (const auto& text : texts) {
      rs.rows.push_back({std::string("k"), number, text, text, number, text, text, text, text});
    }
  }
  // The pointers are collected after the last row was added, since a growing vector may move its
  // rows and leave earlier pointers dangling.
  std::vector<const db::Row*> lines;
  for (const db::Row& row : rs.rows) lines.push_back(&row);
  // Built once from the columns and then used for all the records below, so a record must not
  // depend on the ones written before it.
  const partner::RecordWriter writer(rs, numberKeys);
  const struct {
    std::ptrdiff_t from, count;
    const char* id;
    const char* projName;
  } records[] = {{0, 0, "1700000100", "empty"},
                 {0, 1, "1", "Load \"A\" \\ 一"},
                 {0, std::ssize(lines), "1700000100", "every line"},
                 {17, 40, "", ""}};
  for (const auto& r : records) {
    SCOPED_TRACE(r.projName);
    const std::vector<const db::Row*> part(lines.begin() + r.from, lines.begin() + r.from + r.count);
    const std::string written = writer.record(part, 4090, r.id, r.projName);
    EXPECT_EQ(written, treeRecord(rs, part, numberKeys, 4090, r.id, r.projName));
  }
  // Each value kind on its own line, so that a difference names the value.
  for (const db::Row* line : lines) {
    const std::vector<const db::Row*> one{line};
    // Stops at the first difference instead of printing up to 425 of them. The farm number of -1
    // also covers a negative id.
    ASSERT_EQ(writer.record(one, -1, "k", "p"), treeRecord(rs, one, numberKeys, -1, "k", "p"));
  }
}

}  // namespace
