// StallWatch.h: finds the moments the machine stopped running threads, so that a benchmark
// that times short pieces of work one by one can count the samples a stall fell into apart.
//
// A virtual machine can stop all of its processors at once for tens of microseconds to tens
// of milliseconds. Such a stall is neither a context switch of the timed thread (the guest
// kernel never sees it) nor absent from the thread's CPU clock (the guest counts the time as
// the thread's), so neither tells it from slow work. A second thread that does nothing but
// read the clock sees it as a gap between two reads; a gap during which that thread was itself
// switched out (busy machine, not a stall) is not recorded. A timed sample whose interval
// overlaps a recorded gap was stalled.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Gaps between two clock reads longer than `threshold` count as stalls.
  explicit StallWatch(std::chrono::nanoseconds threshold = std::chrono::microseconds(20))
      : m_threshold(threshold) {
    m_gaps.resize(kMaxGaps);
    m_thread = std::thread([this] { Run(); });
  }
  ~StallWatch() { Stop(); }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  void Stop() {
    m_stop.store(true, std::memory_order_relaxed);
    if (m_thread.joinable()) m_thread.join();
  }

  // Whether a stall overlapped [from, to]. Call after Stop(), or while running for the gaps
  // recorded so far.
  bool Overlaps(Clock::time_point from, Clock::time_point to) const {
    const size_t count = m_count.load(std::memory_order_acquire);
    // Gaps are recorded in time order: the first gap that ends after `from`.
    const auto end = m_gaps.begin() + ptrdiff_t(count);
    const auto it = std::upper_bound(m_gaps.begin(), end, from,
                                     [](Clock::time_point t, const Gap& g) { return t < g.to; });
    return it != end && it->from < to;
  }
  size_t Stalls() const { return m_count.load(std::memory_order_acquire); }

 private:
  struct Gap {
    Clock::time_point from;
    Clock::time_point to;
  };
  static constexpr size_t kMaxGaps = size_t(1) << 20;

  static long Switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw + usage.ru_nvcsw;
  }

  void Run() {
    long switches = Switches();
    Clock::time_point last = Clock::now();
    while (!m_stop.load(std::memory_order_relaxed)) {
      const Clock::time_point now = Clock::now();
      if (now - last > m_threshold) {
        const long nowSwitches = Switches();
        const size_t count = m_count.load(std::memory_order_relaxed);
        if (nowSwitches == switches && count < kMaxGaps) {
          m_gaps[count] = {last, now};
          m_count.store(count + 1, std::memory_order_release);
        }
        switches = nowSwitches;
        last = Clock::now();  // the check itself is not a gap
        continue;
      }
      last = now;
    }
  }

  std::chrono::nanoseconds m_threshold;
  std::vector<Gap> m_gaps;
  std::atomic<size_t> m_count{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace bench
