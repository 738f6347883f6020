/*
 * Serves the admin listener with liveness, readiness and metrics, and answers the health endpoint.
 * Readiness joins two sources: the Listeners table, which records what is expected and what has
 * opened, and DatabaseCheck, whose own thread does the round trip so that a hanging database holds
 * a caller only up to a limit. Nothing is served until Admin::start has bound the port; the
 * destructor stops the server and joins its thread.
 */
#include "app/admin.hpp"

#include <nlohmann/json.hpp>

#include "db/statement.hpp"
#include "host/metrics.hpp"
#include "http/envelope.hpp"

namespace app {
namespace {

constexpr auto readyWithin = std::chrono::seconds(1);

// The check itself: a connection, one round trip, and the catalogue's rows.
std::optional<std::string> checkDatabase(db::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return "the database cannot be reached: " + lease.error().message;
  auto alive = db::runQuery(lease->connection(), "SELECT 1", {}, db::Delivery::Text);
  if (!alive) return "the database does not answer: " + alive.error().message;
  auto statements =
      db::runQuery(lease->connection(), "SELECT EXISTS (SELECT 1 FROM apisql WHERE ENABLE>0)", {}, db::Delivery::Text);
  if (!statements) return "the statement catalogue cannot be read: " + statements.error().message;
  if (statements->rows.empty() || std::get<std::string>(statements->rows[0][0]) != "1") {
    return "the statement catalogue (table apisql) holds no enabled statement";
  }
  return std::nullopt;
}

void answerJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump() + "\n", "application/json");
}

}  // namespace

// emplace leaves an existing entry alone, so a listener already reported open is not set back to
// closed.
void Listeners::expect(const std::string& name) {
  std::lock_guard hold(mutex_);
  open_.emplace(name, false);
}

void Listeners::opened(const std::string& name, bool open) {
  std::lock_guard hold(mutex_);
  open_[name] = open;
}

std::vector<std::string> Listeners::closed() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, open] : open_) {
    if (!open) names.push_back(name);
  }
  return names;
}

// The worker starts inside the initializer list and may use the other members at once, so worker_
// must be declared after them.
DatabaseCheck::DatabaseCheck(core::AppContext& ctx, files::SharedUploads& uploads)
    : ctx_(ctx), uploads_(uploads), worker_([this](const std::stop_token& stop) { work(stop); }) {}

DatabaseCheck::~DatabaseCheck() {
  worker_.request_stop();
  changed_.notify_all();
}

void DatabaseCheck::work(const std::stop_token& stop) {
  std::unique_lock hold(mutex_);
  for (;;) {
    // Returns false only on a stop request with no question pending; a pending one is still
    // answered first.
    if (!changed_.wait(hold, stop, [&] { return asked_ != answered_; })) return;
    const std::uint64_t asked = asked_;
    // Unlocked during the slow check, so callers can still enter problem() and time out.
    hold.unlock();
    auto answer = checkDatabase(ctx_.pool);
    if (!answer) answer = uploads_.problem();
    hold.lock();
    answer_ = std::move(answer);
    answered_ = asked;
    changed_.notify_all();
  }
}

std::optional<std::string> DatabaseCheck::problem(std::chrono::milliseconds limit) {
  std::unique_lock hold(mutex_);
  // A check still running (a frozen database) is waited for, never doubled.
  if (asked_ == answered_) {
    // With both counters at 4, the first caller raises asked_ to 5 and wakes the worker; callers
    // arriving before the answer see 5 and 4 and wait for the same check.
    ++asked_;
    changed_.notify_all();
  }
  const std::uint64_t wanted = asked_;
  // A timeout does not cancel the check; its answer is stored when it comes.
  if (!changed_.wait_for(hold, limit, [&] { return answered_ == wanted; })) {
    return "the database did not answer within " + std::to_string(limit.count()) + " ms";
  }
  return answer_;
}

Admin::Admin(core::AppContext& ctx, const Listeners& listeners, files::SharedUploads& uploads)
    : ctx_(ctx), listeners_(listeners), database_(ctx, uploads) {
  server_.set_read_timeout(5);
  server_.set_write_timeout(5);
  server_.Get("/live", [](const httplib::Request&, httplib::Response& response) {
    answerJson(response, 200, {{"live", true}});
  });
  server_.Get("/ready", [this](const httplib::Request&, httplib::Response& response) {
    const std::vector<std::string> reasons = this->reasons();
    if (reasons.empty()) {
      answerJson(response, 200, {{"ready", true}});
    } else {
      answerJson(response, 503, {{"ready", false}, {"reasons", reasons}});
    }
  });
  server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    const db::Pool::Stats pool = ctx_.pool.stats();
    const db::Pool::Stats longWork = ctx_.longWork.stats();
    response.set_content(
        metrics::exposition({.poolOpen = pool.open + longWork.open, .poolIdle = pool.idle + longWork.idle}),
        "text/plain; version=0.0.4; charset=utf-8");
  });
}

std::vector<std::string> Admin::reasons() {
  std::vector<std::string> reasons;
  if (auto problem = database_.problem(readyWithin)) reasons.push_back(std::move(*problem));
  for (const std::string& name : listeners_.closed()) reasons.push_back("the " + name + " listener is not open");
  return reasons;
}

endpoint::Result GetHealth(endpoint::Request& r) {
  // Without a readiness function there is nothing to ask, and the answer says only that admin is
  // false.
  if (!r.ctx.readiness) return endpoint::Envelope{200, http::e::SUCCESS, nlohmann::json{{"admin", false}}};
  const std::vector<std::string> reasons = r.ctx.readiness();
  return endpoint::Envelope{200, http::e::SUCCESS,
                            nlohmann::json{{"admin", true}, {"ready", reasons.empty()}, {"reasons", reasons}}};
}

// The thread runs inside server_, so it must be joined before server_ is destroyed; joinable() is
// false if start was not called or failed.
Admin::~Admin() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::expected<int, std::string> Admin::start(const std::string& address, int port) {
  // Port 0 lets the system pick a free port, which is returned. Binding happens before the thread
  // starts, so a failure reaches the caller as an error.
  const int bound = port == 0 ? server_.bind_to_any_port(address) : (server_.bind_to_port(address, port) ? port : -1);
  if (bound <= 0) return std::unexpected("listen admin " + address + ":" + std::to_string(port) + " failed");
  thread_ = std::jthread([this] { server_.listen_after_bind(); });
  return bound;
}

}  // namespace app
