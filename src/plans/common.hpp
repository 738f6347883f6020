#pragma once
// What the loading-plan handlers share: request records decoded the strict
// way, weights held as exact hundredths, and the one statement that moves
// weight into or out of a pen detail's used amount.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/session.hpp"
#include "endpoint/failure.hpp"
#include "plans/cents.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace plans {

// ---- request records -------------------------------------------------------
// A record's fields: each JSON key fills the field of the same name in any
// case; a value of the wrong JSON type is a decoding error; null leaves the
// zero value; unknown keys are ignored.
enum class FieldKind { Text, Integer, Decimal, Array };
struct Field {
  const char* name;
  FieldKind kind;
};

class Record {
 public:
  std::string text(std::size_t field) const;
  int64_t integer(std::size_t field) const;
  // Every accessor throws std::out_of_range for a field outside the record's.
  const nlohmann::json& value(std::size_t field) const { return values_.at(field); }
  void set(std::size_t field, nlohmann::json value) { values_.at(field) = std::move(value); }
  // {field name: value} with zero values included, as clients get a record back.
  nlohmann::json toJson(std::span<const Field> fields) const;

 private:
  friend std::expected<Record, std::string> decodeRecord(const nlohmann::json&, std::span<const Field>,
                                                         std::string_view);
  std::vector<nlohmann::json> values_;
};

// One record from a JSON object; `type` names the record in error texts.
std::expected<Record, std::string> decodeRecord(const nlohmann::json& object, std::span<const Field> fields,
                                                std::string_view type);
// Records from a JSON array (null is an empty list).
std::expected<std::vector<Record>, std::string> decodeRecords(const nlohmann::json& array,
                                                              std::span<const Field> fields, std::string_view type);

// ---- weights (Cents) ------------------------------------------------------------
// A decimal text ("12.5", "-3", " 7.255 ") in hundredths, rounded half away
// from zero; nothing when it is not a number.
std::optional<Cents> parseCents(std::string_view text);
// A database value (DECIMAL text, integer or floating point) in hundredths; NULL is 0.
Cents centsOf(const db::Value& value);
// "12.50", "-3.00".
std::string weightText(Cents cents);

using shapes::integerOf;
using shapes::textOf;

// ---- steps ------------------------------------------------------------------------
// A step of a handler: done, or the failure that ends the request.
using Step = std::expected<void, endpoint::Failure>;

// Rows as a JSON array of row objects (NULL columns left out); null when there are none.
nlohmann::json rowObjects(const db::ResultSet& rs);

// The columns of a plan line as the views list them, "SELECT … FROM ": the
// line with its pen name, its part's formula colour, its mixer's code and
// colour, and its pen detail's shift and cows. The line table follows as
// lpplandtl1, joined with its pen detail as fpdetail.
inline constexpr const char* lineColumns =
    "SELECT trim(lpplandtl1.lppid) lppid, lweight, lpplandtl1.lweight weight, lpplandtl1.sort, (select bname from "
    "bar where pastureid = lpplandtl1.pastureid and id = lpplandtl1.barid) barname, TRIM(lpplandtl1.fpdid) fpdid, "
    "TRIM(lpplandtl1.barid) barid, TRIM(lpplandtl1.id) id, TRIM(lpplandtl1.pastureid) pastureid, (SELECT tcolor "
    "FROM feedtemplet WHERE pastureid = lpplandtl1.pastureid AND id = IF(lpplandtl1.fttype=1, fpdetail.ptid, "
    "fpdetail.ptsid)) background, lpplandtl1.fttype, trim(lpplandtl1.tmrid) tmrid, ifnull((select eqcode from tmr "
    "where pastureid = lpplandtl1.pastureid and id = lpplandtl1.tmrid), lpplandtl1.tmrname) tmrname, "
    "ifnull((select tcolor from tmr where pastureid = lpplandtl1.pastureid and id = lpplandtl1.tmrid), '#ccc') "
    "tbackground, fpdetail.ptid, fpdetail.ptsid, fpdetail.times, fpdetail.cowcount, fpdetail.ccountradio FROM ";

// ---- used amounts -------------------------------------------------------------------
// The standing plan or the plan of one date.
struct PlanTables {
  const char* loads;
  const char* lines;
  const char* penDetails;
  bool daily;
};
constexpr PlanTables standingPlan{"lpplan", "lpplandtl1", "fpdetail", false};
constexpr PlanTables dayPlan{"lpplandate", "lpplandtl1date", "fpdetaildate", true};

// A line's part as sent: 1 main, 0 supplementary, anything else changes nothing.
int64_t partOf(std::string_view text);

// Adds `w` (negative: takes away) to the used amount of a pen detail's part;
// a used amount never drops below 0. On a day plan, only the row of `date`.
std::expected<void, db::Error> addUsedAmount(db::Session& session, const PlanTables& plan, int64_t part, Cents w,
                                             const db::Value& pastureid, const db::Value& fpdid,
                                             const db::Value& date = {});

}  // namespace plans
