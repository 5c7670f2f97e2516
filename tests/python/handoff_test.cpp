// The frames' handoff between a file's reader thread and the Python
// generator: every item arrives whole and in order whatever the capacity, a
// consumer that leaves early (at once, midway, with the producer blocked on a
// full handoff) ends the producer, and a failure comes after the items put
// before it. Built a second time under ThreadSanitizer (tests/python/CMakeLists.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "python/handoff.h"

namespace {

using namespace std::chrono_literals;
using Items = std::vector<std::uint64_t>;
using Producer = ProducerThread<Items>;

// Item k: a short frame of 1 + k % 7 values, each k * 1000 + i, written by
// the producer without any lock of its own.
Items ItemOf(std::uint64_t k) {
  Items item(1 + k % 7);
  for (std::size_t i = 0; i < item.size(); ++i) item[i] = k * 1000 + i;
  return item;
}

// Takes until the end; the waits are bounded by the handoff, never by time.
std::uint64_t TakeAll(Producer& producer, std::string& failure, std::uint64_t& bad) {
  std::uint64_t taken = 0;
  for (;;) {
    Items item;
    const auto got = producer.Take(item, failure, 50ms);
    if (got == Handoff<Items>::Taken::Waiting) continue;
    if (got != Handoff<Items>::Taken::Item) return taken;
    if (item != ItemOf(taken)) ++bad;
    ++taken;
  }
}

TEST(FrameHandoff, EveryItemArrivesWholeAndInOrder) {
  for (const std::size_t capacity : {1u, 2u, 8u}) {
    constexpr std::uint64_t count = 20000;
    Producer producer(capacity, [](const Producer::Put& put) {
      for (std::uint64_t k = 0; k < count; ++k)
        if (!put(ItemOf(k))) return std::string("consumer gone");
      return std::string();
    });
    std::string failure;
    std::uint64_t bad = 0;
    EXPECT_EQ(TakeAll(producer, failure, bad), count) << "capacity " << capacity;
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(failure, "");
  }
}

TEST(FrameHandoff, FailureComesAfterTheItemsBeforeIt) {
  Producer producer(2, [](const Producer::Put& put) {
    for (std::uint64_t k = 0; k < 5; ++k) put(ItemOf(k));
    return std::string("frame 6: a short line");
  });
  std::string failure;
  std::uint64_t bad = 0;
  EXPECT_EQ(TakeAll(producer, failure, bad), 5u);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(failure, "frame 6: a short line");
}

TEST(FrameHandoff, AnExceptionOfTheProducerIsAFailure) {
  Producer producer(1, [](const Producer::Put&) -> std::string { throw std::runtime_error("no memory"); });
  std::string failure;
  std::uint64_t bad = 0;
  EXPECT_EQ(TakeAll(producer, failure, bad), 0u);
  EXPECT_EQ(failure, "no memory");
}

// The consumer leaves after `leaveAfter` items, many times over: the
// producer, endless and often blocked on a full handoff, must see its put
// refused and return, and Stop must come back.
TEST(FrameHandoff, AnEarlyCloseEndsAnEndlessProducer) {
  for (int round = 0; round < 600; ++round) {
    const std::uint64_t leaveAfter = static_cast<std::uint64_t>(round % 12);
    std::atomic<bool> refused{false};
    {
      Producer producer(1 + round % 3, [&refused](const Producer::Put& put) {
        for (std::uint64_t k = 0;; ++k)
          if (!put(ItemOf(k))) {
            refused.store(true, std::memory_order_relaxed);
            return std::string();
          }
      });
      std::string failure;
      for (std::uint64_t k = 0; k < leaveAfter;) {
        Items item;
        const auto got = producer.Take(item, failure, 50ms);
        if (got == Handoff<Items>::Taken::Waiting) continue;
        ASSERT_EQ(got, Handoff<Items>::Taken::Item);
        ASSERT_EQ(item, ItemOf(k));
        ++k;
      }
      if (round % 2) producer.Stop();  // else the destructor stops it
    }
    // The join in Stop orders the producer's store before this load.
    EXPECT_TRUE(refused.load(std::memory_order_relaxed)) << "round " << round;
  }
}

TEST(FrameHandoff, ADroppedStreamOfAFiniteProducerEndsToo) {
  for (int round = 0; round < 300; ++round) {
    Producer producer(2, [round](const Producer::Put& put) {
      for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(round % 5); ++k)
        if (!put(ItemOf(k))) break;
      return std::string();
    });
  }
}

TEST(FrameHandoff, TakeWaitsOnlyAsLongAsItsPatience) {
  std::atomic<bool> release{false};
  Producer producer(1, [&release](const Producer::Put& put) {
    while (!release.load()) std::this_thread::yield();
    put(ItemOf(0));
    return std::string();
  });
  Items item;
  std::string failure;
  EXPECT_EQ(producer.Take(item, failure, 1ms), Handoff<Items>::Taken::Waiting);
  release.store(true);
  Handoff<Items>::Taken got;
  while ((got = producer.Take(item, failure, 50ms)) == Handoff<Items>::Taken::Waiting) {
  }
  EXPECT_EQ(got, Handoff<Items>::Taken::Item);
  EXPECT_EQ(item, ItemOf(0));
}

}  // namespace
