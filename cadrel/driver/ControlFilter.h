// ControlFilter.h: the driver's control filter, the static filter of its device descriptor
// that streams nothing and carries the private property and event sets through which the
// ASIO driver and the device-control library drive the device:
//
//   KSPROPSETID_DeviceControl      23 items  device information and settings
//   KSPROPSETID_DirectStream       21 items  direct double-buffer streaming
//   KSPROPSETID_DevicePassthrough   1 item   raw class requests to the device
//   KSPROPSETID_DirectMidi         16 items  direct access to the MIDI ports
//   event sets DeviceControl, DevicePassthrough, DirectMidi: one event each (id 0)
//
// The filter is published under its reference GUID (the driver identifier) in the topology
// category, with one pin type that can never be instantiated and the component id of the
// driver. Each open filter has a ControlFilterContext; every property request goes through a
// forwarding entry that finds it (STATUS_INVALID_PARAMETER_1 without a filter or context)
// and then to its handler (DeviceControlHandlers.h, or the direct clients). Records and
// item ids: ControlFilterRecords.h; the items and what each answers: docs/control-filter.md.
// PASSIVE_LEVEL.
#pragma once

#include <cstdint>

#include "platform/ks/Descriptors.h"

namespace cadrel {

// The control filter's descriptor, for the device descriptor's static filters.
extern const ks::FilterDescriptor kControlFilterDescriptor;

// The automation table's sets, for tests that walk every item.
extern const ks::AutomationTable kControlFilterAutomation;

}  // namespace cadrel
