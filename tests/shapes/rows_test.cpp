/*
 * Checks that rows streamed straight to text match, byte for byte, the same rows built as a JSON
 * value and dumped. Two helpers take the same result set, shape and paging and give the two texts,
 * so the JSON library serves as the reference. Further tests pin page numbers at the ends of the
 * 64-bit range and the lookup of columns and members by label.
 */
#include "shapes/rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using nlohmann::json;
using shapes::ListShape;

db::ResultSet resultSet(std::vector<std::string> labels, std::vector<db::Row> rows) {
  db::ResultSet rs;
  for (auto& label : labels) rs.columns.push_back({label, "VARCHAR"});
  rs.rows = std::move(rows);
  return rs;
}

// The text the writer streams, for the rows of `rs`.
std::string written(ListShape shape, const db::ResultSet& rs, const shapes::Paging& paging) {
  std::string out;
  shapes::ShapeWriter writer(shape, out);
  // Columns come first, then the rows, then finish(), which brings in the paging numbers; the text
  // is complete only after it.
  writer.columns(rs.columns);
  for (const db::Row& row : rs.rows) EXPECT_TRUE(writer.row(row));
  writer.finish(paging.total, paging.rowOffset, paging.count);
  return out;
}

std::string dumped(ListShape shape, const db::ResultSet& rs, const shapes::Paging& paging) {
  const json value =
      shape == ListShape::PageObject ? shapes::pageObject(rs, paging) : shapes::listObject(rs, shape, paging);
  // Indent -1 writes no whitespace and false keeps non-ASCII text as UTF-8. The replace handler
  // puts U+FFFD in place of invalid UTF-8, where the default one would throw on the broken texts
  // below.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(ShapeWriter, WritesTheSameBytesAsTheJsonValue) {
  const int64_t big = std::numeric_limits<int64_t>::max(), small = std::numeric_limits<int64_t>::min();
  const db::DateTime when{2024, 1, 31, 8, 15, 2, 500000};
  const db::Value none = std::monostate{};
  // Each set covers a point where streamed text could part from the library's. Where labels are
  // member names, json sorts them by bytes: b, a, B, é, _, a1 come out as B, _, a, a1, b, é. NaN
  // and infinity are dumped as null. The broken texts include a cut-off sequence, an overlong
  // form, a surrogate and a code point above U+10FFFF.
  const struct {
    const char* what;
    db::ResultSet rs;
  } sets[] = {
      {"no columns", resultSet({}, {})},
      {"no rows", resultSet({"a", "b"}, {})},
      {"labels sorted by bytes", resultSet({"b", "a", "B", "é", "_", "a1"},
                                           {{int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}, int64_t{6}}})},
      {"NULL in the first row",
       resultSet({"x", "y", "z"}, {{none, int64_t{1}, none}, {int64_t{2}, none, std::string("z")}})},
      {"a label twice", resultSet({"a", "b", "a"}, {{int64_t{1}, int64_t{2}, none},
                                                    {none, int64_t{2}, int64_t{3}},
                                                    {int64_t{4}, none, int64_t{5}},
                                                    {none, none, none}})},
      {"numbers", resultSet({"n"}, {{big},
                                    {small},
                                    {std::numeric_limits<uint64_t>::max()},
                                    {0.1},
                                    {double(0.1f)},
                                    {12.0},
                                    {-0.0},
                                    {1e300},
                                    {1e-7},
                                    {-2.5},
                                    {9007199254740993.0},
                                    {std::nan("")},
                                    {std::numeric_limits<double>::infinity()}})},
      {"texts", resultSet({"t"}, {{std::string()},
                                  {std::string("quote\" back\\ slash/")},
                                  {std::string("\x01\n\t\x1f\x7f")},
                                  {std::string("牛舍 😀 é")},
                                  {std::string("\xff\xfe")},
                                  {std::string("\xe4\xb8")},
                                  {std::string("\xc0\xaf")},
                                  {std::string("\xed\xa0\x80")},
                                  {std::string("\xf4\x90\x80\x80")},
                                  {std::string("ok\xe4\xb8\xad\xff tail")},
                                  {std::string("<a href=\"x\">&amp;</a>")}})},
      {"dates", resultSet({"d", "z"}, {{when, db::DateTime{}}})},
      {"odd labels", resultSet({"", "\"", "\xff", "list"}, {{int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}}})},
  };
  // Given as total, rowOffset, count. A count of zero cannot be divided by, and the negative and
  // largest offsets strain the page arithmetic.
  const shapes::Paging pagings[] = {
      {0, 0, 0}, {0, 0, 10}, {57, 6, 3}, {0, -5, 3}, {7, big, 2}, {big, 0, 1}, {0, 0, 1000},
  };
  for (const auto& set : sets) {
    for (ListShape shape : {ListShape::PageObject, ListShape::ColumnLists, ListShape::RowArrays}) {
      for (const auto& paging : pagings) {
        SCOPED_TRACE(std::string(set.what) + " shape " + std::to_string(static_cast<int>(shape)) + " paging " +
                     std::to_string(paging.total) + "/" + std::to_string(paging.rowOffset) + "/" +
                     std::to_string(paging.count));
        EXPECT_EQ(written(shape, set.rs, paging), dumped(shape, set.rs, paging));
      }
    }
  }
}

