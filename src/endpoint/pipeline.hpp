#pragma once
// The one request pipeline. Every route of the table is a row that says how
// it runs; the dispatch wrapper made from the row does, for every request:
// read and check the body → open the session (and begin, for a route that
// runs in one transaction) → call the handler → commit → write the answer,
// or the failure in the row's wording, and log the failure's tag. So the
// answer follows the commit, and failures are written in one place.
// Route-level policy (body limits, metrics) belongs in the wrapper too.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/context_fwd.hpp"
#include "db/session.hpp"
#include "endpoint/answer.hpp"
#include "endpoint/failure.hpp"
#include "endpoint/request.hpp"
#include "http/context.hpp"

namespace endpoint {

// What a handler works with: the application, the HTTP request (path
// parameters, context values, headers, form parts), the body as JSON and the
// request's session.
struct Request {
  core::AppContext& ctx;
  http::Context& http;
  db::Session& session;
  nlohmann::json body;  // a route that reads JSON: the body ({} when empty); otherwise {}

  std::string param(const std::string& name) const { return http.param(name); }
  // The caller's name from the token ("" on the open routes).
  std::string user() const { return http.get("jwt_username").value_or(""); }
};

using Result = std::expected<Answer, Failure>;
using Handler = std::function<Result(Request&)>;

// What the wrapper reads of the body before the handler.
enum class Body {
  None,         // nothing: the handler reads the form, the parts or the path
  Json,         // JSON; a body that is not JSON is a bad body
  JsonOrEmpty,  // JSON; a body that is not JSON reads as {}
  Files,        // a multipart form with files, held to the upload limit; the handler reads the parts
};

// How the route's work is committed.
enum class Mode {
  None,    // statements on their own (or no database at all)
  One,     // one transaction: begun before the handler, committed after it;
           // the answer follows the commit. One that loses to another
           // transaction (deadlock, lock wait) runs again from its start.
  Manual,  // the handler runs its own transactions (generation's stages, the import's rows)
};

// How long one database command of the route may wait for its answer.
enum class Wait {
  Short,  // [database] ReadTimeout: a stalled database fails the request soon
  Long,   // [database] LongReadTimeout: reports, charts, plan generation, imports
};

enum class Group {
  Open,   // no token
  Token,  // under /authdata, behind the token check
};

struct Route {
  const char* method;
  const char* path;
  const char* name;  // the handler's name, for the start-up listing and the API document
  Handler handler;
  Group group = Group::Token;
  Body body = Body::Json;
  Mode mode = Mode::None;
  Wording wording{};
  Wait wait = Wait::Short;
};

// How a transaction of its own words a failed COMMIT. A commit that lost to
// another transaction (a deadlock, or on a cluster a write another node
// certified first) left nothing behind and runs again, as after any other
// step; any other failed commit ends it (its outcome is unknown).
struct FailedCommit {
  const char* tag = nullptr;  // the failure's tag, when set
};

// For a route of Mode::Manual: `work` (returning std::expected<void, Failure>)
// in a transaction of its own on the session, begun and committed here, and
// run again from its start while it loses to another transaction. A failure
// leaves nothing of it behind.
template <class Work>
std::expected<void, Failure> transaction(db::Session& session, std::string_view what, Work work,
                                         db::Isolation isolation = db::Isolation::Default,
                                         FailedCommit failedCommit = {});

// The router's handler for a row: the pipeline above around the row's handler.
http::Handler dispatch(core::AppContext& ctx, const Route& route);

// Writes an answer onto the response.
void render(http::Context& c, Answer answer);

// ---- implementation ----------------------------------------------------------

template <class Work>
std::expected<void, Failure> transaction(db::Session& session, std::string_view what, Work work,
                                         db::Isolation isolation, FailedCommit failedCommit) {
  auto outcome = db::retried(
      session, what,
      [&]() -> std::expected<void, Failure> {
        if (auto begun = beginTransaction(session, false, isolation); !begun) return begun;
        if (auto done = work(); !done) return done;
        auto committed = commitTransaction(session);
        if (!committed && failedCommit.tag)
          return std::unexpected(std::move(committed.error()).tagged(failedCommit.tag));
        return committed;
      },
      [&](const Failure& f) {
        return db::Error{f.code, f.text};
      });
  if (!outcome && session.inTransaction()) (void)session.rollback();
  return outcome;
}

}  // namespace endpoint
