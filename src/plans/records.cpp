// Loads added by hand, re-attributed and renumbered.
#include <array>

#include "core/context.hpp"
#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "plans/common.hpp"
#include "plans/plans.hpp"

namespace plans {
namespace {

enum LoadField : std::size_t {
  Id, Tmrid, TmrName, Sort, Sel, Times, Ftname, Ftid, Maxweight, Sumcowcount, Pastureid, Display, Issplit,
  BeginTime, Date
};
constexpr std::array<Field, 15> loadFields{{
    {"Id", FieldKind::Text}, {"Tmrid", FieldKind::Text}, {"TmrName", FieldKind::Text},
    {"Sort", FieldKind::Integer}, {"Sel", FieldKind::Integer}, {"Times", FieldKind::Integer},
    {"Ftname", FieldKind::Text}, {"Ftid", FieldKind::Text}, {"Maxweight", FieldKind::Decimal},
    {"Sumcowcount", FieldKind::Integer}, {"Pastureid", FieldKind::Text}, {"Display", FieldKind::Text},
    {"Issplit", FieldKind::Integer}, {"BeginTime", FieldKind::Text}, {"Date", FieldKind::Text},
}};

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
const AddVariant dayAdd{
    "ReqAddLpplanDay",
    std::span<const Field>(loadFields),
    {"AddLpplanDay-error-1: ", "AddLpplanDay-error-2: ", "AddLpplanDay-error-3: "},
    "SELECT count(*) FROM lpplandate WHERE pastureid = ? AND date = ? AND times = ?",
    "INSERT INTO lpplandate (id, tmrid, tmrname, sort, sel, times, ftname, ftid, maxweight, sumcowcount, pastureid, "
    "display, issplit, begintime, date) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
};

constexpr const char* timesError = " 班次错误 times = 0  ！！！";

// "parammaps" taken as JSON text, trimmed, and decoded into the record.
std::expected<Record, std::string> decodeParammaps(const http::Context& c, const AddVariant& variant) {
  auto body = endpoint::readBody(c);
  if (!body) return std::unexpected(body.error().text);
  if (!body->is_object() || !body->contains("parammaps")) return std::unexpected("parammaps: unexpected end of JSON input");
  return decodeRecord((*body)["parammaps"], variant.fields, variant.type);
}

void addLoad(core::AppContext& ctx, http::Context& c, const AddVariant& variant) {
  auto record = decodeParammaps(c, variant);
  if (!record) return failWith(c, variant.tags[0], record.error());
  if (record->integer(Times) == 0) {
    logTag(variant.tags[0], timesError);
    return http::Response(c, 400, http::e::INVALID_PARAMS, timesError);
  }
  record->set(Id, std::to_string(ctx.newId()));

  db::Session own(ctx.pool);  // no transaction: the order number is read, then the row inserted
  std::vector<db::Value> sortParams{record->text(Pastureid)};
  if (variant.fields.size() > Date) sortParams.emplace_back(record->text(Date));
  sortParams.emplace_back(record->integer(Times));
  auto sorted = own.query(variant.sortSql, sortParams, db::Delivery::Typed);
  if (!sorted) return failWith(c, variant.tags[1], sorted.error().message);
  const int64_t last = sorted->rows.empty() || sorted->rows[0].empty() ? 0 : integerOf(sorted->rows[0][0]);
  record->set(Sort, last + 1);

  std::vector<db::Value> values;
  for (std::size_t i = 0; i < variant.fields.size(); ++i) {
    const nlohmann::json& v = record->value(i);
    if (v.is_string()) values.emplace_back(v.get<std::string>());
    else if (v.is_number_integer()) values.emplace_back(v.get<int64_t>());
    else values.emplace_back(v.get<double>());
  }
  auto inserted = own.exec(variant.insertSql, values);
  if (!inserted) return failWith(c, variant.tags[2], inserted.error().message);
  http::Response(c, 200, http::e::SUCCESS, record->toJson(variant.fields));
}

enum TrainField : std::size_t { TrainId, TrainSort, TrainPastureid, TrainDate };
// A day load may name its date: only that date's row is renumbered then.
constexpr std::array<Field, 4> trainFields{{
    {"Id", FieldKind::Text}, {"Sort", FieldKind::Integer}, {"Pastureid", FieldKind::Text}, {"Date", FieldKind::Text}}};

struct TrainsVariant {
  std::span<const Field> fields;
  const char* tags[3];
  const char* update;
};
const TrainsVariant standingTrains{std::span<const Field>(trainFields.data(), 3),
                                   {"UpdateTrains-error-1: ", "UpdateTrains-error-2: ", "UpdateTrains-error-2: "},
                                   "UPDATE lpplan SET sort = ? WHERE id = ? AND pastureid = ?"};
const TrainsVariant dayTrains{std::span<const Field>(trainFields),
                              {"UpdateTrainsDay-error-1: ", "UpdateTrainsDay-error-2: ", "UpdateTrainsDay-error-3: "},
                              "UPDATE lpplandate SET sort = ? WHERE id = ? AND pastureid = ?"};


void updateTrains(core::AppContext& ctx, http::Context& c, const TrainsVariant& variant) {
  auto body = endpoint::readBody(c);
  auto trains = body ? decodeRecords(*body, variant.fields, "lpplanTrains")
                     : std::expected<std::vector<Record>, std::string>(std::unexpected(body.error().text));
  if (!trains) {
    logTag(variant.tags[0], trains.error());
    return http::Response(c, 400, http::e::INVALID_PARAMS, trains.error());
  }
  db::Session session(ctx.pool);
  const bool daily = variant.fields.size() > TrainDate;
  auto edited = editTransaction(session, daily ? "UpdateTrainsDay" : "UpdateTrains", variant.tags[1],
                                variant.tags[2], [&]() -> Edit {
    for (const Record& train : *trains) {
      if (train.integer(TrainSort) == 0) continue;  // a zero field is not written
      std::vector<db::Value> params{train.integer(TrainSort), train.text(TrainId), train.text(TrainPastureid)};
      std::string update = variant.update;
      if (daily && !train.text(TrainDate).empty()) {
        update += " AND date = ?";
        params.emplace_back(train.text(TrainDate));
      }
      if (auto done = session.exec(update, params); !done) return std::unexpected(editFailure(variant.tags[1], done.error()));
    }
    return {};
  });
  if (!edited) return failWith(c, edited.error().tag, edited.error().error);
  http::Response(c, 200, http::e::SUCCESS, true);
}

}  // namespace

void AddLpplan(core::AppContext& ctx, http::Context& c) { addLoad(ctx, c, standingAdd); }

void AddLpplanDay(core::AppContext& ctx, http::Context& c) { addLoad(ctx, c, dayAdd); }

void UpdateLpplan(core::AppContext& ctx, http::Context& c) {
  constexpr const char* tag = "UpdateLpplan-error-1: ";
  auto body = endpoint::readBody(c);
  const nlohmann::json parammaps = body ? endpoint::memberOrEmpty(*body, "parammaps") : nlohmann::json::object();
  auto text = [&](const char* key) { return db::Value(endpoint::readText(parammaps, key)); };
  auto integer = [&](const char* key) { return db::Value(endpoint::readInteger(parammaps, key)); };

  db::Session session(ctx.pool);
  const std::vector<db::Value> key{text("id"), text("pastureid")};
  const std::vector<db::Value> values{text("display"), text("tmrid"),   text("tmrname"), text("begintime"),
                                      integer("sel"),  integer("issplit"), integer("times"), text("ftid"),
                                      text("ftname"),  key[0],             key[1]};
  auto edited = editTransaction(session, "UpdateLpplan", tag, "UpdateLpplan-error-3: ", [&]() -> Edit {
    if (auto load = session.query("SELECT tmrid FROM lpplan WHERE id = ? AND pastureid = ?", key,
                                  db::Delivery::Typed);
        !load) {
      return std::unexpected(editFailure(tag, load.error()));
    }
    auto updated = session.exec(
        "UPDATE lpplan SET display = ?, tmrid = ?, tmrname = ?, begintime = ?, sel = ?, issplit = ?, times = ?, "
        "ftid = ?, ftname = ? WHERE id = ? AND pastureid = ?",
        values);
    if (!updated) return std::unexpected(editFailure(tag, updated.error()));
    return {};
  });
  if (!edited) return failWith(c, edited.error().tag, edited.error().error);
  http::Response(c, 200, http::e::SUCCESS, true);
}

void UpdateTrains(core::AppContext& ctx, http::Context& c) { updateTrains(ctx, c, standingTrains); }

void UpdateTrainsDay(core::AppContext& ctx, http::Context& c) { updateTrains(ctx, c, dayTrains); }

}  // namespace plans
