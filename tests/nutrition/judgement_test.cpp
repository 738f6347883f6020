// Ration judgement over the real database: requirement beside supply.
#include <gtest/gtest.h>

#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;

// Formula 7's nutrients per unit on 2021-01-01 only; the day's two weights
// (H 1000, S 980) on 2021-01-01 and a single one on 2021-01-02. Pens 1 and 2
// were fed formula 7; pen 1 has milk records, pen 2 none.
constexpr const char* setup = R"sql(
CREATE TABLE supplyday (day DATE NOT NULL, dry DECIMAL(10,3), cp VARCHAR(20), uprice DECIMAL(10,2));
INSERT INTO supplyday VALUES ('2021-01-01', 20, '3000', 2.5);
CREATE TABLE weightday (day DATE NOT NULL, seq INT NOT NULL, actualweightminus DECIMAL(10,2));
INSERT INTO weightday VALUES ('2021-01-01', 1, 1000), ('2021-01-01', 2, 980), ('2021-01-02', 1, 500);
CREATE TABLE penfig (barid BIGINT NOT NULL, bigcowclass VARCHAR(20), product DECIMAL(10,2), bw DOUBLE);
INSERT INTO penfig VALUES (1, '泌乳牛', 30, 650), (2, '干奶牛', 0, 700);
INSERT INTO tb_formula_d (cowclass, nutrition, formula, type, note) VALUES
  ('泌乳牛', '干物质', '20', 1, NULL), ('泌乳牛', '粗蛋白', '产量 * 100', 1, NULL),
  ('泌乳牛', '钙', '60', 1, NULL), ('泌乳牛', '钙', '20.5', 1, NULL),
  ('干奶牛', '干物质', '体重 / 50', 1, NULL);
INSERT INTO feedpdate (pastureid, barid, barname, ftid, ccount, date) VALUES
  (1, 1, 'P1', 7, 40, '2021-01-01'), (1, 2, 'P2', 7, 25, '2021-01-02'), (1, 3, 'P3', 8, 10, '2021-01-01');
INSERT INTO barmilk (pastureid, barid, productdate, cowsum) VALUES
  (1, 1, '2020-12-01', 50), (1, 1, '2021-01-01', 55), (1, 1, '2021-03-01', 60);
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('ftSupply', 'SELECT dry, cp, uprice FROM supplyday WHERE day = ?', 'date'),
  ('dayWeights', 'SELECT actualweightminus FROM weightday WHERE day = ? ORDER BY seq', 'date'),
  ('getbmdetaillist', 'SELECT bigcowclass, product, bw FROM penfig WHERE barid = ?', 'barid');
)sql";

class Judgement : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() { start("nutrition_judgement", setup); }

  static json judge(const char* path, json parammaps) {
    parammaps.update({{"name", "ftSupply"}, {"name1", "dayWeights"}}, true);
    return app->post(path, {{"parammaps", parammaps}}, AppServer::token("nutritionist"));
  }
  static int status(const char* path, const json& parammaps) {
    auto res = app->client().Post(path, httplib::Headers{{"token", AppServer::token("nutritionist")}},
                                  json{{"parammaps", parammaps}}.dump(), "application/json");
    return res ? res->status : -1;
  }
};

TEST_F(Judgement, AGroupsNeedBesideTheAverageSupply) {
  const json answer = judge("/authdata/GETNurJudge", {{"startTime", "2021-01-01"},
                                                      {"stopTime", "2021-01-02"},
                                                      {"bigcowclass", "泌乳牛"},
                                                      {"product", "30"}});  // numeric text reads as its number
  ASSERT_EQ(answer["msg"], "ok") << answer;
  const json& list = answer["data"];
  ASSERT_EQ(list.size(), 21u);
  // Two days, rows on the first only: dry 20 / 2 = 10, by weight 20 × 1000 / 2 and 20 × 980 / 2.
  EXPECT_EQ(
      list[0],
      (json{{"standard", "干物质（kg）"}, {"cowneed", 20.0}, {"ftpro", 10.0}, {"hprov", 10000.0}, {"sprov", 9800.0}}));
  EXPECT_EQ(list[3], (json{{"standard", "粗蛋白（g）"},
                           {"cowneed", 3000.0},
                           {"ftpro", 1500.0},
                           {"hprov", 1500000.0},
                           {"sprov", 1470000.0}}));
  EXPECT_EQ(list[4]["cowneed"], 80.5);
  EXPECT_EQ(list[7]["cowneed"], 15.0);  // cpd = 3000 / 20 / 10
  EXPECT_EQ(
      list[18],
      (json{{"standard", "日粮成本(元)"}, {"cowneed", ""}, {"ftpro", 1.25}, {"hprov", 1250.0}, {"sprov", 1225.0}}));
  EXPECT_EQ(list[20]["standard"], "公斤奶成本(元)\t");
  EXPECT_EQ(list[20]["cowneed"], "");
  EXPECT_EQ(list[2]["cowneed"], 0.0);  // nuint without energy formulas
}

