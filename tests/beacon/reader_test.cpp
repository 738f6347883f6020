// The serial-port reader over a pseudo-terminal whose master end the test
// plays as the receiver: the line protocol, one exchange at a time, time-outs
// that leave nothing behind for the next request, devices that fail.
#include "beacon/reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "host/logging.hpp"
#include "pty.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using beacon::Reader;
using beacon::ReadFailure;
using testing_support::Pty;

using Answer = std::expected<std::string, ReadFailure>;

std::future<Answer> ask(Reader& reader, std::int64_t device) {
  return std::async(std::launch::async, [&reader, device] { return reader.exchange(device); });
}

bool timedOut(const Answer& answer) { return !answer && answer.error().kind == ReadFailure::TimedOut; }

TEST(Reader, WritesTheDeviceNumberAndReadsOneLine) {
  Pty line;
  Reader reader(line.path(), 5s);
  auto answer = ask(reader, 42);
  EXPECT_EQ(line.readLine(), "42");
  // A frame may arrive in pieces; the line ends it.
  line.write("0000090000");
  line.write("00000001C8\n");
  EXPECT_EQ(answer.get(), "000009000000000001C8");
  // Raw mode: bytes pass unchanged, without echo or line editing.
  const termios mode = line.mode();
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(mode.c_iflag & ICRNL, 0u);

  answer = ask(reader, 0);
  EXPECT_EQ(line.readLine(), "0");
  line.write("\n");
  EXPECT_EQ(answer.get(), "");
}

TEST(Reader, ExchangesRunOneAtATime) {
  Pty line;
  Reader reader(line.path(), 10s);
  auto first = ask(reader, 1);
  auto second = ask(reader, 2);
  // The second device number is written only once the first frame is in.
  const auto asked = line.readLine();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(line.silentFor(300ms));
  line.write("F" + *asked + "\n");
  const auto next = line.readLine();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *asked);
  line.write("F" + *next + "\n");
  EXPECT_EQ(first.get(), "F1");
  EXPECT_EQ(second.get(), "F2");
}

TEST(Reader, LateFrameIsNotTakenForTheNextRequest) {
  Pty line;
  Reader reader(line.path(), 300ms);
  auto silent = ask(reader, 9);
  EXPECT_EQ(line.readLine(), "9");
  EXPECT_TRUE(timedOut(silent.get()));
  // The frame for 9 arrives after its request gave up, half a frame with it.
  line.write("LATE9\nHALF");
  ASSERT_TRUE(line.waitPending(10));
  auto answer = ask(reader, 2);
  EXPECT_EQ(line.readLine(), "2");
  line.write("F2\n");
  EXPECT_EQ(answer.get(), "F2");
}

TEST(Reader, RequestWaitingForTheLineTimesOutByItsOwnDeadline) {
  Pty line;
  Reader reader(line.path(), 1s);
  auto first = ask(reader, 1);
  EXPECT_EQ(line.readLine(), "1");
  const auto start = std::chrono::steady_clock::now();
  auto second = ask(reader, 2);
  EXPECT_TRUE(timedOut(second.get()));
  // Not the first's wait and then a wait of its own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1600ms);
  EXPECT_TRUE(timedOut(first.get()));
}

// A request's answer and how long it took.
struct Timed {
  Answer answer;
  std::chrono::steady_clock::duration took;
};
std::future<Timed> askTimed(Reader& reader, std::int64_t device) {
  return std::async(std::launch::async, [&reader, device] {
    const auto start = std::chrono::steady_clock::now();
    Answer answer = reader.exchange(device);
    return Timed{std::move(answer), std::chrono::steady_clock::now() - start};
  });
}

TEST(Reader, RequestsPastTheQueueAreBusyAtOnce) {
  const struct {
    std::int64_t queueMax;
    int waiting;  // of the five requests behind the running exchange
  } cases[] = {{1, 1}, {0, 0}, {-3, 0}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("queue " + std::to_string(c.queueMax));
    Pty line;
    constexpr auto wait = 2s;
    Reader reader(line.path(), wait, c.queueMax);
    auto running = ask(reader, 1);  // a receiver that never answers
    ASSERT_EQ(line.readLine(), "1");
    std::vector<std::future<Timed>> behind;
    for (int device = 2; device <= 6; ++device) behind.push_back(askTimed(reader, device));
    int busy = 0, timedOutAfterWaiting = 0;
    for (auto& request : behind) {
      const Timed done = request.get();
      ASSERT_FALSE(done.answer);
      if (done.answer.error().kind == ReadFailure::Busy) {
        ++busy;
        EXPECT_LT(done.took, wait);  // answered, not held
      } else {
        EXPECT_EQ(done.answer.error().kind, ReadFailure::TimedOut);
        EXPECT_GE(done.took, wait);
        ++timedOutAfterWaiting;
      }
    }
    EXPECT_EQ(timedOutAfterWaiting, c.waiting);
    EXPECT_EQ(busy, 5 - c.waiting);
    EXPECT_TRUE(timedOut(running.get()));
    while (line.readLine(200ms)) {
    }
    // Nothing stays counted: the next request is exchanged again.
    auto next = ask(reader, 7);
    EXPECT_EQ(line.readLine(), "7");
    line.write("F7\n");
    EXPECT_EQ(next.get(), "F7");
  }
}

TEST(Reader, DeviceFailuresAreAnsweredNotWaitedFor) {
  testing_support::TempDir base;
  ASSERT_TRUE(logging::start(base.path(), testing_support::testLogSettings(), 24h));

  Reader missing("/nonexistent/ttyBEACON", 5s);
  const auto start = std::chrono::steady_clock::now();
  auto answer = missing.exchange(1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ReadFailure::Failed);
  EXPECT_EQ(answer.error().reason, "open /nonexistent/ttyBEACON: No such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  const std::string log = testing_support::logText(base.path());
  EXPECT_NE(log.find("[ERROR][reader.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("open /nonexistent/ttyBEACON: No such file or directory"), std::string::npos) << log;

  // A receiver that goes away mid-exchange.
  Pty line;
  Reader reader(line.path(), 5s);
  auto pending = ask(reader, 1);
  EXPECT_EQ(line.readLine(), "1");
  line.closeMaster();
  answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ReadFailure::Failed) << answer.error().reason;
  EXPECT_NE(answer.error().reason.find(line.path()), std::string::npos) << answer.error().reason;

  // Endless text without a line end.
  Pty noisy;
  Reader chatty(noisy.path(), 5s);
  pending = ask(chatty, 1);
  EXPECT_EQ(noisy.readLine(), "1");
  noisy.write(std::string(Reader::maxLine + 1, 'A'));
  answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().reason, "frame longer than 1024 characters (" + noisy.path() + ")");
  logging::stop();
}

}  // namespace
