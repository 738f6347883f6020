// Custom charts and dashboards: designs turned into SQL, layouts completed,
// and the handlers over the real database.
#include "api/custom_charts.hpp"

#include <gtest/gtest.h>

#include "host/json_reader.hpp"
#include "shapes/values.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Gives a valid design with `changes` laid over it, so a test states just what differs. In the
// braces, {{"Column", "day"}} is an object and one more pair around it makes an array holding that
// object.
json design(json changes = json::object()) {
  json d = {{"dataSrc", "weighing_v"},
            {"selectedDimension", {{{"Column", "day"}}}},
            {"selectedCalcul", {{{"calculFunc", "SUM"}, {"Column", "weight"}}}},
            {"filters", {{{"filteCol", "weight"}, {"filterOperator", ">"}, {"value", {{"value1", "100"}}}}}},
            {"orderByStrs", {"weight desc"}},
            {"limit", 10}};
  // A merge patch replaces arrays whole, merges objects member by member and removes a member set
  // to null. So {"filters", json::array()} drops the filter, and {"selectedCalcul", nullptr}
  // yields a design without that member.
  d.merge_patch(changes);
  return d;
}

// Compares the complete statement with its bound values. The pasture given as second argument is
// the first condition and the first parameter in each case, ahead of the design's own filters.
TEST(ChartDesign, StatementsAndParameters) {
  // Values appear in the SQL only as question marks, one for each IN value and two for BETWEEN.
  // Operators are matched by letter case: "IN" and "like" are kept, "in" and "LIKE" are dropped
  // with their values. A column with function "none" is selected bare and therefore joins GROUP
  // BY, and a limit of 10.9 is cut to 10.
  const struct {
    const char* name;
    json design;
    const char* sql;
    std::vector<db::Value> params;
  } cases[] = {
      {"dimension, sum, filter, sort and limit",
       design(),
       "SELECT `day`, SUM(`weight`) AS `weight` FROM `weighing_v` WHERE `pastureid` = ? AND `weight` > ? "
       "GROUP BY `day` ORDER BY `weight` DESC LIMIT 10",
       {"1", "100"}},
      {"coefficient of variation, a plain column, a schema, 10.9 rows",
       design({{"dataSrc", "farm.weighing_v"},
               {"selectedCalcul",
                {{{"calculFunc", "custbianyi"}, {"Column", "x"}}, {{"calculFunc", "none"}, {"Column", "y"}}}},
               {"selectedCalcul2",
                {{{"calculFunc", "custbiaozhun"}, {"Column", "z"}}, {{"calculFunc", "avg"}, {"Column", "w"}}}},
               {"filters", json::array()},
               {"orderByStrs", json::array()},
               {"limit", 10.9}}),
       "SELECT `day`, STDDEV(`x`)/AVG(`x`) AS `x`, `y`, STDDEV(`z`) AS `z`, AVG(`w`) AS `w` FROM `farm`.`weighing_v` "
       "WHERE `pastureid` = ? GROUP BY `day`, `y` LIMIT 10",
       {"1"}},
      {"IN binds each value; LIKE, <> and in are left out; quotes are taken off",
       design({{"filters",
                {{{"filteCol", "day"},
                  {"filterOperator", "IN"},
                  {"value", {{"arrValue", {"'2021-01-01'", "2021-01-02"}}}}},
                 {{"filteCol", "a"}, {"filterOperator", "LIKE"}, {"value", {{"value1", "x"}}}},
                 {{"filteCol", "b"}, {"filterOperator", "<>"}, {"value", {{"value1", "x"}}}},
                 {{"filteCol", "c"}, {"filterOperator", "in"}, {"value", {{"value1", "x"}}}},
                 {{"filteCol", "d"}, {"filterOperator", "BETWEEN"}, {"value", {{"value1", "1"}, {"value2", "9"}}}},
                 {{"filteCol", "e"}, {"filterOperator", "like"}, {"value", {{"value1", "'%a%'"}}}}}}}),
       "SELECT `day`, SUM(`weight`) AS `weight` FROM `weighing_v` WHERE `pastureid` = ? AND `day` IN (?, ?) "
       "AND `d` BETWEEN ? AND ? AND `e` like ? GROUP BY `day` ORDER BY `weight` DESC LIMIT 10",
       {"1", "2021-01-01", "2021-01-02", "1", "9", "%a%"}},
  };
  for (const auto& c : cases) {
    auto query = api::designQuery(c.design, "1");
    ASSERT_TRUE(query) << c.name << ": " << query.error();
    EXPECT_EQ(query->sql, c.sql) << c.name;
    // The order counts as well as the content, since values are bound by position: BETWEEN must
    // deliver 1 before 9.
    EXPECT_EQ(query->params, c.params) << c.name;
  }
}

