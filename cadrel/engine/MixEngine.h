// MixEngine.h: the per-device core of the audio path. It keeps the device-side render ring,
// into which every host client mixes its output and from which the isochronous render
// requests take their data; it receives every captured packet, hands it to the client hub,
// feeds loopback capture channels from the render ring, mixes captured input into the outputs
// through the routing matrix, keeps per-channel peak meters, and clears the render ring
// behind the device's read position.
//
// No thread. Callers: the streaming engine's isochronous callbacks (ProcessCapturePacket,
// GetRenderPacket, ReleaseRenderCopy; DISPATCH_LEVEL), the client hub (WriteRender and run
// requests; up to DISPATCH_LEVEL), the device model (configuration, rates, matrix, peaks, run
// switch; PASSIVE_LEVEL) and the streaming engine's start and stop work (PASSIVE_LEVEL).
//
// Owns the render ring (pool tag 'XiMw'), the routing matrix and the two peak lists (tag
// 'PcNw'). Borrows its owner for its whole life and its listener (the client hub) between the
// two SetListener calls that register and unregister it.
//
// Locks, outer to inner: mix.capture (a whole capture packet) -> [the hub's locks, taken by
// the listener during delivery] -> mix.main (configuration, ring positions, matrix, rate) ->
// mix.runswitch (run switch) and mix.main -> mix.peaks (one per peak list). The listener is
// never called with mix.main held, so a client may render from inside its capture callback.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/MixMatrix.h"
#include "cadrel/engine/PoolRef.h"
#include "cadrel/engine/SampleConverter.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace cadrel {

// A held configuration snapshot: the record and everything it owns stay valid while held.
using AudioConfigurationRef = PoolRef<const AudioStreamerConfiguration>;

// ConfigurationID when no configuration is held.
inline constexpr uint32_t kNoConfigurationId = 0xFFFFFFFF;

// Flag of a captured packet: the first packet after a restart; clients must restart.
inline constexpr uint32_t kCaptureFlagRestart = 0x100;
// Flag of a captured packet: the round trip in use changed with this start (clients read the
// latencies again).
inline constexpr uint32_t kCaptureFlagLatencyChanged = 0x200;

// States passed to IEngineClient::OnEngineState.
inline constexpr int32_t kEngineStopped = 0;        // audio stopped
inline constexpr int32_t kEngineStoppedForced = 1;  // audio stopped by a close or a removal
inline constexpr int32_t kEngineStarting = 2;       // positions reset, audio about to start
inline constexpr int32_t kEngineFailed = 3;  // audio stopped for good: its restarts failed

// The streaming engine, as the mix engine reaches it. Called from under the mix engine's spin
// locks (DISPATCH_LEVEL) unless stated; an operation that needs PASSIVE_LEVEL queues its work.
class IMixEngineOwner {
 public:
  // True while isochronous audio streams.
  virtual bool IsAudioRunning() = 0;
  // The configuration the engine now uses (none of the engine's locks held).
  virtual void SetAudioConfiguration(const AudioConfigurationRef& configuration) = 0;
  // Switches the device to rate `rateIndex` of configuration `configurationId`. At
  // DISPATCH_LEVEL (from SelectRate) the switch is queued and success means queued; at
  // PASSIVE_LEVEL (from SwitchRate) it is done before the call returns and success means the
  // device has the rate.
  virtual NTSTATUS SetSampleRate(uint32_t configurationId, uint32_t rateIndex) = 0;
  // 0 stops audio; any other value starts it unless it runs.
  virtual void SetEngineRun(uint32_t value) = 0;
  // Largest frames of one 1 ms packet at `rate`: rate / 1000 * 2 + 8.
  virtual uint32_t GetPacketFrameBound(uint32_t rate) = 0;
  // Callback delay, milliseconds (0 to 10; 3 by default).
  virtual uint32_t GetCallbackDelay() = 0;
  virtual uint32_t GetMaxCallbackDelay() = 0;
  // The bus's current frame, read without waiting; false when it cannot be read (no bus, or
  // the rings do not stream). Called with none of the engine's locks held.
  virtual bool GetBusFrame(uint32_t* frame) = 0;

