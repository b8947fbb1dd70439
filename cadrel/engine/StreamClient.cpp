// StreamClient.cpp: see StreamClient.h.
#include "cadrel/engine/StreamClient.h"

#include <cstring>

#include "platform/kernel/RealTimeRule.h"

namespace cadrel {

using kernel::SpinLockGuard;

namespace {

// Holds a client's delivery lock (hub.client) when asked: for a direct client, whose owner
// waits on it for a delivery in progress. Deliveries themselves are serialised by the
// engine's capture lock, so a client nobody waits on goes without it. `atDispatch`: the
// caller is at DISPATCH_LEVEL already.
class DeliveryGuard {
 public:
  DeliveryGuard(kernel::SpinLock& lock, bool take, bool atDispatch = false) {
    if (!take) return;
    if (atDispatch) {
      kernel::AcquireInStackQueuedSpinLockAtDpcLevel(lock, m_handle);
    } else {
      kernel::AcquireInStackQueuedSpinLock(lock, m_handle);
    }
  }
  ~DeliveryGuard() {
    // A handle taken at DISPATCH_LEVEL saved that level: releasing it restores the same.
    if (m_handle.lock != nullptr) kernel::ReleaseInStackQueuedSpinLock(m_handle);
  }
  DeliveryGuard(const DeliveryGuard&) = delete;
  DeliveryGuard& operator=(const DeliveryGuard&) = delete;

