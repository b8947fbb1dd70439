// DeviceContextOps.h: what the engine needs of the device context that owns it: the device
// object below the driver in the USB stack (every USB request goes there), the device's
// remove lock (held around every request sent down and by every queued work item), the PnP
// started state (deferred work does nothing once the device has left it) and the
// functional device object that work items are allocated for.
// The device context implements it; tests use small stand-ins.
#pragma once

#include "platform/kernel/DeviceObject.h"

namespace cadrel {

class IDeviceContextOps {
 public:
  // The next-lower device object of the USB stack.
  virtual kernel::DeviceObject* GetLowerDevice() = 0;
  virtual kernel::DeviceObject* GetFunctionalDevice() = 0;

  // One acquisition of the device's remove lock; false once removal has started (the
  // caller must then send nothing). Any IRQL up to DISPATCH_LEVEL.
  [[nodiscard]] virtual bool AcquireRemoveLock() = 0;
  // Gives back one acquisition. Any IRQL up to DISPATCH_LEVEL.
  virtual void ReleaseRemoveLock() = 0;
  // True once removal has started (no acquisition succeeds any more). A caller that holds
  // an acquisition and would hand it on to its next request asks this in place of taking a
  // new one. Any IRQL up to DISPATCH_LEVEL.
  virtual bool RemovalStarted() const = 0;

  // True while the device's PnP state is Started. Any IRQL up to DISPATCH_LEVEL.
  virtual bool IsDeviceStarted() const = 0;

 protected:
  ~IDeviceContextOps() = default;
};

}  // namespace cadrel