 protected:
  ~IMixEngineOwner() = default;
};

// The engine's listener (the client hub). Never called with mix.main held.
class IEngineClient {
 public:
  // A new configuration is in force (up to DISPATCH_LEVEL; none of the engine's locks held).
  virtual void OnConfigurationChanged(const AudioConfigurationRef& configuration) = 0;
  // One captured packet (DISPATCH_LEVEL, under mix.capture): data[g] is frame 0 of capture
  // group g (loopback groups point into the render ring; an entry may be null), `frames`
  // frames long; `position` is where clients write render data now (without render channels:
  // the capture stream's frame count before this packet). Returns the frames until
  // some client next needs attention (at least 1), or -1 when nobody takes the packet.
  virtual int32_t OnCapture(uint32_t configurationId, const void* const* data, uint32_t frames,
                            int64_t position, uint32_t flags) = 0;
  virtual void OnRateChanged(uint32_t configurationId, uint32_t rate) = 0;
  // True while any client runs. Must not take a lock that is held while rendering into the
  // engine (it is asked under mix.main and mix.runswitch).
  virtual bool IsStreaming() = 0;
  // kEngineStarting (argument: the packet frames) or a stop (kEngineStopped,
  // kEngineStoppedForced, kEngineFailed).
  virtual void OnEngineState(int32_t state, uint32_t argument) = 0;

 protected:
  ~IEngineClient() = default;
};

class MixEngine {
 public:
  explicit MixEngine(IMixEngineOwner& owner);
  ~MixEngine();
  MixEngine(const MixEngine&) = delete;
  MixEngine& operator=(const MixEngine&) = delete;

  // --- Configuration and state (PASSIVE_LEVEL unless stated) ---

  // Makes `configuration` current (the engine holds the snapshot): rebuilds the render ring,
  // the matrix (identity for client channels, silent capture rows; the first 64 rows when
  // there are more) and the peak lists, then tells the listener and the owner. rateIndex -1
  // keeps the current rate when the new list has it (else index 0); an index out of range
  // counts as 0. Results: 0; kResultRingFailed (-3) when the ring could not be configured;
  // kResultOutOfMemory when the matrix, the pending-copy table or a peak list could not be
  // allocated; kResultFail while audio runs, or for no configuration or one without rates.
  // Up to DISPATCH_LEVEL (the device model calls it under its lock). What it allocates is
  // made before the main lock is taken and swapped in under it, and what that replaced is
  // freed after it: the packet path never waits on the pool.
  [[nodiscard]] EngineResult Configure(AudioConfigurationRef configuration, int64_t rateIndex);
  // Rebuilds the ring for the owner's current callback delay (after the delay grew). 0 or -3.
  [[nodiscard]] EngineResult ReconfigureRing();
  // True when the ring holds delayMs packets at rate `rateIndex` plus three engine blocks.
  bool CanHoldDelay(uint32_t rateIndex, uint32_t delayMs);
  // The current configuration (null before the first one).
  AudioConfigurationRef GetAudioConfiguration();
  // The current rate (Hz), without the lock (the hub asks with every packet).
  uint32_t GetCurrentRate() const { return m_rateMirror.load(std::memory_order_acquire); }
  // The current rate with its configuration id and rate index (either may be null).
  uint32_t GetCurrentRate(uint32_t* configurationId, uint32_t* rateIndex = nullptr);
  // The frames the device had consumed fewer than were captured when clients were placed at
  // the last start (0 before the first): with the callback delay and one packet it makes the
  // render lead, which is the round trip clients see.
  uint32_t GetLeadOffsetFrames() const { return m_leadOffsetFrames.load(std::memory_order_acquire); }
  // Switches to rate `rateIndex` when `configurationId` is current and the index is a new one
  // within the list; otherwise only sets configurationId to the current one. Returns the rate
  // in force. Up to DISPATCH_LEVEL. The owner is asked from under the main lock, so the
  // device is switched later, from a work item: the engine follows a device clock that
  // already runs at the rate this way.
  uint32_t SelectRate(uint32_t& configurationId, uint32_t rateIndex);
  // The same, for a rate the device must be switched to: the owner is asked outside the
  // locks, at PASSIVE_LEVEL, and the rate becomes the one in force only once the device has
  // taken it. One such switch at a time. PASSIVE_LEVEL.
  uint32_t SwitchRate(uint32_t& configurationId, uint32_t rateIndex);
  // Start of streaming: clears packet tracking, totals, debt and working positions; with
  // `markDiscontinuity` on an engine that had started, the next delivered packet carries
  // kCaptureFlagRestart. Tells the listener kEngineStarting with `argument`.
  void ResetPositions(bool markDiscontinuity, uint32_t argument);
  // End of streaming: the ring silent, positions 0; tells the listener `state`.
  void Stop(int32_t state);
  void ResetRings();
  // Registers the listener (nullptr unregisters). No packet may be in flight.
  void SetListener(IEngineClient* listener);
  // Frames captured before the first packet is delivered, in milliseconds (0 in this system).
  void SetPreRollMs(uint32_t milliseconds);

