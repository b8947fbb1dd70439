#include "tools/session/RampCheck.h"

#include <bit>
#include <cstring>

namespace demo {

// The frames from `frames` on that go on with the ramp, compared a vector at a time with the
// comparer already set up for their channels (most calls: all of them), counted; returns how
// many. Not while a round trip waits for its frame: each of those goes through Check.
inline uint32_t RampCheck::ContinueBlocks(const uint8_t* frames, uint32_t count,
                                          uint32_t channels) {
  if (m_figures.rampFrames == 0 || m_blocks.Channels() != channels ||
      (m_probe != nullptr && m_probe->Waiting())) {
    return 0;
  }
  const uint32_t next = (m_figures.lastValue + 1) & kRampMask;
  const uint32_t done = m_blocks.Match(next, frames, count);
  if (done != 0) {
    m_figures.frames += done;
    m_figures.rampFrames += done;
    m_figures.lastValue = (next + done - 1) & kRampMask;
  }
  return done;
}

void RampCheck::Frames(const uint8_t* frames, uint32_t count, uint32_t channels) {
  std::lock_guard guard(m_lock);
  const uint32_t done = ContinueBlocks(frames, count, channels);
  if (done != count) FramesLocked(frames + size_t(3) * channels * done, count - done, channels);
}

void RampCheck::Runs(const Run* runs, uint32_t runCount, uint32_t channels) {
  std::lock_guard guard(m_lock);
  for (uint32_t r = 0; r < runCount; ++r) {
    const uint32_t done = ContinueBlocks(runs[r].frames, runs[r].count, channels);
    if (done != runs[r].count) {
      FramesLocked(runs[r].frames + size_t(3) * channels * done, runs[r].count - done, channels);
    }
  }
}

void RampCheck::FramesLocked(const uint8_t* frames, uint32_t count, uint32_t channels) {
  const size_t frameBytes = size_t(3) * channels;
  // Frames that continue the ramp are only counted; anything else (and every frame while a
  // round trip waits for its frame) goes through the full check.
  const bool fast = m_probe == nullptr || !m_probe->Waiting();
  uint32_t f = 0;
  while (f < count) {
    if (fast) f += ContinueRamp(frames + f * frameBytes, count - f, channels);
    if (f == count) break;
    Check(frames + f * frameBytes, channels);
    ++f;
  }
}

namespace {

// How many frames from `frame` on carry the ramp from `next` on, up to `count`, sample by
// sample. Every channel of a frame is compared before the one branch on the frame.
// Frames before the last are read 4 bytes a sample (the byte after each sample is still in
// the frames), the last 3 bytes a sample.
static_assert(std::endian::native == std::endian::little);

uint32_t CountRampFrames(const uint8_t* frame, uint32_t count, uint32_t channels, uint32_t next) {
  uint32_t done = 0;
  for (; done < count; ++done, frame += 3 * channels) {
    // A single channel at 0 is a silent frame, not a ramp frame.
    if (channels == 1 && next == 0) break;
    uint32_t mismatch = 0;
    if (done + 1 < count) {
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t sample;
        std::memcpy(&sample, frame + 3 * c, sizeof sample);
        mismatch |= (sample ^ (next + c * kChannelOffset)) & kRampMask;
      }
    } else {
      for (uint32_t c = 0; c < channels; ++c) {
        mismatch |= Read24(frame + 3 * c) ^ ((next + c * kChannelOffset) & kRampMask);
      }
    }
    if (mismatch != 0) break;
    next = (next + 1) & kRampMask;
  }
  return done;
}

}  // namespace

uint32_t RampCheck::ContinueRamp(const uint8_t* frame, uint32_t count, uint32_t channels) {
  if (m_figures.rampFrames == 0) return 0;
  const uint32_t next = (m_figures.lastValue + 1) & kRampMask;
  uint32_t done = 0;
  if (devices::Ramp24Blocks::Handles(channels)) {
    // 16 bytes at a time up to the first frame that differs; that frame (and a single
    // channel's 0) goes sample by sample below.
    if (m_blocks.Channels() != channels) m_blocks = devices::Ramp24Blocks(channels, kChannelOffset);
    done = m_blocks.Match(next, frame, count);
  }
  if (done < count) {
    done += CountRampFrames(frame + size_t(3) * channels * done, count - done, channels,
                            (next + done) & kRampMask);
  }
  if (done != 0) {
    m_figures.frames += done;
    m_figures.rampFrames += done;
    m_figures.lastValue = (next + done - 1) & kRampMask;
  }
  return done;
}

void RampCheck::Check(const uint8_t* frame, uint32_t channels) {
  ++m_figures.frames;
  bool silent = true;
  for (uint32_t c = 0; c < channels; ++c) silent = silent && Read24(frame + 3 * c) == 0;
  if (silent) {
    ++m_figures.silentFrames;
    if (m_figures.rampFrames == 0) ++m_figures.leadingSilence;
    return;
  }
  const uint32_t value = Read24(frame);
  for (uint32_t c = 1; c < channels; ++c) {
    if (Read24(frame + 3 * c) != ((value + c * kChannelOffset) & kRampMask)) {
      ++m_figures.inconsistentFrames;
      break;
    }
  }
  if (m_probe != nullptr) m_probe->OnCapture(value, m_figures.frames - 1);
  if (m_figures.rampFrames == 0) {
    m_figures.firstValue = value;
  } else if (value != ((m_figures.lastValue + 1) & kRampMask)) {
    ++m_figures.discontinuities;
    m_figures.skippedFrames += (value - m_figures.lastValue - 1) & kRampMask;
  }
  m_figures.lastValue = value;
  ++m_figures.rampFrames;
}

RampCheck::Figures RampCheck::Get() const {
  std::lock_guard guard(m_lock);
  return m_figures;
}

uint64_t RampCheck::Frames() const {
  std::lock_guard guard(m_lock);
  return m_figures.frames;
}

}  // namespace demo
