// DirectStreamClient.h: the stream client of the direct audio client. It captures like every
// capture client, into planar 32-bit-or-narrower blocks (one buffer per channel, from a table
// of per-channel pointers), and renders its output blocks through the hub's render source.
//
// IRQL: PullRender runs at DISPATCH_LEVEL (from the capture fan-out) or PASSIVE_LEVEL (when
// the owner hands back a buffer half). A pull holds the client's busy word, at DISPATCH_LEVEL
// whatever level it was called at; stopping the client spins until no pull is in progress,
// so a stop never overlaps a pull.
#pragma once

#include <cstdint>

#include "cadrel/engine/StreamClient.h"

namespace cadrel {

class IRenderSource;

class DirectStreamClient final : public StreamClient {
 public:
  explicit DirectStreamClient(IStreamClientOwner& owner) : StreamClient(owner, true) {}

  // Planar blocks of `frames` frames from capture channel 0, as many channels as the
  // configuration captures. kResultFail when frames exceed the configuration's largest client
  // buffer; otherwise as StreamClient::Configure.
  EngineResult Configure(const AudioStreamerConfiguration& configuration, uint32_t frames,
                         uint32_t bytesPerSample);
  void SetRenderSource(IRenderSource* source) { m_renderSource = source; }
  // Renders one block of the client's frames from outputTable (one pointer per client render
  // channel, null entries skipped) at the client's position, and moves the position on.
  // kResultFail without a render source, while another pull runs, or when not running;
  // otherwise the render result (negative results are reported as an underrun).
  EngineResult PullRender(const void* const* outputTable);

 protected:
  void SetRunning(bool run) override;

 private:
  IRenderSource* m_renderSource = nullptr;
};

}  // namespace cadrel
