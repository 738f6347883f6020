// The master-data pull over the real server, with a stand-in for the partner
// platform that answers each kind from a table the test fills.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host/logging.hpp"
#include "support/app_server.hpp"
#include "support/stub_peer.hpp"

namespace {

using nlohmann::json;
using testing_support::StubPeer;
using Rows = testing_support::TextRows;

// Pasture 1 before the pull: pens P1 (enabled), P2 (disabled) and P3 (enabled,
// missing from the platform's answer); P1 and P2 fed formula 500 (lines of
// 10 and 5 kg per counted cow, 20 kg supplement for P1); feeds Corn (stamp
// s1, dry 88) and Hay (old stamp, dry 90); formula TMR-A whose Corn line mixes 30 s.
// The procedures the pull calls record their calls.
constexpr const char* farm = R"sql(
INSERT INTO bar (id, pastureid, bcode, bname, backup2, enable) VALUES
  (11, 1, 'p1', 'P1', 'old', 1), (12, 1, 'p2', 'P2', 'old', 0), (13, 1, 'p3', 'P3', 'old', 1), (14, 2, 'x', 'P1', 'old', 1);
INSERT INTO feedp (id, pastureid, barid, barname, ftid, ccount, ratio, ccountratio, supplyweight) VALUES
  (21, 1, 11, 'P1', 500, 100, 50, 50, 20), (22, 1, 12, 'P2', 500, 10, 100, 10, 0);
INSERT INTO fpdetail (id, pastureid, barid, times, tratio) VALUES (31, 1, 11, 1, 50), (32, 1, 12, 1, 100);
INSERT INTO feedtemplet (id, pastureid, tname, backup2, fttypeid) VALUES (500, 1, 'TMR-A', 'old', 1);
INSERT INTO ftdetail (id, pastureid, ftid, fname, fweight, autosecond) VALUES
  (41, 1, 500, 'Corn', 10, 30), (42, 1, 500, 'Hay', 5, NULL);
INSERT INTO feed (id, pastureid, fname, backup1, backup2, uprice, dry) VALUES
  (51, 1, 'Corn', 'f-corn', 's1', 2.5, 88), (52, 1, 'Hay', 'f-hay', 'old', 1.2, 90);
CREATE TABLE proc_calls (n INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), a BIGINT, b BIGINT);
CREATE OR REPLACE PROCEDURE updateLPPbyFPChange(IN penId BIGINT, IN pastureId BIGINT)
  INSERT INTO proc_calls (name, a, b) VALUES ('pen', penId, pastureId);
CREATE OR REPLACE PROCEDURE updateFPbyFTChange(IN formulaId BIGINT, IN pastureId BIGINT, IN typeId INT)
  INSERT INTO proc_calls (name, a, b) VALUES ('formula', formulaId, typeId);
)sql";

// Wraps data in the envelope the pull takes for success: status 0 with a data member. The failing
// cases below differ from it by another status, null data or no envelope at all.
json ok(json data) { return {{"status", 0}, {"message", "ok"}, {"data", std::move(data)}}; }

// The platform's answers by path (the last element), as JSON text or with an
// HTTP status; status 0 stands for an answer that comes after the time limit.
struct Platform {
  // Filled by the tests before a pull and read on the peer's thread during it, with no lock. That
  // holds because pull() waits for its answer, and a delayed handler does not touch the map after
  // its sleep.
  std::map<std::string, std::pair<int, std::string>> answers;
  void answer(const httplib::Request& request, httplib::Response& response) const {
    // The path /bovis-cow/api/tmr/getDorm gives the key getDorm.
    const std::string kind = request.path.substr(request.path.rfind('/') + 1);
    if (auto found = answers.find(kind); found != answers.end() && found->second.first == 0) {
      // Three times the 500 ms BOVISTimeout of the Pull suite. The late answer itself is well
      // formed, so the failure comes from the delay.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return response.set_content(ok(json::array()).dump(), "application/json");
    }
    auto found = answers.find(kind);
    // A kind the test left out answers success with an empty list. The pull accepts that for the
    // other kinds but fails on an empty pen list, so getDorm needs an entry wherever success is
    // expected.
    if (found == answers.end()) return response.set_content(ok(json::array()).dump(), "application/json");
    response.status = found->second.first;
    response.set_content(found->second.second, "application/json");
  }
};

