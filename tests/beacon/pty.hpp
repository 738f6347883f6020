#pragma once
// A pseudo-terminal standing in for the beacon receiver's serial line: the
// code under test opens path() as its device, the test plays the receiver on
// the master end.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      closeMaster();
      throw std::runtime_error("no pseudo-terminal");
    }
    path_ = name;
    // Held open by the test too: the master never reads a hang-up before the
    // code under test opens the line, and the test can look at its mode and input.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      closeMaster();
      throw std::runtime_error("cannot open " + path_);
    }
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    closeMaster();
    ::close(slave_);
  }

  const std::string& path() const { return path_; }

  // The next line the device's user wrote, without its "\n"; nothing when none came in time.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True when the device's user writes nothing for the whole period.
  bool silentFor(std::chrono::milliseconds period) { return !readLine(period); }

  // Sends text as the receiver.
  void write(std::string_view text) const {
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot write to the pseudo-terminal");
    }
  }

  // Waits until the line holds at least `bytes` unread bytes of the receiver's
  // text: what write() sent has arrived and would be read.
  bool waitPending(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int pending = 0;
      if (::ioctl(slave_, FIONREAD, &pending) == 0 && static_cast<std::size_t>(pending) >= bytes) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The line's current mode.
  termios mode() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  // The receiver goes away: the line hangs up.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string buffer_;
};

}  // namespace testing_support
