#pragma once
// The catalogue of named statements (table apisql) and the shared engine.
// Clients name a statement; its SQL text and parameter-name list are looked
// up here, through a cache whose entries expire 600 seconds after being stored.
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "db/session.hpp"

namespace db {

// A string map with per-entry expiry; a background task sweeps expired entries.
class ExpiringCache {
 public:
  using Clock = std::chrono::steady_clock;
  ExpiringCache(std::chrono::milliseconds ttl, std::chrono::milliseconds sweepEvery);
  ~ExpiringCache();

  void set(const std::string& key, std::string value);
  std::optional<std::string> get(const std::string& key) const;
  std::size_t size() const;
  void sweep();

 private:
  struct Entry {
    std::string value;
    Clock::time_point expires;
  };
  std::chrono::milliseconds ttl_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::jthread sweeper_;
};

struct Statement {
  std::string sql;     // empty: unknown name
  std::string params;  // comma-separated parameter names
};

// The shared engine; valid after SQLInit. Background tasks hold it shared so
// that it outlives them.
Pool& Engine();
std::shared_ptr<Pool> EngineShared();
bool hasEngine();

// Creates the engine and the cache once and fills the cache; a second call changes nothing.
std::expected<void, Error> SQLInit(const Config& config, bool showlog);

// Start-up: SQLInit from the settings and a connection check; ends the process on failure.
void Setup();

// Drops engine and cache (tests only).
void shutdown();

// Cache and lookup behaviour switches, from the settings (tests may change them).
struct CatalogueOptions {
  bool cacheApiSql = false;
  bool showGetSqllog = false;
};
void setCatalogueOptions(CatalogueOptions options);

// Loads every active catalogue row into the cache.
void SetCacheSql();

// Trusts the cache always; reads the table through the caller's session on a miss.
Statement GetSqlByName(const std::string& name, Session& session);
// Trusts the cache only with CacheApiSql; reads through a connection of its own.
Statement GetSqlByNameDB(const std::string& name);
// Trusts the cache only with CacheApiSql; reads through the caller's session.
Statement GetSqlByNameDBT(const std::string& name, Session& session);

// Refuses a statement text containing ";".
std::expected<void, std::string> sqlCheckParam(std::string_view sqlText);

ExpiringCache& apisqlCache();

}  // namespace db
