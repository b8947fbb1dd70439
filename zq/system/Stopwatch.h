// Stopwatch.h: LStopwatch, a microsecond stopwatch, and GetMicroseconds, the process's
// monotonic microsecond clock.
//
// GetMicroseconds counts from its first call in the process (which returns 0 or a few
// microseconds) on the monotonic clock; it never jumps with the wall clock and its arithmetic
// cannot overflow within the life of a process. Any thread may call it.
#pragma once

#include <cstdint>

namespace ZQ {

// Microseconds since the first call in the process.
int64_t GetMicroseconds();

// A plain record; used by one thread at a time.
class LStopwatch {
 public:
  LStopwatch() = default;

  // Start time = now, running.
  void Start();
  // Stop time = now, stopped.
  void Stop();
  // Microseconds: now minus the start while running, else the stop minus the start.
  int64_t GetElapsed() const;
  bool IsRunning() const { return m_running; }

 private:
  int64_t m_startUs = 0;
  int64_t m_stopUs = 0;
  bool m_running = false;
};

}  // namespace ZQ
