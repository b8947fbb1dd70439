// BrevoASIOStreaming.cpp: the driver object's buffers and its streaming thread: createBuffers
// hands the host's double buffers to the devices as buffer tables, start registers the two
// half-buffer events and starts the thread, which waits for the events, calls the host and
// gives each half back to the driver.
#include <cstring>

#include "platform/kernel/RealTimeRule.h"
#include "sondrel/BrevoASIO.h"

namespace sondrel {

using namespace asio;
using cadrel::KSPROPSETID_DeviceControl;
using cadrel::KSPROPSETID_DirectStream;

namespace {

// How long one blocking wait of WaitForEither lasts before it looks at both events again.
constexpr uint32_t kWaitSliceMs = 5;
// Larger halves than this are refused before anything is allocated (the device's largest is
// far below).
constexpr int32_t kMaxBufferFrames = 1 << 20;

// WaitForMultipleObjects (any of two auto-reset events, no time limit): the lowest signalled
// event, which the wait consumes (the other stays signalled); -1 when a wait fails. The
// transport waits on one event at a time, so the wait blocks on `likely` (the event due next)
// and looks at both whenever it wakes.
int WaitForEither(win32::IDeviceIoTransport& io, const win32::Handle* events, uint32_t likely) {
  for (;;) {
    for (int i = 0; i < 2; ++i) {
      const NTSTATUS status = io.Wait(events[i], 0);
      if (status == STATUS_SUCCESS) return i;
      if (status != STATUS_TIMEOUT) return -1;
    }
    const NTSTATUS status = io.Wait(events[likely], kWaitSliceMs);
    if (status == STATUS_SUCCESS) return int(likely);
    if (status != STATUS_TIMEOUT) return -1;
  }
}

// The object whose host has buffers.
std::atomic<const BrevoASIO*> g_bufferOwner{nullptr};

// The driver object whose streaming thread this is (null on every other thread).
thread_local const void* t_streamingFor = nullptr;

// Real-time scheduling in place of the multimedia class scheduler's "Pro Audio" task: the
// platform's streaming rank, above every ordinary thread and below the kernel layer's clock
// and DPC threads, as on the platform the driver was written for. Where the process may not,
// the thread runs at its ordinary priority (the platform says so once).
void RaiseStreamingPriority() { (void)kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming); }

}  // namespace

// ===== Buffers ====================================================================================