// Returns a fresh table on each call, so a test can spoil one entry and keep the rest. The values
// are set against the farm above: P3 is absent, P4 and P5 are new, Corn carries the stored stamp
// s1 and Hay a new one. Counts and ratios come in several forms: 120, null, "35%", "100" and "".
std::map<std::string, std::pair<int, std::string>> goodAnswers() {
  return {
      {"getMaterialCategory",
       {200,
        ok({{{"feedclassName", "Grain"}, {"feedclassId", "c1"}}, {{"feedclassName", "Forage"}, {"feedclassId", "c2"}}})
            .dump()}},
      {"getCowCategory", {200, ok({{{"cowClassCode", "L1"}, {"cowClassName", "Lactating"}}}).dump()}},
      {"getDorm",
       {200,
        json{{"status", 0},
             {"message", "ok"},
             {"returnCode", "0"},
             {"messageType", 1},
             {"data",
              {{{"penId", "p1"}, {"penName", "P1"}, {"cowCount", 120}, {"ccountRatio", "35%"}, {"modifiedAt", "m1"}},
               {{"penId", "p2"}, {"penName", "P2"}, {"cowCount", 0}, {"ccountRatio", "100"}, {"modifiedAt", "m2"}},
               {{"penId", "p4"}, {"penName", "P4"}, {"cowCount", 120}, {"ccountRatio", "35%"}, {"modifiedAt", "m4"}},
               {{"penId", "p5"}, {"penName", "P5"}, {"cowCount", nullptr}, {"ccountRatio", ""}, {"modifiedAt", "m5"}}}}}
            .dump()}},
      {"getMaterial",
       {200, ok({{{"fId", "f-corn"},
                  {"fName", "Corn"},
                  {"feedclassName", "Grain"},
                  {"price", "9"},
                  {"dryMatter", "1"},
                  {"modifiedAt", "s1"}},
                 {{"fId", "f-hay"},
                  {"fName", "Hay"},
                  {"feedclassName", "Forage"},
                  {"price", "1.5"},
                  {"dryMatter", "~"},
                  {"modifiedAt", "s2"}},
                 {{"fId", "f-soy"},
                  {"fName", "Soy"},
                  {"feedclassName", "Grain"},
                  {"price", ""},
                  {"dryMatter", "91"},
                  {"modifiedAt", "s3"}}})
                 .dump()}},
      {"getFormula",
       {200, ok({{{"ftId", "t-a"},
                  {"ftName", "TMR-A"},
                  {"modifiedAt", "new"},
                  {"feedList",
                   {{{"fId", "f-corn"},
                     {"fName", "Corn"},
                     {"fodderWeight", "12"},
                     {"mixNo", "1"},
                     {"autosecond", "10"},
                     {"allowableError", "3"}},
                    {{"fId", "f-soy"},
                     {"fName", "Soy"},
                     {"fodderWeight", "4"},
                     {"mixNo", "2"},
                     {"autosecond", ""},
                     {"allowableError", ""}}}}}})
                 .dump()}},
  };
}

// The tests share one server and one database, and each leaves its rows behind. The first relies
// on the untouched farm and on a peer that has seen no request, so it must run before the others.
class Pull : public testing_support::AppSuite {
 protected:
  inline static Platform platform;
  inline static std::unique_ptr<StubPeer> peer;

