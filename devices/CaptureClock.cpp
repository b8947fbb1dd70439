// CaptureClock.cpp: exact frame counts of a drifting sample clock.
#include "devices/CaptureClock.h"

namespace devices {

namespace {
constexpr int64_t kScale = 1000000000000LL;  // ppb x per-second rate -> per millisecond

// rate x (10^9 + ppb): frames per millisecond times 10^12 (0 for a clock that stands).
__int128 Scaled(uint32_t rateHz, int64_t driftPpb) {
  const __int128 scaled = __int128(rateHz) * (__int128(1000000000) + driftPpb);
  return scaled < 0 ? 0 : scaled;
}
}  // namespace

CaptureClock::CaptureClock(uint32_t rateHz, int64_t driftPpb)
    : m_rateHz(rateHz), m_driftPpb(driftPpb) {}

uint64_t CaptureClock::FramesBefore(uint64_t ms) const {
  if (ms <= m_baseMs) return m_baseFrames;
  for (const Memo& memo : m_memo) {
    if (memo.ms == ms) return memo.frames;
  }
  // Frames in the `ms - base` milliseconds at rate x (1 + ppb / 10^9), rounded down:
  // scaled x elapsed / 10^12, 128-bit so that years of milliseconds at 768 kHz cannot
  // overflow; from one millisecond to the next, the step the remainder allows.
  const __int128 scaled = Scaled(m_rateHz, m_driftPpb);
  if (m_run.ms != UINT64_MAX && ms == m_run.ms + 1 && scaled < (__int128(1) << 62)) {
    const uint64_t sum = m_run.remainder + uint64_t(scaled);
    m_run = {ms, m_run.frames + sum / uint64_t(kScale), sum % uint64_t(kScale)};
  } else {
    const __int128 product = scaled * (ms - m_baseMs);
    m_run = {ms, m_baseFrames + uint64_t(product / kScale), uint64_t(product % kScale)};
  }
  m_memo[m_memoNext] = {ms, m_run.frames};
  m_memoNext ^= 1;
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
