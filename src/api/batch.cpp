/*
 * Runs a posted tree of nodes: each node names a catalogue statement, has its parameters resolved
 * to texts, is run according to its type, and keeps its result under "resultmaps".
 * ExecDataByConfig walks the top-level nodes in order, and ExecDataParam and runChildren call each
 * other to run children once per parent row. One BatchRun is shared by the whole walk, carrying
 * the depth, the statement count and the sessions. Order matters, because a parameter can only
 * refer to results already written by earlier nodes. The first failure stops the walk and is
 * passed up unchanged.
 */
#include "api/batch.hpp"

#include <strings.h>

#include <charconv>
#include <cmath>

#include "core/context.hpp"
#include "endpoint/errmsg.hpp"
#include "endpoint/executors.hpp"
#include "endpoint/request.hpp"
#include "host/logging.hpp"
#include "host/metrics.hpp"
#include "http/envelope.hpp"

namespace api {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

// Database texts and validation messages through err_msg.

const nlohmann::json* member(const nlohmann::json& object, const std::string& key) {
  // Anything but an object yields null, so callers can look into unchecked request JSON. The
  // pointer refers into the object and lasts only as long as that member does.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A text split at its first "@" and first ".": "@X.K" names result X's value K.
struct Reference {
  std::size_t at, dot;
  explicit Reference(const std::string& text) : at(text.find('@')), dot(text.find('.')) {}
  bool hasBoth() const { return at != std::string::npos && dot != std::string::npos; }
  // "@a.k" qualifies, with the marks at 0 and 2; "a.b@c" does not, because its dot comes first.
  bool isResult() const { return hasBoth() && at < dot; }  // otherwise a literal
};

// "@common.x" or "common.x" (any case): the common value x, or the reference itself.
std::optional<std::string> commonValue(const std::string& text, const nlohmann::json& common) {
  const Reference ref(text);
  if (ref.dot == std::string::npos || (ref.at != std::string::npos && ref.at > ref.dot)) return std::nullopt;
  const std::size_t from = ref.at == std::string::npos ? 0 : ref.at + 1;
  if (strcasecmp(text.substr(from, ref.dot - from).c_str(), "common") != 0) return std::nullopt;
  // The key is everything after the first dot and is case-sensitive, unlike the prefix:
  // "@Common.a.b" looks up "a.b".
  const nlohmann::json* value = member(common, text.substr(ref.dot + 1));
  // Returning the reference itself ends the search in resolveValue, so an absent common key binds
  // the literal text "@common.x".
  if (!value) return text;
  return textOf(*value);
}

// A number as its shortest decimal text without exponent; an integer in decimal.
std::optional<std::string> plainNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.dump();
  if (!value.is_number_float()) return std::nullopt;
  // Large enough for any finite double in fixed notation: the largest takes 309 digits, and 5e-324
  // takes 326 characters.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value.get<double>(), std::chars_format::fixed);
  return std::string(text, end);
}

// Column K of the parent row, for a text with "@" and "."; nothing when absent.
std::optional<std::string> fromParentRow(const std::string& text, const nlohmann::json& parentRow) {
  const Reference ref(text);
  // The name between the marks is not compared with anything: "@row.id" and "@other.id" both read
  // column id, and a parent column therefore wins over a sibling's result with the same key.
  if (!ref.hasBoth()) return std::nullopt;
  const nlohmann::json* column = member(parentRow, text.substr(ref.dot + 1));
  if (!column) return std::nullopt;
  if (column->is_string()) return column->get<std::string>();
  // A null or boolean column gives nothing here, so the search goes on to the siblings.
  return plainNumber(*column);
}

// A member looked up in a result list; nothing when no entry is named X.
std::optional<std::string> fromResults(const nlohmann::json& value, const nlohmann::json& results) {
  if (!value.is_string()) {
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
      // The integer part; beyond the 64-bit range there is none to give.
      const double whole = std::trunc(value.get<double>());
      // Casting a double outside the int64_t range is undefined; 9.2e18 lies just below 2^63. The
      // negated test also turns away NaN. Within range 3.7 becomes "3" and -3.7 becomes "-3".
      if (!(whole >= -9.2e18 && whole <= 9.2e18)) return std::string();
      return std::to_string(static_cast<int64_t>(whole));
    }
    return std::string();
  }
  const std::string& text = value.get_ref<const std::string&>();
  const Reference ref(text);
  if (!ref.isResult()) return text;  // a literal
  // Nothing, as opposed to an empty text, tells resolveValue to try the next list.
  if (!results.is_array()) return std::nullopt;
  // For "@row.k" the marks are at 0 and 4, so the name is the 3 characters from 1, "row", and the
  // key is "k".
  const std::string name = text.substr(ref.at + 1, ref.dot - ref.at - 1), key = text.substr(ref.dot + 1);
  for (const nlohmann::json& entry : results) {
    const nlohmann::json* resultName = member(entry, "resultname");
    const nlohmann::json* resultMaps = member(entry, "resultmaps");
    // A null result is passed over, so a later entry with the same name, or the next list, can
    // still answer.
    if (!resultName || !resultName->is_string() || *resultName != name || !resultMaps || resultMaps->is_null())
      continue;
    const nlohmann::json* row = resultMaps;
    // Only the first row of a list can be referred to. An empty list or a missing field gives an
    // empty text and ends the search, since the named result was found.
    if (resultMaps->is_array()) {
      if (resultMaps->empty()) return std::string();
      row = &(*resultMaps)[0];
    }
    const nlohmann::json* field = member(*row, key);
    return field ? interfacetostring(*field) : std::string();
  }
  return std::nullopt;
}