  // --- Run switch and run requests (up to DISPATCH_LEVEL) ---

  // The control property's switch: on keeps audio streaming with no client.
  EngineResult SetRunSwitch(bool on);
  bool GetRunSwitch();
  // From the client hub: 0 the last client stopped (stops audio unless the switch holds it),
  // 1 the first client started, 2 a client needs the engine running. kResultFail otherwise.
  EngineResult ClientRunRequest(uint32_t kind);
  // True while the listener has a client streaming (false without a listener).
  bool IsListenerStreaming();
  // True while the run switch holds the engine or a client streams: a stop asked for earlier
  // no longer stands, and a failed restart is worth another try. The switch counts only while
  // it holds the engine (not while a rate change has suspended it: the change starts audio
  // again itself).
  bool IsRunWanted();
  void SuspendForRateChange();
  void ResumeAfterRateChange();

  // --- Matrix and meters (up to DISPATCH_LEVEL) ---

  // Sets `count` gains of a row from `firstColumn`, and switches the matrix on.
  // kResultInvalidArg out of range.
  EngineResult SetMatrixRow(uint32_t row, uint32_t firstColumn, uint32_t count,
                            const uint64_t* gains);
  EngineResult GetMatrixRow(uint32_t row, uint32_t firstColumn, uint32_t count, uint64_t* gains);
  // Copy min(list cells, count) cells out, clear the whole list, set count to the number
  // copied; return 1. The first read switches metering on.
  int32_t ReadCapturePeaks(uint32_t* cells, uint32_t& count);
  int32_t ReadRenderPeaks(uint32_t* cells, uint32_t& count);

  // (position + frames) modulo the ring capacity; position + frames without ring storage.
  // Ring arithmetic only: the positions clients write at are absolute (see WriteRender).
  int64_t WrapPosition(int64_t position, int64_t frames);

  // --- Streaming (DISPATCH_LEVEL, isochronous callbacks) ---

  // One captured packet: buffers[g] is frame 0 of hardware capture group g (loopback entries
  // are filled in here); `frames` captured, `consumedFrames` taken by the device since the
  // previous packet, `delayFrames` the callback delay in frames. Returns the frames until the
  // engine next needs attention (positive), or a negative value: stop audio.
  int32_t ProcessCapturePacket(const void* const* buffers, uint32_t frames, uint32_t flags,
                               uint32_t consumedFrames, uint32_t delayFrames);
  // The data of render packet `packetNumber` (`frames` frames of ring group `group`):
  // normally the ring address itself (zero-copy; the device reads it at transmission time).
  // With `copy` and a `buffer`, the frames are copied into it and kept up to date by later
  // client writes until ReleaseRenderCopy. `previousPacket` and `frameOffset` place a packet
  // that follows another than the current one. nullptr when the ring is empty or the packet
  // is older than the current one and not the recorded out-of-order packet.
  void* GetRenderPacket(uint32_t packetNumber, uint32_t frames, uint32_t group, void* buffer,
                        bool copy, uint32_t previousPacket, uint32_t frameOffset);
  // The data of render packet `packetNumber` for ring group `group`, copied into the frames of
  // a wider buffer: frame f of the packet goes to buffer + f x frameStride + byteOffset (a USB
  // pipe that carries several groups' channels in each of its frames). Kept up to date by
  // later client writes until ReleaseRenderCopy, as a copied packet is. False (nothing
  // written) when the ring is empty, the packet is not placed, or the copies are all in use.
  bool GetRenderPacketInto(uint32_t packetNumber, uint32_t frames, uint32_t group, void* buffer,
                           uint32_t frameStride, uint32_t byteOffset, uint32_t previousPacket,
                           uint32_t frameOffset);
  // The transport is done with a copied packet.
  void ReleaseRenderCopy(uint32_t group, const void* buffer);