ASIOError BrevoASIO::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                   ASIOCallbacks* callbacks) {
  if (callbacks == nullptr || numChannels < 0 || (numChannels > 0 && bufferInfos == nullptr) || bufferSize <= 0 ||
      bufferSize > kMaxBufferFrames) {
    return ASE_InvalidParameter;
  }
  win32::IDeviceIoTransport* io = Io();
  if (io == nullptr) return ASE_NotPresent;
  // Another object of this process streams to the devices (their buffer sizes and tables are
  // its host's).
  const BrevoASIO* owner = g_bufferOwner.load();
  if (owner != nullptr && owner != this) return ASE_NotPresent;
  // A stream of earlier buffers ends before the channel lock is taken (see disposeBuffers).
  if (m_running.load() || m_createdInputs != 0 || m_createdOutputs != 0) (void)stop();
  std::lock_guard<std::recursive_mutex> guard(m_channelLock);
  // Buffers of an earlier call go first: the devices still hold their tables.
  if (m_createdInputs != 0 || m_createdOutputs != 0) ReleaseStoppedBuffers();
  m_callbacks = callbacks;
  m_createdInputs = 0;
  m_createdOutputs = 0;
  m_bufferSize = bufferSize;
  // A slot 0 that came back while buffers were out becomes the master now.
  ChooseMaster();

  for (DeviceSlot& slot : m_slots) {
    if (!slot.open.load()) continue;
    if (!slot.Set(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, uint32_t(bufferSize))) {
      return ASE_InvalidParameter;
    }
  }
  for (DeviceSlot& slot : m_slots) {
    uint32_t size = 0;
    if (!slot.open.load()) continue;
    if (!slot.Get(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, &size) ||
        size != uint32_t(bufferSize)) {
      return ASE_InvalidParameter;
    }
  }

  const uint32_t halfBytes = uint32_t(bufferSize) * 4;
  bool outOfMemory = false;
  bool taken[2][kMaxChannels] = {};
  for (int32_t i = 0; i < numChannels; ++i) {
    ASIOBufferInfo& info = bufferInfos[i];
    const bool input = info.isInput != ASIOFalse;
    const uint32_t total = input ? m_inputs.total : m_outputs.total;
    int32_t& created = input ? m_createdInputs : m_createdOutputs;
    // A channel out of range, named twice, or more buffers than channels.
    if (info.channelNum < 0 || uint32_t(info.channelNum) >= total || uint32_t(created) >= total ||
        taken[input ? 0 : 1][info.channelNum]) {
      ReleaseBuffers();
      ForgetHostBuffers(bufferInfos, numChannels);
      return ASE_InvalidParameter;
    }
    taken[input ? 0 : 1][info.channelNum] = true;
    (input ? m_inputBufferChannels : m_outputBufferChannels)[created] = info.channelNum;
    void* block = io->AllocateShared(size_t(halfBytes) * 2);
    (input ? m_inputBuffers : m_outputBuffers)[created] = block;
    ++created;
    if (block == nullptr) {
      outOfMemory = true;
      info.buffers[0] = info.buffers[1] = nullptr;
      continue;
    }
    info.buffers[0] = block;
    info.buffers[1] = static_cast<uint8_t*>(block) + halfBytes;
  }
  if (outOfMemory) {
    ReleaseBuffers();
    ForgetHostBuffers(bufferInfos, numChannels);
    return ASE_NoMemory;
  }

  m_timeInfo = {};
  m_timeInfoMode.store(m_callbacks->asioMessage != nullptr &&
                       m_callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0);
  if (m_timeInfoMode.load()) {
    m_timeInfo.timeInfo.speed = 1.0;
    m_timeInfo.timeInfo.sampleRate = m_sampleRate;
    m_timeInfo.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    m_timeInfo.timeCode.speed = 1.0;
    m_timeInfo.timeCode.flags = kTcValid | kTcRunning;
  }
  // The messages beyond the reset request go only to a host that said it takes them.
  const auto supported = [this](int32_t selector) {
    return m_callbacks->asioMessage != nullptr &&
           m_callbacks->asioMessage(kAsioSelectorSupported, selector, nullptr, nullptr) != 0;
  };
  m_hostTakesLatenciesChanged.store(supported(kAsioLatenciesChanged));
  m_hostTakesResync.store(supported(kAsioResyncRequest));

  // The driver-visible addresses of each driver channel's halves.
  uint64_t inputHalves[kMaxChannels][2] = {};
  uint64_t outputHalves[kMaxChannels][2] = {};
  for (int32_t b = 0; b < m_createdInputs; ++b) {
    const uint64_t address = io->UserAddress(m_inputBuffers[b]);
    inputHalves[m_inputBufferChannels[b]][0] = address;
    inputHalves[m_inputBufferChannels[b]][1] = address + halfBytes;
  }
  for (int32_t b = 0; b < m_createdOutputs; ++b) {
    const uint64_t address = io->UserAddress(m_outputBuffers[b]);
    outputHalves[m_outputBufferChannels[b]][0] = address;
    outputHalves[m_outputBufferChannels[b]][1] = address + halfBytes;
  }
  const bool bits32 = io->Is32Bit();
  uint32_t inputBase = 0;
  uint32_t outputBase = 0;
  bool masterRefused = false;
  for (uint32_t s = 0; s < kDeviceSlots; ++s) {
    DeviceSlot& slot = m_slots[s];
    if (!slot.open.load()) continue;
    for (int direction = 0; direction < 2; ++direction) {
      const bool input = direction == 0;
      const uint32_t channels = input ? slot.description.inputChannels : slot.description.outputChannels;
      uint64_t (*halves)[2] = input ? inputHalves : outputHalves;
      const uint32_t base = input ? inputBase : outputBase;
      const uint32_t item =
          input ? cadrel::KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS : cadrel::KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS;
      bool sent;
      if (bits32) {
        cadrel::DirectBufferTable32 table{};
        for (uint32_t c = 0; c < channels && base + c < kMaxChannels; ++c) {
          table.halves[2 * c] = uint32_t(halves[base + c][0]);
          table.halves[2 * c + 1] = uint32_t(halves[base + c][1]);
        }
        table.halfBytes = halfBytes;
        sent = slot.Request(KSPROPSETID_DirectStream, item, 2, &table, sizeof table);
      } else {
        cadrel::DirectBufferTable table{};
        for (uint32_t c = 0; c < channels && base + c < kMaxChannels; ++c) {
          table.halves[2 * c] = halves[base + c][0];
          table.halves[2 * c + 1] = halves[base + c][1];
        }
        table.halfBytes = halfBytes;
        sent = slot.Request(KSPROPSETID_DirectStream, item, 2, &table, sizeof table);
      }
      if (!sent && s == m_master.load()) masterRefused = true;
    }
    inputBase += slot.description.inputChannels;
    outputBase += slot.description.outputChannels;
  }
  // Without its tables the master cannot stream: the host hears it now, not at start.
  if (masterRefused) {
    ReleaseBuffers();
    ForgetHostBuffers(bufferInfos, numChannels);
    return ASE_HWMalfunction;
  }
  PaceClock(true);
  const BrevoASIO* none = nullptr;
  if (!g_bufferOwner.compare_exchange_strong(none, this) && none != this) {
    // Another object took the devices meanwhile.
    ReleaseBuffers();
    ForgetHostBuffers(bufferInfos, numChannels);
    return ASE_NotPresent;
  }
  return ASE_OK;
}

