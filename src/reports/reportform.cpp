// GetReportform: a report named by the client, its catalogue statement run
// in the request's transaction, the rows arranged by the shaper the name selects.
#include <charconv>

#include "core/context.hpp"
#include "endpoint/request.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "reports/reports.hpp"
#include "reports/shapers.hpp"
#include "shapes/rows.hpp"

namespace reports {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// The rows of a catalogue statement, its parameters taken from "parammaps"
// as texts; a name the catalogue lacks gives none, a failing statement its error.
std::expected<Rows, Failure> rowsOf(core::AppContext& ctx, db::Session& session, const std::string& name,
                                    const json& parammaps) {
  auto statement = ctx.catalogue.GetSqlByNameDBT(name, session);
  if (!statement) return std::unexpected(Failure::database(statement.error()));
  if (statement->sql.empty()) return Rows{};
  Params params;
  for (const std::string& param : parameterNames(statement->params)) {
    params.emplace_back(readText(parammaps, param.c_str()));
  }
  auto rs = session.query(statement->sql, params, db::Delivery::Typed);
  if (!rs) return std::unexpected(Failure::database(rs.error()));
  return shapes::rowObjects(*rs);
}

// The texts of one column of an order list's rows; a NULL name is skipped.
std::vector<std::string> namesOf(const Rows& rows, const char* column) {
  std::vector<std::string> names;
  for (const json& row : rows) {
    auto value = row.find(column);
    if (value == row.end() || value->is_null()) continue;
    names.push_back(value->is_string() ? value->get<std::string>() : value->dump());
  }
  return names;
}

// The side-feed count of the day's plan: the first row's "flcount", as a
// number or as decimal text; 0 when there is none or it is no integer.
int64_t sideFeedCount(const Rows& rows) {
  if (rows.empty()) return 0;
  auto value = rows.front().find("flcount");
  if (value == rows.front().end()) return 0;
  if (value->is_number_integer()) return value->get<int64_t>();
  if (!value->is_string()) return 0;
  const std::string text = value->get<std::string>();
  int64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  return ec == std::errc() && end == text.data() + text.size() ? count : 0;
}

enum class Shaper {
  None,
  Series,
  Columns,
  Process,
  Pastures,
  Material,
  Price,
  NutritionSummary,
  NutritionDetail,
  DownloadPlan
};

Shaper shaperFor(const std::string& name) {
  for (const char* whole : {"getAccuraa", "getFeedEffHL", "getFeedEffMR", "getHomepageCB", "getAccuracyAllHL",
                            "getAccuracyAllJH", "getAccuracyAllQX"}) {
    if (name == whole) return Shaper::Columns;
  }
  if (name == "judgenurFTReportDetail") return Shaper::NutritionDetail;
  if (name.size() < 10) return Shaper::None;
  const std::string key = name.substr(0, 10);
  if (key == "getAccuraa") return Shaper::Columns;
  if (key == "getAccurac" || key == "getFeedEff") return Shaper::Series;
  if (key == "getHomepro" || key == "getprocess") return Shaper::Process;
  if (key == "getMateria") return Shaper::Material;
  if (key == "getPriceAn") return Shaper::Price;
  if (key == "getJT1Accu") return Shaper::Pastures;
  if (key == "downloadPl") return Shaper::DownloadPlan;
  if (key == "judgenurFT") return Shaper::NutritionSummary;
  return Shaper::None;
}

// The dispatcher: the frame {"list", "code", "message", "data"}, null for a
// name no shaper takes, or the failure to answer.
std::expected<json, Failure> praseReportform(core::AppContext& ctx, db::Session& session, const std::string& name,
                                             const json& parammaps, const std::string& checked) {
  auto rows = rowsOf(ctx, session, name, parammaps);
  if (!rows) return std::unexpected(rows.error());
  // The column and header orders of the table reports run for every report:
  // a farm whose order lists fail learns it from any report.
  auto columnRows = rowsOf(ctx, session, "getFeednameSort", parammaps);
  if (!columnRows) return std::unexpected(columnRows.error());
  auto headerRows = rowsOf(ctx, session, "getFeednameSort2", parammaps);
  if (!headerRows) return std::unexpected(headerRows.error());

  json list;
  switch (shaperFor(name)) {
    case Shaper::None: return json();
    case Shaper::Series: {
      auto series = getAccuracy(*rows);
      if (!series) return std::unexpected(Failure::validation(series.error()));
      list = std::move(*series);
      break;
    }
    case Shaper::Columns: list = getAccuracyV2(*rows); break;
    case Shaper::Pastures: list = getAccuracyV6(*rows); break;
    case Shaper::NutritionSummary: list = getAccuracyV7(*rows); break;
    case Shaper::NutritionDetail: list = getAccuracyV8(*rows); break;
    case Shaper::Price: list = getAccuracyV5(*rows); break;
    case Shaper::Material: {
      auto sums = rowsOf(ctx, session, name + "sum", parammaps);
      if (!sums) return std::unexpected(sums.error());
      list = getAccuracyV4(*rows, *sums, checked, namesOf(*headerRows, "feedname"));
      break;
    }
    case Shaper::DownloadPlan: {
      int64_t sideFeeds = 0;
      if (name == "downloadPlanSFJD") {
        auto counted = rowsOf(ctx, session, "countfl", parammaps);
        if (!counted) return std::unexpected(counted.error());
        sideFeeds = sideFeedCount(*counted);
      }
      auto table = getAccuracyV9(*rows, name, sideFeeds, namesOf(*columnRows, "fname"));
      if (!table) return std::unexpected(Failure::validation(table.error()));
      list = std::move(*table);
      break;
    }
    case Shaper::Process: {
      list = getAccuracyV3(*rows);
      if (name != "getprocessAnalysisTB") break;
      auto weights = rowsOf(ctx, session, "getweightjson", parammaps);
      if (!weights) return std::unexpected(weights.error());
      if (weights->empty()) break;
      auto text = weights->front().find("weightjson");
      processAnalysis(list, text != weights->front().end() && text->is_string() ? text->get<std::string>() : "", *rows);
      break;
    }
  }
  return reportFrame(std::move(list), std::move(*rows));
}

}  // namespace

Result GetReportform(Request& r) {
  const std::string name = readText(r.body, "name");
  const json& parammaps = memberOrEmpty(r.body, "parammaps");
  logging::Info("GetReportform ", http::formatKeys(r.http.keys), name, textOf(parammaps));
  auto frame = praseReportform(r.ctx, r.session, name, parammaps, readText(r.body, "checked"));
  if (!frame) return std::unexpected(frame.error());
  return Envelope{200, http::e::SUCCESS, std::move(*frame)};
}

}  // namespace reports
