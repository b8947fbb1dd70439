// DispatcherLock.cpp: the slow paths of the dispatcher lock and its condition (the futex calls);
// see DispatcherLock.h.
#include "platform/kernel/DispatcherLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kernel::detail {
namespace {

// FUTEX_WAIT_BITSET takes an absolute time-out on CLOCK_MONOTONIC, the steady clock's.
long FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* until) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word),
                 FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, until, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::atomic<uint32_t>& word, int32_t threads) {
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
                threads, nullptr, nullptr, 0);
}

timespec MonotonicTimespec(std::chrono::steady_clock::time_point at) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch())
                         .count();
  if (ns <= 0) return timespec{0, 0};
  return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

}  // namespace

constinit thread_local uint32_t DispatcherLock::t_threadId = 0;

uint32_t DispatcherLock::LookUpThreadId() {
  t_threadId = uint32_t(syscall(SYS_gettid));
  return t_threadId;
}

void DispatcherLock::LockContended() {
  // The kernel marks the word, lends the holder this thread's priority while it waits, and
  // returns with the lock taken (the word then holds this thread's id).
  for (;;) {
    const long taken = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state),
                               FUTEX_LOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0);
    if (taken == 0) {
      // The kernel wrote the word; this load pairs with the holder's release in
      // UnlockContended (and lets a race detector see the hand-over).
      (void)m_state.load(std::memory_order_acquire);
      return;
    }
    // Interrupted, or the holder was leaving: try again. Anything else (the lock taken again
    // by its holder) is a fault of the executive that waiting cannot mend.
    if (errno != EINTR && errno != EAGAIN) std::abort();
  }
}

void DispatcherLock::UnlockContended() {
  // A release that leaves the word as it is (the kernel keeps the waiters' bit in it).
  (void)m_state.fetch_or(0, std::memory_order_release);
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG, 0, nullptr,
                nullptr, 0);
}

void DispatcherCondition::Wake(int32_t threads) { FutexWake(m_sequence, threads); }

void DispatcherCondition::Sleep(DispatcherHeld& held, const Clock::time_point* until) {
  // Read with the lock still held: a notification after the lock is dropped moves it.
  const uint32_t seen = m_sequence.load(std::memory_order_seq_cst);
  m_sleepers.fetch_add(1, std::memory_order_seq_cst);
  held.unlock();
  if (until == nullptr) {
    (void)FutexWait(m_sequence, seen, nullptr);
  } else if (Clock::now() < *until) {
    const timespec deadline = MonotonicTimespec(*until);
    (void)FutexWait(m_sequence, seen, &deadline);
  }
  m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
  held.lock();
}

}  // namespace kernel::detail
