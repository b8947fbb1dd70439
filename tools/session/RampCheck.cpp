#include "tools/session/RampCheck.h"

namespace demo {

void RampCheck::Frame(const uint8_t* frame, uint32_t channels) {
  std::lock_guard<std::mutex> guard(m_lock);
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
  std::lock_guard<std::mutex> guard(m_lock);
  return m_figures;
}

uint64_t RampCheck::Frames() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_figures.frames;
}

}  // namespace demo
