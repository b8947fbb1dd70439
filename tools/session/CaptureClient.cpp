/*
 * Receives the capture stream in two buffers that take turns: when one completes it is checked and
 * timed, then the other is submitted. Status bits feed atomic counters and trigger a new reading
 * of the latencies. Open must succeed before buffers flow, with the probe and latency reader set
 * ahead of it.
 */
#include "tools/session/CaptureClient.h"

#include "platform/kernel/Time.h"

namespace demo {

void CaptureClient::BufferComplete(cadrel::StreamClientState& client) {
  const std::vector<uint8_t>& full = m_buffers[m_current];
  if (m_checking) {
    m_check.Frames(full.data(), kFrames, kChannels);
    m_timeline.Delivered(kFrames, int64_t(kernel::QueryInterruptTime()));
  }
  // Flips between 0 and 1; the full buffer has been checked by now, so it can be refilled on the
  // next turn.
  m_current ^= 1;
  (void)static_cast<cadrel::StreamClient&>(client).SubmitBuffer(m_buffers[m_current].data(),
                                                                kFrames);
  // The frames of the packet that completed the buffer beyond it are in the next one now.
  if (m_probe != nullptr && m_probe->Arrived() && m_capturedFrames) {
    m_probe->OnDelivered(int64_t(m_capturedFrames()) - int64_t(Position()));
  }
}

void CaptureClient::AddStatus(cadrel::StreamClientState&, uint32_t bits) {
  if ((bits & cadrel::kCaptureFlagRestart) != 0) {
    m_restarts.fetch_add(1);
    m_timeline.Restarted();
  }
  if ((bits & cadrel::kClientStatusOverrun) != 0) m_overruns.fetch_add(1);
  if ((bits & cadrel::kCaptureFlagLatencyChanged) != 0) {
    ReadLatencies();
    m_latencyChanges.fetch_add(1);
    if ((bits & cadrel::kCaptureFlagRestart) != 0) m_latencyChangesOnRestart.fetch_add(1);
  }
}

void CaptureClient::ReadLatencies() {
  if (!m_readLatencies) return;
  const Latencies now = m_readLatencies();
  // Both values share one atomic word, so a reader gets a matching pair: input 2 and output 5 are
  // stored as 0x200000005.
  m_heldLatencies.store(uint64_t(now.input) << 32 | now.output);
}

bool CaptureClient::Open(cadrel::ClientHub& hub,
                         const cadrel::AudioStreamerConfiguration& configuration) {
  m_client = hub.AddCaptureClient(*this);
  if (m_client == nullptr ||
      m_client->Configure(configuration, kFrames, 3, kChannels, 0) != cadrel::kResultOk) {
    return false;
  }
  m_current = 0;
  ReadLatencies();
  m_timeline.SetRate(configuration.Rate(0));
  // The first buffer is in place before the client goes active, and a failed submission leaves it
  // inactive.
  return m_client->SubmitBuffer(m_buffers[0].data(), kFrames) == cadrel::kResultOk &&
         hub.SetClientActive(*m_client, true) >= 0;
}

void CaptureClient::Close(cadrel::ClientHub& hub) {
  if (m_client != nullptr) hub.RemoveCaptureClient(m_client);
  m_client = nullptr;
}

uint64_t CaptureClient::Position() {
  const uint32_t filled = m_client != nullptr ? m_client->GetFilled() : 0;
  // The marker for no buffer counts as zero frames, not as its own value.
  return m_check.Frames() + (filled == cadrel::kNoBufferFilled ? 0 : filled);
}

}  // namespace demo
