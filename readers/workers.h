// The threads velconv parses, reads and encodes with: one per core the
// process may run on (taskset), made once and kept. A job is a number of
// tasks, each run exactly once by one of the threads or the caller, and
// RunTasks returns when all have run. A task writes only what belongs to its
// index and never stops the run (no Fail): faults are results, reported by the
// caller in the order of the input.
#pragma once
#include <cstddef>

/// The threads a job runs on, the caller's included (8 under VELCONV_STRESS,
/// to put more threads than cores on the handoffs).
std::size_t WorkerCount();

/// Runs task(i, context) for every i below tasks and returns when all are done;
/// every write of a task happens before RunTasks returns. Callers on several
/// threads at once are safe: while one's job holds the threads, another runs
/// its tasks on its own thread, in order. A task must not call RunTasks.
void RunTasks(std::size_t tasks, void (*task)(std::size_t, void*), void* context);

/// The same for a callable object.
template <typename Task>
void RunTasks(std::size_t tasks, Task& task) {
  RunTasks(tasks, [](std::size_t i, void* context) { (*static_cast<Task*>(context))(i); }, &task);
}

/// Items (records, lines) below which a job is done on the caller alone:
/// waking the threads would take longer than the job.
constexpr std::size_t SerialItems = std::size_t{1} << 14;

/// RunTasks for a job of items items, or the tasks in order on the caller
/// where there are too few: the same writes, so the same results.
template <typename Task>
void RunTasks(std::size_t tasks, Task& task, std::size_t items) {
  if (items < SerialItems) {
    for (std::size_t i = 0; i < tasks; ++i) task(i);
    return;
  }
  RunTasks(tasks, task);
}