std::string nodeName(const nlohmann::json& node) {
  const nlohmann::json* name = member(node, "name");
  return name ? textOf(*name) : std::string();
}

std::string nodeResultName(const nlohmann::json& node) {
  const nlohmann::json* name = member(node, "resultname");
  return name ? textOf(*name) : nodeName(node);
}

bool isNewIdName(const std::string& name) { return strcasecmp(name.c_str(), "snowid") == 0; }

// Counts a statement against the cap; past it the batch fails and rolls back.
std::expected<void, Failure> countStatement(BatchRun& run) {
  const int64_t cap = run.ctx.settings.server.MaxBatchStatements;
  metrics::batchStatement();
  // A cap of zero or less switches the limit off, and the counter then stays still. With a cap of
  // 2 the third call fails before its statement runs, though the metric has already counted it.
  if (cap > 0 && ++run.statements > cap) {
    return std::unexpected(Failure::limit("a batch may run at most " + std::to_string(cap) + " statements"));
  }
  return {};
}

// Declared ahead because ExecDataParam and runChildren are mutually recursive.
std::expected<void, Failure> runChildren(nlohmann::json& node, nlohmann::json& rows, BatchRun& run);

}  // namespace

std::string interfacetostring(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    // The shortest mantissa that reads back as the same single-precision number.
    char text[64];
    // Narrowing to float first limits the digits: 45356.5 gives "4.53565E+04", where plainNumber
    // would give "45356.5" for the same value in a parent row.
    auto [end, ec] =
        std::to_chars(text, text + sizeof text, static_cast<float>(value.get<double>()), std::chars_format::scientific);
    std::string out(text, end);
    for (char& ch : out) ch = ch == 'e' ? 'E' : ch;
    return out;
  }
  return {};
}

std::string resolveValue(const nlohmann::json* value, const Scope& scope) {
  if (!value) return {};
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (auto common = commonValue(text, scope.common)) return *common;
    if (scope.parentRow) {
      if (auto fromParent = fromParentRow(text, *scope.parentRow)) return *fromParent;
    }
  }
  // Non-text values come straight here. fromResults answers them, and literals, without searching,
  // so in a child node they never reach the top-level list.
  if (scope.siblings) {
    if (auto fromSibling = fromResults(*value, *scope.siblings)) return *fromSibling;
  }
  // A reference that no scope could resolve binds an empty text, not its own spelling.
  return fromResults(*value, scope.topNodes).value_or("");
}

