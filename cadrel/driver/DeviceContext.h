// DeviceContext.h: the driver's state for one device, reached through KSDEVICE.Context by
// every other part of the driver. It owns the device model (the product device with its
// engine), the client hub and the MIDI hub; keeps the Plug and Play state, the remove lock
// that guards every deferred callback, and the lists of open audio, MIDI and control filters;
// turns what the device model and the hub report into events on the filters; and keeps the
// WDM audio and MIDI filter factories in step with the device's configuration.
//
// Plug and Play. The dispatch entries (DriverEntry.cpp) run at PASSIVE_LEVEL, serialised by
// the Plug and Play manager. States move as PnpState says; every move first copies the
// current state into the previous one. Work routines (factory refresh, format-change events,
// power transitions) act only while the state is Started and otherwise only give back what
// they hold.
//
// Deferred work. A refresh, a format-change notification or a power transition asked for
// above PASSIVE_LEVEL runs in a system work item (block tag 'ZqDe') that holds one
// acquisition of the remove lock from queueing until it has finished; Remove waits for all of
// them, and for the timers of the model, before the context goes.
//
// Locks, outer to inner:
//   the KS device mutex (KsAcquireDevice: factory walks and state changes, a whole refresh)
//   -> context.power (a kernel mutex, PASSIVE_LEVEL: serialises power transitions)
//   -> context.controlFilters, context.audioFilters, context.midiFilters (in-stack queued
//      spin locks: each guards its list, and is held while the list is walked, so a filter
//      that closes waits until no walker uses it)
//   -> filter.pins (AudioFilter.h) -> whatever the pins and control filters take
//   context.state (spin lock) guards the two PnP state fields and is taken alone.
// The model's and the hubs' locks are taken by the calls into them, never around a walk.
//
// Lifetime: made by Create (Add) in zeroed non-paged pool (tag 'PcNw') and freed by the
// device's object bag after Remove (PASSIVE_LEVEL): the hubs go first, then the model's whole
// teardown (USBAudioDevice::Destroy).
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/DeviceListener.h"
#include "cadrel/driver/DeviceModelOwner.h"
#include "cadrel/driver/USBAudioDevice.h"
#include "cadrel/engine/ClientHub.h"
#include "cadrel/engine/MidiHub.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/RemoveLock.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/ThreadAnnotations.h"
#include "platform/kernel/WorkItem.h"
#include "platform/ks/Device.h"
#include "platform/ks/Filter.h"
#include "platform/ks/Pin.h"

namespace cadrel {

class AudioFilterContext;
struct AudioFactoryParams;

// The device's Plug and Play state.
enum class PnpState : uint32_t {
  NotStarted = 0,
  Started = 1,
  StopPending = 2,
  RemovePending = 3,
  SurpriseRemovePending = 4,
  Stopped = 5,
  SurpriseRemoved = 6,
  Removed = 7,
  PoweredDown = 8,
};

// Tag of the work-item blocks of deferred refreshes, notifications and power transitions.
inline constexpr kernel::PoolTag kWorkItemBlockTag = kernel::MakePoolTag("ZqDe");
// Tag the device's remove lock is initialised with.
inline constexpr kernel::PoolTag kRemoveLockTag = kernel::MakePoolTag("EDQZ");
// The remove lock's high watermark of outstanding acquisitions.
inline constexpr uint32_t kRemoveLockHighWatermark = 1000;

// What a direct audio client did to its buffer size when it heard of a new rate.
enum class BufferSizeChange : uint8_t {
  kNone,    // the size it had is valid at the rate
  kOwn,     // its own size changed
  kShared,  // the shared size changed: every direct client is told (status 0x10)
};

// What a control filter's context offers the device context. Every call comes at
// DISPATCH_LEVEL with the control-filter list lock held, so an implementation only sets
// events, stores values and answers from its own state.
class IControlFilterClient {
 public:
  // Sets the notification event its client registered, when there is one.
  virtual void SignalNotificationEvent() = 0;
  // ORs bits into the status of its direct audio client.
  virtual void AddDirectStatus(uint32_t bits) = 0;
  // The rate a control client asked for, for its direct audio client to record and to
  // bring its buffer size into line with; says what changed. The device context tells the
  // filters about a changed size after the walk, outside the list's lock.
  virtual BufferSizeChange OnSampleRateBroadcast(uint32_t rateHz) = 0;
  virtual bool IsDirectClientRunning() = 0;
  // The engine gave up restarting audio: a running direct audio client stops and asks its
  // client for a reset.
  virtual void OnStreamFailed() = 0;

