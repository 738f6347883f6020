#pragma once
// The serial-port reader: asks the beacon receiver on [comm] PortName for one
// frame at a time. Line protocol: the device number as decimal text and "\n"
// out, one line of hexadecimal text ended by "\n" back as the frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>

#include "host/descriptor.hpp"

namespace beacon {

struct ReadFailure {
  // Busy: an exchange runs and as many requests as may wait already do; answered at once.
  enum Kind { TimedOut, Busy, Failed };
  Kind kind = Failed;
  std::string reason;  // what failed, with the system's text (Failed only)
};

class Reader {
 public:
  static constexpr std::chrono::milliseconds frameWait{10000};
  // Longest line taken as a frame: 127 readings fill 262 bytes, 524 characters.
  static constexpr std::size_t maxLine = 1024;

  // The device is opened by the first exchange (and again after an I/O error),
  // so a receiver plugged in late is found. While one exchange runs, at most
  // `queueMax` requests wait for the line (less than 0 counts as 0).
  explicit Reader(std::string path, std::chrono::milliseconds wait = frameWait, std::int64_t queueMax = 1)
      : path_(std::move(path)), wait_(wait), queueMax_(queueMax < 0 ? 0 : queueMax) {}

  // One exchange, while no other runs: the frame of `device` as text without
  // its "\n". A request that gets no frame within the wait (waiting for an
  // earlier exchange included) times out; one that finds the queue full is
  // Busy at once, so a silent receiver holds at most 1 + queueMax request
  // threads. Input pending before the request is discarded, so a frame that
  // came too late for its own request is not taken for the next one.
  std::expected<std::string, ReadFailure> exchange(std::int64_t device);

 private:
  std::expected<void, std::string> open();
  std::expected<std::string, ReadFailure> talk(std::int64_t device, std::chrono::steady_clock::time_point deadline);

  const std::string path_;
  const std::chrono::milliseconds wait_;
  const std::int64_t queueMax_;
  std::atomic<std::int64_t> inside_{0};  // requests exchanging or waiting to
  std::timed_mutex mutex_;               // held for one whole exchange
  host::Descriptor fd_;                  // the open device; -1 while closed
};

}  // namespace beacon
