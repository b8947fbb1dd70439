// DirectAudioClient.h: the low-latency audio client of one control filter (one per
// ControlFilterContext), driven by the direct-stream items and the buffer-size item. A
// user-mode client (the ASIO driver) hands over a double buffer per channel in its own
// memory; the driver captures straight into the input halves, plays straight from the
// output halves, and sets one of two events whenever an input half is complete.
//
// The client's protocol (docs/control-filter.md has it step by step): set the buffer size,
// hand over the input and output buffer tables (32 channels x 2 halves of 32-bit samples per
// direction; both mapped makes the stream client in the hub), the two half events, START.
// The event of half k says that half 1 - k of the input is complete and that half 1 - k of
// the output is due next: the client works on both and then says BUFFER_DONE. STOP, release
// the events and the tables. BUFFER_DONE fails while a status bit is set; the client then
// reads the status word (0x10 shared buffer size changed, 0x20 configuration changed, 0x40
// and 0x80 clock, 0x1 underrun, 0x2 overrun).
//
// Halves and blocks. A half is cut into blocks of at most the configuration's engine block
// (512 frames); the stream client captures one block at a time into the input half and the
// driver plays one block of the output half for each block captured. START makes the last
// block of input half 0 the first to be filled and plays output half 1 first, so the first
// event (half 1) comes one block after the start. A half the client still holds when the
// capture reaches it gets no buffer: its frames wait in the stream client's ring until
// BUFFER_DONE gives the half back; output blocks wait for their half likewise. A client that
// works through such a backlog slower than the device plays lands its output behind the
// device, where it is dropped; at the half it gives back it rejoins the device instead, once
// the whole halves waiting cover a round trip: they are dropped, and its render and sample
// positions move on by as much (the status tells an overrun), so its blocks keep their pairing
// and its round trip stays the reported one.
//
// Buffer sizes (DirectBufferSizes.h) are valid at the current rate between the
// configuration's minimum and its largest client buffer (no larger than a mapped half), in
// steps of the rate's granularity. While no request of a filter has set events, mapped
// buffers or released events, the client has no owner file and works with the driver-wide
// shared size (512 at load); a size set then changes the shared size and tells every direct
// client of the device (status 0x10).
//
// Threads and locks. The property items run at PASSIVE_LEVEL and are serialised by the
// client's mutex ("direct.audio", outermost; nothing the hub or the device calls back takes
// it). The stream client's callbacks (BufferComplete, AddStatus, ConfigurationChanged) come
// at DISPATCH_LEVEL from the hub's capture fan-out under the stream client's lock
// ("hub.client"), which BUFFER_DONE takes too: the half and block bookkeeping is changed
// only under it, or under the mutex while the stream client is stopped. A configuration
// change is applied at PASSIVE_LEVEL in a work item (the client is stopped, set up again and
// started). The device context's walks (AddStatus, OnSampleRateBroadcast, IsRunning) come at
// DISPATCH_LEVEL and read only atomics and the device's configuration.
//
// Releasing a table (or the events, or closing the filter) while streaming first stops and
// removes the stream client and clears the block tables (and takes the events away under the
// stream client's lock); only then are pages unlocked and events dereferenced, so no
// callback touches memory or events that are gone. Releases are honoured in any device
// state: a client frees its memory after them.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DirectBufferSizes.h"
#include "cadrel/driver/LockedUserBuffer.h"
#include "cadrel/driver/PropertyRequest.h"
#include "cadrel/engine/ClientHub.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {

class DeviceContext;

class DirectAudioClient final : public IStreamClientOwner {
 public:
  // The shared buffer size before any client set one, in frames.
  static constexpr uint32_t kInitialSharedBufferFrames = 512;
  // Samples are 32-bit integers, one buffer per channel.
  static constexpr uint32_t kBytesPerSample = 4;

  explicit DirectAudioClient(DeviceContext& device);
  ~DirectAudioClient();
  DirectAudioClient(const DirectAudioClient&) = delete;
  DirectAudioClient& operator=(const DirectAudioClient&) = delete;

  // ===== Buffer size =========================================================================

