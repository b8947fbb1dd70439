// DeviceListener.h: what the device model tells the device context that owns it. The context
// turns each call into events on its control filters and refreshes its filter factories.
//
// Calls arrive at PASSIVE_LEVEL or DISPATCH_LEVEL (the clock status can be recomputed from a
// property handler, a configuration change runs under the model's spin lock), so an
// implementation defers anything that needs PASSIVE_LEVEL.
#pragma once

#include <cstdint>

namespace cadrel {

class DeviceListener {
 public:
  // The clock status changed: the clock source selected, the new status (ClockStatus) and
  // the listed rate nearest to what the device clock runs at.
  virtual void OnClockStatusChanged(uint32_t clockSelection, uint32_t clockStatus,
                                    uint32_t nearestRateHz) = 0;
  // A new audio configuration is in force: the audio filter factories must be refreshed.
  virtual void OnRefreshRequested() = 0;
  // The device clock's raw value moved without changing the status or the nearest rate.
  virtual void OnDeviceValueChanged() = 0;
  // The model started: what the passthrough requests reach is there now.
  virtual void OnPassthroughChanged() = 0;

 protected:
  ~DeviceListener() = default;
};

}  // namespace cadrel
