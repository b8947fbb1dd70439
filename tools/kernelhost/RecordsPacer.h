// RecordsPacer.h: how often the daemon copies its executive's records for its clients.
//
// An ExecutiveRecords request is answered from Executive::Stats, which copies the executive's
// statistics (some 90 KB of stall and routine records) under the dispatcher lock, the lock
// every wait, set and DPC of the driver's real-time threads takes. Any local client may ask as
// often as it likes, so one client asking in a loop would keep those threads waiting for every
// other client's stream. The copies are paced daemon-wide: at most one per kInterval across
// all connections. A request that comes sooner is answered once its connection's thread has
// slept out the rest: only that client waits (a host asks once a run). Each request takes the
// next free turn when it comes, so requests of several connections at once are spread out
// kInterval apart rather than all let through when one interval ends.
//
// The clock and the sleep are given (the daemon's: the steady clock and a real sleep), so a
// test can drive the pace in its own time.
// Threads: any; Wait from several connections' threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace kernelhost {

class RecordsPacer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::steady_clock::duration)>;
  static constexpr std::chrono::milliseconds kInterval{250};

  RecordsPacer(Clock clock, Sleep sleep);

  // Returns when the caller may copy the records: at once when the last turn taken was
  // kInterval or more ago, else after sleeping until then. The turn is the caller's from the
  // moment it asks.
  void Wait();

  // The daemon's one pacer, on the steady clock.
  static RecordsPacer& Daemon();
  // For tests: the daemon's pacer reads `clock` and sleeps by `sleep` from now on (empty: the
  // steady clock and a real sleep), with no turn taken yet.
  static void UseForTest(Clock clock, Sleep sleep);

 private:
  std::mutex m_lock;
  Clock m_clock;
  Sleep m_sleep;
  // When the next turn may be taken; none before the first.
  std::optional<std::chrono::steady_clock::time_point> m_next;
};

}  // namespace kernelhost
