// Recording and listing stock movements: what is written, and every request
// that is refused without writing a row.
#include <gtest/gtest.h>

#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Pasture 3 has feed 30; feed 9 belongs to pasture 2.
constexpr const char* setup = R"sql(
INSERT INTO feed (id, pastureid, fname) VALUES (30, 3, '玉米青贮'), (31, 3, '豆粕'), (9, 2, '燕麦草');
)sql";

// Starts the app once for the suite, so the tests share one feedstock table. The listing test
// expects exactly three movements in pasture 3; another test that leaves a row there would break
// it. add sends its fields bare, list wraps them in parammaps.
class Stock : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("inventory_stock", setup); }
  static json add(const json& body) { return app->post("/authdata/stock/add", body, AppServer::token("manager")); }
  static json list(const json& parammaps) {
    return app->post("/authdata/stock/list", {{"parammaps", parammaps}}, AppServer::token("manager"));
  }
  // Counts the rows of all pastures, so a row written under a wrong pasture shows as well. The
  // count stays text, which is enough for comparing.
  static std::string rows() {
    return testing_support::textRows(context().pool, "SELECT COUNT(*) FROM feedstock").at(0).at(0);
  }
};

// An accepted movement from which the refusal test changes one field at a time, so that a 400 can
// be put down to that field. The listing test adds it unchanged and expects success.
const json delivery = {{"pastureid", "3"},     {"feedid", "30"},   {"kind", "delivery"},
                       {"date", "2026-12-30"}, {"weight", "2500"}, {"note", "truck 4"}};

TEST_F(Stock, EveryRefusalWritesNothing) {
  struct Case {
    const char* what;
    const char* key;
    // JSON and not text, so that a number such as -5 can be sent beside strings.
    json value;
  };
  const Case cases[] = {
      {"unknown kind", "kind", "sale"},
      {"no kind", "kind", ""},
      {"another pasture's feed", "feedid", "9"},
      {"a feed that does not exist", "feedid", "99"},
      {"a feed id that is not a number", "feedid", "abc"},
      {"no pasture", "pastureid", ""},
      {"weight not a number", "weight", "2,5 t"},
      {"weight empty", "weight", ""},
      {"weight not finite", "weight", "nan"},
      {"weight negative", "weight", -5},
      {"weight too large for the table", "weight", "1e12"},
      {"date not a date", "date", "yesterday"},
      {"date that does not exist", "date", "2026-02-30"},
      {"date in another form", "date", "30.12.2026"},
      {"note too long", "note", std::string(256, 'x')},
  };
  const std::string before = rows();
  for (const Case& c : cases) {
    // A fresh copy per case; otherwise the first bad field would stay and spoil the later ones.
    json body = delivery;
    body[c.key] = c.value;
    const json answer = add(body);
    EXPECT_EQ(answer["code"], 400) << c.what << ": " << answer;
    // The type is tested first because get<std::string>() throws on anything but a string.
    EXPECT_TRUE(answer["data"].is_string() && !answer["data"].get<std::string>().empty()) << c.what;
    EXPECT_EQ(rows(), before) << c.what;
  }
  // A negative count is refused as well: a count is measured.
  json count = delivery;
  count["kind"] = "count";
  count["weight"] = "-1";
  EXPECT_EQ(add(count)["code"], 400);
  EXPECT_EQ(rows(), before);
}

// Adds the days 12-30, 12-01 and 12-15 and expects 12-01, 12-15, 12-30, so a list in order of
// insertion would fail.
TEST_F(Stock, AddedMovementsAreListedByDayAndId) {
  const json first = add(delivery);
  ASSERT_EQ(first["msg"], "ok") << first;
  ASSERT_TRUE(first["data"]["id"].is_string());
  // Numbers as JSON numbers too; a count of 0 (an empty silo) is a count.
  const json counted =
      add({{"pastureid", 3}, {"feedid", 30}, {"kind", "count"}, {"date", "2026-12-01"}, {"weight", 0}});
  ASSERT_EQ(counted["msg"], "ok") << counted;
  const json other =
      add({{"pastureid", "3"}, {"feedid", "31"}, {"kind", "delivery"}, {"date", "2026-12-15"}, {"weight", 12.345}});
  ASSERT_EQ(other["msg"], "ok") << other;

  const json all = list({{"pastureid", "3"}, {"feedid", ""}, {"startTime", "2026-01-01"}, {"stopTime", "2026-12-31"}});
  ASSERT_EQ(all["msg"], "ok") << all;
  ASSERT_EQ(all["data"].size(), 3u) << all;
  EXPECT_EQ(all["data"][0]["kind"], "count");
  EXPECT_EQ(all["data"][0]["date"], "2026-12-01");
  EXPECT_EQ(all["data"][0]["weight"], 0.0);
  EXPECT_EQ(all["data"][1]["feed"], "豆粕");
  EXPECT_EQ(all["data"][1]["weight"], 12.35);  // two decimals, as the table keeps it
  const json& truck = all["data"][2];
  EXPECT_EQ(truck["id"], first["data"]["id"]);
  EXPECT_EQ(truck["feedid"], "30");
  EXPECT_EQ(truck["feed"], "玉米青贮");
  EXPECT_EQ(truck["weight"], 2500.0);
  EXPECT_EQ(truck["note"], "truck 4");
  EXPECT_EQ(truck["createdby"], "manager");
  // The time varies, so its length alone is checked: a date, a separator and hh:mm:ss make 10 + 1
  // + 8 = 19 characters.
  EXPECT_EQ(truck["createdat"].get<std::string>().size(), 19u);

  // One feed; a range that leaves the count out; another pasture sees nothing.
  EXPECT_EQ(list({{"pastureid", "3"}, {"feedid", "31"}})["data"].size(), 1u);
  // Starting on 12-02 drops the count of 12-01 and leaves 12-15 and 12-30; the empty stopTime sets
  // no end.
  EXPECT_EQ(list({{"pastureid", "3"}, {"startTime", "2026-12-02"}, {"stopTime", ""}})["data"].size(), 2u);
  EXPECT_EQ(list({{"pastureid", "2"}})["data"], json::array());
  EXPECT_EQ(list({{"pastureid", "3"}, {"startTime", "2026-13-01"}})["code"], 400);
}

}  // namespace
