/*
 * Keeps a running account of how far a stream's deliveries lag behind its clock and turns it into
 * outages on request. Each delivery updates the newest stretch, a restart opens another, and Get
 * compares neighbouring stretches without changing them. One lock covers all of this state. The
 * rate converts every frame counted so far, so it has to be set before the first delivery.
 */
#include "tools/session/StreamTimeline.h"

#include <algorithm>

namespace demo {

void StreamTimeline::SetRate(uint32_t rate) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (rate != 0) m_rate = rate;
}

// The caller holds m_lock. Converting the total frame count each time keeps rounding from adding
// up: 44100 frames at 44100 Hz, 1.005 s after the first due time, give 50,000 (5 ms).
int64_t StreamTimeline::DeficitLocked(int64_t time100ns) const {
  return time100ns - m_firstDue100ns - int64_t(m_frames * 10'000'000 / m_rate);
}

void StreamTimeline::Delivered(uint32_t frames, int64_t time100ns) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_started) {
    m_started = true;
    // Counting back by the first buffer's own length makes the first deficit exactly 0.
    m_firstDue100ns = time100ns - int64_t(uint64_t(frames) * 10'000'000 / m_rate);
  }
  m_frames += frames;
  m_lastFrames = frames;
  Stretch& stretch = m_stretches.back();
  stretch.lastDeficit100ns = DeficitLocked(time100ns);
  stretch.lowestDeficit100ns = std::min(stretch.lowestDeficit100ns, stretch.lastDeficit100ns);
  stretch.lastDelivery100ns = time100ns;
  stretch.delivered = true;
}

void StreamTimeline::Restarted() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_restarts;
  // Restarts with no delivery between them share one empty stretch.
  if (m_stretches.back().delivered) m_stretches.emplace_back();
}

StreamTimeline::Figures StreamTimeline::Get(int64_t end100ns) const {
  std::lock_guard<std::mutex> guard(m_lock);
  Figures figures;
  figures.frames = m_frames;
  figures.restarts = m_restarts;
  if (!m_started) return figures;
  figures.firstDue100ns = m_firstDue100ns;
  figures.span100ns = end100ns - m_firstDue100ns;
  auto add = [&](const Stretch& last, int64_t length) {
    if (length < kLeast100ns) return;
    figures.outages.push_back({last.lastDelivery100ns - m_firstDue100ns, length,
                               last.lastDeficit100ns - last.lowestDeficit100ns});
    figures.down100ns += length;
  };
  const Stretch* before = nullptr;
  for (const Stretch& stretch : m_stretches) {
    // An empty stretch still holds INT64_MAX as its lowest deficit, which must not enter the
    // subtraction.
    if (!stretch.delivered) continue;
    if (before != nullptr) {
      add(*before, stretch.lowestDeficit100ns - before->lowestDeficit100ns);
    }
    before = &stretch;
  }
  // Up to a buffer's time after the last delivery is the next buffer filling, and a busy
  // host may complete it late; beyond that the stream had stopped.
  const int64_t filling = int64_t(uint64_t(m_lastFrames) * 10'000'000 / m_rate);
  // With a 10 ms buffer and punctual deliveries, ending 25 ms after the last leaves 15 ms, which
  // is ignored; ending 40 ms after leaves 30 ms, all counted.
  const int64_t trailing = DeficitLocked(end100ns) - before->lowestDeficit100ns - filling;
  if (trailing > kLateBuffer100ns) add(*before, trailing);
  return figures;
}

}  // namespace demo
