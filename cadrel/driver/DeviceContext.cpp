// DeviceContext.cpp: see DeviceContext.h.
#include "cadrel/driver/DeviceContext.h"

#include <cstring>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/AudioFilter.h"
#include "cadrel/driver/ChannelNameTable.h"
#include "cadrel/driver/DriverEntry.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/MidiFactory.h"
#include "cadrel/engine/MixEngine.h"
#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Version.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/FilterFactory.h"

namespace cadrel {

namespace {

// Channel tags of S/PDIF channels ('spdf' and 'spdo' read as big-endian character
// constants).
constexpr uint32_t kChannelTagSpdf = 0x73706466;
constexpr uint32_t kChannelTagSpdo = 0x7370646F;

// Rates the refresh reads of the model's list (the list never holds more).
constexpr uint32_t kMaxRefreshRates = 64;

// The rate a group's ranges get when the model lists none.
constexpr uint32_t kDefaultRateHz = 44100;

// Holds the KS device mutex for a scope (KsAcquireDevice / KsReleaseDevice).
class DeviceMutexGuard {
 public:
  explicit DeviceMutexGuard(ks::Device* device) : m_device(device) { ks::AcquireDevice(device); }
  ~DeviceMutexGuard() { ks::ReleaseDevice(m_device); }
  DeviceMutexGuard(const DeviceMutexGuard&) = delete;
  DeviceMutexGuard& operator=(const DeviceMutexGuard&) = delete;