const BrevoASIO* BrevoASIO::BufferOwner() { return g_bufferOwner.load(); }

// A host with buffers drives the stream: between a stop and the next start it calls into the
// driver, and only its calls may move the kernel's clock, not the time-outs of the library's
// service thread, or the device runs on for however long those happen to wait. So the driver
// paces the clock from createBuffers to disposeBuffers, as the streaming thread does while it
// runs (nothing changes on the real clock).
void BrevoASIO::ForgetHostBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels) {
  for (int32_t i = 0; i < numChannels; ++i) bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
}

void BrevoASIO::PaceClock(bool on) {
  win32::IDeviceIoTransport* io = Io();
  if (io == nullptr || on == m_pacingClock) return;
  m_pacingClock = on;
  if (on) {
    io->BeginPacing();
  } else {
    io->EndPacing();
  }
}

ASIOError BrevoASIO::disposeBuffers() {
  // The stream ends before the channel lock is taken: a host callback on the streaming thread
  // may be waiting for that lock.
  (void)stop();
  std::lock_guard<std::recursive_mutex> guard(m_channelLock);
  ReleaseStoppedBuffers();
  return ASE_OK;
}

void BrevoASIO::ReleaseBuffers() {
  (void)stop();
  ReleaseStoppedBuffers();
}

void BrevoASIO::ReleaseStoppedBuffers() {
  m_createdInputs = 0;
  m_createdOutputs = 0;
  for (DeviceSlot& slot : m_slots) {
    if (!slot.open.load()) continue;
    (void)slot.Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS, 1u);
    (void)slot.Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS, 1u);
  }
  // Memory a driver may still hold locked (a device whose release failed) stays allocated by
  // the transport until it is unlocked.
  win32::IDeviceIoTransport* io = Io();
  for (void*& block : m_inputBuffers) {
    if (block != nullptr && io != nullptr) io->FreeShared(block);
    block = nullptr;
  }
  for (void*& block : m_outputBuffers) {
    if (block != nullptr && io != nullptr) io->FreeShared(block);
    block = nullptr;
  }
  PaceClock(false);
  const BrevoASIO* self = this;
  (void)g_bufferOwner.compare_exchange_strong(self, nullptr);
}

// ===== Start and stop =============================================================================

bool BrevoASIO::OnStreamingThread() const { return t_streamingFor == this; }

ASIOError BrevoASIO::start() {
  // From inside the host's callback the thread would have to wait for itself.
  if (OnStreamingThread()) return ASE_HWMalfunction;
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  // A second start without a stop begins again.
  if (m_streamingThread.joinable()) (void)stop();
  return StartStream(true);
}

