/*
 * Stores chart designs and dashboard layouts as JSON text, and turns a design into one grouped
 * SELECT that supplies a chart's data. designQuery collects the columns, conditions and sort items
 * through small helpers; a part they refuse ends the work with a text that becomes the validation
 * failure. ExecSQL then checks the data source against system schemas, protected tables and the
 * configured list before it runs the statement. Dashboards runs a catalogue statement and lets
 * completeLayout add missing charts to its rows, in the answer only.
 */
#include "api/custom_charts.hpp"

#include <strings.h>

#include <array>
#include <cmath>
#include <string_view>

#include "api/reads.hpp"
#include "api/writes.hpp"
#include "core/context.hpp"
#include "db/statement.hpp"
#include "endpoint/failure.hpp"
#include "endpoint/request.hpp"
#include "host/console.hpp"
#include "host/json_reader.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"

namespace api {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// The aggregates a design may name. They are written unquoted: MariaDB looks
// a back-quoted name up as a stored function, so `SUM`(x) would fail.
constexpr std::array<std::string_view, 15> aggregates{"AVG",         "BIT_AND", "BIT_OR",   "BIT_XOR", "COUNT",
                                                      "MAX",         "MIN",     "STD",      "STDDEV",  "STDDEV_POP",
                                                      "STDDEV_SAMP", "SUM",     "VARIANCE", "VAR_POP", "VAR_SAMP"};

// Compares without regard to case and returns the list's own spelling: "sum" gives SUM, so no text
// of the request reaches the statement unquoted.
std::optional<std::string_view> aggregateNamed(const std::string& name) {
  for (std::string_view aggregate : aggregates) {
    // The sizes must agree first, since strncasecmp looks at name.size() characters only and would
    // take "SU" for "SUM".
    if (name.size() == aggregate.size() && strncasecmp(name.c_str(), aggregate.data(), name.size()) == 0) {
      return aggregate;
    }
  }
  return std::nullopt;
}

using Built = std::expected<std::string, std::string>;

// A column name of the design, back-quoted.
Built column(const json& item, const char* key) {
  auto value = item.is_object() ? item.find(key) : item.end();
  if (value == item.end() || !value->is_string())
    return std::unexpected(std::string("\"") + key + "\" is missing or not text");
  const std::string name = value->get<std::string>();
  if (!db::isPlainIdentifier(name)) return std::unexpected("not a plain identifier: " + name);
  return db::quoteIdentifier(name);
}

// The data source: a table or view, optionally qualified by one schema name.
Built source(const json& design) {
  auto value = design.find("dataSrc");
  if (value == design.end() || !value->is_string()) return std::unexpected("\"dataSrc\" is missing or not text");
  const std::string name = value->get<std::string>();
  // Splits at the first dot: "farm.cow" gives schema farm and table cow, while "a.b.c" puts "b.c"
  // to the identifier check as the table.
  const auto dot = name.find('.');
  const std::string schema = dot == std::string::npos ? "" : name.substr(0, dot);
  const std::string table = dot == std::string::npos ? name : name.substr(dot + 1);
  // The schema is checked whenever there is a dot, so the empty schema of ".cow" is put to the
  // check too and not taken for an unqualified name.
  if ((dot != std::string::npos && !db::isPlainIdentifier(schema)) || !db::isPlainIdentifier(table)) {
    return std::unexpected("not a plain identifier: " + name);
  }
  return (schema.empty() ? "" : db::quoteIdentifier(schema) + ".") + db::quoteIdentifier(table);
}

// Returns a pointer into the design, which must outlive it. Null counts as missing. An optional
// member that is absent gives nullptr and leaves the error alone, but one of the wrong type sets
// it. A later failure overwrites an earlier one when calls share the error text.
const json* arrayMember(const json& design, const char* key, bool required, std::string& error) {
  auto value = design.find(key);
  if (value == design.end() || value->is_null()) {
    if (required) error = std::string("\"") + key + "\" is missing";
    return nullptr;
  }
  if (!value->is_array()) {
    error = std::string("\"") + key + "\" is not a list";
    return nullptr;
  }
  return &*value;
}

// A filter value: the text between single quotes when it is quoted, else as it is.
db::Value filterValue(const json& value) {
  std::string text = textOf(value);
  // Takes off one pair of quotes: '12' in quotes becomes 12. The size test keeps a lone quote,
  // which is both first and last character, from being cut.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') text = text.substr(1, text.size() - 2);
  return text;
}

// A sort item: a column, optionally one blank and ASC or DESC.
Built sortItem(const json& item) {
  if (!item.is_string()) return std::unexpected("a sort item is not text");
  const std::string text = item.get<std::string>();
  const auto blank = text.find(' ');
  const std::string name = text.substr(0, blank);
  if (!db::isPlainIdentifier(name)) return std::unexpected("not a plain identifier: " + name);
  if (blank == std::string::npos) return db::quoteIdentifier(name);
  // The whole rest is compared, so "milk desc" passes but a second blank or anything after the
  // direction is refused. Only the fixed words ASC and DESC are written out.
  const std::string direction = text.substr(blank + 1);
  if (strcasecmp(direction.c_str(), "ASC") != 0 && strcasecmp(direction.c_str(), "DESC") != 0) {
    return std::unexpected("not a sort item: " + text);
  }
  return db::quoteIdentifier(name) + (strcasecmp(direction.c_str(), "ASC") == 0 ? " ASC" : " DESC");
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Parses a JSON text that should hold an object; the failure is printed with the tag.
json objectOf(const std::string& text, const char* tag) {
  auto parsed = host::readJson(text);
  if (!parsed || !parsed->is_object()) {
    host::consoleLine(std::string(tag) + "not a JSON object: " + text.substr(0, 200));
    // Callers go on with an empty object, which designQuery refuses because "dataSrc" is missing.
    return json::object();
  }
  return std::move(*parsed);
}

// A member that may come as a JSON text or as the object itself.
std::string jsonText(const json& body, const char* key) {
  auto value = body.is_object() ? body.find(key) : body.end();
  if (value == body.end()) return "";
  // An object is serialised again, so the caller gets JSON text in both cases; a JSON null becomes
  // the text "null".
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// Other schemas' system tables.
constexpr const char* systemSchemas[] = {"mysql", "information_schema", "performance_schema", "sys"};

// [server] ChartSources: when set, a chart reads only the tables and views it
// lists, each written as the design names it ("table" or "schema.table").
bool allowedChartSource(const core::AppContext& ctx, const std::string& source) {
  const auto& allowed = ctx.settings.server.ChartSources;
  // The comparison is exact, case included: listing "cow" does not admit "farm.cow".
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), source) != allowed.end();
}

// A statement of the chart's transaction failed.
Failure failedInTransaction(const db::Error& error) {
  logging::Error("tx.Begin 事务启动失败__error:", error.message);
  return Failure::database(error);
}

json layoutItem(const std::string& id, int y) {
  // The inner pairs start with numbers, so nlohmann::json builds them as arrays; the outer ones
  // start with a text and become members. "id" is what completeLayout looks for when it decides
  // whether a chart is placed.
  return {{"bottomLine", {{3, 18}, {15, 18}}},
          {"h", 9},
          {"i", id},
          {"id", id},
          {"moved", false},
          {"topLine", {{3, 9}, {15, 9}}},
          {"w", 12},
          {"x", 0},
          {"xOffSet", 15},
          {"y", y},
          {"yOffSet", 18}};
}

}  // namespace

