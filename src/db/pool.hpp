#pragma once
// The shared database engine: a pool of MariaDB connections with a limit on
// open and on idle connections. A connection found dead is dropped and
// replaced, never handed out.
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/value.hpp"

// The client library's handles, named here so that <mysql.h> stays inside db/.
struct st_mysql;
struct st_mysql_stmt;

namespace db {

struct Config {
  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string name;
  // MariaDB's own default: a bad value fails instead of being stored as 0.
  std::string sqlMode = "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION";
  std::size_t maxOpen = 1000;
  std::size_t maxIdle = 10;
  // Seconds; a stalled server or network ends the waiting command with an error.
  unsigned connectTimeout = 10;
  unsigned readTimeout = 60;
  unsigned writeTimeout = 60;
};

// "host:port" (port 3306 when absent) into a Config's host and port.
std::expected<void, std::string> parseAddress(const std::string& address, Config& config);

struct MysqlCloser {
  void operator()(st_mysql* handle) const;
};
using MysqlHandle = std::unique_ptr<st_mysql, MysqlCloser>;

struct StmtCloser {
  void operator()(st_mysql_stmt* stmt) const;
};
using StmtHandle = std::unique_ptr<st_mysql_stmt, StmtCloser>;

struct Connection {
  MysqlHandle handle;
  // Statements prepared once and run many times during one lease, by their
  // text; closed before the connection goes back to the pool (declared after
  // the handle, so also before the handle closes).
  std::unordered_map<std::string, StmtHandle> prepared;
  bool inTransaction = false;
  bool broken = false;  // set after a connection-level error; never reused
};

class Pool;

// A connection taken from the pool; returned on destruction, after a reset
// that ends an open transaction and clears every trace of the session
// (variables, temporary tables, locks). Move-only.
class Lease {
 public:
  Lease() = default;
  Lease(Pool* pool, std::unique_ptr<Connection> connection) : pool_(pool), connection_(std::move(connection)) {}
  Lease(Lease&&) noexcept = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  explicit operator bool() const { return connection_ != nullptr; }
  Connection& connection() { return *connection_; }
  const Connection& connection() const { return *connection_; }
  st_mysql* handle() { return connection_->handle.get(); }

 private:
  void giveBack();
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> connection_;
};

class Pool {
 public:
  explicit Pool(Config config);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Waits while maxOpen connections are in use.
  std::expected<Lease, Error> acquire();

  struct Stats {
    std::size_t open = 0;
    std::size_t idle = 0;
    std::size_t inUse = 0;
  };
  Stats stats() const;
  // The session settings every connection starts with, and has again after a reset.
  std::string sessionSettings(st_mysql* handle) const;
  const Config& config() const { return config_; }

  // One statement on a connection of its own (autocommit).
  std::expected<ResultSet, Error> query(std::string_view sql, std::span<const Value> params, Delivery delivery);
  std::expected<ExecResult, Error> exec(std::string_view sql, std::span<const Value> params);
  std::expected<void, Error> ping();

 private:
  friend class Lease;
  std::expected<std::unique_ptr<Connection>, Error> connect();
  void reset(Connection& connection) const;
  void release(std::unique_ptr<Connection> connection);

  Config config_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

}  // namespace db
