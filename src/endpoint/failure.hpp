#pragma once
// What went wrong in an endpoint, by layer, and how each endpoint words it.
// A handler returns a Failure and never picks an envelope for it: the route's
// Wording (data in the route table) says which envelope, status and texts
// a failure is answered with, and the dispatch wrapper renders it.
#include <optional>
#include <string>

#include "core/context_fwd.hpp"
#include "db/value.hpp"
#include "endpoint/answer.hpp"

namespace endpoint {

struct Failure {
  enum class Kind {
    BadBody,           // the body is not what the endpoint reads
    UnknownStatement,  // the catalogue has no such name
    Database,          // the database refused or could not be reached (also a failed BEGIN or COMMIT)
    Validation,        // a check of the request's own rules
    Limit,             // a cap on the work of one request
    Refused,           // a table or statement this server does not let the caller touch
    External,          // what lies outside the database failed: a stored file, the receiver, the partner platform
    Internal,          // what should not happen: answered 500 with no envelope, as the recovery step does
  };
  Kind kind;
  std::string text;   // the server's or database's message, unchanged
  unsigned code = 0;  // the database's error number, when it has one
  // Logged before the text on standard error when set ("AddLpplan-error-1: "):
  // which step of the handler failed.
  std::string tag{};

  static Failure database(const db::Error& e, std::string tag = {}) {
    return {Kind::Database, e.message, e.code, std::move(tag)};
  }
  static Failure badBody(std::string text, std::string tag = {}) {
    return {Kind::BadBody, std::move(text), 0, std::move(tag)};
  }
  static Failure validation(std::string text, std::string tag = {}) {
    return {Kind::Validation, std::move(text), 0, std::move(tag)};
  }
  static Failure limit(std::string text) { return {Kind::Limit, std::move(text)}; }
  static Failure refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  static Failure external(std::string text) { return {Kind::External, std::move(text)}; }
  static Failure unknown(std::string name) { return {Kind::UnknownStatement, std::move(name)}; }
  static Failure internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  // The same failure logged under a tag of the step that met it.
  Failure tagged(std::string stepTag) && {
    tag = std::move(stepTag);
    return std::move(*this);
  }
};

// One envelope a failure is written in.
struct Form {
  enum class Shape { Response, ResponseEq } shape = Shape::Response;
  int status = 200;  // HTTP status, also the envelope's "code"
  int code = 500;    // the message code ("msg" / "message")
  int errorNo = 1;   // ResponseEq's "errorNo"
  // The envelope's data: the failure's text, or a fixed false or null.
  enum class Data { Text, False, Null } data = Data::Text;
};

// How one endpoint answers its failures.
struct Wording {
  Form failure{};                    // every failure, unless one of the two below says otherwise
  std::optional<Form> badBody{};     // a body that could not be read
  std::optional<Form> validation{};  // a check of the request's own rules
  bool translate = false;            // database texts and validation messages through err_msg (geterrmsg)
  // An unknown statement: answered as success with this data (JSON text), or
  // as a failure with the name when empty.
  const char* unknownData = nullptr;
  // The data of a bad body, instead of the parser's text, when set.
  const char* badBodyText = nullptr;
  // Tags of the steps the wrapper runs itself: reading the body, and (for a
  // route that runs in one transaction) beginning and committing it.
  const char* bodyTag = nullptr;
  const char* beginTag = nullptr;
  const char* commitTag = nullptr;
};

// The text a failure shows in that wording (database texts translated when it says so).
std::string failureText(core::AppContext& ctx, const Failure& failure, const Wording& wording);

// The answer a failure is in that wording: its envelope, the success an
// unknown statement has in that endpoint, or a bare 500.
Answer answerOf(core::AppContext& ctx, const Failure& failure, const Wording& wording);

}  // namespace endpoint
