#pragma once
// The catalogue of named statements (table apisql). Clients name a
// statement; its SQL text and parameter-name list are looked up here, through
// a cache whose entries expire 600 seconds after being stored.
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
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;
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

// Cache and lookup behaviour switches, from the settings.
struct CatalogueOptions {
  bool cacheApiSql = false;
  bool showGetSqllog = false;
};

// The named statements of table apisql over one pool. A name the table lacks
// is an empty statement; a lookup the database could not answer is an error.
class Catalogue {
 public:
  using Lookup = std::expected<Statement, Error>;
  Catalogue(Pool& pool, CatalogueOptions options, std::chrono::milliseconds ttl = std::chrono::seconds(600),
            std::chrono::milliseconds sweepEvery = std::chrono::seconds(10));

  // Loads every active catalogue row into the cache.
  void SetCacheSql();
  // Trusts the cache always; reads the table through the caller's session on a miss.
  Lookup GetSqlByName(const std::string& name, Session& session);
  // Trusts the cache only with CacheApiSql; reads through a connection of its own.
  Lookup GetSqlByNameDB(const std::string& name);
  // Trusts the cache only with CacheApiSql; reads through the caller's session.
  Lookup GetSqlByNameDBT(const std::string& name, Session& session);

  ExpiringCache& cache() { return cache_; }

 private:
  template <typename Runner>
  Lookup lookup(const std::string& name, bool useCache, Runner&& run);
  Pool& pool_;
  CatalogueOptions options_;
  ExpiringCache cache_;
};

// Refuses a statement text containing ";".
std::expected<void, std::string> sqlCheckParam(std::string_view sqlText);

}  // namespace db
