/*
 * Turns database result rows into the answers clients get: JSON trees, JSON text and XLSX
 * workbooks. The tree functions take a whole result at once, while ShapeWriter appends text to a
 * caller's string as rows arrive and must be driven in order: columns, then row for each row, then
 * finish once. Both routes apply the same rules for NULLs, duplicate labels, key order and paging,
 * so a change to one needs the matching change in the other. Conversion by column type feeds the
 * typed objects and workbook cells, not the plain row objects.
 */
#include "shapes/rows.hpp"

#include <xlsxwriter.h>

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "shapes/values.hpp"

namespace shapes {
namespace {

using db::isNull;

struct WorkbookCloser {
  void operator()(lxw_workbook* w) const {
    if (w) workbook_close(w);
  }
};

// ceil(a / b) for b > 0, in integers: no rounding, no overflow.
int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b > 0 ? 1 : 0); }

// ceil((rowOffset + 1) / count) without forming rowOffset + 1.
int64_t pageNumber(int64_t rowOffset, int64_t count) {
  // With a count of 10, offsets 0 to 9 give page 1 and offset 10 gives page 2. A negative offset
  // can take the + 1 without overflow: -5 becomes ceilDiv(-4, 10), which is 0.
  return rowOffset >= 0 ? rowOffset / count + 1 : ceilDiv(rowOffset + 1, count);
}

void appendNumber(std::string& out, int64_t n) {
  // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
  // room and ec needs no check.
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, n);
  out.append(text, end);
}

// Column indexes ordered as a JSON object orders their labels; of several
// columns with one label the later comes first, as it is the one kept.
std::vector<std::size_t> byLabel(const std::vector<Column>& columns, const std::vector<std::size_t>& among) {
  // Labels b, a, b at indexes 0, 1, 2 give the order 1, 2, 0. Equal labels end up next to each
  // other, which the duplicate checks in RowObjectWriter and ShapeWriter::finish depend on.
  std::vector<std::size_t> order = among;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (columns[a].name != columns[b].name) return columns[a].name < columns[b].name;
    return a > b;
  });
  return order;
}

// Two labels that name one column in MariaDB: equal but for ASCII case.
bool sameLabel(std::string_view a, std::string_view b) {
  // Lowering by hand keeps the result independent of the locale and leaves bytes outside A to Z
  // alone, so UTF-8 labels in other scripts must match byte for byte.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto same = [&](char x, char y) { return lower(x) == lower(y); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

std::vector<std::size_t> allColumns(std::size_t n) {
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  return all;
}

}  // namespace

nlohmann::json rowObject(const std::vector<Column>& columns, const Row& row) {
  nlohmann::json object = nlohmann::json::object();
  for (size_t i = 0; i < row.size(); ++i) {
    // Assigning through the key lets a later column overwrite an earlier one, but a NULL is
    // skipped before that: two columns x holding 1 and NULL give x as 1.
    if (!isNull(row[i])) object[columns[i].name] = toJson(row[i]);
  }
  return object;
}

nlohmann::json rowObject(const ResultSet& rs, const Row& row) { return rowObject(rs.columns, row); }

std::vector<nlohmann::json> rowObjects(const ResultSet& rs) {
  std::vector<nlohmann::json> rows;
  rows.reserve(rs.rows.size());
  for (const Row& row : rs.rows) rows.push_back(rowObject(rs.columns, row));
  return rows;
}

std::optional<std::size_t> columnIndex(const std::vector<Column>& columns, std::string_view label) {
  // Searching from the end finds the last duplicate first. The test comes before the decrement, so
  // the unsigned index does not wrap inside the loop and an empty column list ends at once.
  for (std::size_t i = columns.size(); i-- > 0;) {
    if (columns[i].name == label) return i;
  }
  return std::nullopt;
}

const db::Value& valueOf(const ResultSet& rs, std::size_t row, std::string_view label) {
  // The static gives a missing column something to refer to after the return. In the other case
  // the reference points into rs and is valid just as long as that row is. The row number is not
  // checked and must be below rs.rows.size().
  static const db::Value null;
  const auto column = columnIndex(rs.columns, label);
  return column ? rs.rows[row][*column] : null;
}

