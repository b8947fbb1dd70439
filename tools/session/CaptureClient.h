// CaptureClient.h: the session's capture client, which checks every frame it receives.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/StreamClient.h"
#include "tools/session/RampCheck.h"
#include "tools/session/StreamTimeline.h"

namespace demo {

// The capture client: 10 ms buffers of 24-bit stereo, each checked and handed back.
class CaptureClient final : public cadrel::IStreamClientOwner {
 public:
  static constexpr uint32_t kFrames = 441;
  static constexpr uint32_t kChannels = 2;

  void BufferComplete(cadrel::StreamClientState& client) override;
  void ConfigurationChanged(cadrel::StreamClientState&, uint32_t) override {}
  void AddStatus(cadrel::StreamClientState&, uint32_t bits) override;

  bool Open(cadrel::ClientHub& hub, const cadrel::AudioStreamerConfiguration& configuration);
  void Close(cadrel::ClientHub& hub);
  uint64_t LostFrames() { return m_client != nullptr ? m_client->GetLostFrames() : 0; }
  // Frames of the capture stream so far: those checked and those in the buffer being filled.
  uint64_t Position();
  RampCheck& Check() { return m_check; }
  // When the buffers came, against the executive's clock (only while checking).
  StreamTimeline& Timeline() { return m_timeline; }
  // Whether received frames are checked (the default) or only handed back.
  void SetChecking(bool checking) { m_checking = checking; }
  uint64_t Restarts() const { return m_restarts.load(); }
  uint64_t Overruns() const { return m_overruns.load(); }
  // Packets that told the clients to read the latencies again.
  uint64_t LatencyChanges() const { return m_latencyChanges.load(); }

 private:
  cadrel::StreamClient* m_client = nullptr;
  std::vector<uint8_t> m_buffers[2] = {std::vector<uint8_t>(kFrames * 3 * kChannels),
                                       std::vector<uint8_t>(kFrames * 3 * kChannels)};
  uint32_t m_current = 0;
  bool m_checking = true;
  RampCheck m_check;
  StreamTimeline m_timeline;
  std::atomic<uint64_t> m_restarts{0};
  std::atomic<uint64_t> m_overruns{0};
  std::atomic<uint64_t> m_latencyChanges{0};
};

}  // namespace demo