std::expected<std::optional<nlohmann::json>, Failure> ExecDataParam(nlohmann::json& node, BatchRun& run,
                                                                    const nlohmann::json* parentRow,
                                                                    const nlohmann::json* siblings) {
  const std::string sqlname = nodeName(node);
  const nlohmann::json* typeMember = member(node, "type");
  // A missing or non-text type leaves this empty; the catalogue is then not asked and the node
  // only serves to run children.
  std::string sqltype = typeMember && typeMember->is_string() ? typeMember->get<std::string>() : "";
  db::Statement statement;
  if (!sqltype.empty()) {
    auto found = run.ctx.catalogue.GetSqlByName(sqlname, run.session);
    if (!found) return std::unexpected(Failure::database(found.error()));
    statement = std::move(*found);
    if (statement.sql.empty()) sqltype.clear();  // an unknown statement runs nothing
  }

  Params values;
  const nlohmann::json* parammaps = member(node, "parammaps");
  if (parammaps && parammaps->is_object()) {
    const Scope scope{run.common, run.topNodes, parentRow, siblings};
    // Values are appended in the order of the statement's parameter names, not that of the
    // request's members. A name the request leaves out still takes its place, as an empty text.
    for (const std::string& name : parameterNames(statement.params)) {
      // A parameter with this name gets a fresh id for every run, whatever the request sends for
      // it.
      if (isNewIdName(name))
        values.emplace_back(run.ctx.newId());
      else
        values.emplace_back(resolveValue(member(*parammaps, name), scope));
    }
  }

  if (sqltype == "s1" || sqltype == "sm" || sqltype == "v") {
    if (auto counted = countStatement(run); !counted) return std::unexpected(counted.error());
    auto page = QueryByMap(run.reads, statement.sql, 0, sqltype == "sm" ? 0 : 1, values);
    if (!page) return std::unexpected(Failure::database(page.error()));
    // The reference points at the list inside the node, so the children that runChildren attaches
    // to the rows become part of the response.
    nlohmann::json& rows = node["resultmaps"] = std::move((*page)["list"]);
    if (sqltype == "v") {
      // A validation fails the batch with its message.
      if (rows.is_array() && !rows.empty()) {
        // Only the first row is looked at; no rows, or an empty or non-text vmsg, lets the batch
        // go on.
        const nlohmann::json* message = member(rows[0], "vmsg");
        if (message && message->is_string() && !message->get<std::string>().empty()) {
          return std::unexpected(Failure{Failure::Kind::Validation, message->get<std::string>()});
        }
      }
      return std::nullopt;
    }
    if (auto children = runChildren(node, rows, run); !children) return std::unexpected(children.error());
    // Taken after the children ran, so the copy handed to the parent's entries includes them.
    return node["resultmaps"];
  }
  if (sqltype == "e") {
    if (auto counted = countStatement(run); !counted) return std::unexpected(counted.error());
    auto done = ExecQueryT(statement.sql, values, run.session);
    if (!done) return std::unexpected(Failure::database(done.error()));
    // Built before the reply is moved into the node. As a one-row list it lets later siblings
    // refer to "@X.LastInsertId"; the children of such a node are not run.
    nlohmann::json handedBack =
        nlohmann::json::array({{{"result", (*done)["result"]}, {"LastInsertId", (*done)["LastInsertId"]}}});
    node["resultmaps"] = std::move(*done);
    return handedBack;
  }
  // No statement: children run over the node's own result object, when it brings one.
  if (auto it = node.find("resultmaps"); it != node.end() && it->is_object()) {
    // Types not handled above end here as well. The rows then come from the request itself and not
    // from a query.
    if (auto list = it->find("list"); list != it->end()) {
      if (auto children = runChildren(node, *list, run); !children) return std::unexpected(children.error());
    }
  }
  return std::nullopt;
}

