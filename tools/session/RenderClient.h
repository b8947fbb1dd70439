// RenderClient.h: the session's render client, which plays the render ramp.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/RenderStreamClient.h"
#include "devices/Ramp24Blocks.h"
#include "tools/session/RampCheck.h"
#include "tools/session/RoundTripProbe.h"

namespace demo {

// The render client: chunks of 24-bit frames of four channels carrying the render ramp, one
// pulled at a time; a restarted stream goes on with the chunk the client waits with.
class RenderClient final : public cadrel::IStreamClientOwner {
 public:
  static constexpr uint32_t kFrames = 64;
  static constexpr uint32_t kChannels = 4;

  void BufferComplete(cadrel::StreamClientState&) override;
  void ConfigurationChanged(cadrel::StreamClientState&, uint32_t) override {}
  void AddStatus(cadrel::StreamClientState&, uint32_t bits) override;
  bool Open(cadrel::ClientHub& hub, const cadrel::AudioStreamerConfiguration& configuration);
  void Close(cadrel::ClientHub& hub);
  // Whether each chunk carries the next stretch of the ramp (the default) or the client hands
  // the same chunk over again.
  void SetRamp(bool ramp) { m_ramp = ramp; }
  // The frames handed to the engine so far.
  uint64_t FramesRendered() const { return m_next.load(); }
  uint64_t Underruns() const { return m_underruns.load(); }
  // A round trip to measure; `capturedFrames` gives the transport's count of captured frames.
  void SetProbe(RoundTripProbe* probe, std::function<uint64_t()> capturedFrames) {
    m_probe = probe;
    m_capturedFrames = std::move(capturedFrames);
  }

 private:
  bool Pull();

  cadrel::ClientHub* m_hub = nullptr;
  cadrel::RenderStreamClient* m_client = nullptr;
  std::vector<uint8_t> m_chunks[2] = {std::vector<uint8_t>(kFrames * kChannels * 3),
                                      std::vector<uint8_t>(kFrames * kChannels * 3)};
  uint32_t m_current = 0;
  bool m_ramp = true;
  // Client frame k carries ramp frame k + 1, written 16 or 32 bytes at a time.
  devices::Ramp24Blocks m_writer{kChannels, kChannelOffset};
  std::atomic<uint64_t> m_next{0};
  std::atomic<uint64_t> m_underruns{0};
  RoundTripProbe* m_probe = nullptr;
  std::function<uint64_t()> m_capturedFrames;
};

}  // namespace demo