// Apart from the last case, each design differs from the valid one in a single member, so the
// refusal can be put down to that member. Names outside the plain form are refused rather than
// quoted, and an IN without values is an error, not a filter left out.
TEST(ChartDesign, Refusals) {
  const struct {
    json design;
    const char* text;
  } cases[] = {
      {design({{"dataSrc", "weighing v"}}), "not a plain identifier: weighing v"},
      {design({{"dataSrc", "w`x"}}), "not a plain identifier"},
      {design({{"dataSrc", "w; DROP TABLE x"}}), "not a plain identifier"},
      {design({{"dataSrc", "w -- x"}}), "not a plain identifier"},
      {design({{"dataSrc", "w/*x*/"}}), "not a plain identifier"},
      {design({{"dataSrc", "a.b.c"}}), "not a plain identifier: a.b.c"},
      {design({{"selectedDimension", {{{"Column", "day) FROM user --"}}}}}), "not a plain identifier"},
      {design({{"selectedCalcul", {{{"calculFunc", "SLEEP"}, {"Column", "weight"}}}}}),
       "not an aggregate function: SLEEP"},
      {design({{"orderByStrs", {"weight desc, (SELECT 1)"}}}), "not a sort item"},
      {design(
           {{"filters", {{{"filteCol", "day"}, {"filterOperator", "IN"}, {"value", {{"arrValue", json::array()}}}}}}}),
       "has no values"},
      {design({{"limit", "10"}}), "\"limit\""},
      {design({{"selectedCalcul", nullptr}}), "\"selectedCalcul\" is missing"},
      {json::array(), "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto query = api::designQuery(c.design, "1");
    ASSERT_FALSE(query) << c.design;
    // Looks for a part of the message, so the wording around it may change without breaking the
    // test.
    EXPECT_NE(query.error().find(c.text), std::string::npos) << query.error();
  }
}

// Function names match without regard to letter case and are written in capitals. The whole name
// must match, so "SUM(1)" is refused although it begins with an allowed one.
TEST(ChartDesign, AggregatesAllowed) {
  const struct {
    const char* function;
    const char* written;  // nullptr: refused
  } cases[] = {{"SUM", "SUM"},
               {"sum", "SUM"},
               {"Avg", "AVG"},
               {"COUNT", "COUNT"},
               {"max", "MAX"},
               {"MIN", "MIN"},
               {"stddev_samp", "STDDEV_SAMP"},
               {"VAR_POP", "VAR_POP"},
               {"SLEEP", nullptr},
               {"BENCHMARK", nullptr},
               {"GROUP_CONCAT", nullptr},
               {"LOAD_FILE", nullptr},
               {"SUM(1)", nullptr},
               {"", nullptr}};
  for (const auto& c : cases) {
    auto query = api::designQuery(design({{"selectedCalcul", {{{"calculFunc", c.function}, {"Column", "w"}}}}}), "1");
    if (c.written) {
      ASSERT_TRUE(query) << c.function;
      // The aggregate is named after its column, so the answer's member for SUM(`w`) is "w".
      EXPECT_NE(query->sql.find(std::string(c.written) + "(`w`) AS `w`"), std::string::npos) << query->sql;
    } else {
      EXPECT_FALSE(query) << c.function;
    }
  }
}

// Covers the three kinds of row: a stored layout lacking a chart, no layout at all, and no chart
// list.
TEST(DashboardLayout, NewChartsGetAnItem) {
  const json stored = {{"layout", {{{"id", "1"}, {"x", 4}}, {{"id", "2"}}}}, {"title", "饲喂"}};
  // As read from the database, the content is a JSON text and the chart ids are one text separated
  // by commas. Chart 3 has no item in the stored layout, so it is the one to be added.
  json row = {{"dashboard_id", "7"}, {"content", stored.dump()}, {"chartids", "1,2,3"}};
  api::completeLayout(row);
  // completeLayout works on the row in place and turns the content text into an object, which is
  // why it can be indexed from here on.
  const json& layout = row["content"]["layout"];
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout[0], (json{{"id", "1"}, {"x", 4}}));
  // An item added to a layout that already has items starts at y 100, below them. The other
  // numbers agree with each other: both lines run from 3 to 15, a width of 12, and lie at 9 and
  // 18, a height of 9.
  EXPECT_EQ(layout[2], (json{{"bottomLine", {{3, 18}, {15, 18}}},
                             {"h", 9},
                             {"i", "3"},
                             {"id", "3"},
                             {"moved", false},
                             {"topLine", {{3, 9}, {15, 9}}},
                             {"w", 12},
                             {"x", 0},
                             {"xOffSet", 15},
                             {"y", 100},
                             {"yOffSet", 18}}));
  EXPECT_FALSE(row["content"].contains("title"));  // the answer holds the layout alone

  json fresh = {{"chartids", "5"}};
  api::completeLayout(fresh);
  // With no stored content the first chart goes to the top, y 0 instead of 100.
  EXPECT_EQ(fresh["content"]["layout"][0]["y"], 0);
  EXPECT_EQ(fresh["content"]["layout"][0]["i"], "5");

  json untouched = {{"content", stored.dump()}};
  api::completeLayout(untouched);
  // Without "chartids" the row is left alone, so the content is still the original text and not a
  // parsed object.
  EXPECT_EQ(untouched["content"], stored.dump());
}

