// ClientHub.h: the hub between the mix engine and every host-side stream client (the WDM
// capture and render pins, the direct audio client). It is the engine's listener: every
// captured packet fans out to the running capture clients and serves the render clients that
// are due; render clients are pulled through the engine's ring. The hub counts running
// clients: the first to start asks the engine to stream, the last to stop lets it stop.
//
// IRQL: OnCapture at DISPATCH_LEVEL (isochronous completion); client requests at PASSIVE or
// DISPATCH_LEVEL; nothing on the data path allocates (clients are allocated when added,
// their rings when configured).
//
// Owns its clients (pool tag 'PcNw') from Add... to Remove...; borrows the mix engine for its
// whole life and the listener from SetListener on.
//
// Lock order, outer to inner: hub.list (both client lists; held by the capture fan-out, and
// by a capture client's start and stop, which therefore wait for a delivery in progress) ->
// hub.active (the active count and running transitions) -> hub.client (one capture client's
// delivery) -> hub.state (one client's fields); the engine's mix.main comes after all of them
// (clients render from inside their callbacks). hub.config (the configuration copy) is taken
// alone or innermost.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/DirectStreamClient.h"
#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/MixEngine.h"
#include "cadrel/engine/RenderStreamClient.h"
#include "cadrel/engine/StreamClient.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace cadrel {

// The device context, as the hub reports to it.
class IEngineListener {
 public:
  // kEngineStarting or a stop (kEngineStopped, kEngineStoppedForced, kEngineFailed). Up to
  // DISPATCH_LEVEL.
  virtual void OnEngineStateChanged(int32_t state) = 0;
  virtual void OnRateChanged(uint32_t configurationId, uint32_t rate) = 0;

 protected:
  ~IEngineListener() = default;
};

// Where a client's output goes: the engine's ring, under the hub's configuration.
class IRenderSource {
 public:
  // Mixes `frames` frames at `position` (moved on by `frames`); `buffer` holds interleaved
  // frames of `channels` channels, or with `channels` 0 a table of one planar buffer per
  // render channel. Results as MixEngine::WriteRender: 0 or above rendered, -2 underrun,
  // kResultPending when the position is not placed or the configuration changed.
  virtual EngineResult Render(int64_t& position, const void* buffer, uint32_t frames,
                              uint32_t format, uint32_t channels, uint32_t firstChannel) = 0;

 protected:
  ~IRenderSource() = default;
};

class RenderStreamClient;

// For tests that must show a race deterministically: called by the capture fan-out after it
// has written a render client's chunk and before it tells the owner (BufferComplete), on the
// fan-out's thread with the hub's list lock held; nullptr (the default) calls nothing.
using RenderChunkWrittenHook = void (*)(RenderStreamClient& client);
inline std::atomic<RenderChunkWrittenHook> g_renderChunkWrittenHook{nullptr};

class ClientHub final : public IEngineClient, public IRenderSource {
 public:
  // Registers with the engine as its listener and copies its configuration (PASSIVE_LEVEL).
  explicit ClientHub(MixEngine& engine);
  // Unregisters from the engine. Clients still added are removed and freed.
  ~ClientHub();
  ClientHub(const ClientHub&) = delete;
  ClientHub& operator=(const ClientHub&) = delete;

  void SetListener(IEngineListener* listener);

  // --- IEngineClient (called by the mix engine) ---
  void OnConfigurationChanged(const AudioConfigurationRef& configuration) override;
  int32_t OnCapture(uint32_t configurationId, const void* const* data, uint32_t frames,
                    int64_t position, uint32_t flags) override;
  void OnRateChanged(uint32_t configurationId, uint32_t rate) override;
  // True while any client runs. Reads the active count without its lock: the engine asks
  // from under mix.main, which the fan-out takes inside the hub's locks.
  bool IsStreaming() override;
  // Forwards the state to the listener and to every client's owner, after taking every
  // render client's place away: the next packet places it in the new stream.
  void OnEngineState(int32_t state, uint32_t argument) override;

  // --- IRenderSource ---
  EngineResult Render(int64_t& position, const void* buffer, uint32_t frames, uint32_t format,
                      uint32_t channels, uint32_t firstChannel) override;
  IRenderSource& GetRenderSource() { return *this; }

  // --- Clients (PASSIVE_LEVEL for adding and removing) ---

  // A new client, linked into its list; nullptr when it cannot be allocated.
  StreamClient* AddCaptureClient(IStreamClientOwner& owner);
  DirectStreamClient* AddDirectClient(IStreamClientOwner& owner);
  RenderStreamClient* AddRenderClient(IStreamClientOwner& owner);
  // Stop, unlink and free a client. The owner gets no callback for it afterwards.
  void RemoveCaptureClient(StreamClient* client);
  void RemoveDirectClient(DirectStreamClient* client);
  void RemoveRenderClient(RenderStreamClient* client);

