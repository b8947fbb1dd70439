// RoundTripLog.h: the round trips a session measured, each beside the latencies the engine
// reported for the stream that carried its frame, and which of them the figures got wrong.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/session/RoundTripProbe.h"

namespace demo {

class RoundTripLog {
 public:
  struct Measurement {
    uint64_t atMs = 0;   // when it was taken, from the session's start
    int64_t frames = 0;  // the round trip measured
    Latencies reported;  // what the engine reported when the frame came back
    Latencies written;   // what it reported when the frame was written
    Latencies held;      // what the clients held when it came back
    // The figures were the path's all the way, and the clients had been told of them.
    bool Equal() const {
      return frames == int64_t(reported.Total()) && written == reported && held == reported;
    }
  };
  // The figures reported changed: `to` from measurement `index` on.
  struct Change {
    size_t index = 0;
    Latencies from, to;
  };

  void Add(const Measurement& measurement) { m_measurements.push_back(measurement); }
  // A probe whose frame did not come back, or came back across a restart.
  void Lose() { ++m_lost; }
  const std::vector<Measurement>& Measurements() const { return m_measurements; }
  uint32_t Lost() const { return m_lost; }
  std::vector<Change> Changes() const;
  // The indexes of the measurements that are not Equal.
  std::vector<size_t> Differing() const;

 private:
  std::vector<Measurement> m_measurements;
  uint32_t m_lost = 0;
};

}  // namespace demo
