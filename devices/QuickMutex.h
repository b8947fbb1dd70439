// QuickMutex.h: the lock of test equipment that the bus's thread takes every simulated
// millisecond (a device's state, a checker's figures), where a test's thread only now and
// then takes it too. Uncontended, taking and leaving it are one atomic instruction each (a
// standard mutex costs tens of instructions a pair in the C library, more than the short
// sections it guards).
// State: 0 free; 1 held; 2 held, and a thread may be waiting. A thread that finds it held
// marks it 2 and sleeps on the word (C++20 atomic wait) until a leaving thread that saw 2
// wakes one sleeper to try again. Not re-entrant, no owner, no spinning. Meets the standard
// Lockable requirements, so std::lock_guard and std::unique_lock take it.
#pragma once

#include <atomic>
#include <cstdint>

namespace devices {

class QuickMutex {
 public:
  QuickMutex() = default;
  QuickMutex(const QuickMutex&) = delete;
  QuickMutex& operator=(const QuickMutex&) = delete;

  void lock() {
    if (!try_lock()) LockContended();
  }
  bool try_lock() {
    uint32_t expected = 0;
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed);
  }
  void unlock() {
    if (m_state.exchange(0, std::memory_order_release) == 2) m_state.notify_one();
  }

 private:
  void LockContended() {
    while (m_state.exchange(2, std::memory_order_acquire) != 0) {
      m_state.wait(2, std::memory_order_relaxed);
    }
  }

  std::atomic<uint32_t> m_state{0};
};

}  // namespace devices
