// The handoff word: a wait ends once the value is reached and sees what was
// written before, and no wake-up is lost however the threads interleave. The
// stress cases pass the word around more threads than the machine has cores,
// with waiters that sleep at once; a watchdog fails a case that stops moving.
#include "runtime/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Fails the test (and ends it: the stuck threads cannot be joined) when
// moves() stays the same for a minute; the work of every case takes seconds.
class Watchdog {
 public:
  explicit Watchdog(const std::atomic<std::uint64_t>& moves) : moves_(moves), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> held(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> held(lock_);
    for (std::uint64_t seen = ~std::uint64_t{0}; !done_;) {
      const std::uint64_t now = moves_.load(std::memory_order_relaxed);
      if (now == seen) {
        std::fprintf(stderr, "FAIL: no handoff for a minute after %llu: a wake-up was lost\n",
                     static_cast<unsigned long long>(now));
        std::_Exit(1);
      }
      seen = now;
      changed_.wait_for(held, std::chrono::seconds(60), [this] { return done_; });
    }
  }
  const std::atomic<std::uint64_t>& moves_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

int ManyThreads() { return static_cast<int>(std::thread::hardware_concurrency()) + 4; }

TEST(Handoff, AWaitSeesWhatWasWrittenBeforeThePublish) {
  HandoffWord word;
  int payload = 0;
  std::thread waiter([&] {
    WaitUntilAtLeast(word, 1, 0);
    EXPECT_EQ(payload, 42);
  });
  payload = 42;
  Publish(word, 1);
  waiter.join();
  // A value already reached, or passed, ends the wait at once.
  WaitUntilAtLeast(word, 0, 0);
  WaitUntilAtLeast(word, 1, 0);
}

// A token goes round a ring of threads: thread i takes the values
// i, i + n, i + 2n, ... and publishes the next one. Each waiter sleeps at once,
// so almost every step is a sleep and a wake-up.
TEST(Handoff, ATokenGoesRoundARingOfMoreThreadsThanCores) {
  const int n = ManyThreads();
  constexpr std::uint32_t Laps = 4000;
  HandoffWord word;
  std::atomic<std::uint64_t> moves{0};
  std::vector<std::uint32_t> taken(n, 0);
  {
    Watchdog watchdog(moves);
    std::vector<std::thread> ring;
    for (int i = 0; i < n; ++i) {
      ring.emplace_back([&, i] {
        for (std::uint32_t lap = 0; lap < Laps; ++lap) {
          const std::uint32_t mine = lap * n + i;
          WaitUntilAtLeast(word, mine, 0);
          // Only the holder of the token moves the word.
          EXPECT_EQ(word.Value.load(std::memory_order_relaxed), mine);
          ++taken[i];
          moves.fetch_add(1, std::memory_order_relaxed);
          Publish(word, mine + 1);
        }
      });
    }
    for (auto& t : ring) t.join();
  }
  EXPECT_EQ(word.Value.load(), Laps * n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(taken[i], Laps) << i;
}

// Many threads advance one word at once while others wait for each value in
// turn, as the workers report the end of a pass to the main thread.
TEST(Handoff, ConcurrentAdvancesWakeEveryWaiter) {
  const int movers = ManyThreads(), waiters = 4;
  constexpr std::uint32_t Rounds = 3000;
  HandoffWord go, done;
  std::atomic<std::uint64_t> moves{0};
  {
    Watchdog watchdog(moves);
    std::vector<std::thread> threads;
    for (int m = 0; m < movers; ++m) {
      threads.emplace_back([&] {
        for (std::uint32_t r = 1; r <= Rounds; ++r) {
          WaitUntilAtLeast(go, r, 0);
          Advance(done);
        }
      });
    }
    for (int w = 0; w < waiters; ++w) {
      threads.emplace_back([&] {
        for (std::uint32_t r = 1; r <= Rounds; ++r) WaitUntilAtLeast(done, r * movers, 0);
      });
    }
    for (std::uint32_t r = 1; r <= Rounds; ++r) {
      Publish(go, r);
      WaitUntilAtLeast(done, r * movers, 0);
      moves.fetch_add(1, std::memory_order_relaxed);
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(done.Value.load(), Rounds * movers);
}

}  // namespace
