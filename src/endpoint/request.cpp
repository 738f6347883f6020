/*
 * Turns request input into values and statement parameters, and database errors into Failures.
 * Text is the common form: readText renders a member through textOf, readWholeNumber parses that
 * text, and the binders store it. bindParams chooses between binding by name and by position, and
 * both let the server supply the caller's name and new ids. The remaining functions wrap begin,
 * commit, catalogue lookups and the token-free list for the endpoints.
 */
#include "endpoint/request.hpp"

#include <strings.h>
#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/context.hpp"
#include "host/json_reader.hpp"
#include "host/logging.hpp"

namespace endpoint {
namespace {

// Strips both ends and keeps inner blanks: for " a b " first is 1 and last is 3, so three
// characters remain, "a b". All-blank text returns early because substr would throw on npos.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool isCallerName(const std::string& name) { return strcasecmp(name.c_str(), "jwt_username") == 0; }
bool isNewIdName(const std::string& name) { return strcasecmp(name.c_str(), "snowid") == 0; }

}  // namespace

std::expected<nlohmann::json, std::string> parseJson(const std::string& body) {
  auto json = host::readJson(body);
  if (!json) return std::unexpected(std::move(json.error().text));
  return std::move(*json);
}

std::expected<nlohmann::json, Failure> readBody(const http::Context& c) {
  const std::string& body = c.request.body;
  // A body of blanks alone counts as empty too, and must be caught before the parser, which would
  // call it a syntax error.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  auto json = parseJson(body);
  if (!json) return std::unexpected(Failure::badBody(json.error()));
  return std::move(*json);
}

std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Compact output; the replace handler puts U+FFFD where a string holds invalid UTF-8, where the
  // default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A key that holds null is present, so it reads as the text null and not as the empty text.
std::string readText(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it == body.end() ? std::string() : textOf(*it);
}

// Zero also stands for a number beyond 64 bits; use readWholeNumber where a real 0 must be told
// from a bad value.
int64_t readInteger(const nlohmann::json& body, const char* key) { return readWholeNumber(body, key).value_or(0); }

std::optional<int64_t> readWholeNumber(const nlohmann::json& body, const char* key) {
  const std::string text = readText(body, key);
  int64_t n = 0;
  // from_chars skips no blanks and takes no plus sign, and it reports overflow in ec, so
  // 9223372036854775808 gives nothing. It stops at the first foreign character: for "12a" end
  // points at the a, short of the text's end, and the value is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string readReturnType(const nlohmann::json& body) {
  return body.is_object() && body.contains("returntype") ? readText(body, "returntype") : "map";
}

// Returns a reference into body, or to one shared empty object, so body must outlive the result;
// do not pass a temporary.
const nlohmann::json& memberOrEmpty(const nlohmann::json& body, const char* key) {
  static const nlohmann::json none = nlohmann::json::object();
  if (!body.is_object()) return none;
  auto it = body.find(key);
  return it == body.end() ? none : *it;
}

// Gives one item more than there are commas: "a,,b" yields three with an empty middle one, and
// "a," ends with an empty item, since substr at exactly the text's length is allowed.
std::vector<std::string> splitAtCommas(const std::string& list) {
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::vector<std::string> parameterNames(const std::string& paramList) {
  std::vector<std::string> names;
  // Needed because splitAtCommas would turn an empty list into one empty name, and so into one
  // bound value.
  if (paramList.empty()) return names;
  for (const std::string& item : splitAtCommas(paramList)) names.push_back(trim(item));
  return names;
}

std::string formValue(const http::Context& c, const std::string& name) {
  auto field = c.request.files.find(name);
  // A part with a filename is an upload, not a text field, so the query's value is used instead.
  if (field != c.request.files.end() && field->second.filename.empty()) return field->second.content;
  return c.request.get_param_value(name.c_str());
}

db::Value toParam(const nlohmann::json& value) {
  if (value.is_null()) return std::monostate{};
  // Must come before the signed test, which is true for unsigned numbers as well; otherwise values
  // above the int64 range, such as 18446744073709551615, would not survive.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_boolean()) return int64_t{value.get<bool>() ? 1 : 0};
  return textOf(value);
}

nlohmann::json paramsJson(const Params& params) {
  nlohmann::json array = nlohmann::json::array();
  for (const db::Value& v : params) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, db::DateTime>)
            array.push_back(nullptr);  // a date is echoed as null
          else
            array.push_back(x);
        },
        v);
  }
  return array;
}

// Gives exactly one value per name, in list order, so values line up with the statement's
// placeholders. A name missing from parammaps binds the empty text, not NULL, and a repeated
// new-id name gets a separate id each time.
Params bindFromMap(const core::AppContext& ctx, const std::string& paramList, const nlohmann::json& parammaps,
                   const http::Context& c, Binding kind) {
  Params values;
  for (const std::string& name : parameterNames(paramList)) {
    if (kind != Binding::Plain && isCallerName(name))
      values.emplace_back(c.get("jwt_username").value_or(""));
    else if (kind == Binding::Write && isNewIdName(name))
      values.emplace_back(ctx.newId());
    else
      values.emplace_back(readText(parammaps, name.c_str()));
  }
  return values;
}

