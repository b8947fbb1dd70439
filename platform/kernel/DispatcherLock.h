// DispatcherLock.h: the executive's internal lock (the dispatcher lock) and the condition its
// threads wait on, both over the host's futex.
//
// The executive takes and drops this lock around every DPC it runs, every timer it sets and
// every event it sets while a thread waits, a few times a simulated millisecond, always
// uncontended while one thread runs virtual time. Taking and dropping it inline is one atomic
// instruction each (the host's mutex is two calls into the C library); only a contended lock
// or a waiting thread reaches the futex. A thread that blocks on a contended lock sleeps, no
// spinning. The lock inherits priority (a priority-inheriting futex: the word holds the
// holder's thread id): in real time the tick and DPC threads run at real-time priorities and
// take this lock from every thread, and an ordinary holder that a busy machine preempted would
// otherwise keep them waiting as long as the machine pleases; the waiter lends the holder its
// priority until the holder lets go.
//
// The condition counts its notifications: a waiter reads the count while it still holds the
// lock and sleeps only while the count has not moved, so a notification made after the lock
// was dropped is never lost. Wake-ups may be spurious; every wait here is in a loop on its
// predicate.
//
// Kernel-layer internal (ExecutiveCore.h); driver code never includes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kernel::detail {

class DispatcherLock {
 public:
  constexpr DispatcherLock() = default;
  DispatcherLock(const DispatcherLock&) = delete;
  DispatcherLock& operator=(const DispatcherLock&) = delete;

  void lock() {
    uint32_t expected = kFree;
    if (!m_state.compare_exchange_strong(expected, ThreadId(), std::memory_order_acquire,
                                         std::memory_order_relaxed)) [[unlikely]] {
      LockContended();
    }
  }
  bool try_lock() {
    uint32_t expected = kFree;
    return m_state.compare_exchange_strong(expected, ThreadId(), std::memory_order_acquire,
                                           std::memory_order_relaxed);
  }
  void unlock() {
    // With a waiter the kernel has set its bit in the word: the kernel hands the lock over.
    uint32_t expected = ThreadId();
    if (!m_state.compare_exchange_strong(expected, kFree, std::memory_order_release,
                                         std::memory_order_relaxed)) [[unlikely]] {
      UnlockContended();
    }
  }

 private:
  static constexpr uint32_t kFree = 0;  // else the holder's thread id, and the waiters' bit

  // The calling thread's id, as the priority-inheriting futex wants it.
  static uint32_t ThreadId() {
    const uint32_t id = t_threadId;
    return id != 0 ? id : LookUpThreadId();
  }
  static uint32_t LookUpThreadId();
  void LockContended();
  void UnlockContended();

  __attribute__((tls_model("initial-exec"))) static constinit thread_local uint32_t t_threadId;

  std::atomic<uint32_t> m_state{kFree};
};

using DispatcherHeld = std::unique_lock<DispatcherLock>;

class DispatcherCondition {
 public:
  using Clock = std::chrono::steady_clock;

  constexpr DispatcherCondition() = default;
  DispatcherCondition(const DispatcherCondition&) = delete;
  DispatcherCondition& operator=(const DispatcherCondition&) = delete;

  void notify_one() { Notify(1); }
  void notify_all() { Notify(INT32_MAX); }

  // Drops held, sleeps until notified (or spuriously), takes held again.
  void wait(DispatcherHeld& held) { Sleep(held, nullptr); }
  template <class Predicate>
  void wait(DispatcherHeld& held, Predicate ready) {
    while (!ready()) wait(held);
  }
  std::cv_status wait_until(DispatcherHeld& held, Clock::time_point until) {
    Sleep(held, &until);
    return Clock::now() >= until ? std::cv_status::timeout : std::cv_status::no_timeout;
  }
  // False when the time ran out with ready() still false.
  template <class Predicate>
  bool wait_until(DispatcherHeld& held, Clock::time_point until, Predicate ready) {
    while (!ready()) {
      if (wait_until(held, until) == std::cv_status::timeout) return ready();
    }
    return true;
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(DispatcherHeld& held, std::chrono::duration<Rep, Period> duration,
                Predicate ready) {
    return wait_until(held, Clock::now() + duration, ready);
  }

 private:
  void Notify(int32_t threads) {
    m_sequence.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0) [[unlikely]] Wake(threads);
  }
  void Wake(int32_t threads);
  void Sleep(DispatcherHeld& held, const Clock::time_point* until);

  std::atomic<uint32_t> m_sequence{0};
  std::atomic<uint32_t> m_sleepers{0};
};

}  // namespace kernel::detail