  // --- Client side (up to DISPATCH_LEVEL) ---

  // Mixes `frames` frames of a client into the ring at `position` (advanced by `frames`
  // whether written or not). Positions are absolute frame counts (the ring slot is the
  // position modulo the capacity), as the listener hands them out with each packet, and every
  // stream after a ring reset starts past the positions of the streams before it: a position
  // before the device's read position is late (its program was held up, or it belongs to an
  // earlier stream) and its frames are dropped, however far behind it is. A write that
  // begins in frames the bus's clock (the owner's bus frame) has already reached is late as
  // well, though still ahead of the read position, which trails the device by the packets
  // whose capture has not completed: it is written (a bus running late may not have sent
  // them yet) and counts as not written (an underrun). With `channels` != 0, `buffer` holds interleaved frames of that
  // many channels; with 0 it is a table of one planar buffer per client render channel (null
  // entries are skipped). The data lands on client render channels firstChannel on, through
  // the matrix rows of those channels once the matrix is in use. Frames the device has not
  // consumed are never overwritten: at most the free space is written.
  // Results: 0 written; kResultWrittenShortLead (-1) written, and less than one engine block
  // is now left ahead of the device; kResultNotWritten (-2) nothing or only part written
  // (less than one block was free, or more frames than were free, or the position is late);
  // kResultPending (position
  // not placed, or another configuration); kResultInvalidArg (format, channels or matrix rows
  // out of range).
  EngineResult WriteRender(uint32_t configurationId, int64_t& position, const void* buffer,
                           uint32_t frames, uint32_t format, uint32_t channels,
                           uint32_t firstChannel);
  // The device's read position as the capture completions moved it (an absolute frame count;
  // without render channels it stays where it is). During the listener's OnCapture it is the
  // position after the packet being delivered: what the device took up to the end of the
  // bus frame that packet was captured in. Any IRQL, without a lock.
  uint64_t GetReadPosition() const { return m_readMirror.load(std::memory_order_acquire); }
  // Silences every frame of the ring the device has not been sent yet (from the device's read
  // position as WriteRender judges it, the bus's frame where known): what clients wrote ahead
  // of the device is not played. Returns that position, up to which the device was sent what
  // the ring held (0 without a ring). Up to DISPATCH_LEVEL.
  uint64_t SilenceAheadOfDevice();
  // How far a client's next write at `position` would begin behind the device's read
  // position (the bus's frame where known, as WriteRender judges a late write), in frames:
  // 0 when it is not behind, not placed, or of another configuration. Up to DISPATCH_LEVEL.
  uint64_t RenderFramesBehind(uint32_t configurationId, int64_t position);

 private:
  struct PeakList {
    explicit PeakList(const char* lockName) : lock(lockName) {}
    kernel::SpinLock lock;
    uint32_t* cells GUARDED_BY(lock) = nullptr;  // pool kEngineObjectPoolTag
    uint32_t count GUARDED_BY(lock) = 0;
  };