  // The buffer size used while no direct client owns a size of its own. Any IRQL.
  static uint32_t SharedBufferFrames();
  // Sets it without asking anyone: the kernel host's reset to the load state.
  static void SetSharedBufferFrames(uint32_t frames);
  // KSPROPERTY_DEVICECONTROL_BUFFER_SIZE GET: the shared size while the client has no owner
  // file, else its own size (the shared one while that is 0). Any IRQL.
  uint32_t GetBufferSize() const;
  // KSPROPERTY_DEVICECONTROL_BUFFER_SIZE SET: STATUS_UNSUCCESSFUL unless frames is a valid
  // size. PASSIVE_LEVEL.
  [[nodiscard]] NTSTATUS SetBufferSize(uint32_t frames);
  // The valid size nearest to frames at the current rate (0: none; only the client's own
  // size while it streams). Up to DISPATCH_LEVEL.
  uint32_t NearestBufferSize(uint32_t frames);
  bool IsValidBufferSize(uint32_t frames);
  // A control client of this filter asked for rateHz: it becomes the requested rate, and the
  // client's buffer size is brought into line with it unless the client streams. PASSIVE.
  void SetRequestedRate(uint32_t rateHz);
  // The device runs at rateHz now (a control client of the device set it): as
  // SetRequestedRate, but the device context tells the filters of a changed size. Up to
  // DISPATCH_LEVEL, under the device's control-filter lock.
  BufferSizeChange OnSampleRateBroadcast(uint32_t rateHz);
  // This client set the rate that was just broadcast: its own program knows of the change.
  void OwnRateChange() { m_resetOwed.store(false); }

  // KSPROPERTY_DEVICECONTROL_CLIENT_OPTION: sets the option flag (read nowhere).
  void SetClientOption() { m_clientOption.store(true); }
  bool ClientOption() const { return m_clientOption.load(); }

  // ===== Status ==============================================================================

  // ORs status bits into the status word (KSPROPERTY_DIRECTSTREAM_STATUS reads and clears
  // it); the restart bit is not kept but asks for a restart. Up to DISPATCH_LEVEL.
  void AddStatus(uint32_t bits);
  uint32_t Status() const { return m_status.load(); }
  // The stream client exists and runs. Up to DISPATCH_LEVEL.
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  // The engine gave up restarting audio, so no half event would come any more: a running
  // client is stopped in a work item, the status asks for a reset (0x20) and the half event
  // due next is set, so that the client's BUFFER_DONE is refused and it reads the status.
  // Up to DISPATCH_LEVEL.
  void OnStreamFailed();

  // The direct-stream items of the client (all but clock sources, channel info, rate test
  // and latencies, which are the device's). PASSIVE_LEVEL, in the caller's context.
  NTSTATUS HandleStreamProperty(PropertyRequest& request);

  // The filter goes: pended notification requests complete, streaming stops, the device's
  // control filters hear of it, the tables and events are given back. PASSIVE_LEVEL.
  void Close();

  // ===== IStreamClientOwner (DISPATCH_LEVEL, from the hub) ===================================

  // One block of input is complete (BlockDone).
  void BufferComplete(StreamClientState& client) override;
  void ConfigurationChanged(StreamClientState& client, uint32_t newConfigurationId) override;
  void AddStatus(StreamClientState& client, uint32_t bits) override;

 private:
  // One direction's buffer table: the locked half buffers, index 2 x channel + half.
  struct BufferTable {
    LockedUserBuffer halves[2 * kDirectChannels];
    uint32_t halfFrames = 0;  // while mapped
    uint8_t* Half(uint32_t half, uint32_t channel) const { return halves[2 * channel + half].address; }
    bool AnyLocked() const;
    void Unlock();
  };

  // Items. Every member below the mutex is the mutex's unless said otherwise.
  NTSTATUS MapBuffers(PropertyRequest& request, bool input);
  NTSTATUS ReleaseBuffers(bool input);
  NTSTATUS SetEvents(PropertyRequest& request);
  NTSTATUS ReleaseEvents();
  NTSTATUS Start();
  NTSTATUS Stop();
  NTSTATUS BufferDone();
  NTSTATUS GetPosition(PropertyRequest& request);
  NTSTATUS GetBufferSizes(PropertyRequest& request);
  NTSTATUS WaitNotification(PropertyRequest& request);
  NTSTATUS CompleteNotification();

  // The device context is started in Plug and Play with its model present and started.
  bool IsDeviceStarted() const;
  void RaiseChanged();
  void RecordOwner(const PropertyRequest& request);
  // The limits of the valid sizes now, or at rateHz (0: the current rate); false when no
  // size is valid.
  bool SizeLimits(uint32_t rateHz, BufferSizeLimits& limits);
  uint32_t NearestBufferSizeAt(uint32_t frames, uint32_t rateHz);
  // Makes frames the client's size (and the shared one while it has no owner file).
  BufferSizeChange ApplyBufferSize(uint32_t frames);
  // Brings the size into line with rateHz; see SetRequestedRate.
  BufferSizeChange MatchRate(uint32_t rateHz);
  void Announce(BufferSizeChange change);