Params bindPositional(const core::AppContext& ctx, const std::string& paramList, const nlohmann::json& array,
                      const http::Context& c, Binding kind) {
  // Anything but an array counts as having no elements, so the server's own values are still
  // bound.
  static const nlohmann::json none = nlohmann::json::array();
  const nlohmann::json& elements = array.is_array() ? array : none;
  const std::vector<std::string> names = parameterNames(paramList);
  Params values;
  // Runs to the longer of the two lists. With names a,jwt_username,snowid, elements ["x","y"] and
  // Binding::Write, it binds x, then the caller in place of y, then a new id. An ordinary name
  // with no element left adds no value.
  for (size_t i = 0; i < std::max(names.size(), elements.size()); ++i) {
    const std::string* name = i < names.size() ? &names[i] : nullptr;
    // The caller and new ids are the server's to bind: an element at their place is passed over.
    if (name && kind != Binding::Plain && isCallerName(*name))
      values.emplace_back(c.get("jwt_username").value_or(""));
    else if (name && kind == Binding::Write && isNewIdName(*name))
      values.emplace_back(ctx.newId());
    else if (i < elements.size())
      values.emplace_back(textOf(elements[i]));
  }
  return values;
}

Params bindParams(const core::AppContext& ctx, const std::string& paramList, const nlohmann::json& request,
                  const http::Context& c, Binding kind) {
  // When both members are present parammaps wins. The contains test must precede
  // request["params"], because indexing a const object with a missing key is undefined.
  if (request.is_object() && !request.contains("parammaps") && request.contains("params")) {
    return bindPositional(ctx, paramList, request["params"], c, kind);
  }
  // With neither member present this binds against an empty object, so ordinary names get empty
  // texts.
  return bindFromMap(ctx, paramList, memberOrEmpty(request, "parammaps"), c, kind);
}

std::expected<void, Failure> beginTransaction(db::Session& session, bool quiet, db::Isolation isolation) {
  if (auto begun = session.begin(isolation); !begun) {
    // quiet silences only the log line; the failure is returned either way.
    if (!quiet) logging::Error("tx.Begin 事务启动失败__error:", begun.error().message);
    return std::unexpected(Failure::database(begun.error()));
  }
  return {};
}

std::expected<void, Failure> commitTransaction(db::Session& session) {
  if (auto committed = session.commit(); !committed) {
    logging::Error("tx.Commit 事务提交失败__error:", committed.error().message);
    // The Failure keeps the database's error number, from which retriedTransaction rebuilds the
    // db::Error handed to db::retried. Dropping the code here would take that number from the
    // retry decision.
    return std::unexpected(Failure::database(committed.error()));
  }
  return {};
}

bool anyStatementTokenFree(const setting::Server& server) {
  const auto& open = server.TokenFreeStatements;
  // The star counts wherever it stands in the list, also beside ordinary names.
  return std::find(open.begin(), open.end(), "*") != open.end();
}

// An empty optional means the statement may run; a value is the refusal to return. Names are
// compared exactly, including case.
std::optional<Failure> refusedWithoutToken(const core::AppContext& ctx, const std::string& name,
                                           const http::Context& c) {
  const auto& open = ctx.settings.server.TokenFreeStatements;
  if (anyStatementTokenFree(ctx.settings.server) || std::find(open.begin(), open.end(), name) != open.end()) {
    return std::nullopt;
  }
  logging::Info("token-free statement refused", c.request.remote_addr, c.request.path, name);
  return Failure::refused("\"" + name + "\" may not be run without a token");
}

std::string tokenFreeMode(const setting::Server& server) {
  const auto& open = server.TokenFreeStatements;
  // Tested first, so a list holding a star and other names is reported as any, in line with what
  // refusedWithoutToken lets through.
  if (anyStatementTokenFree(server)) return "token-free statements: any (TokenFreeStatements = *)";
  if (open.empty()) return "token-free statements: none (TokenFreeStatements is empty)";
  std::string names;
  for (const std::string& name : open) names += (names.empty() ? "" : ",") + name;
  return "token-free statements: " + std::to_string(open.size()) + " listed (" + names + ")";
}

std::expected<db::Statement, Failure> statementNamed(const db::Catalogue::Lookup& lookup, const std::string& name) {
  // The error must be handled before lookup is dereferenced. An unknown name is not an error of
  // the lookup: it arrives as a statement whose sql is empty.
  if (!lookup) return std::unexpected(Failure::database(lookup.error()));
  if (lookup->sql.empty()) return std::unexpected(Failure::unknown(name));
  return *lookup;
}

}  // namespace endpoint