  // A render packet copied into a caller's buffer, refreshed when a client writes over it.
  struct PendingCopy {
    uint32_t group = 0;
    const uint8_t* ringAddress = nullptr;  // first part, up to the end of the ring
    uint64_t ringBytes = 0;
    const uint8_t* wrappedAddress = nullptr;  // part at the start of the ring
    uint64_t wrappedBytes = 0;
    void* buffer = nullptr;
    uint32_t frameBytes = 0;   // of the group
    uint32_t frameStride = 0;  // of the buffer's frames; 0: the buffer holds the group's frames
    uint32_t byteOffset = 0;   // of the group's channels in each of the buffer's frames
    bool refreshed = false;
  };

  struct PacketTrack {
    bool valid = false;
    uint32_t number = 0;
    uint32_t frames = 0;
    uint64_t position = 0;
  };

  // A render use handed out: the bus frame it starts in, its frames and its ring position.
  struct PlacedUse {
    uint32_t frame = 0;
    uint32_t frames = 0;
    uint64_t position = 0;
  };
  static constexpr uint32_t kPlacedUses = 32;  // more than a transport ring holds

  // What a configuration allocates: the render ring's storage, the matrix and the table of
  // copied render packets (a group's packet in each request of the transport's ring, for
  // every group of the ring). Built in m_spare outside the main lock and swapped in under it.
  struct Storage {
    explicit Storage(PoolAllocator* allocator) : ring(allocator) {}
    ~Storage() { ReleaseTable(); }
    void ReleaseTable();
    SampleConverter ring;
    MixMatrix matrix;
    PendingCopy* pending = nullptr;  // pool kEngineObjectPoolTag
    uint32_t pendingCapacity = 0;
  };
  // Sets up the ring and the pending-copy table of `configuration` (null: none) in `storage`.
  // kResultOk, kResultRingFailed (an empty ring) or kResultOutOfMemory (no table).
  EngineResult BuildRing(const AudioStreamerConfiguration* configuration, uint64_t mirrorFrames,
                         Storage& storage) REQUIRES(m_configureLock);
  // Swaps the ring and the table of `storage` in (the matrix too with `matrix`); copies of
  // the old ring's packets are forgotten and the stream positions start afresh.
  void SwapInLocked(Storage& storage, bool matrix) REQUIRES(m_mainLock);
  // Frees what m_spare holds after a swap.
  void ReleaseSpare() REQUIRES(m_configureLock);
  void ResetRingsLocked() REQUIRES(m_mainLock);
  void StartStreamPositionsLocked() REQUIRES(m_mainLock);
  // (position + frames) modulo the ring capacity; inline for the usual case, a position in
  // the ring moved on by at most the ring.
  uint64_t WrapLocked(uint64_t position, int64_t frames) const REQUIRES(m_mainLock) {
    const uint64_t capacity = m_ring.GetCapacity();
    if (position < capacity && frames >= 0 && uint64_t(frames) <= capacity) {
      const uint64_t moved = position + uint64_t(frames);
      return moved >= capacity ? moved - capacity : moved;
    }
    return WrapAnyLocked(position, frames);
  }
  uint64_t WrapAnyLocked(uint64_t position, int64_t frames) const REQUIRES(m_mainLock);
  // Where captured input is mixed into the outputs through the capture rows of the matrix.
  void MixMonitorInputLocked(const void* const* buffers, uint32_t frames) REQUIRES(m_mainLock);
  // Refreshes the copied packets that [position, position + frames) of the ring overlaps;
  // inline for the usual case of none copied (zero-copy transports).
  void RefreshPendingCopiesLocked(uint64_t position, uint64_t frames) REQUIRES(m_mainLock) {
    if (m_pendingCount.load(std::memory_order_relaxed) != 0) {
      RefreshAnyPendingCopiesLocked(position, frames);
    }
  }
  void RefreshAnyPendingCopiesLocked(uint64_t position, uint64_t frames) REQUIRES(m_mainLock);
  // Measures and silences `clearFrames` frames (at most the ring) from the silence position.
  void ClearBehindDeviceLocked(uint64_t clearFrames) REQUIRES(m_mainLock);
  void RecordPlacedUseLocked(uint32_t frame, uint32_t frames, uint64_t position)
      REQUIRES(m_mainLock);
  // The absolute position the device has read up to once bus frame `busFrame` has begun
  // (every frame of the uses due by the end of that frame counts as read), from the uses
  // handed out; m_readFrames when they cannot tell.
  uint64_t DeviceReadLocked(uint32_t busFrame) const REQUIRES(m_mainLock);
  // Where packet `packetNumber` lies in the ring (and the packet records follow it); false
  // when it is older than the current one and not the recorded out-of-order packet.
  bool PlaceRenderPacketLocked(uint32_t packetNumber, uint32_t frames, uint32_t previousPacket,
                               uint32_t frameOffset, uint64_t& position) REQUIRES(m_mainLock);
  // Records a copied packet (false when every entry is in use) and copies it.
  bool AddPendingCopyLocked(uint32_t group, uint64_t position, uint32_t frames, void* buffer,
                            uint32_t frameStride, uint32_t byteOffset) REQUIRES(m_mainLock);
  static void CopyPending(const PendingCopy& entry);
  void MeasureCapturePeaksLocked(const void* const* buffers, uint32_t frames)
      REQUIRES(m_mainLock);
  void MeasureRenderPeaksLocked(uint64_t position, uint64_t frames) REQUIRES(m_mainLock);
  void ApplyRunSwitchLocked(bool on) REQUIRES(m_runSwitchLock);
  static void FreePeakList(PeakList& list);
  // Index of the largest rate (0 for an empty list): it sizes the ring and its mirror.
  static uint32_t LargestRateIndex(const AudioStreamerConfiguration& configuration);
  // Replaces the cells by `count` zeroed ones; false (list empty) when they cannot be had.
  static bool AllocatePeakList(PeakList& list, uint64_t count);
  static int32_t ReadPeaks(PeakList& list, uint32_t* cells, uint32_t& count);

