#include "api/trees.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "db/catalogue.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/request.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Menus of pasture 3 in three levels (pasture 4 hangs a row under menu 1), a
// menu that is its own parent; farms with feedings; equipment with upkeep plans.
constexpr const char* setup = R"sql(
CREATE TABLE menu (id INT NOT NULL PRIMARY KEY, parentid INT NOT NULL, pastureid INT NOT NULL,
                   title VARCHAR(20) NOT NULL, haschildren INT NOT NULL);
INSERT INTO menu VALUES
  (1, 0, 3, 'feed', 2), (2, 0, 3, 'herd', 1), (3, 0, 3, 'empty', 2), (4, 0, 3, 'about', 0),
  (11, 1, 3, 'plans', 1), (12, 1, 3, 'mixes', 0), (111, 11, 3, 'daily', 0), (21, 2, 3, 'cows', 0),
  (13, 1, 4, 'foreign', 0), (5, 0, 4, 'other', 0),
  (90, 90, 9, 'loop', 1);
CREATE TABLE farm (id INT NOT NULL PRIMARY KEY, pastureid INT NULL);
INSERT INTO farm VALUES (1, 5), (2, 6), (3, 7), (4, 7), (5, 7), (6, 7);
CREATE TABLE feeding (id INT NOT NULL PRIMARY KEY, pastureid INT NOT NULL, qty INT NOT NULL, note VARCHAR(20) NULL,
                      fedat DATETIME NOT NULL);
INSERT INTO feeding VALUES (1, 5, 5, NULL, '2024-03-05 08:30:00'), (2, 5, 7, 'wet', '2024-03-06 00:00:00'),
  (3, 6, 2, 'dry', '2024-03-07 12:00:00');
CREATE TABLE equipment (id BIGINT NOT NULL PRIMARY KEY, eqName VARCHAR(20) NOT NULL);
INSERT INTO equipment VALUES (1, 'mixer'), (2, 'loader');
INSERT INTO seviceplan (id, eqId, month, upkeepName) VALUES
  (10, 1, '2020-03', 'oil'), (11, 1, '2020-03', 'belt'), (12, 1, '2020-04', 'tyre'), (13, 2, '2099-03', 'blade');
INSERT INTO bigupkeep (id, seviceplanId, plantime, flowCompeleted, pushbackId) VALUES
  (100, 10, '2020-03-05', '2', 'p1'), (101, 11, '2020-03-15', '1', NULL),
  (102, 10, '2020-03-20', NULL, 'p2'), (103, 10, '2020-03-20', '3', 'p3'),
  (104, 12, '2020-04-07', '0', NULL), (105, 13, '2099-03-05', '1', NULL);
CREATE TABLE bintree (id VARBINARY(8) NOT NULL, parent VARBINARY(8) NOT NULL, haschildren INT NOT NULL);
INSERT INTO bintree VALUES (0x61FF, '0', 1), (0x62, 0x61FF, 0);
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('binNodes', 'SELECT id, haschildren FROM bintree WHERE parent = ?', 'id'),
  ('menus', 'SELECT id, title, haschildren FROM menu WHERE pastureid = 3 AND parentid = ? ORDER BY id', 'id'),
  ('menusOf', 'SELECT id, title, haschildren FROM menu WHERE pastureid = ? AND parentid = ? ORDER BY id', 'pastureid, id'),
  ('menusOfSpaced', 'SELECT id, title, haschildren FROM menu WHERE pastureid = ? AND parentid = ? ORDER BY id', 'pastureid , id'),
  ('menusUnder', 'SELECT id, haschildren FROM menu WHERE parentid = ?', 'id'),
  ('menusSeenBy', 'SELECT id, ? AS who, 0 AS haschildren FROM menu WHERE pastureid = 3 AND parentid = ? ORDER BY id',
   'jwt_username, id'),
  ('menusEverywhere', 'SELECT id, haschildren FROM menu WHERE id IN (1, 2) AND ? IS NOT NULL ORDER BY id', 'id'),
  ('menusFailingBelow',
   'SELECT id, title, haschildren FROM menu WHERE pastureid = 3 AND parentid = IF(? = 0, 0, (SELECT id FROM menu)) ORDER BY id', 'id'),
  ('farms', 'SELECT id, pastureid FROM farm ORDER BY id', NULL),
  ('feedingsOf', 'SELECT id, qty, note, fedat FROM feeding WHERE pastureid = ? ORDER BY id', 'PastureId'),
  ('feedingsBroken', 'SELECT * FROM nosuch WHERE pastureid = ?', 'PastureId'),
  ('ghostFarms', 'SELECT * FROM ghost', NULL),
  ('equipment', 'SELECT id, eqName FROM equipment ORDER BY id', NULL),
  ('equipmentID', 'SELECT id AS ID, eqName FROM equipment ORDER BY id', NULL);