// Pasture 1 weighs 100 + 150 = 250 on the first day and 90 on the second; the 999 of pasture 2
// would show up in a sum if the pasture condition were lost. Dashboard 1 lists charts 11 and 12
// but has a layout item for 11 only, and dashboard 2 has no content.
constexpr const char* setup = R"sql(
CREATE TABLE weighing_v (pastureid INT, day DATE, weight DECIMAL(10,2), feed VARCHAR(20));
INSERT INTO weighing_v VALUES (1, '2021-01-01', 100, 'a'), (1, '2021-01-01', 150, 'b'), (1, '2021-01-02', 90, 'a'),
                              (2, '2021-01-01', 999, 'a');
INSERT INTO dashboard (id, pastureid, dname, chartids, content) VALUES
  (1, 1, '饲喂', '11,12', '{"layout":[{"id":"11","x":0,"y":0}],"title":"饲喂"}'), (2, 1, '新', '13', NULL);
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('getDashboards', 'SELECT id dashboard_id, content, chartids FROM dashboard WHERE pastureid = ? ORDER BY id', 'pastureid');
)sql";

// One server and database serve all tests here, and nothing is cleared between them.
// ChartsAndDashboards expects exactly one row in chart, so a test that creates a chart has to come
// after it.
class CustomCharts : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("api_custom_charts", setup); }
  // `path` is the part after /authdata/, and every request sent this way carries a token for the
  // user "designer".
  static json post(const std::string& path, const json& body) {
    return app->post("/authdata/" + path, body, AppServer::token("designer"));
  }
};

TEST_F(CustomCharts, RunADesign) {
  const json rows = post("exesql", {{"pastureid", "1"}, {"content", design({{"filters", json::array()}}).dump()}});
  ASSERT_EQ(rows["msg"], "ok") << rows;
  // Values as texts, dates as date-times; the other pasture's 999 is not read.
  ASSERT_EQ(rows["data"].size(), 2u);
  // The sum keeps the two decimals of DECIMAL(10,2) and arrives as text. The base design sorts by
  // weight descending, which puts the 250.00 before the 90.00.
  EXPECT_EQ(rows["data"][0]["weight"], "250.00");
  EXPECT_EQ(rows["data"][1]["weight"], "90.00");

  // The design may come as an object too; a filter that matches nothing gives null.
  json none = design();
  // No weight in the table reaches 1000, so the result is empty whichever pasture is read.
  none["filters"][0]["value"]["value1"] = "1000";
  EXPECT_EQ(post("exesql", {{"pastureid", "1"}, {"content", none}})["data"], nullptr);

  // The design is a JSON text of its own, read with the same caps as a body.
  json padded = design({{"filters", json::array()}});
  padded["pad"] = json::array();
  // One zero for each value the reader allows, so together with the design's other members the
  // text is over the cap.
  for (std::size_t i = 0; i < host::jsonMaxValues; ++i) padded["pad"].push_back(0);
  // Sent as text, the whole design is a single value of the request body. The body therefore
  // passes the cap and the inner reading is what fails.
  const json tooLarge = post("exesql", {{"pastureid", "1"}, {"content", padded.dump()}});
  EXPECT_EQ(tooLarge["msg"], "fail");
  EXPECT_EQ(tooLarge["data"], "\"dataSrc\" is missing or not text");  // read as no design at all

  const json refused = post("exesql", {{"pastureid", "1"}, {"content", design({{"dataSrc", "x y"}}).dump()}});
  EXPECT_EQ(refused["msg"], "fail");
  // The server's own tables are no chart's data: password digests stay unread.
  for (const char* source : {"user", "USER", "apisql", "mysql.user", "information_schema.tables"}) {
    // The names differ in letter case and schema on purpose: "USER" and "mysql.user" must be
    // refused just as "user" is.
    const json own = post("exesql", {{"pastureid", "1"}, {"content", design({{"dataSrc", source}}).dump()}});
    EXPECT_EQ(own["msg"], "fail") << source;
    EXPECT_NE(own["data"].get<std::string>().find("may not be read here"), std::string::npos) << own;
  }
  // Without a grouping column the database refuses the statement, and says why.
  const json ungrouped =
      post("exesql", {{"pastureid", "1"}, {"content", design({{"selectedDimension", json::array()}}).dump()}});
  EXPECT_EQ(ungrouped["msg"], "fail");
}

