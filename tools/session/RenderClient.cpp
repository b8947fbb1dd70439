#include "tools/session/RenderClient.h"

namespace demo {

void RenderClient::AddStatus(cadrel::StreamClientState&, uint32_t bits) {
  if ((bits & cadrel::kClientStatusUnderrun) != 0) m_underruns.fetch_add(1);
}

void RenderClient::BufferComplete(cadrel::StreamClientState&) {
  // The hub has just written the chunk of the last pull, at its render write position plus
  // the frames the client was ahead of it: the client is now that chunk ahead.
  if (m_probe != nullptr && m_probe->WantsRender() && m_next.load() >= kFrames) {
    const int64_t ahead = m_client->GetPendingFrames() - int64_t(kFrames);
    m_probe->OnRender(uint32_t(m_next.load() - kFrames + 1) & kRampMask,
                      int64_t(m_capturedFrames()) + ahead);
  }
  Pull();
}

bool RenderClient::Open(cadrel::ClientHub& hub,
                        const cadrel::AudioStreamerConfiguration& configuration) {
  m_hub = &hub;
  m_client = hub.AddRenderClient(*this);
  return m_client != nullptr &&
         m_client->SetupRender(configuration, kFrames, 3, kChannels, 0) == cadrel::kResultOk &&
         Pull();
}

void RenderClient::Close(cadrel::ClientHub& hub) {
  if (m_client != nullptr) hub.RemoveRenderClient(m_client);
  m_client = nullptr;
}

bool RenderClient::Pull() {
  (void)m_client->TakeRestart();  // the hub places the client afresh in a restarted stream
  std::vector<uint8_t>& chunk = m_chunks[m_ramp ? (m_current ^= 1) : m_current];
  const uint64_t first = m_next.load();
  if (m_ramp) (void)m_writer.Write(uint32_t(first + 1) & kRampMask, chunk.data(), kFrames);
  if (m_client->SetBuffer(chunk.data(), kFrames) != cadrel::kResultOk) return false;
  m_next.fetch_add(kFrames);
  const cadrel::EngineResult result = m_hub->PullRenderClient(*m_client);
  return result == cadrel::kResultOk || result == cadrel::kResultPending || result == -2;
}

}  // namespace demo