// The text and the parameters grow side by side, so each new placeholder needs its value pushed at
// the same step or later values bind to the wrong marks. Whether the source may be read is not
// decided here but in ExecSQL.
std::expected<DesignQuery, std::string> designQuery(const json& design, const std::string& pastureid) {
  if (!design.is_object()) return std::unexpected("the chart design is not a JSON object");
  auto from = source(design);
  if (!from) return std::unexpected(from.error());

  std::string error;
  const json* dimensions = arrayMember(design, "selectedDimension", true, error);
  const json* calculations = arrayMember(design, "selectedCalcul", true, error);
  const json* more = arrayMember(design, "selectedCalcul2", false, error);
  const json* filters = arrayMember(design, "filters", true, error);
  const json* sorts = arrayMember(design, "orderByStrs", true, error);
  // One test covers all five lists. Past it the required pointers are not null; only the optional
  // one may be.
  if (!error.empty()) return std::unexpected(error);

  std::vector<std::string> select, groups;
  for (const json& dimension : *dimensions) {
    auto name = column(dimension, "Column");
    if (!name) return std::unexpected(name.error());
    select.push_back(*name);
    groups.push_back(*name);
  }
  for (const json* list : {calculations, more}) {
    for (const json& calculation : list ? *list : json::array()) {
      auto name = column(calculation, "Column");
      if (!name) return std::unexpected(name.error());
      // column() has already refused items that are not objects, on which value() would throw. A
      // missing key becomes null and fails the text test.
      const json function = calculation.value("calculFunc", json());
      if (!function.is_string()) return std::unexpected("\"calculFunc\" is missing or not text");
      const std::string f = function.get<std::string>();
      if (f == "none") {
        select.push_back(*name);
        // A column without an aggregate has to be grouped as well, just like a dimension.
        groups.push_back(*name);
      } else if (f == "custbiaozhun") {
        select.push_back("STDDEV(" + *name + ") AS " + *name);
      } else if (f == "custbianyi") {
        // The deviation relative to the mean: a deviation of 5 around a mean of 25 gives 0.2. A
        // mean of 0 gives NULL in MariaDB.
        select.push_back("STDDEV(" + *name + ")/AVG(" + *name + ") AS " + *name);
      } else if (auto aggregate = aggregateNamed(f)) {
        // The alias keeps the column's name, so the result is found under it and a sort item
        // naming the column orders by the aggregate.
        select.push_back(std::string(*aggregate) + "(" + *name + ") AS " + *name);
      } else {
        return std::unexpected("not an aggregate function: " + f);
      }
    }
  }

  DesignQuery query;
  // The pasture's mark opens the WHERE clause, so its value must be pushed before those of the
  // filters.
  query.params.emplace_back(pastureid);
  std::string where = " WHERE `pastureid` = ?";
  for (const json& filter : *filters) {
    // Checked before the operator, so a bad column name refuses the design even where the filter
    // itself would be left out.
    auto name = column(filter, "filteCol");
    if (!name) return std::unexpected(name.error());
    const json operatorValue = filter.value("filterOperator", json());
    const std::string op = operatorValue.is_string() ? operatorValue.get<std::string>() : "";
    // contains() comes first because operator[] on a const object requires the key to exist. The
    // empty object used otherwise lives as long as the reference.
    const json& value = filter.contains("value") && filter["value"].is_object() ? filter["value"] : json::object();
    static const std::array<std::string_view, 7> comparisons{"=", "<", ">", "<=", ">=", "!=", "like"};
    // The operator is written into the SQL only after it equals a listed one, case included, since
    // it cannot be bound as a parameter.
    if (std::find(comparisons.begin(), comparisons.end(), op) != comparisons.end()) {
      where += " AND " + *name + " " + op + " ?";
      query.params.push_back(filterValue(value.value("value1", json(""))));
    } else if (op == "BETWEEN") {
      where += " AND " + *name + " BETWEEN ? AND ?";
      query.params.push_back(filterValue(value.value("value1", json(""))));
      query.params.push_back(filterValue(value.value("value2", json(""))));
    } else if (op == "IN") {
      const json values = value.value("arrValue", json::array());
      // An empty list would produce IN (), which MariaDB does not parse. Three values give the
      // marks "?, ?, ?".
      if (!values.is_array() || values.empty()) return std::unexpected("the IN filter on " + *name + " has no values");
      std::string marks;
      for (const json& v : values) {
        marks += marks.empty() ? "?" : ", ?";
        query.params.push_back(filterValue(v));
      }
      where += " AND " + *name + " IN (" + marks + ")";
    }  // any other operator: the filter is left out
  }

  std::vector<std::string> order;
  for (const json& item : *sorts) {
    auto sort = sortItem(item);
    if (!sort) return std::unexpected(sort.error());
    order.push_back(*sort);
  }
  const json limit = design.value("limit", json());
  if (!limit.is_number()) return std::unexpected("\"limit\" is missing or not a number");
  const double rows = std::trunc(limit.get<double>());
  // The bound lies just below the largest int64_t, about 9.22e18, so the cast further down is
  // defined. A limit of 10.7 has become 10 by now.
  if (rows < 0 || rows > 9.2e18) return std::unexpected("\"limit\" is out of range");

  // Example: dimension lact, AVG of milk, source cow and limit 10 give SELECT `lact`, AVG(`milk`)
  // AS `milk` FROM `cow` WHERE `pastureid` = ? GROUP BY `lact` LIMIT 10.
  query.sql = "SELECT " + joined(select) + " FROM " + *from + where + " GROUP BY " + joined(groups) +
              (order.empty() ? "" : " ORDER BY " + joined(order)) + " LIMIT " +
              std::to_string(static_cast<int64_t>(rows));
  return query;
}

