// AudioRenderPin.h: the render streaming pin of a WDM audio filter. The application's
// buffers are played in chunks of at most the configuration's engine block (512 frames for
// the product): the pin clones the buffer under the leading edge, hands the hub's render
// client the chunk at the edge and asks the hub to pull it; the hub mixes it into the
// engine's ring when the client is due and reports it with BufferComplete, from which the pin
// hands the next chunk. A buffer is completed once every chunk of it has been taken.
//
// Entering RUN selects the rate nearest to the format's among the configuration's rates and
// holds it (one of the device context's rate holds, the pin's own) while the pin plays; a
// rate the hub does not then run at fails RUN with STATUS_UNSUCCESSFUL.
//
// When the engine gives up starting the device's stream again while the pin plays, the pin
// stops its client and completes every request it holds, and those that come while it stays
// in RUN, with kStreamFailedStatus; RUN after a PAUSE plays again. When the device is
// surprise-removed while the pin plays, it does the same at once with
// STATUS_DEVICE_NOT_CONNECTED.
//
// When the pool refuses the clone of a new buffer, a 1 ms timer (KsTimer) retries processing
// until a clone is made: nothing else would, since no completion is due with no chunk in the
// hub, and the application may have queued its last buffer.
//
// Threads: Process at DISPATCH_LEVEL under the state lock; chunks are handed and clones
// completed under the clone lock, from Process and from the hub's BufferComplete (which
// holds the hub's list lock); the in-flight count says whether the hub holds a chunk. The
// retry timer is armed and disarmed only under the clone lock (or once no Process can run).
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/AudioPinContext.h"
#include "cadrel/driver/KsTimer.h"
#include "cadrel/engine/RenderStreamClient.h"

namespace cadrel {

class ClientHub;

// Chunks of render data a pin hands the hub before the configuration says otherwise.
inline constexpr uint32_t kRenderSetupFrames = 64;

class AudioRenderPin final : public AudioPinContext {
 public:
  AudioRenderPin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device);
  ~AudioRenderPin() override;

  // The Create dispatch of render pins.
  static NTSTATUS Create(ks::Pin* pin, kernel::Irp* irp);

  // IFilterPin: the client exists and runs.
  bool IsRunning() override;
  // IStreamClientOwner.
  void BufferComplete(StreamClientState& client) override;
  // Marks the client for setting up again on the configuration now current; the next
  // Process does it (a running client cannot be set up again from inside the hub's call).
  void ConfigurationChanged(StreamClientState& client, uint32_t newConfigurationId) override;
  void AddStatus(StreamClientState& client, uint32_t bits) override;
  // A forced stop of the engine (a close or a removal) gives every buffer back; a failure
  // while the client runs ends the stream (AudioPinContext::NoteEngineState).
  void EngineStateChanged(int32_t state) override;

  bool IsSpdifPin() const { return m_spdif; }
  int32_t InFlight() const { return m_inFlight.load(); }
  bool IsRetryTimerArmed() const { return m_timer != nullptr && m_timer->IsArmed(); }

 private:
  NTSTATUS InitializeKind(const AudioFactoryContext& factory) override;
  void CloseKind() override;
  NTSTATUS SetDeviceState(ks::KsState to, ks::KsState from) override;
  NTSTATUS Process() override;
  void Reset() override;

  static void RetryProcessing(void* context);
  // Stops the retry timer (under the clone lock, as every use of it).
  void StopRetry();
  // ACQUIRE's setup of the client on the pin's configuration copy (S/PDIF checks included).
  NTSTATUS SetupClient(RenderStreamClient& client);
  // RUN's rate: the nearest listed rate selected and held.
  NTSTATUS SelectRate();
  // Takes or gives back this pin's hold on the device's rate (once each way).
  void HoldRate(bool hold);
  // Hands chunks from the leading edge until one is in flight or no data is left.
  void FeedLocked(RenderStreamClient& client) REQUIRES(m_cloneLock);
  // The stream the engine gave up, or the device went: the client stopped and every request
  // failed with status.
  void EndFailedStream(RenderStreamClient& client, ClientHub& hub, NTSTATUS status);
  // Hands the hub the chunk in flight again after a restart took it away.
  void PullAgainLocked(RenderStreamClient& client) REQUIRES(m_cloneLock);
  void DeleteFirstCloneLocked() REQUIRES(m_cloneLock);
  // The usable state the feeding path asks for: the device there and at most Started, and
  // no refresh pending (but for the S/PDIF pin).
  bool CanFeed() const;
  RenderStreamClient* Client();

  // Written at PASSIVE_LEVEL under m_clientLock (see AudioCapturePin.h).
  RenderStreamClient* m_client = nullptr;
  KsTimer* m_timer = nullptr;  // 'PcNw'
  std::atomic<int32_t> m_inFlight{0};
  std::atomic<int32_t> m_bytesLeft{0};  // of the first clone, not yet taken by the hub
  std::atomic<uint32_t> m_engineBlockFrames{512};
  bool m_spdif = false;
  std::atomic<bool> m_resetPending{false};
  std::atomic<bool> m_reconfigure{false};
  std::atomic<bool> m_holdsRate{false};
};

}  // namespace cadrel
