#include "auth/throttle.hpp"

#include <algorithm>

#include "db/session.hpp"
#include "shapes/values.hpp"

namespace auth {
namespace {

constexpr const char* blockedSql = "SELECT COUNT(*) FROM loginthrottle WHERE subject IN (?, ?) AND blockeduntil > ?";
constexpr const char* addSubjectSql =
    "INSERT IGNORE INTO loginthrottle (subject, failures, windowstart, strikes, blockeduntil, lastfailure) "
    "VALUES (?, 0, ?, 0, 0, ?)";
constexpr const char* countersSql =
    "SELECT failures, windowstart, strikes, blockeduntil FROM loginthrottle WHERE subject = ? FOR UPDATE";
constexpr const char* updateSql =
    "UPDATE loginthrottle SET failures = ?, windowstart = ?, strikes = ?, blockeduntil = ?, lastfailure = ? "
    "WHERE subject = ?";
constexpr const char* forgetOldSql = "DELETE FROM loginthrottle WHERE lastfailure < ? AND blockeduntil <= ?";
constexpr const char* forgetSql = "DELETE FROM loginthrottle WHERE subject = ?";

int64_t secondsOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

struct Counters {
  int64_t failures = 0, windowStart = 0, strikes = 0, blockedUntil = 0;
};

// One more failure at `now`: the window starts again once it has passed; the
// last failure it allows blocks, each block twice as long as the one before.
Counters afterFailure(Counters c, int64_t now, const ThrottlePolicy& p) {
  if (now - c.windowStart >= p.window.count()) {
    c.failures = 0;
    c.windowStart = now;
  }
  if (++c.failures < p.failuresPerWindow) return c;
  c.strikes = std::min<int64_t>(c.strikes + 1, 30);
  int64_t block = p.firstBlock.count();
  for (int64_t i = 1; i < c.strikes && block < p.longestBlock.count(); ++i) block *= 2;
  c.blockedUntil = now + std::min(block, p.longestBlock.count());
  c.failures = 0;
  c.windowStart = c.blockedUntil;
  return c;
}

}  // namespace

std::vector<std::string> throttleSubjects(const std::string& username, const std::string& address) {
  return {"user:" + username, "addr:" + address};
}

std::expected<bool, db::Error> loginBlocked(db::Pool& pool, const std::vector<std::string>& subjects,
                                            std::chrono::system_clock::time_point now) {
  const db::Value params[] = {subjects.at(0), subjects.at(1), secondsOf(now)};
  auto rows = pool.query(blockedSql, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(rows.error());
  return !rows->rows.empty() && shapes::integerOf(rows->rows[0][0]) > 0;
}

std::expected<void, db::Error> recordLoginFailure(db::Pool& pool, const std::vector<std::string>& subjects,
                                                  std::chrono::system_clock::time_point when) {
  const int64_t now = secondsOf(when);
  db::Session session(pool);
  auto once = [&]() -> std::expected<void, db::Error> {
    if (auto begun = session.begin(); !begun) return begun;
    for (const std::string& subject : subjects) {
      const db::Value add[] = {subject, now, now};
      if (auto added = session.exec(addSubjectSql, add); !added) return std::unexpected(added.error());
      const db::Value key[] = {subject};
      auto rows = session.query(countersSql, key, db::Delivery::Typed);
      if (!rows) return std::unexpected(rows.error());
      if (rows->rows.empty()) continue;
      const db::Row& row = rows->rows[0];
      const Counters next = afterFailure(
          {shapes::integerOf(row[0]), shapes::integerOf(row[1]), shapes::integerOf(row[2]), shapes::integerOf(row[3])},
          now, loginPolicy);
      const db::Value update[] = {next.failures, next.windowStart, next.strikes, next.blockedUntil, now, subject};
      if (auto updated = session.exec(updateSql, update); !updated) return std::unexpected(updated.error());
    }
    // Counters without a failure for an hour, and not blocking, are forgotten.
    const db::Value old[] = {now - loginPolicy.forgetAfter.count(), now};
    if (auto forgotten = session.exec(forgetOldSql, old); !forgotten) return std::unexpected(forgotten.error());
    return session.commit();
  };
  return db::retried(session, "login failure", once, [](const db::Error& e) { return e; });
}

std::expected<void, db::Error> forgetLoginFailures(db::Pool& pool, const std::string& username) {
  const db::Value key[] = {throttleSubjects(username, "").at(0)};
  auto done = pool.exec(forgetSql, key);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace auth
