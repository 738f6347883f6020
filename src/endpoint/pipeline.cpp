/*
 * Carries one request from a route row to a written response. dispatch calls run, which reads the
 * body, builds the session and Request, and calls the handler either directly or through
 * inOneTransaction. Each step hands its failure back as a value, so dispatch is where a tagged one
 * is logged and answerOf turns it into an answer for render. The session is local to run and has
 * closed before anything is rendered.
 */
#include "endpoint/pipeline.hpp"

#include <optional>

#include "core/context.hpp"
#include "endpoint/request.hpp"
#include "host/console.hpp"
#include "http/envelope.hpp"

namespace endpoint {
namespace {

// A null tag leaves the failure as it came; without that check a std::string would be built from a
// null pointer.
std::expected<void, Failure> tagged(std::expected<void, Failure> step, const char* tag) {
  if (!step && tag) return std::unexpected(std::move(step.error()).tagged(tag));
  return step;
}

// Begin, handler, commit; run again from its start while it loses to another transaction.
Result inOneTransaction(const Route& route, Request& request) {
  // Lives outside the lambda because the retried step reports only success or failure. Every run
  // gets the same Request, so a handler must not leave request.body changed for the next run.
  std::optional<Answer> answer;  // of the run that committed
  auto done = retriedTransaction(request.session, route.name, [&]() -> std::expected<void, Failure> {
    if (auto begun = tagged(beginTransaction(request.session), route.wording.beginTag); !begun) return begun;
    auto handled = route.handler(request);
    if (!handled) return std::unexpected(std::move(handled.error()));
    if (auto committed = tagged(commitTransaction(request.session), route.wording.commitTag); !committed) {
      return committed;
    }
    // Set only past the commit, so the answer of a run that is replayed is dropped.
    answer = std::move(*handled);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!answer) return std::unexpected(Failure::internal("a committed transaction without an answer"));
  return std::move(*answer);
}

Result run(core::AppContext& ctx, const Route& route, http::Context& c) {
  nlohmann::json body = nlohmann::json::object();
  if (route.body != Body::None && route.body != Body::Files) {
    auto read = readBody(c);
    if (read)
      body = std::move(*read);
    else if (route.body == Body::Json)
      return std::unexpected(std::move(read.error()).tagged(route.wording.bodyTag ? route.wording.bodyTag : ""));
  }
  // Takes a connection only when first used.
  db::Session session(route.wait == Wait::Long ? ctx.longWork : ctx.pool);
  // Holds references to locals of this call; a handler must not keep it, nor return an answer that
  // points into it.
  Request request{ctx, c, session, std::move(body)};
  if (route.mode == Mode::One) return inOneTransaction(route, request);
  return route.handler(request);
}

}  // namespace

void render(http::Context& c, Answer answer) {
  // The last branch takes whatever type is not named above and writes a status alone, so a new
  // Answer alternative needs its own branch here.
  std::visit(
      [&c](auto&& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Envelope>) {
          http::Response(c, a.status, a.code, std::move(a.data));
        } else if constexpr (std::is_same_v<T, EnvelopeEq>) {
          http::ResponseEq(c, a.status, a.code, a.errorNo, std::move(a.data));
        } else if constexpr (std::is_same_v<T, EnvelopeText>) {
          http::sendEnvelope(c, a.status, a.code, std::move(a.text));
        } else if constexpr (std::is_same_v<T, Bytes>) {
          for (auto& [name, value] : a.headers) c.response.set_header(name, value);
          c.text(a.status, std::move(a.body), a.contentType.c_str());
        } else if constexpr (std::is_same_v<T, File>) {
          for (auto& [name, value] : a.headers) c.response.set_header(name, value);
          http::sendFile(c, a.file);
        } else if constexpr (std::is_same_v<T, Raw>) {
          c.json(a.status, a.body);
        } else {
          c.status(a.status);
        }
      },
      std::move(answer));
}

http::Handler dispatch(core::AppContext& ctx, const Route& route) {
  // The row is copied into the handler, but ctx and the row's C strings are only referred to and
  // must outlive it.
  return [&ctx, route](http::Context& c) {
    Result result = run(ctx, route, c);
    if (result) return render(c, std::move(*result));
    const Failure& failure = result.error();
    // Prints the failure's own text, while the answer may carry its translation.
    if (!failure.tag.empty()) host::consoleLine(failure.tag + failure.text);
    render(c, answerOf(ctx, failure, route.wording));
  };
}

}  // namespace endpoint
