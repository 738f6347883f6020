/*
 * Runs statements and transactions on one leased connection, which is taken from the pool at the
 * first statement and kept until the session ends or the connection breaks outside a transaction.
 * Each call asks connection() for it and hands the work to the statement helpers. The transaction
 * flag lives on the connection itself, and a failed COMMIT is remembered so that a retry can tell
 * it from a failed statement.
 */
#include "db/session.hpp"

#include <chrono>
#include <thread>

#include "db/statement.hpp"
#include "host/logging.hpp"

namespace db {

Session::~Session() = default;  // the lease rolls back an open transaction and returns the connection

// A connection that broke inside a transaction is kept, so later statements cannot slip onto a
// fresh one without the transaction's earlier work.
std::expected<Connection*, Error> Session::connection() {
  // Outside a transaction nothing is lost with a broken connection: take another.
  if (lease_ && lease_.connection().broken && !lease_.connection().inTransaction) lease_ = Lease();
  if (!lease_) {
    auto lease = pool_->acquire();
    if (!lease) return std::unexpected(lease.error());
    lease_ = std::move(*lease);
  }
  return &lease_.connection();
}

// The isolation level must be set before START TRANSACTION, and the flag is raised only once that
// succeeded, so a failed begin leaves no transaction to end.
std::expected<void, Error> Session::begin(Isolation isolation) {
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  if ((*c)->inTransaction) return std::unexpected(Error{0, "transaction already begun"});
  commitFailed_ = false;
  // Without SESSION it holds for the next transaction only.
  if (isolation == Isolation::ReadCommitted) {
    if (auto r = runCommand(**c, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED"); !r) return r;
  }
  if (auto r = runCommand(**c, "START TRANSACTION"); !r) return r;
  (*c)->inTransaction = true;
  return {};
}

std::expected<void, Error> Session::commit() {
  if (!inTransaction()) return std::unexpected(Error{0, "transaction not begun"});
  Connection& c = lease_.connection();
  // Cleared before the outcome is known: a connection that is broken and not in a transaction is
  // replaced at the next statement.
  c.inTransaction = false;
  if (auto r = runCommand(c, "COMMIT"); !r) {
    c.broken = true;  // the outcome may be unknown; do not reuse the connection
    commitFailed_ = true;
    return r;
  }
  return {};
}

std::expected<void, Error> Session::rollback() {
  if (!inTransaction()) return std::unexpected(Error{0, "transaction not begun"});
  Connection& c = lease_.connection();
  c.inTransaction = false;
  if (auto r = runCommand(c, "ROLLBACK"); !r) {
    c.broken = true;
    return r;
  }
  return {};
}

std::expected<ResultSet, Error> Session::query(std::string_view sql, std::span<const Value> params, Delivery delivery) {
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  return runQuery(**c, sql, params, delivery);
}

std::expected<void, Error> Session::query(std::string_view sql, std::span<const Value> params, Delivery delivery,
                                          RowSink& sink) {
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  return runQuery(**c, sql, params, delivery, sink);
}

std::expected<ExecResult, Error> Session::exec(std::string_view sql, std::span<const Value> params) {
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  return runExec(**c, sql, params);
}

// The prepared copy belongs to the connection and ends with the lease. Without parameters runExec
// sends the text directly, and nothing is kept.
std::expected<ExecResult, Error> Session::execRepeated(std::string_view sql, std::span<const Value> params) {
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  return runExec(**c, sql, params, Repeated::Yes);
}

std::expected<ResultSet, Error> Session::queryRepeated(std::string_view sql, std::span<const Value> params,
                                                       Delivery delivery) {
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  return runQuery(**c, sql, params, delivery, Repeated::Yes);
}

bool isRetryable(const Error& e, FailedAt at) {
  constexpr unsigned deadlock = 1213, lockWaitTimeout = 1205, nodeNotReady = 1047;
  // A lost connection, or the code 0 of a wrong begin or commit, matches none of these and is not
  // retried.
  if (e.code == deadlock || e.code == lockWaitTimeout) return true;
  return e.code == nodeNotReady && at == FailedAt::Statement;
}

void noteRetry(std::string_view what, int attempt, const Error& e) {
  logging::Info("tx retry", what, attempt, e.message);
  // With 5 attempts in all, retried() waits 20, 40, 60 and 80 ms, at most 200 ms together.
  std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
}

}  // namespace db
