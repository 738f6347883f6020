// Hand edits of plan lines. Every change of a line's weight moves the same
// weight into or out of its pen detail's used amount, in one transaction.
#include <array>
#include <iostream>

#include "core/context.hpp"
#include "endpoint/request.hpp"
#include "http/envelope.hpp"
#include "plans/common.hpp"
#include "plans/plans.hpp"
#include "shapes/rows.hpp"

namespace plans {
namespace {

// The visible lines of one load; a day load's lines of every date, or of one.
std::string linesOfLoad(const PlanTables& plan, bool onOneDate) {
  return std::string(lineColumns) + plan.lines +
         " AS lpplandtl1 INNER JOIN fpdetail ON lpplandtl1.fpdid = fpdetail.id AND lpplandtl1.pastureid = "
         "fpdetail.pastureid WHERE lpplandtl1.pastureid = ? AND lpplandtl1.lweight > 0 AND lpplandtl1.lppid = ? " +
         (onOneDate ? "AND lpplandtl1.date = ? " : "") + "ORDER BY lpplandtl1.sort";
}

// A failure inside an edit is answered with HTTP 500.
void answerEdit(http::Context& c, const EditFailure& f) { failWith(c, f.tag, f.error); }

// A weight as sent: empty gives 0; anything but a decimal is refused.
std::expected<Cents, EditFailure> sentWeight(const std::string& text, const char* tag) {
  if (text.empty()) return 0;
  auto cents = parseCents(text);
  if (!cents) return std::unexpected(EditFailure{tag, "invalid weight \"" + text + "\""});
  return *cents;
}

// Deletes one line and, when a line was deleted, takes its weight (as sent)
// back from the pen detail. On a day plan the line's own date says which
// day's pen detail that is.
Edit removeLine(db::Session& session, const PlanTables& plan, const std::string& lineId, const std::string& pastureid,
                const std::string& fpdid, const std::string& part, const std::string& weight,
                const char* deleteTag, const char* updateTag) {
  auto w = sentWeight(weight, updateTag);
  if (!w) return std::unexpected(w.error());
  const std::vector<db::Value> key{lineId, pastureid};
  // The date as stored, not reformatted: a farm's day tables may hold it as
  // a DATE or as the text the clients sent ('2027-1-5'), and either matches
  // the pen detail's own date.
  db::Value date;
  if (plan.daily) {
    auto found = session.query("SELECT date FROM lpplandtl1date WHERE id = ? AND pastureid = ? FOR UPDATE", key,
                               db::Delivery::Typed);
    if (!found) return std::unexpected(editFailure(deleteTag, found.error()));
    if (!found->rows.empty()) date = found->rows[0][0];
  }
  auto deleted = session.exec(std::string("delete from ") + plan.lines + " where id = ? and pastureid = ?", key);
  if (!deleted) return std::unexpected(editFailure(deleteTag, deleted.error()));
  std::cout << "DelLpplandtl " << pastureid << " " << fpdid << " " << weightText(-*w) << " " << part << std::endl;
  if (deleted->rowsAffected == 0) return {};  // already gone: its weight was given back then
  auto updated = addUsedAmount(session, plan, partOf(part), -*w, pastureid, fpdid, date);
  if (!updated) return std::unexpected(editFailure(updateTag, updated.error()));
  return {};
}

// ---- deleting lines ------------------------------------------------------------------
enum DelField : std::size_t { PastureId, LpplandtlId, FtType, Lweight, FpdId };
constexpr std::array<Field, 5> delFields{{{"PastureId", FieldKind::Text},
                                          {"LpplandtlId", FieldKind::Text},
                                          {"FtType", FieldKind::Text},
                                          {"Lweight", FieldKind::Text},
                                          {"FpdId", FieldKind::Text}}};

struct DelVariant {
  const PlanTables& plan;
  const char* tags[4];
};
const DelVariant standingDel{standingPlan,
                             {"DelLpplandtl-error-1: ", "DelLpplandtl-error-2: ", "DelLpplandtl-error-3: ",
                              "DelLpplandtl-error-4: "}};
const DelVariant dayDel{dayPlan,
                        {"DelLpplandtlDay-error-1: ", "DelLpplandtlDay-error-2: ", "DelLpplandtlDay-error-3: ",
                         "DelLpplandtlDay-error-3: "}};

void deleteLines(core::AppContext& ctx, http::Context& c, const DelVariant& variant) {
  auto body = endpoint::readBody(c);
  auto lines = body ? decodeRecords(*body, delFields, "ReqDelLpplandtl")
                    : std::expected<std::vector<Record>, std::string>(std::unexpected(body.error().text));
  if (!lines) {
    logTag(variant.tags[0], lines.error());
    return http::Response(c, 400, http::e::INVALID_PARAMS, lines.error());
  }
  db::Session session(ctx.pool);
  const char* what = variant.plan.daily ? "DelLpplandtlDay" : "DelLpplandtl";
  auto edited = editTransaction(session, what, variant.tags[1], variant.tags[3], [&]() -> Edit {
    for (const Record& line : *lines) {
      auto removed = removeLine(session, variant.plan, line.text(LpplandtlId), line.text(PastureId),
                                line.text(FpdId), line.text(FtType), line.text(Lweight), variant.tags[1],
                                variant.tags[2]);
      if (!removed) return removed;
    }
    return {};
  });
  if (!edited) return answerEdit(c, edited.error());
  http::Response(c, 200, http::e::SUCCESS, true);
}

// ---- replacing lines --------------------------------------------------------------------
enum LineField : std::size_t {
  Id, Pastureid, Lppid, Barid, Barname, Fpdid, Fttype, LineWeight, Sort, Tmrid, Tmrname, Background, Ccountradio, Date
};
constexpr std::array<Field, 14> lineFields{{
    {"Id", FieldKind::Text}, {"Pastureid", FieldKind::Text}, {"Lppid", FieldKind::Text},
    {"Barid", FieldKind::Text}, {"Barname", FieldKind::Text}, {"Fpdid", FieldKind::Text},
    {"Fttype", FieldKind::Text}, {"Lweight", FieldKind::Text}, {"Sort", FieldKind::Text},
    {"Tmrid", FieldKind::Text}, {"Tmrname", FieldKind::Text}, {"Background", FieldKind::Text},
    {"Ccountradio", FieldKind::Text}, {"Date", FieldKind::Text}}};
constexpr std::array<Field, 2> restoreFields{{{"old", FieldKind::Array}, {"new", FieldKind::Array}}};

struct RestoreVariant {
  const PlanTables& plan;
  std::span<const Field> fields;
  const char* decodeTag;
  const char* insertSql;
};
const RestoreVariant standingRestore{
    standingPlan, std::span<const Field>(lineFields.data(), 13), "RestoreLpplandtl-error-1: ",
    "insert into lpplandtl1(pastureid,lppid,barid,barname,fpdid,fttype,lweight,sort,tmrid,tmrname,ccountradio,"
    "background) value(?,?,?,?,?,?,?,?,?,?,?,?)"};
const RestoreVariant dayRestore{
    dayPlan, std::span<const Field>(lineFields), "RestoreLpplandtlDay-error-1: ",
    "insert into lpplandtl1date(pastureid,lppid,barid,barname,fpdid,fttype,lweight,sort,tmrid,tmrname,ccountradio,"
    "background,date) value(?,?,?,?,?,?,?,?,?,?,?,?,?)"};

// A number column of a restored line: empty text is 0, as an empty weight is.
db::Value numberOrZero(const std::string& text) { return text.empty() ? std::string("0") : text; }

Edit insertLine(db::Session& session, const RestoreVariant& variant, const Record& line) {
  auto w = sentWeight(line.text(LineWeight), "RestoreLpplandtl-error-4 ");
  if (!w) return std::unexpected(w.error());
  // Only a day line has a date; a standing line was decoded without one.
  const db::Value date = variant.plan.daily ? db::Value(line.text(Date)) : db::Value();
  auto updated = addUsedAmount(session, variant.plan, partOf(line.text(Fttype)), *w, line.text(Pastureid),
                               line.text(Fpdid), date);
  if (!updated) return std::unexpected(editFailure("RestoreLpplandtl-error-4 ", updated.error()));
  std::vector<db::Value> values{line.text(Pastureid),         line.text(Lppid),  numberOrZero(line.text(Barid)),
                                line.text(Barname),           line.text(Fpdid),  numberOrZero(line.text(Fttype)),
                                weightText(*w),               numberOrZero(line.text(Sort)),
                                numberOrZero(line.text(Tmrid)), line.text(Tmrname),
                                numberOrZero(line.text(Ccountradio)), line.text(Background)};
  if (variant.plan.daily) values.emplace_back(date);
  auto inserted = session.exec(variant.insertSql, values);
  if (!inserted) return std::unexpected(editFailure("RestoreLpplandtl-error-5 ", inserted.error()));
  return {};
}

void restoreLines(core::AppContext& ctx, http::Context& c, const RestoreVariant& variant) {
  auto body = endpoint::readBody(c);
  auto request = body ? decodeRecord(*body, restoreFields, "ReqRestoreLpplandtl")
                      : std::expected<Record, std::string>(std::unexpected(body.error().text));
  std::expected<std::vector<Record>, std::string> oldLines, newLines;
  if (request) {
    oldLines = decodeRecords(request->value(0), variant.fields, "lpplandtl");
    newLines = decodeRecords(request->value(1), variant.fields, "lpplandtl");
  }
  const std::string decodeError = !request ? request.error() : !oldLines ? oldLines.error()
                                  : !newLines                 ? newLines.error()
                                                              : std::string{};
  if (!request || !oldLines || !newLines) {
    logTag(variant.decodeTag, decodeError);
    return http::Response(c, 400, http::e::INVALID_PARAMS, decodeError);
  }

  db::Session session(ctx.pool);
  auto edited = editTransaction(
      session, variant.plan.daily ? "RestoreLpplandtlDay" : "RestoreLpplandtl", "RestoreLpplandtl-error-2: ", "RestoreLpplandtl-error-6: ", [&]() -> Edit {
        for (const Record& line : *newLines) {
          auto removed = removeLine(session, variant.plan, line.text(Id), line.text(Pastureid), line.text(Fpdid),
                                    line.text(Fttype), line.text(LineWeight), "RestoreLpplandtl-error-2: ",
                                    "RestoreLpplandtl-error-3: ");
          if (!removed) return removed;
        }
        for (const Record& line : *oldLines) {
          if (auto inserted = insertLine(session, variant, line); !inserted) return inserted;
        }
        return {};
      });
  if (!edited) return answerEdit(c, edited.error());
  http::Response(c, 200, http::e::SUCCESS, true);
}

// ---- listing ---------------------------------------------------------------------------------
void listLines(core::AppContext& ctx, http::Context& c, const PlanTables& plan) {
  auto body = endpoint::readBody(c);
  const nlohmann::json request = body ? *body : nlohmann::json::object();
  const nlohmann::json& parammaps = endpoint::memberOrEmpty(request, "parammaps");
  std::vector<db::Value> params{endpoint::readText(parammaps, "pastureid"), endpoint::readText(parammaps, "id")};
  // A day load reuses its id on every date: a date narrows the list to that day.
  const std::string date = plan.daily ? endpoint::readText(parammaps, "date") : std::string{};
  if (!date.empty()) params.emplace_back(date);
  db::Session own(ctx.pool);
  auto rows = own.query(linesOfLoad(plan, !date.empty()), params, db::Delivery::Typed);
  if (!rows) {
    logTag("GetLpplandtl-error-1: ", rows.error().message);
    return http::Response(c, 200, http::e::ERROR, rows.error().message);
  }
  // Every value as text, written by the writer of the drop-plan view's lines.
  std::string out = http::envelopeStart(200);
  if (rows->rows.empty()) {
    out += "null";
  } else {
    shapes::RowObjectWriter writer;
    writer.columns(rows->columns);
    out += '[';
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      if (i) out += ',';
      writer.write(out, rows->rows[i], true);
    }
    out += ']';
  }
  http::sendEnvelope(c, 200, http::e::SUCCESS, std::move(out));
}

}  // namespace

void GetLpplandtl(core::AppContext& ctx, http::Context& c) { listLines(ctx, c, standingPlan); }
void GetLpplandtlDay(core::AppContext& ctx, http::Context& c) { listLines(ctx, c, dayPlan); }
void DelLpplandtl(core::AppContext& ctx, http::Context& c) { deleteLines(ctx, c, standingDel); }
void DelLpplandtlDay(core::AppContext& ctx, http::Context& c) { deleteLines(ctx, c, dayDel); }
void RestoreLpplandtl(core::AppContext& ctx, http::Context& c) { restoreLines(ctx, c, standingRestore); }
void RestoreLpplandtlDay(core::AppContext& ctx, http::Context& c) { restoreLines(ctx, c, dayRestore); }

}  // namespace plans
