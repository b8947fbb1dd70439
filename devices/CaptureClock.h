// CaptureClock.h: a simulated device's sample clock, counted in USB frames.
// The device produces its nominal rate scaled by a drift in parts per billion; frames per
// millisecond are the differences of the exact running total, so no remainder is ever lost:
// 44100 Hz gives 44 frames in nine milliseconds of ten and 45 in the tenth, 441 per 10 ms,
// and +100 ppm gives 44104 or 44105 frames per second. Changing the rate or the drift keeps
// the total reached so far and applies the new figures from that millisecond on.
// Also splits a millisecond's frames over the packets of that millisecond (8 microframes at
// high speed with bInterval 1).
// Test equipment: single-threaded use by its device.
#pragma once

#include <cstdint>
#include <span>

namespace devices {

class CaptureClock {
 public:
  explicit CaptureClock(uint32_t rateHz = 48000, int64_t driftPpb = 0);

  // Frames the device produces in its millisecond `ms` (counted from 0 at attach).
  // Calls must not go back before the millisecond of the last rate or drift change.
  uint32_t FramesInMillisecond(uint64_t ms) const;
  // Frames produced in milliseconds [0, ms). Inline: a device asks for the millisecond after
  // the last every millisecond, which is one step of the running total.
  uint64_t FramesBefore(uint64_t ms) const {
    if (m_step != 0 && m_run.ms != UINT64_MAX && ms == m_run.ms + 1) {
      const uint64_t sum = m_run.remainder + m_step;
      m_run = {ms, m_run.frames + sum / kScale, sum % kScale};
      Remember(ms, m_run.frames);
      return m_run.frames;
    }
    return FramesBeforeAnyMs(ms);
  }

  // Both take effect from millisecond `fromMs` on.
  void SetRate(uint32_t rateHz, uint64_t fromMs);
  void SetDriftPpb(int64_t driftPpb, uint64_t fromMs);

  uint32_t RateHz() const { return m_rateHz; }
  // Changes with every change of rate or drift (for those that keep figures derived from it).
  uint32_t Generation() const { return m_generation; }
  int64_t DriftPpb() const { return m_driftPpb; }

  // Spreads `frames` over packets.size() packets: each of the m packets still to fill gets
  // frames-left / m rounded to the nearest whole frame, halves up, the last the rest.
  // 44 frames over 8 packets gives 6,5,6,5,6,5,6,5.
  static void SplitOverPackets(uint32_t frames, std::span<uint32_t> packets);

 private:
  static constexpr uint64_t kScale = 1000000000000ULL;  // ppb x per-second rate -> per ms

  uint64_t FramesBeforeAnyMs(uint64_t ms) const;
  void Remember(uint64_t ms, uint64_t frames) const {
    m_memo[m_memoNext] = {ms, frames};
    m_memoNext ^= 1;
  }
  void Rebase(uint64_t fromMs);
  // The running total's step a millisecond, rate x (10^9 + ppb), when it fits 62 bits
  // (else 0, and every total is worked out afresh).
  void SetStep();

  uint32_t m_rateHz;
  int64_t m_driftPpb;
  uint64_t m_baseMs = 0;      // millisecond where the current figures start
  uint64_t m_baseFrames = 0;  // frames produced before m_baseMs
  // The last two totals worked out: a device asks for the same milliseconds packet after
  // packet. Cleared whenever the figures change.
  struct Memo {
    uint64_t ms = UINT64_MAX;
    uint64_t frames = 0;
  };
  mutable Memo m_memo[2];
  // The running total: frames before m_run.ms and what the division left over, so that the
  // next millisecond's total is one 64-bit step instead of a 128-bit division.
  struct Run {
    uint64_t ms = UINT64_MAX;
    uint64_t frames = 0;
    uint64_t remainder = 0;  // (rate x (10^9 + ppb) x (ms - base)) mod 10^12
  };
  mutable Run m_run;
  uint64_t m_step = 0;
  uint32_t m_generation = 0;
  mutable uint32_t m_memoNext = 0;
};

}  // namespace devices