  // Taken by the configuration paths around their whole work, before the main lock; the
  // packet path never takes it.
  kernel::SpinLock m_configureLock{"mix.configure"};
  kernel::SpinLock m_mainLock{"mix.main"};
  kernel::SpinLock m_captureLock{"mix.capture"};
  std::atomic<IEngineClient*> m_listener{nullptr};
  kernel::KMutex m_switchMutex;  // one SwitchRate at a time, from its check to its record
  IMixEngineOwner& m_owner;

  AudioConfigurationRef m_configuration GUARDED_BY(m_mainLock);
  uint32_t m_configurationId GUARDED_BY(m_mainLock) = kNoConfigurationId;
  uint64_t m_renderChannels GUARDED_BY(m_mainLock) = 0;  // client render channels (R)
  uint64_t m_blockFrames GUARDED_BY(m_mainLock) = 0;     // the configuration's engine block
  ChannelGroupList m_captureGroups GUARDED_BY(m_mainLock){};  // borrowed from m_configuration
  uint32_t m_rateIndex GUARDED_BY(m_mainLock) = 0;
  uint32_t m_rate GUARDED_BY(m_mainLock) = 0;
  std::atomic<uint32_t> m_rateMirror{0};  // m_rate, stored with it, read without the lock
  uint32_t m_packetFrames GUARDED_BY(m_mainLock) = 0;  // at the current rate
  // Capture groups: the leading ones that lie within the hardware capture channels, and
  // for the rest whether the render group of the same index has their layout.
  uint64_t m_hardwareCaptureGroups GUARDED_BY(m_mainLock) = 0;
  uint64_t m_activeHardwareCaptureChannels GUARDED_BY(m_mainLock) = 0;
  std::array<bool, kMaxChannelGroups> m_loopbackUsable GUARDED_BY(m_mainLock){};

  PoolAllocator m_allocator{kernel::PoolType::NonPaged, kMixPoolTag};
  SampleConverter m_ring GUARDED_BY(m_mainLock){&m_allocator};

