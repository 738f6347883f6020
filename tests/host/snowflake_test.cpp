/*
 * Tests the generator of 64-bit ids built from a millisecond count, a district, a node and a
 * sequence number. The SteeredWorker tests replace the clock with steeredClock, whose global state
 * they move by hand, and take ids apart with fieldsOf. The IdWorker tests use the default clock to
 * check the node range and uniqueness across threads.
 */
#include "host/snowflake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace {

using host::IdWorker;

// A clock the test moves by hand; once `readsBeforeTick` further reads have
// been made it advances by one millisecond on its own.
int64_t nowMs = 0;
// With n > 0 the n-th read from now advances the clock and already returns the new time;
// afterwards it stands still again. -1 switches this off.
int readsBeforeTick = -1;
int reads = 0;

int64_t steeredClock() {
  ++reads;
  if (readsBeforeTick > 0 && --readsBeforeTick == 0) ++nowMs;
  return nowMs;
}

struct Fields {
  int64_t ms, district, node, sequence;
};

// From the lowest bit up: 10 bits of sequence, 9 of node, 5 of district, then the milliseconds
// since twepoch from bit 24.
Fields fieldsOf(int64_t id) {
  const auto u = static_cast<uint64_t>(id);
  return {static_cast<int64_t>(u >> 24), static_cast<int64_t>((u >> 19) & 31), static_cast<int64_t>((u >> 10) & 511),
          static_cast<int64_t>(u & 1023)};
}

class SteeredWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock's state is global, so each test has to reset it.
    nowMs = IdWorker::twepoch + 1000;
    readsBeforeTick = -1;
    reads = 0;
  }

  // Dereferences without a check, so the node must be within 0 to 511.
  IdWorker make(int64_t node) { return *IdWorker::create(node, &steeredClock); }
  int64_t next(IdWorker& worker) {
    auto id = worker.NextId();
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or(0);
  }
};

TEST_F(SteeredWorker, FirstIdOneSecondAfterTheEpoch) {
  IdWorker worker = make(1);
  // 1000 ms << 24 is 16777216000; district 1 adds 1 << 19 = 524288 and node 1 adds 1 << 10 = 1024.
  EXPECT_EQ(next(worker), 16777741312);
}

TEST_F(SteeredWorker, FieldsLandInTheirBits) {
  nowMs = IdWorker::twepoch + 123456789;
  // 511 sets all nine node bits, so a wrong shift would show in the district or the sequence.
  IdWorker worker = make(511);
  const Fields f = fieldsOf(next(worker));
  EXPECT_EQ(f.ms, 123456789);
  EXPECT_EQ(f.district, 1);
  EXPECT_EQ(f.node, 511);
  EXPECT_EQ(f.sequence, 0);
}

TEST_F(SteeredWorker, SequenceCountsWithinAMillisecondAndRestartsInTheNext) {
  IdWorker worker = make(7);
  const int64_t first = next(worker);
  EXPECT_EQ(next(worker), first + 1);
  EXPECT_EQ(next(worker), first + 2);

  ++nowMs;
  const Fields f = fieldsOf(next(worker));
  EXPECT_EQ(f.ms, 1001);
  EXPECT_EQ(f.sequence, 0);
}

TEST_F(SteeredWorker, ExhaustedMillisecondWaitsForTheClock) {
  IdWorker worker = make(3);
  for (int i = 0; i < 1024; ++i) {
    const Fields f = fieldsOf(next(worker));
    ASSERT_EQ(f.ms, 1000);
    ASSERT_EQ(f.sequence, i);
  }

  // The clock stands still for a few more reads: the worker must keep polling.
  reads = 0;
  // The worker reads 1000 three times with its sequence used up; the fourth read returns 1001 and
  // frees it.
  readsBeforeTick = 4;
  const Fields wrapped = fieldsOf(next(worker));
  EXPECT_EQ(wrapped.ms, 1001);
  EXPECT_EQ(wrapped.node, 3);
  EXPECT_EQ(wrapped.sequence, 0);
  EXPECT_GE(reads, 4);

  EXPECT_EQ(fieldsOf(next(worker)).sequence, 1);
}

TEST_F(SteeredWorker, ClockMovedBackwardsIsRefusedUntilItCatchesUp) {
  IdWorker worker = make(1);
  const int64_t before = next(worker);

  nowMs -= 5;
  auto refused = worker.NextId();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Clock moved backwards.  Refusing to generate id for 5 milliseconds");

  // The clock is now at 999, later than at the first refusal but still behind the last id's 1000.
  // A refused call must therefore not lower the time the worker compares with.
  nowMs += 4;
  ASSERT_FALSE(worker.NextId().has_value());

  nowMs += 2;
  const int64_t after = next(worker);
  EXPECT_GT(after, before);
  EXPECT_EQ(fieldsOf(after).ms, 1001);
}

TEST(IdWorker, NodeIdMustFitNineBits) {
  const struct {
    int64_t node;
    std::optional<std::string> error;
  } cases[] = {
      {0, std::nullopt},
      {511, std::nullopt},
      {512, "NodeId Id: 512 error"},
      {-1, "NodeId Id: -1 error"},
  };
  for (const auto& c : cases) {
    auto worker = host::NewIdWorker(c.node);
    if (c.error) {
      ASSERT_FALSE(worker.has_value()) << c.node;
      EXPECT_EQ(worker.error(), *c.error);
    } else {
      ASSERT_TRUE(worker.has_value()) << c.node;
      auto id = worker->NextId();
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(fieldsOf(*id).node, c.node);
    }
  }
}

TEST(IdWorker, ConcurrentCallersNeverShareAnId) {
  auto worker = host::NewIdWorker(1);
  ASSERT_TRUE(worker.has_value());
  constexpr int threads = 8, perThread = 20000;
  // Sized before the threads start; each thread then fills only its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<int64_t>> ids(threads);
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < threads; ++t) {
      callers.emplace_back([&, t] {
        auto& mine = ids[static_cast<std::size_t>(t)];
        mine.reserve(perThread);
        // -1 marks a failed call and is counted below. At 1024 ids per millisecond the 160000 ids
        // need at least 157 milliseconds, so the callers also run through exhausted sequences.
        for (int i = 0; i < perThread; ++i) mine.push_back(worker->NextId().value_or(-1));
      });
    }
  }
  std::vector<int64_t> all;
  for (const auto& one : ids) {
    // Each caller sees its own ids rise.
    EXPECT_TRUE(std::ranges::is_sorted(one));
    all.insert(all.end(), one.begin(), one.end());
  }
  EXPECT_EQ(std::ranges::count(all, -1), 0);
  // Sorting puts equal ids next to each other, where adjacent_find sees them even if they came
  // from different threads.
  std::ranges::sort(all);
  EXPECT_EQ(std::ranges::adjacent_find(all), all.end());
}

}  // namespace
