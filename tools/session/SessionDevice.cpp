// SessionDevice.cpp: see SessionDevice.h.
#include "tools/session/SessionDevice.h"

namespace demo {

SessionDevice::SessionDevice(kernel::DeviceObject* lower, const char16_t* registryPath,
                             const Factory& factory)
    : m_lower(lower) {
  m_fdo.DriverObject = &m_driver;
  m_removeLock.Initialize(kernel::MakePoolTag("EDQZ"), 0, 1000);
  // The factory gets this object as owner and as both listeners, so the driver object and remove
  // lock are set up first: the model may ask for either while it is being made.
  m_created = factory(*this, registryPath, this, this, m_objects);
}

SessionDevice::~SessionDevice() {
  Stop();  // also after a failed start: the engine may be open, a timer armed
  // As the device's removal does: wait for every timer and work item still holding the lock.
  if (NT_SUCCESS(m_removeLock.Acquire())) m_removeLock.ReleaseAndWait();
  // Only after the wait, since a timer or work item holding the lock may still use these objects.
  cadrel::USBAudioDevice::Destroy(m_objects);
}

NTSTATUS SessionDevice::Start() {
  cadrel::USBAudioDevice* model = m_objects.model;
  // Without a model this never returns success, even if the factory reported it.
  if (model == nullptr) return NT_SUCCESS(m_created) ? STATUS_INSUFFICIENT_RESOURCES : m_created;
  NTSTATUS status = model->StartDevice(nullptr);
  if (NT_SUCCESS(status)) status = model->StartDeviceModel();
  if (!NT_SUCCESS(status)) model->StopDeviceModel(cadrel::kCloseFailedStart);
  return status;
}

void SessionDevice::Stop(uint32_t reason) {
  if (m_objects.model != nullptr) m_objects.model->StopDeviceModel(reason);
}

void SessionDevice::OnClockStatusChanged(uint32_t, uint32_t clockStatus, uint32_t nearestRateHz) {
  m_lastClockStatus.store(clockStatus);
  m_lastNearestRateHz.store(nearestRateHz);
  // Counted last, while GetEvents loads the count first: a reader that sees the new count also
  // sees this status and rate, or later ones.
  m_clockStatusChanges.fetch_add(1);
}

SessionDevice::Events SessionDevice::GetEvents() const {
  // Each value is loaded on its own, so a change arriving midway may show in some fields only.
  Events events;
  events.clockStatusChanges = m_clockStatusChanges.load();
  events.lastClockStatus = m_lastClockStatus.load();
  events.lastNearestRateHz = m_lastNearestRateHz.load();
  events.refreshRequests = m_refreshRequests.load();
  events.deviceValueChanges = m_deviceValueChanges.load();
  events.passthroughChanges = m_passthroughChanges.load();
  events.engineStates = m_engineStates.load();
  return events;
}

}  // namespace demo
