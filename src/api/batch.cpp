#include "api/batch.hpp"

#include <charconv>
#include <cmath>
#include <strings.h>

#include "api/errmsg.hpp"
#include "api/request.hpp"
#include "db/catalogue.hpp"
#include "db/executors.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"

namespace api {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// "@X.K" split into X and K; nothing for a literal (no "@", no ".", or "." before "@").
struct Reference {
  std::string result, key;
};
std::optional<Reference> reference(const std::string& text) {
  const auto at = text.find('@'), dot = text.find('.');
  if (at == std::string::npos || dot == std::string::npos || dot < at) return std::nullopt;
  return Reference{text.substr(at + 1, dot - at - 1), text.substr(dot + 1)};
}

// "@common.x" or "common.x" (any case): the common value x, or the reference itself.
std::optional<std::string> commonValue(const std::string& text, const nlohmann::json& common) {
  const auto at = text.find('@'), dot = text.find('.');
  if (dot == std::string::npos || (at != std::string::npos && at > dot)) return std::nullopt;
  const std::string prefix = at == std::string::npos ? text.substr(0, dot) : text.substr(at + 1, dot - at - 1);
  if (strcasecmp(prefix.c_str(), "common") != 0) return std::nullopt;
  const nlohmann::json* value = member(common, text.substr(dot + 1));
  if (!value) return text;
  return textOf(*value);
}

// A number as its shortest decimal text without exponent; an integer in decimal.
std::optional<std::string> plainNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.dump();
  if (!value.is_number_float()) return std::nullopt;
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value.get<double>(), std::chars_format::fixed);
  return std::string(text, end);
}

std::string nodeName(const nlohmann::json& node) {
  const nlohmann::json* name = member(node, "name");
  return name ? textOf(*name) : std::string();
}

std::string nodeResultName(const nlohmann::json& node) {
  const nlohmann::json* name = member(node, "resultname");
  return name ? textOf(*name) : nodeName(node);
}

std::expected<void, std::string> runChildren(nlohmann::json& node, nlohmann::json& rows, BatchRun& run);

bool isNewIdName(const std::string& name) { return strcasecmp(name.c_str(), "snowid") == 0; }

}  // namespace

std::string interfacetostring(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    // The shortest mantissa that reads back as the same single-precision number.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, static_cast<float>(value.get<double>()),
                                   std::chars_format::scientific);
    std::string out(text, end);
    for (char& ch : out) ch = ch == 'e' ? 'E' : ch;
    return out;
  }
  return {};
}

std::string getParamValue(const nlohmann::json& parammaps, const std::string& name, const nlohmann::json& results) {
  const nlohmann::json* value = member(parammaps, name);
  if (!value) return {};
  if (!value->is_string()) {
    if (value->is_number_integer()) return value->dump();
    if (value->is_number_float()) {
      // The integer part; beyond the 64-bit range there is none to give.
      const double whole = std::trunc(value->get<double>());
      if (!(whole >= -9.2e18 && whole <= 9.2e18)) return {};
      return std::to_string(static_cast<int64_t>(whole));
    }
    return {};
  }
  const std::string text = value->get<std::string>();
  auto ref = reference(text);
  if (!ref) return text;  // a literal
  if (!results.is_array()) return {};
  for (const nlohmann::json& entry : results) {
    const nlohmann::json* resultName = member(entry, "resultname");
    const nlohmann::json* resultMaps = member(entry, "resultmaps");
    if (!resultName || !resultName->is_string() || *resultName != ref->result || !resultMaps || resultMaps->is_null()) {
      continue;
    }
    if (resultMaps->is_array()) {
      if (resultMaps->empty()) return {};
      const nlohmann::json* field = member((*resultMaps)[0], ref->key);
      return field ? interfacetostring(*field) : std::string();
    }
    const nlohmann::json* field = member(*resultMaps, ref->key);
    return field ? interfacetostring(*field) : std::string();
  }
  return {};
}

std::optional<std::string> getParamValue_(const nlohmann::json& parammaps, const std::string& name,
                                          const nlohmann::json& parentRow) {
  const nlohmann::json* value = member(parammaps, name);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string text = value->get<std::string>();
  const auto at = text.find('@'), dot = text.find('.');
  if (at == std::string::npos || dot == std::string::npos) return std::nullopt;
  const nlohmann::json* column = member(parentRow, text.substr(dot + 1));
  if (!column) return std::nullopt;
  if (column->is_string()) return column->get<std::string>();
  return plainNumber(*column);
}

std::string resolveValue(const nlohmann::json& parammaps, const std::string& name, const BatchRun& run,
                         const nlohmann::json* parentRow, const nlohmann::json* siblings) {
  const nlohmann::json* value = member(parammaps, name);
  if (value && value->is_string()) {
    if (auto common = commonValue(value->get<std::string>(), run.common)) return *common;
  }
  if (parentRow) {
    if (auto fromParent = getParamValue_(parammaps, name, *parentRow)) return *fromParent;
    if (siblings) {
      if (std::string fromSibling = getParamValue(parammaps, name, *siblings); !fromSibling.empty()) return fromSibling;
    }
  }
  return getParamValue(parammaps, name, run.topNodes);
}