TEST(ShapeWriter, PagingNeverOverflows) {
  const db::ResultSet none = resultSet({"a"}, {});
  const int64_t big = std::numeric_limits<int64_t>::max();
  // The largest int64_t is odd. At two rows a page that offset lies on zero-based page big / 2,
  // hence the one added; that total fills big / 2 pages and leaves one row for a last page. Adding
  // count - 1 to the total before dividing would overflow.
  const json page = json::parse(written(ListShape::PageObject, none, {big, big, 2}));
  EXPECT_EQ(page["pageNum"], big / 2 + 1);
  EXPECT_EQ(page["pages"], big / 2 + 1);
  // The division rounds down before one is added. big leaves 1 when divided by 3, as 7 does: -7 /
  // 3 rounds down to -3, plus one is -2, which equals -(7 / 3).
  EXPECT_EQ(json::parse(written(ListShape::PageObject, none, {0, -big, 3}))["pageNum"], -(big / 3));
}

// A label given twice is read from its later column, as row objects keep it.
TEST(Columns, ByLabel) {
  const db::ResultSet rs{{{"id", "BIGINT"}, {"name", "VARCHAR"}, {"id", "VARCHAR"}},
                         {{int64_t{7}, std::string("a"), std::string("7")}}};
  EXPECT_EQ(shapes::columnIndex(rs.columns, "id"), 2u);
  EXPECT_EQ(shapes::columnIndex(rs.columns, "missing"), std::nullopt);
  EXPECT_EQ(shapes::valueOf(rs, 0, "name"), db::Value(std::string("a")));
  EXPECT_TRUE(db::isNull(shapes::valueOf(rs, 0, "missing")));
}

// A farm's column found however it is spelled; the exact spelling wins.
TEST(Columns, ByLabelIgnoringCase) {
  // ID and id differ only in case, so each must find its own column, not the first loose match;
  // NOTE has no exact match and falls back to Note.
  const std::vector<db::Column> columns{
      {"ID", "BIGINT"}, {"upkeepname", "VARCHAR"}, {"id", "BIGINT"}, {"Note", "TEXT"}};
  const json row = {{"ID", 0}, {"upkeepname", 1}, {"id", 2}, {"Note", 3}};  // each member holds its column
  const struct {
    const char* label;
    std::optional<std::size_t> column;
  } cases[] = {{"upkeepName", 1u}, {"ID", 0u}, {"id", 2u}, {"NOTE", 3u}, {"note_", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shapes::columnIgnoringCase(columns, c.label), c.column);
    const json* member = shapes::memberIgnoringCase(row, c.label);
    // A null pointer means no member matched; it becomes nullopt here, so both lookups are held to
    // the same expected column.
    EXPECT_EQ(member ? std::optional(member->get<std::size_t>()) : std::nullopt, c.column);
  }
}

}  // namespace
