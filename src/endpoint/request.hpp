#pragma once
// The request conventions every generic endpoint shares: reading values out
// of a JSON body, and binding a statement's parameters by name.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/context_fwd.hpp"
#include "db/catalogue.hpp"
#include "db/session.hpp"
#include "endpoint/executors.hpp"
#include "endpoint/failure.hpp"
#include "host/config.hpp"
#include "http/context.hpp"

namespace endpoint {

// The body as JSON, or why it is not, in our words: where it stops being JSON,
// or which cap of the JSON reader it passes (host/json_reader.hpp).
std::expected<nlohmann::json, std::string> parseJson(const std::string& body);
// The request body as JSON: an empty body has no keys ({}); a body that is
// not JSON (bad syntax, invalid UTF-8, a number beyond double range) is a bad body.
std::expected<nlohmann::json, Failure> readBody(const http::Context& c);

// A value "as text": a string's content, other JSON as its text (5, true,
// null, {"a":1}); an absent key gives the empty text.
std::string textOf(const nlohmann::json& value);
std::string readText(const nlohmann::json& body, const char* key);
// A value "as integer": its text read as a decimal integer, else 0 (also 2.5 and absent keys).
int64_t readInteger(const nlohmann::json& body, const char* key);
// The same read strictly: nothing unless the whole text is a decimal integer ("12" or 12; not "", "1.5", "12a").
std::optional<int64_t> readWholeNumber(const nlohmann::json& body, const char* key);

// Which parameter names are special when binding.
enum class Binding {
  Read,   // "jwt_username" (any case) binds the caller
  Write,  // also "snowid" (any case): a new id of its own for each item
  Plain,  // no special names
};

// "returntype" as text, "map" when absent.
std::string readReturnType(const nlohmann::json& body);
// The member as it is, or an empty object when the body lacks it.
const nlohmann::json& memberOrEmpty(const nlohmann::json& body, const char* key);

// One value per name of the statement's comma-separated parameter list: the
// special names of the binding, else the member of "parammaps" read as text.
// With "params" instead of "parammaps", its elements by position (bindPositional).
Params bindParams(const core::AppContext& ctx, const std::string& paramList, const nlohmann::json& request,
                  const http::Context& c, Binding kind = Binding::Read);
// The elements of a "params" array in order, read as text; at the place of a
// special name of the binding the server's value is bound instead, whatever
// the element there. Elements beyond the list are bound after it.
Params bindPositional(const core::AppContext& ctx, const std::string& paramList, const nlohmann::json& array,
                      const http::Context& c, Binding kind = Binding::Read);
// The same from "parammaps" only.
Params bindFromMap(const core::AppContext& ctx, const std::string& paramList, const nlohmann::json& parammaps,
                   const http::Context& c, Binding kind = Binding::Read);

// A JSON value bound as a statement parameter: numbers stay numbers, text stays text.
db::Value toParam(const nlohmann::json& value);
// The bound values as a JSON array (for answers that echo them).
nlohmann::json paramsJson(const Params& params);

// A request's transaction. The session rolls back whatever was not committed
// when it closes, on every way out (also an exception): nothing commits while
// unwinding. A failed begin is logged ("tx.Begin 事务启动失败__error:") unless quiet.
std::expected<void, Failure> beginTransaction(db::Session& session, bool quiet = false,
                                              db::Isolation isolation = db::Isolation::Default);
// Commits; a failed COMMIT is logged and returned, so the answer can say so.
std::expected<void, Failure> commitTransaction(db::Session& session);

// Runs `once` (begin, work, commit) again from its start while it loses to
// another transaction (a deadlock or a lock wait that timed out), a few times
// at most, each retry logged with `what`. Only for work that can be replayed.
template <class Once>
auto retriedTransaction(db::Session& session, std::string_view what, Once once) {
  return db::retried(session, what, once, [](const Failure& f) { return db::Error{f.code, f.text}; });
}

// A catalogue lookup as a failure value: the database's error, or an unknown name.
std::expected<db::Statement, Failure> statementNamed(const db::Catalogue::Lookup& lookup, const std::string& name);
// The refusal of a statement the token-free routes may not run ([server]
// TokenFreeStatements: the names listed; "*" any; empty: none).
// A refusal is logged with the name and the client's address.
std::optional<Failure> refusedWithoutToken(const core::AppContext& ctx, const std::string& name,
                                           const http::Context& c);
// The start-up line that says which of the three is in force.
std::string tokenFreeMode(const setting::Server& server);

// The parameter names of a list, trimmed; an empty list has none.
std::vector<std::string> parameterNames(const std::string& paramList);
// The items of a comma-separated list exactly as written (an empty text is one empty item).
std::vector<std::string> splitAtCommas(const std::string& list);

// A form value: the multipart field of that name, else the query's.
std::string formValue(const http::Context& c, const std::string& name);

}  // namespace endpoint