// Changes the row in place. A row without a text in "chartids" is left as it is, its content
// included.
void completeLayout(json& row) {
  if (!row.is_object()) return;
  auto ids = row.find("chartids");
  if (ids == row.end() || !ids->is_string()) return;
  std::vector<std::string> charts = splitAtCommas(ids->get<std::string>());
  std::erase(charts, "");  // no chart, no item

  auto content = row.find("content");
  json layout = json::array();
  // True for any text, also one that fails to parse; the new items then still get y 100.
  const bool stored = content != row.end() && content->is_string();
  if (stored) {
    auto read = host::readJson(content->get<std::string>());
    if (!read) host::consoleLine("JsonToMapDemo1 err:  stored content is not JSON");
    const json parsed = read.value_or(json());
    if (parsed.is_object() && parsed.contains("layout") && parsed["layout"].is_array()) layout = parsed["layout"];
  }
  for (const std::string& id : charts) {
    // Items appended by this loop are searched too, so "7,7" adds chart 7 once. Items for charts
    // not in the list stay in the layout.
    const bool placed = std::any_of(layout.begin(), layout.end(), [&](const json& item) {
      return item.is_object() && item.contains("id") && textOf(item["id"]) == id;
    });
    if (!placed) layout.push_back(layoutItem(id, stored ? 100 : 0));
  }
  // The answer carries an object here, not the stored text, and of the stored members only the
  // layout.
  row["content"] = {{"layout", std::move(layout)}};
}