  // The peer comes first because the server's settings need its address.
  static void SetUpTestSuite() {
    peer = std::make_unique<StubPeer>([](const httplib::Request& q, httplib::Response& r) { platform.answer(q, r); });
    start("partner_pull", farm, [](setting::Settings& s) {
      testing_support::linkToPartner(s, peer->url());
      // Shorter than the 1500 ms a delayed answer takes. The 64 KiB limit below is likewise under
      // the 70 KiB pen name of the failing cases and above the good answers.
      s.server.BOVISTimeout = std::chrono::milliseconds(500);
      s.server.BOVISAnswerMax = 64 * 1024;
    });
  }
  static void TearDownTestSuite() {
    // The static method here hides the base one, so it is called by name; the server goes before
    // the peer it sends requests to.
    AppSuite::TearDownTestSuite();
    peer.reset();
  }
  // Runs the whole pull: this one route fetches five kinds in turn, not just the pens its name
  // mentions.
  static json pull() {
    return app->post("/authdata/getDorm", {{"pastureid", "1"}}, testing_support::AppServer::token("clerk"));
  }
  // Reads the database directly, as text, so a decimal shows its scale ("50.00") and a null reads
  // "NULL".
  static Rows rows(const std::string& sql) { return testing_support::textRows(app->context().pool, sql); }
};