ASIOError BrevoASIO::StartStream(bool fresh) {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  // A restart under the host (a rate change) keeps the frame count running.
  if (fresh) {
    m_framePosition.store(0);
    m_switches.store(0);
  }
  // Every stream starts from silent buffers: the device plays output half 1 first, before the
  // host has written it, and the host reads input half 0 at the first switch. What a stream
  // before left in them (a host that stopped and starts again on the same buffers) would be
  // heard, and read back, as this stream's first frames.
  for (int32_t b = 0; b < m_createdOutputs; ++b) {
    if (m_outputBuffers[b] != nullptr) std::memset(m_outputBuffers[b], 0, size_t(m_bufferSize) * 8);
  }
  for (int32_t b = 0; b < m_createdInputs; ++b) {
    if (m_inputBuffers[b] != nullptr) std::memset(m_inputBuffers[b], 0, size_t(m_bufferSize) * 8);
  }
  // Every switch of an earlier stream counts as given back: the device counts halves afresh.
  m_acknowledged.store(m_switches.load());
  // The host takes over the acknowledgements for this stream only, and only by a call to
  // outputReady that gives back one of its switches.
  m_hostCallsOutputReady.store(false);
  if (!MasterOpen()) return ASE_HWMalfunction;
  if (m_callbacks == nullptr) return ASE_NotPresent;
  win32::IDeviceIoTransport* io = Io();
  if (io == nullptr) return ASE_HWMalfunction;
  m_stopRequest.store(false);
  m_running.store(false);
  for (win32::Handle& event : m_halfEvents) {
    if (!NT_SUCCESS(io->CreateEvent(false, false, &event))) event = 0;
  }
  if (m_halfEvents[0] == 0 || m_halfEvents[1] == 0) {
    EndStreamingThread();
    return ASE_HWMalfunction;
  }
  if (io->Is32Bit()) {
    uint8_t pair[sizeof(cadrel::HalfBufferEventPair)] = {};
    const cadrel::HalfBufferEventPair32 events{{uint32_t(m_halfEvents[0]), uint32_t(m_halfEvents[1])}};
    std::memcpy(pair, &events, sizeof events);
    (void)Master()->Request(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_EVENTS, 2, pair, sizeof pair);
  } else {
    (void)Master()->Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_EVENTS,
                        cadrel::HalfBufferEventPair{{m_halfEvents[0], m_halfEvents[1]}});
  }
  m_nextExpectedHalf = 1;
  m_threadStarted.store(false);
  m_threadMayWait.store(false);
  try {
    m_streamingThread = std::thread([this] {
      t_streamingFor = this;
      RaiseStreamingPriority();
      m_threadStarted.store(true);
      m_threadStarted.notify_one();
      // Its first wait comes after the device's start: a wait on the kernel's clock lets
      // time pass (in virtual time it runs what is due and moves the clock), and made
      // before the start it let the device run on for however long this thread happened to
      // get ahead of the start request: whether the engine's stop, queued by the last
      // stop, ran before the start or not, and with it every frame after, depended on the
      // host's scheduler. The events keep a half signalled meanwhile.
      m_threadMayWait.wait(false);
      StreamingThread();
    });
  } catch (...) {
    // No thread: nothing to wait for.
    EndStreamingThread();
    return ASE_HWMalfunction;
  }
  // Blocks (no busy wait: under load a yielding start took the processor from the thread it
  // waited for).
  m_threadStarted.wait(false);
  m_running.store(true);
  m_lastStreamStatus = 0;
  const bool started = StartDirectStream();
  LetThreadWait();
  if (!started) {
    m_running.store(false);
    return ASE_HWMalfunction;
  }
  return ASE_OK;
}

ASIOError BrevoASIO::stop() {
  if (OnStreamingThread()) {
    // The host stops from inside its callback (a reset or a new buffer size taken at once):
    // the thread ends when the callback returns, and the next stop, start or the driver's
    // end joins it. No lock: a stop on another thread may hold it, waiting for this thread.
    m_running.store(false);
    const bool masterOpen = MasterOpen();
    if (masterOpen) (void)StopDirectStream();
    m_stopRequest.store(true);
    return masterOpen ? ASE_OK : ASE_HWMalfunction;
  }
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  m_running.store(false);
  const bool masterOpen = MasterOpen();
  if (masterOpen) (void)StopDirectStream();
  m_stopRequest.store(true);
  // The thread ends whatever the device's state, so that none outlives the stream.
  EndStreamingThread();
  return masterOpen ? ASE_OK : ASE_HWMalfunction;
}

void BrevoASIO::LetThreadWait() {
  m_threadMayWait.store(true);
  m_threadMayWait.notify_all();
}