Result Createchart(Request& r) {
  std::string content = jsonText(r.body, "content");
  // Called for its console line alone; the text is stored as received. It must run before the text
  // is moved into the parameters.
  objectOf(content, "JsonToMapDemo err: ");
  const Params params{
      r.ctx.newId(),      readText(r.body, "pastureid"), readText(r.body, "chart_name"), readText(r.body, "emp"),
      std::move(content), readText(r.body, "source_id")};
  auto inserted = r.session.exec(
      "INSERT INTO chart (id, pastureid, cname, statue, emp, opratetime, content, sourceid) "
      "VALUES (?, ?, ?, 0, ?, NOW(), ?, ?)",
      params);
  if (!inserted) return std::unexpected(failedInTransaction(inserted.error()));
  return Envelope{200, http::e::SUCCESS, json::object()};
}

// Reads the stored content, replaces its layout and writes the whole back, so other members of the
// stored object survive. Other members of the sent content are not taken over.
Result Updatedashboard(Request& r) {
  const std::string dashboard = readText(r.body, "dashboard_id");
  const std::string pastureid = readText(r.body, "pastureid");
  const std::string contentText = jsonText(r.body, "content");
  const json parsed = host::readJson(contentText).value_or(json());
  if (!parsed.is_object()) {
    host::consoleLine("JsonToMapDemo err: not a JSON object");
    return std::unexpected(Failure::validation("content is not a JSON object: " + contentText.substr(0, 200)));
  }
  const json layout = parsed.value("layout", json());

  const Params key{pastureid, dashboard};
  auto stored = r.session.query("select content from dashboard where pastureid=? and id=?", key, db::Delivery::Text);
  if (!stored) {
    host::consoleLine("2 " + stored.error().message);
    return std::unexpected(failedInTransaction(stored.error()));
  }
  if (stored->rows.empty()) return std::unexpected(Failure::validation("未找到对应的仪表盘"));

  json content = json::object();
  // NULL content, text that does not parse and JSON that is no object all start from an empty
  // object; setting a named member on an array would throw.
  if (const auto* text = std::get_if<std::string>(&stored->rows[0][0])) {
    content = host::readJson(*text).value_or(json::object());
    if (!content.is_object()) content = json::object();
  }
  content["layout"] = layout;
  const Params values{content.dump(), pastureid, dashboard};
  auto updated = r.session.exec("update dashboard set content=? where pastureid=? and id=?", values);
  if (!updated) {
    host::consoleLine("3 " + updated.error().message);
    return std::unexpected(Failure::database(updated.error()));
  }
  return Envelope{200, http::e::SUCCESS, json::object()};
}

