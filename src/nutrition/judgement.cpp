// Ration judgement: the requirement of a cow group or of each pen, beside
// what the fed formula supplied per unit and by the two weights of each day.
#include <strings.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/context.hpp"
#include "endpoint/request.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "nutrition/nutrition.hpp"
#include "nutrition/requirement.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace nutrition {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

// The values a formula statement gives per unit, one per nutrient slot.
constexpr std::array<const char*, 21> supplyKeys{"jcrate", "cpd", "adf",    "ca",      "cad",      "cndf",   "cp",
                                                 "dry",    "fat", "kprice", "nm",      "ndf",      "nmd",    "nuint",
                                                 "p",      "pd",  "starch", "trans4f", "trans35f", "uprice", "upriced"};

// A pen's cow count is that of its latest milk record not after the range's last day.
constexpr const char* penSql =
    "\t\tSELECT TRIM(fp.barid) barid,IFNULL((SELECT bm.cowsum FROM barmilk bm WHERE pastureid = fp.pastureid AND "
    "barid = fp.barid AND productdate <= ? ORDER BY productdate DESC LIMIT 1),fp.ccount) ccount,"
    "DATE_FORMAT(fp.date, '%Y-%m-%d')date,\n\t\tfp.barname FROM feedpdate fp \n\t\tWHERE fp.pastureid = ? AND  "
    "fp.date BETWEEN ? AND ? AND  fp.ftid = ? GROUP BY fp.barid ORDER BY fp.barid";

// A failure of the judgement: the database's, a value of the request that
// does not do, or (Internal) data the server cannot read at all, answered
// HTTP 500 without an envelope.
template <class T>
using Judged = std::expected<T, Failure>;

// F: per unit, H and S: by the day's two weights; each averaged over the days.
struct Supply {
  // The three maps are filled together and hold the same keys. All are empty when the list of days
  // is empty or no day had a formula row.
  std::map<std::string, double> F, H, S;
};

// A name unknown to the catalogue is a validation failure, since the supply statements are named
// by the request itself.
Judged<db::Statement> namedStatement(core::AppContext& ctx, db::Session& session, const std::string& name) {
  auto statement = statementNamed(ctx.catalogue.GetSqlByNameDBT(name, session), name);
  if (!statement) return std::unexpected(Failure::validation("statement \"" + name + "\" is not in the catalogue"));
  return std::move(*statement);
}

