// SessionDevice.h: the device context as the session needs it, until the kernel-streaming
// front end brings its own: it owns the device model that creation makes (the product device
// with its engine, the client hub and the MIDI hub), answers the model and its engine as
// their owner (lower device object, remove lock, Plug and Play state, functional device
// object), starts the model as the context's Start does (a failed start is stopped again
// with reason 0) and counts what the model and the hub tell it.
//
// Removal: the destructor stops the model, waits for every holder of the remove lock (timers,
// work items) and destroys the three objects, hubs first.
//
// Test and demonstration equipment: standard library. PASSIVE_LEVEL unless stated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "cadrel/driver/ProductDevice.h"
#include "cadrel/driver/USBAudioDevice.h"
#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/RemoveLock.h"

namespace demo {

class SessionDevice final : public cadrel::IDeviceModelOwner,
                            public cadrel::DeviceListener,
                            public cadrel::IEngineListener {
 public:
  // How the device model is made: ProductDevice::Create, or a test's product.
  using Factory = std::function<NTSTATUS(cadrel::IDeviceModelOwner&, const char16_t*,
                                         cadrel::DeviceListener*, cadrel::IEngineListener*,
                                         cadrel::DeviceModelObjects&)>;

  // Creates the device model at once (Created() tells whether that worked).
  SessionDevice(kernel::DeviceObject* lower, const char16_t* registryPath,
                const Factory& factory = &cadrel::ProductDevice::Create);
  ~SessionDevice();
  SessionDevice(const SessionDevice&) = delete;
  SessionDevice& operator=(const SessionDevice&) = delete;

  // The status of the model's creation.
  NTSTATUS Created() const { return m_created; }
  // The device's start: the model started, or stopped again with reason 0 when that fails.
  // The creation's status when there is no model.
  NTSTATUS Start();
  // Stops the model (a Plug and Play stop by default). Nothing without a model.
  void Stop(uint32_t reason = cadrel::kCloseStop);
  // Plug and Play's view of the device: Started until removal, unless a test says otherwise.
  void SetDeviceStarted(bool started) { m_deviceStarted.store(started); }

  // Null when creation failed.
  cadrel::USBAudioDevice* Model() { return m_objects.model; }
  cadrel::ClientHub* Hub() { return m_objects.hub; }
  cadrel::MidiHub* Midi() { return m_objects.midiHub; }
  int32_t RemoveLockAcquisitions() const { return m_removeLock.OutstandingAcquisitions(); }

  // What the model and the hub told the device (any thread).
  struct Events {
    uint32_t clockStatusChanges = 0;
    uint32_t lastClockStatus = 0;
    uint32_t lastNearestRateHz = 0;
    uint32_t refreshRequests = 0;
    uint32_t deviceValueChanges = 0;
    uint32_t passthroughChanges = 0;
    uint32_t engineStates = 0;
  };
  Events GetEvents() const;

  // ----- IDeviceModelOwner ----------------------------------------------------------------------
  kernel::DeviceObject* GetLowerDevice() override { return m_lower; }
  kernel::DeviceObject* GetFunctionalDevice() override { return &m_fdo; }
  bool AcquireRemoveLock() override { return NT_SUCCESS(m_removeLock.Acquire()); }
  void ReleaseRemoveLock() override { m_removeLock.Release(); }
  bool RemovalStarted() const override { return m_removeLock.RemovalStarted(); }
  bool IsDeviceStarted() const override { return m_deviceStarted.load(); }
  kernel::RemoveLock& DeviceRemoveLock() override { return m_removeLock; }
  bool IsStarted() const override { return m_deviceStarted.load(); }
  kernel::DeviceObject* FunctionalDeviceObject() const override { return &m_fdo; }

  // ----- DeviceListener (up to DISPATCH_LEVEL) --------------------------------------------------
  void OnClockStatusChanged(uint32_t clockSelection, uint32_t clockStatus,
                            uint32_t nearestRateHz) override;
  void OnRefreshRequested() override { m_refreshRequests.fetch_add(1); }
  void OnDeviceValueChanged() override { m_deviceValueChanges.fetch_add(1); }
  void OnPassthroughChanged() override { m_passthroughChanges.fetch_add(1); }

  // ----- IEngineListener (up to DISPATCH_LEVEL) -------------------------------------------------
  void OnEngineStateChanged(int32_t) override { m_engineStates.fetch_add(1); }
  void OnRateChanged(uint32_t, uint32_t) override {}

 private:
  kernel::DeviceObject* m_lower;
  kernel::DriverObject m_driver;
  mutable kernel::DeviceObject m_fdo;
  kernel::RemoveLock m_removeLock;
  std::atomic<bool> m_deviceStarted{true};
  cadrel::DeviceModelObjects m_objects;
  NTSTATUS m_created = STATUS_UNSUCCESSFUL;

  std::atomic<uint32_t> m_clockStatusChanges{0};
  std::atomic<uint32_t> m_lastClockStatus{0};
  std::atomic<uint32_t> m_lastNearestRateHz{0};
  std::atomic<uint32_t> m_refreshRequests{0};
  std::atomic<uint32_t> m_deviceValueChanges{0};
  std::atomic<uint32_t> m_passthroughChanges{0};
  std::atomic<uint32_t> m_engineStates{0};
};

}  // namespace demo