  PacketTrack m_packet GUARDED_BY(m_mainLock);
  PacketTrack m_outOfOrderPacket GUARDED_BY(m_mainLock);
  uint64_t m_silencePosition GUARDED_BY(m_mainLock) = 0;
  uint64_t m_capturedTotal GUARDED_BY(m_mainLock) = 0;
  uint64_t m_consumedTotal GUARDED_BY(m_mainLock) = 0;
  uint64_t m_frameDebt GUARDED_BY(m_captureLock) = 0;
  // The device's read position as an absolute frame count (the ring's own read position is
  // this modulo its capacity), and the furthest position placed or written at: a new stream
  // (a ring reset or rebuilt) starts its positions past it (StartStreamPositionsLocked).
  uint64_t m_readFrames GUARDED_BY(m_mainLock) = 0;
  std::atomic<uint64_t> m_readMirror{0};  // m_readFrames, stored with it, read without the lock
  uint64_t m_highestPosition GUARDED_BY(m_mainLock) = 0;
  // The render uses handed out since the positions were last reset, the newest at
  // (m_placedCount - 1) % kPlacedUses. The read position above moves with the capture
  // completions, which come a packet or two after the device read those frames; with the
  // bus's frame these tell where the device really is (DeviceReadLocked).
  PlacedUse m_placed[kPlacedUses] GUARDED_BY(m_mainLock) = {};
  uint32_t m_placedCount GUARDED_BY(m_mainLock) = 0;
  // What the ring is known to hold: every frame at an absolute position from m_writtenEnd
  // (the end of the furthest write since the ring was last silent as a whole) up to
  // m_clearedTo + capacity is silence, m_clearedTo being where clearing behind the device
  // has reached. kUnknownEnd when not known (the input monitor mixed into the ring, or the
  // clearing left its track). A client write there overwrites instead of mixing, which
  // gives the same bytes where the ring's formats carry no label.
  static constexpr uint64_t kUnknownEnd = UINT64_MAX;
  uint64_t m_writtenEnd GUARDED_BY(m_mainLock) = kUnknownEnd;
  uint64_t m_clearedTo GUARDED_BY(m_mainLock) = 0;
  bool m_unlabelledRing GUARDED_BY(m_mainLock) = false;
  uint64_t m_ringChannels GUARDED_BY(m_mainLock) = 0;  // channels of the ring's groups
  // The ring's group when it has only one (else a group of no format): a client's
  // interleaved frames of that layout are copied into silence as they are.
  ChannelGroup m_ringSingleGroup GUARDED_BY(m_mainLock){};
  int64_t m_renderWritePosition GUARDED_BY(m_mainLock) = -1;  // absolute
  int64_t m_loopbackPosition GUARDED_BY(m_mainLock) = -1;
  int64_t m_monitorPosition GUARDED_BY(m_mainLock) = -1;
  uint32_t m_preRollMs GUARDED_BY(m_captureLock) = 0;
  bool m_started GUARDED_BY(m_captureLock) = false;
  int64_t m_packetLead GUARDED_BY(m_mainLock) = -1;  // lead of the packet in hand, -1: none
  int64_t m_startLead GUARDED_BY(m_captureLock) = -1;  // round trip of the last start
  std::atomic<uint32_t> m_leadOffsetFrames{0};
  bool m_discontinuityPending GUARDED_BY(m_captureLock) = false;

  PendingCopy* m_pending GUARDED_BY(m_mainLock) = nullptr;  // oldest entry first
  uint32_t m_pendingCapacity GUARDED_BY(m_mainLock) = 0;
  // Changed under mix.main; read without it by ReleaseRenderCopy to return at once when no
  // packet is copied (zero-copy transports release every packet).
  std::atomic<uint32_t> m_pendingCount{0};

  MixMatrix m_matrix GUARDED_BY(m_mainLock);
  Storage m_spare GUARDED_BY(m_configureLock){&m_allocator};
  std::atomic<bool> m_matrixInUse{false};

  PeakList m_capturePeaks{"mix.peaks"};  // cells R + k: active capture channel k
  PeakList m_renderPeaks{"mix.peaks"};   // one cell per active render-ring channel
  std::atomic<bool> m_metering{false};

  kernel::SpinLock m_runSwitchLock{"mix.runswitch"};
  bool m_runSwitch GUARDED_BY(m_runSwitchLock) = false;
  bool m_engineHeld GUARDED_BY(m_runSwitchLock) = false;
};

}  // namespace cadrel
