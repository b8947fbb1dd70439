// FastMutex.h: a small non-re-entrant lock on one atomic word and an auto-reset event.
//
// State: 0 free; 1 held, nobody waiting; 2 held, threads may be waiting. An uncontended
// Lock and Unlock are one exchange each and never touch the event. A thread that found the
// lock taken marks the state 2 and sleeps on the event; every Unlock that finds 2 signals
// it once, which wakes one sleeper to try again. There is no owner and no spinning: a
// thread that takes the lock a second time waits for ever, so it suits short sections that
// call nothing that could take it again.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/ThreadAnnotations.h"
#include "zq/base/Event.h"

namespace ZQ {

class CAPABILITY("mutex") FastMutex {
 public:
  FastMutex() : m_event(true) {}
  FastMutex(const FastMutex&) = delete;
  FastMutex& operator=(const FastMutex&) = delete;

  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    if (m_state.exchange(1, std::memory_order_acquire) != 0) LockContended();
  }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (m_state.exchange(0, std::memory_order_release) == 2) m_event.Set();
  }

  // 0, 1 or 2 as above; for diagnostics and tests.
  uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }

 private:
  void LockContended();

  std::atomic<uint32_t> m_state{0};
  Event m_event;
};

}  // namespace ZQ
