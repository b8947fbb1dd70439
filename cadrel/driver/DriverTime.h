// DriverTime.h: the driver's time helpers: performance-counter readings in 100 ns units and
// in nanoseconds, and a delay for code that may wait.
#pragma once

#include <cstdint>

namespace cadrel {

// counter ticks of a counter running at `frequency` per second, in 100 ns units and in
// nanoseconds, rounded down and without overflow for any counter a machine reaches (whole
// seconds are scaled apart from the remainder). 0 for a frequency of 0. Any IRQL.
uint64_t QpcTo100ns(uint64_t frequency, uint64_t counter);
uint64_t QpcToNanoseconds(uint64_t frequency, uint64_t counter);

// The performance counter now, in 100 ns units (the time base of the pins' positions and of
// MIDI time stamps). Any IRQL.
uint64_t Now100ns();

// Waits `ms` milliseconds (alertable, in the kernel's relative convention) at PASSIVE_LEVEL;
// does nothing above it, or for ms of 0 or less.
void DelayMilliseconds(int32_t ms);

}  // namespace cadrel
