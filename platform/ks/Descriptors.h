// Descriptors.h: the tables a Kernel Streaming driver describes itself with: the device
// descriptor and its Plug and Play dispatch, filter descriptors with their pins (data
// ranges, intersect handler, flags, instance counts, allocator framing), topology nodes and
// connections, categories and component id, and automation tables of property and event
// sets. A driver may build any of them at run time: the layer keeps pointers to them and
// never copies them, so they must live as long as the object they describe (put run-time
// descriptors in the factory's object bag).
// The tables are plain records with our own names; their fields follow the platform's
// meaning, and a field the platform has but nothing here reads is left out.
// Leaves out: method sets, fast I/O tables, clock and allocator dispatch, sleep and wake
// callbacks, per-item relations and default values.
#pragma once

#include <cstdint>

#include "platform/kernel/Irp.h"
#include "platform/ks/Records.h"

namespace ks {

struct Device;
struct FilterFactory;
struct Filter;
struct Pin;
struct EventEntry;
struct DeviceDescriptor;

// A property handler: request is the system copy of the property record (at least
// MinProperty bytes, InputBufferLength of the stack location has its size), data the system
// copy of the data buffer (at least MinData bytes; OutputBufferLength has its size; null
// when the item's MinData is 0 and the caller sent none). A GET handler sets
// irp->IoStatus.Information to the bytes it wrote. May return STATUS_PENDING after marking
// the IRP pending; the system buffers then live until the IRP is completed. PASSIVE_LEVEL,
// in the caller's process context.
using PropertyHandler = NTSTATUS (*)(kernel::Irp* irp, KsIdentifier* request, void* data);

struct PropertyItem {
  uint32_t PropertyId;
  PropertyHandler GetPropertyHandler;  // null: GET not supported
  uint32_t MinProperty;                // 0 means sizeof(KsProperty)
  uint32_t MinData;
  PropertyHandler SetPropertyHandler;  // null: SET not supported
};

struct PropertySet {
  const kernel::Guid* Set;
  uint32_t PropertiesCount;
  const PropertyItem* PropertyItems;
};

// Event add handler: called when a client enables the event; the default (null) adds the
// entry to the object's event list. Remove handler: called when it is disabled (or its
// owner closes); the default removes it.
using EventAddHandler = NTSTATUS (*)(kernel::Irp* irp, KsEventData* data, EventEntry* entry);
using EventRemoveHandler = void (*)(void* fileObject, EventEntry* entry);

struct EventItem {
  uint32_t EventId;
  uint32_t DataInput;       // minimum bytes of the event data (0: the KSEVENTDATA of the caller)
  uint32_t ExtraEntryData;  // bytes kept in the entry for the driver
  EventAddHandler AddHandler;
  EventRemoveHandler RemoveHandler;
};

struct EventSet {
  const kernel::Guid* Set;
  uint32_t EventsCount;
  const EventItem* EventItems;
};

struct AutomationTable {
  uint32_t PropertySetsCount;
  const PropertySet* PropertySets;
  uint32_t EventSetsCount;
  const EventSet* EventSets;
};

// Filter dispatch. Create and Close run at PASSIVE_LEVEL under the filter's control mutex
// (Create before the filter is visible to anyone). Process and Reset are not used by
// pin-centric filters and are left out.
struct FilterDispatch {
  NTSTATUS (*Create)(Filter* filter, kernel::Irp* irp);
  NTSTATUS (*Close)(Filter* filter, kernel::Irp* irp);
};

// Pin dispatch. Create, Close, SetDataFormat and SetDeviceState run at PASSIVE_LEVEL under
// the filter's control mutex. Process runs at DISPATCH_LEVEL when the pin has
// KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING, else at PASSIVE_LEVEL; STATUS_PENDING stops
// processing until KsPinAttemptProcessing, success lets new frames start it again. Reset
// runs when the client flushes the pin (IOCTL_KS_RESET_STATE with KsReset::Begin).
struct PinDispatch {
  NTSTATUS (*Create)(Pin* pin, kernel::Irp* irp);
  NTSTATUS (*Close)(Pin* pin, kernel::Irp* irp);
  NTSTATUS (*Process)(Pin* pin);
  void (*Reset)(Pin* pin);
  // oldFormat null: the first format, at creation.
  NTSTATUS (*SetDataFormat)(Pin* pin, const KsDataFormat* oldFormat, const KsDataRange* dataRange);
  NTSTATUS (*SetDeviceState)(Pin* pin, KsState to, KsState from);
};

// The data intersection handler of a pin: given the caller's range and one of the pin's
// ranges whose major format, subformat and specifier match it (wildcards included), write
// the format the pin would accept into data (bufferSize bytes; 0 asks for the size only:
// answer STATUS_BUFFER_OVERFLOW with *dataSize set) and answer STATUS_SUCCESS, or answer
// STATUS_NO_MATCH to let the next range try. PASSIVE_LEVEL.
using IntersectHandler = NTSTATUS (*)(void* context, kernel::Irp* irp, KsPinProperty* pin,
                                      const KsDataRange* callerRange,
                                      const KsDataRange* descriptorRange, uint32_t bufferSize,
                                      void* data, uint32_t* dataSize);

// Aliases for members that carry their type's name, as the platform's tables do.
using AutomationTableType = AutomationTable;
using IntersectHandlerType = IntersectHandler;

struct PinDescriptor {  // KSPIN_DESCRIPTOR, the parts a client can query
  uint32_t DataRangesCount;
  const KsDataRange* const* DataRanges;
  KsPinDataFlow DataFlow;
  KsPinCommunication Communication;
  const kernel::Guid* Category;  // may be null
  const kernel::Guid* Name;      // may be null
};

using PinDescriptorType = PinDescriptor;

struct PinDescriptorEx {
  const PinDispatch* Dispatch;
  const AutomationTableType* AutomationTable;
  PinDescriptorType PinDescriptor;
  uint32_t Flags;              // KSPIN_FLAG_*
  uint32_t InstancesPossible;  // instances a filter may have at once
  uint32_t InstancesNecessary;
  const KsAllocatorFramingEx* AllocatorFraming;
  IntersectHandlerType IntersectHandler;
};

struct NodeDescriptor {
  const AutomationTableType* AutomationTable;
  const kernel::Guid* Type;
  const kernel::Guid* Name;
};

struct FilterDescriptor {
  const FilterDispatch* Dispatch;
  const AutomationTableType* AutomationTable;
  uint32_t Version;  // KSFILTER_DESCRIPTOR_VERSION
  uint32_t Flags;
  const kernel::Guid* ReferenceGuid;
  uint32_t PinDescriptorsCount;
  const PinDescriptorEx* PinDescriptors;
  uint32_t CategoriesCount;
  const kernel::Guid* Categories;
  uint32_t NodeDescriptorsCount;
  const NodeDescriptor* NodeDescriptors;
  uint32_t ConnectionsCount;
  const KsTopologyConnection* Connections;
  const KsComponentId* ComponentId;
};

// Plug and Play dispatch of a device (KSDEVICE_DISPATCH). Every entry runs at
// PASSIVE_LEVEL, serialised per device by the Plug and Play manager; a null entry does
// the default (success). Start receives the IRP; its resource lists are not modelled.
struct DeviceDispatch {
  NTSTATUS (*Add)(Device* device);
  NTSTATUS (*Start)(Device* device, kernel::Irp* irp);
  NTSTATUS (*PostStart)(Device* device);
  NTSTATUS (*QueryStop)(Device* device, kernel::Irp* irp);
  void (*CancelStop)(Device* device, kernel::Irp* irp);
  void (*Stop)(Device* device, kernel::Irp* irp);
  NTSTATUS (*QueryRemove)(Device* device, kernel::Irp* irp);
  void (*CancelRemove)(Device* device, kernel::Irp* irp);
  void (*Remove)(Device* device, kernel::Irp* irp);
  NTSTATUS (*QueryCapabilities)(Device* device, kernel::Irp* irp, DeviceCapabilities* caps);
  void (*SurpriseRemoval)(Device* device, kernel::Irp* irp);
  NTSTATUS (*QueryPower)(Device* device, kernel::Irp* irp, DevicePowerState to,
                         DevicePowerState from);
  void (*SetPower)(Device* device, kernel::Irp* irp, DevicePowerState to,
                   DevicePowerState from);
  NTSTATUS (*QueryInterface)(Device* device, kernel::Irp* irp);
};

struct DeviceDescriptor {
  const DeviceDispatch* Dispatch;
  uint32_t FilterDescriptorsCount;  // filters created with the device ("static" factories)
  const FilterDescriptor* const* FilterDescriptors;
  uint32_t Version;  // KSDEVICE_DESCRIPTOR_VERSION
  uint32_t Flags;
};

}  // namespace ks