  // Starts or stops a capture or direct client: 1 when it already is in that state;
  // kResultFail when starting a client whose buffer is below the minimum for the current rate.
  // Takes hub.list, which the capture fan-out holds: not from an owner's callback.
  EngineResult SetClientActive(StreamClient& client, bool run);
  // While held (calls nest), the stream counts as wanted whatever the clients do: a client
  // that restarts in place (stopped and started again at once) keeps it so. Meanwhile the
  // last client's stop asks the engine for nothing, IsStreaming stays true (a rate change
  // is refused as while the client runs), and a packet that finds no client running keeps
  // the stream going. Let go with no client running, the engine is asked to stop.
  void HoldStreaming(bool hold);
  // Stops a render client: 1 when it was not running, else 0. heldChunk (when given) tells
  // whether the client was waiting with a chunk the hub had not written yet: only then did
  // the stop take a chunk out of the hub's hands. A chunk the fan-out has written has its
  // BufferComplete on the way, on the fan-out's thread, whatever the stop.
  EngineResult DeactivateRenderClient(RenderStreamClient& client, bool* heldChunk = nullptr);
  // Asks for the render client's buffer to be played (starting the client when needed).
  // Returns the render result when it was rendered at once, kResultPending when it will be
  // rendered from the capture fan-out (BufferComplete follows), -2 for an underrun, or
  // kResultFail while the client already waits.
  EngineResult PullRenderClient(RenderStreamClient& client);

  uint32_t GetActiveClientCount();
  // The hub's configuration (null before the first one); hold it while using it.
  AudioConfigurationRef GetAudioConfiguration();
  // The configuration's smallest client buffer at the engine's current rate (0 when the rate
  // is not in the hub's configuration).
  uint32_t GetMinimumBufferFrames();
  // Selects rate `rateIndex` of the current configuration unless clients stream; returns the
  // rate in force and sets configurationId to the engine's. The device is switched later
  // (MixEngine::SelectRate). Up to DISPATCH_LEVEL.
  uint32_t SelectSampleRate(uint32_t& configurationId, uint32_t rateIndex);
  // The same, with the device switched before the call returns (MixEngine::SwitchRate): a
  // rate the device refuses is not in force. PASSIVE_LEVEL, with none of the streaming
  // engine's locks held.
  uint32_t SwitchSampleRate(uint32_t& configurationId, uint32_t rateIndex);
  // A direct client's stream ended (its program stopped it): what it wrote into the engine's
  // ring that the device has not been sent yet is silenced, so that none of it is played
  // after the stop, nor heard by the client's next stream however soon that starts (the
  // engine runs on through a stop). Not while another client that renders runs: its own
  // output is mixed into the same frames. Not from an owner's callback (takes hub.list).
  void SilenceStoppedDirectOutput();
  // The engine's read position from which a direct client starting a stream of its program
  // is placed (StreamClient::PlaceFrom), so that nothing of a direct stream stopped before
  // comes back into it through the device's loopback: a packet past the frames that stream
  // had been sent when its output was silenced (a device's own path from its outputs back to
  // its inputs holds back a frame or two of what it was sent, packets being 44 and 45 frames
  // at 44.1 kHz). 0 (at the first packet) when no stopped stream was silenced. Any IRQL.
  uint64_t NewStreamReadPosition();
  // Moves a placed client's position on by `frames`; kResultFail when it is not placed.
  EngineResult AdvancePosition(StreamClientState& client, int64_t frames);
  // How far a placed client's next render write is behind the device's read position, in
  // frames (MixEngine::RenderFramesBehind); 0 when it is not.
  uint64_t RenderFramesBehind(StreamClientState& client);

 private:
  // Renders the client's buffer into the engine at its position.
  EngineResult PullRenderData(RenderStreamClient& client);
  // The same with the client's state lock held; FinishPull follows once it is released.
  EngineResult PullRenderDataLocked(RenderStreamClient& client) REQUIRES(client.m_stateLock);
  // Asks the engine to run for a pull left pending, or reports an underrun to the owner.
  void FinishPull(RenderStreamClient& client, EngineResult result);
  // Links a new capture-side client (null is ignored) at the head of the capture list.
  void LinkCaptureClient(StreamClient* client);
  void Unlink(StreamClient* client);
  static void Destroy(StreamClient* client);

  MixEngine& m_engine;
  std::atomic<IEngineListener*> m_listener{nullptr};

  kernel::SpinLock m_configLock{"hub.config"};
  AudioConfigurationRef m_configuration GUARDED_BY(m_configLock);
  // Its ConfigurationID, read by the data path without the lock.
  std::atomic<uint32_t> m_configurationId{kNoConfigurationId};

  kernel::SpinLock m_listLock{"hub.list"};
  StreamClient* m_captureClients GUARDED_BY(m_listLock) = nullptr;  // newest first
  RenderStreamClient* m_renderClients GUARDED_BY(m_listLock) = nullptr;

  kernel::SpinLock m_activeLock{"hub.active"};
  // Changed only under m_activeLock; read without it by IsStreaming.
  std::atomic<uint32_t> m_activeCount{0};
  std::atomic<uint32_t> m_streamingHolds{0};  // HoldStreaming
  // Where the device had been sent frames up to when the last stopped direct stream's output
  // was silenced (0: none was).
  std::atomic<uint64_t> m_silencedDirectOutput{0};
};

}  // namespace cadrel
