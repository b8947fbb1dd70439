// StreamClient.h: the stream clients of the client hub. StreamClientState is the part every
// client shares; StreamClient is the capture client, which converts every captured packet into
// its owner's buffer and keeps what does not fit in an overflow ring; IStreamClientOwner is
// what the owner of a client (a WDM pin, the direct audio client) implements.
//
// IRQL: the data path (Deliver, SubmitBuffer) runs at DISPATCH_LEVEL and allocates nothing;
// Configure may run at DISPATCH_LEVEL and allocates the overflow ring (non-paged pool).
// Locks (see ClientHub.h for the whole order): hub.client, then hub.state. Owner callbacks
// come after hub.state is released; BufferComplete from Deliver still under hub.client.
// hub.client is taken for direct clients only, whose owner waits on it for a delivery in
// progress (ClientLock); deliveries are serialised by the engine's capture lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/SampleConverter.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace cadrel {

class ClientHub;
class StreamClientState;

// Status bits reported through IStreamClientOwner::AddStatus. Bits that arrive with a captured
// packet (kCaptureFlagRestart among them) are passed on unchanged.
inline constexpr uint32_t kClientStatusUnderrun = 0x1;  // render data was not available
inline constexpr uint32_t kClientStatusOverrun = 0x2;   // captured frames were lost

// A group list with its own storage for up to kMaxChannelGroups groups.
struct ChannelGroupTable {
  uint64_t count = 0;
  std::array<ChannelGroup, kMaxChannelGroups> groups{};

  ChannelGroupList List() const { return ChannelGroupList{count, groups.data()}; }
};

// ConfigurationID of a client that was never set up.
inline constexpr uint32_t kClientNotConfigured = 0xFFFFFFFF;

// `filled` of a client without a buffer; such a client counts as full.
inline constexpr uint32_t kNoBufferFilled = 0xFFFFFFFF;

// Smallest overflow ring of a capture client, in frames.
inline constexpr uint32_t kMinimumOverflowFrames = 388;

// Implemented by the owner of a client. Called at DISPATCH_LEVEL from the capture fan-out
// (holding the hub's list lock, and for direct clients the client lock), or from the hub
// operation the owner itself called. An owner may call back into its own client and into the
// hub's data operations (SubmitBuffer, SetBuffer, PullRenderClient, PullRender,
// AdvancePosition), but must not add, remove, start or stop clients from here.
class IStreamClientOwner {
 public:
  // The buffer handed to the client is complete (capture), or the data pulled has been taken
  // (render).
  virtual void BufferComplete(StreamClientState& client) = 0;
  // The client was set up for another configuration than `newConfigurationId`, now current.
  virtual void ConfigurationChanged(StreamClientState& client, uint32_t newConfigurationId) = 0;
  virtual void AddStatus(StreamClientState& client, uint32_t bits) = 0;
  // The engine's state changed (kEngineStopped and so on); told under the hub's list lock.
  virtual void EngineStateChanged(int32_t state) {}

 protected:
  ~IStreamClientOwner() = default;
};

// What every client has: the format and buffer of its owner, its place in the engine's ring,
// and the state lock that guards them.
class StreamClientState {
 public:
  StreamClientState(const StreamClientState&) = delete;
  StreamClientState& operator=(const StreamClientState&) = delete;

  IStreamClientOwner& Owner() const { return m_owner; }
  uint32_t GetConfigurationId();
  bool IsRunning();
  uint32_t GetFrames();
  // Where the client writes next: an absolute frame count of the device's stream (the ring
  // slot is it modulo the ring's capacity), so that a client held up for any time is still
  // known as late; -1 when not placed.
  int64_t GetPosition();
  // Frames already in the current capture buffer; kNoBufferFilled without a buffer.
  uint32_t GetFilled();

 protected:
  explicit StreamClientState(IStreamClientOwner& owner) : m_owner(owner) {}
  ~StreamClientState() = default;

