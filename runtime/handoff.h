// A word that threads move forward and other threads wait on: the handoffs of
// the worker threads (a chunk read, summed, freed; a pass begun and ended).
// Its value only grows between resets. A waiter spins a while, then sleeps in
// the kernel on the word itself, and every move of the word wakes whoever
// sleeps on it: no wake-up is lost, whatever the timing (the argument is in
// handoff.cpp, where the loads and stores stand).
#pragma once
#include <atomic>
#include <cstdint>

struct HandoffWord {
  std::atomic<std::uint32_t> Value{0};
  std::atomic<std::uint32_t> Sleepers{0};  ///< threads that may be asleep on Value
};

/// Returns once Value >= value; everything written before the Publish or
/// Advance that made it so is then seen. Spins for about spinMicroseconds
/// (at least a few looks) before the first sleep.
void WaitUntilAtLeast(HandoffWord& word, std::uint32_t value, int spinMicroseconds);
/// Value = value, and every sleeper wakes to look again.
void Publish(HandoffWord& word, std::uint32_t value);
/// Value += 1 (from any number of threads at once), and every sleeper wakes.
void Advance(HandoffWord& word);
/// Sets Value without a wake-up: only while no thread waits on the word or
/// moves it (before the threads that use it are told to start).
void ResetHandoff(HandoffWord& word, std::uint32_t value);
