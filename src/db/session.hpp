#pragma once
// A session: one pooled connection, taken on first use, with an optional
// transaction. Destruction rolls back an uncommitted transaction and returns
// the connection, on every way out of a handler.
#include <span>
#include <string_view>

#include "db/pool.hpp"

namespace db {

// How a transaction sees the work of others. Read committed takes no gap
// locks and lets go of rows its WHERE did not match, so transactions that
// write different pastures of one table do not lock each other out.
enum class Isolation { Default, ReadCommitted };

class Session {
 public:
  explicit Session(Pool& pool) : pool_(&pool) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  std::expected<void, Error> begin() { return begin(Isolation::Default); }
  std::expected<void, Error> begin(Isolation isolation);
  std::expected<void, Error> commit();
  std::expected<void, Error> rollback();
  bool inTransaction() const { return lease_ && lease_.connection().inTransaction; }
  // The last transaction ended in a failed COMMIT (until the next begin).
  bool commitFailed() const { return commitFailed_; }

  std::expected<ResultSet, Error> query(std::string_view sql, std::span<const Value> params, Delivery delivery);
  std::expected<void, Error> query(std::string_view sql, std::span<const Value> params, Delivery delivery,
                                   RowSink& sink);
  std::expected<ExecResult, Error> exec(std::string_view sql, std::span<const Value> params);
  // The same for a statement the session runs many times: prepared once, then only executed.
  std::expected<ExecResult, Error> execRepeated(std::string_view sql, std::span<const Value> params);
  std::expected<ResultSet, Error> queryRepeated(std::string_view sql, std::span<const Value> params, Delivery delivery);

 private:
  std::expected<Connection*, Error> connection();
  Pool* pool_;
  Lease lease_;
  bool commitFailed_ = false;
};

// Where a transaction failed: at one of its statements, or at its COMMIT.
enum class FailedAt { Statement, Commit };
// Whether a transaction that failed with `e` may simply run again from its start:
// - 1213, a deadlock; on a Galera cluster also a write that lost to another
//   node's at COMMIT (certification): it was rolled back everywhere;
// - 1205, a lock wait that timed out;
// - 1047, a cluster node not ready ("WSREP has not yet prepared node"),
//   before COMMIT only: the node ran nothing of it. At COMMIT the write may
//   have reached the other nodes already, so its outcome is unknown.
bool isRetryable(const Error& e, FailedAt at = FailedAt::Statement);
// How often a transaction that keeps losing runs in all.
inline constexpr int transactionAttempts = 5;
// Logs that `what` runs again after `e`, then waits a little longer after
// each lost attempt, so the transaction that won can finish first.
void noteRetry(std::string_view what, int attempt, const Error& e);

// Runs `once` (which begins, works in and commits one transaction of
// `session`) again from its start while it fails with an error that
// `errorOf` says is retryable, at most transactionAttempts times in all; the
// outcome of the last run is returned. Only for work whose input can simply
// be replayed.
template <class Once, class ErrorOf>
auto retried(Session& session, std::string_view what, Once once, ErrorOf errorOf) -> decltype(once()) {
  for (int attempt = 1;; ++attempt) {
    auto outcome = once();
    if (outcome) return outcome;
    const Error e = errorOf(outcome.error());
    const FailedAt at = session.commitFailed() ? FailedAt::Commit : FailedAt::Statement;
    if (attempt >= transactionAttempts || !isRetryable(e, at)) return outcome;
    if (session.inTransaction()) (void)session.rollback();
    noteRetry(what, attempt, e);
  }
}

}  // namespace db
