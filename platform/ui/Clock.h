// The clock the event loop and the input timestamps run on, in milliseconds.
//
// The loop never reads the machine's clock itself: the program passes SteadyClock, tests and
// the headless backend a ManualClock that moves only when told (or when the headless backend
// waits for the next timer, which jumps it there).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ui {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() const = 0;
};

class SteadyClock final : public Clock {
 public:
  uint64_t NowMs() const override {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
};

// Thread-safe: other threads may read it while the loop's thread moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t startMs = 0) : m_nowMs(startMs) {}
  uint64_t NowMs() const override { return m_nowMs.load(std::memory_order_acquire); }
  void Advance(uint64_t ms) { m_nowMs.fetch_add(ms, std::memory_order_acq_rel); }
  // Moves forward to `ms`; never backwards.
  void AdvanceTo(uint64_t ms) {
    uint64_t now = NowMs();
    while (now < ms && !m_nowMs.compare_exchange_weak(now, ms, std::memory_order_acq_rel)) {
    }
  }

 private:
  std::atomic<uint64_t> m_nowMs;
};

}  // namespace ui
