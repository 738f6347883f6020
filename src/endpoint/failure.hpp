#pragma once
// What went wrong in a generic endpoint, by layer, and the one place that
// turns it into that endpoint's answer. Each endpoint states its wording as
// data (a Wording); handlers return or pass on a Failure and never pick an
// envelope for an error themselves.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/context_fwd.hpp"
#include "db/value.hpp"
#include "http/context.hpp"

namespace endpoint {

struct Failure {
  enum class Kind {
    BadBody,           // the body is not what the endpoint reads
    UnknownStatement,  // the catalogue has no such name
    Database,          // the database refused or could not be reached (also a failed COMMIT)
    Validation,        // a check of the request's own rules
    Limit,             // a cap on the work of one request
    Refused,           // a table or statement this server does not let the caller touch
  };
  Kind kind;
  std::string text;  // the server's or database's message, unchanged
  unsigned code = 0;  // the database's error number, when it has one

  static Failure database(const db::Error& e) { return {Kind::Database, e.message, e.code}; }
  static Failure badBody(std::string text) { return {Kind::BadBody, std::move(text)}; }
  static Failure limit(std::string text) { return {Kind::Limit, std::move(text)}; }
  static Failure refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  static Failure unknown(std::string name) { return {Kind::UnknownStatement, std::move(name)}; }
};

// How one endpoint answers a failure.
struct Wording {
  enum class Envelope { Response, ResponseEq } envelope = Envelope::Response;
  bool translate = false;  // database texts and validation messages through err_msg (geterrmsg)
  // An unknown statement: answered as success with this data (JSON text), or
  // as a failure with the name when empty.
  const char* unknownData = nullptr;
  // The data of a bad body, instead of the parser's text, when set.
  const char* badBodyText = nullptr;
};

// The envelope of a failure: {"code": 200, "msg": "fail", "data": text} and its
// ResponseEq twin, or the success an unknown statement has in that endpoint.
void answerFailure(core::AppContext& ctx, http::Context& c, const Failure& failure, const Wording& wording);

// The text a failure shows in that wording (database texts translated when it says so).
std::string failureText(core::AppContext& ctx, const Failure& failure, const Wording& wording);

}  // namespace endpoint
