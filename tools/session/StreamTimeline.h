// StreamTimeline.h: when a stream delivered its frames, against the executive's clock, so
// that a session can say how long its stream was down, when, and what share of the time it
// streamed.
//
// A running stream delivers `rate` frames a second. At each delivery the timeline takes the
// stream's deficit: the time since the first frame was due minus the time the frames delivered
// so far stand for. A busy host completes buffers late and then catches up, which raises the
// deficit for a moment; frames that never come (the stream was down) raise it for good. So
// each stretch between two restarts is judged by its lowest deficit, and a restart's outage is
// how much the lowest deficit grew from the stretch before it to the stretch after it. A
// stream that stops delivering before the session ends (by more than a late buffer) was
// down for the rest.
//
// Thread-safe: deliveries and restarts arrive on executive threads, Get on any thread.
// Test and demonstration equipment: standard library.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace demo {

class StreamTimeline {
 public:
  struct Outage {
    int64_t at100ns = 0;      // the last delivery before it, from the first frame's due time
    int64_t length100ns = 0;  // the time no frame stood for
    // How late that delivery came: its frames' time less the stream's, against the most
    // punctual delivery of its stretch. A stall that held it lay over that span.
    int64_t lastLate100ns = 0;
  };
  struct Figures {
    uint64_t frames = 0;          // frames delivered
    int64_t firstDue100ns = 0;    // executive time the first frame was due: outages count from it
    int64_t span100ns = 0;        // from the first frame's due time to the session's end
    int64_t down100ns = 0;        // the outages' lengths added up
    uint64_t restarts = 0;        // restarts the stream reported
    std::vector<Outage> outages;  // in time order
  };

  // Outages shorter than this are not counted: deliveries on a busy host jitter by about a
  // buffer, and a restart that lost no time is no outage.
  static constexpr int64_t kLeast100ns = 10'000;  // 1 ms
  // How late a buffer may complete on a busy host without the stream having stopped; what
  // follows the last delivery counts as down only beyond it.
  static constexpr int64_t kLateBuffer100ns = 200'000;  // 20 ms

  void SetRate(uint32_t rate);
  // `frames` frames arrived, the last of them at `time100ns` (executive time).
  void Delivered(uint32_t frames, int64_t time100ns);
  // The stream restarted; deliveries from now on belong to the next stretch.
  void Restarted();
  // The figures for a session that ends at `end100ns` (executive time).
  Figures Get(int64_t end100ns) const;

 private:
  struct Stretch {
    int64_t lowestDeficit100ns = INT64_MAX;
    int64_t lastDeficit100ns = 0;
    int64_t lastDelivery100ns = 0;  // executive time
    bool delivered = false;
  };

  int64_t DeficitLocked(int64_t time100ns) const;

  mutable std::mutex m_lock;
  uint32_t m_rate = 44100;
  bool m_started = false;
  int64_t m_firstDue100ns = 0;  // executive time the first frame was due
  uint64_t m_frames = 0;
  uint32_t m_lastFrames = 0;  // of the last delivery
  uint64_t m_restarts = 0;
  std::vector<Stretch> m_stretches = std::vector<Stretch>(1);
};

}  // namespace demo
