// Hand edits of plan lines. Every change of a line's weight moves the same
// weight into or out of its pen detail's used amount, in one transaction.
#include <array>
#include <iostream>

#include "endpoint/request.hpp"
#include "host/console.hpp"
#include "http/envelope.hpp"
#include "plans/common.hpp"
#include "plans/plans.hpp"
#include "shapes/rows.hpp"

namespace plans {

using endpoint::Envelope;
using endpoint::EnvelopeText;
using endpoint::Failure;
using endpoint::Request;
using endpoint::Result;

namespace {

// The visible lines of one load; a day load's lines of every date, or of one.
std::string linesOfLoad(const PlanTables& plan, bool onOneDate) {
  // The edited table is chosen by name but given the alias lpplandtl1, so the shared column list
  // works for both plans. The placeholders stand in the order pastureid, lppid and, with
  // onOneDate, date; a caller has to bind its values in that order.
  return std::string(lineColumns) + plan.lines +
         " AS lpplandtl1 INNER JOIN fpdetail ON lpplandtl1.fpdid = fpdetail.id AND lpplandtl1.pastureid = "
         "fpdetail.pastureid WHERE lpplandtl1.pastureid = ? AND lpplandtl1.lweight > 0 AND lpplandtl1.lppid = ? " +
         (onOneDate ? "AND lpplandtl1.date = ? " : "") + "ORDER BY lpplandtl1.sort";
}

// A weight as sent: empty gives 0; anything but a decimal is refused.
std::expected<Cents, Failure> sentWeight(const std::string& text, const char* tag) {
  if (text.empty()) return 0;
  auto cents = parseCents(text);
  if (!cents) return std::unexpected(Failure::validation("invalid weight \"" + text + "\"", tag));
  return *cents;
}

// Deletes one line and, when a line was deleted, takes its weight (as sent)
// back from the pen detail. On a day plan the line's own date says which
// day's pen detail that is.
Step removeLine(db::Session& session, const PlanTables& plan, const std::string& lineId, const std::string& pastureid,
                const std::string& fpdid, const std::string& part, const std::string& weight, const char* deleteTag,
                const char* updateTag) {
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
    if (!found) return std::unexpected(Failure::database(found.error(), deleteTag));
    if (!found->rows.empty()) date = found->rows[0][0];
  }
  auto deleted = session.exec(std::string("delete from ") + plan.lines + " where id = ? and pastureid = ?", key);
  if (!deleted) return std::unexpected(Failure::database(deleted.error(), deleteTag));
  std::cout << "DelLpplandtl " << host::printable(pastureid) << " " << host::printable(fpdid) << " " << weightText(-*w)
            << " " << part << std::endl;
  if (deleted->rowsAffected == 0) return {};  // already gone: its weight was given back then
  auto updated = addUsedAmount(session, plan, partOf(part), -*w, pastureid, fpdid, date);
  if (!updated) return std::unexpected(Failure::database(updated.error(), updateTag));
  return {};
}

// ---- deleting lines ------------------------------------------------------------------
enum DelField : std::size_t { PastureId, LpplandtlId, FtType, Lweight, FpdId };
// The order must match DelField, because records are read by position: line.text(Lweight) asks for
// index 3, the fourth entry. Moving an entry in just one of the two lists would silently swap
// values.
constexpr std::array<Field, 5> delFields{{{"PastureId", FieldKind::Text},
                                          {"LpplandtlId", FieldKind::Text},
                                          {"FtType", FieldKind::Text},
                                          {"Lweight", FieldKind::Text},
                                          {"FpdId", FieldKind::Text}}};

// The tags of decoding, deleting and giving the weight back (those of
// reading the body, and beginning and committing, are the route's).
struct DelVariant {
  const PlanTables& plan;
  const char* tags[3];
};
const DelVariant standingDel{standingPlan,
                             {"DelLpplandtl-error-1: ", "DelLpplandtl-error-2: ", "DelLpplandtl-error-3: "}};
const DelVariant dayDel{dayPlan,
                        {"DelLpplandtlDay-error-1: ", "DelLpplandtlDay-error-2: ", "DelLpplandtlDay-error-3: "}};

// Runs in the route's transaction.
Result deleteLines(Request& r, const DelVariant& variant) {
  auto lines = decodeRecords(r.body, delFields, "ReqDelLpplandtl");
  if (!lines) return std::unexpected(Failure::badBody(lines.error(), variant.tags[0]));
  for (const Record& line : *lines) {
    auto removed = removeLine(r.session, variant.plan, line.text(LpplandtlId), line.text(PastureId), line.text(FpdId),
                              line.text(FtType), line.text(Lweight), variant.tags[1], variant.tags[2]);
    if (!removed) return std::unexpected(removed.error());
  }
  return Envelope{200, http::e::SUCCESS, true};
}

// ---- replacing lines --------------------------------------------------------------------
enum LineField : std::size_t {
  Id,
  Pastureid,
  Lppid,
  Barid,
  Barname,
  Fpdid,
  Fttype,
  LineWeight,
  Sort,
  Tmrid,
  Tmrname,
  Background,
  Ccountradio,
  Date
};
constexpr std::array<Field, 14> lineFields{{{"Id", FieldKind::Text},
                                            {"Pastureid", FieldKind::Text},
                                            {"Lppid", FieldKind::Text},
                                            {"Barid", FieldKind::Text},
                                            {"Barname", FieldKind::Text},
                                            {"Fpdid", FieldKind::Text},
                                            {"Fttype", FieldKind::Text},
                                            {"Lweight", FieldKind::Text},
                                            {"Sort", FieldKind::Text},
                                            {"Tmrid", FieldKind::Text},
                                            {"Tmrname", FieldKind::Text},
                                            {"Background", FieldKind::Text},
                                            {"Ccountradio", FieldKind::Text},
                                            {"Date", FieldKind::Text}}};
// restoreLines reads these by position: value(0) is "old" and value(1) is "new".
constexpr std::array<Field, 2> restoreFields{{{"old", FieldKind::Array}, {"new", FieldKind::Array}}};

// The statement, the field list and the plan tables belong together: insertSql must have as many
// placeholders as insertLine binds, 12 for the standing plan and 13 for a daily one.
struct RestoreVariant {
  const PlanTables& plan;
  std::span<const Field> fields;
  const char* decodeTag;
  const char* insertSql;
};
// The span stops after 13 of the 14 fields, which drops Date, and the statement has no date column
// to match.
const RestoreVariant standingRestore{
    standingPlan, std::span<const Field>(lineFields.data(), 13), "RestoreLpplandtl-error-1: ",
    "insert into lpplandtl1(pastureid,lppid,barid,barname,fpdid,fttype,lweight,sort,tmrid,tmrname,ccountradio,"
    "background) value(?,?,?,?,?,?,?,?,?,?,?,?)"};
// Here the full field list is used, and date is the last column, where insertLine appends it.
const RestoreVariant dayRestore{
    dayPlan, std::span<const Field>(lineFields), "RestoreLpplandtlDay-error-1: ",
    "insert into lpplandtl1date(pastureid,lppid,barid,barname,fpdid,fttype,lweight,sort,tmrid,tmrname,ccountradio,"
    "background,date) value(?,?,?,?,?,?,?,?,?,?,?,?,?)"};

// A number column of a restored line: empty text is 0, as an empty weight is.
db::Value numberOrZero(const std::string& text) { return text.empty() ? std::string("0") : text; }

Step insertLine(db::Session& session, const RestoreVariant& variant, const Record& line) {
  auto w = sentWeight(line.text(LineWeight), "RestoreLpplandtl-error-4 ");
  if (!w) return std::unexpected(w.error());
  // Only a day line has a date; a standing line was decoded without one.
  const db::Value date = variant.plan.daily ? db::Value(line.text(Date)) : db::Value();
  auto updated =
      addUsedAmount(session, variant.plan, partOf(line.text(Fttype)), *w, line.text(Pastureid), line.text(Fpdid), date);
  if (!updated) return std::unexpected(Failure::database(updated.error(), "RestoreLpplandtl-error-4 "));
  std::vector<db::Value> values{line.text(Pastureid),
                                line.text(Lppid),
                                numberOrZero(line.text(Barid)),
                                line.text(Barname),
                                line.text(Fpdid),
                                numberOrZero(line.text(Fttype)),
                                weightText(*w),
                                numberOrZero(line.text(Sort)),
                                numberOrZero(line.text(Tmrid)),
                                line.text(Tmrname),
                                numberOrZero(line.text(Ccountradio)),
                                line.text(Background)};
  if (variant.plan.daily) values.emplace_back(date);
  auto inserted = session.exec(variant.insertSql, values);
  if (!inserted) return std::unexpected(Failure::database(inserted.error(), "RestoreLpplandtl-error-5 "));
  return {};
}

// Runs in the route's transaction.
Result restoreLines(Request& r, const RestoreVariant& variant) {
  auto request = decodeRecord(r.body, restoreFields, "ReqRestoreLpplandtl");
  if (!request) return std::unexpected(Failure::badBody(request.error(), variant.decodeTag));
  auto oldLines = decodeRecords(request->value(0), variant.fields, "lpplandtl");
  if (!oldLines) return std::unexpected(Failure::badBody(oldLines.error(), variant.decodeTag));
  auto newLines = decodeRecords(request->value(1), variant.fields, "lpplandtl");
  if (!newLines) return std::unexpected(Failure::badBody(newLines.error(), variant.decodeTag));

  for (const Record& line : *newLines) {
    auto removed =
        removeLine(r.session, variant.plan, line.text(Id), line.text(Pastureid), line.text(Fpdid), line.text(Fttype),
                   line.text(LineWeight), "RestoreLpplandtl-error-2: ", "RestoreLpplandtl-error-3: ");
    if (!removed) return std::unexpected(removed.error());
  }
  for (const Record& line : *oldLines) {
    if (auto inserted = insertLine(r.session, variant, line); !inserted) return std::unexpected(inserted.error());
  }
  return Envelope{200, http::e::SUCCESS, true};
}

// ---- listing ---------------------------------------------------------------------------------
Result listLines(Request& r, const PlanTables& plan) {
  const nlohmann::json& parammaps = endpoint::memberOrEmpty(r.body, "parammaps");
  std::vector<db::Value> params{endpoint::readText(parammaps, "pastureid"), endpoint::readText(parammaps, "id")};
  // A day load reuses its id on every date: a date narrows the list to that day.
  const std::string date = plan.daily ? endpoint::readText(parammaps, "date") : std::string{};
  if (!date.empty()) params.emplace_back(date);
  auto rows = r.session.query(linesOfLoad(plan, !date.empty()), params, db::Delivery::Typed);
  if (!rows) return std::unexpected(Failure::database(rows.error(), "GetLpplandtl-error-1: "));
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
  return EnvelopeText{200, http::e::SUCCESS, std::move(out)};
}

}  // namespace

Result GetLpplandtl(Request& r) { return listLines(r, standingPlan); }
Result GetLpplandtlDay(Request& r) { return listLines(r, dayPlan); }
Result DelLpplandtl(Request& r) { return deleteLines(r, standingDel); }
Result DelLpplandtlDay(Request& r) { return deleteLines(r, dayDel); }
Result RestoreLpplandtl(Request& r) { return restoreLines(r, standingRestore); }
Result RestoreLpplandtlDay(Request& r) { return restoreLines(r, dayRestore); }

}  // namespace plans
