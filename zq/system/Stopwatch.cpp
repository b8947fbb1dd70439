// Stopwatch.cpp: the microsecond clock on the monotonic clock.
#include "zq/system/Stopwatch.h"

#include <chrono>

namespace ZQ {

int64_t GetMicroseconds() {
  // The clock counts nanoseconds in 64 bits (292 years) and the conversion divides, so no
  // product can overflow; the base is taken once, under the language's static-init lock.
  static const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               base)
      .count();
}

void LStopwatch::Start() {
  m_startUs = GetMicroseconds();
  m_running = true;
}

void LStopwatch::Stop() {
  m_stopUs = GetMicroseconds();
  m_running = false;
}

int64_t LStopwatch::GetElapsed() const {
  return (m_running ? GetMicroseconds() : m_stopUs) - m_startUs;
}

}  // namespace ZQ