 private:
  kernel::LockQueueHandle m_handle;
};

}  // namespace

uint32_t StreamClientState::GetConfigurationId() {
  SpinLockGuard guard(m_stateLock);
  return m_configurationId;
}

bool StreamClientState::IsRunning() {
  SpinLockGuard guard(m_stateLock);
  return m_running;
}

uint32_t StreamClientState::GetFrames() {
  SpinLockGuard guard(m_stateLock);
  return m_frames;
}

int64_t StreamClientState::GetPosition() {
  SpinLockGuard guard(m_stateLock);
  return m_position;
}

uint32_t StreamClientState::GetFilled() {
  SpinLockGuard guard(m_stateLock);
  return m_filled;
}

void StreamClientState::TakeBusy() {
  // The holder may be a thread this one preempted on its processor: the backoff lets it run.
  kernel::SpinBackoff backoff;
  while (m_busy.exchange(1, std::memory_order_acquire) != 0) {
    while (m_busy.load(std::memory_order_relaxed) != 0) backoff.Pause();
  }
}

StreamClient::StreamClient(IStreamClientOwner& owner, bool isDirect)
    : StreamClientState(owner), m_isDirect(isDirect) {}

StreamClient::~StreamClient() = default;

EngineResult StreamClient::Configure(const AudioStreamerConfiguration& configuration,
                                     uint32_t frames, uint32_t bytesPerSample,
                                     uint32_t interleavedChannels, uint32_t firstChannel) {
  SpinLockGuard guard(m_stateLock);
  if (m_running) return kResultFail;
  // The layout comes from the owner's format: it must fit the configuration's capture
  // channels and the converters' limits before anything is changed. The capture groups come
  // from the device's descriptors: a client with channels needs groups the converters can
  // read, or every buffer would be reported full with nothing written into it.
  const ChannelGroupList capture = configuration.CaptureFormats();
  const uint64_t channels = interleavedChannels != 0 ? interleavedChannels
                                                     : configuration.CaptureChannels().NameCount();
  const uint64_t limit = interleavedChannels != 0 ? kMaxGroupChannels : kMaxChannelGroups;
  if (bytesPerSample < 2 || bytesPerSample > 4 || capture.count > kMaxChannelGroups ||
      (channels != 0 &&
       (channels > limit || uint64_t(firstChannel) + channels > CountChannels(capture) ||
        ValidateGroupList(capture) != kResultOk))) {
    return kResultInvalidArg;
  }

  const uint32_t format = 0x80000000u | (bytesPerSample - 1);
  m_configurationId = configuration.ConfigurationID();
  m_format = format;
  m_frames = frames;
  m_interleaved = interleavedChannels != 0;
  m_channels = channels;
  m_firstChannel = firstChannel;
  m_captureGroups.count = capture.count;
  for (uint64_t g = 0; g < capture.count; ++g) m_captureGroups.groups[g] = capture.groups[g];

  m_clientGroups = ChannelGroupTable{};
  if (channels != 0 && m_interleaved) {
    m_clientGroups.count = 1;
    m_clientGroups.groups[0] = ChannelGroup{format, channels, 0, 0};
  } else {
    m_clientGroups.count = channels;
    for (uint64_t c = 0; c < channels; ++c) m_clientGroups.groups[c] = ChannelGroup{format, 1, 0, 0};
  }
  m_lostBeforeRing = 0;
  m_lostAfterRing = 0;
  m_capturesNothing = channels != 0 && CountActiveChannels(capture) == 0;
  m_listsValid = ValidateGroupList(capture) == kResultOk &&
                 ValidateGroupList(m_clientGroups.List()) == kResultOk;
  // The buffer takes every capture channel in the device's own layout: packets are copied.
  m_sameLayout = m_listsValid && channels != 0 && firstChannel == 0 &&
                 SameGroupLayout(capture, m_clientGroups.List()) &&
                 channels == CountChannels(capture) && !HasMaskedChannels(capture);
  m_packetCopyFrameBytes = m_sameLayout && m_interleaved && capture.count == 1
                               ? uint32_t(capture.groups[0].FrameBytes())
                               : 0;
  const uint64_t ringFrames = frames > kMinimumOverflowFrames ? frames : kMinimumOverflowFrames;
  const EngineResult result = m_ring.Configure(channels != 0 ? ringFrames : 0,
                                               m_clientGroups.count, m_clientGroups.groups.data(), 0);
  return result == kResultOk ? kResultOk : kResultOutOfMemory;
}

void* const* StreamClient::DestinationsLocked(void*& single) {
  if (m_interleaved) {
    single = m_buffer;
    return &single;
  }
  return static_cast<void* const*>(m_buffer);
}

void StreamClient::SilenceFramesLocked(uint32_t first, uint32_t count) {
  if (m_buffer == nullptr || count == 0) return;
  const size_t sampleBytes = BytesPerSample(m_format);
  if (m_interleaved) {
    const size_t frameBytes = sampleBytes * m_channels;
    memset(static_cast<uint8_t*>(m_buffer) + first * frameBytes, 0, count * frameBytes);
    return;
  }
  void* const* table = static_cast<void* const*>(m_buffer);
  for (uint64_t c = 0; c < m_channels; ++c) {
    if (table[c] != nullptr) {
      memset(static_cast<uint8_t*>(table[c]) + first * sampleBytes, 0, count * sampleBytes);
    }
  }
}

uint64_t StreamClient::PendingFramesLocked() {
  return m_lostBeforeRing + m_ring.UsedFrames() + m_lostAfterRing;
}

uint64_t StreamClient::GetLostFrames() {
  SpinLockGuard guard(m_stateLock);
  return m_lostBeforeRing + m_lostAfterRing;
}

uint64_t StreamClient::GetPendingFrames() {
  SpinLockGuard guard(m_stateLock);
  return m_filled < m_frames ? 0 : PendingFramesLocked();
}

uint64_t StreamClient::DropPendingFrames(uint64_t frames) {
  SpinLockGuard guard(m_stateLock);
  if (m_filled < m_frames) return 0;  // nothing waits while the buffer takes frames
  const uint64_t pending = PendingFramesLocked();
  const uint64_t dropped = frames < pending ? frames : pending;
  // In stream order: silence owed before the ring's frames, the ring's frames, then the
  // silence owed after them.
  uint64_t left = dropped;
  const uint64_t before = m_lostBeforeRing < left ? m_lostBeforeRing : left;
  m_lostBeforeRing -= before;
  left -= before;
  const uint64_t used = m_ring.UsedFrames();
  const uint64_t drained = used < left ? used : left;
  if (drained != 0) (void)m_ring.AdvanceRead(drained, false, false);
  left -= drained;
  m_lostAfterRing -= left;  // what is left of the count is owed after the ring
  if (m_ring.UsedFrames() == 0) {
    m_lostBeforeRing += m_lostAfterRing;
    m_lostAfterRing = 0;
  }
  return dropped;
}

int64_t StreamClient::FramesUntilComplete() {
  SpinLockGuard guard(m_stateLock);
  return FramesUntilCompleteLocked();
}

int64_t StreamClient::FramesUntilCompleteLocked() {
  if (m_filled < m_frames) return int64_t(m_frames) - int64_t(m_filled);
  return int64_t(m_frames) - int64_t(PendingFramesLocked());
}

void StreamClient::SetRunning(bool run) {
  SpinLockGuard guard(m_stateLock);
  SetRunningLocked(run);
}

void StreamClient::SetRunningLocked(bool run) {
  m_running = run;
  if (run) return;
  m_filled = kNoBufferFilled;
  m_ring.Reset();
  m_lostBeforeRing = 0;
  m_lostAfterRing = 0;
  m_position = -1;
  m_placeFrom = 0;
}

void StreamClient::PlaceFrom(uint64_t readPosition) {
  SpinLockGuard guard(m_stateLock);
  m_placeFrom = readPosition;
}

EngineResult StreamClient::SubmitBuffer(void* buffer, uint32_t frames) {
  bool completeAtOnce = false;
  {
    SpinLockGuard guard(m_stateLock);
    if (m_format == SAMPLE_FORMAT_INVALID || m_filled < m_frames) return kResultFail;
    m_buffer = buffer;
    if (frames != 0) m_frames = frames;

    // The waiting frames go in first, in stream order: silence owed from before the ring's
    // frames, the ring's frames, then silence for what was lost after them.
    const uint64_t pending = PendingFramesLocked();
    const uint32_t take = uint32_t(pending < m_frames ? pending : m_frames);
    completeAtOnce = pending != 0 && pending >= m_frames;
    uint32_t at = 0;
    if (m_channels == 0) {
      m_lostBeforeRing -= take;  // a client without channels only counts
      at = take;
    } else {
      const uint32_t before = uint32_t(m_lostBeforeRing < take ? m_lostBeforeRing : take);
      SilenceFramesLocked(0, before);
      m_lostBeforeRing -= before;
      at = before;

      const uint64_t used = m_ring.UsedFrames();
      const uint32_t drained = uint32_t(used < take - at ? used : take - at);
      if (drained != 0 && m_buffer != nullptr) {
        void* single;
        (void)m_ring.Read(DestinationsLocked(single), at, drained, false, false);
      } else if (drained != 0) {
        (void)m_ring.AdvanceRead(drained, false, false);
      }
      at += drained;

      const uint32_t after = uint32_t(m_lostAfterRing < take - at ? m_lostAfterRing : take - at);
      SilenceFramesLocked(at, after);
      m_lostAfterRing -= after;
      at += after;
      // Once the ring is empty, what is still owed comes before anything the ring takes next.
      if (m_ring.UsedFrames() == 0) {
        m_lostBeforeRing += m_lostAfterRing;
        m_lostAfterRing = 0;
      }
    }
    m_filled = at;
  }
  if (completeAtOnce) m_owner.BufferComplete(*this);
  return kResultOk;
}

EngineResult StreamClient::Deliver(uint32_t frames, const void* const* data,
                                   uint32_t hubConfigurationId) {
  {
    SpinLockGuard guard(m_stateLock);
    if (hubConfigurationId != m_configurationId) return kResultFail;
    if (m_capturesNothing) return 1;
  }
  if (data == nullptr) return kResultFail;
  if (frames == 0) return 0;

  DeliveryGuard clientGuard(m_clientLock, m_isDirect);
  bool complete = false;
  bool overrun = false;
  EngineResult result;
  {
    SpinLockGuard guard(m_stateLock);
    if (!m_running) return kResultFail;
    result = ConvertPacketLocked(frames, data, complete, overrun);
  }
  if (overrun) m_owner.AddStatus(*this, kClientStatusOverrun);
  if (complete) m_owner.BufferComplete(*this);
  return result;
}

StreamClient::FanOut StreamClient::TakePacket(uint32_t packetConfigurationId,
                                              uint32_t hubConfigurationId, int64_t position,
                                              uint64_t readPosition, uint32_t flags,
                                              uint32_t frames, const void* const* data,
                                              int64_t& untilComplete) {
  DeliveryGuard clientGuard(m_clientLock, m_isDirect, true);
  bool complete = false;
  bool overrun = false;
  bool known = false;
  {
    kernel::SpinLockGuardAtDpcLevel guard(m_stateLock);
    if (!m_running) return FanOut::kSkipped;
    if (m_configurationId != packetConfigurationId) {
      m_position = -1;
      return FanOut::kStale;
    }
    if (m_isDirect && m_position == -1) {
      // Not before the device has played what a direct stream stopped before had sent it:
      // until then its captures may carry that stream's output back through its loopback.
      if (readPosition < m_placeFrom) return FanOut::kSkipped;
      // A direct client starts at this packet's position and takes frames from the next.
      m_position = position;
      return FanOut::kPlaced;
    }
    if (hubConfigurationId == m_configurationId && !m_capturesNothing && data != nullptr &&
        frames != 0) {
      (void)ConvertPacketLocked(frames, data, complete, overrun);
    }
    // Without a callback to come the client's state is final here: no second acquisition.
    if (flags == 0 && !complete && !overrun) {
      untilComplete = FramesUntilCompleteLocked();
      known = true;
    }
  }
  if (flags != 0) m_owner.AddStatus(*this, flags);
  if (overrun) m_owner.AddStatus(*this, kClientStatusOverrun);
  if (complete) m_owner.BufferComplete(*this);
  if (!known) untilComplete = FramesUntilComplete();
  return FanOut::kDelivered;
}

EngineResult StreamClient::ConvertPacketLocked(uint32_t frames, const void* const* data,
                                               bool& complete, bool& overrun) {
  // A group without data this packet (a loopback group the render ring cannot feed)
  // converts nothing: its channels get silence, not what the buffer or the ring held.
  bool missing = false;
  for (uint64_t g = 0; g < m_captureGroups.count; ++g) missing = missing || data[g] == nullptr;
  uint32_t left = frames;
  uint32_t offset = 0;
  if (m_filled < m_frames) {
    const uint32_t room = m_frames - m_filled;
    const uint32_t count = left < room ? left : room;
    if (m_channels != 0 && m_buffer != nullptr) {
      if (missing) SilenceFramesLocked(m_filled, count);
      void* single;
      if (m_packetCopyFrameBytes != 0) {
        // One interleaved group into a buffer of its layout: one copy.
        const uint64_t frameBytes = m_packetCopyFrameBytes;
        if (data[0] != nullptr) {
          memcpy(static_cast<uint8_t*>(m_buffer) + m_filled * frameBytes, data[0],
                 count * frameBytes);
        }
      } else if (m_sameLayout) {
        CopyGroupFrames(count, m_captureGroups.List(), data, 0, DestinationsLocked(single),
                        m_filled);
      } else if (m_listsValid) {
        (void)ConvertValidGroupLists(count, m_channels, false, true, m_captureGroups.List(), data,
                                     m_firstChannel, 0, m_clientGroups.List(),
                                     DestinationsLocked(single), 0, m_filled, nullptr);
      }
    }
    m_filled += count;
    left -= count;
    offset = count;
    complete = m_filled == m_frames;
  }
  if (left != 0) {
    if (m_channels == 0) {
      m_lostBeforeRing += left;
    } else {
      uint64_t free = m_ring.FreeFrames(m_ring.GetWritePosition());
      // Silence still owed after the ring's frames goes into the ring before new frames.
      if (m_lostAfterRing != 0 && free != 0) {
        const uint64_t owed = m_lostAfterRing < free ? m_lostAfterRing : free;
        m_ring.FillSilence(m_ring.GetWritePosition(), owed);
        (void)m_ring.SetWritePosition(m_ring.GetWritePosition(), owed, false);
        m_lostAfterRing -= owed;
        free -= owed;
      }
      const uint32_t stored = m_lostAfterRing != 0 ? 0 : uint32_t(left < free ? left : free);
      if (stored != 0) {
        if (missing) m_ring.FillSilence(m_ring.GetWritePosition(), stored);
        (void)m_ring.Write(stored, false, 0, m_captureGroups.List(), data, m_firstChannel,
                           m_channels, offset);
      }
      if (stored < left) {
        m_lostAfterRing += left - stored;
        overrun = true;
      }
    }
  }
  return EngineResult(frames);
}

}  // namespace cadrel
