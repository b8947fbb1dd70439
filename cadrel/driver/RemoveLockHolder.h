// RemoveLockHolder.h: what the driver's timers and work items need of their device: the
// remove lock that keeps the device from being removed under them, whether Plug and Play has
// the device in the Started state, and the functional device object that work items are
// allocated for. The device context implements it (with the device model's other needs,
// DeviceModelOwner.h); the timer and publisher tests use StandInDevice below.
#pragma once

#include <atomic>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/RemoveLock.h"

namespace cadrel {

class IRemoveLockHolder {
 public:
  virtual kernel::RemoveLock& DeviceRemoveLock() = 0;
  // True while the device's PnP state is Started. Any IRQL up to DISPATCH_LEVEL.
  virtual bool IsStarted() const = 0;
  virtual kernel::DeviceObject* FunctionalDeviceObject() const = 0;

 protected:
  ~IRemoveLockHolder() = default;
};

// A device reduced to what IRemoveLockHolder answers: its own remove lock (tag 'EDQZ', high
// watermark 1000, as the device context initialises its lock), a started flag that begins
// true, and a functional device object of no driver.
class StandInDevice : public IRemoveLockHolder {
 public:
  StandInDevice() {
    m_lock.Initialize(kernel::MakePoolTag("EDQZ"), 0, 1000);
    m_fdo.DriverObject = &m_driver;
  }

  kernel::RemoveLock& DeviceRemoveLock() override { return m_lock; }
  bool IsStarted() const override { return m_started.load(); }
  kernel::DeviceObject* FunctionalDeviceObject() const override { return &m_fdo; }

  void SetStarted(bool started) { m_started.store(started); }
  int32_t Acquisitions() const { return m_lock.OutstandingAcquisitions(); }

 private:
  kernel::RemoveLock m_lock;
  std::atomic<bool> m_started{true};
  kernel::DriverObject m_driver;
  mutable kernel::DeviceObject m_fdo;
};

}  // namespace cadrel