  // Takes the busy word, which serialises a render pull against stopping; false when taken.
  // Only at DISPATCH_LEVEL: a stop spins on the word at DISPATCH_LEVEL, and a holder that
  // could be preempted would keep that processor spinning until it ran again.
  bool TryTakeBusy() {
    kernel::AssertIrqlDispatch("StreamClientState::TryTakeBusy");
    return m_busy.exchange(1, std::memory_order_acquire) == 0;
  }
  // Spins until the busy word is free and takes it (stopping only; never on the data path).
  // It backs off all the same: here DISPATCH_LEVEL does not keep a holder's processor.
  void TakeBusy();
  void ReleaseBusy() { m_busy.store(0, std::memory_order_release); }

  friend class ClientHub;

  IStreamClientOwner& m_owner;
  kernel::SpinLock m_stateLock{"hub.state"};
  uint32_t m_configurationId GUARDED_BY(m_stateLock) = kClientNotConfigured;
  bool m_running GUARDED_BY(m_stateLock) = false;
  // The client's memory: interleaved frames, or (planar) a table of one pointer per channel.
  void* m_buffer GUARDED_BY(m_stateLock) = nullptr;
  uint32_t m_frames GUARDED_BY(m_stateLock) = 0;
  uint32_t m_format GUARDED_BY(m_stateLock) = SAMPLE_FORMAT_INVALID;  // 0: not configured
  uint64_t m_channels GUARDED_BY(m_stateLock) = 0;
  bool m_interleaved GUARDED_BY(m_stateLock) = false;
  uint32_t m_firstChannel GUARDED_BY(m_stateLock) = 0;
  int64_t m_position GUARDED_BY(m_stateLock) = -1;
  uint32_t m_filled GUARDED_BY(m_stateLock) = kNoBufferFilled;
  std::atomic<uint32_t> m_busy{0};
};

// A capture client: every captured packet is converted into the owner's buffer from the
// client's first channel on; frames that arrive while the buffer is full wait in an overflow
// ring of max(buffer frames, 388) frames, and what the ring cannot hold is counted as lost.
// Lost frames reach the owner as silence of their length, in their place in the stream: the
// frames lost while the ring was full follow the ring's frames, and those still owed when the
// ring has been drained precede whatever the ring takes next.
class StreamClient : public StreamClientState {
 public:
  StreamClient(IStreamClientOwner& owner, bool isDirect = false);
  virtual ~StreamClient();

  // Sets the client up for `configuration`: buffers of `frames` frames of `bytesPerSample`
  // (2 to 4) bytes, `interleavedChannels` channels interleaved, or planar (one buffer per
  // channel, as many channels as the configuration captures) when 0, from capture channel
  // `firstChannel` on. The client keeps copies of what it needs, not the record.
  // kResultFail while running; kResultInvalidArg for a format or a channel range the
  // configuration cannot give, or (with channels) capture groups the converters cannot read;
  // kResultOutOfMemory without an overflow ring.
  EngineResult Configure(const AudioStreamerConfiguration& configuration, uint32_t frames,
                         uint32_t bytesPerSample, uint32_t interleavedChannels,
                         uint32_t firstChannel);
  // Hands the client its next buffer (`frames` 0 keeps the frame count); the frames waiting
  // in the overflow ring go in first. kResultFail when not configured or while the previous
  // buffer is not complete. A buffer that is complete at once is reported with BufferComplete
  // before this returns.
  EngineResult SubmitBuffer(void* buffer, uint32_t frames);
  // One captured packet: `frames` frames of `data` (one buffer per capture group of the
  // configuration). Returns the frames passed in, 1 when the configuration captures nothing,
  // or kResultFail (another configuration, no data, not running).
  EngineResult Deliver(uint32_t frames, const void* const* data, uint32_t hubConfigurationId);

  bool IsDirect() const { return m_isDirect; }
  uint64_t GetLostFrames();
  // Frames captured after the complete buffer and waiting for the next one: the ring's and
  // those lost (owed as silence). 0 while the buffer is not complete.
  uint64_t GetPendingFrames();
  // Drops the first `frames` of them (no more than wait) as if they had never been
  // captured, so that the next buffer begins that much later in the stream; returns the
  // frames dropped. A client that fell too far behind the device rejoins it so.
  uint64_t DropPendingFrames(uint64_t frames);
  // Frames still missing until the client needs attention: the room left in the current
  // buffer, or, when it is complete, a buffer's frames less those already waiting.
  int64_t FramesUntilComplete();
  // Held by the fan-out while it delivers to a direct client (not taken for others).
  kernel::SpinLock& ClientLock() { return m_clientLock; }
  // A direct client started next is placed in the stream only at a packet that leaves the
  // engine's read position (MixEngine::GetReadPosition) at `readPosition` or beyond, so that
  // the first frames it takes, from the packet after, were captured once the device had
  // played every frame it had been sent up to there (ClientHub::NewStreamReadPosition). 0,
  // as after a stop: at the first packet.
  void PlaceFrom(uint64_t readPosition);

