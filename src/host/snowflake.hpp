#pragma once
// 64-bit row identifiers: milliseconds since an epoch, a district, a node and
// a per-millisecond sequence, so that rows sort by creation time.
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>

namespace host {

class IdWorker {
 public:
  static constexpr int64_t twepoch = 1417937700000;  // 2014-12-07 07:35:00 UTC
  static constexpr int64_t districtId = 1;
  static constexpr int64_t maxNodeId = 511;

  // Milliseconds since 1970-01-01T00:00:00Z; replaceable so tests can steer the clock.
  using Clock = int64_t (*)();
  static int64_t timeGen();

  static std::expected<IdWorker, std::string> create(int64_t nodeId, Clock clock = &timeGen);

  IdWorker(IdWorker&& other) noexcept;
  IdWorker& operator=(IdWorker&&) = delete;
  IdWorker(const IdWorker&) = delete;
  IdWorker& operator=(const IdWorker&) = delete;
  ~IdWorker() = default;

  std::expected<int64_t, std::string> NextId();

 private:
  IdWorker(int64_t nodeId, Clock clock) : nodeId_(nodeId), clock_(clock) {}
  int64_t tilNextMillis(int64_t last) const;

  int64_t sequence_ = 0;
  int64_t lastTimestamp_ = -1;
  int64_t nodeId_;
  Clock clock_;
  std::mutex mutex_;
};

// NewIdWorker under its usual name: fails with "NodeId Id: %d error".
inline std::expected<IdWorker, std::string> NewIdWorker(int64_t nodeId) { return IdWorker::create(nodeId); }

}  // namespace host
