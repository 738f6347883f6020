#include "beacon/reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/logging.hpp"

namespace beacon {
namespace {

using host::errnoText;

using Clock = std::chrono::steady_clock;

// Polls for `events` until the deadline: false when it passed first.
std::expected<bool, std::string> ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, because 0.4 ms left would otherwise become 0 and end the wait early. Recomputing
    // it on each pass keeps interrupted polls from extending the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errnoText("poll"));
    if (n == 0) continue;  // the loop's head decides whether time is left
    // Tested before the hang-up case, so data that arrived together with a hang-up is still read.
    if (p.revents & events) return true;
    return std::unexpected(std::string("the device hung up"));
  }
}

// What the line holds before a request answers none: received text (a frame
// whose request timed out, noise) and output not yet sent.
void discardPending(int fd) {
  if (::isatty(fd)) {
    ::tcflush(fd, TCIOFLUSH);
    return;
  }
  char buffer[256];
  // Ends when the input is empty only because the descriptor is non-blocking: read then returns -1
  // instead of waiting.
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// A request's place among those exchanging or waiting to, held for its life.
class QueuePlace {
 public:
  explicit QueuePlace(std::atomic<std::int64_t>& count) : count_(count), ahead_(count.fetch_add(1)) {}
  ~QueuePlace() { count_.fetch_sub(1); }
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;
  QueuePlace(QueuePlace&&) = delete;
  QueuePlace& operator=(QueuePlace&&) = delete;
  // How many were there before this request came.
  std::int64_t ahead() const { return ahead_; }

 private:
  std::atomic<std::int64_t>& count_;
  const std::int64_t ahead_;
};

}  // namespace

std::expected<void, std::string> Reader::open() {
  // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK keeps
  // open from waiting for a carrier.
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errnoText("open " + path_));
  // fd_ owns the descriptor from here on; after an error below, exchange closes it with reset.
  fd_.reset(fd);
  if (!::isatty(fd)) return {};
  // Raw mode: bytes pass unchanged, with no echo, line editing or signals.
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return std::unexpected(errnoText("tcgetattr " + path_));
  ::cfmakeraw(&mode);
  // CLOCAL ignores the modem control lines and CREAD enables receiving.
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) return std::unexpected(errnoText("tcsetattr " + path_));
  return {};
}

std::expected<std::string, ReadFailure> Reader::exchange(std::int64_t device) {
  const auto deadline = Clock::now() + wait_;
  // The one exchange and the queue behind it; a request past them is not held.
  const QueuePlace place(inside_);
  if (place.ahead() > queueMax_) return std::unexpected(ReadFailure{ReadFailure::Busy, {}});
  std::unique_lock lock(mutex_, deadline);
  if (!lock) return std::unexpected(ReadFailure{ReadFailure::TimedOut, {}});
  if (fd_.get() < 0) {
    if (auto opened = open(); !opened) {
      fd_.reset();
      logging::Error("beacon reader", opened.error());
      return std::unexpected(ReadFailure{ReadFailure::Failed, opened.error()});
    }
  }
  auto frame = talk(device, deadline);
  if (!frame && frame.error().kind == ReadFailure::Failed) {
    fd_.reset();  // reopened by the next exchange
    logging::Error("beacon reader", frame.error().reason);
  }
  return frame;
}

std::expected<std::string, ReadFailure> Reader::talk(std::int64_t device, Clock::time_point deadline) {
  const int fd = fd_.get();
  auto failed = [this](const std::string& what) {
    return std::unexpected(ReadFailure{ReadFailure::Failed, what + " (" + path_ + ")"});
  };
  const auto timedOut = std::unexpected(ReadFailure{ReadFailure::TimedOut, {}});

  discardPending(fd);
  const std::string request = std::to_string(device) + "\n";
  for (std::size_t sent = 0; sent < request.size();) {
    auto writable = ready(fd, POLLOUT, deadline);
    if (!writable) return failed(writable.error());
    if (!*writable) return timedOut;
    const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return failed(errnoText("write"));
    // write may accept only part: if it takes 1 byte of "12\n", the next pass continues with
    // "2\n".
    sent += static_cast<std::size_t>(n);
  }

  std::string line;
  for (;;) {
    auto readable = ready(fd, POLLIN, deadline);
    if (!readable) return failed(readable.error());
    if (!*readable) return timedOut;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return failed(errnoText("read"));
    // Treated as a failure, since a descriptor at its end stays readable and the loop would spin
    // until the deadline.
    if (n == 0) return failed("read: end of file");
    line.append(buffer, static_cast<std::size_t>(n));
    // Anything after the line's end is discarded with the next request.
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    // Bounds the buffer when no line end arrives.
    if (line.size() > maxLine) return failed("frame longer than " + std::to_string(maxLine) + " characters");
  }
}

}  // namespace beacon
