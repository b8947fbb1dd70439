// CaptureClient.h: the session's capture client, which checks every frame it receives.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/StreamClient.h"
#include "tools/session/RampCheck.h"
#include "tools/session/RoundTripProbe.h"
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
  // Of them, those that told of a restart too: a restarted stream's first packet.
  uint64_t LatencyChangesOnRestart() const { return m_latencyChangesOnRestart.load(); }
  // A round trip probe to tell when a packet's frames are all in; `capturedFrames` gives the
  // transport's count of captured frames. Set before the client opens.
  void SetProbe(RoundTripProbe* probe, std::function<uint64_t()> capturedFrames) {
    m_probe = probe;
    m_capturedFrames = std::move(capturedFrames);
    m_check.SetProbe(probe);
  }
  // How the client reads the latencies: once when it opens and again whenever a packet tells
  // it they changed, as a client that keeps them does (none: it keeps none).
  void SetLatencyReader(std::function<Latencies()> read) { m_readLatencies = std::move(read); }
  // The latencies the client read last.
  Latencies HeldLatencies() const {
    const uint64_t held = m_heldLatencies.load();
    return {uint32_t(held >> 32), uint32_t(held)};
  }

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
  std::atomic<uint64_t> m_latencyChangesOnRestart{0};
  std::function<Latencies()> m_readLatencies;
  RoundTripProbe* m_probe = nullptr;
  std::function<uint64_t()> m_capturedFrames;
  std::atomic<uint64_t> m_heldLatencies{0};  // input << 32 | output

  void ReadLatencies();
};

}  // namespace demo