std::expected<std::optional<nlohmann::json>, std::string> ExecDataParam(nlohmann::json& node, BatchRun& run,
                                                                        const nlohmann::json* parentRow,
                                                                        const nlohmann::json* siblings) {
  const std::string sqlname = nodeName(node);
  const nlohmann::json* typeMember = member(node, "type");
  std::string sqltype = typeMember && typeMember->is_string() ? typeMember->get<std::string>() : "";
  db::Statement statement;
  if (!sqltype.empty()) {
    statement = db::GetSqlByName(sqlname, run.session);
    if (statement.sql.empty()) sqltype.clear();  // an unknown statement runs nothing
  }

  db::Params values;
  const nlohmann::json* parammaps = member(node, "parammaps");
  if (parammaps && parammaps->is_object()) {
    for (const std::string& name : parameterNames(statement.params)) {
      if (isNewIdName(name)) values.emplace_back(newSnowId());
      else values.emplace_back(resolveValue(*parammaps, name, run, parentRow, siblings));
    }
  }

  if (sqltype == "s1" || sqltype == "sm" || sqltype == "v") {
    auto page = db::QueryByMap(statement.sql, 0, sqltype == "sm" ? 0 : 1, values);
    if (!page) return std::unexpected(page.error().message);
    nlohmann::json& rows = node["resultmaps"] = std::move((*page)["list"]);
    if (sqltype == "v") {
      // A validation fails the batch with its message.
      if (rows.is_array() && !rows.empty()) {
        const nlohmann::json* message = member(rows[0], "vmsg");
        if (message && message->is_string() && !message->get<std::string>().empty()) {
          return std::unexpected(message->get<std::string>());
        }
      }
      return std::nullopt;
    }
    if (auto children = runChildren(node, rows, run); !children) return std::unexpected(children.error());
    return node["resultmaps"];
  }
  if (sqltype == "e") {
    auto done = db::ExecQueryT(statement.sql, values, run.session);
    if (!done) return std::unexpected(done.error().message);
    nlohmann::json handedBack = nlohmann::json::array({{{"result", (*done)["result"]}, {"LastInsertId", (*done)["LastInsertId"]}}});
    node["resultmaps"] = std::move(*done);
    return handedBack;
  }
  // No statement: children run over the node's own result object, when it brings one.
  if (auto it = node.find("resultmaps"); it != node.end() && it->is_object()) {
    if (auto list = it->find("list"); list != it->end()) {
      if (auto children = runChildren(node, *list, run); !children) return std::unexpected(children.error());
    }
  }
  return std::nullopt;
}

namespace {

std::expected<void, std::string> runChildren(nlohmann::json& node, nlohmann::json& rows, BatchRun& run) {
  auto children = node.find("children");
  if (children == node.end() || !children->is_array() || !rows.is_array()) return {};
  // Each level of children is a level of recursion: a bound keeps a hostile body from exhausting the stack.
  if (run.depth >= maxBatchDepth) return std::unexpected("children nested deeper than " + std::to_string(maxBatchDepth) + " levels");
  ++run.depth;
  struct Leave {
    BatchRun& run;
    ~Leave() { --run.depth; }
  } leave{run};
  for (nlohmann::json& row : rows) {
    nlohmann::json entries = nlohmann::json::array();
    for (nlohmann::json& child : *children) {
      if (!child.is_object()) continue;
      nlohmann::json entry = {{"resultname", nodeResultName(child)}};
      auto handed = ExecDataParam(child, run, &row, &entries);
      if (!handed) return std::unexpected(handed.error());
      entry["resultmaps"] = *handed ? std::move(**handed) : nlohmann::json(nullptr);
      entries.push_back(std::move(entry));
    }
    if (row.is_object()) row["children"] = std::move(entries);
  }
  return {};
}

}  // namespace

void ExecDataByConfig(http::Context& c) {
  nlohmann::json body;
  std::string parseError;
  if (auto parsed = parseJson(c.request.body); !parsed) {
    parseError = parsed.error();
  } else {
    body = std::move(*parsed);
    if (!body.is_object()) parseError = "json: cannot unmarshal " + std::string(body.type_name()) + " into an object";
  }
  logging::Info("ExecDataByConfig ", http::formatKeys(c.keys), c.request.remote_addr,
                body.is_object() && body.contains("common") ? body["common"].dump() : "",
                body.is_object() && body.contains("data") ? body["data"].dump() : "");
  if (!parseError.empty()) return http::Response(c, 200, http::e::ERROR, geterrmsg(parseError));

  nlohmann::json common = body.contains("common") && body["common"].is_object() ? body["common"] : nlohmann::json::object();
  nlohmann::json nodes = body.contains("data") && body["data"].is_array() ? body["data"] : nlohmann::json::array();

  db::Session session(db::Engine());
  RequestTransaction transaction(session);
  if (!transaction.begun()) return;  // logged and rolled back; no answer body
  if (auto user = c.get("jwt_username")) common["jwt_username"] = *user;

  BatchRun run{common, nodes, session};
  std::optional<std::string> failure;
  for (nlohmann::json& node : nodes) {
    if (!node.is_object()) continue;
    if (!node.contains("resultname")) node["resultname"] = node.contains("name") ? node["name"] : nlohmann::json("");
    auto done = ExecDataParam(node, run, nullptr, nullptr);
    if (!done) {
      logging::Error("ExecDataParam error:", done.error());
      failure = done.error();
      break;
    }
  }
  if (failure) {
    transaction.fail();
    return http::Response(c, 200, http::e::ERROR, geterrmsg(*failure));
  }
  auto returnmap = common.find("returnmap");
  if (returnmap != common.end() && !returnmap->is_null() && !(returnmap->is_string() && returnmap->get<std::string>().empty())) {
    return http::Response(c, 200, http::e::SUCCESS, std::move(nodes));
  }
  http::Response(c, 200, http::e::SUCCESS, "成功执行！");
}

}  // namespace api