std::optional<std::size_t> columnIgnoringCase(const std::vector<Column>& columns, std::string_view label) {
  // The exact pass covers all columns before case is ignored, so with columns Id and ID a request
  // for Id gives index 0, while id gives index 1.
  if (auto exact = columnIndex(columns, label)) return exact;
  for (std::size_t i = columns.size(); i-- > 0;) {
    if (sameLabel(columns[i].name, label)) return i;
  }
  return std::nullopt;
}

const db::Value& valueIgnoringCase(const ResultSet& rs, std::size_t row, std::string_view label) {
  static const db::Value null;
  const auto column = columnIgnoringCase(rs.columns, label);
  return column ? rs.rows[row][*column] : null;
}

const nlohmann::json* memberIgnoringCase(const nlohmann::json& object, std::string_view label) {
  if (!object.is_object()) return nullptr;
  if (auto exact = object.find(label); exact != object.end()) return &*exact;
  // Members are visited in key order, not statement order, so among several spellings the first by
  // byte order is returned: ID comes before Id. The pointer refers into the object passed in.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (sameLabel(it.key(), label)) return &*it;
  }
  return nullptr;
}

double TransFloat(double x) {
  if (!std::isfinite(x)) return 0;
  // The largest double has 309 digits before the point; with a sign, the point, three decimals and
  // the terminator it still fits.
  char text[400];
  // An exact tie is settled by printf, not by toFixed's rule: with glibc 0.0625 becomes 0.062
  // here, whereas toFixed(0.0625, 3) gives 0.063.
  std::snprintf(text, sizeof text, "%.3f", x);
  return std::strtod(text, nullptr);
}

double toFixed(double num, int precision) {
  const double output = std::pow(10.0, precision);
  const double scaled = num * output;
  // The half takes the sign of the number and trunc then cuts towards zero, which makes both signs
  // behave alike: 1.25 to one decimal is 12.5 + 0.5 = 13, so 1.3, and -1.25 gives -1.3.
  return std::trunc(scaled + (scaled >= 0 ? 0.5 : -0.5)) / output;
}

TypedValue getValue(const Value& value, const std::string& typeName) {
  const auto* text = std::get_if<std::string>(&value);
  if (!text) {
    return std::visit([](const auto& v) -> TypedValue { return v; }, value);
  }
  const std::string& s = *text;
  if (typeName == "INT" || typeName == "BIGINT" || typeName == "INTEGER" || typeName == "TINYINT" ||
      typeName == "SMALLINT" || typeName == "MEDIUMINT") {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text has to be one integer that fits; "12abc", "1.5", an empty text or an overflow
    // gives 0 rather than a partial value.
    return (ec == std::errc{} && end == s.data() + s.size()) ? n : int64_t{0};
  }
  if (typeName == "BOOL") return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
  if (typeName == "FLOAT" || typeName == "DOUBLE" || typeName == "DECIMAL") {
    float single = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), single);
    if (ec != std::errc{} || end != s.data() + s.size()) single = 0;
    const auto dot = s.find('.');
    // The value is rounded to as many decimals as the text shows, which removes the noise of the
    // single-precision read: "0.1" reads as about 0.1000000015 and comes back as 0.1. Without a
    // point the text's length serves as the precision, so "12" is scaled by 100 and back and stays
    // 12.
    const int decimals = static_cast<int>(dot == std::string::npos ? s.size() : s.size() - dot - 1);
    return toFixed(static_cast<double>(single), decimals);
  }
  return s;
}

nlohmann::json typedJson(const TypedValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        // A bool has to leave here, since a database value has no such kind and wrapping it in
        // Value would not keep it a JSON true or false.
        if constexpr (std::is_same_v<T, bool>)
          return v;
        else
          return toJson(Value(v));
      },
      value);
}

// A text reading "<nil>" is treated like NULL and gives an empty result. Both integer kinds share
// the final branch.
std::string cellText(const TypedValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return "";
        else if constexpr (std::is_same_v<T, bool>)
          return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>)
          return shortestText(v);
        else if constexpr (std::is_same_v<T, std::string>)
          return v == "<nil>" ? "" : v;
        else if constexpr (std::is_same_v<T, DateTime>)
          return dateTimeText(v);
        else
          return std::to_string(v);
      },
      value);
}

