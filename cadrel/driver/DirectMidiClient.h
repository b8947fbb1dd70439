// DirectMidiClient.h: the direct MIDI client of one control filter (one per
// ControlFilterContext), driven by the direct-MIDI items: port counts, the client's event,
// opening and closing direct ports, reads and writes.
//
// What stands so far is its place in the filter: the client is made with the filter and
// closed with it, and its close tells the device's other control filters. The ports,
// reads, writes and the event are not built yet: their items reach HandleMidiProperty,
// which answers STATUS_NOT_IMPLEMENTED until then. (The two port-name items are the
// device's and are answered by the device-control handlers.)
// PASSIVE_LEVEL.
#pragma once

#include <cstdint>

#include "cadrel/driver/PropertyRequest.h"
#include "platform/kernel/Status.h"

namespace cadrel {

class DeviceContext;

class DirectMidiClient {
 public:
  explicit DirectMidiClient(DeviceContext& device) : m_device(device) {}
  DirectMidiClient(const DirectMidiClient&) = delete;
  DirectMidiClient& operator=(const DirectMidiClient&) = delete;

  // The client's direct-MIDI items: not built yet.
  NTSTATUS HandleMidiProperty(PropertyRequest& request);

  // The filter closes: tells the device's control filters.
  void Close();

 private:
  DeviceContext& m_device;
};

}  // namespace cadrel
