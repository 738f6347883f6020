// Stock movements: a delivery adds to a feed's stock, a count states the
// stock at the end of its day. Recorded one at a time, listed by day.
#include <charconv>
#include <cmath>

#include "core/context.hpp"
#include "core/days.hpp"
#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace inventory {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// DECIMAL(12,2): the largest weight the table holds.
constexpr double maxWeight = 9999999999.99;
constexpr std::size_t maxNoteLength = 255;

constexpr const char* feedOfPasture = "SELECT fname FROM feed WHERE pastureid = ? AND id = ?";
constexpr const char* insertMovement =
    "INSERT INTO feedstock (id, pastureid, feedid, kind, `date`, weight, note, createdby) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// Empty texts leave their filter out: feedid (all feeds), startTime, stopTime.
constexpr const char* listMovements =
    "SELECT s.id, s.feedid, f.fname AS feed, s.kind, DATE_FORMAT(s.`date`, '%Y-%m-%d') AS `date`, s.weight, s.note, "
    "s.createdby, DATE_FORMAT(s.createdat, '%Y-%m-%d %H:%i:%s') AS createdat "
    "FROM feedstock s LEFT JOIN feed f ON f.id = s.feedid AND f.pastureid = s.pastureid "
    "WHERE s.pastureid = ? AND (? = 0 OR s.feedid = ?) AND (? = '' OR s.`date` >= ?) AND (? = '' OR s.`date` <= ?) "
    "ORDER BY s.`date`, s.id";

// A decimal integer id sent as text or as a JSON integer.
std::optional<int64_t> idOf(const json& body, const char* key) {
  const auto id = readWholeNumber(body, key);
  return id && *id > 0 ? id : std::nullopt;
}

// A finite number sent as a JSON number or as text holding one.
std::optional<double> numberOf(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(number))
    return std::nullopt;
  return number;
}

// {"id", "feedid", "feed", "kind", "date", "weight", "note", "createdby", "createdat"}: ids and
// texts as text, the weight as a number.
json movementOf(const db::ResultSet& rs, const db::Row& row) {
  json out;
  const auto& col = rs.columns;
  for (std::size_t c = 0; c < col.size(); ++c) {
    const std::string& name = col[c].name;
    if (name == "weight")
      out[name] = shapes::decimalOf(row[c]);
    else
      out[name] = shapes::textOf(row[c]);
  }
  return out;
}

}  // namespace

Result AddStock(Request& r) {
  const json& b = r.body;
  const auto pasture = idOf(b, "pastureid");
  if (!pasture) return std::unexpected(Failure::validation("pastureid must be a pasture's id"));
  const auto feed = idOf(b, "feedid");
  if (!feed) return std::unexpected(Failure::validation("feedid must be a feed's id"));
  const std::string kind = readText(b, "kind");
  if (kind != "delivery" && kind != "count")
    return std::unexpected(Failure::validation("kind must be \"delivery\" or \"count\""));
  const std::string day = readText(b, "date");
  if (!core::parseDay(day)) return std::unexpected(Failure::validation("date must be a date (YYYY-MM-DD)"));
  const auto weight = numberOf(b.contains("weight") ? b["weight"] : json());
  if (!weight) return std::unexpected(Failure::validation("weight must be a number (kg)"));
  // A count is measured and a delivery weighed: neither can be below nothing.
  if (*weight < 0) return std::unexpected(Failure::validation("weight must not be negative"));
  if (*weight > maxWeight) return std::unexpected(Failure::validation("weight is too large"));
  const std::string note = readText(b, "note");
  if (note.size() > maxNoteLength)
    return std::unexpected(Failure::validation("note must not be longer than 255 bytes"));

  const std::vector<db::Value> feedKey{*pasture, *feed};
  auto known = r.session.query(feedOfPasture, feedKey, db::Delivery::Typed);
  if (!known) return std::unexpected(Failure::database(known.error()));
  if (known->rows.empty())
    return std::unexpected(
        Failure::validation("feed " + readText(b, "feedid") + " is not a feed of pasture " + readText(b, "pastureid")));

  const int64_t id = r.ctx.newId();
  char weightText[32];
  std::snprintf(weightText, sizeof weightText, "%.2f", *weight);
  const std::vector<db::Value> row{id, *pasture, *feed, kind, day, std::string(weightText), note, r.user()};
  if (auto written = r.session.exec(insertMovement, row); !written)
    return std::unexpected(Failure::database(written.error()));
  return Envelope{200, http::e::SUCCESS, json{{"id", std::to_string(id)}}};
}

Result ListStock(Request& r) {
  const json& p = memberOrEmpty(r.body, "parammaps");
  const auto pasture = idOf(p, "pastureid");
  if (!pasture) return std::unexpected(Failure::validation("pastureid must be a pasture's id"));
  const std::string feedText = readText(p, "feedid");
  const auto feed = feedText.empty() ? std::optional<int64_t>(0) : idOf(p, "feedid");
  if (!feed) return std::unexpected(Failure::validation("feedid must be a feed's id or empty"));
  const std::string start = readText(p, "startTime");
  const std::string stop = readText(p, "stopTime");
  for (const std::string* day : {&start, &stop})
    if (!day->empty() && !core::parseDay(*day))
      return std::unexpected(Failure::validation("startTime and stopTime must be dates (YYYY-MM-DD) or empty"));

  const std::vector<db::Value> params{*pasture, *feed, *feed, start, start, stop, stop};
  auto rows = r.session.query(listMovements, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(Failure::database(rows.error()));
  json list = json::array();
  for (const db::Row& row : rows->rows) list.push_back(movementOf(*rows, row));
  return Envelope{200, http::e::SUCCESS, std::move(list)};
}

}  // namespace inventory