nlohmann::json typedRowObject(const ResultSet& rs, const Row& row) {
  // NULL columns stay in as null here, unlike in rowObject, and text is converted first, so "12"
  // from an INT column becomes the number 12.
  nlohmann::json object = nlohmann::json::object();
  for (size_t i = 0; i < row.size(); ++i)
    object[rs.columns[i].name] = typedJson(getValue(row[i], rs.columns[i].typeName));
  return object;
}

// The Sheet holds a reference to rs, which outlives the call, so the rows are not copied.
std::string workbook(const ResultSet& rs) { return workbook({Sheet{"Sheet1", rs}}); }

std::string workbook(const std::vector<Sheet>& sheets) {
  char path[] = "/tmp/tmrd-workbook-XXXXXX";
  // mkstemp creates the file and so reserves a unique name. The library opens the path by itself,
  // so the descriptor is closed straight away.
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    // The inner block ends the book's life before the file is read back; reading inside it would
    // find the workbook not yet written.
    std::unique_ptr<lxw_workbook, WorkbookCloser> book(workbook_new(path));
    if (!book) {
      unlink(path);
      return {};
    }
    for (const Sheet& s : sheets) {
      const ResultSet& rs = s.rows;
      lxw_worksheet* sheet = workbook_add_worksheet(book.get(), s.name.c_str());
      if (!sheet) {
        // The book is closed before the unlink because closing writes to the path; the other way
        // round, the file could reappear after its removal.
        book.reset();
        unlink(path);
        return {};
      }
      for (size_t c = 0; c < rs.columns.size(); ++c) {
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), rs.columns[c].name.c_str(), nullptr);
      }
      for (size_t r = 0; r < rs.rows.size(); ++r) {
        for (size_t c = 0; c < rs.columns.size(); ++c) {
          // Every cell is written as a string, numbers included, after conversion by column type:
          // "1.50" in a DOUBLE column is shown as 1.5.
          const std::string text = cellText(getValue(rs.rows[r][c], rs.columns[c].typeName));
          if (text.empty()) continue;  // an empty cell
          worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), text.c_str(),
                                 nullptr);
        }
      }
    }
  }  // closing the workbook writes the file
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  unlink(path);
  return bytes;
}

void addPaging(nlohmann::json& shape, const Paging& p) {
  shape["total"] = p.total;
  shape["code"] = 0;
  shape["message"] = "ok";
  shape["pageSize"] = p.count;
  // A page size of zero or less leaves out both members and keeps the divisions from a zero
  // divisor. With a total of 21, a count of 10 and an offset of 20, pages and pageNum are both 3.
  if (p.count > 0) {
    shape["pages"] = ceilDiv(p.total, p.count);
    shape["pageNum"] = pageNumber(p.rowOffset, p.count);
  }
}

nlohmann::json pageObject(const ResultSet& rs, Paging paging) {
  // A result without rows answers with a null list, not an empty array; ShapeWriter::finish writes
  // the same null.
  nlohmann::json list = nullptr;
  if (!rs.rows.empty()) {
    list = nlohmann::json::array();
    for (const Row& row : rs.rows) list.push_back(rowObject(rs, row));
  }
  nlohmann::json shape{{"list", std::move(list)}};
  // A total of 0 means that nothing was counted. The paging is a copy, so the caller's stays as it
  // was.
  if (paging.total == 0) paging.total = static_cast<int64_t>(rs.rows.size());
  addPaging(shape, paging);
  return shape;
}

