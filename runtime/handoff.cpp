#include "runtime/handoff.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace {

// Looks at the word between two readings of the clock (a reading costs
// about as much as a pause).
constexpr int LooksBetweenClocks = 16;

static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the word as a plain 32-bit integer");

// The kernel's FUTEX_WAIT sleeps only if the word still holds seen, read
// under the lock of the word's wait queue; FUTEX_WAKE takes the same lock.
// So a wake made after a store either finds the sleeper queued, or the
// sleeper's read comes after the wake and sees the store (or a later one).
void SleepWhile(HandoffWord& word, std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word.Value), FUTEX_WAIT_PRIVATE, seen, nullptr,
          nullptr, 0);
}

void WakeSleepers(HandoffWord& word) {
  // Pairs with the increment of Sleepers in WaitUntilAtLeast (see there): after
  // our seq_cst move of Value, a zero here means no thread can be asleep on
  // the old value, so the system call is saved.
  if (word.Sleepers.load(std::memory_order_seq_cst) != 0) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word.Value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
  }
}

}  // namespace

void WaitUntilAtLeast(HandoffWord& word, std::uint32_t value, int spinMicroseconds) {
  // The acquire loads pair with the release half of the seq_cst moves in
  // Publish and Advance: what the mover wrote before is seen once we see its
  // value.
  if (word.Value.load(std::memory_order_acquire) >= value) return;
  // A spin bounded by time, not by pauses: a pause takes 3 ns on some cores
  // and 40 on others, and a sleep costs the same on both (tens of
  // microseconds from the wake-up call until the sleeper runs, more where
  // the processor is idle and has to be woken first).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
  do {
    for (int i = 0; i < LooksBetweenClocks; ++i) {
      if (word.Value.load(std::memory_order_acquire) >= value) return;
      _mm_pause();
    }
  } while (std::chrono::steady_clock::now() < deadline);
  for (;;) {
    // The sleeper's increment I of Sleepers and its load R of Value, and the
    // mover's store P of Value and its load L of Sleepers, are all seq_cst:
    // they stand in one total order that keeps I before R and P before L.
    // - L before I: then P comes before R, and R, a seq_cst load, reads P's
    //   value or a later one, so we do not sleep on the old value;
    // - I before L: L reads at least our 1 (we take it back only after the
    //   sleep), so the mover calls FUTEX_WAKE after P, and the kernel's own
    //   ordering (SleepWhile) wakes us or keeps us from sleeping.
    // A release store of Value would leave the first case open: it may still
    // sit in the mover's store buffer while its load of Sleepers reads 0, and
    // a sleeper then waits for a wake-up that never comes.
    word.Sleepers.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t now = word.Value.load(std::memory_order_seq_cst);
    if (now < value) SleepWhile(word, now);
    // Relaxed: a mover that still counts us only makes a needless wake call.
    word.Sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (now >= value) return;
  }
}

void Publish(HandoffWord& word, std::uint32_t value) {
  word.Value.store(value, std::memory_order_seq_cst);
  WakeSleepers(word);
}

void Advance(HandoffWord& word) {
  word.Value.fetch_add(1, std::memory_order_seq_cst);
  WakeSleepers(word);
}

void ResetHandoff(HandoffWord& word, std::uint32_t value) { word.Value.store(value, std::memory_order_relaxed); }
