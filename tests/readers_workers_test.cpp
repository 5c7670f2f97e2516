// The pool's handoffs under load: many jobs in little time on more threads
// than there are cores, every task run exactly once and its writes seen by
// the caller when RunTasks returns. A watchdog fails a hang.
#include "readers/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Eight threads whatever the machine: set before the pool is first used.
const bool Stressed = [] { return setenv("VELCONV_STRESS", "1", 1) == 0; }();

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : Thread([this, limit] {
          std::unique_lock<std::mutex> hold(Lock);
          if (!Done.wait_for(hold, limit, [this] { return Finished; })) {
            std::fprintf(stderr, "watchdog: the pool did not finish its jobs in time\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Finished = true;
    }
    Done.notify_one();
    Thread.join();
  }

 private:
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::thread Thread;
};

TEST(Workers, EightThreadsUnderTheStressHook) {
  ASSERT_TRUE(Stressed);
  EXPECT_EQ(WorkerCount(), 8u);
}

TEST(Workers, EveryTaskOnceAndItsWritesSeen) {
  Watchdog watchdog(std::chrono::seconds(120));
  // Task counts below, at and above the threads, and none.
  const std::size_t counts[] = {0, 1, 2, 7, 8, 9, 64, 1000};
  std::vector<std::uint64_t> slots(1000);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t tasks = counts[static_cast<std::size_t>(round) % std::size(counts)];
    // Plain writes, one slot per task: only RunTasks orders them for this
    // thread (ThreadSanitizer sees a race if it does not).
    auto task = [&](std::size_t i) { slots[i] = static_cast<std::uint64_t>(round) * 1000 + i + 1; };
    RunTasks(tasks, task);
    for (std::size_t i = 0; i < tasks; ++i)
      ASSERT_EQ(slots[i], static_cast<std::uint64_t>(round) * 1000 + i + 1) << "round " << round << ", task " << i;
  }
}

TEST(Workers, TasksRunOnSeveralThreadsAtOnce) {
  Watchdog watchdog(std::chrono::seconds(120));
  // Each task waits until a second task has begun: a pool that ran the
  // tasks one after the other would never let the first go on.
  std::atomic<int> begun{0};
  auto task = [&](std::size_t) {
    begun.fetch_add(1);
    while (begun.load() < 2) std::this_thread::yield();
  };
  RunTasks(2, task);
  EXPECT_EQ(begun.load(), 2);
}

// Two readings may run jobs at once: four callers, each with jobs of its
// own, every task of each run exactly once and its writes seen by its own
// caller, whether the pool or the caller alone ran it.
TEST(Workers, CallersOnSeveralThreadsAtOnce) {
  Watchdog watchdog(std::chrono::seconds(120));
  constexpr int Callers = 4;
  const std::size_t counts[] = {2, 7, 8, 9, 64, 300};
  std::vector<std::string> faults(Callers);
  std::vector<std::thread> callers;
  for (int c = 0; c < Callers; ++c)
    callers.emplace_back([&, c] {
      std::vector<std::uint64_t> slots(300);
      std::vector<std::atomic<int>> runs(300);
      for (int round = 0; round < 2000 && faults[c].empty(); ++round) {
        const std::size_t tasks = counts[static_cast<std::size_t>(round + c) % std::size(counts)];
        for (std::size_t i = 0; i < tasks; ++i) runs[i].store(0, std::memory_order_relaxed);
        const std::uint64_t stamp = (static_cast<std::uint64_t>(c) << 32) + static_cast<std::uint64_t>(round) * 1000;
        auto task = [&](std::size_t i) {
          slots[i] = stamp + i + 1;
          runs[i].fetch_add(1, std::memory_order_relaxed);
        };
        RunTasks(tasks, task);
        for (std::size_t i = 0; i < tasks && faults[c].empty(); ++i) {
          if (slots[i] != stamp + i + 1 || runs[i].load(std::memory_order_relaxed) != 1)
            faults[c] = "round " + std::to_string(round) + ", task " + std::to_string(i) + " ran " +
                        std::to_string(runs[i].load()) + " times";
        }
      }
    });
  for (std::thread& caller : callers) caller.join();
  for (int c = 0; c < Callers; ++c) EXPECT_EQ(faults[c], "") << "caller " << c;
}

}  // namespace