nlohmann::json listObject(const ResultSet& rs, ListShape shape, Paging paging) {
  // The columns are those present (not NULL) in the first row, in statement order.
  std::vector<size_t> columns;
  if (!rs.rows.empty()) {
    for (size_t i = 0; i < rs.columns.size(); ++i) {
      // A column that is NULL in the first row is dropped for all rows, even if later rows have
      // values. A kept column that is NULL further down gives null, so the row arrays stay equally
      // long.
      if (!isNull(rs.rows[0][i])) columns.push_back(i);
    }
  }
  nlohmann::json result;
  if (shape == ListShape::ColumnLists) {
    nlohmann::json lists = nlohmann::json::object();
    for (size_t i : columns) {
      nlohmann::json values = nlohmann::json::array();
      for (const Row& row : rs.rows) values.push_back(toJson(row[i]));
      // Duplicate labels collapse here to the later present column, while the row arrays below
      // keep each of them as its own position.
      lists[rs.columns[i].name] = std::move(values);
    }
    result["lists"] = std::move(lists);
  } else {
    nlohmann::json names = nlohmann::json::array();
    for (size_t i : columns) names.push_back(rs.columns[i].name);
    nlohmann::json rows = nlohmann::json::array();
    for (const Row& row : rs.rows) {
      nlohmann::json values = nlohmann::json::array();
      for (size_t i : columns) values.push_back(toJson(row[i]));
      rows.push_back(std::move(values));
    }
    result["columnsname"] = std::move(names);
    result["list"] = std::move(rows);
  }
  if (paging.total == 0) paging.total = static_cast<int64_t>(rs.rows.size());
  addPaging(result, paging);
  return result;
}

void RowObjectWriter::columns(const std::vector<Column>& columns) {
  labelOrder_ = byLabel(columns, allColumns(columns.size()));
  // Clearing first lets one writer be set up again for another result.
  names_.clear();
  keys_.clear();
  groupStart_.clear();
  for (std::size_t k = 0; k < labelOrder_.size(); ++k) {
    names_.push_back(columns[labelOrder_[k]].name);
    std::string key;
    appendJsonString(key, names_.back());
    key += ':';
    keys_.push_back(std::move(key));
    // Labels a, b, b give group starts 0, 1, 1, so write can look back over the entries of the
    // same label.
    const bool sameAsBefore = k > 0 && names_[k - 1] == names_[k];
    groupStart_.push_back(sameAsBefore ? groupStart_.back() : k);
  }
}

namespace {
// A value as a JSON string of its cell text; integers and texts without a detour.
void appendAsText(std::string& out, const db::Value& value) {
  char digits[24];
  if (const auto* text = std::get_if<std::string>(&value)) return appendJsonString(out, *text);
  std::to_chars_result written{};
  if (const auto* i = std::get_if<int64_t>(&value))
    written = std::to_chars(digits, digits + sizeof digits, *i);
  else if (const auto* u = std::get_if<uint64_t>(&value))
    written = std::to_chars(digits, digits + sizeof digits, *u);
  else
    return appendJsonString(out, cellText(getValue(value, "")));
  // Digits and a minus sign need no escaping, so the quotes can go straight around them.
  out += '"';
  out.append(digits, written.ptr);
  out += '"';
}
}  // namespace

void RowObjectWriter::write(std::string& out, const Row& values, bool asText, std::string_view extraKey,
                            std::string_view extraJson) const {
  out += '{';
  bool first = true;
  bool extraDue = !extraKey.empty();
  auto writeExtra = [&] {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, extraKey);
    out += ':';
    out += extraJson;
    extraDue = false;
  };
  for (std::size_t k = 0; k < labelOrder_.size(); ++k) {
    // The extra member goes in before the first label that is not smaller: with columns a and c, a
    // key b is written when c is reached. This stands ahead of the NULL test so that a NULL column
    // does not delay it.
    if (extraDue && extraKey <= names_[k]) writeExtra();
    if (!extraKey.empty() && extraKey == names_[k]) continue;
    const std::size_t i = labelOrder_[k];
    if (isNull(values[i])) continue;
    // Of several columns with one label, the first not NULL in this order (the later column) is kept.
    bool written = false;
    // For two columns x, the later is tried first; the earlier is written just when the later was
    // NULL. This gives the same outcome as the overwriting in rowObject.
    for (std::size_t j = groupStart_[k]; j < k && !written; ++j) written = !isNull(values[labelOrder_[j]]);
    if (written) continue;
    if (!first) out += ',';
    first = false;
    out += keys_[k];
    if (asText)
      appendAsText(out, values[i]);
    else
      appendJson(out, values[i]);
  }
  // Reached with the extra still due when its key sorts after all labels or there are no columns.
  if (extraDue) writeExtra();
  out += '}';
}