TEST_F(Pull, MergesEveryKindIntoThePasturesTables) {
  platform.answers = goodAnswers();
  EXPECT_EQ(pull(), (json{{"code", 200}, {"data", nullptr}, {"msg", "ok"}}));

  const auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 5u);
  // The order matters for links: a feed finds its class by name in feedclass, and a formula line
  // its feed. Soy is new in this very pull, so its line in TMR-A would have no feed to point at if
  // formulas came first.
  const char* order[] = {"getMaterialCategory", "getCowCategory", "getDorm", "getMaterial", "getFormula"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(requests[i].path, std::string("/bovis-cow/api/tmr/") + order[i]);
    // Compared as raw text: the number 5120, not the pasture id 1 that the caller posted.
    EXPECT_EQ(requests[i].body, R"({"farmId":5120})");
    EXPECT_EQ(requests[i].get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].get_header_value("Charset"), "UTF-8");
  }

  // The class id lands in both fccode and backup1; the platform sends no big class and no order,
  // so those columns end as 精粗各半 and 0.
  EXPECT_EQ(rows("SELECT fcname, fccode, backup1, bigfeedclassname, sort FROM feedclass ORDER BY fcname"),
            (Rows{{"Forage", "c2", "c2", "精粗各半", "0"}, {"Grain", "c1", "c1", "精粗各半", "0"}}));
  EXPECT_EQ(rows("SELECT classname, classcode FROM cowclass"), (Rows{{"Lactating", "L1"}}));

  // Pens: P3 missing from the answer ends disabled, P2 stays disabled, P4 and P5 are new and enabled.
  EXPECT_EQ(rows("SELECT bname, enable, backup2 FROM bar WHERE pastureid = 1 ORDER BY bname"),
            (Rows{{"P1", "1", "m1"}, {"P2", "0", "m2"}, {"P3", "0", "old"}, {"P4", "1", "m4"}, {"P5", "1", "m5"}}));
  // P1 keeps its ratio of 50%: 60 of its 120 cows counted x 15 kg = 900, plus 20 kg supplement;
  // its shift of 50% gets 460 kg. P2: no cows, no demand, and no supplement
  // rate rather than a division by zero. P4, new: 35% of 120 cows = 42.
  // P5, new with neither count nor ratio: 0.
  EXPECT_EQ(rows("SELECT barname, ccount, ratio, ccountratio, ftweight, feedweight FROM feedp WHERE pastureid = 1 "
                 "ORDER BY barname"),
            (Rows{{"P1", "120", "50.00", "60.00", "900.00", "920.00"},
                  {"P2", "0", "100.00", "0.00", "0.00", "0.00"},
                  {"P4", "120", "35.00", "42.00", "0.00", "0.00"},
                  {"P5", "0", "0.00", "0.00", "0.00", "0.00"}}));
  // P1's shift gets 50 % of 920 = 460 kg, and the supplement's share is 20 / 920 = 0.0217. P4 and
  // P5 get no rows here, since the pull adds pens to feedp but no shifts.
  EXPECT_EQ(rows("SELECT barid, cowcount, ccountradio, weight, ptsrate FROM fpdetail ORDER BY barid"),
            (Rows{{"11", "120", "50.0000", "460.00", "0.0217"}, {"12", "0", "100.0000", "0.00", "0.0000"}}));
  // Called for the pens that had a shift, P1 and P2: not for the disabled P3, nor for the new P4
  // and P5.
  EXPECT_EQ(rows("SELECT name, a, b FROM proc_calls WHERE name = 'pen' ORDER BY n"),
            (Rows{{"pen", "11", "1"}, {"pen", "12", "1"}}));

  // Feeds: Corn's stamp is unchanged, so it is not written; Hay's "~" keeps its
  // dry matter but records 0; Soy's empty price counts 0.
  EXPECT_EQ(rows("SELECT fname, uprice, dry, fclass, fclassid = (SELECT id FROM feedclass WHERE fcname = fclass), "
                 "backup2 FROM feed WHERE pastureid = 1 ORDER BY fname"),
            (Rows{{"Corn", "2.50", "88.000", "NULL", "NULL", "s1"},
                  {"Hay", "1.50", "90.000", "Forage", "1", "s2"},
                  {"Soy", "0.00", "91.000", "Grain", "1", "s3"}}));
  // Corn has no row: feednur gains one for each feed the pull writes, and Corn was skipped for its
  // unchanged stamp.
  EXPECT_EQ(rows("SELECT fname, price, dry, fid = (SELECT id FROM feed WHERE feed.fname = feednur.fname) FROM feednur "
                 "ORDER BY fname"),
            (Rows{{"Hay", "1.50", "0.000", "1"}, {"Soy", "0.00", "91.000", "1"}}));

  // Formulas: TMR-A's lines replaced; Corn keeps its 30 s of mixing whatever the platform sends.
  EXPECT_EQ(rows("SELECT backup2 FROM feedtemplet WHERE tname = 'TMR-A'"), (Rows{{"new"}}));
  // mixNo becomes sort. Hay is gone since the answer's feedList lacks it, and Soy, with no earlier
  // line to take seconds from, has its empty autosecond stored as 0.
  EXPECT_EQ(rows("SELECT fname, fweight, sort, autosecond, autosecondname, feedgroup, fid = (SELECT id FROM feed WHERE "
                 "feed.fname = ftdetail.fname) FROM ftdetail ORDER BY sort"),
            (Rows{{"Corn", "12.00", "1", "30", "30", "Corn", "1"}, {"Soy", "4.00", "2", "0", "", "Soy", "1"}}));
  // The allowed error arrives with the formula line but is kept on the feed, so Corn gets 3.00
  // although its own row was skipped above.
  EXPECT_EQ(rows("SELECT fname, allowratio FROM feed WHERE fname IN ('Corn', 'Soy') ORDER BY fname"),
            (Rows{{"Corn", "3.00"}, {"Soy", "NULL"}}));
  // Here a is the formula's id and b its type, the fttypeid 1 of the farm; two calls are expected
  // for the one formula.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM proc_calls WHERE name = 'formula' AND a = 500 AND b = 1"), (Rows{{"2"}}));
}

