// StreamingDeviceModel.h: what the streaming engine needs of the device model that owns it,
// beyond what the USB transport's side of the engine needs (IUSBAudioDeviceOps): the clock
// selection and whether a clock change is in progress, the driver's service-key path (the
// engine keeps its callback delays below it), and the device's own rate report in the
// transport mode that has one. And the periodic timer of the device that paces MIDI output.
//
// The device model (cadrel/driver/USBAudioDevice) implements them; engine tests use a stand-in.
#pragma once

#include <cstdint>

#include "cadrel/engine/USBAudioDeviceOps.h"

namespace cadrel {

class IStreamingDeviceModel : public IUSBAudioDeviceOps {
 public:
  // The current clock selection (its index among the device's clock sources). Any IRQL up
  // to DISPATCH_LEVEL.
  virtual uint32_t GetClockSelection() = 0;
  // True while the model switches the clock source or the rate. Any IRQL up to
  // DISPATCH_LEVEL.
  virtual bool IsClockChangePending() = 0;
  // The driver's service-key path (UTF-16, terminated; empty when unknown).
  virtual const char16_t* GetRegistryPath() = 0;
  // The device reported the rate it runs at (transport mode 5). PASSIVE_LEVEL.
  virtual void OnDeviceRateReported(uint32_t rateHz) = 0;

 protected:
  ~IStreamingDeviceModel() = default;
};

// A one-shot or periodic timer of the device whose callback runs at DISPATCH_LEVEL and holds
// the device's remove lock while armed (the driver's DpcTimer). The engine's MIDI pacing
// runs in its callback, which the model points at StreamingEngine::MidiTimerCallback.
class IEngineTimer {
 public:
  // dueTime100ns: the delay's magnitude in 100 ns units (relative) or a system time
  // (absolute); a periodic timer repeats every |dueTime100ns|. False when it could not be
  // armed, else whether it was already queued.
  virtual bool Start(int64_t dueTime100ns, bool relative, bool periodic) = 0;
  // Disarms; does not wait for a callback already running.
  virtual bool Cancel() = 0;

 protected:
  ~IEngineTimer() = default;
};

}  // namespace cadrel
