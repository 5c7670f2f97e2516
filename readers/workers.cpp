#include "readers/workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr std::size_t MaxThreads = 64;

// The pool lives for the whole process and is never destroyed: a Fail on the
// main thread exits while the threads sleep, and their mutex and condition
// variable must outlive them.
struct Pool {
  std::mutex Lock;
  std::condition_variable Posted;    // a new job (Generation moved on)
  std::condition_variable Finished;  // Running fell to 0
  // Guarded by Lock:
  std::uint64_t Generation = 0;
  std::size_t Running = 0;  // pool threads not yet done with the current job
  std::size_t Tasks = 0;
  void (*Task)(std::size_t, void*) = nullptr;
  void* Context = nullptr;
  // Hands out the task indices of the current job; the data each task reads
  // and writes is ordered by Lock, not by this counter (see RunTasks).
  std::atomic<std::size_t> Next{0};
  std::size_t Threads = 0;  // pool threads, the caller not counted
  // Guarded by Lock: a caller's job is on the threads. Two readings may run
  // jobs at once; the one that finds the pool taken runs its tasks itself.
  bool Busy = false;
};

Pool* Shared = nullptr;
std::size_t Count = 0;
std::once_flag Started;

void Drain(Pool& pool, std::size_t tasks, void (*task)(std::size_t, void*), void* context) {
  for (;;) {
    const std::size_t i = pool.Next.fetch_add(1, std::memory_order_relaxed);
    if (i >= tasks) return;
    task(i, context);
  }
}

void Serve(Pool* pool) {
  std::uint64_t seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> hold(pool->Lock);
    // Pairs with the Generation increment in RunTasks, made under Lock: a
    // thread that checks the predicate before it sleeps sees the new
    // generation, or sleeps before the increment and is woken by the
    // notify_all that follows it; the unlock-lock pair orders the job's
    // fields written before the increment before this thread's reads.
    pool->Posted.wait(hold, [&] { return pool->Generation != seen; });
    seen = pool->Generation;
    const std::size_t tasks = pool->Tasks;
    const auto task = pool->Task;
    void* const context = pool->Context;
    hold.unlock();
    Drain(*pool, tasks, task, context);
    hold.lock();
    // Pairs with the Finished wait in RunTasks: the decrement is made under
    // Lock after every write of this thread's tasks, so the caller, which
    // reads Running under Lock, sees the tasks' writes once it sees 0.
    if (--pool->Running == 0) pool->Finished.notify_one();
  }
}

void Make() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The cores this process may run on (taskset), not all the machine's.
  std::size_t threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus))
                                                                      : std::max(1u, std::thread::hardware_concurrency());
  if (std::getenv("VELCONV_STRESS") != nullptr) threads = 8;
  threads = std::clamp<std::size_t>(threads, 1, MaxThreads);
  Shared = new Pool;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      std::thread(Serve, Shared).detach();
      ++Shared->Threads;
    } catch (const std::system_error&) {
      break;  // fewer threads: the caller takes the tasks they would have
    }
  }
  Count = Shared->Threads + 1;
}

// Callers on several threads may be first: call_once makes the pool once
// and orders its making before every caller's use of Shared and Count.
void Start() { std::call_once(Started, Make); }

}  // namespace

std::size_t WorkerCount() {
  Start();
  return Count;
}

void RunTasks(std::size_t tasks, void (*task)(std::size_t, void*), void* context) {
  Start();
  Pool& pool = *Shared;
  if (tasks == 0) return;
  if (tasks == 1 || pool.Threads == 0) {
    for (std::size_t i = 0; i < tasks; ++i) task(i, context);
    return;
  }
  {
    std::unique_lock<std::mutex> hold(pool.Lock);
    if (pool.Busy) {
      hold.unlock();
      for (std::size_t i = 0; i < tasks; ++i) task(i, context);
      return;
    }
    pool.Busy = true;
    // Running is 0 here: the job before ended (Busy fell) only once its
    // wait below saw every pool thread finish it, so none still reads the
    // fields being replaced.
    pool.Tasks = tasks;
    pool.Task = task;
    pool.Context = context;
    pool.Next.store(0, std::memory_order_relaxed);
    pool.Running = pool.Threads;
    ++pool.Generation;  // pairs with the Posted wait in Serve
  }
  pool.Posted.notify_all();
  Drain(pool, tasks, task, context);
  std::unique_lock<std::mutex> hold(pool.Lock);
  // Pairs with the decrement in Serve: each pool thread's tasks happen
  // before its decrement, and the decrement before this wait returns.
  pool.Finished.wait(hold, [&] { return pool.Running == 0; });
  pool.Busy = false;
}
