// Event.h: the framework's event object, with the platform's wait results.
//
// An event is signalled by Set and released by Wait: an auto-reset event lets exactly one
// waiter through per Set and clears itself; a manual-reset event stays signalled and lets
// every waiter through. It counts the threads waiting on it. Used by any thread; a thread
// that got through may destroy it at once, even while the thread that set it is still in Set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ZQ {

// The platform's wait results and its endless time-out.
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 0x102;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

class Event {
 public:
  // Created not signalled.
  explicit Event(bool autoReset);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event; true on success.
  bool Set();
  // Waits until the event is signalled or `milliseconds` pass (INFINITE: no time-out).
  // Returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
  uint32_t Wait(uint32_t milliseconds);
  // Returns the event to not signalled.
  void Reset();
  // A wait with no time-out: true when the event was signalled. On an auto-reset event a
  // true answer consumes the signal; a manual-reset event stays signalled.
  bool IsSet() { return Wait(0) != WAIT_TIMEOUT; }

  // Threads inside Wait at this moment.
  int32_t GetWaiterCount() const { return m_waiters.load(std::memory_order_acquire); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_signal;
  bool m_signalled = false;  // guarded by m_mutex
  const bool m_autoReset;
  std::atomic<int32_t> m_waiters{0};
};

}  // namespace ZQ