 protected:
  ~IControlFilterClient() = default;
};

// A control filter's place in the device context's list; the filter's context embeds it and
// keeps it listed from its Create to its Close.
struct ControlFilterLink {
  kernel::ListEntry link;
  ks::Filter* filter = nullptr;
  IControlFilterClient* client = nullptr;
};

// How the device context makes its device model: the product's is ProductDevice::Create.
// The kernel host may put another product in (DriverEntry.h).
using DeviceModelCreate = NTSTATUS (*)(void* context, IDeviceModelOwner& owner,
                                       const char16_t* registryPath, DeviceListener* listener,
                                       IEngineListener* hubListener, DeviceModelObjects& objects);
struct DeviceModelFactory {
  DeviceModelCreate create = nullptr;
  void* context = nullptr;
};

class DeviceContext final : public IDeviceModelOwner,
                            public DeviceListener,
                            public IEngineListener {
 public:
  // ===== Plug and Play (PASSIVE_LEVEL unless stated) ===========================================

  // Add: allocates the context, puts it into the device's bag (which frees it with the
  // device), stores it as KSDEVICE.Context and initialises it: the remove lock and the device
  // model with its hubs. A model that cannot be made leaves the context without one (Start
  // then fails). STATUS_INSUFFICIENT_RESOURCES without memory; the bag's status otherwise.
  [[nodiscard]] static NTSTATUS Create(ks::Device* device, const DeviceModelFactory& factory,
                                       const char16_t* registryPath);
  // The context of a device, a filter or a pin (nullptr when there is none).
  static DeviceContext* FromDevice(ks::Device* device);
  static DeviceContext* FromFilter(ks::Filter* filter);

  // Starts the device model and publishes the filter factories. A second Start while the
  // device runs only records the state. On failure the model is stopped again (reason 0),
  // the previous state comes back and the model's status is returned.
  [[nodiscard]] NTSTATUS Start();
  // QueryStop: StopPending. CancelStop: back to the state before it.
  void QueryStop();
  void CancelStop();
  // QueryRemove: RemovePending. CancelRemove: Started, whatever came before (the platform
  // sends QueryRemove only to a started device).
  void QueryRemove();
  void CancelRemove();
  // Stops the model (reason 6 after a surprise removal that could not stop it, else 5),
  // disables every factory and frees the run-time ones when no filter is open, signals the
  // control clients' notification events; Stopped.
  void Stop();
  // Surprise removal. At PASSIVE_LEVEL the model stops (reason 6) at once: SurpriseRemoved.
  // Above it only SurpriseRemovePending is recorded and the following Stop does the rest.
  // Every audio pin is then asked for processing, in which a pin on a device that is gone
  // gives back every buffer it holds or has queued.
  void SurpriseRemoval();
  // Removed; waits until every holder of the remove lock has let go.
  void Remove();
  // Device power: leaving D0 stops the model (reason 8), entering it starts it again. Runs at
  // once at PASSIVE_LEVEL when no transition is queued, else in a work item, so transitions
  // run in the order asked. A device Plug and Play has not started, has stopped or has lost
  // is left as it is. Up to DISPATCH_LEVEL.
  void SetPower(ks::DevicePowerState to, ks::DevicePowerState from);

  // ===== State (any IRQL up to DISPATCH_LEVEL) ================================================

  PnpState CurrentState() const;
  PnpState PreviousState() const;
  ks::Device* Device() const { return m_device; }
  // Null when the model could not be made.
  USBAudioDevice* Model() const { return m_objects.model; }
  ClientHub* Hub() const { return m_objects.hub; }
  MidiHub* Midi() const { return m_objects.midiHub; }
  // A factory refresh is queued or running.
  bool IsRefreshPending() const { return m_refreshesPending.load() > 0; }
  // The device model is there and started.
  bool IsModelStarted() const;
  // Some control filter's direct audio client runs.
  bool IsDirectClientRunning();
  // Some audio filter has a running pin.
  bool IsAudioPinRunning();
  // A client streams (a WDM pin or a direct client) or the model changes the clock.
  bool IsBusy();
  // Some MIDI filter still lists `pin` as one of its capture pins.
  bool IsMidiPinBusy(ks::Pin* pin);
  // The running system's NTDDI version, probed once.
  uint32_t GetDdiVersion();
  int32_t OpenFilterCount() const { return m_openFilters.load(); }
  // True while any WDM render pin runs at the rate it selected. Each pin holds and releases
  // its own hold (once each): one pin leaving RUN leaves another's hold in force.
  bool IsRateHeld() const { return m_rateHolds.load() != 0; }
  void HoldRate(bool hold) { m_rateHolds.fetch_add(hold ? 1 : -1); }

  // ===== Filters (PASSIVE_LEVEL: their Create and Close) ======================================

  void OnFilterCreated() { m_openFilters.fetch_add(1); }
  void OnFilterClosed() { m_openFilters.fetch_sub(1); }
  // Put at the head of their list; removal takes the entry out (nothing when it is not
  // listed). The entries are embedded in the filters' contexts, so listing cannot fail.
  void AddAudioFilter(AudioFilterContext* filter);
  void RemoveAudioFilter(AudioFilterContext* filter);
  void AddMidiFilter(AudioFilterContext* filter);
  void RemoveMidiFilter(AudioFilterContext* filter);
  void AddControlFilter(ControlFilterLink* filter);
  void RemoveControlFilter(ControlFilterLink* filter);

  // ===== Events (up to DISPATCH_LEVEL) ========================================================

  // KsGenerateEvents of (set, id) on every open control filter.
  void GenerateControlEvent(const kernel::Guid& set, uint32_t id);
  // Every control client's notification event (the device stopped or went away).
  void SignalNotificationEvents();
  void BroadcastDirectStatus(uint32_t bits);
  // Every direct audio client records the rate and checks its buffer size for it; a size
  // that changed raises the device-control event, a shared one that changed also status
  // 0x10 on every direct client.
  void BroadcastSampleRate(uint32_t rateHz);
  // KSEVENT_PINCAPS_FORMATCHANGE on every open audio filter not made by origin's factory
  // (every one without an origin): the audio stack reads the data ranges again.
  void NotifyFormatChange(ks::Filter* origin);
  // A WDM pin started or stopped: notifies the other filters when the first client starts or
  // the last one stops, on a configuration with more than one rate.
  void OnPinRunChanged(bool starting, ks::Pin* pin);
  // The direct client started (2) or stopped (0): notifies every audio filter on a
  // configuration with more than one rate.
  void OnDirectClientRunChanged(uint32_t code);

  // ===== Factories ============================================================================

  // Disables every audio factory and re-enables, or creates, one per pin group of the
  // current configuration. Above PASSIVE_LEVEL it runs later in a work item.
  void RefreshFilterFactories();
  // The MIDI factories of the current MIDI configuration (after every successful start).
  // PASSIVE_LEVEL.
  void CreateMidiFilterFactories();

  // ===== IDeviceModelOwner ====================================================================

  kernel::DeviceObject* GetLowerDevice() override { return m_device->NextDeviceObject; }
  kernel::DeviceObject* GetFunctionalDevice() override { return m_device->FunctionalDeviceObject; }
  [[nodiscard]] bool AcquireRemoveLock() override { return NT_SUCCESS(m_removeLock.Acquire()); }
  void ReleaseRemoveLock() override { m_removeLock.Release(); }
  bool RemovalStarted() const override { return m_removeLock.RemovalStarted(); }
  // The PnP state is Started (what timers and the engine's work items go by).
  bool IsDeviceStarted() const override { return CurrentState() == PnpState::Started; }
  kernel::RemoveLock& DeviceRemoveLock() override { return m_removeLock; }
  bool IsStarted() const override { return CurrentState() == PnpState::Started; }
  kernel::DeviceObject* FunctionalDeviceObject() const override {
    return m_device->FunctionalDeviceObject;
  }

  // ===== DeviceListener (the model; up to DISPATCH_LEVEL) =====================================

  void OnClockStatusChanged(uint32_t clockSelection, uint32_t clockStatus,
                            uint32_t nearestRateHz) override;
  void OnRefreshRequested() override { RefreshFilterFactories(); }
  void OnDeviceValueChanged() override;
  void OnPassthroughChanged() override;

  // ===== IEngineListener (the client hub; up to DISPATCH_LEVEL) ===============================

  // Raises the device-control event; when audio stopped and no render pin holds the rate,
  // moves the engine to the rate a control client asked for last.
  void OnEngineStateChanged(int32_t state) override;
  void OnRateChanged(uint32_t, uint32_t) override {}

  // For the device's bag. PASSIVE_LEVEL.
  static void Free(void* context);

  explicit DeviceContext(ks::Device* device);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

 private:
  enum class PowerAction : uintptr_t { None = 0, PowerDown = 1, PowerUp = 2 };
  using WorkRoutine = void (*)(DeviceContext* context, uintptr_t argument);
  struct WorkBlock;

  void Initialize(const DeviceModelFactory& factory, const char16_t* registryPath);
  // Calls visit(ControlFilterLink&) for every listed control filter, under the list's lock.
  template <class Visit>
  void ForEachControlFilter(Visit visit);
  void SetState(PnpState state);
  void RestorePreviousState();
  // Takes a remove-lock acquisition and queues routine(this, argument) in a work item that
  // gives it back; false (nothing held) when the lock, the block or the work item cannot be
  // had.
  bool QueueWork(WorkRoutine routine, uintptr_t argument);
  static void RunWork(kernel::DeviceObject* device, void* block);

  static void RefreshWork(DeviceContext* context, uintptr_t);
  // Publishes the factories (while Started) and raises the device-control event after it.
  void FinishRefresh();
  // Steps of the refresh under the device mutex; false when the device is not Started.
  bool PublishAudioFactories();
  void DisableAudioFactories();
  // The pin groups of one direction. While the configuration reserves leading render groups,
  // only the render groups of the digital kind are published, their first channel moved past
  // the reserved channels.
  void PublishAudioPinGroups(AudioFactoryParams& params, const AudioStreamerConfiguration& configuration,
                             bool render);
  void EnableOrCreateAudioFactory(const AudioFactoryParams& params);
  void ReleaseFilterFactories();

  static void FormatChangeWork(DeviceContext* context, uintptr_t originFactory);
  void GenerateFormatChange(const ks::FilterFactory* originFactory);

  static void PowerWork(DeviceContext* context, uintptr_t action);
  void ApplyPowerTransition(PowerAction action);

  ks::Device* m_device;
  kernel::RemoveLock m_removeLock;

  kernel::SpinLock m_stateLock{"context.state"};
  PnpState m_previousState GUARDED_BY(m_stateLock) = PnpState::NotStarted;
  std::atomic<PnpState> m_currentState{PnpState::NotStarted};  // written under m_stateLock

  std::atomic<int32_t> m_openFilters{0};
  std::atomic<int32_t> m_refreshesPending{0};  // refreshes queued or running

  // ControlFilterLink::link; the filters' contexts own the entries.
  kernel::SpinLock m_controlLock{"context.controlFilters"};
  kernel::ListEntry m_controlFilters GUARDED_BY(m_controlLock);
  // AudioFilterContext::deviceLink of the open audio and MIDI filters.
  kernel::SpinLock m_audioLock{"context.audioFilters"};
  kernel::ListEntry m_audioFilters GUARDED_BY(m_audioLock);
  kernel::SpinLock m_midiLock{"context.midiFilters"};
  kernel::ListEntry m_midiFilters GUARDED_BY(m_midiLock);

  std::atomic<uint32_t> m_ddiVersion{0xFFFFFFFF};  // not probed yet
  DeviceModelObjects m_objects;  // set once by Initialize, cleared by the destructor

  std::atomic<int32_t> m_powerWorkCount{0};  // transitions queued and not yet run
  kernel::KMutex m_powerMutex;
  std::atomic<int32_t> m_rateHolds{0};  // render pins holding their rate
};

}  // namespace cadrel
