/*
 * Turns JSON into records laid out by a field list, and keeps weights as whole hundredths from
 * text or database value to SQL parameter. decodeRecords hands each array element to decodeRecord,
 * which stores values by field position, so the accessors and toJson depend on the field order
 * used for decoding. Weights enter through parseCents or centsOf and leave through weightText,
 * which addUsedAmount uses to adjust the used amounts in the plan tables. Decoding and database
 * errors are returned to the caller, while centsOf turns unreadable text into 0.
 */
#include "plans/common.hpp"

#include <strings.h>

#include <charconv>
#include <cmath>

#include "shapes/rows.hpp"

namespace plans {
namespace {

// Has no answer of its own for null, which would come out as "object"; callers deal with null
// before asking.
const char* jsonKind(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  return "object";
}

const char* fieldType(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "string";
    case FieldKind::Integer: return "int";
    case FieldKind::Decimal: return "float64";
    case FieldKind::Array: return "array";
  }
  return "";
}

nlohmann::json zeroOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "";
    case FieldKind::Integer: return 0;
    case FieldKind::Decimal: return 0.0;
    case FieldKind::Array: return nlohmann::json::array();
  }
  return nullptr;
}

bool fits(const nlohmann::json& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return v.is_string();
    case FieldKind::Integer: return v.is_number_integer();
    case FieldKind::Decimal: return v.is_number();
    case FieldKind::Array: return v.is_array();
  }
  return false;
}

}  // namespace

// A field the record was not decoded with is a programming error: at() throws
// instead of reading past the fields.
std::string Record::text(std::size_t field) const {
  const nlohmann::json& v = values_.at(field);
  // No conversion takes place: a field holding the number 5 reads as empty text.
  return v.is_string() ? v.get<std::string>() : std::string{};
}

int64_t Record::integer(std::size_t field) const {
  const nlohmann::json& v = values_.at(field);
  return v.is_number_integer() ? v.get<int64_t>() : 0;
}

nlohmann::json Record::toJson(std::span<const Field> fields) const {
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t i = 0; i < fields.size(); ++i) out[fields[i].name] = values_.at(i);
  return out;
}

std::expected<Record, std::string> decodeRecord(const nlohmann::json& object, std::span<const Field> fields,
                                                std::string_view type) {
  if (!object.is_object()) {
    return std::unexpected("json: cannot unmarshal " + std::string(object.is_null() ? "null" : jsonKind(object)) +
                           " into value of type " + std::string(type));
  }
  Record record;
  // Every slot starts at its kind's zero, so missing fields still have a value and positions match
  // the field list.
  for (const Field& f : fields) record.values_.push_back(zeroOf(f.kind));
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Names match regardless of ASCII case, and keys that match no field are ignored. If two
      // keys differ only in case, the one iterated later wins.
      if (strcasecmp(key.c_str(), fields[i].name) != 0) continue;
      // A null leaves the slot as it is: the zero value, or what an earlier matching key stored.
      if (value.is_null()) break;
      if (!fits(value, fields[i].kind)) {
        return std::unexpected("json: cannot unmarshal " + std::string(jsonKind(value)) + " into field " +
                               std::string(type) + "." + fields[i].name + " of type " + fieldType(fields[i].kind));
      }
      record.values_[i] = value;
      break;
    }
  }
  return record;
}