 private:
  ks::Device* m_device;
};

// The list entry sits in a FilterListLink that points back to its filter context. Pass only
// entries reached under the lock of the list, and never the list head, which is not part of such a
// record.
AudioFilterContext* FilterOf(kernel::ListEntry* entry) {
  return KERNEL_CONTAINING_RECORD(entry, FilterListLink, link)->context;
}

ControlFilterLink* ControlOf(kernel::ListEntry* entry) {
  return KERNEL_CONTAINING_RECORD(entry, ControlFilterLink, link);
}

}  // namespace

// One queued work item: the item, its context and what it is to run.
struct DeviceContext::WorkBlock {
  kernel::WorkItem* item;
  DeviceContext* context;
  WorkRoutine routine;
  uintptr_t argument;
};

// ===== Creation and teardown =====================================================================

DeviceContext::DeviceContext(ks::Device* device) : m_device(device) {}

// The model is null when the factory had no create function or failed, because Initialize leaves
// or resets the objects empty in those cases; there is nothing to destroy then.
DeviceContext::~DeviceContext() {
  if (m_objects.model != nullptr) USBAudioDevice::Destroy(m_objects);
}

void DeviceContext::Free(void* context) {
  kernel::PoolDelete(static_cast<DeviceContext*>(context), kDeviceModelTag);
}

// Makes the context and hands it to the device's object bag, which from then on frees it through
// Free; only the path where the bag refuses it deletes it by hand. A model that cannot be made
// does not fail this call: the context stays without one and Start reports
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS DeviceContext::Create(ks::Device* device, const DeviceModelFactory& factory,
                               const char16_t* registryPath) {
  kernel::AssertIrqlPassive("DeviceContext::Create");
  auto* context = kernel::PoolNew<DeviceContext>(kDeviceModelTag, device);
  if (context == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status;
  {
    DeviceMutexGuard guard(device);
    status = ks::AddItemToObjectBag(device->Bag, context, &DeviceContext::Free);
  }
  if (!NT_SUCCESS(status)) {
    kernel::PoolDelete(context, kDeviceModelTag);
    return status;
  }
  device->Context = context;
  context->Initialize(factory, registryPath);
  return status;
}

void DeviceContext::Initialize(const DeviceModelFactory& factory, const char16_t* registryPath) {
  {
    kernel::SpinLockGuard guard(m_stateLock);
    m_previousState = PnpState::NotStarted;
  }
  m_removeLock.Initialize(kRemoveLockTag, 0, kRemoveLockHighWatermark);
  // Without a create function the context is still usable for state and filter lists, but has no
  // model.
  if (factory.create == nullptr) return;
  const NTSTATUS status =
      factory.create(factory.context, *this, registryPath, this, this, m_objects);
  if (!NT_SUCCESS(status)) {
    kernel::DbgPrint("cadrel: the device model could not be made (0x%08X)\n", uint32_t(status));
    // Drops whatever a failed factory left behind, so that later checks for a model and the
    // destructor see none.
    m_objects = {};
  }
}

DeviceContext* DeviceContext::FromDevice(ks::Device* device) {
  return device != nullptr ? static_cast<DeviceContext*>(device->Context) : nullptr;
}

DeviceContext* DeviceContext::FromFilter(ks::Filter* filter) {
  return filter != nullptr ? FromDevice(ks::FilterGetDevice(filter)) : nullptr;
}

// ===== Plug and Play =============================================================================

PnpState DeviceContext::CurrentState() const { return m_currentState.load(); }

PnpState DeviceContext::PreviousState() const {
  // The cast lets a const reader take the lock that SetState and RestorePreviousState hold while
  // they change both states together.
  kernel::SpinLockGuard guard(const_cast<kernel::SpinLock&>(m_stateLock));
  return m_previousState;
}

// Keeps one step of history: going from Started to StopPending remembers Started, and the next
// call overwrites that with StopPending.
void DeviceContext::SetState(PnpState state) {
  kernel::SpinLockGuard guard(m_stateLock);
  m_previousState = m_currentState.load();
  m_currentState.store(state);
}

// Swaps the two states. With StopPending current and Started previous, the device is Started
// afterwards and StopPending is the previous state; a second call would swap them back.
void DeviceContext::RestorePreviousState() {
  kernel::SpinLockGuard guard(m_stateLock);
  const PnpState restored = m_previousState;
  m_previousState = m_currentState.load();
  m_currentState.store(restored);
}

NTSTATUS DeviceContext::Start() {
  kernel::AssertIrqlPassive("DeviceContext::Start");
  // The state changes before the model starts, and each failure below takes it back. The refresh
  // at the end depends on it, as it publishes nothing in another state.
  SetState(PnpState::Started);
  // A device the KS layer already reports as started needs only the new state; its model and
  // factories are left alone.
  if (m_device->Started) return STATUS_SUCCESS;
  USBAudioDevice* model = Model();
  if (model == nullptr) {
    RestorePreviousState();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = model->StartDevice(nullptr);
  if (NT_SUCCESS(status)) status = model->StartDeviceModel();
  if (!NT_SUCCESS(status)) {
    // Work routines and timers go by the state: a start that failed must not look Started.
    model->StopDeviceModel(kCloseFailedStart);
    RestorePreviousState();
    return status;
  }
  // Comes after the model is running, since the groups and rates are read from it. A factory that
  // cannot be made is only logged, so the start still succeeds.
  RefreshFilterFactories();
  CreateMidiFilterFactories();
  return status;
}

void DeviceContext::QueryStop() { SetState(PnpState::StopPending); }

void DeviceContext::CancelStop() {
  // Without this check a cancel that follows no query would swap in whatever older state was
  // remembered.
  if (CurrentState() == PnpState::StopPending) RestorePreviousState();
}

void DeviceContext::QueryRemove() { SetState(PnpState::RemovePending); }

void DeviceContext::CancelRemove() {
  // A cancel that finds another state, for example a surprise removal that came in between,
  // changes nothing.
  if (CurrentState() == PnpState::RemovePending) SetState(PnpState::Started);
}

void DeviceContext::Stop() {
  kernel::AssertIrqlPassive("DeviceContext::Stop");
  USBAudioDevice* model = Model();
  // SurpriseRemovePending is still set only if SurpriseRemoval returned early because of its IRQL,
  // so the model has not been stopped for the removal yet.
  if (CurrentState() == PnpState::SurpriseRemovePending) {
    // The surprise removal came above PASSIVE_LEVEL and left the stop to this.
    if (model != nullptr) model->StopDeviceModel(kCloseSurpriseRemoval);
    SetState(PnpState::SurpriseRemoved);
    SignalNotificationEvents();
  } else if (model != nullptr) {
    model->StopDeviceModel(kCloseStop);
  }
  // The interfaces are disabled before the clients are woken, so a client that looks for the
  // device again on the signal no longer finds them enabled.
  ReleaseFilterFactories();
  SignalNotificationEvents();
  SetState(PnpState::Stopped);
}

// Works in two stages: the pending state is set at any IRQL, while stopping the model needs
// PASSIVE_LEVEL. When called above it, the state stays pending and Stop does the rest.
void DeviceContext::SurpriseRemoval() {
  SetState(PnpState::SurpriseRemovePending);
  if (kernel::CurrentIrql() > PASSIVE_LEVEL) return;
  if (USBAudioDevice* model = Model()) model->StopDeviceModel(kCloseSurpriseRemoval);
  SetState(PnpState::SurpriseRemoved);
  SignalNotificationEvents();
  // The pins hold buffers nothing fills or plays any more, whether the engine ran at the
  // removal or had stopped before it (the application fell behind): they give them back
  // in their Process rather than at their close, which waits for them.
  kernel::SpinLockGuard guard(m_audioLock);
  for (kernel::ListEntry* e = m_audioFilters.Flink; e != &m_audioFilters; e = e->Flink) {
    FilterOf(e)->AttemptProcessingOnEveryPin();
  }
}

void DeviceContext::Remove() {
  kernel::AssertIrqlPassive("DeviceContext::Remove");
  // Set before the wait below, so that work still running or queued sees that the device is gone:
  // a format-change walk, a refresh or a power transition then does nothing.
  SetState(PnpState::Removed);
  // ReleaseAndWait gives back the acquisition made here and waits for the others. Each queued work
  // item holds one until its routine has ended, so none can touch the context after this returns.
  if (NT_SUCCESS(m_removeLock.Acquire())) m_removeLock.ReleaseAndWait();
}

// ===== Power =====================================================================================

void DeviceContext::SetPower(ks::DevicePowerState to, ks::DevicePowerState from) {
  PowerAction action;
  // Only a change into or out of D0 matters: D0 to D3 powers down and D3 to D0 powers up, while D1
  // to D3 or D0 to D0 returns without doing anything.
  if (from == ks::DevicePowerState::D0 && to != ks::DevicePowerState::D0) {
    action = PowerAction::PowerDown;
  } else if (to == ks::DevicePowerState::D0 && from != ks::DevicePowerState::D0) {
    action = PowerAction::PowerUp;
  } else {
    return;
  }
  // A transition asked for while another waits in the queue goes behind it.
  if (kernel::CurrentIrql() == PASSIVE_LEVEL && m_powerWorkCount.load() == 0) {
    // Applied directly only when no queued transition is outstanding; otherwise a power-up could
    // overtake the power-down that was asked for before it.
    ApplyPowerTransition(action);
    return;
  }
  // Counted before the item is queued, because the work may run and count down at once. If
  // queueing fails the count is taken back and the transition is not applied.
  m_powerWorkCount.fetch_add(1);
  if (!QueueWork(&PowerWork, uintptr_t(action))) m_powerWorkCount.fetch_sub(1);
}

void DeviceContext::PowerWork(DeviceContext* context, uintptr_t action) {
  context->ApplyPowerTransition(PowerAction(action));
  // Counted down only after the transition is applied, so a call that arrives while this one runs
  // still queues behind it.
  context->m_powerWorkCount.fetch_sub(1);
}

void DeviceContext::ApplyPowerTransition(PowerAction action) {
  // Keeps a transition applied directly and one run from the work queue from starting and stopping
  // the model at the same time.
  kernel::KMutexGuard guard(m_powerMutex);
  USBAudioDevice* model = Model();
  // A device that Plug and Play has not started, has stopped or has lost is not powered up
  // or down: its model stays as Plug and Play left it.
  const PnpState state = CurrentState();
  if (state == PnpState::NotStarted || state == PnpState::Stopped ||
      state == PnpState::SurpriseRemovePending || state == PnpState::SurpriseRemoved ||
      state == PnpState::Removed) {
    return;
  }
  if (action == PowerAction::PowerDown) {
    // A second power-down must not set the state again: that would make PoweredDown the previous
    // state as well and lose the one before it.
    if (state == PnpState::PoweredDown) return;
    if (model != nullptr) model->StopDeviceModel(kClosePowerDown);
    SetState(PnpState::PoweredDown);
    return;
  }
  // As in Start, the state goes first and is restored on failure: PoweredDown becomes Started, and
  // a failed start makes it PoweredDown again.
  SetState(PnpState::Started);
  NTSTATUS status = model != nullptr ? model->StartDevice(nullptr) : STATUS_INSUFFICIENT_RESOURCES;
  // A missing model gave a failure status above, so the pointer is not used here.
  if (NT_SUCCESS(status)) status = model->StartDeviceModel();
  if (!NT_SUCCESS(status)) {
    if (model != nullptr) model->StopDeviceModel(kCloseFailedStart);
    RestorePreviousState();
  }
}

// ===== Work items ================================================================================

bool DeviceContext::QueueWork(WorkRoutine routine, uintptr_t argument) {
  // Takes one remove-lock acquisition per item, which RunWork gives back. It fails once removal
  // has begun; a caller that gets false must undo its own counting, as the routine will not run.
  if (!AcquireRemoveLock()) return false;
  auto* block =
      static_cast<WorkBlock*>(kernel::AllocatePool(sizeof(WorkBlock), kWorkItemBlockTag));
  kernel::WorkItem* item =
      block != nullptr ? kernel::AllocateWorkItem(m_device->FunctionalDeviceObject) : nullptr;
  // The item is null when either allocation failed, as none is asked for without a block, so this
  // one branch undoes everything taken so far.
  if (item == nullptr) {
    kernel::FreePool(block, kWorkItemBlockTag);
    ReleaseRemoveLock();
    return false;
  }
  *block = WorkBlock{item, this, routine, argument};
  // From here the block belongs to RunWork, which may run before this call returns; it has to be
  // filled in beforehand and not be touched afterwards.
  kernel::QueueWorkItem(item, &RunWork, kernel::DelayedWorkQueue, block);
  return true;
}

void DeviceContext::RunWork(kernel::DeviceObject*, void* raw) {
  auto* block = static_cast<WorkBlock*>(raw);
  // Copied out because the block is freed before the context is used for the last time.
  DeviceContext* context = block->context;
  block->routine(context, block->argument);
  kernel::FreeWorkItem(block->item);
  kernel::FreePool(block, kWorkItemBlockTag);
  // Last: once the acquisition is back, Remove may finish and the context go.
  context->ReleaseRemoveLock();
}

// ===== State =====================================================================================

bool DeviceContext::IsModelStarted() const {
  return m_objects.model != nullptr && m_objects.model->IsStarted();
}

// The walk cannot stop early, but once one client is found running the others are no longer asked.
// It takes the control-filter lock, so it must not be called from inside another walk of that
// list.
bool DeviceContext::IsDirectClientRunning() {
  bool running = false;
  ForEachControlFilter([&running](ControlFilterLink& c) {
    running = running || (c.client != nullptr && c.client->IsDirectClientRunning());
  });
  return running;
}

bool DeviceContext::IsAudioPinRunning() {
  kernel::SpinLockGuard guard(m_audioLock);
  for (kernel::ListEntry* e = m_audioFilters.Flink; e != &m_audioFilters; e = e->Flink) {
    if (FilterOf(e)->IsAnyPinRunning()) return true;
  }
  return false;
}

// The locks are taken one after the other and not held together, so the answer is a snapshot that
// may be outdated when the caller acts on it.
bool DeviceContext::IsBusy() {
  return IsAudioPinRunning() || IsDirectClientRunning() ||
         (Model() != nullptr && Model()->IsClockChangePending());
}

bool DeviceContext::IsMidiPinBusy(ks::Pin* pin) {
  kernel::SpinLockGuard guard(m_midiLock);
  for (kernel::ListEntry* e = m_midiFilters.Flink; e != &m_midiFilters; e = e->Flink) {
    if (FilterOf(e)->HasCapturePin(pin)) return true;
  }
  return false;
}

uint32_t DeviceContext::GetDdiVersion() {
  uint32_t version = m_ddiVersion.load();
  // 0xFFFFFFFF means not probed yet. Two callers that get past this together both probe and store
  // the same version, so no lock is needed.
  if (version != 0xFFFFFFFF) return version;
  constexpr uint32_t kProbed[] = {kernel::NTDDI_WIN8,  kernel::NTDDI_WIN7, kernel::NTDDI_VISTASP1,
                                  kernel::NTDDI_VISTA, kernel::NTDDI_WS03, kernel::NTDDI_WINXP};
  version = kernel::NTDDI_WIN2K;
  // Goes from newest to oldest and takes the first version available: on Windows 7 the Windows 8
  // probe fails and NTDDI_WIN7 is kept. If none answers, NTDDI_WIN2K stands.
  for (uint32_t candidate : kProbed) {
    if (kernel::IsNtDdiVersionAvailable(candidate)) {
      version = candidate;
      break;
    }
  }
  m_ddiVersion.store(version);
  return version;
}

// ===== Filter lists ==============================================================================

void DeviceContext::AddAudioFilter(AudioFilterContext* filter) {
  kernel::SpinLockGuard guard(m_audioLock);
  // Audio and MIDI filters are chained through the same link member, so a filter context can be in
  // only one of the two lists.
  kernel::InsertHeadList(&m_audioFilters, &filter->deviceLink.link);
}

void DeviceContext::RemoveAudioFilter(AudioFilterContext* filter) {
  kernel::SpinLockGuard guard(m_audioLock);
  // The check allows this to be called for a filter that was never put in the list.
  if (filter->deviceLink.link.IsLinked()) kernel::RemoveEntryList(&filter->deviceLink.link);
}

void DeviceContext::AddMidiFilter(AudioFilterContext* filter) {
  kernel::SpinLockGuard guard(m_midiLock);
  kernel::InsertHeadList(&m_midiFilters, &filter->deviceLink.link);
}

void DeviceContext::RemoveMidiFilter(AudioFilterContext* filter) {
  kernel::SpinLockGuard guard(m_midiLock);
  if (filter->deviceLink.link.IsLinked()) kernel::RemoveEntryList(&filter->deviceLink.link);
}

void DeviceContext::AddControlFilter(ControlFilterLink* filter) {
  kernel::SpinLockGuard guard(m_controlLock);
  kernel::InsertHeadList(&m_controlFilters, &filter->link);
}

void DeviceContext::RemoveControlFilter(ControlFilterLink* filter) {
  // Walks hold the same lock, so once this returns no walk still uses the link, and its owner may
  // be destroyed.
  kernel::SpinLockGuard guard(m_controlLock);
  if (filter->link.IsLinked()) kernel::RemoveEntryList(&filter->link);
}

// ===== Events ====================================================================================

template <class Visit>
void DeviceContext::ForEachControlFilter(Visit visit) {
  // `visit` runs under a spin lock: it may not block, and it may not call anything that walks or
  // changes this list, which would take the lock a second time.
  kernel::SpinLockGuard guard(m_controlLock);
  for (kernel::ListEntry* e = m_controlFilters.Flink; e != &m_controlFilters; e = e->Flink) {
    visit(*ControlOf(e));
  }
}

void DeviceContext::GenerateControlEvent(const kernel::Guid& set, uint32_t id) {
  ForEachControlFilter([&](ControlFilterLink& c) { ks::GenerateEvents(c.filter, &set, id); });
}

void DeviceContext::SignalNotificationEvents() {
  ForEachControlFilter([](ControlFilterLink& c) {
    if (c.client != nullptr) c.client->SignalNotificationEvent();
  });
}

void DeviceContext::BroadcastDirectStatus(uint32_t bits) {
  ForEachControlFilter([bits](ControlFilterLink& c) {
    if (c.client != nullptr) c.client->AddDirectStatus(bits);
  });
}

void DeviceContext::BroadcastSampleRate(uint32_t rateHz) {
  // The walk only gathers what changed, and the reactions follow once its lock is free. If one
  // client reports kOwn and another kShared, all clients get the status bit and then a single
  // event is raised on each filter.
  bool ownChanged = false;
  bool sharedChanged = false;
  ForEachControlFilter([&](ControlFilterLink& c) {
    if (c.client == nullptr) return;
    const BufferSizeChange change = c.client->OnSampleRateBroadcast(rateHz);
    ownChanged = ownChanged || change == BufferSizeChange::kOwn;
    sharedChanged = sharedChanged || change == BufferSizeChange::kShared;
  });
  // The walk holds the list's lock, which telling the filters takes again.
  if (sharedChanged) BroadcastDirectStatus(kDirectStatusBufferSizeChanged);
  if (ownChanged || sharedChanged) {
    GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
  }
}

void DeviceContext::NotifyFormatChange(ks::Filter* origin) {
  // The origin is known by its factory: the filter may close before a deferred walk runs, its
  // factory outlives it, and the walk only compares the pointer.
  const ks::FilterFactory* originFactory =
      origin != nullptr ? ks::FilterGetParentFilterFactory(origin) : nullptr;
  // Above PASSIVE_LEVEL the walk is left to a work item; if that cannot be queued, this change is
  // not announced.
  if (kernel::CurrentIrql() > PASSIVE_LEVEL) {
    (void)QueueWork(&FormatChangeWork, reinterpret_cast<uintptr_t>(originFactory));
    return;
  }
  GenerateFormatChange(originFactory);
}

void DeviceContext::FormatChangeWork(DeviceContext* context, uintptr_t originFactory) {
  // The device may have been stopped or removed since the work was queued; the change is then of
  // no interest.
  if (context->CurrentState() != PnpState::Started) return;
  context->GenerateFormatChange(reinterpret_cast<const ks::FilterFactory*>(originFactory));
}

void DeviceContext::GenerateFormatChange(const ks::FilterFactory* originFactory) {
  kernel::SpinLockGuard guard(m_audioLock);
  for (kernel::ListEntry* e = m_audioFilters.Flink; e != &m_audioFilters; e = e->Flink) {
    ks::Filter* filter = FilterOf(e)->Filter();
    // Leaves out every filter of the factory the change came from. With filters of factories A, A
    // and B and origin A, only B's filter gets the event; a null origin leaves out none.
    if (originFactory != nullptr && ks::FilterGetParentFilterFactory(filter) == originFactory) {
      continue;
    }
    ks::GenerateEvents(filter, &ks::KSEVENTSETID_PinCapsChange, ks::KSEVENT_PINCAPS_FORMATCHANGE);
  }
}

void DeviceContext::OnPinRunChanged(bool starting, ks::Pin* pin) {
  ClientHub* hub = Hub();
  if (hub == nullptr) return;
  const AudioConfigurationRef configuration = hub->GetAudioConfiguration();
  // With fewer than two rates, a running client cannot narrow the choice of formats, so there is
  // nothing to announce.
  if (!configuration || configuration->RateCount() < 2) return;
  const uint32_t active = hub->GetActiveClientCount();
  // Only the first start and the last stop count, and the hub's count must already include the
  // change. A second client that starts makes it 2 and raises nothing; when both have stopped, it
  // is 0 and the event goes out.
  if ((starting && active == 1) || (!starting && active == 0)) {
    NotifyFormatChange(pin != nullptr ? ks::PinGetParentFilter(pin) : nullptr);
  }
}

void DeviceContext::OnDirectClientRunChanged(uint32_t) {
  ClientHub* hub = Hub();
  if (hub == nullptr) return;
  const AudioConfigurationRef configuration = hub->GetAudioConfiguration();
  // No pin filter is the origin of a direct client's change, so every audio filter is told.
  if (configuration && configuration->RateCount() > 1) NotifyFormatChange(nullptr);
}

void DeviceContext::OnClockStatusChanged(uint32_t, uint32_t, uint32_t) {
  GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
}

void DeviceContext::OnDeviceValueChanged() {
  GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
}

void DeviceContext::OnPassthroughChanged() {
  GenerateControlEvent(KSPROPSETID_DevicePassthrough, KSEVENT_DEVICEPASSTHROUGH_CHANGED);
}

void DeviceContext::OnEngineStateChanged(int32_t state) {
  GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
  // A failed engine also ends the direct clients' streams, and the return keeps the requested rate
  // from being applied to it.
  if (state == kEngineFailed) {
    ForEachControlFilter([](ControlFilterLink& c) {
      if (c.client != nullptr) c.client->OnStreamFailed();
    });
    return;
  }
  // A rate asked for earlier is applied when the engine has stopped and nothing holds the current
  // rate. Zero means that none was requested.
  const uint32_t requested = RequestedSampleRate();
  ClientHub* hub = Hub();
  if (state != kEngineStopped || IsRateHeld() || requested == 0 || hub == nullptr) return;
  const AudioConfigurationRef configuration = hub->GetAudioConfiguration();
  if (!configuration) return;
  const auto rates = configuration->Rates();
  // Selection goes by index: with rates 44100, 48000 and 96000 and a request for 48000, index 1 is
  // selected. A rate that is not in the list leaves the current one unchanged.
  for (uint32_t i = 0; i < rates.size(); ++i) {
    if (rates[i] != requested) continue;
    uint32_t configurationId = configuration->ConfigurationID();
    (void)hub->SelectSampleRate(configurationId, i);
    return;
  }
}

// ===== Factories =================================================================================

void DeviceContext::RefreshFilterFactories() {
  // Counted before any work is queued; FinishRefresh counts down, or the failure branch below does
  // when no work will run.
  m_refreshesPending.fetch_add(1);
  if (kernel::CurrentIrql() > PASSIVE_LEVEL) {
    if (!QueueWork(&RefreshWork, 0)) m_refreshesPending.fetch_sub(1);
    return;
  }
  FinishRefresh();
}

void DeviceContext::RefreshWork(DeviceContext* context, uintptr_t) { context->FinishRefresh(); }

void DeviceContext::FinishRefresh() {
  const bool published = PublishAudioFactories();
  // Counted down before the event, so a client that reacts to it no longer finds this refresh
  // pending.
  m_refreshesPending.fetch_sub(1);
  if (published) GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
}

bool DeviceContext::PublishAudioFactories() {
  kernel::AssertIrqlPassive("DeviceContext refresh");
  // The whole refresh holds the device mutex, so two refreshes (a start's and a deferred
  // one) never interleave, and a Stop (which takes it too) never finds half a refresh.
  DeviceMutexGuard guard(m_device);
  // Checked with the mutex held, because a deferred refresh may run after the device has left
  // Started. False also keeps FinishRefresh from raising an event.
  if (CurrentState() != PnpState::Started || Model() == nullptr || Hub() == nullptr) {
    return false;
  }
  const AudioConfigurationRef configuration = Hub()->GetAudioConfiguration();
  // Everything is disabled first, since only disabled factories are candidates for reuse. Each
  // group below then takes one of its own, and a factory whose group no longer exists stays
  // disabled.
  DisableAudioFactories();

  uint32_t rates[kMaxRefreshRates];
  uint32_t count = Model()->GetSampleRateList(rates, kMaxRefreshRates);
  // Keeps the loop below inside the array even if the model reports more rates than were asked
  // for.
  if (count > kMaxRefreshRates) count = kMaxRefreshRates;
  AudioFactoryParams params;
  params.ddiVersion = GetDdiVersion();
  // The list keeps the device's order, which need not be ascending (rates in descriptor
  // order, or several configurations' lists one after another): the range spans the
  // smallest and the largest rate.
  params.minimumRateHz = count != 0 ? rates[0] : kDefaultRateHz;
  // Both limits start at the first rate and widen from there: 48000, 44100, 96000 gives 44100 to
  // 96000. Without rates both stay at 44100.
  params.maximumRateHz = params.minimumRateHz;
  for (uint32_t i = 1; i < count; ++i) {
    params.minimumRateHz = rates[i] < params.minimumRateHz ? rates[i] : params.minimumRateHz;
    params.maximumRateHz = rates[i] > params.maximumRateHz ? rates[i] : params.maximumRateHz;
  }
  params.enableAtCreation = true;
  if (configuration) {
    PublishAudioPinGroups(params, *configuration, true);
    PublishAudioPinGroups(params, *configuration, false);
  }
  return true;
}

void DeviceContext::DisableAudioFactories() {
  for (ks::FilterFactory* f = ks::GetFirstChild(m_device); f != nullptr; f = ks::GetNextSibling(f)) {
    AudioFactoryContext* audio = AudioFactoryContext::FromFactory(f);
    if (audio == nullptr) continue;
    // The flag follows only a change that KS accepted, so it keeps matching the interface. A
    // factory that could not be disabled still counts as enabled and is not reused.
    if (NT_SUCCESS(ks::FilterFactorySetDeviceClassesState(f, false))) audio->SetEnabled(false);
  }
}

void DeviceContext::PublishAudioPinGroups(AudioFactoryParams& params,
                                          const AudioStreamerConfiguration& configuration,
                                          bool render) {
  const ChannelList& channels = render ? configuration.RenderChannels() : configuration.CaptureChannels();
  const bool reserved = render && configuration.ReservesRenderGroups();
  // Non-zero only for a render stream with reserved groups, whose channels come before all others.
  const uint64_t shift = reserved ? configuration.ReservedRenderChannels() : 0;
  for (uint64_t i = 0; i < channels.GroupingCount(); ++i) {
    const ChannelGrouping grouping = channels.Grouping(i);
    params.firstChannel = grouping.firstChannel;
    params.channelCount = grouping.channelCount;
    const GroupingIdentifier identifier = channels.GroupingId(i);
    memcpy(&params.nameGuid, identifier.data(), sizeof params.nameGuid);
    params.multichannel =
        render && FindChannelNameKey(params.nameGuid) == kChannelNameMultichannel;
    // The group's first channel decides line or S/PDIF; another tag keeps what the group
    // before had (line for the first group).
    const uint32_t tag = channels.ChannelTag(grouping.firstChannel);
    if (tag == kChannelTagLine) {
      params.terminalKind = kTerminalLine;
    } else if (tag == kChannelTagSpdf || tag == kChannelTagSpdo) {
      params.terminalKind = kTerminalSpdif;
    }
    // The name and the direction's letter, cut to the name's 27 characters.
    (void)kernel::FormatWide(params.name, kFactoryNameCharacters + 1, u"%s%c",
                             channels.GroupingName(i), render ? u'O' : u'I');
    params.capture = !render;
    params.spdifRender = render && params.terminalKind == kTerminalSpdif;
    if (reserved) {
      // The reserved groups lead the render stream: the line groups stay disabled, and a
      // digital group plays into the channels after the reserved ones.
      if (params.terminalKind != kTerminalSpdif) continue;
      // With 2 reserved channels, a digital group that starts at channel 8 plays into channel 10.
      // The sum starts from the grouping's own channel, so the shift does not add up from group to
      // group.
      params.firstChannel = uint32_t(grouping.firstChannel + shift);
    }
    EnableOrCreateAudioFactory(params);
  }
}

void DeviceContext::EnableOrCreateAudioFactory(const AudioFactoryParams& params) {
  for (ks::FilterFactory* f = ks::GetFirstChild(m_device); f != nullptr; f = ks::GetNextSibling(f)) {
    AudioFactoryContext* audio = AudioFactoryContext::FromFactory(f);
    // A factory the layer frees once its last filter closes takes no new group.
    if (audio == nullptr || audio->IsEnabled() || f->freePending || !audio->Matches(params)) {
      continue;
    }
    // The new values are set before the interface is enabled, so a client that opens the filter as
    // soon as it appears finds the current channels and rates.
    audio->SetFirstChannel(params.firstChannel);
    audio->SetRateRange(params.minimumRateHz, params.maximumRateHz);
    audio->SetChannelCount(params.channelCount);
    if (NT_SUCCESS(ks::FilterFactorySetDeviceClassesState(f, true))) audio->SetEnabled(true);
    // The first match ends the search even if it could not be enabled; a second factory is not
    // made for the same group.
    return;
  }
  AudioFactoryContext* created = nullptr;
  const NTSTATUS status = AudioFactoryContext::Create(*this, params, &created);
  if (!NT_SUCCESS(status)) {
    kernel::DbgPrint("cadrel: no factory for group %ls (0x%08X)\n", params.name, uint32_t(status));
  }
}

void DeviceContext::ReleaseFilterFactories() {
  // Waits for a refresh in progress to end, so the loop does not disable factories while they are
  // being published.
  DeviceMutexGuard guard(m_device);
  const bool noFilterOpen = OpenFilterCount() == 0;
  for (ks::FilterFactory* f = ks::GetFirstChild(m_device); f != nullptr;) {
    // Read ahead because `f` may be freed below.
    ks::FilterFactory* next = ks::GetNextSibling(f);
    if (NT_SUCCESS(ks::FilterFactorySetDeviceClassesState(f, false))) {
      if (AudioFactoryContext* audio = AudioFactoryContext::FromFactory(f)) audio->SetEnabled(false);
    }
    // Only the factories made at run time go: the device's static filters stay for the next
    // start, which does not make them again.
    if (noFilterOpen && (f->createItemFlags & ks::KSCREATE_ITEM_FREEONSTOP) != 0) {
      (void)ks::FreeObjectCreateItemsByContext(m_device, f);
    }
    f = next;
  }
}

void DeviceContext::CreateMidiFilterFactories() {
  kernel::AssertIrqlPassive("DeviceContext::CreateMidiFilterFactories");
  MidiHub* midi = Midi();
  // A device without a MIDI hub gets no MIDI factories, and the start goes on.
  if (midi == nullptr) return;
  MidiConfigurationView view;
  midi->GetMidiConfiguration(view);
  MidiFactoryPlan plans[kMaxMidiFactoryPlans];
  const uint32_t count = PlanMidiFactories(view, plans, kMaxMidiFactoryPlans);
  DeviceMutexGuard guard(m_device);
  // Each plan stands alone: if one factory cannot be made, that is logged and the remaining ports
  // still get theirs.
  for (uint32_t i = 0; i < count; ++i) {
    const NTSTATUS status = MidiFactoryContext::Create(*this, view, plans[i]);
    if (!NT_SUCCESS(status)) {
      kernel::DbgPrint("cadrel: no MIDI factory for ports %d/%d (0x%08X)\n", plans[i].captureIndex,
                       plans[i].renderIndex, uint32_t(status));
    }
  }
}

}  // namespace cadrel