// Numbers must keep the database's own digits, so they travel as text; dates are the exception and
// are rendered as full date-times.
TEST_F(CustomCharts, EveryValueIsTextButDates) {
  // A count and a deviation read as the text protocol writes them, not as numbers.
  const json rows = post("exesql", {{"pastureid", "1"},
                                    {"content", design({{"selectedCalcul",
                                                         {{{"calculFunc", "COUNT"}, {"Column", "feed"}},
                                                          {{"calculFunc", "custbiaozhun"}, {"Column", "weight"}}}},
                                                        {"filters", json::array()},
                                                        {"orderByStrs", {"day"}}})
                                                    .dump()}});
  ASSERT_EQ(rows["msg"], "ok") << rows;
  // On the first day the weights 100 and 150 lie 25 either side of their mean 125, so the
  // population deviation is 25; a sample deviation would be about 35.36. The second day has one
  // row and thus 0. Sorting by day fixes the order of the two rows.
  EXPECT_EQ(rows["data"], (json{{{"day", shapes::rfc3339({2021, 1, 1})}, {"feed", "2"}, {"weight", "25.000000"}},
                                {{"day", shapes::rfc3339({2021, 1, 2})}, {"feed", "1"}, {"weight", "0.000000"}}}));
}

TEST_F(CustomCharts, ChartsAndDashboards) {
  const json created = post("Createchart", {{"chart_name", "每日饲喂"},
                                            {"pastureid", "1"},
                                            {"emp", "王"},
                                            {"source_id", "3"},
                                            {"content", design().dump()}});
  // The answer holds an empty object and not the new chart's id, so the row is looked up in the
  // table next.
  EXPECT_EQ(created, (json{{"code", 200}, {"msg", "ok"}, {"data", json::object()}}));
  const auto charts =
      testing_support::textRows(app->context().pool, "SELECT cname, statue, emp, sourceid, content FROM chart");
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0][0], "每日饲喂");
  EXPECT_EQ(charts[0][3], "3");
  // Compared after parsing, so spacing and member order in the stored text do not matter.
  EXPECT_EQ(json::parse(charts[0][4]), design());

  // A new layout keeps the content's other members.
  const json layout = {{"layout", {{{"id", "11"}, {"x", 6}}}}};
  EXPECT_EQ(post("Updatedashboard", {{"dashboard_id", "1"}, {"pastureid", "1"}, {"content", layout.dump()}})["msg"],
            "ok");
  const auto stored = testing_support::textRows(app->context().pool, "SELECT content FROM dashboard WHERE id = 1");
  // The stored item for chart 11 had a y of 0, which is now gone: the layout array is replaced as
  // a whole, while the title beside it survives.
  EXPECT_EQ(json::parse(stored[0][0]), (json{{"layout", {{{"id", "11"}, {"x", 6}}}}, {"title", "饲喂"}}));
  // Content that does not parse changes nothing.
  EXPECT_EQ(post("Updatedashboard", {{"dashboard_id", "1"}, {"pastureid", "1"}, {"content", "{layout"}})["msg"],
            "fail");
  EXPECT_EQ(
      json::parse(testing_support::textRows(app->context().pool, "SELECT content FROM dashboard WHERE id = 1")[0][0]),
      (json{{"layout", {{{"id", "11"}, {"x", 6}}}}, {"title", "饲喂"}}));
  // No dashboard has id 9. Updating it is reported as a failure with its own message, not as a
  // success that changed nothing.
  EXPECT_EQ(post("Updatedashboard", {{"dashboard_id", "9"}, {"pastureid", "1"}, {"content", layout.dump()}}),
            (json{{"code", 200}, {"msg", "fail"}, {"data", "未找到对应的仪表盘"}}));

  // The listing completes each layout with the charts it lacks.
  const json listed = post("Dashboards", {{"name", "getDashboards"}, {"parammaps", {{"pastureid", "1"}}}});
  ASSERT_EQ(listed["msg"], "ok") << listed;
  // "order" repeats the dashboard ids in the sequence of the statement's rows.
  EXPECT_EQ(listed["data"]["order"], json({1, 2}));
  const json& first = listed["data"]["dashboards"][0]["content"]["layout"];
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1]["id"], "12");
  EXPECT_EQ(first[1]["y"], 100);
  EXPECT_EQ(listed["data"]["dashboards"][1]["content"]["layout"][0]["y"], 0);
  // An unknown statement name gives null data.
  EXPECT_EQ(post("Dashboards", {{"name", "noSuchStatement"}})["data"], nullptr);
}