TEST_F(Pull, AFailingKindAnswersItsPrefixAndChangesNothingOfThatKind) {
  platform.answers = goodAnswers();
  // One good pull first, so that repeating the good data later changes nothing and the two
  // snapshots below stay valid whichever kind fails.
  ASSERT_EQ(pull()["msg"], "ok");
  // IFNULL matters: GROUP_CONCAT leaves out a row when one of its parts is null, and a pen without
  // a stamp would go unwatched.
  const std::string pensBefore =
      rows("SELECT GROUP_CONCAT(bname, enable, IFNULL(backup2, '') ORDER BY id) FROM bar")[0][0];
  const std::string feedpBefore = rows("SELECT GROUP_CONCAT(barname, ccount, ratio ORDER BY id) FROM feedp")[0][0];
  const struct {
    const char* kind;
    int status;
    std::string body;
    std::string answer;
  } cases[] = {
      {"getDorm", 200, R"({"status":1,"message":"no such farm","data":[]})",
       "栏舍同步失败：the platform answered status 1: no such farm"},
      {"getDorm", 502, "<html>Bad Gateway</html>", "栏舍同步失败：the platform answered HTTP 502"},
      {"getDorm", 200, "not json", "栏舍同步失败：the platform's answer cannot be read"},
      {"getDorm", 200, R"({"status":0,"message":"ok","data":null})", "栏舍同步失败：the platform's answer has no data"},
      // An empty pen list would disable every pen: it fails instead.
      {"getDorm", 200, R"({"status":0,"data":[]})", "栏舍同步失败：the platform answered no pens; no pen was disabled"},
      {"getDorm", 200, ok({{{"penId", "p1"}, {"penName", std::string(70 * 1024, 'P')}}}).dump(),
       "栏舍同步失败：the platform's answer exceeds 64 KiB"},
      // The third pen's ratio is no number: the first two pens' changes go too.
      {"getDorm", 200,
       ok({{{"penId", "p1"}, {"penName", "P1"}, {"cowCount", 7}, {"ccountRatio", "10"}},
           {{"penId", "p9"}, {"penName", "P9"}, {"cowCount", 7}, {"ccountRatio", "10"}},
           {{"penId", "p8"}, {"penName", "P8"}, {"cowCount", 7}, {"ccountRatio", "ten"}}})
           .dump(),
       "栏舍同步失败："},
      {"getFormula", 200, R"({"status":2,"message":"busy"})", "配方同步失败：the platform answered status 2: busy"},
      {"getMaterial", 0, "", "饲料同步失败：Operation timed out after "},  // past BOVISTimeout
  };
  for (const auto& c : cases) {
    platform.answers = goodAnswers();  // the same data again changes nothing
    platform.answers[c.kind] = {c.status, c.body};
    const json answer = pull();
    EXPECT_EQ(answer["msg"], "fail") << c.body;
    // A prefix is enough: the timeout message goes on with measured times, and the case of the bad
    // ratio gives just the kind.
    EXPECT_TRUE(answer["data"].get<std::string>().starts_with(c.answer)) << answer;
    // In the bad ratio case P1 would go from 120 cows to 7 and P9 would be added before P8 fails;
    // neither may remain, so the pens of one answer are stored as a whole or not at all.
    EXPECT_EQ(rows("SELECT GROUP_CONCAT(bname, enable, IFNULL(backup2, '') ORDER BY id) FROM bar")[0][0], pensBefore)
        << c.body;
    EXPECT_EQ(rows("SELECT GROUP_CONCAT(barname, ccount, ratio ORDER BY id) FROM feedp")[0][0], feedpBefore) << c.body;
  }
  // Kinds pulled before the failing one stay.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cowclass WHERE classname = 'Dry'")[0][0], "0");
  // getMaterialCategory is left to the empty default. getCowCategory is asked before getDorm, so
  // Dry is stored by the time the pens fail.
  platform.answers = {{"getCowCategory", {200, ok({{{"cowClassCode", "D"}, {"cowClassName", "Dry"}}}).dump()}},
                      {"getDorm", {200, "not json"}}};
  EXPECT_EQ(pull()["msg"], "fail");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cowclass WHERE classname = 'Dry'")[0][0], "1");
}