TEST_F(Judgement, RangesAndRefusals) {
  auto failed = [&](const json& answer, const std::string& text) {
    EXPECT_EQ(answer["msg"], "fail") << answer;
    EXPECT_NE(answer["data"].get<std::string>().find(text), std::string::npos) << answer;
  };
  // 31 days apart is the longest range; one more day is refused.
  EXPECT_EQ(judge("/authdata/GETNurJudge", {{"startTime", "2021-01-01"}, {"stopTime", "2021-02-01"}})["msg"], "ok");
  failed(judge("/authdata/GETNurJudge", {{"startTime", "2021-01-01"}, {"stopTime", "2021-02-02"}}), "日期范围过大");
  failed(judge("/authdata/GETNurJudgeRport",
               {{"startTime", "2021-01-01"}, {"stopTime", "2021-02-02"}, {"pastureid", 1}, {"ftid", 7}}),
         "日期范围过大");
  failed(judge("/authdata/GETNurJudge", {{"startTime", "2021-13-01"}, {"stopTime", "2021-01-02"}}), "startTime");
  failed(judge("/authdata/GETNurJudge", {{"startTime", "2021-01-01"}, {"stopTime", "2021-01-02"}, {"bw", "heavy"}}),
         "bw");
  const json unknown = {
      {"startTime", "2021-01-01"}, {"stopTime", "2021-01-01"}, {"name", "noSuchStatement"}, {"name1", "dayWeights"}};
  failed(app->post("/authdata/GETNurJudge", {{"parammaps", unknown}}, AppServer::token("nutritionist")),
         "noSuchStatement");
  // A reversed range has no days: 21 empty slots.
  EXPECT_EQ(judge("/authdata/GETNurJudge", {{"startTime", "2021-01-05"}, {"stopTime", "2021-01-01"}})["data"],
            json(std::vector<json>(21, nullptr)));
  // Dates that are not texts cannot be read at all.
  EXPECT_EQ(
      status("/authdata/GETNurJudge",
             {{"startTime", 20210101}, {"stopTime", "2021-01-02"}, {"name", "ftSupply"}, {"name1", "dayWeights"}}),
      500);
}

TEST_F(Judgement, EveryPenOfTheFormulaWithItsOwnNeed) {
  const json answer = judge("/authdata/GETNurJudgeRport",
                            {{"startTime", "2021-01-01"}, {"stopTime", "2021-01-02"}, {"pastureid", 1}, {"ftid", 7}});
  ASSERT_EQ(answer["msg"], "ok") << answer;
  const json& pens = answer["data"];
  ASSERT_EQ(pens.size(), 2u);
  // Pen 1: the latest milk record not after the last day counts 55 cows; 泌乳牛 with product 30.
  EXPECT_EQ(pens[0]["barid"], "1");
  EXPECT_EQ(pens[0]["ccount"], 55);
  EXPECT_EQ(pens[0]["dry-nur"], 20.0);
  EXPECT_EQ(pens[0]["cp-nur"], 3000.0);
  EXPECT_EQ(pens[0]["dry-FT"], 10.0);
  EXPECT_EQ(pens[0]["dry-H"], 10000.0);
  EXPECT_EQ(pens[0]["dry-S"], 9800.0);
  EXPECT_EQ(pens[0]["uprice-nur"], "");
  // Pen 2: no milk record, so the feeding record's 25; 干奶牛 of 700 kg; the whole range as well.
  EXPECT_EQ(pens[1]["barid"], "2");
  EXPECT_EQ(pens[1]["barname"], "P2");
  EXPECT_EQ(pens[1]["ccount"], 25);
  EXPECT_EQ(pens[1]["dry-nur"], 14.0);
  EXPECT_EQ(pens[1]["dry-FT"], 10.0);
  EXPECT_EQ(pens[1]["ca-nur"], nullptr);
  // No pen fed the formula: null.
  EXPECT_EQ(judge("/authdata/GETNurJudgeRport",
                  {{"startTime", "2021-01-01"}, {"stopTime", "2021-01-02"}, {"pastureid", 1}, {"ftid", 9}})["data"],
            nullptr);
}

}  // namespace
