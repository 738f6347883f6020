#include "db/named_lock.hpp"

#include <vector>

#include "host/instance.hpp"
#include "host/logging.hpp"

namespace db {
namespace {

constexpr unsigned duplicateKey = 1062;  // ER_DUP_ENTRY: the lease has a holder

// A new lease row; fails with a duplicate key while the lease has a holder.
constexpr std::string_view insertSql =
    "INSERT INTO lease (name, holder, expiry) VALUES (?, ?, NOW(6) + INTERVAL ? MICROSECOND)";
// The row of a holder that stopped renewing, taken over.
constexpr std::string_view takeOverSql =
    "UPDATE lease SET holder = ?, expiry = NOW(6) + INTERVAL ? MICROSECOND WHERE name = ? AND expiry < NOW(6)";
constexpr std::string_view renewSql =
    "UPDATE lease SET expiry = NOW(6) + INTERVAL ? MICROSECOND WHERE name = ? AND holder = ?";
constexpr std::string_view releaseSql = "DELETE FROM lease WHERE name = ? AND holder = ?";

// Every lease of this process carries its id, and a number of its own, so
// that two holders in one process are told apart too.
std::string nextHolder() {
  static const std::string process = host::newInstanceId();
  static std::atomic<uint64_t> taken{0};
  return process + "#" + std::to_string(++taken);
}

int64_t microseconds(std::chrono::milliseconds d) { return std::chrono::microseconds(d).count(); }

// A write that lost to another node's at commit (or to another session): the
// other one won, so this try took nothing; the next look tells who holds it.
bool lostTheRace(const Error& e) { return e.code == 1213 || e.code == 1205; }

}  // namespace

NamedLease::NamedLease(Pool& pool, std::string name, std::chrono::milliseconds timeToLive)
    : pool_(pool), name_(std::move(name)), timeToLive_(timeToLive), holder_(nextHolder()) {}

NamedLease::~NamedLease() {
  if (!held_) return;
  renewer_.request_stop();
  if (renewer_.joinable()) renewer_.join();
  const std::vector<Value> params{name_, holder_};
  if (auto released = pool_.exec(releaseSql, params); !released) {
    // Nothing lost: the lease expires by itself after its time to live.
    logging::Error("lease release failed", name_, released.error().message);
  }
}

std::expected<bool, Error> NamedLease::tryTake() {
  const int64_t ttl = microseconds(timeToLive_);
  const std::vector<Value> row{name_, holder_, ttl};
  auto inserted = pool_.exec(insertSql, row);
  if (inserted) return true;
  if (lostTheRace(inserted.error())) return false;
  if (inserted.error().code != duplicateKey) return std::unexpected(inserted.error());
  const std::vector<Value> takeOver{holder_, ttl, name_};
  auto updated = pool_.exec(takeOverSql, takeOver);
  if (!updated) {
    if (lostTheRace(updated.error())) return false;
    return std::unexpected(updated.error());
  }
  if (updated->rowsAffected == 0) return false;
  logging::Info("lease taken over after its holder stopped renewing", name_, holder_);
  return true;
}

std::expected<bool, Error> NamedLease::take(std::chrono::milliseconds wait) {
  if (held_) return true;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto taken = tryTake();
    if (!taken) return taken;
    if (*taken) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, leasePollEvery));
  }
  held_ = true;
  renewer_ = std::jthread([this](const std::stop_token& stop) { renew(stop); });
  return true;
}

void NamedLease::renew(const std::stop_token& stop) {
  const int64_t ttl = microseconds(timeToLive_);
  const std::vector<Value> params{ttl, name_, holder_};
  std::unique_lock hold(mutex_);
  for (;;) {
    wake_.wait_for(hold, stop, timeToLive_ / 3, [] { return false; });  // ends early when stopped
    if (stop.stop_requested()) return;
    auto renewed = pool_.exec(renewSql, params);
    if (!renewed) {
      // Tried again at the next turn; the lease holds until its expiry meanwhile.
      logging::Error("lease renewal failed", name_, renewed.error().message);
    } else if (renewed->rowsAffected == 0) {
      logging::Error("lease lost: another holder took it over after it expired", name_, holder_);
      lost_ = true;
      return;
    }
  }
}

}  // namespace db
