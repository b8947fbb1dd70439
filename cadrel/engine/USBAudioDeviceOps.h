// USBAudioDeviceOps.h: the operations of the device model that the streaming side of the
// engine calls: whether the model is started, the streaming settings record for the USB
// transport, the transport mode the product prescribes, and the number of master
// isochronous requests that pass before the other streams join.
// The device model implements it; tests use small stand-ins.
#pragma once

#include <cstdint>

#include "cadrel/engine/StreamingSettings.h"

namespace cadrel {

class IUSBAudioDeviceOps {
 public:
  // True from the end of a successful model start to the next stop.
  virtual bool IsStarted() const = 0;

  // The streaming settings record for the current audio configuration and a rate in Hz
  // (0: none). The record belongs to the model and stays valid until the next call; the
  // caller copies it at once.
  virtual const StreamingSettings* GetStreamingSettings(uint32_t rateHz) = 0;
  // The model's own transport-settings record (applied again at open and stop in the
  // transport modes that ask for it).
  virtual const StreamingSettings* GetTransportSettings() = 0;

  // The product's transport mode (rate-setting method and extra device traffic).
  virtual uint32_t GetTransportMode() const = 0;
  // Master isochronous requests that complete before the companion streams start.
  virtual uint32_t GetIsochronousStartupCount() const = 0;

 protected:
  ~IUSBAudioDeviceOps() = default;
};

}  // namespace cadrel
