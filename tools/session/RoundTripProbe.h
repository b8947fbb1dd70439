// RoundTripProbe.h: one loopback round trip of the session harness, measured in frames of the
// capture stream.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <atomic>
#include <cstdint>

namespace demo {

// One round trip measured in loopback: how many frames the capture client receives between
// the render client writing a frame and that frame coming back to it. Armed once; the render
// client names the first frame of the next chunk it writes, the capture side waits for it.
class RoundTripProbe {
 public:
  void Arm() { m_state.store(kArmed); }
  bool WantsRender() const { return m_state.load() == kArmed; }
  void OnRender(uint32_t value, uint64_t captureFrames) {
    int expected = kArmed;
    if (!m_state.compare_exchange_strong(expected, kWritten)) return;
    m_value.store(value);
    m_writtenAt.store(captureFrames);
  }
  void OnCapture(uint32_t value, uint64_t captureFrames) {
    if (m_state.load() != kWritten || value != m_value.load()) return;
    m_result.store(int64_t(captureFrames - m_writtenAt.load()));
    m_state.store(kDone);
  }
  // Written and waiting for the frame to come back.
  bool Waiting() const { return m_state.load() == kWritten; }
  // Frames, or -1 before the frame came back.
  int64_t Result() const { return m_state.load() == kDone ? m_result.load() : -1; }

 private:
  enum { kIdle, kArmed, kWritten, kDone };
  std::atomic<int> m_state{kIdle};
  std::atomic<uint32_t> m_value{0};
  std::atomic<uint64_t> m_writtenAt{0};
  std::atomic<int64_t> m_result{0};
};

}  // namespace demo
