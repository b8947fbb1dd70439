// DeviceModelOwner.h: what the device model needs of the device context that owns it. The
// streaming engine inside the model sends its USB requests to the owner's lower device
// object under the owner's remove lock (IDeviceContextOps); the model's timers and the MIDI
// port-name publisher hold the same remove lock while armed and fire only while the device
// is Started (IRemoveLockHolder). Both halves answer the same device.
#pragma once

#include "cadrel/driver/RemoveLockHolder.h"
#include "cadrel/engine/DeviceContextOps.h"

namespace cadrel {

class IDeviceModelOwner : public IDeviceContextOps, public IRemoveLockHolder {
 protected:
  ~IDeviceModelOwner() = default;
};

}  // namespace cadrel