void ShapeWriter::columns(const std::vector<Column>& columns) {
  columns_ = columns;
  objects_.columns(columns_);
  // The text opens with the keys that sort first. Column lists write nothing yet, because their
  // values are not contiguous until all rows are in.
  if (shape_ == ListShape::PageObject)
    out_ += "{\"code\":0,\"list\":";
  else if (shape_ == ListShape::RowArrays)
    out_ += "{\"code\":0,\"columnsname\":";
}

std::expected<void, db::Error> ShapeWriter::row(const Row& values) {
  const bool firstRow = rows_++ == 0;
  // The first row fixes present_ for the whole result, as in listObject; later rows do not change
  // it.
  if (firstRow && shape_ != ListShape::PageObject) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (!isNull(values[i])) present_.push_back(i);
    }
  }
  switch (shape_) {
    case ListShape::PageObject:
      out_ += firstRow ? '[' : ',';
      objects_.write(out_, values);
      break;
    case ListShape::RowArrays:
      // The names wait for the first row, since until then it is unknown which columns are
      // present.
      if (firstRow) {
        out_ += '[';
        for (std::size_t k = 0; k < present_.size(); ++k) {
          if (k) out_ += ',';
          appendJsonString(out_, columns_[present_[k]].name);
        }
        out_ += "],\"list\":[";
      } else {
        out_ += ',';
      }
      out_ += '[';
      for (std::size_t k = 0; k < present_.size(); ++k) {
        if (k) out_ += ',';
        appendJson(out_, values[present_[k]]);
      }
      out_ += ']';
      break;
    case ListShape::ColumnLists:
      // Written per column as the rows come: holding the rows themselves costs several times the answer.
      if (firstRow) columnTexts_.assign(columns_.size(), std::string());
      // The texts are indexed by column number, not by position in present_, so absent columns
      // just keep an empty string.
      for (std::size_t i : present_) {
        if (!firstRow) columnTexts_[i] += ',';
        appendJson(columnTexts_[i], values[i]);
      }
      break;
  }
  return {};
}

void ShapeWriter::finish(int64_t countedTotal, int64_t rowOffset, int64_t count) {
  switch (shape_) {
    case ListShape::PageObject: out_ += rows_ ? "]" : "null"; break;
    // Without rows the names were not written either, so both arrays are supplied here.
    case ListShape::RowArrays: out_ += rows_ ? "]" : "[],\"list\":[]"; break;
    case ListShape::ColumnLists: {
      out_ += "{\"code\":0,\"lists\":{";
      bool first = true;
      const std::vector<std::size_t> order = byLabel(columns_, present_);
      // The answer is reserved at its size and each column let go once copied: no doubling on top of the columns.
      std::size_t size = out_.size() + 128;
      // The 8 covers the quotes, colon, brackets and comma around each column; escaped labels may
      // need more, in which case the string simply grows.
      for (std::size_t i : order) size += columns_[i].name.size() + columnTexts_[i].size() + 8;
      out_.reserve(size);
      for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        if (k > 0 && columns_[order[k - 1]].name == columns_[i].name) continue;  // the later one is kept
        if (!first) out_ += ',';
        first = false;
        appendJsonString(out_, columns_[i].name);
        out_ += ":[";
        out_ += columnTexts_[i];
        // Swapping with an empty string releases the memory at once, whereas clear() may keep the
        // capacity.
        std::string().swap(columnTexts_[i]);
        out_ += ']';
      }
      out_ += '}';
      columnTexts_.clear();
      break;
    }
  }
  const int64_t total = countedTotal != 0 ? countedTotal : rows_;
  out_ += ",\"message\":\"ok\"";
  // From here the keys follow in byte order, as a dump would write them: message, pageNum,
  // pageSize, pages, total. Moving one would break the match with addPaging's result.
  if (count > 0) {
    out_ += ",\"pageNum\":";
    appendNumber(out_, pageNumber(rowOffset, count));
  }
  out_ += ",\"pageSize\":";
  appendNumber(out_, count);
  if (count > 0) {
    out_ += ",\"pages\":";
    appendNumber(out_, ceilDiv(total, count));
  }
  out_ += ",\"total\":";
  appendNumber(out_, total);
  out_ += '}';
}

std::string textOf(const db::Value& value) {
  if (db::isNull(value)) return {};
  return cellText(getValue(value, ""));
}

}  // namespace shapes
