#pragma once
// A named lock that holds across every server and every node of the
// database: a lease, one row of the table `lease` (name, holder, expiry).
// It is taken, renewed and let go by single-statement writes that commit on
// a pooled connection of their own, so on a Galera cluster certification
// lets exactly one node win a race for it (a plain GET_LOCK would hold on
// one node only). While held, a thread renews it every third of its time to
// live; a holder that dies stops renewing, and anyone may take its lease
// over once it expired. Expiry is judged by the database's clock, never by
// the instances' own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <thread>

#include "db/pool.hpp"

namespace db {

// How often a waiting take looks at the lease again.
inline constexpr std::chrono::milliseconds leasePollEvery{50};

class NamedLease {
 public:
  // `timeToLive`: how long the lease outlives its holder's last renewal.
  NamedLease(Pool& pool, std::string name, std::chrono::milliseconds timeToLive);
  ~NamedLease();  // stops renewing and lets go when held
  NamedLease(const NamedLease&) = delete;
  NamedLease& operator=(const NamedLease&) = delete;

  // True when taken within `wait` (0: one try); false when another holder kept it.
  std::expected<bool, Error> take(std::chrono::milliseconds wait);
  // Taken and not lost since: false once a renewal found another holder (the
  // renewals failed for longer than the time to live and someone took over).
  bool held() const { return held_ && !lost_; }
  // This holder's name in the row: the process's instance id and a sequence number.
  const std::string& holder() const { return holder_; }

 private:
  // One try: true when this holder owns the row afterwards.
  std::expected<bool, Error> tryTake();
  void renew(const std::stop_token& stop);

  Pool& pool_;
  std::string name_;
  std::chrono::milliseconds timeToLive_;
  std::string holder_;
  bool held_ = false;
  std::atomic<bool> lost_ = false;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread renewer_;  // last: stops and joins before the state it uses
};

}  // namespace db
