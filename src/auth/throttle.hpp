#pragma once
// Failed logins, counted per user name and per client address in the table
// loginthrottle, so that every server of one database counts the same ones.
// Five failures within a minute block the name (or the address) for a
// minute; each further block lasts twice as long as the one before, up to
// 15 minutes, until the name has had no failure for an hour.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace auth {

struct ThrottlePolicy {
  int failuresPerWindow = 5;
  std::chrono::seconds window{60};
  std::chrono::seconds firstBlock{60};
  std::chrono::seconds longestBlock{900};
  std::chrono::seconds forgetAfter{3600};
};
inline constexpr ThrottlePolicy loginPolicy{};

// What the counters are kept for: "user:<name>" and "addr:<address>".
std::vector<std::string> throttleSubjects(const std::string& username, const std::string& address);

// True while one of the subjects is blocked at `now`.
std::expected<bool, db::Error> loginBlocked(db::Pool& pool, const std::vector<std::string>& subjects,
                                            std::chrono::system_clock::time_point now);

// Counts one failure for every subject (one transaction); forgotten counters are removed on the way.
std::expected<void, db::Error> recordLoginFailure(db::Pool& pool, const std::vector<std::string>& subjects,
                                                  std::chrono::system_clock::time_point now);

// A user who logged in starts again from nothing (the address keeps its count).
std::expected<void, db::Error> forgetLoginFailures(db::Pool& pool, const std::string& username);

}  // namespace auth
