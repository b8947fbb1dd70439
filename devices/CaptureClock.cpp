// CaptureClock.cpp: exact frame counts of a drifting sample clock.
#include "devices/CaptureClock.h"

namespace devices {

namespace {
// Frames in `ms` milliseconds at rate x (1 + ppb / 10^9): rate x (10^9 + ppb) x ms / 10^12,
// rounded down. 128-bit so that years of milliseconds at 768 kHz cannot overflow.
uint64_t FramesIn(uint64_t ms, uint32_t rateHz, int64_t driftPpb) {
  const __int128 scaled = __int128(rateHz) * (__int128(1000000000) + driftPpb);
  if (scaled <= 0) return 0;
  return uint64_t(scaled * ms / __int128(1000000000000LL));
}
}  // namespace

CaptureClock::CaptureClock(uint32_t rateHz, int64_t driftPpb)
    : m_rateHz(rateHz), m_driftPpb(driftPpb) {}

uint64_t CaptureClock::FramesBefore(uint64_t ms) const {
  if (ms <= m_baseMs) return m_baseFrames;
  for (const Memo& memo : m_memo) {
    if (memo.ms == ms) return memo.frames;
  }
  const uint64_t frames = m_baseFrames + FramesIn(ms - m_baseMs, m_rateHz, m_driftPpb);
  m_memo[m_memoNext] = {ms, frames};
  m_memoNext ^= 1;
  return frames;
}

uint32_t CaptureClock::FramesInMillisecond(uint64_t ms) const {
  return uint32_t(FramesBefore(ms + 1) - FramesBefore(ms));
}

void CaptureClock::Rebase(uint64_t fromMs) {
  m_baseFrames = FramesBefore(fromMs);
  m_baseMs = fromMs;
  m_memo[0] = m_memo[1] = Memo{};
  ++m_generation;
}

void CaptureClock::SetRate(uint32_t rateHz, uint64_t fromMs) {
  Rebase(fromMs);
  m_rateHz = rateHz;
}

void CaptureClock::SetDriftPpb(int64_t driftPpb, uint64_t fromMs) {
  Rebase(fromMs);
  m_driftPpb = driftPpb;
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