  // The smaller half of the tables mapped now (0: none).
  uint32_t SmallestMappedHalf() const;
  void MarkMapped(uint32_t bits);
  // Clears mapping bits; removing the stream client, when it goes, is RemoveStreamClient's.
  void ClearMapped(uint32_t bits);
  void RemoveStreamClient();
  // Stops the stream client in the hub (the device may be in any state).
  void StopStreamClient();
  // newStream: the program's START (a stream of its own), not a restart under its stream.
  NTSTATUS StartLocked(bool newStream);
  // Sets the stream client up for the hub's configuration and the current block size when
  // either changed (force: always). The client must be stopped. False when it cannot be.
  bool ConfigureStreamClient(bool force);
  void ComputeBlocks();
  void Reconfigure();
  // The stream failed (OnStreamFailed): stop, and wake the client. Under the mutex.
  void StopFailedStream();
  // The client's stream client is stopped for good: the status asks for a reset and the half
  // event due next is set, so that its wait ends and its BUFFER_DONE is refused. Under the
  // mutex, with a stream client.
  void WakeForReset();
  // Queues the work item (configuration changes, a failed stream) unless it is queued.
  void QueueWork();
  static void ReconfigureWork(kernel::DeviceObject* device, void* context);

  // Under the stream client's lock (or the mutex with the client stopped).
  void ClearUnfilledInput();  // at a start: the blocks of the first half not captured into
  void FillInputTable();
  void FillOutputTable();
  EngineResult PlayBlock(DirectStreamClient& client);
  // At a half given back: a client whose output falls behind the device drops the whole
  // halves waiting in its capture and moves its positions on by as much.
  void RejoinIfBehind(DirectStreamClient& client);
  // The half events, taken away under the stream client's lock when there is one.
  void TakeEvents(kernel::Event* (&events)[2]);

  DeviceContext& m_device;
  ClientHub* const m_hub;
  kernel::KMutex m_mutex;

  // The file object of the last request that set events, mapped buffers or released events;
  // the client owns a buffer size from then on. Null until then.
  std::atomic<const void*> m_ownerFile{nullptr};
  std::atomic<uint32_t> m_bufferFrames{0};  // the client's own size, 0 until set
  std::atomic<bool> m_clientOption{false};
  std::atomic<uint32_t> m_status{0};
  std::atomic<bool> m_restartPending{false};
  std::atomic<bool> m_streamFailed{false};  // for the work item
  // The rate last broadcast (0: none yet), and whether the device's rate moved under the
  // buffers since: the next START then reports a reset (status 0x20), so that the program
  // learns that its buffers run at another rate.
  std::atomic<uint32_t> m_knownRate{0};
  std::atomic<bool> m_resetOwed{false};
  // A shared buffer size changed while the buffers were mapped, not read yet: every START
  // reports it (status 0x10) until it is read, where a start clears the last run's status.
  std::atomic<bool> m_sizeChangeOwed{false};
  std::atomic<bool> m_running{false};        // the stream client exists and runs
  std::atomic<bool> m_hasStreamClient{false};
  std::atomic<uint32_t> m_framesPerHalf{0};  // the smaller mapped table's half, 0 while none
  std::atomic<uint64_t> m_samplePosition{0};

  uint32_t m_mapped = 0;  // kMapped... bits
  BufferTable m_input;
  BufferTable m_output;
  uint64_t m_eventHandles[2] = {};
  kernel::Event* m_events[2] = {};  // referenced; read by BlockDone under the client lock
  DirectStreamClient* m_client = nullptr;
  AudioConfigurationRef m_configuration;  // what the client is set up for
  uint32_t m_configurationId = kNoConfigurationId;

  // Half and block bookkeeping (see the comment on threads).
  uint32_t m_blocksPerHalf = 1;
  uint32_t m_blockFrames = 0;
  uint32_t m_captureBlock = 0;
  uint32_t m_playBlock = 0;
  uint32_t m_captureHalf = 0;
  uint32_t m_renderHalf = 1;
  int32_t m_inputHalfState[2] = {2, 2};  // 2 given back, 1 handed to the client, 0 filling
  bool m_outputReady[2] = {false, true};
  uint32_t m_deferredBlocks = 0;
  uint64_t m_roundTripFrames = 0;  // input and output latency of the run, once it streams
  bool m_roundTripTaken = false;
  uint32_t m_toggle = 1;  // the next BUFFER_DONE stands for half 1 - toggle
  bool m_firstBlock = false;
  void* m_inputBlocks[kDirectChannels] = {};
  const void* m_outputBlocks[kDirectChannels] = {};

  // Pended WAIT_NOTIFICATION requests.
  kernel::SpinLock m_notificationLock{"direct.notifications"};
  kernel::ListEntry m_notifications;

  // The configuration-change work item: queued at most once at a time.
  kernel::WorkItem* m_workItem = nullptr;
  kernel::SpinLock m_workLock{"direct.work"};
  bool m_workQueued GUARDED_BY(m_workLock) = false;
  kernel::Event m_workIdle{kernel::NotificationEvent, true};  // set while none is queued
};

}  // namespace cadrel
