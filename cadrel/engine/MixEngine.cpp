// MixEngine.cpp: see MixEngine.h.
//
// Positions. The ring's read position is the device's read position: it advances by the
// frames the device consumed, reported with every captured packet. Clients write at the
// render write position, read + (captured - consumed) + delay + one packet, so the frames a
// render request points at were mixed a few milliseconds before the device reads them. Behind
// the device the ring is cleared again (the silence position follows the read position), so
// every client always adds into silence.
//
// Worked numbers: at 44100 Hz a packet carries 44 or 45 frames (9 of every 10 carry 44); the
// packet-frame value is 44100 / 1000 + 2 = 46, so with a callback delay of 3 ms the ring holds
// min(10, 3 + 3) * 46 + 3 * 512 = 1812 frames and clients write 3 * 46 + 46 = 184 frames ahead
// of the device.
//
// Client positions are absolute frame counts, not ring slots: the slot is the position modulo
// the capacity, and the engine keeps the device's read position as an absolute count beside
// the ring's. A client held up past the device is late however long it was held up, and a new
// stream (the ring reset) starts its positions past every position of the old one.
#include "cadrel/engine/MixEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "cadrel/engine/IsoRing.h"
#include "platform/kernel/Irql.h"

namespace cadrel {
namespace {

using kernel::SpinLockGuard;

// Bits first .. first + count - 1 of a 64-bit row-flag word (rows are at most 64).
uint64_t RowBits(uint64_t first, uint64_t count) {
  if (count == 0 || first >= 64) return 0;
  const uint64_t bits = count >= 64 ? ~0ull : (1ull << count) - 1;
  return bits << first;
}

// (position + frames) modulo `capacity`, either of them negative; position + frames when
// there is no ring.
int64_t Wrap(int64_t position, int64_t frames, int64_t capacity) {
  if (capacity == 0) return position + frames;
  // A position in the ring moved on by at most the ring: no division.
  if (position >= 0 && position < capacity && frames >= 0 && frames <= capacity) {
    const int64_t moved = position + frames;
    return moved >= capacity ? moved - capacity : moved;
  }
  const int64_t wrapped = (position % capacity + frames % capacity) % capacity;
  return wrapped < 0 ? wrapped + capacity : wrapped;
}

// True when the byte stretches [a, a + aLength) and [b, b + bLength) of a circular area of
// `size` bytes share a byte. Lengths are at most `size`.
bool CircularOverlap(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength, uint64_t size) {
  if (aLength == 0 || bLength == 0 || size == 0) return false;
  // Each stretch is at most two linear pieces.
  uint64_t aStart[2] = {a, 0}, aEnd[2] = {a + aLength, 0};
  uint64_t bStart[2] = {b, 0}, bEnd[2] = {b + bLength, 0};
  if (aEnd[0] > size) {
    aEnd[1] = aEnd[0] - size;
    aEnd[0] = size;
  }
  if (bEnd[0] > size) {
    bEnd[1] = bEnd[0] - size;
    bEnd[0] = size;
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      if (aStart[i] < aEnd[i] && bStart[j] < bEnd[j] && aStart[i] < bEnd[j] &&
          bStart[j] < aEnd[i]) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

MixEngine::MixEngine(IMixEngineOwner& owner) : m_owner(owner) {}

MixEngine::~MixEngine() {
  kernel::FreePool(m_pending, kEngineObjectPoolTag);
  FreePeakList(m_capturePeaks);
  FreePeakList(m_renderPeaks);
}

void MixEngine::FreePeakList(PeakList& list) {
  SpinLockGuard guard(list.lock);
  kernel::FreePool(list.cells, kEngineObjectPoolTag);
  list.cells = nullptr;
  list.count = 0;
}

bool MixEngine::AllocatePeakList(PeakList& list, uint64_t count) {
  // Made before the list's lock is taken, the old cells freed after it.
  uint32_t* cells = nullptr;
  if (count != 0) {
    cells = static_cast<uint32_t*>(
        kernel::AllocatePool(size_t(count) * sizeof(uint32_t), kEngineObjectPoolTag));
  }
  const bool made = count == 0 || cells != nullptr;
  {
    SpinLockGuard guard(list.lock);
    std::swap(list.cells, cells);
    list.count = made ? uint32_t(count) : 0;
  }
  kernel::FreePool(cells, kEngineObjectPoolTag);
  return made;
}

EngineResult MixEngine::Configure(AudioConfigurationRef configuration, int64_t rateIndex) {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "MixEngine::Configure");
  if (!configuration || configuration->RateCount() == 0 || m_owner.IsAudioRunning()) {
    return kResultFail;
  }
  const AudioStreamerConfiguration& c = *configuration;
  const uint64_t mirrorFrames = m_owner.GetPacketFrameBound(c.Rate(LargestRateIndex(c)));
  const uint64_t renderChannels = c.RenderChannels().NameCount();
  const ChannelGroupList render = c.RenderFormats();
  ChannelGroupList capture = c.CaptureFormats();
  if (capture.count > kMaxChannelGroups) capture.count = kMaxChannelGroups;

  // Hardware capture groups: the leading groups that lie wholly within the hardware capture
  // channels. Every later group is a loopback group fed from the render group of the same
  // index, usable only when that group has the same frame layout.
  uint64_t hardwareGroups = 0;
  uint64_t activeHardwareChannels = 0;
  for (uint64_t g = 0, end = 0; g < capture.count; ++g) {
    end += capture.groups[g].channelCount;
    if (end > c.NumHardwareCaptureChannels()) break;
    ++hardwareGroups;
    const ChannelGroup& group = capture.groups[g];
    if (group.maskedChannelCount < group.channelCount) {
      activeHardwareChannels += group.channelCount - group.maskedChannelCount;
    }
  }
  // Matrix: client render channels start as the identity route, capture inputs silent.
  // Without render channels there is nothing to route to, and the matrix stays empty. It
  // has room for 64 rows: a device with more channels keeps streaming with the first 64
  // routed (writes to channels beyond them are refused once the matrix is in use, and
  // inputs beyond them are not monitored).
  const uint64_t columns = renderChannels != 0 ? CountActiveChannels(render) : 0;
  const uint64_t wanted = renderChannels + activeHardwareChannels;
  const uint64_t rows = wanted < MixMatrix::kMaxRows ? wanted : MixMatrix::kMaxRows;
  const uint64_t clientRows = renderChannels < rows ? renderChannels : rows;

  AudioConfigurationRef previous;  // dropped after the locks
  EngineResult ringResult;
  bool allocationFailed = false;
  bool rateChanged;
  uint32_t rate;
  {
    SpinLockGuard configureGuard(m_configureLock);
    ringResult = BuildRing(&c, mirrorFrames, m_spare);
    if (ringResult == kResultOutOfMemory) {
      ringResult = kResultOk;
      allocationFailed = true;
    }
    MixMatrix& matrix = m_spare.matrix;
    if (columns != 0 &&
        (!matrix.Resize(rows, columns) ||
         !matrix.FillBlock(0, clientRows, 0, columns, MixMatrix::kDiagonal, kUnityGain) ||
         !matrix.FillBlock(clientRows, rows - clientRows, 0, columns, MixMatrix::kConstant, 0))) {
      matrix.Release();
      allocationFailed = true;
    }
    if (!AllocatePeakList(m_capturePeaks, renderChannels + c.CaptureChannels().NameCount()) ||
        !AllocatePeakList(m_renderPeaks, columns)) {
      allocationFailed = true;
    }
    {
      SpinLockGuard guard(m_mainLock);
      const uint32_t previousRate = m_rate;
      previous = std::move(m_configuration);
      m_configuration = configuration;
      m_configurationId = c.ConfigurationID();
      m_renderChannels = renderChannels;
      m_blockFrames = c.EngineBlockFrames();
      m_captureGroups = capture;
      SwapInLocked(m_spare, true);
      m_hardwareCaptureGroups = hardwareGroups;
      m_activeHardwareCaptureChannels = activeHardwareChannels;
      m_loopbackUsable.fill(false);
      for (uint64_t g = hardwareGroups; g < capture.count; ++g) {
        m_loopbackUsable[g] = g < m_ring.GetGroupCount() && g < render.count &&
                              render.groups[g].format == capture.groups[g].format &&
                              render.groups[g].channelCount == capture.groups[g].channelCount;
      }

      uint32_t index = 0;
      if (rateIndex < 0) {
        for (uint32_t i = 0; i < c.RateCount(); ++i) {
          if (c.Rate(i) == previousRate) {
            index = i;
            break;
          }
        }
      } else if (uint64_t(rateIndex) < c.RateCount()) {
        index = uint32_t(rateIndex);
      }
      m_rateIndex = index;
      m_rate = c.Rate(index);
      m_rateMirror.store(m_rate, std::memory_order_release);
      m_packetFrames = c.PacketFrames()[index];
      rate = m_rate;
      rateChanged = m_rate != previousRate;
    }
    ReleaseSpare();  // the old ring, matrix and table
  }

  IEngineClient* listener = m_listener.load(std::memory_order_acquire);
  if (listener != nullptr) listener->OnConfigurationChanged(configuration);
  ResetRings();
  m_owner.SetAudioConfiguration(configuration);
  if (rateChanged && listener != nullptr) listener->OnRateChanged(c.ConfigurationID(), rate);
  return allocationFailed ? kResultOutOfMemory : ringResult;
}

uint32_t MixEngine::LargestRateIndex(const AudioStreamerConfiguration& configuration) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < configuration.RateCount(); ++i) {
    if (configuration.Rate(i) > configuration.Rate(best)) best = i;
  }
  return best;
}

void MixEngine::Storage::ReleaseTable() {
  kernel::FreePool(pending, kEngineObjectPoolTag);
  pending = nullptr;
  pendingCapacity = 0;
}

EngineResult MixEngine::BuildRing(const AudioStreamerConfiguration* configuration,
                                  uint64_t mirrorFrames, Storage& storage) {
  m_configureLock.AssertHeld();
  if (configuration == nullptr || configuration->RenderChannels().NameCount() == 0 ||
      configuration->RateCount() == 0) {
    return kResultOk;  // an empty ring
  }
  const AudioStreamerConfiguration& c = *configuration;
  // The largest rate sizes the ring and its mirror, whatever the order of the rate list.
  const uint64_t delayMs = m_owner.GetCallbackDelay();
  const uint64_t packetFrames = c.PacketFrames()[LargestRateIndex(c)];
  const uint64_t packets = delayMs + 3 < 10 ? delayMs + 3 : 10;
  const uint64_t capacity = packets * packetFrames + 3 * uint64_t(c.EngineBlockFrames());
  const ChannelGroupList render = c.RenderFormats();
  if (storage.ring.Configure(capacity, render.count, render.groups, mirrorFrames) != kResultOk) {
    (void)storage.ring.Configure(0, 0, nullptr, 0);  // an empty ring, never a stale one
    return kResultRingFailed;
  }
  // A packet copied for each group of the ring in each request of the transport's ring.
  const uint64_t entries = storage.ring.GetGroupCount() * kMaxRingRequests;
  storage.pending = static_cast<PendingCopy*>(
      kernel::AllocatePool(size_t(entries) * sizeof(PendingCopy), kEngineObjectPoolTag));
  if (storage.pending == nullptr) return kResultOutOfMemory;
  storage.pendingCapacity = uint32_t(entries);
  return kResultOk;
}

void MixEngine::SwapInLocked(Storage& storage, bool matrix) {
  m_mainLock.AssertHeld();
  // Every copied render packet points into the old storage.
  m_pendingCount = 0;
  m_ring.Swap(storage.ring);
  std::swap(m_pending, storage.pending);
  std::swap(m_pendingCapacity, storage.pendingCapacity);
  if (matrix) m_matrix.Swap(storage.matrix);
  StartStreamPositionsLocked();
}

void MixEngine::ReleaseSpare() {
  m_configureLock.AssertHeld();
  (void)m_spare.ring.Configure(0, 0, nullptr, 0);  // releasing storage cannot fail
  m_spare.matrix.Release();
  m_spare.ReleaseTable();
}

void MixEngine::StartStreamPositionsLocked() {
  m_mainLock.AssertHeld();
  // The ring's read position is 0 again: the new stream's positions start at a multiple of
  // the capacity past every position of the earlier streams (a client may still hold one
  // until it hears of the restart, and one placed a little past it: a block), so that such
  // a client is late in the new stream and its frames are dropped, never mixed into it.
  const uint64_t last = std::max(m_readFrames, m_highestPosition);
  const uint64_t capacity = m_ring.GetCapacity();
  if (last == 0) {
    m_readFrames = 0;  // nothing was placed yet
  } else if (capacity == 0) {
    m_readFrames = last + 1;
  } else {
    m_readFrames = (last + 2 * capacity) / capacity * capacity;
  }
  m_readMirror.store(m_readFrames, std::memory_order_release);
  m_highestPosition = m_readFrames;
  m_placedCount = 0;
  // Called with the ring silent as a whole (reset or set up afresh).
  m_writtenEnd = m_readFrames;
  m_clearedTo = m_readFrames;
  const ChannelGroupList groups = m_ring.GetGroupList();
  m_ringChannels = CountChannels(groups);
  m_ringSingleGroup = groups.count == 1 ? groups.groups[0] : ChannelGroup{};
  m_unlabelledRing = true;
  for (uint64_t g = 0; g < groups.count; ++g) {
    const uint32_t format = groups.groups[g].format;
    if (format == SAMPLE_FORMAT_AM824 || format == SAMPLE_FORMAT_32BIT_BIG_ENDIAN) {
      m_unlabelledRing = false;
    }
  }
}

EngineResult MixEngine::ReconfigureRing() {
  SpinLockGuard configureGuard(m_configureLock);  // the configuration stays while it is held
  AudioConfigurationRef configuration;
  {
    SpinLockGuard guard(m_mainLock);
    configuration = m_configuration;
  }
  const uint32_t largestRate =
      configuration ? configuration->Rate(LargestRateIndex(*configuration)) : 0;
  const uint64_t mirrorFrames = m_owner.GetPacketFrameBound(largestRate);
  EngineResult result = BuildRing(configuration.Get(), mirrorFrames, m_spare);
  if (result == kResultOutOfMemory) result = kResultRingFailed;
  {
    SpinLockGuard guard(m_mainLock);
    SwapInLocked(m_spare, false);
    ResetRingsLocked();
  }
  ReleaseSpare();
  return result;
}

bool MixEngine::CanHoldDelay(uint32_t rateIndex, uint32_t delayMs) {
  SpinLockGuard guard(m_mainLock);
  if (!m_configuration || rateIndex >= m_configuration->RateCount()) return false;
  const uint64_t needed = uint64_t(delayMs) * m_configuration->PacketFrames()[rateIndex] +
                          3 * uint64_t(m_blockFrames);
  return m_ring.GetCapacity() >= needed;
}

AudioConfigurationRef MixEngine::GetAudioConfiguration() {
  SpinLockGuard guard(m_mainLock);
  return m_configuration;
}

uint32_t MixEngine::GetCurrentRate(uint32_t* configurationId, uint32_t* rateIndex) {
  // The rate alone needs no lock (the hub asks with every packet).
  if (configurationId == nullptr && rateIndex == nullptr) {
    return m_rateMirror.load(std::memory_order_acquire);
  }
  SpinLockGuard guard(m_mainLock);
  if (configurationId != nullptr) *configurationId = m_configurationId;
  if (rateIndex != nullptr) *rateIndex = m_rateIndex;
  return m_rate;
}

uint32_t MixEngine::SelectRate(uint32_t& configurationId, uint32_t rateIndex) {
  bool changed = false;
  uint32_t rate;
  {
    SpinLockGuard guard(m_mainLock);
    if (m_configuration && configurationId == m_configurationId &&
        rateIndex < m_configuration->RateCount() && rateIndex != m_rateIndex) {
      SuspendForRateChange();
      if (NT_SUCCESS(m_owner.SetSampleRate(configurationId, rateIndex))) {
        m_rateIndex = rateIndex;
        m_rate = m_configuration->Rate(rateIndex);
        m_rateMirror.store(m_rate, std::memory_order_release);
        m_packetFrames = m_configuration->PacketFrames()[rateIndex];
        changed = true;
      }
      ResumeAfterRateChange();
    } else {
      configurationId = m_configurationId;
    }
    rate = m_rate;
  }
  IEngineClient* listener = m_listener.load(std::memory_order_acquire);
  if (changed && listener != nullptr) listener->OnRateChanged(configurationId, rate);
  return rate;
}

uint32_t MixEngine::SwitchRate(uint32_t& configurationId, uint32_t rateIndex) {
  kernel::AssertIrqlPassive("MixEngine::SwitchRate");
  kernel::KMutexGuard switching(m_switchMutex);
  {
    SpinLockGuard guard(m_mainLock);
    if (!m_configuration || configurationId != m_configurationId ||
        rateIndex >= m_configuration->RateCount() || rateIndex == m_rateIndex) {
      configurationId = m_configurationId;
      return m_rate;
    }
    SuspendForRateChange();
  }
  // At PASSIVE_LEVEL the owner has the device switched before it returns: the rate is
  // recorded only once the device runs at it, so what the engine reports is the device's.
  const NTSTATUS status = m_owner.SetSampleRate(configurationId, rateIndex);
  bool changed = false;
  uint32_t rate;
  {
    SpinLockGuard guard(m_mainLock);
    // The configuration may have been replaced while the device was asked.
    if (NT_SUCCESS(status) && m_configuration && configurationId == m_configurationId &&
        rateIndex < m_configuration->RateCount()) {
      m_rateIndex = rateIndex;
      m_rate = m_configuration->Rate(rateIndex);
      m_rateMirror.store(m_rate, std::memory_order_release);
      m_packetFrames = m_configuration->PacketFrames()[rateIndex];
      changed = true;
    }
    ResumeAfterRateChange();
    configurationId = m_configurationId;
    rate = m_rate;
  }
  IEngineClient* listener = m_listener.load(std::memory_order_acquire);
  if (changed && listener != nullptr) listener->OnRateChanged(configurationId, rate);
  return rate;
}

void MixEngine::ResetPositions(bool markDiscontinuity, uint32_t argument) {
  {
    SpinLockGuard captureGuard(m_captureLock);
    SpinLockGuard guard(m_mainLock);
    // The packet position stays: a new packet sequence starts where the last one stood.
    m_packet.valid = false;
    m_packet.frames = 0;
    m_outOfOrderPacket = PacketTrack{};
    m_placedCount = 0;
    m_capturedTotal = 0;
    m_consumedTotal = 0;
    m_frameDebt = 0;
    m_silencePosition = 0;
    m_pendingCount = 0;
    m_loopbackPosition = -1;
    m_monitorPosition = -1;
    m_renderWritePosition = -1;
    // A mark left by restarts whose starts failed goes with a start that is no restart (the
    // engine gave them up, or a stop dropped them): its first packet would tell clients
    // placed in the new stream to place their data again, and what they wrote was lost.
    m_discontinuityPending = markDiscontinuity && (m_started || m_discontinuityPending);
    m_started = false;
  }
  IEngineClient* listener = m_listener.load(std::memory_order_acquire);
  if (listener != nullptr) listener->OnEngineState(kEngineStarting, argument);
}

void MixEngine::Stop(int32_t state) {
  ResetRings();
  IEngineClient* listener = m_listener.load(std::memory_order_acquire);
  if (listener != nullptr) listener->OnEngineState(state, 0);
}

void MixEngine::ResetRings() {
  SpinLockGuard guard(m_mainLock);
  ResetRingsLocked();
}

void MixEngine::ResetRingsLocked() {
  m_mainLock.AssertHeld();
  m_ring.Reset();
  StartStreamPositionsLocked();
  m_packet.position = 0;
}

void MixEngine::SetListener(IEngineClient* listener) {
  m_listener.store(listener, std::memory_order_release);
}

void MixEngine::SetPreRollMs(uint32_t milliseconds) {
  SpinLockGuard guard(m_captureLock);
  m_preRollMs = milliseconds;
}

// --- Run switch ---

bool MixEngine::IsListenerStreaming() {
  IEngineClient* listener = m_listener.load(std::memory_order_acquire);
  return listener != nullptr && listener->IsStreaming();
}

bool MixEngine::IsRunWanted() {
  {
    SpinLockGuard guard(m_runSwitchLock);
    if (m_engineHeld) return true;
  }
  return IsListenerStreaming();
}

void MixEngine::ApplyRunSwitchLocked(bool on) {
  m_runSwitchLock.AssertHeld();
  m_engineHeld = on;
  if (on || !IsListenerStreaming()) m_owner.SetEngineRun(on ? 1 : 0);
}

EngineResult MixEngine::SetRunSwitch(bool on) {
  SpinLockGuard guard(m_runSwitchLock);
  if (m_runSwitch != on) {
    m_runSwitch = on;
    ApplyRunSwitchLocked(on);
  }
  return kResultOk;
}

bool MixEngine::GetRunSwitch() {
  SpinLockGuard guard(m_runSwitchLock);
  return m_runSwitch;
}

EngineResult MixEngine::ClientRunRequest(uint32_t kind) {
  SpinLockGuard guard(m_runSwitchLock);
  switch (kind) {
    case 0:
      if (!m_engineHeld) m_owner.SetEngineRun(0);
      return kResultOk;
    case 1:
    case 2:
      m_owner.SetEngineRun(kind);
      return kResultOk;
    default:
      return kResultFail;
  }
}

void MixEngine::SuspendForRateChange() {
  SpinLockGuard guard(m_runSwitchLock);
  if (m_runSwitch) ApplyRunSwitchLocked(false);
}

void MixEngine::ResumeAfterRateChange() {
  SpinLockGuard guard(m_runSwitchLock);
  if (m_runSwitch) {
    m_engineHeld = true;
    m_owner.SetEngineRun(1);
  }
}

// --- Matrix and meters ---

EngineResult MixEngine::SetMatrixRow(uint32_t row, uint32_t firstColumn, uint32_t count,
                                     const uint64_t* gains) {
  m_matrixInUse.store(true, std::memory_order_relaxed);
  SpinLockGuard guard(m_mainLock);
  if (row >= m_matrix.GetRowCount() ||
      uint64_t(firstColumn) + count > m_matrix.GetColumnCount() ||
      (gains == nullptr && count != 0)) {
    return kResultInvalidArg;
  }
  return m_matrix.SetRowGains(row, firstColumn, gains, count);
}

EngineResult MixEngine::GetMatrixRow(uint32_t row, uint32_t firstColumn, uint32_t count,
                                     uint64_t* gains) {
  SpinLockGuard guard(m_mainLock);
  if (row >= m_matrix.GetRowCount() ||
      uint64_t(firstColumn) + count > m_matrix.GetColumnCount() ||
      (gains == nullptr && count != 0)) {
    return kResultInvalidArg;
  }
  for (uint32_t i = 0; i < count; ++i) gains[i] = m_matrix.GetGain(row, firstColumn + i);
  return kResultOk;
}

int32_t MixEngine::ReadPeaks(PeakList& list, uint32_t* cells, uint32_t& count) {
  SpinLockGuard guard(list.lock);
  uint32_t copied = list.count < count ? list.count : count;
  if (cells == nullptr) copied = 0;
  for (uint32_t i = 0; i < copied; ++i) cells[i] = list.cells[i];
  for (uint32_t i = 0; i < list.count; ++i) list.cells[i] = 0;
  count = copied;
  return 1;
}

int32_t MixEngine::ReadCapturePeaks(uint32_t* cells, uint32_t& count) {
  m_metering.store(true, std::memory_order_relaxed);
  SpinLockGuard guard(m_mainLock);
  return ReadPeaks(m_capturePeaks, cells, count);
}

int32_t MixEngine::ReadRenderPeaks(uint32_t* cells, uint32_t& count) {
  m_metering.store(true, std::memory_order_relaxed);
  SpinLockGuard guard(m_mainLock);
  return ReadPeaks(m_renderPeaks, cells, count);
}

// --- Positions ---

uint64_t MixEngine::WrapAnyLocked(uint64_t position, int64_t frames) const {
  return uint64_t(Wrap(int64_t(position), frames, int64_t(m_ring.GetCapacity())));
}

int64_t MixEngine::WrapPosition(int64_t position, int64_t frames) {
  SpinLockGuard guard(m_mainLock);
  return Wrap(position, frames, int64_t(m_ring.GetCapacity()));
}

// --- Capture packets ---

int32_t MixEngine::ProcessCapturePacket(const void* const* buffers, uint32_t frames,
                                        uint32_t flags, uint32_t consumedFrames,
                                        uint32_t delayFrames) {
  SpinLockGuard captureGuard(m_captureLock);
  // Entries past the configuration's capture groups are never read: only those are cleared.
  std::array<const void*, kMaxChannelGroups> data;
  uint64_t clearFrames = consumedFrames;
  bool deliver = false;
  bool loopback = false;  // data of this packet points into the ring
  int32_t result = 1;
  uint32_t configurationId = kNoConfigurationId;
  uint32_t rate = 0;
  int64_t writePosition = -1;
  {
    kernel::SpinLockGuardAtDpcLevel guard(m_mainLock);  // the capture lock raised the level
    const uint64_t capacity = m_ring.GetCapacity();
    const uint64_t oldRead = m_ring.GetReadPosition();
    m_capturedTotal += frames;
    m_consumedTotal += consumedFrames;
    if (capacity != 0) {
      (void)m_ring.AdvanceRead(consumedFrames, false, true);
      m_readFrames += consumedFrames;
      m_readMirror.store(m_readFrames, std::memory_order_release);
      const int64_t lead = int64_t(m_capturedTotal - m_consumedTotal) + int64_t(delayFrames) +
                           int64_t(m_packetFrames);
      m_renderWritePosition = int64_t(m_readFrames) + lead;
      if (uint64_t(m_renderWritePosition) > m_highestPosition) m_highestPosition = uint64_t(m_renderWritePosition);
      m_packetLead = lead;
    } else {
      m_packetLead = -1;
    }

    // Frame debt: when the device consumed more than was captured, only the captured frames
    // are cleared now and the rest later, when a packet brings more than was consumed.
    if (consumedFrames < frames) {
      const uint64_t surplus = frames - consumedFrames;
      const uint64_t paid = surplus < m_frameDebt ? surplus : m_frameDebt;
      clearFrames += paid;
      m_frameDebt -= paid;
    } else if (consumedFrames > frames) {
      m_frameDebt += consumedFrames - frames;
      clearFrames = frames;
    }

    bool preRolling = false;
    if (!m_started) {
      if (m_capturedTotal < uint64_t(m_preRollMs) * m_rate / 1000) {
        preRolling = true;
      } else {
        m_started = true;
        if (m_discontinuityPending) {
          flags |= kCaptureFlagRestart;
          m_discontinuityPending = false;
        }
        // Render clients are placed at this packet's lead: that is the round trip they see
        // until the next start, beyond the callback delay and the packet by the frames the
        // device consumed fewer than were captured (none when it consumed more: those
        // frames wait in the device's queue and are counted in the render stream's positions
        // already). Clients that read another figure hear of the change.
        if (m_packetLead >= 0) {
          const int64_t offset = m_packetLead - int64_t(delayFrames) - int64_t(m_packetFrames);
          const int64_t roundTrip =
              int64_t(delayFrames) + int64_t(m_packetFrames) + (offset > 0 ? offset : 0);
          const int64_t estimate =
              m_startLead >= 0 ? m_startLead
                               : int64_t(delayFrames) + int64_t(m_packetFrames) +
                                     int64_t(m_leadOffsetFrames.load(std::memory_order_relaxed));
          if (roundTrip != estimate) flags |= kCaptureFlagLatencyChanged;
          m_startLead = roundTrip;
          m_leadOffsetFrames.store(offset > 0 ? uint32_t(offset) : 0, std::memory_order_release);
        }
      }
    }

    if (!preRolling) {
      deliver = true;
      const uint64_t groups = m_captureGroups.count;
      for (uint64_t g = 0; g < groups; ++g) {
        data[g] = g < m_hardwareCaptureGroups && buffers != nullptr ? buffers[g] : nullptr;
      }
      if (capacity != 0) {
        // Loopback groups read what the device was sent, through the mirror zone; a packet
        // longer than the mirror allows cannot be read in one piece and gets no data.
        if (m_loopbackPosition < 0) m_loopbackPosition = int64_t(oldRead);
        const uint64_t position = uint64_t(m_loopbackPosition);
        const bool contiguous = position + frames <= capacity + m_ring.GetMirrorFrames();
        for (uint64_t g = m_hardwareCaptureGroups; g < groups; ++g) {
          if (m_loopbackUsable[g] && contiguous) {
            data[g] = m_ring.GetGroupBuffer(g) + position * m_ring.GetFrameBytes(g);
            loopback = true;
          }
        }
        m_loopbackPosition = int64_t(WrapLocked(position, frames));
      }
      if (m_metering.load(std::memory_order_relaxed)) MeasureCapturePeaksLocked(data.data(), frames);
      if (capacity != 0) {
        if (m_monitorPosition < 0) m_monitorPosition = int64_t(WrapLocked(uint64_t(m_renderWritePosition), 0));
        if (m_matrixInUse.load(std::memory_order_relaxed)) {
          MixMonitorInputLocked(data.data(), frames);
        }
      }
      configurationId = m_configurationId;
      rate = m_rate;
      // Without render channels there is no render ring and no write position: clients are
      // placed on the capture stream's position of this packet instead.
      writePosition = capacity != 0 ? m_renderWritePosition : int64_t(m_capturedTotal - frames);
    }

    // Without loopback data to read from them during delivery, the frames behind the
    // device are cleared in this acquisition, before the clients write: what they write lies
    // ahead of the device.
    if (!loopback) ClearBehindDeviceLocked(clearFrames);
  }

  if (deliver) {
    IEngineClient* listener = m_listener.load(std::memory_order_acquire);
    if (listener == nullptr) {
      result = kResultStopStreaming;
    } else if (listener->IsStreaming()) {
      result = listener->OnCapture(configurationId, data.data(), frames, writePosition, flags);
    } else {
      bool held;
      {
        SpinLockGuard guard(m_runSwitchLock);
        held = m_engineHeld;
      }
      result = held ? int32_t(rate / 1000) : kResultStopStreaming;
    }
  }
  if (loopback) {
    kernel::SpinLockGuardAtDpcLevel guard(m_mainLock);
    ClearBehindDeviceLocked(clearFrames);
  }
  return result;
}

inline void MixEngine::ClearBehindDeviceLocked(uint64_t clearFrames) {
  m_mainLock.AssertHeld();
  // Behind the device: measure what it was sent and clear it for the next pass of the ring.
  const uint64_t capacity = m_ring.GetCapacity();
  if (capacity == 0) return;
  if (clearFrames > capacity) clearFrames = capacity;
  if (m_metering.load(std::memory_order_relaxed)) {
    MeasureRenderPeaksLocked(m_silencePosition, clearFrames);
  }
  if (m_silencePosition != m_clearedTo % capacity) m_writtenEnd = kUnknownEnd;
  m_ring.FillSilence(m_silencePosition, clearFrames);
  // Within the ring as a rule (a ring rebuilt smaller is the exception): no division.
  const uint64_t next = m_silencePosition + clearFrames;
  m_silencePosition = next < capacity ? next : next - capacity < capacity ? next - capacity
                                                                          : next % capacity;
  m_clearedTo += clearFrames;
}

void MixEngine::MeasureCapturePeaksLocked(const void* const* buffers, uint32_t frames) {
  m_mainLock.AssertHeld();
  SpinLockGuard guard(m_capturePeaks.lock);
  if (m_capturePeaks.cells == nullptr || frames == 0) return;
  const ChannelGroupList capture = m_captureGroups;
  uint64_t cell = m_renderChannels;  // cells 0 .. R - 1 stay 0
  for (uint64_t g = 0; g < capture.count; ++g) {
    const ChannelGroup& group = capture.groups[g];
    uint32_t start = 0, first = 0, length = 0;
    while (NextChannelRun(group, start, first, length)) {
      start = first + length;
      const uint64_t at = cell;
      cell += length;
      if (at >= m_capturePeaks.count || buffers[g] == nullptr) continue;
      const uint64_t room = m_capturePeaks.count - at;
      ChannelRun run;
      run.format = group.format;
      run.groupChannelCount = uint32_t(group.channelCount);
      run.firstChannel = first;
      run.length = uint32_t(length < room ? length : room);
      (void)MeasurePeaks(frames, run, buffers[g], m_capturePeaks.cells + at);
    }
  }
}

void MixEngine::MeasureRenderPeaksLocked(uint64_t position, uint64_t frames) {
  m_mainLock.AssertHeld();
  SpinLockGuard guard(m_renderPeaks.lock);
  if (m_renderPeaks.cells == nullptr || frames == 0) return;
  const uint64_t capacity = m_ring.GetCapacity();
  const uint64_t firstPart = frames < capacity - position ? frames : capacity - position;
  const uint64_t secondPart = frames - firstPart;
  const ChannelRun* runs = m_ring.GetRuns();
  uint64_t cell = 0;
  for (uint64_t r = 0; r < m_ring.GetRunCount() && cell < m_renderPeaks.count; ++r) {
    ChannelRun run = runs[r];
    const uint64_t room = m_renderPeaks.count - cell;
    if (run.length > room) run.length = uint32_t(room);
    const uint8_t* base = m_ring.GetGroupBuffer(run.groupIndex);
    const uint32_t frameBytes = m_ring.GetFrameBytes(run.groupIndex);
    (void)MeasurePeaks(uint32_t(firstPart), run, base + position * frameBytes,
                       m_renderPeaks.cells + cell);
    if (secondPart != 0) {
      (void)MeasurePeaks(uint32_t(secondPart), run, base, m_renderPeaks.cells + cell);
    }
    cell += runs[r].length;
  }
}

void MixEngine::MixMonitorInputLocked(const void* const* buffers, uint32_t frames) {
  m_mainLock.AssertHeld();
  const uint64_t position = uint64_t(m_monitorPosition);
  const uint64_t block = m_blockFrames;
  const uint64_t free = m_ring.FreeFrames(position);
  (void)m_ring.SetWritePosition(position, 0, false);  // placing the write position only
  if (free >= block) {
    // Too close to the device for this packet: try again with the next one.
    if (free < block + frames) return;
    const uint64_t first = m_renderChannels;
    const uint64_t inputs = m_activeHardwareCaptureChannels;
    const uint64_t rows = RowBits(first, inputs);
    const bool silent = inputs == 0 || first + inputs > m_matrix.GetRowCount() ||
                        (m_matrix.GetZeroRowFlags() & rows) == rows;
    if (!silent) {
      const ChannelGroupList hardware{m_hardwareCaptureGroups, m_captureGroups.groups};
      (void)m_ring.MixIn(frames, 0, hardware, buffers, 0, inputs,
                         m_matrix.GetRowTable() + first);
      m_writtenEnd = kUnknownEnd;  // mixed at a ring position, not an absolute one
      RefreshPendingCopiesLocked(position, frames);
    }
  }
  m_monitorPosition = int64_t(WrapLocked(position, frames));
}

// --- Render packets ---

inline bool MixEngine::PlaceRenderPacketLocked(uint32_t packetNumber, uint32_t frames,
                                        uint32_t previousPacket, uint32_t frameOffset,
                                        uint64_t& position) {
  m_mainLock.AssertHeld();
  if (!m_packet.valid) {
    m_packet.valid = true;
    m_packet.number = packetNumber;
    m_packet.frames = frames;
    position = m_packet.position;
    RecordPlacedUseLocked(packetNumber, frames, position);
    return true;
  }
  const int32_t age = int32_t(packetNumber - m_packet.number);
  if (age == 0) {
    if (frames > m_packet.frames) {
      m_packet.frames = frames;
      RecordPlacedUseLocked(packetNumber, frames, m_packet.position);
    }
    position = m_packet.position;
    return true;
  }
  if (age > 0) {
    if (previousPacket == m_packet.number) {
      position = WrapLocked(m_packet.position, m_packet.frames);
    } else {
      // The previous packet came out of order: remember where it lies, and place this one
      // behind it.
      m_outOfOrderPacket.valid = true;
      m_outOfOrderPacket.number = previousPacket;
      m_outOfOrderPacket.position = WrapLocked(m_packet.position, frameOffset);
      position = WrapLocked(m_outOfOrderPacket.position, frames);
    }
    m_packet.number = packetNumber;
    m_packet.frames = frames;
    m_packet.position = position;
    RecordPlacedUseLocked(packetNumber, frames, position);
    return true;
  }
  if (m_outOfOrderPacket.valid && m_outOfOrderPacket.number == packetNumber) {
    position = m_outOfOrderPacket.position;
    return true;
  }
  return false;
}

void MixEngine::RecordPlacedUseLocked(uint32_t frame, uint32_t frames, uint64_t position) {
  m_mainLock.AssertHeld();
  // A use handed out again (another group, or a longer one) replaces its entry.
  if (m_placedCount != 0) {
    PlacedUse& newest = m_placed[(m_placedCount - 1) % kPlacedUses];
    if (newest.frame == frame) {
      newest.frames = frames;
      newest.position = position;
      return;
    }
  }
  m_placed[m_placedCount % kPlacedUses] = PlacedUse{frame, frames, position};
  ++m_placedCount;
  if (m_placedCount == 2 * kPlacedUses) m_placedCount = kPlacedUses;  // the same slots
}

uint64_t MixEngine::DeviceReadLocked(uint32_t busFrame) const {
  m_mainLock.AssertHeld();
  const uint64_t capacity = m_ring.GetCapacity();
  if (capacity == 0 || m_placedCount == 0) return m_readFrames;
  const uint32_t kept = m_placedCount < kPlacedUses ? m_placedCount : kPlacedUses;
  // The newest use that starts no later than the bus's frame: the device reads in it now,
  // or has read all of it.
  for (uint32_t i = 0; i < kept; ++i) {
    const PlacedUse& use = m_placed[(m_placedCount - 1 - i) % kPlacedUses];
    const int32_t since = int32_t(busFrame - use.frame);
    if (since < 0) continue;
    // Its milliseconds: up to the next use, or for the newest as many as its frames fill.
    uint32_t milliseconds;
    if (i != 0) {
      milliseconds = m_placed[(m_placedCount - i) % kPlacedUses].frame - use.frame;
    } else {
      const uint32_t perMs = m_rate >= 1000 ? m_rate / 1000 : 1;
      milliseconds = (use.frames + perMs - 1) / perMs;
    }
    if (milliseconds == 0) milliseconds = 1;
    const uint64_t elapsed = uint64_t(since) + 1 < milliseconds ? uint64_t(since) + 1 : milliseconds;
    const uint64_t read = (use.position + use.frames * elapsed / milliseconds) % capacity;
    // The device is never behind the read position the capture completions moved; a use
    // that puts it further ahead than half the ring is no use of the pass in progress.
    const uint64_t ahead = (read + capacity - m_ring.GetReadPosition()) % capacity;
    return ahead <= capacity / 2 ? m_readFrames + ahead : m_readFrames;
  }
  return m_readFrames;
}

void MixEngine::CopyPending(const PendingCopy& entry) {
  auto* buffer = static_cast<uint8_t*>(entry.buffer);
  if (entry.frameStride == 0) {
    memcpy(buffer, entry.ringAddress, entry.ringBytes);
    if (entry.wrappedBytes != 0) memcpy(buffer + entry.ringBytes, entry.wrappedAddress, entry.wrappedBytes);
    return;
  }
  // Frame by frame into the wider frames of the buffer, the part up to the end of the ring
  // first.
  const uint8_t* parts[2] = {entry.ringAddress, entry.wrappedAddress};
  const uint64_t bytes[2] = {entry.ringBytes, entry.wrappedBytes};
  uint8_t* to = buffer + entry.byteOffset;
  for (int part = 0; part < 2; ++part) {
    const uint8_t* from = parts[part];
    for (uint64_t done = 0; done + entry.frameBytes <= bytes[part]; done += entry.frameBytes) {
      memcpy(to, from + done, entry.frameBytes);
      to += entry.frameStride;
    }
  }
}

bool MixEngine::AddPendingCopyLocked(uint32_t group, uint64_t position, uint32_t frames,
                                     void* buffer, uint32_t frameStride, uint32_t byteOffset) {
  m_mainLock.AssertHeld();
  if (m_pendingCount == m_pendingCapacity) return false;
  const uint64_t capacity = m_ring.GetCapacity();
  const uint64_t frameBytes = m_ring.GetFrameBytes(group);
  uint8_t* base = m_ring.GetGroupBuffer(group);
  const uint64_t bytes = frames * frameBytes;
  const uint64_t bytesToEnd = (capacity - position) * frameBytes;
  PendingCopy& entry = m_pending[m_pendingCount];
  ++m_pendingCount;
  entry.group = group;
  entry.ringAddress = base + position * frameBytes;
  entry.ringBytes = bytes < bytesToEnd ? bytes : bytesToEnd;
  entry.wrappedAddress = base;
  entry.wrappedBytes = bytes - entry.ringBytes;
  entry.buffer = buffer;
  entry.frameBytes = uint32_t(frameBytes);
  entry.frameStride = frameStride;
  entry.byteOffset = byteOffset;
  entry.refreshed = false;
  CopyPending(entry);
  return true;
}

void* MixEngine::GetRenderPacket(uint32_t packetNumber, uint32_t frames, uint32_t group,
                                 void* buffer, bool copy, uint32_t previousPacket,
                                 uint32_t frameOffset) {
  SpinLockGuard guard(m_mainLock);
  const uint64_t capacity = m_ring.GetCapacity();
  if (capacity == 0) return nullptr;
  if (frames == 0) frames = 1;
  uint64_t position;
  if (!PlaceRenderPacketLocked(packetNumber, frames, previousPacket, frameOffset, position)) {
    return nullptr;
  }

  if (group >= m_ring.GetGroupCount()) group = 0;
  const uint64_t frameBytes = m_ring.GetFrameBytes(group);
  uint8_t* base = m_ring.GetGroupBuffer(group);
  if (base == nullptr || frames >= capacity) return nullptr;
  if (buffer == nullptr || !copy || m_pendingCount == m_pendingCapacity) {
    // Zero-copy: the packet must lie in one piece, through the mirror zone at the end.
    if (position + frames > capacity + m_ring.GetMirrorFrames()) return nullptr;
    return base + position * frameBytes;
  }
  (void)AddPendingCopyLocked(group, position, frames, buffer, 0, 0);
  return buffer;
}

bool MixEngine::GetRenderPacketInto(uint32_t packetNumber, uint32_t frames, uint32_t group,
                                    void* buffer, uint32_t frameStride, uint32_t byteOffset,
                                    uint32_t previousPacket, uint32_t frameOffset) {
  SpinLockGuard guard(m_mainLock);
  const uint64_t capacity = m_ring.GetCapacity();
  if (capacity == 0 || buffer == nullptr || group >= m_ring.GetGroupCount()) return false;
  if (frames == 0) frames = 1;
  uint64_t position;
  if (!PlaceRenderPacketLocked(packetNumber, frames, previousPacket, frameOffset, position)) {
    return false;
  }
  if (m_ring.GetGroupBuffer(group) == nullptr || frames >= capacity ||
      frameStride < byteOffset + m_ring.GetFrameBytes(group)) {
    return false;
  }
  return AddPendingCopyLocked(group, position, frames, buffer, frameStride, byteOffset);
}

void MixEngine::ReleaseRenderCopy(uint32_t group, const void* buffer) {
  // No copy held: nothing to release. A copy this caller holds was counted before it got
  // the buffer, so it is seen here.
  if (m_pendingCount.load(std::memory_order_acquire) == 0) return;
  SpinLockGuard guard(m_mainLock);
  if (group >= m_ring.GetGroupCount()) group = 0;
  for (uint32_t i = m_pendingCount; i-- > 0;) {
    if (m_pending[i].group != group || m_pending[i].buffer != buffer) continue;
    // Close the gap: the newer entries move down by one.
    for (uint32_t j = i; j + 1 < m_pendingCount; ++j) m_pending[j] = m_pending[j + 1];
    --m_pendingCount;
    return;
  }
}

void MixEngine::RefreshAnyPendingCopiesLocked(uint64_t position, uint64_t frames) {
  m_mainLock.AssertHeld();
  if (frames == 0) return;
  const uint64_t capacity = m_ring.GetCapacity();
  if (frames > capacity) frames = capacity;
  for (uint64_t g = m_ring.GetGroupCount(); g-- > 0;) {
    const uint8_t* base = m_ring.GetGroupBuffer(g);
    const uint64_t frameBytes = m_ring.GetFrameBytes(g);
    const uint64_t ringBytes = capacity * frameBytes;
    for (uint32_t i = 0; i < m_pendingCount; ++i) {
      PendingCopy& entry = m_pending[i];
      if (entry.group != g) continue;
      const uint64_t written = position * frameBytes;
      const uint64_t writtenBytes = frames * frameBytes;
      const bool overlaps =
          CircularOverlap(written, writtenBytes, uint64_t(entry.ringAddress - base),
                          entry.ringBytes, ringBytes) ||
          CircularOverlap(written, writtenBytes, 0, entry.wrappedBytes, ringBytes);
      if (!overlaps) continue;
      entry.refreshed = true;
      CopyPending(entry);
    }
  }
}

// --- Client render writes ---

uint64_t MixEngine::RenderFramesBehind(uint32_t configurationId, int64_t position) {
  // Where the device really reads, as WriteRender judges a late write.
  uint32_t busFrame = 0;
  const bool haveBusFrame = m_owner.GetBusFrame(&busFrame);
  SpinLockGuard guard(m_mainLock);
  if (position < 0 || configurationId != m_configurationId) return 0;
  const uint64_t deviceRead = haveBusFrame ? DeviceReadLocked(busFrame) : m_readFrames;
  return uint64_t(position) < deviceRead ? deviceRead - uint64_t(position) : 0;
}

uint64_t MixEngine::SilenceAheadOfDevice() {
  uint32_t busFrame = 0;
  const bool haveBusFrame = m_owner.GetBusFrame(&busFrame);
  SpinLockGuard guard(m_mainLock);
  const uint64_t capacity = m_ring.GetCapacity();
  if (capacity == 0) return 0;
  // The ring holds the positions from where clearing behind the device has reached up to a
  // ring past it; the frames behind the device's read position in it were sent already.
  const uint64_t from = haveBusFrame ? DeviceReadLocked(busFrame) : m_readFrames;
  if (from < m_clearedTo || from - m_clearedTo >= capacity) return from;
  const uint64_t frames = m_clearedTo + capacity - from;
  m_ring.FillSilence(from % capacity, frames);
  RefreshPendingCopiesLocked(from % capacity, frames);
  // Everything from there on is silence now, whatever was known of it before.
  m_writtenEnd = from;
  return from;
}

EngineResult MixEngine::WriteRender(uint32_t configurationId, int64_t& position,
                                    const void* buffer, uint32_t frames, uint32_t format,
                                    uint32_t channels, uint32_t firstChannel) {
  // Read before the lock: the bus's frame, which tells where the device really reads.
  uint32_t busFrame = 0;
  const bool haveBusFrame = m_owner.GetBusFrame(&busFrame);
  SpinLockGuard guard(m_mainLock);
  if (position < 0 || configurationId != m_configurationId) return kResultPending;
  const uint64_t capacity = m_ring.GetCapacity();
  if (capacity == 0) return kResultOk;

  // The layout comes from a client: check it against the configuration before it is used.
  const uint64_t renderChannels = m_renderChannels;
  const uint64_t sourceChannels = channels != 0 ? channels : renderChannels;
  const bool matrixInUse = m_matrixInUse.load(std::memory_order_relaxed);
  if (buffer == nullptr || !IsConvertibleFormat(format) || channels > kMaxGroupChannels ||
      (channels == 0 && renderChannels > kMaxChannelGroups) ||
      uint64_t(firstChannel) + sourceChannels > renderChannels ||
      uint64_t(firstChannel) + sourceChannels > m_ringChannels ||
      (matrixInUse && uint64_t(firstChannel) + sourceChannels > m_matrix.GetRowCount())) {
    return kResultInvalidArg;
  }

  const uint64_t start = uint64_t(position) % capacity;
  const uint64_t block = m_blockFrames;
  // A client that fell behind the device's read position (its program was held up longer
  // than the ring's lead) has frames due in the past. Written, they would land a ring later
  // on top of the frames due there (shifted and summed); they are dropped instead and the
  // position moves on, so the client's later frames play at their own time. Positions are
  // absolute, so a client held up for longer than the whole ring is still known as late.
  if (uint64_t(position) + frames > m_highestPosition) m_highestPosition = uint64_t(position) + frames;
  if (uint64_t(position) < m_readFrames) {
    position += frames;
    return kResultNotWritten;
  }
  // The read position trails the device by the packets whose capture has not completed yet:
  // a write that begins in frames the bus's clock has already reached came too late for
  // them (the device played silence there) and counts as an underrun. It is written all the
  // same: a bus that runs its frames late (a stand-in's thread held up) may not have sent
  // them yet, and frames it did send are cleared as the read position passes them.
  const uint64_t deviceRead = haveBusFrame ? DeviceReadLocked(busFrame) : m_readFrames;
  const bool late = deviceRead > uint64_t(position);
  // A position a whole ring or more ahead of the device has no room yet.
  const uint64_t ahead = uint64_t(position) - m_readFrames;
  const uint64_t free = ahead < capacity ? m_ring.FreeFrames(start) : 0;
  (void)m_ring.SetWritePosition(start, 0, false);  // placing the write position only

  EngineResult result = kResultNotWritten;
  if (free >= block) {
    // Never past the device's read position: what does not fit is dropped.
    const uint64_t count = frames < free ? frames : free;
    // The source list: one interleaved group, or one group per planar channel. The planar
    // table is raw storage, its groups made only when used: interleaved writes are the usual
    // ones, and an array of 32 groups is cleared whole when it is declared.
    ChannelGroup interleaved;
    alignas(ChannelGroup) unsigned char planar[kMaxChannelGroups * sizeof(ChannelGroup)];
    ChannelGroupList sourceGroups;
    const void* single[1] = {buffer};
    const void* const* sources;
    if (channels != 0) {
      interleaved = ChannelGroup{format, channels, 0, 0};
      sourceGroups = ChannelGroupList{1, &interleaved};
      sources = single;
    } else {
      auto* groups = reinterpret_cast<ChannelGroup*>(planar);
      for (uint64_t c = 0; c < renderChannels; ++c) new (&groups[c]) ChannelGroup{format, 1, 0, 0};
      sourceGroups = ChannelGroupList{renderChannels, groups};
      sources = static_cast<const void* const*>(buffer);
    }

    EngineResult written = kResultOk;
    const uint64_t rows = RowBits(firstChannel, sourceChannels);
    // Into frames known to be silent a mix is a plain write (the first client of a packet).
    const bool intoSilence = m_unlabelledRing && m_writtenEnd != kUnknownEnd &&
                             uint64_t(position) >= m_writtenEnd &&
                             uint64_t(position) + count <= m_clearedTo + capacity;
    if (m_writtenEnd != kUnknownEnd && uint64_t(position) + count > m_writtenEnd) {
      m_writtenEnd = uint64_t(position) + count;
    }
    if (matrixInUse && (m_matrix.GetZeroRowFlags() & rows) == rows) {
      // Routed nowhere: nothing to mix.
    } else if (!matrixInUse || (m_matrix.GetIdentityRowFlags() & rows) == rows) {
      const ChannelGroup& ring = m_ringSingleGroup;
      if (intoSilence && channels != 0 && firstChannel == 0 && ring.format == format &&
          ring.channelCount == channels && ring.maskedChannelCount == 0 && ring.mask == 0) {
        // Interleaved frames in the ring's own layout, into silence: a plain copy.
        written = m_ring.CopyIn(sources, 0, count);
      } else {
        // The source list was built above from a checked format and channel count.
        written = m_ring.WriteValidated(count, !intoSilence, firstChannel, sourceGroups,
                                        sources, 0, sourceChannels, 0);
      }
    } else {
      const int64_t mixed = m_ring.MixIn(count, 0, sourceGroups, sources, 0, sourceChannels,
                                         m_matrix.GetRowTable() + firstChannel);
      written = mixed < 0 ? EngineResult(mixed) : kResultOk;
    }
    RefreshPendingCopiesLocked(start, count);

    if (written != kResultOk) {
      result = written;
    } else if (count < frames || late) {
      result = kResultNotWritten;
    } else if (free - frames < block) {
      result = kResultWrittenShortLead;
    } else {
      result = kResultOk;
    }
  }
  position += frames;
  return result;
}

}  // namespace cadrel