// Runs a catalogue statement with its parameters taken from the map as they are (absent: NULL).
Judged<db::ResultSet> runStatement(db::Session& session, const db::Statement& statement, const nlohmann::json& map) {
  // Values go in the order parameterNames gives, so whatever a statement expects, such as date or
  // barid, must be in the map before the call. The contains test is needed: reading a missing key
  // of a const JSON object is undefined.
  Params params;
  for (const std::string& param : parameterNames(statement.params)) {
    params.push_back(map.contains(param) ? toParam(map[param]) : db::Value{});
  }
  auto rows = session.query(statement.sql, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(Failure::database(rows.error()));
  return std::move(*rows);
}

// Looks the statement up on each call. supplyOver does the two steps separately so that its day
// loop does not repeat the lookup.
Judged<db::ResultSet> runNamed(core::AppContext& ctx, db::Session& session, const std::string& name,
                               const nlohmann::json& map) {
  auto statement = namedStatement(ctx, session, name);
  if (!statement) return std::unexpected(statement.error());
  return runStatement(session, *statement, map);
}

// Absent, null and number alike end as an Internal failure, not as a validation message; no
// conversion to text is tried.
Judged<std::string> textMember(const nlohmann::json& map, const char* key) {
  if (!map.contains(key) || !map[key].is_string()) {
    return std::unexpected(Failure::internal(std::string("\"") + key + "\" must be given as text"));
  }
  return map[key].get<std::string>();
}

// FeedproviderV3: the supply averaged over a list of days (days without formula rows count too).
Judged<Supply> supplyOver(core::AppContext& ctx, db::Session& session, nlohmann::json& map,
                          const std::vector<std::string>& days) {
  // Both names are required before the days are looked at, so a missing one fails even for an
  // empty range.
  auto formulaName = textMember(map, "name");
  if (!formulaName) return std::unexpected(formulaName.error());
  auto weightName = textMember(map, "name1");
  if (!weightName) return std::unexpected(weightName.error());
  Supply supply;
  // Also keeps the division by the number of days below away from 0.
  if (days.empty()) return supply;
  // Looked up once: the same two statements run for every day.
  auto formulaStatement = namedStatement(ctx, session, *formulaName);
  if (!formulaStatement) return std::unexpected(formulaStatement.error());
  auto weightStatement = namedStatement(ctx, session, *weightName);
  if (!weightStatement) return std::unexpected(weightStatement.error());
  for (const std::string& day : days) {
    // Writes into the caller's map, which holds the last day of the list afterwards.
    map["date"] = day;
    auto formula = runStatement(session, *formulaStatement, map);
    if (!formula) return std::unexpected(formula.error());
    auto weights = runStatement(session, *weightStatement, map);
    if (!weights) return std::unexpected(weights.error());
    // The rows count by position: the first gives the weight for H, the second the one for S. With
    // fewer than two rows both stay 0, so the day adds to F but nothing to H and S.
    double h = 0, s = 0;
    if (weights->rows.size() >= 2) {
      h = shapes::decimalOf(shapes::valueOf(*weights, 0, "actualweightminus"));
      s = shapes::decimalOf(shapes::valueOf(*weights, 1, "actualweightminus"));
    }
    // The day is skipped but stays in the divisor: over three days supplying 30, 60 and no row, F
    // is 90 / 3 = 30.
    if (formula->rows.empty()) continue;
    for (const char* key : supplyKeys) {
      const double v = shapes::decimalOf(shapes::valueOf(*formula, 0, key));
      supply.F[key] += v;
      // Multiplied day by day and averaged afterwards, which differs from multiplying averages.
      // Supplies of 2 and 4 with weights of 500 and 300 give (1000 + 1200) / 2 = 1100, not 3 × 400
      // = 1200.
      supply.H[key] += v * h;
      supply.S[key] += v * s;
    }
  }
  const double n = static_cast<double>(days.size());
  for (auto& [key, value] : supply.F) {
    // TransFloat is applied to the finished averages, not to each day's share. Walking F alone is
    // enough, since H and S have the same keys.
    value = shapes::TransFloat(value / n);
    supply.H[key] = shapes::TransFloat(supply.H[key] / n);
    supply.S[key] = shapes::TransFloat(supply.S[key] / n);
  }
  return supply;
}

// The days from startTime to stopTime, both included (none when stopTime is
// earlier); a range of more than 31 days is refused.
Judged<std::vector<std::string>> daysOf(const nlohmann::json& map) {
  using namespace std::chrono;
  auto parse = [&](const char* key) -> Judged<sys_days> {
    auto text = textMember(map, key);
    if (!text) return std::unexpected(text.error());
    int y = 0, m = 0, d = 0, used = 0;
    // The length and the %n count together demand that all ten characters are used: "2024-1-5" is
    // too short, and "2024-01-1x" stops after nine. sscanf would accept 2024-02-30; the ok() test
    // below refuses it.
    if (text->size() == 10 && std::sscanf(text->c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) == 3 && used == 10) {
      const year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
      if (date.ok()) return sys_days{date};
    }
    return std::unexpected(Failure::validation(std::string(key) + ": \"" + *text + "\" is not a date YYYY-MM-DD"));
  };
  auto start = parse("startTime");
  if (!start) return std::unexpected(start.error());
  auto stop = parse("stopTime");
  if (!stop) return std::unexpected(stop.error());
  // The limit is on the difference, not on the number of days listed: 2024-01-01 to 2024-02-01 is
  // 31 days apart, passes and lists 32 days. A stop before the start gives a negative difference,
  // passes too and leaves the list empty.
  if (*stop - *start > days{31}) return std::unexpected(Failure::validation("日期范围过大"));
  std::vector<std::string> list;
  // Counting in sys_days carries over month ends and leap days; 2024-02-28 is followed by
  // 2024-02-29 and then 2024-03-01.
  for (sys_days day = *start; day <= *stop; day += days{1}) {
    const year_month_day date{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    list.emplace_back(text);
  }
  return list;
}

// The group's figures from a JSON object, keys in any case. A figure may be a
// number or a text holding one; anything else is refused. Texts must be texts.
Judged<Nur> decodeNur(const nlohmann::json& object) {
  Nur nur;
  // The tables point into the local nur, so a match below writes straight into the value that is
  // returned. A new figure needs only a line here.
  const std::pair<const char*, double*> figures[] = {{"Avgmonthage", &nur.Avgmonthage},
                                                     {"Bw", &nur.Bw},
                                                     {"Dayw", &nur.Dayw},
                                                     {"Fetal", &nur.Fetal},
                                                     {"Avgdim", &nur.Avgdim},
                                                     {"Dayspre", &nur.Dayspre},
                                                     {"Product", &nur.Product},
                                                     {"Fat", &nur.Fat},
                                                     {"Pro", &nur.Pro},
                                                     {"Lactose", &nur.Lactose},
                                                     {"Tem", &nur.Tem},
                                                     {"Cowsum", &nur.Cowsum}};
  const std::pair<const char*, std::string*> texts[] = {{"Source", &nur.Source},
                                                        {"Cowclass", &nur.Cowclass},
                                                        {"Cowclassid", &nur.Cowclassid},
                                                        {"Bigcowclass", &nur.Bigcowclass}};
  // Anything but an object gives a Nur with its initial values, not an error.
  if (!object.is_object()) return nur;
  for (const auto& [key, value] : object.items()) {
    // Null counts as absent: the field keeps its initial value.
    if (value.is_null()) continue;
    // Keys that differ only in case are separate members of the object. They come in byte order
    // and the last one wins, so "bw" overrides "BW".
    for (const auto& [name, field] : figures) {
      if (strcasecmp(key.c_str(), name) != 0) continue;
      if (value.is_number()) {
        *field = value.get<double>();
      } else {
        // For a value that is neither number nor text, such as true or a list, the dump serves
        // only the error message; parsing is tried on texts alone.
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        const auto parsed = value.is_string() ? shapes::parseDecimal(text) : std::nullopt;
        if (!parsed) {
          std::string message = "\"" + key;
          message += "\" is not a number: ";
          message += text;
          return std::unexpected(Failure::validation(std::move(message)));
        }
        *field = *parsed;
      }
    }
    for (const auto& [name, field] : texts) {
      // A value of another type is passed over without an error, and the field keeps its initial
      // value. Unknown keys are ignored in the same way, which lets the group's figures share one
      // object with the other parameters.
      if (strcasecmp(key.c_str(), name) == 0 && value.is_string()) *field = value.get<std::string>();
    }
  }
  return nur;
}

// The requirement of a group: its class's formulas through CalNUR.
Judged<nlohmann::json> requirementOf(db::Session& session, const Nur& nur) {
  // Bound by position: Source fills the second and the third placeholder.
  const std::vector<db::Value> params{nur.Bigcowclass, nur.Source, nur.Source};
  auto rows = session.query(formulaSelection, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(Failure::database(rows.error()));
  std::vector<FormulaRow> formulas;
  for (std::size_t r = 0; r < rows->rows.size(); ++r) {
    const db::Value& type = shapes::valueOf(*rows, r, "type");
    const auto* typeNumber = std::get_if<int64_t>(&type);
    // These pointers refer into rows and are null when the column is NULL or of another type.
    const auto* nutrition = std::get_if<std::string>(&shapes::valueOf(*rows, r, "nutrition"));
    const auto* formula = std::get_if<std::string>(&shapes::valueOf(*rows, r, "formula"));
    const auto* note = std::get_if<std::string>(&shapes::valueOf(*rows, r, "note"));
    // Every row needs a type and a formula. Type 0 also needs a note, any other type a nutrition.
    // One row that falls short fails the whole requirement rather than dropping a nutrient from
    // the answer.
    if (!typeNumber || !formula || (*typeNumber == 0 && !note) || (*typeNumber != 0 && !nutrition)) {
      return std::unexpected(Failure::internal("tb_formula_d: a row without type, formula, nutrition or note"));
    }
    formulas.push_back({nutrition ? *nutrition : "", *formula, *typeNumber, note ? *note : ""});
  }
  auto requirement = CalNUR(formulas, nur);
  if (!requirement) return std::unexpected(Failure::internal(requirement.error().text));
  return std::move(*requirement);
}

// Returns a copy because the judgements write date and barid into the map. Anything but an object
// becomes an empty one, so a missing range is then reported by textMember.
nlohmann::json parammapsOf(const nlohmann::json& body) {
  const nlohmann::json& parammaps = memberOrEmpty(body, "parammaps");
  return parammaps.is_object() ? parammaps : nlohmann::json::object();
}

// One cow group: its requirement beside the supply of its formula, slot by slot.
Judged<nlohmann::json> judgeGroup(core::AppContext& ctx, db::Session& session, nlohmann::json& map) {
  // The group's figures sit in the same flat object as the range and the statement names. The
  // requirement is computed before the dates are checked, so its failure is the one reported when
  // both are wrong.
  auto nur = decodeNur(map);
  if (!nur) return std::unexpected(nur.error());
  auto requirement = requirementOf(session, *nur);
  if (!requirement) return std::unexpected(requirement.error());
  auto days = daysOf(map);
  if (!days) return std::unexpected(days.error());
  auto supply = supplyOver(ctx, session, map, *days);
  if (!supply) return std::unexpected(supply.error());
  nlohmann::json list = nlohmann::json::array();
  // The list has 21 entries whatever was supplied: a slot no nutrient fills stays null, and the
  // others keep their positions.
  for (int i = 0; i < 21; ++i) list.push_back(nullptr);
  for (const auto& [key, value] : supply->F) {
    // switchname gives the label and the position for a key; a slot outside 0 to 20 leaves the
    // nutrient out of the answer.
    const auto [label, slot] = switchname(key);
    if (slot < 0 || slot >= 21) continue;
    // cowneed is null when the requirement has no entry for the key.
    list[static_cast<std::size_t>(slot)] = {{"standard", label},
                                            {"cowneed", requirement->value(key, nlohmann::json())},
                                            {"ftpro", value},
                                            {"hprov", supply->H[key]},
                                            {"sprov", supply->S[key]}};
  }
  return list;
}

// Every pen fed the formula in the range: its own requirement beside its supply.
Judged<nlohmann::json> judgePens(core::AppContext& ctx, db::Session& session, nlohmann::json& map) {
  auto param = [&](const char* key) { return map.contains(key) ? toParam(map[key]) : db::Value{}; };
  // The order follows the placeholders of penSql: the last day for the milk record comes first,
  // then the pasture, the range and the formula. An absent member is bound as NULL.
  const std::vector<db::Value> penParams{param("stopTime"), param("pastureid"), param("startTime"), param("stopTime"),
                                         param("ftid")};
  auto pens = session.query(penSql, penParams, db::Delivery::Typed);
  if (!pens) return std::unexpected(Failure::database(pens.error()));
  auto days = daysOf(map);
  if (!days) return std::unexpected(days.error());
  // Must come after daysOf, which has proved that stopTime is there. It sets the date for an empty
  // range; otherwise supplyOver ends on that same day, so getbmdetaillist runs with the last day
  // either way.
  map["date"] = map["stopTime"];
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t r = 0; r < pens->rows.size(); ++r) {
    const auto* barid = std::get_if<std::string>(&shapes::valueOf(*pens, r, "barid"));
    const auto* barname = std::get_if<std::string>(&shapes::valueOf(*pens, r, "barname"));
    const auto* ccount = std::get_if<int64_t>(&shapes::valueOf(*pens, r, "ccount"));
    // One pen with a NULL or another type in these columns fails the whole report.
    if (!barid || !barname || !ccount) {
      return std::unexpected(Failure::internal("a pen row without barid, barname or ccount"));
    }
    // Set before both calls below, so that a statement with a barid parameter reads this pen and
    // not the one before.
    map["barid"] = *barid;
    // Every pen over the whole range.
    auto supply = supplyOver(ctx, session, map, *days);
    if (!supply) return std::unexpected(supply.error());
    auto cow = runNamed(ctx, session, "getbmdetaillist", map);
    if (!cow) return std::unexpected(cow.error());
    // An object from the start, because value() throws on a JSON null. A pen without a detail row
    // keeps it empty, and its "-nur" entries are null.
    nlohmann::json requirement = nlohmann::json::object();
    if (!cow->rows.empty()) {
      // Only the first row counts. Its column names are matched to the figures in any case, and a
      // text that is not a number in a figure's column fails the report.
      auto nur = decodeNur(shapes::rowObject(*cow, cow->rows[0]));
      if (!nur) return std::unexpected(nur.error());
      auto computed = requirementOf(session, *nur);
      if (!computed) return std::unexpected(computed.error());
      requirement = std::move(*computed);
    }
    nlohmann::json pen = nlohmann::json::object();
    // Each nutrient becomes four flat members, for example cp-nur, cp-FT, cp-H and cp-S. The pen's
    // own members are set inside the loop, so a pen without supply is listed as an empty object.
    for (const auto& [key, value] : supply->F) {
      pen["barid"] = *barid;
      pen["barname"] = *barname;
      pen["ccount"] = *ccount;
      pen[key + "-nur"] = requirement.value(key, nlohmann::json());
      pen[key + "-FT"] = value;
      pen[key + "-H"] = supply->H[key];
      pen[key + "-S"] = supply->S[key];
    }
    list.push_back(std::move(pen));
  }
  // Without pens the answer is null, not an empty list.
  if (list.empty()) return nlohmann::json();
  return list;
}

// The judgement answered, or its failure logged under the tag.
Result answered(const char* tag, Judged<nlohmann::json> judged) {
  // The text is written to the log and to standard output before the failure is moved on to the
  // caller; after the move it may no longer be read.
  if (!judged) {
    logging::Error(tag, judged.error().text);
    std::printf("__error:%s\n", judged.error().text.c_str());
    return std::unexpected(std::move(judged.error()));
  }
  return Envelope{200, http::e::SUCCESS, std::move(*judged)};
}

}  // namespace

// The map is this request's own copy, so the days written into it leave the body unchanged.
Result GETNurJudge(Request& r) {
  nlohmann::json map = parammapsOf(r.body);
  return answered("GETNurJudge  err: ", judgeGroup(r.ctx, r.session, map));
}

// Takes the same parameters as the group's judgement plus ftid, but reads the figures per pen from
// the database instead of from the request.
Result GETNurJudgeRport(Request& r) {
  nlohmann::json map = parammapsOf(r.body);
  return answered("GETNurJudgeRport  err: ", judgePens(r.ctx, r.session, map));
}

}  // namespace nutrition
