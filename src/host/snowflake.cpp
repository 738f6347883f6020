#include "host/snowflake.hpp"

#include <chrono>

namespace host {

int64_t IdWorker::timeGen() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::expected<IdWorker, std::string> IdWorker::create(int64_t nodeId, Clock clock) {
  if (nodeId < 0 || nodeId > maxNodeId) {
    return std::unexpected("NodeId Id: " + std::to_string(nodeId) + " error");
  }
  return IdWorker(nodeId, clock);
}

IdWorker::IdWorker(IdWorker&& other) noexcept
    : sequence_(other.sequence_), lastTimestamp_(other.lastTimestamp_), nodeId_(other.nodeId_), clock_(other.clock_) {}

int64_t IdWorker::tilNextMillis(int64_t last) const {
  int64_t t = clock_();
  while (t <= last) t = clock_();
  return t;
}

std::expected<int64_t, std::string> IdWorker::NextId() {
  std::lock_guard lock(mutex_);
  int64_t t = clock_();
  if (t < lastTimestamp_) {
    return std::unexpected("Clock moved backwards.  Refusing to generate id for " + std::to_string(lastTimestamp_ - t) +
                           " milliseconds");
  }
  if (t == lastTimestamp_) {
    sequence_ = (sequence_ + 1) & 1023;
    if (sequence_ == 0) t = tilNextMillis(lastTimestamp_);
  } else {
    sequence_ = 0;
  }
  lastTimestamp_ = t;
  // Unsigned shift: after 2^39 ms the top bit is set and ids turn negative, as designed.
  const auto ms = static_cast<uint64_t>(t - twepoch);
  return static_cast<int64_t>((ms << 24) | (uint64_t(districtId) << 19) | (uint64_t(nodeId_) << 10) |
                              uint64_t(sequence_));
}

}  // namespace host