std::expected<std::vector<Record>, std::string> decodeRecords(const nlohmann::json& array,
                                                              std::span<const Field> fields, std::string_view type) {
  std::vector<Record> records;
  if (array.is_null()) return records;
  if (!array.is_array()) {
    return std::unexpected("json: cannot unmarshal " + std::string(jsonKind(array)) + " into value of type []" +
                           std::string(type));
  }
  // One bad element, a null included, fails the whole array; no partial list is returned.
  for (const nlohmann::json& element : array) {
    auto record = decodeRecord(element, fields, type);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// Reads decimal text digit by digit, avoiding binary fractions. The third decimal rounds the
// magnitude half up before the sign is applied: "12.345" gives 1200 + 34 + 1 = 1235, and "-0.005"
// gives -1. Later decimals must be digits but do not affect the result.
std::optional<Cents> parseCents(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Refuses empty text, a lone sign and a lone point, while "5." and ".5" pass as 500 and 50.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Leading zeros count towards the limit. Fifteen digits times 100 stays below 10^17, well inside
  // int64_t.
  if (whole.size() > 15) return std::nullopt;  // beyond any scale's weight
  Cents units = 0;
  for (char ch : whole) {
    if (ch < '0' || ch > '9') return std::nullopt;
    units = units * 10 + (ch - '0');
  }
  Cents hundredths = 0;
  int digits = 0;
  bool roundUp = false;
  for (char ch : fraction) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (digits < 2)
      hundredths = hundredths * 10 + (ch - '0');
    else if (digits == 2)
      roundUp = ch >= '5';
    ++digits;
  }
  // Pads short fractions, so that "0.5" means 50 hundredths and not 5.
  for (; digits < 2; ++digits) hundredths *= 10;
  const Cents cents = units * 100 + hundredths + (roundUp ? 1 : 0);
  return negative ? -cents : cents;
}

Cents centsOf(const db::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return parseCents(*text).value_or(0);
  if (const auto* i = std::get_if<int64_t>(&value)) return *i * 100;
  if (const auto* u = std::get_if<uint64_t>(&value)) return static_cast<Cents>(*u) * 100;
  // Infinity and NaN have no meaningful llround result, so they become 0.
  if (const auto* d = std::get_if<double>(&value)) return std::isfinite(*d) ? std::llround(*d * 100) : 0;
  return 0;
}

std::string weightText(Cents cents) {
  const bool negative = cents < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value does
  // not fit the signed type.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += '.';
  // Both decimals are written even when zero: -5 becomes "-0.05".
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

nlohmann::json rowObjects(const db::ResultSet& rs) {
  if (rs.rows.empty()) return nullptr;
  return shapes::rowObjects(rs);
}

// Compares after rounding to hundredths, so "1" and "1.00" both give 1. Unreadable text and other
// numbers give -1, a part for which addUsedAmount changes neither amount.
int64_t partOf(std::string_view text) {
  const auto cents = parseCents(text);
  if (cents == 100) return 1;
  if (cents == 0) return 0;
  return -1;
}

// Part 1 adjusts ptuse and part 0 ptsuse. A negative weight lowers the amount, but not below 0:
// 3.00 with -5.00 added is stored as 0.
std::expected<void, db::Error> addUsedAmount(db::Session& session, const PlanTables& plan, int64_t part, Cents w,
                                             const db::Value& pastureid, const db::Value& fpdid,
                                             const db::Value& date) {
  static const std::string standing =
      "UPDATE fpdetail SET ptuse=IF(?=1,IF(ptuse+? "
      "<0,0,ptuse+?),ptuse),ptsuse=IF(?=0,IF(ptsuse+?<0,0,ptsuse+?),ptsuse) "
      "WHERE pastureid=? AND id=?";
  static const std::string daily =
      "UPDATE fpdetaildate SET ptuse=IF(?=1,IF(ptuse+? <0,0,ptuse+?),ptuse),ptsuse=IF(?=0,IF(ptsuse+?<0,0,ptsuse+?),"
      "ptsuse) WHERE pastureid=? AND id=? AND date=?";
  const db::Value weight = weightText(w);
  // The order follows the placeholders: each IF takes the part once and the weight twice, for the
  // test and for the sum. The date comes last because only the daily statement has a place for it.
  std::vector<db::Value> params{part, weight, weight, part, weight, weight, pastureid, fpdid};
  if (plan.daily) params.emplace_back(date);
  auto done = session.execRepeated(plan.daily ? daily : standing, params);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace plans