// Every number the pull writes may come as empty text: it counts as 0 (an
// empty allowed error keeps the feed's own), in strict SQL mode too.
TEST_F(Pull, EmptyNumbersCountAsZero) {
  const json corn = {{"fId", "f-corn"}, {"fName", "Corn"}, {"fodderWeight", "12"}, {"mixNo", "1"}, {"autosecond", "5"}};
  const json hay = {{"fId", "f-hay"}, {"fName", "Hay"}, {"fodderWeight", "3"}, {"mixNo", "1"}, {"allowableError", "2"}};
  // A new formula of one line, `field` of it empty.
  auto formula = [](const char* name, json line, const char* field) {
    // line is a copy, so emptying a field leaves corn and hay whole for the next case.
    line[field] = "";
    return json{{"ftId", name}, {"ftName", name}, {"modifiedAt", "e1"}, {"feedList", json::array({line})}};
  };
  // Ends in mid-condition: each case that uses it adds the quoted formula name and the closing
  // bracket.
  const std::string linesOf =
      "SELECT fweight, sort, autosecond FROM ftdetail WHERE ftid = (SELECT id FROM feedtemplet WHERE tname = ";
  const struct {
    const char* field;
    const char* kind;
    json item;  // added to the kind's good answer
    std::string query;
    Rows stored;
  } cases[] = {
      {"cowCount",
       "getDorm",
       {{"penId", "p6"}, {"penName", "P6"}, {"cowCount", ""}, {"ccountRatio", "35%"}},
       "SELECT ccount, ratio, ccountratio FROM feedp WHERE barname = 'P6'",
       {{"0", "35.00", "0.00"}}},
      {"ccountRatio",
       "getDorm",
       {{"penId", "p7"}, {"penName", "P7"}, {"cowCount", "10"}, {"ccountRatio", ""}},
       "SELECT ccount, ratio, ccountratio FROM feedp WHERE barname = 'P7'",
       {{"10", "0.00", "0.00"}}},
      {"price",
       "getMaterial",
       {{"fId", "f-oat"}, {"fName", "Oat"}, {"price", ""}, {"dryMatter", "87"}, {"modifiedAt", "e1"}},
       "SELECT f.uprice, f.dry, n.price, n.dry FROM feed f JOIN feednur n ON n.fid = f.id WHERE f.fname = 'Oat'",
       {{"0.00", "87.000", "0.00", "87.000"}}},
      {"dryMatter",
       "getMaterial",
       {{"fId", "f-rye"}, {"fName", "Rye"}, {"price", "2"}, {"dryMatter", ""}, {"modifiedAt", "e1"}},
       "SELECT f.uprice, f.dry, n.price, n.dry FROM feed f JOIN feednur n ON n.fid = f.id WHERE f.fname = 'Rye'",
       {{"2.00", "0.000", "2.00", "0.000"}}},
      {"fodderWeight",
       "getFormula",
       formula("TMR-W", corn, "fodderWeight"),
       linesOf + "'TMR-W')",
       {{"0.00", "1", "5"}}},
      {"mixNo", "getFormula", formula("TMR-M", corn, "mixNo"), linesOf + "'TMR-M')", {{"12.00", "0", "5"}}},
      {"autosecond", "getFormula", formula("TMR-S", corn, "autosecond"), linesOf + "'TMR-S')", {{"12.00", "1", "0"}}},
      {"allowableError",
       "getFormula",
       formula("TMR-E", hay, "allowableError"),
       "SELECT allowratio FROM feed WHERE pastureid = 1 AND fname = 'Hay'",
       {{"NULL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    platform.answers = goodAnswers();
    json answer = json::parse(platform.answers[c.kind].second);
    // Pens, feeds and formulas are added under unused names, so what the query reads comes from
    // this case. The last one reads Hay, whose allowed error was not set before and must stay NULL
    // rather than become 0.
    answer["data"].push_back(c.item);
    platform.answers[c.kind].second = answer.dump();
    // Strict mode rejects an empty string in a number column, which would fail the pull, so "ok"
    // here is half of the check.
    EXPECT_EQ(pull(), (json{{"code", 200}, {"data", nullptr}, {"msg", "ok"}}));
    EXPECT_EQ(rows(c.query), c.stored);
  }
}

TEST(PullWithApiKey, EveryRequestCarriesTheKeyInItsHeader) {
  testing_support::TempDir logs;
  ASSERT_TRUE(logging::start(logs.path(), testing_support::testLogSettings(), std::chrono::hours(24)));
  StubPeer peer([](const httplib::Request& q, httplib::Response& r) {
    // The pull needs at least one pen from getDorm; this one carries no count, ratio or stamp, and
    // the pull still succeeds.
    const bool pens = q.path.ends_with("/getDorm");
    r.set_content(ok(pens ? json{{{"penId", "p1"}, {"penName", "P1"}}} : json::array()).dump(), "application/json");
  });
  const struct {
    const char* header;  // as configured; empty: the default
    const char* sent;
  } cases[] = {{"", "X-API-Key"}, {"X-Farm-Key", "X-Farm-Key"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    testing_support::AppServer server("partner_key", "", [&](setting::Settings& s) {
      testing_support::linkToPartner(s, peer.url());
      s.server.BOVISApiKey = "k-0123456789";
      s.server.BOVISApiKeyHeader = c.header;
    });
    // The peer outlives the server of each case and keeps its requests, so each case looks from
    // here on.
    const std::size_t before = peer.requests().size();
    EXPECT_EQ(server.post("/authdata/getDorm", {{"pastureid", "1"}}, testing_support::AppServer::token("clerk"))["msg"],
              "ok");
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), before + 5);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].get_header_value(c.sent), "k-0123456789") << requests[i].path;
    }
  }
  const std::string logged = testing_support::logText(logs.path());
  // Shows that the pull did write to the log that was read; without it the search for the key
  // would pass on an empty log.
  EXPECT_NE(logged.find("GetDorm feedpData:"), std::string::npos);
  EXPECT_EQ(logged.find("k-0123456789"), std::string::npos);
  logging::stop();
  // Without a key no such header goes out.
  testing_support::AppServer keyless("partner_keyless", "",
                                     [&](setting::Settings& s) { testing_support::linkToPartner(s, peer.url()); });
  const std::size_t before = peer.requests().size();
  keyless.post("/authdata/getDorm", {{"pastureid", "1"}}, testing_support::AppServer::token("clerk"));
  const auto requests = peer.requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_FALSE(requests.back().has_header("X-API-Key"));
  // A key that would start a header line of its own is never sent.
  testing_support::AppServer broken("partner_badkey", "", [&](setting::Settings& s) {
    testing_support::linkToPartner(s, peer.url());
    s.server.BOVISApiKey = "k\r\nX-Other: 1";
  });
  const std::size_t sentBefore = peer.requests().size();
  const json answer =
      broken.post("/authdata/getDorm", {{"pastureid", "1"}}, testing_support::AppServer::token("clerk"));
  // The prefix is that of the feed classes, the first kind asked: the pull ends there, with no
  // request sent.
  EXPECT_EQ(answer["data"], "饲料分类同步失败：[server] BOVISApiKey holds a control character");
  EXPECT_EQ(peer.requests().size(), sentBefore);
}

TEST(PullSwitchedOff, AnswersOkAndSendsNothing) {
  StubPeer peer([](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
  testing_support::AppServer server("partner_off", "", [&](setting::Settings& s) {
    s.server.BOVIS = "01";
    // The peer's address is set and working, so the silence must come from the switch BOVIS =
    // "01".
    s.server.BOVISURL = peer.url();
  });
  // The same answer as a pull that succeeded: a caller cannot tell from it that nothing was
  // fetched.
  EXPECT_EQ(server.post("/authdata/getDorm", {{"pastureid", "1"}}, testing_support::AppServer::token("clerk")),
            (json{{"code", 200}, {"data", nullptr}, {"msg", "ok"}}));
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
