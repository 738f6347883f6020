#include "db/catalogue.hpp"

#include <condition_variable>
#include <cstdio>

#include "host/config.hpp"
#include "host/console.hpp"
#include "db/statement.hpp"

namespace db {
namespace {

constexpr auto cacheTtl = std::chrono::seconds(600);
constexpr auto sweepInterval = std::chrono::seconds(10);

constexpr const char* loadAllSql =
    "SELECT sqlname, CONCAT(sqlstr,'|',IFNULL(params,'')) AS sqlstr FROM apisql WHERE ENABLE>0 ";
constexpr const char* lookupInSessionSql = "SELECT sqlstr, params FROM apisql WHERE sqlname = ? AND ENABLE>0 ";
constexpr const char* lookupSql = "SELECT sqlstr,params FROM apisql WHERE sqlname = ? AND ENABLE>0 ";

std::mutex initMutex;
std::shared_ptr<Pool> engine;
std::unique_ptr<ExpiringCache> cache;
std::atomic<bool> cacheApiSql{false};
std::atomic<bool> showGetSqllog{false};

// The statement text may itself contain '|' (bitwise OR); parameter names never do.
Statement unpack(const std::string& packed) {
  const auto bar = packed.rfind('|');
  return {packed.substr(0, bar), packed.substr(bar + 1)};
}

std::string text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

template <typename Runner>
Statement lookup(const std::string& name, bool useCache, Runner&& run) {
  Statement found;
  std::optional<std::string> cached;
  if (useCache) cached = apisqlCache().get(name);
  if (cached) {
    found = unpack(*cached);
  } else {
    const Value param = name;
    auto rows = run(std::span<const Value>(&param, 1));
    if (rows && !rows->rows.empty()) {
      found.sql = text(rows->rows[0][0]);
      found.params = text(rows->rows[0][1]);
      apisqlCache().set(name, found.sql + "|" + found.params);
    }
  }
  if (showGetSqllog.load(std::memory_order_relaxed)) {
    std::string lines = "apisql:" + found.sql + "\nparam:" + found.params + "\n";
    std::fwrite(lines.data(), 1, lines.size(), stdout);
  }
  return found;
}

}  // namespace

ExpiringCache::ExpiringCache(std::chrono::milliseconds ttl, std::chrono::milliseconds sweepEvery)
    : ttl_(ttl) {
  sweeper_ = std::jthread([this, sweepEvery](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock hold(m);
    while (!wake.wait_for(hold, stop, sweepEvery, [] { return false; }) && !stop.stop_requested()) sweep();
  });
}

ExpiringCache::~ExpiringCache() {
  sweeper_.request_stop();
  if (sweeper_.joinable()) sweeper_.join();
}

void ExpiringCache::set(const std::string& key, std::string value) {
  std::unique_lock hold(mutex_);
  entries_.insert_or_assign(key, Entry{std::move(value), Clock::now() + ttl_});
}

std::optional<std::string> ExpiringCache::get(const std::string& key) const {
  std::shared_lock hold(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.expires <= Clock::now()) return std::nullopt;
  return it->second.value;
}

std::size_t ExpiringCache::size() const {
  std::shared_lock hold(mutex_);
  return entries_.size();
}

void ExpiringCache::sweep() {
  const auto now = Clock::now();
  std::unique_lock hold(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return item.second.expires <= now; });
}

Pool& Engine() { return *engine; }
std::shared_ptr<Pool> EngineShared() { return engine; }
bool hasEngine() { return engine != nullptr; }
ExpiringCache& apisqlCache() { return *cache; }

void setCatalogueOptions(CatalogueOptions options) {
  cacheApiSql = options.cacheApiSql;
  showGetSqllog = options.showGetSqllog;
}

std::expected<void, Error> SQLInit(const Config& config, bool showlog) {
  std::lock_guard hold(initMutex);
  if (!engine) {
    engine = std::make_shared<Pool>(config);
    setStatementLog(showlog);
  }
  if (!cache) {
    cache = std::make_unique<ExpiringCache>(cacheTtl, sweepInterval);
    SetCacheSql();
  }
  return {};
}

void shutdown() {
  std::lock_guard hold(initMutex);
  cache.reset();
  engine.reset();
}

void SetCacheSql() {
  auto rows = Engine().query(loadAllSql, {}, Delivery::Text);
  if (!rows) return;
  for (const Row& row : rows->rows) apisqlCache().set(text(row[0]), text(row[1]));
}

Statement GetSqlByName(const std::string& name, Session& session) {
  return lookup(name, true, [&](std::span<const Value> p) { return session.query(lookupInSessionSql, p, Delivery::Typed); });
}

Statement GetSqlByNameDB(const std::string& name) {
  return lookup(name, cacheApiSql.load(), [&](std::span<const Value> p) { return Engine().query(lookupSql, p, Delivery::Typed); });
}

Statement GetSqlByNameDBT(const std::string& name, Session& session) {
  return lookup(name, cacheApiSql.load(), [&](std::span<const Value> p) { return session.query(lookupSql, p, Delivery::Typed); });
}

std::expected<void, std::string> sqlCheckParam(std::string_view sqlText) {
  if (sqlText.find(';') != std::string_view::npos) return std::unexpected("can not have ;");
  return {};
}

void Setup() {
  const setting::Database& d = setting::DatabaseSetting;
  Config config;
  config.user = d.User;
  config.password = d.Password;
  config.name = d.Name;
  config.sqlMode = d.SqlMode;
  if (auto parsed = parseAddress(d.Host, config); !parsed) host::fatal(parsed.error());
  setCatalogueOptions({d.CacheApiSql, d.ShowGetSqllog});
  if (auto init = SQLInit(config, d.ShowXormlog); !init) host::fatal(init.error().message);
  if (auto alive = Engine().ping(); !alive) host::fatal(alive.error().message);
}

}  // namespace db
