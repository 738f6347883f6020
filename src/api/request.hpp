#pragma once
// The request conventions every generic endpoint shares: reading values out
// of a JSON body, and binding a statement's parameters by name.
#include <nlohmann/json.hpp>
#include <string>

#include "db/executors.hpp"
#include "http/context.hpp"

namespace api {

// The body as JSON; anything that is not valid JSON reads as an empty object.
nlohmann::json parseBody(const std::string& body);

// A value "as text": a string's content, other JSON as its text (5, true,
// null, {"a":1}); an absent key gives the empty text.
std::string textOf(const nlohmann::json& value);
std::string readText(const nlohmann::json& body, const char* key);
// A value "as integer": its text read as a decimal integer, else 0 (also 2.5 and absent keys).
int64_t readInteger(const nlohmann::json& body, const char* key);

// One value per name of the statement's comma-separated parameter list:
// "jwt_username" (any case) binds the caller, other names the member of
// "parammaps" read as text. With "params" instead, its elements in order.
db::Params bindParams(const std::string& paramList, const nlohmann::json& request, const http::Context& c);
// The same from "parammaps" only.
db::Params bindFromMap(const std::string& paramList, const nlohmann::json& parammaps, const http::Context& c);

// The parameter names of a list, trimmed; an empty list has none.
std::vector<std::string> parameterNames(const std::string& paramList);

}  // namespace api