INSERT INTO err_msg (err, msg) VALUES (CONCAT('Table ''', DATABASE(), '.ghost'' doesn''t exist'), '没有这个表');
)sql";

constexpr const char* xlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The menus of pasture 3.
const json menuTree = json::parse(R"([
  {"id": 1, "title": "feed", "haschildren": 2, "children": [
    {"id": 11, "title": "plans", "haschildren": 1, "children": [{"id": 111, "title": "daily", "haschildren": 0}]},
    {"id": 12, "title": "mixes", "haschildren": 0}]},
  {"id": 2, "title": "herd", "haschildren": 1, "children": [{"id": 21, "title": "cows", "haschildren": 0}]},
  {"id": 3, "title": "empty", "haschildren": 2, "children": []},
  {"id": 4, "title": "about", "haschildren": 0}])");

std::vector<std::string> ids(const json& rows) {
  std::vector<std::string> out;
  for (const json& row : rows) out.push_back(endpoint::textOf(row["id"]));
  return out;
}

class TreesTest : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    // This comes before start(), so the application works in UTC from the beginning and the
    // expected times can end in Z. tzset() makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);  // date-times are written with the local offset
    tzset();
    start("trees", setup);
    alice = AppServer::token("alice");
  }

  static json post(const std::string& path, const json& body) { return app->post("/authdata/" + path, body, alice); }

  inline static std::string alice;
};

