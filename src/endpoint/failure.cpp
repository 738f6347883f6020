#include "endpoint/failure.hpp"

#include "core/context.hpp"
#include "endpoint/errmsg.hpp"
#include "http/envelope.hpp"

namespace endpoint {
namespace {

const Form& formOf(const Failure& failure, const Wording& wording) {
  if (failure.kind == Failure::Kind::BadBody && wording.badBody) return *wording.badBody;
  if (failure.kind == Failure::Kind::Validation && wording.validation) return *wording.validation;
  return wording.failure;
}

Answer envelopeIn(const Form& form, nlohmann::json data) {
  if (form.shape == Form::Shape::ResponseEq) return EnvelopeEq{form.status, form.code, form.errorNo, std::move(data)};
  return Envelope{form.status, form.code, std::move(data)};
}

}  // namespace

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

Answer answerOf(core::AppContext& ctx, const Failure& failure, const Wording& wording) {
  if (failure.kind == Failure::Kind::Internal) return Bare{500};
  if (failure.kind == Failure::Kind::UnknownStatement && wording.unknownData) {
    Form success = wording.failure;
    success.code = http::e::SUCCESS;
    success.errorNo = 0;
    return envelopeIn(success, nlohmann::json::parse(wording.unknownData));
  }
  const Form& form = formOf(failure, wording);
  switch (form.data) {
    case Form::Data::False: return envelopeIn(form, false);
    case Form::Data::Null: return envelopeIn(form, nullptr);
    case Form::Data::Text: break;
  }
  return envelopeIn(form, failureText(ctx, failure, wording));
}

}  // namespace endpoint
