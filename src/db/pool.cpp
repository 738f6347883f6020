/*
 * Opens MariaDB connections, keeps idle ones for reuse and caps how many are open at once. A
 * caller acquires a lease and works on its connection; when the lease ends, the session is reset
 * and the connection goes back to the idle list, or is closed if it is broken or enough are idle.
 * One mutex guards the idle list and the open count. Connecting, resetting and the closing on
 * release happen outside it, so a slow server does not hold up other threads.
 */
#include "db/pool.hpp"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <charconv>

#include "db/statement.hpp"
#include "host/metrics.hpp"

namespace db {

void MysqlCloser::operator()(st_mysql* handle) const { mysql_close(handle); }
void StmtCloser::operator()(st_mysql_stmt* stmt) const { mysql_stmt_close(stmt); }
namespace {

std::string quoted(MYSQL* handle, const std::string& text) {
  // Escaping can double every byte and adds a final zero, so 3 bytes need room for 7; the call
  // returns the length really written.
  std::string out(text.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(handle, out.data(), text.data(), text.size()));
  return "'" + out + "'";
}

// An idle connection whose server side went away (wait_timeout, restart) has
// something to read: the closing packet or EOF. A healthy one has nothing.
bool looksAlive(Connection& connection) {
  pollfd probe{};
  probe.fd = mysql_get_socket(connection.handle.get());
  probe.events = POLLIN | POLLRDHUP;
  if (probe.fd < 0) return false;
  // With a timeout of 0 poll answers at once. An event or a failure of poll itself both count as
  // dead.
  return poll(&probe, 1, 0) == 0;
}

}  // namespace

std::expected<void, std::string> parseAddress(const std::string& address, Config& config) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    config.host = address.empty() ? "127.0.0.1" : address;
    config.port = 3306;
    return {};
  }
  config.host = address.substr(0, colon);
  if (config.host.empty()) config.host = "127.0.0.1";
  const std::string port = address.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // "3306x" stops before its end, an empty port does not parse, and 0 or 70000 is out of range:
  // all are refused.
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
    return std::unexpected("invalid database address \"" + address + "\"");
  }
  config.port = value;
  return {};
}

// The lease's own connection goes back first; overwriting it would close it without lowering the
// pool's open count.
Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    giveBack();
    pool_ = other.pool_;
    connection_ = std::move(other.connection_);
  }
  return *this;
}

Lease::~Lease() { giveBack(); }

// The reset comes before the release because it may fail and mark the connection broken, and
// release then closes it instead of keeping it.
void Lease::giveBack() {
  if (!connection_) return;
  if (!connection_->broken) pool_->reset(*connection_);
  pool_->release(std::move(connection_));
}

Pool::Pool(Config config) : config_(std::move(config)) {}

// Closes the idle connections only. A lease keeps a pointer to its pool, so it must end before the
// pool does.
Pool::~Pool() {
  std::lock_guard hold(mutex_);
  idle_.clear();
}

std::string Pool::sessionSettings(MYSQL* handle) const {
  return "SET NAMES utf8mb4, SESSION sql_mode=" + quoted(handle, config_.sqlMode);
}

std::expected<std::unique_ptr<Connection>, Error> Pool::connect() {
  auto connection = std::make_unique<Connection>();
  connection->handle.reset(mysql_init(nullptr));
  MYSQL* handle = connection->handle.get();
  if (!handle) return std::unexpected(Error{CR_OUT_OF_MEMORY, "mysql_init failed"});
  // The options must be set before the connect, which applies them and runs the init command.
  mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &config_.connectTimeout);
  mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &config_.readTimeout);
  mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &config_.writeTimeout);
  mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const std::string init = sessionSettings(handle);
  mysql_options(handle, MYSQL_INIT_COMMAND, init.c_str());
  // Several results per statement (a CALL), never several statements per text.
  if (!mysql_real_connect(handle, config_.host.c_str(), config_.user.c_str(), config_.password.c_str(),
                          config_.name.empty() ? nullptr : config_.name.c_str(), config_.port, nullptr,
                          CLIENT_MULTI_RESULTS)) {
    return std::unexpected(Error{mysql_errno(handle), mysql_error(handle)});
  }
  return connection;
}

std::expected<Lease, Error> Pool::acquire() {
  std::vector<std::unique_ptr<Connection>> dead;  // closed after the lock is let go
  std::unique_lock hold(mutex_);
  bool waited = false;
  for (;;) {
    while (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      if (looksAlive(*connection)) {
        hold.unlock();
        return Lease(this, std::move(connection));
      }
      // A dead connection makes room: with 1000 of 1000 open and the only idle one dead, the count
      // drops to 999 and a new one is opened.
      --open_;
      metrics::poolDropped();
      dead.push_back(std::move(connection));
    }
    if (open_ < config_.maxOpen) break;
    // Counted once for each call, however often it wakes and finds nothing.
    if (!waited) metrics::poolWaited();
    waited = true;
    available_.wait(hold);
  }
  // The place is claimed before the lock is let go, so threads that connect at the same time
  // cannot pass the limit together. A failed connect gives it back.
  ++open_;
  hold.unlock();
  dead.clear();
  auto connection = connect();
  if (!connection) {
    hold.lock();
    --open_;
    available_.notify_one();
    return std::unexpected(connection.error());
  }
  return Lease(this, std::move(*connection));
}

// What one request did to its session never reaches the next: the reset
// rolls back, drops temporary tables and user variables, frees named locks
// and restores autocommit; then the session settings are applied again.
void Pool::reset(Connection& connection) const {
  connection.inTransaction = false;
  // The reset drops prepared statements on the server, so the kept handles would be useless after
  // it.
  connection.prepared.clear();
  MYSQL* handle = connection.handle.get();
  if (mysql_reset_connection(handle) != 0 || !runCommand(connection, sessionSettings(handle))) {
    connection.broken = true;
  }
}

void Pool::release(std::unique_ptr<Connection> connection) {
  std::unique_ptr<Connection> closing;  // closed outside the lock
  {
    std::lock_guard hold(mutex_);
    if (connection->broken || idle_.size() >= config_.maxIdle) {
      if (connection->broken) metrics::poolDropped();
      closing = std::move(connection);
      --open_;
    } else {
      idle_.push_back(std::move(connection));
    }
  }
  // Either an idle connection or a free place has appeared, and each serves one waiter.
  available_.notify_one();
}

Pool::Stats Pool::stats() const {
  std::lock_guard hold(mutex_);
  // In use also counts connections still being opened or reset.
  return {open_, idle_.size(), open_ - idle_.size()};
}

std::expected<ResultSet, Error> Pool::query(std::string_view sql, std::span<const Value> params, Delivery delivery) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  return runQuery(lease->connection(), sql, params, delivery);
}

std::expected<ExecResult, Error> Pool::exec(std::string_view sql, std::span<const Value> params) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  return runExec(lease->connection(), sql, params);
}

std::expected<void, Error> Pool::ping() {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  // This call bypasses the statement helpers that mark a lost connection, so it is marked here.
  if (mysql_ping(lease->handle()) != 0) {
    lease->connection().broken = true;
    return std::unexpected(Error{mysql_errno(lease->handle()), mysql_error(lease->handle())});
  }
  return {};
}

}  // namespace db