 protected:
  // Starts or stops; stopping forgets the buffer, empties the ring, clears the lost frames
  // and the position. Called by the hub under its list and active locks.
  virtual void SetRunning(bool run);
  void SetRunningLocked(bool run) REQUIRES(m_stateLock);

 private:
  friend class ClientHub;

  // What the hub's fan-out did with a packet for this client.
  enum class FanOut { kSkipped, kStale, kPlaced, kDelivered };
  // The hub's fan-out of one packet (under its list lock), in one acquisition of the
  // client's locks: a client that is not running is skipped; one set up for another
  // configuration than the packet's loses its place (kStale: the hub tells the owner); an
  // unplaced direct client is placed at `position`; any other takes the packet as Deliver
  // does, after the packet's flags reach the owner as status. untilComplete receives
  // FramesUntilComplete after the owner's callbacks (kDelivered only). DISPATCH_LEVEL (the
  // hub's fan-out holds its list lock).
  FanOut TakePacket(uint32_t packetConfigurationId, uint32_t hubConfigurationId,
                    int64_t position, uint64_t readPosition, uint32_t flags, uint32_t frames,
                    const void* const* data, int64_t& untilComplete);
  // Converts a packet into the buffer and the overflow ring (running, data present, frames
  // above 0); sets complete when the buffer filled up and overrun when frames were lost.
  EngineResult ConvertPacketLocked(uint32_t frames, const void* const* data, bool& complete,
                                   bool& overrun) REQUIRES(m_stateLock);
  int64_t FramesUntilCompleteLocked() REQUIRES(m_stateLock);
  // Lost frames plus the frames waiting in the ring.
  uint64_t PendingFramesLocked() REQUIRES(m_stateLock);
  // Zeroes frames [first, first + count) of the current buffer.
  void SilenceFramesLocked(uint32_t first, uint32_t count) REQUIRES(m_stateLock);
  // Destination buffers of the current layout (interleaved: one; planar: the owner's table).
  void* const* DestinationsLocked(void*& single) REQUIRES(m_stateLock);

  PoolAllocator m_allocator{kernel::PoolType::NonPaged, kEngineObjectPoolTag};
  SampleConverter m_ring GUARDED_BY(m_stateLock){&m_allocator};  // overflow frames
  StreamClient* m_next = nullptr;  // hub capture list, guarded by the hub's list lock
  ChannelGroupTable m_captureGroups GUARDED_BY(m_stateLock);  // the configuration's
  ChannelGroupTable m_clientGroups GUARDED_BY(m_stateLock);   // the buffer's layout
  // Lost frames, owed to the owner as silence: those before the ring's frames and those after.
  uint64_t m_lostBeforeRing GUARDED_BY(m_stateLock) = 0;
  uint64_t m_lostAfterRing GUARDED_BY(m_stateLock) = 0;
  uint64_t m_placeFrom GUARDED_BY(m_stateLock) = 0;  // PlaceFrom
  // Set up by Configure: the client has channels but the configuration captures none of
  // them; both group lists passed the converters' checks (packets convert without them);
  // the buffer has the capture groups' own layout (packets are copied).
  bool m_capturesNothing GUARDED_BY(m_stateLock) = false;
  bool m_listsValid GUARDED_BY(m_stateLock) = false;
  bool m_sameLayout GUARDED_BY(m_stateLock) = false;  // buffer layout = capture layout
  // The frame bytes of the capture's one group when the buffer is that group's interleaved
  // frames (a packet goes in with one copy); 0 otherwise.
  uint32_t m_packetCopyFrameBytes GUARDED_BY(m_stateLock) = 0;
  kernel::SpinLock m_clientLock{"hub.client"};
  const bool m_isDirect;
};

}  // namespace cadrel
