#include "endpoint/failure.hpp"

#include "core/context.hpp"
#include "endpoint/errmsg.hpp"
#include "http/envelope.hpp"

namespace endpoint {

std::string failureText(core::AppContext& ctx, const Failure& failure, const Wording& wording) {
  if (failure.kind == Failure::Kind::BadBody && wording.badBodyText) return wording.badBodyText;
  // Database texts and validation messages go through err_msg (a message that
  // begins with a Chinese character passes unchanged). A lost or refused
  // connection is answered as it is: its wording lives in the database that
  // just failed, and asking it would wait out another timeout.
  const bool wordable = failure.kind == Failure::Kind::Database || failure.kind == Failure::Kind::Validation;
  if (wordable && wording.translate && !isClientError(failure.code)) return geterrmsg(ctx, failure.text);
  return failure.text;
}

void answerFailure(core::AppContext& ctx, http::Context& c, const Failure& failure, const Wording& wording) {
  const bool eq = wording.envelope == Wording::Envelope::ResponseEq;
  if (failure.kind == Failure::Kind::UnknownStatement && wording.unknownData) {
    nlohmann::json data = nlohmann::json::parse(wording.unknownData);
    if (eq) return http::ResponseEq(c, 200, http::e::SUCCESS, 0, std::move(data));
    return http::Response(c, 200, http::e::SUCCESS, std::move(data));
  }
  std::string text = failureText(ctx, failure, wording);
  if (eq) return http::ResponseEq(c, 200, http::e::ERROR, 1, std::move(text));
  http::Response(c, 200, http::e::ERROR, std::move(text));
}

}  // namespace endpoint
