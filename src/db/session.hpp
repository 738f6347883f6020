#pragma once
// A session: one pooled connection, taken on first use, with an optional
// transaction. Destruction rolls back an uncommitted transaction and returns
// the connection, on every way out of a handler.
#include <span>
#include <string_view>

#include "db/pool.hpp"

namespace db {

class Session {
 public:
  explicit Session(Pool& pool) : pool_(&pool) {}
  Session(Session&&) noexcept = default;
  ~Session();

  std::expected<void, Error> begin();
  std::expected<void, Error> commit();
  std::expected<void, Error> rollback();
  bool inTransaction() const { return lease_ && lease_.connection().inTransaction; }

  std::expected<ResultSet, Error> query(std::string_view sql, std::span<const Value> params, Delivery delivery);
  std::expected<void, Error> query(std::string_view sql, std::span<const Value> params, Delivery delivery,
                                   RowSink& sink);
  std::expected<ExecResult, Error> exec(std::string_view sql, std::span<const Value> params);
  // The same for a statement the session runs many times: prepared once, then only executed.
  std::expected<ExecResult, Error> execRepeated(std::string_view sql, std::span<const Value> params);
  std::expected<ResultSet, Error> queryRepeated(std::string_view sql, std::span<const Value> params,
                                                Delivery delivery);

 private:
  std::expected<Connection*, Error> connection();
  Pool* pool_;
  Lease lease_;
};

}  // namespace db
