// CaptureClock.cpp: exact frame counts of a drifting sample clock.
#include "devices/CaptureClock.h"

namespace devices {

namespace {

// rate x (10^9 + ppb): frames per millisecond times 10^12 (0 for a clock that stands).
__int128 Scaled(uint32_t rateHz, int64_t driftPpb) {
  const __int128 scaled = __int128(rateHz) * (__int128(1000000000) + driftPpb);
  return scaled < 0 ? 0 : scaled;
}
}  // namespace

CaptureClock::CaptureClock(uint32_t rateHz, int64_t driftPpb)
    : m_rateHz(rateHz), m_driftPpb(driftPpb) {
  SetStep();
}

void CaptureClock::SetStep() {
  const __int128 scaled = Scaled(m_rateHz, m_driftPpb);
  m_step = scaled < (__int128(1) << 62) ? uint64_t(scaled) : 0;
}

uint64_t CaptureClock::FramesBeforeAnyMs(uint64_t ms) const {
  if (ms <= m_baseMs) return m_baseFrames;
  for (const Memo& memo : m_memo) {
    if (memo.ms == ms) return memo.frames;
  }
  // Frames in the `ms - base` milliseconds at rate x (1 + ppb / 10^9), rounded down:
  // scaled x elapsed / 10^12, 128-bit so that years of milliseconds at 768 kHz cannot
  // overflow (the millisecond after the last is FramesBefore's step of the remainder).
  const __int128 product = Scaled(m_rateHz, m_driftPpb) * (ms - m_baseMs);
  m_run = {ms, m_baseFrames + uint64_t(product / kScale), uint64_t(product % kScale)};
  Remember(ms, m_run.frames);
  return m_run.frames;
}

uint32_t CaptureClock::FramesInMillisecond(uint64_t ms) const {
  return uint32_t(FramesBefore(ms + 1) - FramesBefore(ms));
}

void CaptureClock::Rebase(uint64_t fromMs) {
  m_baseFrames = FramesBefore(fromMs);
  m_baseMs = fromMs;
  m_memo[0] = m_memo[1] = Memo{};
  m_run = Run{};
  ++m_generation;
}

void CaptureClock::SetRate(uint32_t rateHz, uint64_t fromMs) {
  Rebase(fromMs);
  m_rateHz = rateHz;
  SetStep();
}

void CaptureClock::SetDriftPpb(int64_t driftPpb, uint64_t fromMs) {
  Rebase(fromMs);
  m_driftPpb = driftPpb;
  SetStep();
}

void CaptureClock::SplitOverPackets(uint32_t frames, std::span<uint32_t> packets) {
  uint32_t left = frames;
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint32_t remaining = uint32_t(packets.size() - i);
    const uint32_t share = remaining == 1 ? left : (2 * left + remaining) / (2 * remaining);
    packets[i] = share;
    left -= share;
  }
}

}  // namespace devices