TEST_F(TreesTest, MenusDescendToTheLeaves) {
  const struct {
    const char* path;
    json body;
  } cases[] = {
      {"GetRecuDataByName", {{"name", "menus"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}}},
      {"rolemenus", {{"name", "menus"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}}},
      // The child levels keep the pasture and take the row's id.
      {"GetRecuDataByName", {{"name", "menusOf"}, {"idname", "id"}, {"params", {"3", "0"}}}},
      {"GetRecuDataByName", {{"name", "menusOf"}, {"idname", "id"}, {"parammaps", {{"pastureid", 3}, {"id", 0}}}}},
      {"GetRecuDataByName",
       {{"name", "menusOfSpaced"}, {"idname", "id"}, {"parammaps", {{"pastureid", "3"}, {"id", "0"}}}}},
      {"GetRecuDataByName", {{"name", "menusOfSpaced"}, {"idname", "id"}, {"params", {3, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.dump());
    EXPECT_EQ(post(c.path, c.body), (json{{"code", 200}, {"data", menuTree}, {"msg", "ok"}}));
  }
}

TEST_F(TreesTest, PositionalParamsNeverNameTheCaller) {
  const json answer =
      post("GetRecuDataByName", {{"name", "menusSeenBy"}, {"idname", "id"}, {"params", {"mallory", "0"}}});
  ASSERT_EQ(answer["msg"], "ok") << answer;
  ASSERT_FALSE(answer["data"].empty()) << answer;
  for (const json& row : answer["data"]) EXPECT_EQ(row["who"], "alice") << row;
}

TEST_F(TreesTest, CyclicDataEnds) {
  const json answer =
      post("GetRecuDataByName", {{"name", "menusUnder"}, {"idname", "id"}, {"parammaps", {{"id", 90}}}});
  ASSERT_EQ(answer["msg"], "ok");
  int levels = 0;
  for (const json* rows = &answer["data"]; rows;) {
    ASSERT_TRUE(rows->is_array());
    ASSERT_EQ(rows->size(), 1u);
    const json& row = (*rows)[0];
    EXPECT_EQ(row["id"], 90);
    ++levels;
    rows = row.contains("children") ? &row.at("children") : nullptr;
  }
  EXPECT_EQ(levels, api::maxTreeDepth);

  // Every level again two rows with children: the number of statements bounds the walk.
  const json branching =
      post("GetRecuDataByName", {{"name", "menusEverywhere"}, {"idname", "id"}, {"parammaps", {{"id", 1}}}});
  ASSERT_EQ(branching["msg"], "ok");
  int queried = 0, deepest = 0;
  auto walk = [&](auto& self, const json& rows, int depth) -> void {
    deepest = std::max(deepest, depth);
    for (const json& row : rows) {
      if (auto children = row.find("children"); children != row.end()) {
        ++queried;
        self(self, *children, depth + 1);
      }
    }
  };
  walk(walk, branching["data"], 1);
  EXPECT_LE(queried + 1, api::maxTreeQueries);
  EXPECT_LE(deepest, api::maxTreeDepth);
}

TEST_F(TreesTest, FailuresOfTheFirstAndOfDeeperLevels) {
  EXPECT_EQ(post("GetRecuDataByName", {{"name", "nosuch"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}})["msg"],
            "fail");

  // The statement fails for every id but 0: the first level stands, the levels below are null.
  const json answer =
      post("GetRecuDataByName", {{"name", "menusFailingBelow"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}});
  ASSERT_EQ(answer["msg"], "ok");
  EXPECT_EQ(answer["data"], json::parse(R"([
      {"id": 1, "title": "feed", "haschildren": 2, "children": null},
      {"id": 2, "title": "herd", "haschildren": 1, "children": null},
      {"id": 3, "title": "empty", "haschildren": 2, "children": null},
      {"id": 4, "title": "about", "haschildren": 0}])"));
}

TEST_F(TreesTest, ABodyNestedTooDeepReadsAsNone) {
  const std::string deep(100000, '[');
  const json answer = app->postRaw(
      "/authdata/GetRecuDataByName",
      R"({"name": "menus", "idname": "id", "params": )" + deep + std::string(deep.size(), ']') + "}", alice);
  EXPECT_EQ(answer["msg"], "fail");  // no statement named
}

TEST_F(TreesTest, PagesTakeTheirSizeFromTheirOwnKey) {
  // GetArrList takes its page size from pagecount and GetRJSBData from plancount. The two keys
  // always differ here, so a mix-up shows: in the last case plancount 2 gives farms 3 and 4, while
  // pagecount 5 would give only farm 6 on page 2.
  const struct {
    const char* path;
    json paging;
    std::vector<std::string> ids;
  } cases[] = {
      {"GetArrList", {{"offset", 1}, {"pagecount", 2}, {"plancount", 5}}, {"1", "2"}},
      {"GetArrList", {{"offset", 2}, {"pagecount", 2}, {"plancount", 5}}, {"3", "4"}},
      {"GetRJSBData", {{"offset", 1}, {"pagecount", 2}, {"plancount", 5}}, {"1", "2", "3", "4", "5"}},
      {"GetRJSBData", {{"offset", 2}, {"pagecount", 5}, {"plancount", 2}}, {"3", "4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.paging.dump());
    json body = c.paging;
    body["name"] = "farms";
    body["name1"] = "feedingsOf";
    const json answer = post(c.path, body);
    ASSERT_EQ(answer["msg"], "ok");
    EXPECT_EQ(ids(answer["data"]["list"]), c.ids);
    EXPECT_EQ(answer["data"]["total"], 6);
  }
}

TEST_F(TreesTest, EachPageRowGetsItsSubListAsText) {
  for (const char* path : {"GetArrList", "GetRJSBData"}) {
    SCOPED_TRACE(path);
    json answer = post(path, {{"name", "farms"}, {"name1", "feedingsOf"}});
    ASSERT_EQ(answer["msg"], "ok");
    const json& list = answer["data"]["list"];
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0]["arrList"], json::parse(R"([
        {"id": "1", "qty": "5", "note": "", "fedat": "2024-03-05T08:30:00Z"},
        {"id": "2", "qty": "7", "note": "wet", "fedat": "2024-03-06T00:00:00Z"}])"));
    EXPECT_EQ(list[1]["arrList"],
              json::parse(R"([{"id": "3", "qty": "2", "note": "dry", "fedat": "2024-03-07T12:00:00Z"}])"));
    EXPECT_EQ(list[2]["arrList"], json::array());

    // A failing sub-list statement leaves the page standing.
    answer = post(path, {{"name", "farms"}, {"name1", "feedingsBroken"}});
    ASSERT_EQ(answer["msg"], "ok");
    for (const json& row : answer["data"]["list"]) EXPECT_EQ(row["arrList"], nullptr);
  }
}

TEST_F(TreesTest, PagesOfAnUnknownOrFailingStatement) {
  const std::string ghost = "Table '" + app->database().name() + ".ghost' doesn't exist";
  for (const char* path : {"GetArrList", "GetRJSBData"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(post(path, {{"name", "nosuch"}, {"name1", "feedingsOf"}}),
              json::parse(R"({"code":200,"data":null,"msg":"ok"})"));
    // The database's own text, not the operators' message.
    EXPECT_EQ(post(path, {{"name", "ghostFarms"}, {"name1", "feedingsOf"}}),
              (json{{"code", 200}, {"data", ghost}, {"msg", "fail"}}));
  }
}

TEST_F(TreesTest, UpkeepPlanFillsTheMonthsDays) {
  // The key of a cell is m and the day; its text joins upkeep name, plan id, state, entry id and
  // pushbackId with #. State 1 is done, 2 overdue and 0 still open. Entry 101 has flow 1 and was
  // planned for 15 March 2020, so m15 is belt#11#2#101# with nothing after the last # for its NULL
  // pushbackId. The year 2099 keeps entry 105 open.
  const struct {
    const char* month;
    json mixer, loader;  // the cells of each equipment row
  } cases[] = {
      // Done (flow 2 or more), overdue, and a later entry replacing an earlier one on the 20th; April stays out.
      {"2020-03", {{"m5", "oil#10#1#100#p1"}, {"m15", "belt#11#2#101#"}, {"m20", "oil#10#1#103#p3"}}, json::object()},
      {"2099-03", json::object(), {{"m5", "blade#13#0#105#"}}},
      {"2020-05", json::object(), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.month);
    const json answer = post("GetUpkeepPlan", {{"name", "equipment"}, {"month", c.month}});
    ASSERT_EQ(answer["msg"], "ok");
    const json& list = answer["data"]["list"];
    ASSERT_EQ(list.size(), 2u);
    // The same order as the rows, which the statement sorts by id: mixer is 1 and loader is 2.
    const json* expected[] = {&c.mixer, &c.loader};
    for (size_t i = 0; i < 2; ++i) {
      // With the table's own columns removed, only the day cells are left. Comparing the whole
      // rest also catches a cell on a wrong day or at the wrong equipment.
      json cells = list[i];
      cells.erase("id");
      cells.erase("eqName");
      EXPECT_EQ(cells, *expected[i]);
    }
  }
}

TEST_F(TreesTest, UpkeepPlanReadsColumnsSpelledInAnyCase) {
  testing_support::RespelledColumns plans(context().pool, "seviceplan", {{"id", "ID"}, {"upkeepName", "upkeepname"}});
  testing_support::RespelledColumns entries(
      context().pool, "bigupkeep",
      {{"id", "Id"}, {"plantime", "PLANTIME"}, {"flowCompeleted", "flowcompeleted"}, {"pushbackId", "pushbackid"}});
  // The page row's id may be spelled otherwise too.
  for (const char* name : {"equipment", "equipmentID"}) {
    SCOPED_TRACE(name);
    const json answer = post("GetUpkeepPlan", {{"name", name}, {"month", "2020-03"}});
    ASSERT_EQ(answer["msg"], "ok");
    json cells = answer["data"]["list"][0];
    for (const char* column : {"id", "ID", "eqName"}) cells.erase(column);
    // Done stays done (1), not overdue (2).
    EXPECT_EQ(cells, (json{{"m5", "oil#10#1#100#p1"}, {"m15", "belt#11#2#101#"}, {"m20", "oil#10#1#103#p3"}}));
  }
}

TEST_F(TreesTest, UpkeepPlanAsAWorkbook) {
  auto res = app->client().Post("/authdata/GetUpkeepPlan", {{"token", alice}},
                                R"({"name":"equipment","month":"2020-03","returntype":"xlsx"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), xlsxType);
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=Workbook.xlsx");
  // Workbooks are ZIP archives, and these begin with PK.
  EXPECT_EQ(res->body.substr(0, 2), "PK");
}

TEST_F(TreesTest, IdsThatAreNotUtf8AreLoggedAndAnswered) {
  // The root row's id is the two bytes 61 FF, an "a" followed by a byte that cannot occur in
  // UTF-8.
  const json answer = post("GetRecuDataByName", {{"name", "binNodes"}, {"idname", "id"}, {"parammaps", {{"id", "0"}}}});
  ASSERT_EQ(answer["msg"], "ok") << answer.dump();
  ASSERT_EQ(answer["data"].size(), 1u);
  EXPECT_EQ(answer["data"][0]["id"], "a\xEF\xBF\xBD");  // written with a replacement character
  // The child row is stored under the parent 61 FF. It is found only if the next level was asked
  // for with the raw bytes and not with the replaced text shown in the answer.
  EXPECT_EQ(answer["data"][0]["children"].size(), 1u);
}

TEST(UpkeepCell, KeyAndTextOfOneEntry) {
  // The current day is passed in, so the border can be tested: 14 June is overdue, while 15 June
  // itself is still open.
  const std::string today = "2026-06-15";
  // A flow of 2 or more means done whatever the date, so flow 3 in 2099 still gives state 1. An
  // empty flow counts as not done. The day loses its leading zero, 05 becoming m5, and a date not
  // written like 2020-03-05 gives no cell.
  const struct {
    const char *flow, *plantime;
    std::optional<std::pair<std::string, std::string>> cell;
  } cases[] = {
      {"2", "2020-03-05", {{"m5", "oil#10#1#100#p1"}}},
      {"3", "2099-03-05", {{"m5", "oil#10#1#100#p1"}}},
      {"1", "2020-03-15", {{"m15", "oil#10#2#100#p1"}}},
      {"", "2026-06-14", {{"m14", "oil#10#2#100#p1"}}},
      {"", "2026-06-15", {{"m15", "oil#10#0#100#p1"}}},
      {"0", "2099-03-30", {{"m30", "oil#10#0#100#p1"}}},
      {"2", "2020-3-5", std::nullopt},
      {"2", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flow) + " " + c.plantime);
    EXPECT_EQ(api::upkeepCell("oil", "10", c.flow, c.plantime, "100", "p1", today), c.cell);
  }
}

}  // namespace
