// RampCheck.h: the counting ramp the session's signals carry, and the checker that follows a
// stream of frames carrying it.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <cstdint>
#include <mutex>

#include "devices/QuickMutex.h"
#include "devices/Ramp24Blocks.h"
#include "tools/session/RoundTripProbe.h"

namespace demo {

inline constexpr uint32_t kRampMask = 0xFFFFFF;
inline constexpr uint32_t kChannelOffset = 0x100000;

inline uint32_t Read24(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16); }
inline void Write24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// Follows a stream of frames that should carry a counting ramp (24 bits, channel c offset by
// c x 0x100000 from channel 0).
class RampCheck {
 public:
  struct Figures {
    uint64_t frames = 0;
    uint64_t rampFrames = 0;
    uint64_t silentFrames = 0;
    uint64_t leadingSilence = 0;   // silent frames before the first ramp frame
    uint64_t discontinuities = 0;  // ramp frames that did not follow the ramp frame before
    uint64_t skippedFrames = 0;    // ramp values those discontinuities jumped over
    uint64_t inconsistentFrames = 0;  // channels out of step with channel 0
    uint32_t firstValue = 0;
    uint32_t lastValue = 0;
  };

  // One frame of `channels` 24-bit samples (3 bytes each).
  void Frame(const uint8_t* frame, uint32_t channels) { Frames(frame, 1, channels); }
  // `count` frames back to back, checked under one lock.
  void Frames(const uint8_t* frames, uint32_t count, uint32_t channels);
  // Runs of frames that follow each other in the stream (a millisecond's packets), checked
  // under one lock.
  struct Run {
    const uint8_t* frames;
    uint32_t count;
  };
  void Runs(const Run* runs, uint32_t runCount, uint32_t channels);
  Figures Get() const;
  uint64_t Frames() const;
  void SetProbe(RoundTripProbe* probe) { m_probe = probe; }

 private:
  uint32_t ContinueBlocks(const uint8_t* frames, uint32_t count, uint32_t channels);
  void FramesLocked(const uint8_t* frames, uint32_t count, uint32_t channels);
  void Check(const uint8_t* frame, uint32_t channels);
  // Counts the frames from `frame` on that continue the ramp exactly, up to `count`; returns
  // how many.
  uint32_t ContinueRamp(const uint8_t* frame, uint32_t count, uint32_t channels);

  mutable devices::QuickMutex m_lock;
  Figures m_figures;
  RoundTripProbe* m_probe = nullptr;
  devices::Ramp24Blocks m_blocks{1, kChannelOffset};  // holds the pattern of the last run compared
};

}  // namespace demo
