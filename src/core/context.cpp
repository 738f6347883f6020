/*
 * Turns the [database] settings into a connection configuration and builds from it the context
 * that handlers share. databaseConfig comes first, since it refuses unusable settings before a
 * pool exists; the constructor then derives two pools from its result, differing only in read
 * time-out. newId serves rows from the generator or the clock.
 */
#include "core/context.hpp"

#include <algorithm>
#include <cctype>

#include "db/statement.hpp"
#include "host/logging.hpp"

namespace core {
namespace {

db::Config longWorkConfig(db::Config config, std::chrono::seconds readTimeout) {
  config.readTimeout = static_cast<unsigned>(std::max<std::chrono::seconds::rep>(readTimeout.count(), 0));
  return config;
}

}  // namespace

// Members initialise in declaration order: settings must come first because the later ones read
// it, and pool copies database before longWork moves it away.
AppContext::AppContext(setting::Settings s, db::Config database)
    : settings(std::move(s)),
      pool(database),
      longWork(longWorkConfig(std::move(database), settings.database.LongReadTimeout)),
      catalogue(pool, {settings.database.CacheApiSql, settings.database.ShowGetSqllog}),
      errorTexts(pool, static_cast<std::size_t>(std::max<int64_t>(settings.database.ErrMsgUnworded, 0))) {
  db::setStatementLog(settings.database.ShowXormlog);
  catalogue.SetCacheSql();
}

int64_t AppContext::newId() const {
  if (ids) {
    auto id = ids->NextId();
    if (id) return *id;
    logging::Info("create SnowIds err", id.error());
  } else {
    logging::Info("create SnowIds err", "no id generator");
  }
  using namespace std::chrono;
  return duration_cast<nanoseconds>(clock().time_since_epoch()).count();
}

std::expected<db::Config, std::string> databaseConfig(const setting::Database& d) {
  std::string mode;  // upper case, without blanks
  for (const char c : d.SqlMode) {
    const auto ch = static_cast<unsigned char>(c);
    if (!std::isspace(ch)) mode += static_cast<char>(std::toupper(ch));
  }
  // Commas on both sides match whole entries only, wherever they stand: "ansi, only_full_group_by"
  // becomes ",ANSI,ONLY_FULL_GROUP_BY,". An empty mode passes.
  if (("," + mode + ",").find(",ONLY_FULL_GROUP_BY,") != std::string::npos) {
    return std::unexpected(
        "[database] SqlMode includes ONLY_FULL_GROUP_BY: the dashboard charts select columns they neither group nor "
        "aggregate and would fail; remove it");
  }
  db::Config config;
  config.user = d.User;
  config.password = d.Password;
  config.name = d.Name;
  config.sqlMode = d.SqlMode;
  // Clamped before the cast, as a negative count would wrap to a huge unsigned time-out.
  auto positive = [](std::chrono::seconds s) { return static_cast<unsigned>(s.count() > 0 ? s.count() : 0); };
  config.connectTimeout = positive(d.ConnectTimeout);
  config.readTimeout = positive(d.ReadTimeout);
  config.writeTimeout = positive(d.WriteTimeout);
  if (auto parsed = db::parseAddress(d.Host, config); !parsed) return std::unexpected(parsed.error());
  return config;
}

}  // namespace core
