// DriverTime.cpp: see DriverTime.h.
#include "cadrel/driver/DriverTime.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"

namespace cadrel {

namespace {
// Converts performance-counter readings to 100 ns units or nanoseconds, and waits at
// PASSIVE_LEVEL; a frequency of 0 gives 0.
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
}  // namespace

uint64_t QpcTo100ns(uint64_t frequency, uint64_t counter) {
  return frequency == 0 ? 0 : kernel::CountsTo100ns(counter, frequency);
}

uint64_t QpcToNanoseconds(uint64_t frequency, uint64_t counter) {
  if (frequency == 0) return 0;
  // Only the remainder, always below the frequency, meets the large factor: at 10,000,000 Hz,
  // 25,000,003 counts give 2,000,000,000 + 500,000,300 = 2,500,000,300 ns.
  return (counter / frequency) * kNanosecondsPerSecond +
         (counter % frequency) * kNanosecondsPerSecond / frequency;
}

uint64_t Now100ns() {
  int64_t frequency = 0;
  const int64_t counter = kernel::QueryPerformanceCounter(&frequency);
  return frequency > 0 ? QpcTo100ns(uint64_t(frequency), uint64_t(counter)) : 0;
}

void DelayMilliseconds(int32_t ms) {
  if (kernel::CurrentIrql() != PASSIVE_LEVEL || ms <= 0) return;
  (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(ms));
}

}  // namespace cadrel