void BrevoASIO::EndStreamingThread() {
  std::lock_guard<std::recursive_mutex> guard(m_streamLock);
  win32::IDeviceIoTransport* io = Io();
  m_stopRequest.store(true);
  LetThreadWait();
  if (m_halfEvents[0] != 0 && m_halfEvents[1] != 0) (void)ReleaseStreamEvents();
  if (io != nullptr) {
    for (win32::Handle event : m_halfEvents) {
      if (event != 0) (void)io->SetEvent(event);
    }
  }
  if (m_streamingThread.joinable()) m_streamingThread.join();
  for (win32::Handle& event : m_halfEvents) {
    if (event != 0 && io != nullptr) (void)io->Close(event);
    event = 0;
  }
}

// ===== The streaming thread =======================================================================

void BrevoASIO::StampTime() {
  // The system time in nanoseconds from the millisecond clock.
  const double nanoseconds = double(m_environment.milliseconds()) * 1000000.0;
  const uint64_t stamp = uint64_t(nanoseconds);
  const uint64_t frames = m_framePosition.load(std::memory_order_relaxed) + uint64_t(m_bufferSize);
  // A sequence lock: odd while the pair is written. A reader that takes either new value
  // (released after the odd count) reads the count again at odd or later, and one that took
  // the even count after them (released) reads both new values; no fences, which
  // ThreadSanitizer does not model.
  m_positionSequence.fetch_add(1, std::memory_order_relaxed);
  m_framePosition.store(frames, std::memory_order_release);
  m_timeStampNs.store(stamp, std::memory_order_release);
  m_positionSequence.fetch_add(1, std::memory_order_release);
  AsioTimeInfo& info = m_timeInfo.timeInfo;
  info.systemTime = ASIOTimeStamp{uint32_t(stamp >> 32), uint32_t(stamp)};
  info.samplePosition = ASIOSamples{uint32_t(frames >> 32), uint32_t(frames)};
  m_timeInfo.timeCode.timeCodeSamples = info.samplePosition;
  info.flags |= m_pendingTimeFlags.exchange(0);
}

void BrevoASIO::StreamingThread() {
  win32::IDeviceIoTransport* io = Io();
  if (io == nullptr) return;
  // The thread sets the stream's pace: other threads' idle waits must not let the device
  // run on while it is in the host's callback.
  io->BeginPacing();
  do {
    const int result = WaitForEither(*io, m_halfEvents, m_nextExpectedHalf);
    if (!m_running.load()) continue;
    if (m_stopRequest.load()) break;
    // A failed wait would fail again at once: the thread ends instead of spinning.
    if (result < 0) break;
    // The driver's service went away (the end of a kernel host daemon sets every event, as a
    // removal's notifications): the halves hold nothing new and never will, and the
    // notification thread asks the host for a reset. The thread ends without a switch.
    if (!io->DriverServiceRunning()) break;
    uint32_t half;
    if (uint32_t(result) == m_nextExpectedHalf) {
      half = uint32_t(result);
    } else if (io->Wait(m_halfEvents[m_nextExpectedHalf], 0) == STATUS_SUCCESS) {
      // Both halves are signalled: the expected one first; the other comes next.
      (void)io->SetEvent(m_halfEvents[result]);
      half = m_nextExpectedHalf;
    } else {
      half = uint32_t(result);
    }
    m_nextExpectedHalf = 1 - half;
    // The driver signals the half it moves to; the host works on the other one.
    const uint32_t index = half == 0 ? 1 : 0;
    if (m_running.load() && m_callbacks != nullptr) {
      // A host that gives its switches back with outputReady and left the last one without
      // it is done with that one now, at the next: it is given back before this one, or the
      // device would stay a half behind the host from here on, its output played a switch
      // late (behind the device, once the host's work takes longer than the device's lead).
      (void)BufferDone(m_lastBufferIndex.load());
      m_lastBufferIndex.store(index);
      StampTime();
      m_switches.fetch_add(1);
      if (m_timeInfoMode.load() && m_callbacks->bufferSwitchTimeInfo != nullptr) {
        (void)m_callbacks->bufferSwitchTimeInfo(&m_timeInfo, int32_t(index), ASIOTrue);
        m_timeInfo.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
      } else if (m_callbacks->bufferSwitch != nullptr) {
        m_callbacks->bufferSwitch(int32_t(index), ASIOTrue);
      }
      if (!m_hostCallsOutputReady.load()) BufferDone(index);
    }
  } while (!m_stopRequest.load());
  io->EndPacing();
}

