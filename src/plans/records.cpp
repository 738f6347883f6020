// Loads added by hand, re-attributed and renumbered.
#include <array>

#include "core/context.hpp"
#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "plans/common.hpp"
#include "plans/plans.hpp"

namespace plans {

using endpoint::Envelope;
using endpoint::Failure;
using endpoint::Request;
using endpoint::Result;

namespace {

// Positions of the fields in loadFields and in a decoded Record. Date stays last, so that a
// standing load can be decoded from the first 14 fields alone.
enum LoadField : std::size_t {
  Id,
  Tmrid,
  TmrName,
  Sort,
  Sel,
  Times,
  Ftname,
  Ftid,
  Maxweight,
  Sumcowcount,
  Pastureid,
  Display,
  Issplit,
  BeginTime,
  Date
};
// Same order as LoadField and as the column lists of both INSERT statements: addLoad binds the
// values by position, so a field moved here alone would land in another column.
constexpr std::array<Field, 15> loadFields{{
    {"Id", FieldKind::Text},
    {"Tmrid", FieldKind::Text},
    {"TmrName", FieldKind::Text},
    {"Sort", FieldKind::Integer},
    {"Sel", FieldKind::Integer},
    {"Times", FieldKind::Integer},
    {"Ftname", FieldKind::Text},
    {"Ftid", FieldKind::Text},
    {"Maxweight", FieldKind::Decimal},
    {"Sumcowcount", FieldKind::Integer},
    {"Pastureid", FieldKind::Text},
    {"Display", FieldKind::Text},
    {"Issplit", FieldKind::Integer},
    {"BeginTime", FieldKind::Text},
    {"Date", FieldKind::Text},
}};

// What sets a standing load apart from a day load in addLoad. The tags are, in order, those of a
// bad body or zero Times, of reading the order number, and of the insert. insertSql needs one
// placeholder per entry of fields.
struct AddVariant {
  const char* type;
  std::span<const Field> fields;
  const char* tags[3];
  const char* sortSql;
  const char* insertSql;
};

const AddVariant standingAdd{
    "ReqAddLpplan",
    std::span<const Field>(loadFields.data(), 14),
    {"AddLpplan-error-1: ", "AddLpplan-error-2: ", "AddLpplan-error-3: "},
    "SELECT max(sort) as sort FROM lpplan WHERE pastureid = ? AND times = ?",
    "INSERT INTO lpplan (id, tmrid, tmrname, sort, sel, times, ftname, ftid, maxweight, sumcowcount, pastureid, "
    "display, issplit, begintime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
};
// All 15 fields, Date included. The order number comes from counting the loads of that pasture,
// date and shift, where the standing plan takes the highest sort.
const AddVariant dayAdd{
    "ReqAddLpplanDay",
    std::span<const Field>(loadFields),
    {"AddLpplanDay-error-1: ", "AddLpplanDay-error-2: ", "AddLpplanDay-error-3: "},
    "SELECT count(*) FROM lpplandate WHERE pastureid = ? AND date = ? AND times = ?",
    "INSERT INTO lpplandate (id, tmrid, tmrname, sort, sel, times, ftname, ftid, maxweight, sumcowcount, pastureid, "
    "display, issplit, begintime, date) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
};

constexpr const char* timesError = " 班次错误 times = 0  ！！！";

// "parammaps" decoded into the record.
std::expected<Record, Failure> loadRecord(const nlohmann::json& body, const AddVariant& variant) {
  // Tested first because operator[] on a const JSON object requires the key to exist.
  if (!body.is_object() || !body.contains("parammaps")) {
    return std::unexpected(Failure::badBody("parammaps: unexpected end of JSON input", variant.tags[0]));
  }
  auto record = decodeRecord(body["parammaps"], variant.fields, variant.type);
  if (!record) return std::unexpected(Failure::badBody(record.error(), variant.tags[0]));
  return std::move(*record);
}

// Refuses a zero Times before touching the database, then overwrites the Id and Sort of the
// request with its own and inserts the record. One body serves both plans; the number of fields
// tells them apart.
Result addLoad(Request& r, const AddVariant& variant) {
  auto record = loadRecord(r.body, variant);
  if (!record) return std::unexpected(record.error());
  if (record->integer(Times) == 0) return std::unexpected(Failure::validation(timesError, variant.tags[0]));
  record->set(Id, std::to_string(r.ctx.newId()));

  // No transaction: the order number is read, then the row inserted.
  std::vector<db::Value> sortParams{record->text(Pastureid)};
  // Date is position 14: the 14 standing fields give false, the 15 day fields true. The date goes
  // between pasture and times because the day query has its placeholders in that order.
  if (variant.fields.size() > Date) sortParams.emplace_back(record->text(Date));
  sortParams.emplace_back(record->integer(Times));
  auto sorted = r.session.query(variant.sortSql, sortParams, db::Delivery::Typed);
  if (!sorted) return std::unexpected(Failure::database(sorted.error(), variant.tags[1]));
  // SQL's max over no rows still returns one row, holding NULL, so the first standing load of a
  // shift reaches integerOf and not the empty-rows case.
  const int64_t last = sorted->rows.empty() || sorted->rows[0].empty() ? 0 : integerOf(sorted->rows[0][0]);
  // With 4 read as the last number, the new load gets 5, whatever Sort was sent.
  record->set(Sort, last + 1);

  std::vector<db::Value> values;
  // Runs over the variant's fields only, so the number of values matches the placeholders: 14 or
  // 15.
  for (std::size_t i = 0; i < variant.fields.size(); ++i) {
    const nlohmann::json& v = record->value(i);
    // The JSON type picks the bound type. The last branch counts on a number, since get<double>
    // throws on anything else; a new kind of field may need a branch of its own.
    if (v.is_string())
      values.emplace_back(v.get<std::string>());
    else if (v.is_number_integer())
      values.emplace_back(v.get<int64_t>());
    else
      values.emplace_back(v.get<double>());
  }
  auto inserted = r.session.exec(variant.insertSql, values);
  if (!inserted) return std::unexpected(Failure::database(inserted.error(), variant.tags[2]));
  // Sends back the record as inserted, which is how the client learns the new id and order number.
  return Envelope{200, http::e::SUCCESS, record->toJson(variant.fields)};
}

enum TrainField : std::size_t { TrainId, TrainSort, TrainPastureid, TrainDate };
// A day load may name its date: only that date's row is renumbered then.
constexpr std::array<Field, 4> trainFields{
    {{"Id", FieldKind::Text}, {"Sort", FieldKind::Integer}, {"Pastureid", FieldKind::Text}, {"Date", FieldKind::Text}}};

// The tags of reading the body, and beginning and committing the
// transaction, are the route's; `tag` is that of the updates.
struct TrainsVariant {
  std::span<const Field> fields;
  const char* decodeTag;
  const char* tag;
  // Must end inside its WHERE clause, since updateTrains may append a date condition to it.
  const char* update;
};
const TrainsVariant standingTrains{
    std::span<const Field>(trainFields.data(), 3),
    "UpdateTrains-error-1: ", "UpdateTrains-error-2: ", "UPDATE lpplan SET sort = ? WHERE id = ? AND pastureid = ?"};
const TrainsVariant dayTrains{std::span<const Field>(trainFields),
                              "UpdateTrainsDay-error-1: ", "UpdateTrainsDay-error-2: ",
                              "UPDATE lpplandate SET sort = ? WHERE id = ? AND pastureid = ?"};

// Runs in the route's transaction.
Result updateTrains(Request& r, const TrainsVariant& variant) {
  auto trains = decodeRecords(r.body, variant.fields, "lpplanTrains");
  if (!trains) return std::unexpected(Failure::badBody(trains.error(), variant.decodeTag));
  // TrainDate is position 3: three standing fields give false, four day fields true.
  const bool daily = variant.fields.size() > TrainDate;
  for (const Record& train : *trains) {
    if (train.integer(TrainSort) == 0) continue;  // a zero field is not written
    std::vector<db::Value> params{train.integer(TrainSort), train.text(TrainId), train.text(TrainPastureid)};
    // A fresh copy for each train, so that one train's date condition does not carry over to the
    // next.
    std::string update = variant.update;
    // daily is tested first because a standing record was decoded without a Date field. With an
    // empty date the update reaches the rows of that id on every date.
    if (daily && !train.text(TrainDate).empty()) {
      update += " AND date = ?";
      params.emplace_back(train.text(TrainDate));
    }
    // Only a failed statement ends the loop; an id that matches no row passes as success.
    if (auto done = r.session.exec(update, params); !done) {
      return std::unexpected(Failure::database(done.error(), variant.tag));
    }
  }
  return Envelope{200, http::e::SUCCESS, true};
}

}  // namespace

Result AddLpplan(Request& r) { return addLoad(r, standingAdd); }

Result AddLpplanDay(Request& r) { return addLoad(r, dayAdd); }

// Runs in the route's transaction.
Result UpdateLpplan(Request& r) {
  constexpr const char* tag = "UpdateLpplan-error-1: ";
  const nlohmann::json& parammaps = endpoint::memberOrEmpty(r.body, "parammaps");
  auto text = [&](const char* key) { return db::Value(endpoint::readText(parammaps, key)); };
  auto integer = [&](const char* key) { return db::Value(endpoint::readInteger(parammaps, key)); };

  const std::vector<db::Value> key{text("id"), text("pastureid")};
  // In the order of the placeholders: nine SET columns, then id and pasture again for the WHERE
  // clause.
  const std::vector<db::Value> values{text("display"),
                                      text("tmrid"),
                                      text("tmrname"),
                                      text("begintime"),
                                      integer("sel"),
                                      integer("issplit"),
                                      integer("times"),
                                      text("ftid"),
                                      text("ftname"),
                                      key[0],
                                      key[1]};
  if (auto load = r.session.query("SELECT tmrid FROM lpplan WHERE id = ? AND pastureid = ?", key, db::Delivery::Typed);
      !load) {
    return std::unexpected(Failure::database(load.error(), tag));
  }
  // Writes all nine columns from the request on each call. The sort column is not among them, so a
  // load moved to another shift keeps its order number until UpdateTrains changes it.
  auto updated = r.session.exec(
      "UPDATE lpplan SET display = ?, tmrid = ?, tmrname = ?, begintime = ?, sel = ?, issplit = ?, times = ?, "
      "ftid = ?, ftname = ? WHERE id = ? AND pastureid = ?",
      values);
  if (!updated) return std::unexpected(Failure::database(updated.error(), tag));
  return Envelope{200, http::e::SUCCESS, true};
}

Result UpdateTrains(Request& r) { return updateTrains(r, standingTrains); }

Result UpdateTrainsDay(Request& r) { return updateTrains(r, dayTrains); }

}  // namespace plans
