// ClientClock.cpp: the kernel's interrupt time in a client process of the kernel host daemon,
// which runs no executive of its own: the machine's monotonic clock in 100 ns units, the
// clock the daemon's real-time executive runs on; and, for the same reason, no executive
// statistics (no stall of an executive thread of this process to put a gap down to).
#include <chrono>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"

namespace kernel {

uint64_t QueryInterruptTime() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
}

ExecutiveMode Executive::Mode() { return ExecutiveMode::Real; }
ExecutiveStats Executive::Stats() { return {}; }

}  // namespace kernel
