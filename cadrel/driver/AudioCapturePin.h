// AudioCapturePin.h: the capture streaming pin of a WDM audio filter. Each buffer an
// application queues is cloned off the leading edge and handed, in turn, to the pin's capture
// client of the client hub, which converts the device's input into it; when the hub reports
// the buffer full (BufferComplete) the pin completes it and hands the next one.
//
// Buffers below the hub's minimum: the hub runs a client only with at least its minimum
// buffer frames (16 at 44100 Hz for the product). A smaller buffer, or the small rest of one,
// is served through the pin's scratch buffer: the client fills the minimum frames there, the
// pin copies what fits into the application's buffer and carries the rest over into the
// next one, so the stream stays whole whatever the buffer size. The scratch buffer holds the
// configuration's largest minimum frames in 32-bit samples of the pin's channels, sized when
// the pin is made and grown at ACQUIRE when the configuration or format asks for more.
//
// When the engine gives up starting the device's stream again while the pin captures, the
// pin stops its client and completes every buffer it holds, and those that come while it
// stays in RUN, with no data and kStreamFailedStatus; RUN after a PAUSE captures again.
// When the device is surprise-removed while the pin captures, it does the same at once with
// STATUS_DEVICE_NOT_CONNECTED (the device context asks every pin for processing).
//
// When the application has no buffer queued, a 1 ms timer (KsTimer) retries processing until
// one arrives; meanwhile the client keeps capturing into the scratch buffer. The same timer
// retries when the pool refuses a buffer's clone, until the clone is made.
//
// Threads: Process runs at DISPATCH_LEVEL under the state lock; the hub calls BufferComplete
// at DISPATCH_LEVEL with its list, active and client locks held, and the pin takes its clone
// lock inside them. Starting and stopping the client (the hub's active lock) happens outside
// the clone lock. The timer is armed and disarmed only under the clone lock (or once no
// Process can run), so one context at a time uses it.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/AudioPinContext.h"
#include "cadrel/driver/KsTimer.h"
#include "cadrel/engine/StreamClient.h"

namespace cadrel {

class ClientHub;

class AudioCapturePin final : public AudioPinContext {
 public:
  AudioCapturePin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device);
  ~AudioCapturePin() override;

  // The Create dispatch of capture pins.
  static NTSTATUS Create(ks::Pin* pin, kernel::Irp* irp);

  // IFilterPin: the client exists and runs.
  bool IsRunning() override;
  // IStreamClientOwner.
  void BufferComplete(StreamClientState& client) override;
  // Marks the client for setting up again on the configuration now current; the next
  // Process does it (a running client cannot be set up again from inside the hub's call).
  void ConfigurationChanged(StreamClientState& client, uint32_t newConfigurationId) override;
  // Bit kCaptureFlagRestart restarts the client at the next Process; the others are kept.
  void AddStatus(StreamClientState& client, uint32_t bits) override;
  // A failure while the client runs ends the stream (AudioPinContext::NoteEngineState).
  void EngineStateChanged(int32_t state) override;

  uint32_t ScratchBytes() const { return m_scratchBytes; }
  bool IsRetryTimerArmed() const { return m_timer != nullptr && m_timer->IsArmed(); }
  uint32_t DdiVersion() const { return m_ddiVersion; }

 private:
  // What the pin keeps with each clone (its context bytes).
  struct CloneState {
    uint32_t frames;  // whole frames the buffer holds
    uint32_t filled;  // frames written so far
  };
  static CloneState* StateOf(ks::StreamPointer* clone) {
    return static_cast<CloneState*>(clone->Context);
  }

  NTSTATUS InitializeKind(const AudioFactoryContext& factory) override;
  void CloseKind() override;
  NTSTATUS SetDeviceState(ks::KsState to, ks::KsState from) override;
  NTSTATUS Process() override;
  void Reset() override;

  static void RetryProcessing(void* context);
  // Sizes the scratch buffer for the current configuration and format (PASSIVE_LEVEL, client
  // stopped). False when the pool refuses.
  bool EnsureScratch();
  void ConfigureClient(StreamClient& client);
  // The frames a scratch-served buffer gets: the hub's minimum, within the scratch buffer.
  uint32_t ScratchFrames();
  // Clones every frame from the leading edge on, counting them into the write offset; the
  // first new clone, or nullptr. Stops the retry timer when there was a frame.
  ks::StreamPointer* TakeFramesLocked() REQUIRES(m_cloneLock);
  // Hands the client the rest of `clone` when it holds at least the scratch frames, else
  // the scratch buffer.
  void HandBufferLocked(StreamClient& client, ks::StreamPointer* clone) REQUIRES(m_cloneLock);
  // Asks for a settling pass (below); runs it, and the passes others ask for meanwhile, unless
  // another caller runs them already. Never with the clone lock held.
  void RequestSettle(StreamClient& client);
  // One pass: a buffer the client completed is accounted (a scratch buffer's frames wait as
  // carried-over frames, a clone is full), then, while the client holds no buffer, waiting
  // frames are copied into the oldest clone, full clones complete, and the client gets its
  // next buffer, or none when the application has queued none (its own ring then keeps
  // what arrives until Process finds a buffer).
  void SettleLocked(StreamClient& client) REQUIRES(m_cloneLock);
  void CompleteCloneLocked(ks::StreamPointer* clone) REQUIRES(m_cloneLock);
  // The stream the engine gave up, or the device went: the client stopped and every buffer
  // failed with status.
  void EndFailedStream(StreamClient* client, ClientHub* hub, NTSTATUS status);
  // Every clone back to the application with no data (status STATUS_DEVICE_NOT_CONNECTED
  // when the device is gone); the scratch state and the offsets cleared.
  void CancelClonesLocked() REQUIRES(m_cloneLock);
  StreamClient* Client();

  uint32_t m_ddiVersion = 0x06000000;
  KsTimer* m_timer = nullptr;  // 'PcNw'
  uint8_t* m_scratch = nullptr;  // 'PcNw', zeroed
  uint32_t m_scratchBytes = 0;
  // Written at PASSIVE_LEVEL under m_clientLock; read by Process and the callbacks, which
  // run only while it is set (from ACQUIRE to STOP).
  StreamClient* m_client = nullptr;
  // The client holds a buffer of the pin that has not been accounted yet.
  bool m_handed GUARDED_BY(m_cloneLock) = false;
  bool m_clientInScratch GUARDED_BY(m_cloneLock) = false;
  uint32_t m_scratchPendingFrames GUARDED_BY(m_cloneLock) = 0;
  uint32_t m_overflowFrames GUARDED_BY(m_cloneLock) = 0;
  std::atomic<bool> m_restartPending{false};
  std::atomic<bool> m_reconfigure{false};
  // Settling passes asked for and not yet run: the caller that raises it from 0 runs them
  // all, so a BufferComplete from inside the client's SubmitBuffer (a buffer complete at
  // once), or from another processor while Process settles, becomes one more pass.
  std::atomic<uint32_t> m_settleRequests{0};
};

}  // namespace cadrel