namespace {

std::expected<void, Failure> runChildren(nlohmann::json& node, nlohmann::json& rows, BatchRun& run) {
  auto children = node.find("children");
  if (children == node.end() || !children->is_array() || !rows.is_array()) return {};
  // Each level of children is a level of recursion: a bound keeps a hostile body from exhausting the stack.
  if (run.depth >= maxBatchDepth) {
    return std::unexpected(Failure::limit("children nested deeper than " + std::to_string(maxBatchDepth) + " levels"));
  }
  // The guard lowers the depth again on every way out, including the error return inside the loop;
  // otherwise sibling branches would add up towards the limit.
  ++run.depth;
  struct Leave {
    explicit Leave(BatchRun& leaving) : run(leaving) {}
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;
    ~Leave() { --run.depth; }
    BatchRun& run;
  } leave{run};
  for (nlohmann::json& row : rows) {
    // Starts empty for each row, so a child can refer to earlier children of the same row but not
    // to those of another row.
    nlohmann::json entries = nlohmann::json::array();
    for (nlohmann::json& child : *children) {
      if (!child.is_object()) continue;
      nlohmann::json entry = {{"resultname", nodeResultName(child)}};
      // The same child node is run again for every row and its "resultmaps" overwritten, so the
      // results per row survive only in the entries. Three rows with two statement children make
      // six statements against the cap.
      auto handed = ExecDataParam(child, run, &row, &entries);
      if (!handed) return std::unexpected(handed.error());
      // A child that hands nothing back is recorded as null, which fromResults skips.
      entry["resultmaps"] = std::move(*handed).value_or(nlohmann::json(nullptr));
      entries.push_back(std::move(entry));
    }
    // Attached only once all children have run, so they resolve against the row as it was queried.
    // For a row that is not an object the results are dropped.
    if (row.is_object()) row["children"] = std::move(entries);
  }
  return {};
}

}  // namespace

Result ExecDataByConfig(Request& r) {
  nlohmann::json body;
  // The failure is held back until the call has been logged, so that rejected bodies appear in the
  // log too.
  std::optional<Failure> bad;
  if (auto parsed = parseJson(r.http.request.body); !parsed) {
    bad = Failure::validation(parsed.error());
  } else {
    body = std::move(*parsed);
    if (!body.is_object()) {
      bad = Failure::validation("json: cannot unmarshal " + std::string(body.type_name()) + " into an object");
    }
  }
  logging::Info("ExecDataByConfig ", http::formatKeys(r.http.keys), r.http.request.remote_addr,
                body.is_object() && body.contains("common") ? textOf(body["common"]) : "",
                body.is_object() && body.contains("data") ? textOf(body["data"]) : "");
  if (bad) return std::unexpected(*bad);  // worded through err_msg, as the database's texts

  nlohmann::json common =
      body.contains("common") && body["common"].is_object() ? body["common"] : nlohmann::json::object();
  // Missing or non-array data becomes an empty batch, which succeeds without running anything.
  nlohmann::json nodes = body.contains("data") && body["data"].is_array() ? body["data"] : nlohmann::json::array();
  // Set after the request's values were copied, so it replaces a "jwt_username" sent in the body.
  if (auto user = r.http.get("jwt_username")) common["jwt_username"] = *user;

  // The batch writes its results into the nodes, in the request's transaction.
  db::Session reads(r.ctx.pool);
  // The run refers to these very nodes, which is how a later node finds what an earlier one wrote.
  // The array must not grow or shrink during the loop, or the references into it would dangle.
  BatchRun run{r.ctx, common, nodes, r.session, reads};
  for (nlohmann::json& node : nodes) {
    if (!node.is_object()) continue;
    // Top-level results are looked up by "resultname", so a node without one takes its name.
    if (!node.contains("resultname")) node["resultname"] = node.contains("name") ? node["name"] : nlohmann::json("");
    auto done = ExecDataParam(node, run, nullptr, nullptr);
    if (!done) {
      // Nothing of the batch stays: the transaction rolls back.
      logging::Error("ExecDataParam error:", done.error().text);
      return std::unexpected(done.error());
    }
  }
  auto returnmap = common.find("returnmap");
  // Absent, null and empty text all mean that only the success message is returned; any other
  // value, even false or 0, returns the nodes with their results.
  if (returnmap != common.end() && !returnmap->is_null() &&
      !(returnmap->is_string() && returnmap->get<std::string>().empty())) {
    return Envelope{200, http::e::SUCCESS, std::move(nodes)};
  }
  return Envelope{200, http::e::SUCCESS, "成功执行！"};
}

}  // namespace api