// A view over a refused table is a table of its own to the deny-list; the
// allow-list ([server] ChartSources) admits only what it names, and what is
// refused stays refused even when listed.
TEST(ChartSources, OnlyTheListedSourcesAreReadWhenSet) {
  // The view renames username to day and supplies a constant weight, so the base design's columns
  // exist in it and a refusal cannot come from a missing column.
  const std::string views = std::string(setup) + R"sql(
INSERT INTO `user` (pastureid, username, password) VALUES (1, 'alice', 'digest');
CREATE VIEW user_v AS SELECT pastureid, username AS day, 1 AS weight FROM `user`;
)sql";
  // Drops the filters because the view's weight is 1 and the base filter asks for more than 100,
  // which would hide its row.
  auto read = [](AppServer& server, const std::string& source) {
    return server.post(
        "/authdata/exesql",
        {{"pastureid", "1"}, {"content", design({{"dataSrc", source}, {"filters", json::array()}}).dump()}},
        AppServer::token("designer"));
  };
  // The type check stands before get<std::string>, which would throw for a successful answer whose
  // data is an array.
  auto refused = [](const json& answer) {
    return answer["msg"] == "fail" && answer["data"].is_string() &&
           answer["data"].get<std::string>().find("may not be read here") != std::string::npos;
  };
  {
    // Declared in a block of its own so that this server is destroyed before the second one is
    // built.
    AppServer open("api_chart_sources_open", views);
    EXPECT_EQ(read(open, "user_v")["data"][0]["day"], "alice");  // readable without the list
    EXPECT_TRUE(refused(read(open, "user")));
  }
  std::string schema;  // the suite's database
  // The database's name becomes known only in this callback, so it is copied out through the
  // reference capture. The cases below use `schema` and must be built after the server.
  AppServer listed("api_chart_sources", views, [&schema](setting::Settings& s) {
    schema = s.database.Name;
    s.server.ChartSources = {"weighing_v", "user", schema + ".user_v"};
  });
  // The list holds an unqualified name, a qualified one and a refused table. A source has to be
  // written just as it is listed: adding or omitting the schema, or changing the letter case, is
  // enough to be refused.
  const struct {
    std::string source;
    bool readable;
  } cases[] = {
      {"weighing_v", true},
      {schema + ".user_v", true},       // listed with its schema
      {"user_v", false},                // not listed as written
      {schema + ".weighing_v", false},  // listed unqualified only
      {"WEIGHING_V", false},            // matched exactly
      {"user", false},                  // listed, but one of the server's own tables
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const json answer = read(listed, c.source);
    if (c.readable) {
      EXPECT_EQ(answer["msg"], "ok") << answer;
    } else {
      // Checks for the refusal text as well, so a source that failed for another reason, such as
      // an SQL error, would not pass.
      EXPECT_TRUE(refused(answer)) << answer;
    }
  }
}

TEST_F(CustomCharts, TokenFreeChartCreation) {
  // Uses the client directly because post() would attach a token. Only the name and the pasture
  // are sent, so creation must also work without emp, source_id and content.
  auto res = app->client().Post("/customreport/createchart", json{{"chart_name", "外部"}, {"pastureid", "1"}}.dump(),
                                "application/json");
  // The result is empty when the request itself fails, and reading its body would then be invalid.
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["msg"], "ok");
}

}  // namespace
