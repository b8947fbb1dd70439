// Event.cpp: the event over a mutex and a condition variable.
#include "zq/base/Event.h"

#include <chrono>

namespace ZQ {

Event::Event(bool autoReset) : m_autoReset(autoReset) {}

// Notifies under the mutex: a waiter that gets through may destroy the event as soon as it
// can take the mutex, so nothing of the event may be touched after it is released.
bool Event::Set() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_signalled = true;
  if (m_autoReset) {
    m_signal.notify_one();
  } else {
    m_signal.notify_all();
  }
  return true;
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_signalled = false;
}

uint32_t Event::Wait(uint32_t milliseconds) {
  m_waiters.fetch_add(1, std::memory_order_acq_rel);
  uint32_t result = WAIT_OBJECT_0;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto signalled = [this] { return m_signalled; };
    if (milliseconds == INFINITE) {
      m_signal.wait(lock, signalled);
    } else if (!m_signal.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)) {
      result = WAIT_TIMEOUT;
    }
    if (result == WAIT_OBJECT_0 && m_autoReset) m_signalled = false;
  }
  m_waiters.fetch_sub(1, std::memory_order_acq_rel);
  return result;
}

}  // namespace ZQ
