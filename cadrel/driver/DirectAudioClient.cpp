// DirectAudioClient.cpp: see DirectAudioClient.h.
#include "cadrel/driver/DirectAudioClient.h"

#include <cstring>

#include "cadrel/driver/DriverEntry.h"
#include "cadrel/driver/DriverTime.h"
#include "cadrel/driver/RateSnapshot.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"
#include "platform/ks/CancelableQueue.h"
#include "platform/ks/UserProcess.h"

namespace cadrel {

using kernel::KMutexGuard;
using kernel::SpinLockGuard;

namespace {

// Driver-wide, constant-initialised (no constructor runs for it).
std::atomic<uint32_t> g_sharedBufferFrames{DirectAudioClient::kInitialSharedBufferFrames};

// m_mapped bits.
constexpr uint32_t kMappedInput = 0x1;
constexpr uint32_t kMappedOutput = 0x2;
constexpr uint32_t kMappedEvents = 0x4;
constexpr uint32_t kMappedBoth = kMappedInput | kMappedOutput;

// Input half states.
constexpr int32_t kHalfFilling = 0;
constexpr int32_t kHalfWithClient = 1;
constexpr int32_t kHalfGivenBack = 2;

// The granularity a configuration without a second buffer value at a rate has.
constexpr uint32_t kDefaultGranularity = 32;

uint32_t At(std::span<const uint32_t> values, uint32_t index, uint32_t otherwise) {
  return index < values.size() ? values[index] : otherwise;
}

}  // namespace

// ===== Life =======================================================================================

DirectAudioClient::DirectAudioClient(DeviceContext& device) : m_device(device), m_hub(device.Hub()) {
  kernel::InitializeListHead(&m_notifications);
}

DirectAudioClient::~DirectAudioClient() = default;

void DirectAudioClient::Close() {
  kernel::AssertIrqlPassive("DirectAudioClient::Close");
  // Requests still waiting for a notification end with nothing.
  while (kernel::Irp* irp = ks::RemoveIrpFromCancelableQueue(&m_notifications, &m_notificationLock,
                                                               ks::ListEntryLocation::Head)) {
    irp->IoStatus = {STATUS_SUCCESS, 0};
    ks::CompletePendingRequest(irp);
  }
  {
    KMutexGuard guard(m_mutex);
    if (m_running.load()) StopStreamClient();
  }
  RaiseChanged();
  (void)ReleaseBuffers(true);
  (void)ReleaseBuffers(false);
  kernel::WorkItem* item = nullptr;
  {
    KMutexGuard guard(m_mutex);
    kernel::Event* events[2];
    TakeEvents(events);
    for (kernel::Event* event : events) {
      if (event != nullptr) ks::DereferenceObject(event);
    }
    m_eventHandles[0] = m_eventHandles[1] = 0;
    m_mapped = 0;
    item = m_workItem;
    m_workItem = nullptr;
  }
  m_ownerFile.store(nullptr);
  m_clientOption.store(false);
  // No stream client is left to ask for a reconfiguration; one asked for already finishes
  // (it finds no client) before its work item goes. Taking the lock after the wait makes
  // sure the routine has let go of it.
  (void)kernel::WaitForSingleObject(m_workIdle);
  { SpinLockGuard guard(m_workLock); }
  kernel::FreeWorkItem(item);
}

// ===== Buffer size ================================================================================

uint32_t DirectAudioClient::SharedBufferFrames() {
  return g_sharedBufferFrames.load();
}

void DirectAudioClient::SetSharedBufferFrames(uint32_t frames) {
  g_sharedBufferFrames.store(frames);
}

uint32_t DirectAudioClient::GetBufferSize() const {
  const uint32_t own = m_bufferFrames.load();
  if (m_ownerFile.load() == nullptr || own == 0) return SharedBufferFrames();
  return own;
}

bool DirectAudioClient::IsDeviceStarted() const {
  return m_device.CurrentState() == PnpState::Started && m_device.IsModelStarted();
}

uint32_t DirectAudioClient::NearestBufferSize(uint32_t frames) {
  return NearestBufferSizeAt(frames, 0);
}

uint32_t DirectAudioClient::NearestBufferSizeAt(uint32_t frames, uint32_t rateHz) {
  USBAudioDevice* model = m_device.Model();
  if (model == nullptr || !IsDeviceStarted()) return 0;
  if (m_running.load()) {
    // Only the size in use is valid while streaming.
    const uint32_t own = m_bufferFrames.load();
    if (own != 0) return own;
    return cadrel::NearestBufferSize(frames, BufferSizeLimits{1, 0, 0});
  }
  RateSnapshot snapshot;
  if (TakeRateSnapshot(*model, snapshot) != SnapshotResult::kTaken) return 0;
  const AudioStreamerConfiguration& configuration = *snapshot.configuration;
  int64_t index = snapshot.rateIndex;
  if (rateHz != 0) index = RateIndex(configuration, rateHz);
  if (index < 0 || index >= configuration.RateCount()) return 0;
  BufferSizeLimits limits;
  limits.minimum = At(configuration.MinimumBufferFrames(), uint32_t(index), 0);
  limits.maximum = configuration.MaxClientBufferFrames();
  limits.granularity =
      int32_t(At(configuration.SecondBufferFrames(), uint32_t(index), kDefaultGranularity));
  // A mapped half bounds the buffer.
  if (m_hasStreamClient.load()) {
    const uint32_t half = m_framesPerHalf.load();
    if (half < limits.maximum) limits.maximum = half;
  }
  return cadrel::NearestBufferSize(frames, limits);
}

bool DirectAudioClient::IsValidBufferSize(uint32_t frames) {
  USBAudioDevice* model = m_device.Model();
  return model != nullptr && IsDeviceStarted() && model->GetAudioConfiguration() &&
         NearestBufferSize(frames) == frames;
}

BufferSizeChange DirectAudioClient::ApplyBufferSize(uint32_t frames) {
  if (m_ownerFile.load() == nullptr) {
    // The client takes the size even when the shared size is that already: its blocks are
    // cut from it.
    m_bufferFrames.store(frames);
    if (g_sharedBufferFrames.exchange(frames) == frames) return BufferSizeChange::kNone;
    return BufferSizeChange::kShared;
  }
  if (m_bufferFrames.exchange(frames) == frames) return BufferSizeChange::kNone;
  return BufferSizeChange::kOwn;
}

void DirectAudioClient::Announce(BufferSizeChange change) {
  if (change == BufferSizeChange::kShared) {
    m_device.BroadcastDirectStatus(kDirectStatusBufferSizeChanged);
  }
  if (change != BufferSizeChange::kNone) RaiseChanged();
}

NTSTATUS DirectAudioClient::SetBufferSize(uint32_t frames) {
  kernel::AssertIrqlPassive("DirectAudioClient::SetBufferSize");
  KMutexGuard guard(m_mutex);
  if (!IsValidBufferSize(frames)) return STATUS_UNSUCCESSFUL;
  Announce(ApplyBufferSize(frames));
  return STATUS_SUCCESS;
}

BufferSizeChange DirectAudioClient::MatchRate(uint32_t rateHz) {
  if (m_running.load()) return BufferSizeChange::kNone;
  const uint32_t own = m_bufferFrames.load();
  if (own != 0 && NearestBufferSizeAt(own, rateHz) == own) return BufferSizeChange::kNone;
  const uint32_t shared = SharedBufferFrames();
  const uint32_t size =
      NearestBufferSizeAt(shared, rateHz) == shared ? shared : NearestBufferSizeAt(own, rateHz);
  if (size == 0) return BufferSizeChange::kNone;  // nothing is valid: keep what there is
  return ApplyBufferSize(size);
}

void DirectAudioClient::SetRequestedRate(uint32_t rateHz) {
  kernel::AssertIrqlPassive("DirectAudioClient::SetRequestedRate");
  SetRequestedSampleRate(rateHz);
  KMutexGuard guard(m_mutex);
  Announce(MatchRate(rateHz));
}

BufferSizeChange DirectAudioClient::OnSampleRateBroadcast(uint32_t rateHz) {
  // Another program changed the rate while this one's buffers were set up: its next start
  // would run them at the new rate unasked. The change is refused while anything streams,
  // but a start that came between that check and the switch streams at the new rate on the
  // old latencies: a running client is asked for the reset now (StartLocked looks again
  // once it runs, so a start under way does not miss it either).
  const uint32_t previous = m_knownRate.exchange(rateHz);
  if (previous != 0 && previous != rateHz && m_hasStreamClient.load()) {
    m_resetOwed.store(true);
    if (m_running.load() && m_resetOwed.exchange(false)) AddStatus(kDirectStatusReset);
  }
  SetRequestedSampleRate(rateHz);
  return MatchRate(rateHz);
}

// ===== Status =====================================================================================

void DirectAudioClient::AddStatus(uint32_t bits) {
  if ((bits & kDirectStatusRestart) != 0) {
    m_restartPending.store(true);
    bits &= ~kDirectStatusRestart;
  }
  if ((bits & kDirectStatusBufferSizeChanged) != 0 && m_hasStreamClient.load()) m_sizeChangeOwed.store(true);
  if (bits != 0) m_status.fetch_or(bits);
}

void DirectAudioClient::AddStatus(StreamClientState&, uint32_t bits) {
  AddStatus(bits);
}

void DirectAudioClient::RaiseChanged() {
  m_device.GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
}

void DirectAudioClient::RecordOwner(const PropertyRequest& request) {
  const kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(request.Irp());
  m_ownerFile.store(location->FileObject);
}

// ===== Items ======================================================================================

NTSTATUS DirectAudioClient::HandleStreamProperty(PropertyRequest& request) {
  kernel::AssertIrqlPassive("DirectAudioClient::HandleStreamProperty");
  switch (request.Id()) {
    case KSPROPERTY_DIRECTSTREAM_RUNNING:
      return request.Answer(uint32_t(m_running.load() ? 1 : 0));
    case KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS:
      return MapBuffers(request, true);
    case KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS:
      return MapBuffers(request, false);
    case KSPROPERTY_DIRECTSTREAM_EVENTS:
      return SetEvents(request);
    case KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS: {
      KMutexGuard guard(m_mutex);
      RecordOwner(request);
      return ReleaseEvents();
    }
    case KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS:
      return ReleaseBuffers(true);
    case KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS:
      return ReleaseBuffers(false);
    case KSPROPERTY_DIRECTSTREAM_BUFFER_DONE:
      return BufferDone();
    case KSPROPERTY_DIRECTSTREAM_START: {
      KMutexGuard guard(m_mutex);
      return StartLocked(true);
    }
    case KSPROPERTY_DIRECTSTREAM_STOP:
      return Stop();
    case KSPROPERTY_DIRECTSTREAM_STATUS:
    {
      if (!IsDeviceStarted()) return STATUS_UNSUCCESSFUL;
      const uint32_t status = m_status.exchange(0);
      // A size change read is told: no later start owes it.
      if ((status & kDirectStatusBufferSizeChanged) != 0) m_sizeChangeOwed.store(false);
      return request.Answer(status);
    }
    case KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION:
      return WaitNotification(request);
    case KSPROPERTY_DIRECTSTREAM_COMPLETE_NOTIFICATION:
      return CompleteNotification();
    case KSPROPERTY_DIRECTSTREAM_POSITION:
      return GetPosition(request);
    case KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES:
      return GetBufferSizes(request);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// ----- Buffer tables ------------------------------------------------------------------------------

bool DirectAudioClient::BufferTable::AnyLocked() const {
  for (const LockedUserBuffer& half : halves) {
    if (half.IsLocked()) return true;
  }
  return false;
}

void DirectAudioClient::BufferTable::Unlock() {
  for (LockedUserBuffer& half : halves) half.Unlock();
}

NTSTATUS DirectAudioClient::MapBuffers(PropertyRequest& request, bool input) {
  if (!IsDeviceStarted()) return STATUS_UNSUCCESSFUL;
  KMutexGuard guard(m_mutex);
  RecordOwner(request);
  // A 32-bit caller's addresses are widened by zero extension.
  DirectBufferTable table{};
  if (request.Is32BitCaller()) {
    const auto narrow = request.DataAs<DirectBufferTable32>();
    for (uint32_t i = 0; i < 2 * kDirectChannels; ++i) table.halves[i] = narrow.halves[i];
    table.halfBytes = narrow.halfBytes;
  } else {
    table = request.DataAs<DirectBufferTable>();
  }
  const uint32_t bit = input ? kMappedInput : kMappedOutput;
  // A direction is mapped once until it is released; a second output table is taken as
  // already there.
  if ((m_mapped & bit) != 0) return input ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  // A half holds whole 32-bit samples, at least one.
  if (table.halfBytes < kBytesPerSample || table.halfBytes % kBytesPerSample != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // Input halves are written by the driver, output halves only read. A half that cannot be
  // locked leaves its channel without data; the request still succeeds.
  BufferTable& target = input ? m_input : m_output;
  target.halfFrames = table.halfBytes / kBytesPerSample;
  m_framesPerHalf.store(SmallestMappedHalf());
  const ks::LockOperation access =
      input ? ks::LockOperation::IoWriteAccess : ks::LockOperation::IoReadAccess;
  for (uint32_t i = 0; i < 2 * kDirectChannels; ++i) {
    if (table.halves[i] != 0) (void)target.halves[i].Lock(table.halves[i], table.halfBytes, access);
  }
  MarkMapped(bit);
  return STATUS_SUCCESS;
}

NTSTATUS DirectAudioClient::ReleaseBuffers(bool input) {
  kernel::AssertIrqlPassive("DirectAudioClient::ReleaseBuffers");
  KMutexGuard guard(m_mutex);
  // The stream client goes before any page: no block may be captured into or played from
  // a half that is given back.
  RemoveStreamClient();
  BufferTable& table = input ? m_input : m_output;
  table.Unlock();
  table.halfFrames = 0;
  ClearMapped(input ? kMappedInput : kMappedOutput);
  return STATUS_SUCCESS;
}

uint32_t DirectAudioClient::SmallestMappedHalf() const {
  const uint32_t in = m_input.halfFrames;
  const uint32_t out = m_output.halfFrames;
  if (in == 0 || out == 0) return in | out;
  return in < out ? in : out;
}

void DirectAudioClient::MarkMapped(uint32_t bits) {
  m_mapped |= bits;
  if ((m_mapped & kMappedBoth) != kMappedBoth || m_client != nullptr || m_hub == nullptr) return;
  // The work item that applies configuration changes exists before the client can ask.
  if (m_workItem == nullptr) {
    m_workItem = kernel::AllocateWorkItem(m_device.FunctionalDeviceObject());
    if (m_workItem == nullptr) return;
  }
  DirectStreamClient* client = m_hub->AddDirectClient(*this);
  if (client == nullptr) return;
  client->SetRenderSource(&m_hub->GetRenderSource());
  m_client = client;
  m_hasStreamClient.store(true);
  (void)ConfigureStreamClient(true);
}

void DirectAudioClient::ClearMapped(uint32_t bits) {
  m_mapped &= ~bits;
  // The half left is the other table's (a table released may have been the smaller).
  m_framesPerHalf.store(SmallestMappedHalf());
  if ((m_mapped & kMappedBoth) != kMappedBoth) RemoveStreamClient();
}

void DirectAudioClient::RemoveStreamClient() {
  if (m_client == nullptr) return;
  if (m_running.load()) StopStreamClient();
  m_hub->RemoveDirectClient(m_client);
  m_client = nullptr;
  m_hasStreamClient.store(false);
  m_resetOwed.store(false);
  m_sizeChangeOwed.store(false);
  m_configuration = AudioConfigurationRef();
  m_configurationId = kNoConfigurationId;
  std::memset(m_inputBlocks, 0, sizeof m_inputBlocks);
  std::memset(static_cast<void*>(m_outputBlocks), 0, sizeof m_outputBlocks);
}

// ----- Events -------------------------------------------------------------------------------------

NTSTATUS DirectAudioClient::SetEvents(PropertyRequest& request) {
  if (!IsDeviceStarted()) return STATUS_UNSUCCESSFUL;
  KMutexGuard guard(m_mutex);
  RecordOwner(request);
  uint64_t handles[2];
  if (request.Is32BitCaller()) {
    // Two 4-byte handles first, sign-extended.
    const auto narrow = request.DataAs<HalfBufferEventPair32>();
    for (int i = 0; i < 2; ++i) handles[i] = uint64_t(int64_t(int32_t(narrow.events[i])));
  } else {
    const auto pair = request.DataAs<HalfBufferEventPair>();
    handles[0] = pair.events[0];
    handles[1] = pair.events[1];
  }
  // A pair is held until it is released; another one changes nothing.
  if (m_eventHandles[0] != 0 || m_eventHandles[1] != 0) return STATUS_SUCCESS;
  kernel::Event* events[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (handles[i] == 0) continue;
    const NTSTATUS status =
        ks::ReferenceEventByHandle(nullptr, handles[i], ks::EVENT_MODIFY_STATE, &events[i]);
    if (!NT_SUCCESS(status)) {
      // Nothing is kept: the client may send a good pair.
      if (events[0] != nullptr) ks::DereferenceObject(events[0]);
      return status;
    }
  }
  if (m_client != nullptr) {
    SpinLockGuard client(m_client->ClientLock());
    m_events[0] = events[0];
    m_events[1] = events[1];
  } else {
    m_events[0] = events[0];
    m_events[1] = events[1];
  }
  m_eventHandles[0] = handles[0];
  m_eventHandles[1] = handles[1];
  MarkMapped(kMappedEvents);
  return STATUS_SUCCESS;
}

void DirectAudioClient::TakeEvents(kernel::Event* (&events)[2]) {
  // Taken away under the stream client's lock: a block completing meanwhile sets the event
  // before it goes or not at all.
  if (m_client != nullptr) {
    SpinLockGuard client(m_client->ClientLock());
    events[0] = m_events[0];
    events[1] = m_events[1];
    m_events[0] = m_events[1] = nullptr;
    return;
  }
  events[0] = m_events[0];
  events[1] = m_events[1];
  m_events[0] = m_events[1] = nullptr;
}

NTSTATUS DirectAudioClient::ReleaseEvents() {
  kernel::Event* events[2];
  TakeEvents(events);
  for (kernel::Event* event : events) {
    if (event != nullptr) ks::DereferenceObject(event);
  }
  m_eventHandles[0] = m_eventHandles[1] = 0;
  ClearMapped(kMappedEvents);
  return STATUS_SUCCESS;
}

// ----- Start, stop, buffer done -------------------------------------------------------------------

void DirectAudioClient::ComputeBlocks() {
  const uint32_t engineBlock = m_configuration ? m_configuration->EngineBlockFrames() : 0;
  // The size in effect: the client's own, or the shared one while it has none.
  uint32_t blocks = BlocksPerHalf(GetBufferSize(), engineBlock);
  const uint32_t half = m_framesPerHalf.load();
  if (half < blocks) blocks = 1;  // a half smaller than its block count is one block
  m_blocksPerHalf = blocks;
  m_blockFrames = half / blocks;
}

bool DirectAudioClient::ConfigureStreamClient(bool force) {
  if (m_client == nullptr) return false;
  AudioConfigurationRef configuration = m_hub->GetAudioConfiguration();
  if (!configuration) return false;
  const uint32_t id = configuration->ConfigurationID();
  m_configuration = configuration;
  m_configurationId = id;
  ComputeBlocks();
  if (!force && m_client->GetConfigurationId() == id && m_client->GetFrames() == m_blockFrames) {
    return true;
  }
  return m_client->Configure(*configuration, m_blockFrames, kBytesPerSample) == kResultOk;
}

void DirectAudioClient::StopStreamClient() {
  if (m_client == nullptr) return;
  (void)m_hub->SetClientActive(*m_client, false);
  // The client's stream has ended: its output the device has not been sent yet is not
  // played, after the stop nor at the start of the next stream.
  m_hub->SilenceStoppedDirectOutput();
  m_running.store(false, std::memory_order_release);
  if (m_hub->GetActiveClientCount() == 0) m_device.OnDirectClientRunChanged(0);
}

NTSTATUS DirectAudioClient::StartLocked(bool newStream) {
  if (!IsDeviceStarted() || m_client == nullptr) return STATUS_UNSUCCESSFUL;
  // A start while streaming starts over: the bookkeeping below is the capture path's.
  if (m_running.load()) StopStreamClient();
  // A restart the stream owed the last run (its packet came after that run's last restart
  // point) is that run's: this start places the client afresh in the stream as it is now. Kept,
  // it would restart this run in its first switches, a gap and a round trip measured across
  // it. Cleared while the client is stopped: the fan-out sets it only for a running client,
  // under the hub's list lock, which the stop took too, so none of its deliveries is left.
  m_restartPending.store(false);
  if (!ConfigureStreamClient(false)) return STATUS_UNSUCCESSFUL;
  // What the last run left unread is that run's, but a buffer-size change told while the
  // buffers were mapped and not read yet (it came while nothing ran, or after the last run's
  // last half) is owed to this run: its buffers were made at the old size, and the status is
  // the only way the program learns of it.
  m_status.store((m_sizeChangeOwed.load() ? kDirectStatusBufferSizeChanged : 0) |
                 (m_resetOwed.exchange(false) ? kDirectStatusReset : 0));
  // The stream client is stopped: nothing else touches the bookkeeping or the events.
  for (kernel::Event* event : m_events) {
    if (event != nullptr) event->Clear();
  }
  m_captureBlock = m_blocksPerHalf - 1;
  m_captureHalf = 0;
  m_renderHalf = 1;
  m_outputReady[0] = false;
  m_outputReady[1] = true;
  m_playBlock = 0;
  m_deferredBlocks = 0;
  m_inputHalfState[0] = m_inputHalfState[1] = kHalfGivenBack;
  m_toggle = 1;
  m_firstBlock = true;
  ClearUnfilledInput();
  FillInputTable();
  FillOutputTable();
  if (m_client->SubmitBuffer(m_inputBlocks, 0) != kResultOk) return STATUS_UNSUCCESSFUL;
  m_samplePosition.store(0);
  m_roundTripTaken = false;  // at a BUFFER_DONE once a block was captured
  // A new stream of the program takes no frame of a direct stream stopped before it: the
  // engine may run on through a stop, and the output that stream had been sent by its stop
  // comes back through the device's loopback for a packet after it (what had not been sent
  // was silenced at the stop). A restart under the running stream is placed at once: its
  // frames are the same stream's.
  if (newStream) m_client->PlaceFrom(m_hub->NewStreamReadPosition());
  const bool wasStreaming = m_hub->IsStreaming();
  // A block below the rate's smallest client buffer cannot stream: the start fails rather
  // than report a stream that never runs.
  if (m_hub->SetClientActive(*m_client, true) == kResultFail) return STATUS_UNSUCCESSFUL;
  m_running.store(true, std::memory_order_release);
  // A rate change broadcast while this start ran owes its reset to a running client.
  if (m_resetOwed.exchange(false)) AddStatus(kDirectStatusReset);
  if (!wasStreaming) m_device.OnDirectClientRunChanged(2);
  RaiseChanged();
  return STATUS_SUCCESS;
}

NTSTATUS DirectAudioClient::Stop() {
  KMutexGuard guard(m_mutex);
  if (!IsDeviceStarted() || m_client == nullptr) return STATUS_UNSUCCESSFUL;
  StopStreamClient();
  RaiseChanged();
  return STATUS_SUCCESS;
}

NTSTATUS DirectAudioClient::BufferDone() {
  KMutexGuard guard(m_mutex);
  USBAudioDevice* model = m_device.Model();
  if (m_device.CurrentState() != PnpState::Started || model == nullptr || m_client == nullptr ||
      !m_running.load()) {
    return STATUS_UNSUCCESSFUL;
  }
  // The client gives back halves 0, 1, 0, 1 ... in turn; what it sends is not read.
  const uint32_t half = 1 - m_toggle;
  m_toggle = half;
  const uint32_t clock = model->UpdateClockStatus();
  if (clock == kClockNoRate) AddStatus(kDirectStatusNoClock);
  if (clock == kClockMismatch) AddStatus(kDirectStatusClockMismatch);
  const NTSTATUS result = m_status.load() != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  bool blockCaptured = false;
  if (!m_roundTripTaken) {
    SpinLockGuard client(m_client->ClientLock());
    blockCaptured = !m_firstBlock;
  }
  if (blockCaptured) {
    // The round trip this run streams at, as the latencies item reports it (RejoinIfBehind),
    // taken once a block was captured: the device's stream may start after the client's start
    // and apply figures of its own then (a latency the transport raised in the run before).
    uint32_t inputFrames = 0, outputFrames = 0;
    (void)model->GetLatencies(RequestedSampleRate(), GetBufferSize(), inputFrames, outputFrames);
    m_roundTripFrames = uint64_t(inputFrames) + outputFrames;
    m_roundTripTaken = true;
  }
  {
    SpinLockGuard client(m_client->ClientLock());
    m_outputReady[half] = true;
    while (m_outputReady[m_renderHalf] && m_deferredBlocks > 0) {
      (void)PlayBlock(*m_client);
      --m_deferredBlocks;
    }
    m_inputHalfState[half] = kHalfGivenBack;
    RejoinIfBehind(*m_client);
    // A capture that found its half held waits with a full buffer: it goes on now.
    if (m_client->GetFilled() >= m_client->GetFrames()) {
      m_inputHalfState[m_captureHalf] = kHalfFilling;
      (void)m_client->SubmitBuffer(m_inputBlocks, 0);
    }
  }
  if (half == 1 && m_restartPending.exchange(false)) {
    // What the client has not read yet outlives the start, which clears the word: the
    // latencies the restart changed, and the frames it lost (overrun), so that the client
    // hears of the gap.
    const uint32_t unread = m_status.load() | kDirectStatusOverrun;
    // The client streams on through its restart: held meanwhile, the hub neither stops the
    // stream (the last client stopped, or a packet found none) nor lets the rate change,
    // which another program may ask for at any moment (it is refused while a client runs).
    m_hub->HoldStreaming(true);
    (void)m_hub->SetClientActive(*m_client, false);
    m_running.store(false, std::memory_order_release);
    const NTSTATUS started = StartLocked(false);
    m_hub->HoldStreaming(false);
    AddStatus(unread);
    if (!NT_SUCCESS(started)) {
      // The stream stays stopped, as after STOP (the device hears the last client went),
      // and the client hears of it here: this BUFFER_DONE fails and the status asks for a
      // reset, since no half event comes any more.
      StopStreamClient();
      AddStatus(kDirectStatusReset);
      RaiseChanged();
      return STATUS_UNSUCCESSFUL;
    }
  }
  return result;
}

void DirectAudioClient::RejoinIfBehind(DirectStreamClient& client) {
  // Only with every block captured so far played: the client's render position is then the
  // one of the next block it captures; and with the run's round trip taken (not yet when the
  // first block came after this BUFFER_DONE looked).
  if (m_firstBlock || m_deferredBlocks != 0 || !m_roundTripTaken) return;
  // The client works through its capture behind the device, so its output lands behind the
  // device's read position and is dropped, for good while it cannot catch up faster than
  // real time. It rejoins the device instead: the whole halves waiting in its capture are
  // dropped, and its render and sample positions move on by the same frames, so that the
  // block it captures next and the block it plays for it keep their distance (the round
  // trip) and its output lands ahead of the device again. The frames dropped are a gap of
  // its input, told as an overrun.
  // At least a round trip's frames: the output already on its way when the client rejoins
  // then comes back in frames it drops, and never beside its later output at a round trip
  // shortened by the frames dropped. Until as many wait, its output is lost as before.
  const uint64_t halfFrames = uint64_t(m_blockFrames) * m_blocksPerHalf;
  if (halfFrames == 0) return;
  const uint64_t waiting = client.GetPendingFrames() / halfFrames * halfFrames;
  if (waiting == 0 || waiting < m_roundTripFrames) return;
  // Asked last: at nearly every half nothing waits, and the engine's lock, which the capture
  // path takes for every packet, is left alone then.
  if (m_hub->RenderFramesBehind(client) == 0) return;
  const uint64_t dropped = client.DropPendingFrames(waiting);
  if (dropped == 0) return;
  (void)m_hub->AdvancePosition(client, int64_t(dropped));
  m_samplePosition.fetch_add(dropped, std::memory_order_relaxed);
  AddStatus(kDirectStatusOverrun);
}

void DirectAudioClient::ClearUnfilledInput() {
  // The first input half the client gets is captured from its last block on: the blocks
  // before it hold whatever an earlier stream left there, which the client would take for
  // this stream's input (after a restart under a running client, frames from a buffer ago in
  // the middle of the stream). They are silence instead: a gap, never frames out of place.
  const size_t bytes = size_t(kBytesPerSample) * m_blockFrames * m_captureBlock;
  if (bytes == 0) return;
  for (uint32_t c = 0; c < kDirectChannels; ++c) {
    if (uint8_t* half = m_input.Half(m_captureHalf, c)) std::memset(half, 0, bytes);
  }
}

void DirectAudioClient::FillInputTable() {
  const size_t offset = size_t(kBytesPerSample) * m_blockFrames * m_captureBlock;
  for (uint32_t c = 0; c < kDirectChannels; ++c) {
    uint8_t* half = m_input.Half(m_captureHalf, c);
    m_inputBlocks[c] = half != nullptr ? half + offset : nullptr;
  }
}

void DirectAudioClient::FillOutputTable() {
  const size_t offset = size_t(kBytesPerSample) * m_blockFrames * m_playBlock;
  for (uint32_t c = 0; c < kDirectChannels; ++c) {
    const uint8_t* half = m_output.Half(m_renderHalf, c);
    m_outputBlocks[c] = half != nullptr ? half + offset : nullptr;
  }
}

EngineResult DirectAudioClient::PlayBlock(DirectStreamClient& client) {
  const EngineResult result = client.PullRender(m_outputBlocks);
  if (++m_playBlock >= m_blocksPerHalf) {
    m_outputReady[m_renderHalf] = false;
    m_playBlock = 0;
    m_renderHalf = 1 - m_renderHalf;
  }
  FillOutputTable();
  return result;
}

// ----- The capture path (DISPATCH_LEVEL, under the stream client's lock) --------------------------

void DirectAudioClient::BufferComplete(StreamClientState& state) {
  auto& client = static_cast<DirectStreamClient&>(state);
  ++m_captureBlock;
  m_samplePosition.fetch_add(m_blockFrames, std::memory_order_relaxed);
  bool halfComplete = false;
  if (m_captureBlock >= m_blocksPerHalf) {
    m_inputHalfState[m_captureHalf] = kHalfWithClient;
    m_captureBlock = 0;
    m_captureHalf = 1 - m_captureHalf;
    halfComplete = true;
  }
  FillInputTable();
  if (m_firstBlock) {
    // Output runs one block behind the place the hub gave the client.
    (void)m_hub->AdvancePosition(client, m_blockFrames);
    m_firstBlock = false;
  }
  if (m_outputReady[m_captureHalf]) {
    (void)PlayBlock(client);
  } else {
    ++m_deferredBlocks;
  }
  if (halfComplete && m_events[m_captureHalf] != nullptr) (void)m_events[m_captureHalf]->Set();
  if (m_inputHalfState[m_captureHalf] != kHalfWithClient) {
    m_inputHalfState[m_captureHalf] = kHalfFilling;
    (void)client.SubmitBuffer(m_inputBlocks, 0);
  }
}

// ----- Configuration changes ----------------------------------------------------------------------

void DirectAudioClient::ConfigurationChanged(StreamClientState&, uint32_t) {
  // From the capture fan-out, for every packet until the client is set up again: the work
  // is queued once.
  QueueWork();
}

void DirectAudioClient::QueueWork() {
  {
    SpinLockGuard guard(m_workLock);
    if (m_workQueued) return;
    m_workQueued = true;
    m_workIdle.Clear();
  }
  kernel::QueueWorkItem(m_workItem, &ReconfigureWork, kernel::DelayedWorkQueue, this);
}

void DirectAudioClient::OnStreamFailed() {
  // Running means the stream client, and so the work item, exist.
  if (!m_running.load(std::memory_order_acquire)) return;
  m_streamFailed.store(true);
  QueueWork();
}

void DirectAudioClient::StopFailedStream() {
  if (m_client == nullptr || !m_running.load()) return;
  StopStreamClient();
  WakeForReset();
}

void DirectAudioClient::WakeForReset() {
  AddStatus(kDirectStatusReset);
  {
    // The half after the one last signalled: the one the client waits for.
    SpinLockGuard client(m_client->ClientLock());
    if (kernel::Event* event = m_events[1 - m_captureHalf]) (void)event->Set();
  }
  RaiseChanged();
}

void DirectAudioClient::ReconfigureWork(kernel::DeviceObject*, void* context) {
  auto* self = static_cast<DirectAudioClient*>(context);
  for (;;) {
    {
      KMutexGuard guard(self->m_mutex);
      if (self->m_streamFailed.exchange(false)) self->StopFailedStream();
      self->Reconfigure();
    }
    // A failed stream told after the look above found the work still queued and queued
    // nothing: it is handled here, or the client would wait for ever for a half event. (A
    // configuration change needs no such care: the capture fan-out asks again at every packet
    // until the client is set up for it.)
    SpinLockGuard guard(self->m_workLock);
    if (self->m_streamFailed.load()) continue;
    self->m_workQueued = false;
    (void)self->m_workIdle.Set();
    return;
  }
}

void DirectAudioClient::Reconfigure() {
  if (m_client == nullptr) return;
  const AudioConfigurationRef configuration = m_hub->GetAudioConfiguration();
  if (!configuration || (configuration->ConfigurationID() == m_configurationId &&
                         m_client->GetConfigurationId() == m_configurationId)) {
    return;
  }
  const bool ran = m_running.load();
  if (ran) StopStreamClient();
  (void)ConfigureStreamClient(true);
  if (!ran) return;
  if (NT_SUCCESS(StartLocked(false))) {
    AddStatus(kDirectStatusReset);
    return;
  }
  // The client cannot stream on the new configuration (its block below the new rate's
  // smallest buffer, say): it stays stopped, and hears of it as of a failed stream, or it
  // would wait for ever for a half event that no stream sets.
  WakeForReset();
}

// ----- Position, sizes, notifications -------------------------------------------------------------

NTSTATUS DirectAudioClient::GetPosition(PropertyRequest& request) {
  if (!IsDeviceStarted()) return STATUS_UNSUCCESSFUL;
  DirectStreamPosition position{};
  {
    // Under the mutex START (which sets the position to 0 and then runs) is either done or
    // not begun: a reader that saw the client stopped cannot wipe a position a new run
    // has begun to count, nor read the old run's count as the new one's.
    KMutexGuard guard(m_mutex);
    if (m_running.load()) {
      position.samplePosition = m_samplePosition.load();
    } else {
      m_samplePosition.store(0);
    }
  }
  int64_t frequency = 0;
  const int64_t counter = kernel::QueryPerformanceCounter(&frequency);
  position.timeNs = QpcToNanoseconds(uint64_t(frequency), uint64_t(counter));
  return request.Answer(position);
}

NTSTATUS DirectAudioClient::GetBufferSizes(PropertyRequest& request) {
  USBAudioDevice* model = m_device.Model();
  if (model == nullptr || !IsDeviceStarted()) return STATUS_UNSUCCESSFUL;
  BufferSizeInfo info{};
  RateSnapshot snapshot;
  switch (TakeRateSnapshot(*model, snapshot)) {
    case SnapshotResult::kNoRates:
      return request.Answer(info);
    case SnapshotResult::kUnstable:
      return STATUS_UNSUCCESSFUL;
    case SnapshotResult::kTaken:
      break;
  }
  const AudioStreamerConfiguration& configuration = *snapshot.configuration;
  info.minimumFrames = At(configuration.MinimumBufferFrames(), snapshot.rateIndex, 0);
  info.maximumFrames = configuration.MaxClientBufferFrames();
  info.preferredFrames = SharedBufferFrames();
  info.granularityFrames =
      int32_t(At(configuration.SecondBufferFrames(), snapshot.rateIndex, kDefaultGranularity));
  return request.Answer(info);
}

NTSTATUS DirectAudioClient::WaitNotification(PropertyRequest& request) {
  if (m_device.CurrentState() != PnpState::Started) return STATUS_UNSUCCESSFUL;
  kernel::MarkIrpPending(request.Irp());
  ks::AddIrpToCancelableQueue(&m_notifications, &m_notificationLock, request.Irp(),
                              ks::ListEntryLocation::Tail);
  return STATUS_PENDING;
}

NTSTATUS DirectAudioClient::CompleteNotification() {
  if (!IsDeviceStarted()) return STATUS_UNSUCCESSFUL;
  kernel::Irp* irp = ks::RemoveIrpFromCancelableQueue(&m_notifications, &m_notificationLock,
                                                      ks::ListEntryLocation::Head);
  if (irp != nullptr) {
    irp->IoStatus = {STATUS_SUCCESS, 0};
    ks::CompletePendingRequest(irp);
  }
  return STATUS_SUCCESS;
}

}  // namespace cadrel
