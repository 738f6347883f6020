#include "db/catalogue.hpp"

#include <condition_variable>
#include <cstdio>

#include "db/statement.hpp"
#include "host/metrics.hpp"

namespace db {
namespace {

constexpr const char* loadAllSql =
    "SELECT sqlname, CONCAT(sqlstr,'|',IFNULL(params,'')) AS sqlstr FROM apisql WHERE ENABLE>0 ";
constexpr const char* lookupInSessionSql = "SELECT sqlstr, params FROM apisql WHERE sqlname = ? AND ENABLE>0 ";
constexpr const char* lookupSql = "SELECT sqlstr,params FROM apisql WHERE sqlname = ? AND ENABLE>0 ";

// The statement text may itself contain '|' (bitwise OR); parameter names never do.
Statement unpack(const std::string& packed) {
  // Splitting at the last bar keeps earlier ones in the statement: "SELECT a|b FROM t|id" gives
  // "SELECT a|b FROM t" and "id".
  const auto bar = packed.rfind('|');
  return {packed.substr(0, bar), packed.substr(bar + 1)};
}

std::string text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

}  // namespace

ExpiringCache::ExpiringCache(std::chrono::milliseconds ttl, std::chrono::milliseconds sweepEvery) : ttl_(ttl) {
  sweeper_ = std::jthread([this, sweepEvery](const std::stop_token& stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock hold(m);
    while (!wake.wait_for(hold, stop, sweepEvery, [] { return false; }) && !stop.stop_requested()) sweep();
  });
}

ExpiringCache::~ExpiringCache() {
  sweeper_.request_stop();
  // The thread must have ended before the members go, because sweep uses mutex_ and entries_.
  if (sweeper_.joinable()) sweeper_.join();
}

void ExpiringCache::set(const std::string& key, std::string value) {
  std::unique_lock hold(mutex_);
  // Setting an existing key replaces its value and starts its lifetime anew.
  entries_.insert_or_assign(key, Entry{std::move(value), Clock::now() + ttl_});
}

std::optional<std::string> ExpiringCache::get(const std::string& key) const {
  std::shared_lock hold(mutex_);
  auto it = entries_.find(key);
  // An expired entry counts as absent even before the sweep; it is not erased here because the
  // lock is shared.
  if (it == entries_.end() || it->second.expires <= Clock::now()) return std::nullopt;
  return it->second.value;
}

std::size_t ExpiringCache::size() const {
  std::shared_lock hold(mutex_);
  // Includes expired entries that have not been swept yet.
  return entries_.size();
}

void ExpiringCache::sweep() {
  const auto now = Clock::now();
  std::unique_lock hold(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return item.second.expires <= now; });
}

Catalogue::Catalogue(Pool& pool, CatalogueOptions options, std::chrono::milliseconds ttl,
                     std::chrono::milliseconds sweepEvery)
    : pool_(pool), options_(options), cache_(ttl, sweepEvery) {}

void Catalogue::SetCacheSql() {
  auto rows = pool_.query(loadAllSql, {}, Delivery::Text);
  // A failed load leaves the cache as it was, and lookups then fill it name by name.
  if (!rows) return;
  for (const Row& row : rows->rows) cache_.set(text(row[0]), text(row[1]));
}

template <typename Runner>
Catalogue::Lookup Catalogue::lookup(const std::string& name, bool useCache, Runner&& run) {
  Statement found;
  std::optional<std::string> cached;
  if (useCache) cached = cache_.get(name);
  metrics::catalogueLookup(cached.has_value());  // a miss reads the table
  if (cached) {
    found = unpack(*cached);
  } else {
    const Value param = name;
    auto rows = run(std::span<const Value>(&param, 1));
    // A database that cannot answer is not an unknown name.
    if (!rows) return std::unexpected(rows.error());
    if (!rows->rows.empty()) {
      found.sql = text(rows->rows[0][0]);
      found.params = text(rows->rows[0][1]);
      cache_.set(name, found.sql + "|" + found.params);
    }
  }
  if (options_.showGetSqllog) {
    std::string lines = "apisql:" + found.sql + "\nparam:" + found.params + "\n";
    std::fwrite(lines.data(), 1, lines.size(), stdout);
  }
  return found;
}

Catalogue::Lookup Catalogue::GetSqlByName(const std::string& name, Session& session) {
  return lookup(name, true,
                [&](std::span<const Value> p) { return session.query(lookupInSessionSql, p, Delivery::Typed); });
}

Catalogue::Lookup Catalogue::GetSqlByNameDB(const std::string& name) {
  return lookup(name, options_.cacheApiSql,
                [&](std::span<const Value> p) { return pool_.query(lookupSql, p, Delivery::Typed); });
}

Catalogue::Lookup Catalogue::GetSqlByNameDBT(const std::string& name, Session& session) {
  return lookup(name, options_.cacheApiSql,
                [&](std::span<const Value> p) { return session.query(lookupSql, p, Delivery::Typed); });
}

std::expected<void, std::string> sqlCheckParam(std::string_view sqlText) {
  // Any semicolon is refused, even one inside a quoted string.
  if (sqlText.find(';') != std::string_view::npos) return std::unexpected("can not have ;");
  return {};
}

}  // namespace db