bool BrevoASIO::BufferDone(uint32_t index) {
  if (!MasterOpen() || !m_running.load() || m_callbacks == nullptr) return false;
  // Each switch is given back once: by the streaming thread, or by the host's outputReady,
  // never both (the driver counts the halves it gets back).
  uint64_t done = m_acknowledged.load();
  for (;;) {
    if (done >= m_switches.load()) return false;
    if (m_acknowledged.compare_exchange_weak(done, done + 1)) break;
  }
  if (Master()->Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_BUFFER_DONE, index != 0 ? 1u : 0u)) {
    m_lastStreamStatus = 0;
    return true;
  }
  // Refused: the half was taken all the same; the status says why, and reading it clears it.
  uint32_t status = 0;
  if (!Master()->Get(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_STATUS, &status)) return true;
  if (status == m_lastStreamStatus) return true;
  if ((status & cadrel::kDirectStatusBufferSizeChanged) != 0 && m_callbacks->asioMessage != nullptr) {
    cadrel::BufferSizeInfo sizes{};
    const int32_t preferred =
        Master()->Get(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES, &sizes)
            ? int32_t(sizes.preferredFrames)
            : 0;
    if (m_callbacks->asioMessage(kAsioBufferSizeChange, preferred, nullptr, nullptr) == 0) {
      (void)m_callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
  }
  if ((status & cadrel::kDirectStatusReset) != 0 && m_callbacks->asioMessage != nullptr) {
    (void)m_callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  } else if (m_callbacks->asioMessage != nullptr) {
    // Told only to a host that said it takes them, and never beside a reset request (the
    // host sets everything up again then): frames the device lost (a late output block, or
    // input it had no room for) ask the host to line its positions up again; a start whose
    // round trip is not the one the host read asks it to read the latencies again.
    if ((status & (cadrel::kDirectStatusUnderrun | cadrel::kDirectStatusOverrun)) != 0 && m_hostTakesResync.load()) {
      (void)m_callbacks->asioMessage(kAsioResyncRequest, 0, nullptr, nullptr);
    }
    if ((status & cadrel::kDirectStatusLatenciesChanged) != 0 && m_hostTakesLatenciesChanged.load()) {
      (void)m_callbacks->asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr);
    }
  }
  m_lastStreamStatus = status;
  return true;
}

ASIOError BrevoASIO::outputReady() {
  // The host takes the acknowledgements over from a call that gives back a switch of the
  // running stream, and for that stream only: the probe hosts make after createBuffers (or
  // any call while nothing streams) hands nothing over, or the device would get two halves
  // and then wait for ever for a host that never calls it again.
  if (m_running.load() && m_callbacks != nullptr && BufferDone(m_lastBufferIndex.load())) {
    m_hostCallsOutputReady.store(true);
  }
  return ASE_OK;
}

ASIOError BrevoASIO::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) {
  // Nothing streams: the position does not advance (hosts wait for ASE_OK before they take
  // it as the stream's).
  if (!m_running.load()) return ASE_SPNotAdvancing;
  uint64_t frames;
  uint64_t stamp;
  uint32_t before;
  // The streaming thread may be in the middle of its write, preempted by this one on its
  // processor: the backoff lets it finish.
  kernel::SpinBackoff backoff;
  for (;;) {
    before = m_positionSequence.load(std::memory_order_acquire);
    // Acquired, so that the second read of the count comes after both.
    frames = m_framePosition.load(std::memory_order_acquire);
    stamp = m_timeStampNs.load(std::memory_order_acquire);
    if ((before & 1) == 0 && before == m_positionSequence.load(std::memory_order_relaxed)) break;
    backoff.Pause();
  }
  if (position != nullptr) *position = ASIOSamples{uint32_t(frames >> 32), uint32_t(frames)};
  if (timeStamp != nullptr) *timeStamp = ASIOTimeStamp{uint32_t(stamp >> 32), uint32_t(stamp)};
  return ASE_OK;
}

}  // namespace sondrel
