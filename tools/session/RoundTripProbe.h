// RoundTripProbe.h: one loopback round trip of the session harness, measured in frames of the
// capture stream, beside the latencies the engine reported for the stream that carried it.
//
// A frame's round trip is where it comes back in the capture stream minus where it was due
// in the render stream, both on one axis: the transport's count of captured frames. The
// render client writes a chunk where the engine's render write position stood, give or take
// the frames it is ahead of it (its pending frames); its first frame is due at the transport
// count of that packet plus those frames. Where it comes back is a capture client index;
// the capture client's index and the transport's count differ by a constant (the frames
// captured before the client was served). The transport counts a packet's frames before the
// clients receive them, so the capture client reads that constant on its own thread once the
// packet that brought the frame back is all in its buffers (OnDelivered). So the figure
// does not depend on when the client was asked for the chunk, only on the path.
//
// When the frame is written and when it comes back, the probe takes a look at the session
// (see Look): the latencies the engine reports at that moment and those the clients hold, and
// a count of the starts and restarts so far. Taken on the clients' own threads while the
// stream runs, so that the figures are those of the stream that carried the frame.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace demo {

// Input and output latencies in frames, as the engine reports them.
struct Latencies {
  uint32_t input = 0;
  uint32_t output = 0;
  uint32_t Total() const { return input + output; }
  bool operator==(const Latencies&) const = default;
};

class RoundTripProbe {
 public:
  struct Look {
    uint64_t starts = 0;  // restarts and latency changes counted so far
    Latencies reported;   // what the engine reports now
    Latencies held;       // what the clients hold (read at the start and when told of a change)
  };
  // Called when the frame is written and when it comes back, on the clients' threads.
  void SetLook(std::function<Look()> look) { m_look = std::move(look); }

  void Arm() { m_state.store(kArmed); }
  bool WantsRender() const { return m_state.load() == kArmed; }
  // The render ramp's `value` was written due at `dueAt` on the transport's count.
  void OnRender(uint32_t value, int64_t dueAt) {
    int expected = kArmed;
    if (!m_state.compare_exchange_strong(expected, kWriting)) return;
    if (m_look) m_atRender = m_look();
    m_value.store(value);
    m_dueAt.store(dueAt);
    m_state.store(kWritten);
  }
  // Written and waiting for the frame to come back.
  bool Waiting() const { return m_state.load() == kWritten; }
  // The capture client received `value` as its frame `captureIndex`.
  void OnCapture(uint32_t value, uint64_t captureIndex) {
    if (m_state.load() != kWritten || value != m_value.load()) return;
    if (m_look) m_atReturn = m_look();
    m_arrivedAt.store(int64_t(captureIndex));
    m_state.store(kArrived);
  }
  // Back, waiting for OnDelivered.
  bool Arrived() const { return m_state.load() == kArrived; }
  // The capture client has every frame of the packets counted so far: the transport's count
  // minus its index is `captureOffset`.
  void OnDelivered(int64_t captureOffset) {
    if (m_state.load() != kArrived) return;
    m_captureOffset.store(captureOffset);
    m_state.store(kDone);
  }
  bool Done() const { return m_state.load() == kDone; }
  // Frames; -1 before the frame came back.
  int64_t Result() const {
    return Done() ? m_arrivedAt.load() + m_captureOffset.load() - m_dueAt.load() : -1;
  }
  // The looks taken when the frame was written and when it came back (once Done).
  const Look& AtRender() const { return m_atRender; }
  const Look& AtReturn() const { return m_atReturn; }

 private:
  enum { kIdle, kArmed, kWriting, kWritten, kArrived, kDone };
  std::atomic<int> m_state{kIdle};
  std::atomic<uint32_t> m_value{0};
  std::atomic<int64_t> m_dueAt{0};
  std::atomic<int64_t> m_arrivedAt{0};
  std::atomic<int64_t> m_captureOffset{0};
  std::function<Look()> m_look;
  Look m_atRender;  // written before the state says kWritten
  Look m_atReturn;  // written before the state says kDone
};

}  // namespace demo
