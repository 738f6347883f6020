#pragma once
// The application context: everything a handler depends on, built once by
// main (or by a test) and handed to the route table. Handlers reach the
// database, the settings, the id generator and the clock only through it.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/catalogue.hpp"
#include "db/error_texts.hpp"
#include "db/pool.hpp"
#include "host/config.hpp"
#include "host/instance.hpp"
#include "host/snowflake.hpp"

namespace core {

class AppContext {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens the pool and the catalogue (filling its cache) over `database`.
  AppContext(setting::Settings settings, db::Config database);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext() = default;

  const setting::Settings settings;
  db::Pool pool;
  // The same database for the routes of long work: the read time-out is
  // [database] LongReadTimeout instead of ReadTimeout.
  db::Pool longWork;
  db::Catalogue catalogue;
  db::ErrorTexts errorTexts;
  mutable std::optional<host::IdWorker> ids;  // empty: ids fall back to the clock
  Clock clock = [] { return std::chrono::system_clock::now(); };
  // This instance among those sharing the database (host, process, a random part).
  const std::string instanceId = host::newInstanceId();
  // What the admin listener's /ready finds wrong (nothing: ready); unset
  // while the admin listener is off. Set before the listeners open.
  std::function<std::vector<std::string>()> readiness;

  // A new row id; when the generator is missing or fails, the clock in nanoseconds.
  int64_t newId() const;
};

// The database connection settings of [database]; the error names a bad Host.
std::expected<db::Config, std::string> databaseConfig(const setting::Database& d);

}  // namespace core
