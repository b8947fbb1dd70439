// FastMutex.cpp: the slow path of FastMutex::Lock.
#include "zq/base/FastMutex.h"

namespace ZQ {

void FastMutex::LockContended() {
  // Whoever takes the lock here leaves the state at 2: waiters may still be asleep, and
  // the next Unlock must signal for them.
  while (m_state.exchange(2, std::memory_order_acquire) != 0) m_event.Wait(INFINITE);
}

}  // namespace ZQ