Result ExecSQL(Request& r) {
  const json design = objectOf(jsonText(r.body, "content"), "JsonToMapDemo err: ");
  auto query = designQuery(design, readText(r.body, "pastureid"));
  // Past this point "dataSrc" is known to be a text, which the value() call below relies on: it
  // would throw on another type.
  if (!query) return std::unexpected(Failure::validation(query.error()));
  // The server's own tables (users and their password digests, the catalogue,
  // ...) and other schemas' system tables are no chart's data.
  const std::string source = design.value("dataSrc", "");
  // The same split at the first dot as in source(), so the names tested here are the ones in the
  // statement. Change both together.
  const auto dot = source.find('.');
  const std::string schema = dot == std::string::npos ? "" : source.substr(0, dot);
  const std::string table = dot == std::string::npos ? source : source.substr(dot + 1);
  const bool systemSchema = std::any_of(std::begin(systemSchemas), std::end(systemSchemas),
                                        [&](const char* system) { return strcasecmp(schema.c_str(), system) == 0; });
  // The protected table test gets the name without its schema, so qualifying a protected table
  // does not get it past this line. The configured list sees the name as written.
  if (systemSchema || isProtectedTable(r.ctx, table) || !allowedChartSource(r.ctx, source)) {
    return std::unexpected(Failure::refused("\"" + source + "\" may not be read here"));
  }

  // Every value as text (a count "2", a deviation "25.000000"), dates as date-times.
  auto rs = r.session.query(query->sql, query->params, db::Delivery::AllText);
  if (!rs) return std::unexpected(failedInTransaction(rs.error()));
  // Without rows the data is null, not an empty list.
  if (rs->rows.empty()) return Envelope{200, http::e::SUCCESS, json()};
  return Envelope{200, http::e::SUCCESS, shapes::rowObjects(*rs)};
}

Result Dashboards(Request& r) {
  const std::string name = readText(r.body, "name");
  logging::Info("GetUpkeepPlan ", http::formatKeys(r.http.keys), name, readText(r.body, "month"));
  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDBT(name, r.session), name);
  if (!statement) return std::unexpected(statement.error());
  const Params params = bindFromMap(r.ctx, statement->params, memberOrEmpty(r.body, "parammaps"), r.http);
  auto page = getDataBySqlT(statement->sql, readInteger(r.body, "offset"), readInteger(r.body, "pagecount"),
                            readReturnType(r.body), params, r.session);
  if (!page) return std::unexpected(Failure::database(page.error()));

  // The iterator stays valid while members are added to the page, because nlohmann::json keeps
  // objects in a std::map by default.
  if (auto list = page->find("list"); list != page->end() && list->is_array()) {
    json order = json::array();
    for (json& row : *list) {
      // A row that is no object, or has no id, adds null, so positions in "order" match those in
      // the list.
      order.push_back(row.is_object() ? row.value("dashboard_id", json()) : json());
      // Works on the row inside the page, so the copy stored as "dashboards" after the loop has
      // the completed layouts too.
      completeLayout(row);
    }
    (*page)["order"] = std::move(order);
    (*page)["dashboards"] = *list;
  }
  return Envelope{200, http::e::SUCCESS, std::move(*page)};
}

}  // namespace api
