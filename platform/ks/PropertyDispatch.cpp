// PropertyDispatch.cpp: property requests and the standard sets; see PropertyDispatch.h.
#include "platform/ks/PropertyDispatch.h"

#include <cstring>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Filter.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/LayerInternal.h"
#include "platform/ks/Pin.h"

namespace ks {

namespace {

// The first item with the id wins, so a duplicate further down the set is not reached. A nullptr
// result is no failure yet, since DispatchProperty may still try the standard sets.
const PropertyItem* FindItem(const PropertySet* set, uint32_t id) {
  for (uint32_t i = 0; i < set->PropertiesCount; ++i) {
    if (set->PropertyItems[i].PropertyId == id) return &set->PropertyItems[i];
  }
  return nullptr;
}

// A null table counts as a table without sets, so the caller can pass the AutomationTable of a
// descriptor or node unchecked.
const PropertySet* FindSet(const AutomationTable* table, const kernel::Guid& guid) {
  if (table == nullptr) return nullptr;
  for (uint32_t i = 0; i < table->PropertySetsCount; ++i) {
    if (*table->PropertySets[i].Set == guid) return &table->PropertySets[i];
  }
  return nullptr;
}

// Writes size bytes of answer, or asks for room: the standard handlers' GET answer.
NTSTATUS Answer(kernel::Irp* irp, void* data, const void* value, uint32_t size) {
  const uint32_t room = kernel::GetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  // Zero room is a query for the size: the warning status goes out with the full size in
  // Information, which DispatchProperty exempts from its cap. This test must come before the copy,
  // because data is nullptr when the caller gave no buffer. For a 16-byte GUID, room 0 yields the
  // overflow status and 16, room 8 fails with nothing copied, and room 16 gets the GUID.
  if (room == 0) {
    irp->IoStatus.Information = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (room < size) return STATUS_BUFFER_TOO_SMALL;
  memcpy(data, value, size);
  irp->IoStatus.Information = size;
  return STATUS_SUCCESS;
}

// A list answer: KSMULTIPLE_ITEM then count items of itemSize (each padded to align).
NTSTATUS AnswerList(kernel::Irp* irp, void* data, const void* const* items, const uint32_t* sizes,
                    uint32_t count, uint32_t align) {
  uint32_t total = sizeof(KsMultipleItem);
  // Rounds each size up to align, exactly as the copy loop below steps its offset; the two must
  // stay the same or the copies would run past total. With align 8, items of 88 and 90 bytes take
  // 88 and 96, so with the 8-byte header total is 192. With align 1 the items are packed.
  for (uint32_t i = 0; i < count; ++i) total += (sizes[i] + align - 1) / align * align;
  const uint32_t room = kernel::GetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (room == 0) {
    irp->IoStatus.Information = total;
    return STATUS_BUFFER_OVERFLOW;
  }
  // Must precede the test against total: four bytes cannot even hold the header, so this form
  // would otherwise fail as too small.
  if (room == sizeof(uint32_t)) {  // the size alone
    memcpy(data, &total, sizeof total);
    irp->IoStatus.Information = sizeof total;
    return STATUS_SUCCESS;
  }
  if (room < total) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<uint8_t*>(data);
  const KsMultipleItem header{total, count};
  memcpy(out, &header, sizeof header);
  uint32_t offset = sizeof header;
  for (uint32_t i = 0; i < count; ++i) {
    // Copies only the item itself. The padding after it keeps what the buffer held, which for a
    // GET is the caller's own data as DispatchProperty copied it in.
    memcpy(out + offset, items[i], sizes[i]);
    offset += (sizes[i] + align - 1) / align * align;
  }
  irp->IoStatus.Information = total;
  return STATUS_SUCCESS;
}

// Turns the PinId of the request into a descriptor. The id is the caller's, so it is checked
// against the descriptor count before it indexes the array; nullptr covers both a bad id and an
// absent filter. Reading PinId relies on the MinProperty of kPinItems, which makes
// DispatchProperty refuse a request too short to hold it.
const PinDescriptorEx* PinOf(kernel::Irp* irp, KsIdentifier* request, Filter** filterOut) {
  Filter* filter = GetFilterFromIrp(irp);
  *filterOut = filter;
  const auto* pinProperty = reinterpret_cast<KsPinProperty*>(request);
  if (filter == nullptr || pinProperty->PinId >= filter->Descriptor->PinDescriptorsCount) {
    return nullptr;
  }
  return &filter->Descriptor->PinDescriptors[pinProperty->PinId];
}

// Answers the number of pin descriptors, not of open pins. It is also the bound PinOf applies: an
// answer of 3 means that PinId 0 to 2 are accepted.
NTSTATUS PinCTypes(kernel::Irp* irp, KsIdentifier*, void* data) {
  Filter* filter = GetFilterFromIrp(irp);
  const uint32_t count = filter->Descriptor->PinDescriptorsCount;
  return Answer(irp, data, &count, sizeof count);
}

// One handler for the items of kPinItems whose answer comes from a single pin descriptor, told
// apart by request->Id. A new id routed here in that table also needs a case below, or it ends in
// STATUS_NOT_FOUND.
NTSTATUS PinProperty(kernel::Irp* irp, KsIdentifier* request, void* data) {
  Filter* filter;
  const PinDescriptorEx* pin = PinOf(irp, request, &filter);
  if (pin == nullptr) return STATUS_INVALID_PARAMETER;
  const uint32_t pinId = reinterpret_cast<KsPinProperty*>(request)->PinId;
  switch (request->Id) {
    case KSPROPERTY_PIN_CINSTANCES: {
      // The possible count is fixed by the descriptor, while the current count is asked of the
      // filter on each request.
      const KsPinCInstances value{pin->InstancesPossible, FilterGetChildPinCount(filter, pinId)};
      return Answer(irp, data, &value, sizeof value);
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES:
      return Answer(irp, data, &pin->InstancesNecessary, sizeof(uint32_t));
    case KSPROPERTY_PIN_DATAFLOW:
      return Answer(irp, data, &pin->PinDescriptor.DataFlow, sizeof(uint32_t));
    case KSPROPERTY_PIN_COMMUNICATION:
      return Answer(irp, data, &pin->PinDescriptor.Communication, sizeof(uint32_t));
    case KSPROPERTY_PIN_CATEGORY:
      if (pin->PinDescriptor.Category == nullptr) return STATUS_NOT_FOUND;
      return Answer(irp, data, pin->PinDescriptor.Category, sizeof(kernel::Guid));
    case KSPROPERTY_PIN_NAME:
      if (pin->PinDescriptor.Name == nullptr) return STATUS_NOT_FOUND;
      return Answer(irp, data, pin->PinDescriptor.Name, sizeof(kernel::Guid));
    case KSPROPERTY_PIN_DATARANGES: {
      constexpr uint32_t kMaxRanges = 32;
      const void* items[kMaxRanges];
      uint32_t sizes[kMaxRanges];
      uint32_t count = pin->PinDescriptor.DataRangesCount;
      // The cap keeps the fill within the two stack arrays. The header of the answer carries the
      // capped count, so count and items agree.
      if (count > kMaxRanges) count = kMaxRanges;
      for (uint32_t i = 0; i < count; ++i) {
        items[i] = pin->PinDescriptor.DataRanges[i];
        // Ranges differ in length, as format-specific data may follow the common part, so each
        // one's own FormatSize is copied rather than sizeof(KsDataRange).
        sizes[i] = pin->PinDescriptor.DataRanges[i]->FormatSize;
      }
      return AnswerList(irp, data, items, sizes, count, 8);
    }
    default:
      return STATUS_NOT_FOUND;
  }
}

// KSPROPERTY_PIN_DATAINTERSECTION: KSP_PIN, then KSMULTIPLE_ITEM and the caller's ranges
// (each 8-byte aligned); the first range the pin's handler accepts wins.
NTSTATUS PinIntersection(kernel::Irp* irp, KsIdentifier* request, void* data) {
  Filter* filter;
  const PinDescriptorEx* pin = PinOf(irp, request, &filter);
  if (pin == nullptr) return STATUS_INVALID_PARAMETER;
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  const uint32_t propertyLength = location->Parameters.DeviceIoControl.InputBufferLength;
  const uint32_t room = location->Parameters.DeviceIoControl.OutputBufferLength;
  // The table only guarantees a KsPinProperty, so room for the list header behind it is checked
  // here before it is read.
  if (propertyLength < sizeof(KsPinProperty) + sizeof(KsMultipleItem)) return STATUS_BUFFER_TOO_SMALL;
  auto* bytes = reinterpret_cast<uint8_t*>(request);
  KsMultipleItem list;
  memcpy(&list, bytes + sizeof(KsPinProperty), sizeof list);
  const uint32_t available = propertyLength - uint32_t(sizeof(KsPinProperty));
  // The lower bound keeps list.Size - offset from wrapping below, as offset starts at the header's
  // size. The upper bound keeps the walk inside the bytes the caller passed.
  if (list.Size < sizeof list || list.Size > available) return STATUS_INVALID_PARAMETER;
  if (pin->IntersectHandler == nullptr) return STATUS_NO_MATCH;
  uint32_t offset = sizeof list;
  for (uint32_t i = 0; i < list.Count; ++i) {
    // On entry to each round offset is at most list.Size, so the subtraction cannot wrap. The
    // fixed part of a range must fit before its FormatSize may be read, and that FormatSize must
    // then fit in what is left. A Count larger than the ranges present therefore ends in an error,
    // not in a read past the list.
    if (list.Size - offset < sizeof(KsDataRange)) return STATUS_INVALID_PARAMETER;
    auto* callerRange = reinterpret_cast<KsDataRange*>(bytes + sizeof(KsPinProperty) + offset);
    if (callerRange->FormatSize < sizeof(KsDataRange) || callerRange->FormatSize > list.Size - offset) {
      return STATUS_INVALID_PARAMETER;
    }
    // The caller's ranges form the outer loop, so the caller's order of preference decides before
    // the pin's. If the caller lists A then B and the pin lists B then A, A is tried first.
    for (uint32_t r = 0; r < pin->PinDescriptor.DataRangesCount; ++r) {
      const KsDataRange* range = pin->PinDescriptor.DataRanges[r];
      if (!detail::GuidMatches(range->MajorFormat, callerRange->MajorFormat) ||
          !detail::GuidMatches(range->SubFormat, callerRange->SubFormat) ||
          !detail::GuidMatches(range->Specifier, callerRange->Specifier)) {
        continue;
      }
      uint32_t size = 0;
      // With no room the handler gets a null data pointer and is expected to report the size it
      // needs through size.
      const NTSTATUS status = pin->IntersectHandler(
          filter, irp, reinterpret_cast<KsPinProperty*>(request), callerRange, range, room,
          room != 0 ? data : nullptr, &size);
      // Only STATUS_NO_MATCH moves on to the pin's next range. Any other status, errors included,
      // ends the search and becomes the answer.
      if (status == STATUS_NO_MATCH) continue;
      if (status == STATUS_BUFFER_OVERFLOW || NT_SUCCESS(status)) irp->IoStatus.Information = size;
      return status;
    }
    // The last range may lack its padding. With a list.Size of 98 and one range of 90 bytes at
    // offset 8, offset becomes 104; leaving the loop then gives STATUS_NO_MATCH, where another
    // round would wrap the unsigned subtraction.
    offset += (callerRange->FormatSize + 7) & ~7u;
    if (offset > list.Size) break;
  }
  return STATUS_NO_MATCH;
}

// Each case gathers pointers into the filter's descriptor and lets AnswerList copy them. The items
// go out packed (align 1), unlike data ranges, and kMax bounds each fill to the stack arrays.
NTSTATUS TopologyProperty(kernel::Irp* irp, KsIdentifier* request, void* data) {
  const FilterDescriptor* d = GetFilterFromIrp(irp)->Descriptor;
  constexpr uint32_t kMax = 64;
  const void* items[kMax];
  uint32_t sizes[kMax];
  uint32_t count = 0;
  switch (request->Id) {
    case KSPROPERTY_TOPOLOGY_CATEGORIES:
      for (; count < d->CategoriesCount && count < kMax; ++count) {
        items[count] = &d->Categories[count];
        sizes[count] = sizeof(kernel::Guid);
      }
      return AnswerList(irp, data, items, sizes, count, 1);
    case KSPROPERTY_TOPOLOGY_NODES:
      for (; count < d->NodeDescriptorsCount && count < kMax; ++count) {
        items[count] = d->NodeDescriptors[count].Type;
        sizes[count] = sizeof(kernel::Guid);
      }
      return AnswerList(irp, data, items, sizes, count, 1);
    case KSPROPERTY_TOPOLOGY_CONNECTIONS:
      for (; count < d->ConnectionsCount && count < kMax; ++count) {
        items[count] = &d->Connections[count];
        sizes[count] = sizeof(KsTopologyConnection);
      }
      return AnswerList(irp, data, items, sizes, count, 1);
    default:
      return STATUS_NOT_FOUND;
  }
}

NTSTATUS ComponentId(kernel::Irp* irp, KsIdentifier*, void* data) {
  const FilterDescriptor* d = GetFilterFromIrp(irp)->Descriptor;
  // The component id is optional in a descriptor; without one the property counts as absent.
  if (d->ComponentId == nullptr) return STATUS_NOT_FOUND;
  return Answer(irp, data, d->ComponentId, sizeof(KsComponentId));
}

// Reads the state without taking the control mutex, so a state change under way on another thread
// may replace the value just after it is read.
NTSTATUS GetState(kernel::Irp* irp, KsIdentifier*, void* data) {
  const uint32_t state = uint32_t(GetPinFromIrp(irp)->DeviceState.load());
  return Answer(irp, data, &state, sizeof state);
}

// Needs no null or length check on data: the MinData of this item in kConnectionItems makes
// DispatchProperty refuse fewer than four bytes.
NTSTATUS SetState(kernel::Irp* irp, KsIdentifier*, void* data) {
  uint32_t state;
  memcpy(&state, data, sizeof state);
  // The number is the caller's, so it is bounded before the cast; a value beyond Run never reaches
  // SetPinState.
  if (state > uint32_t(KsState::Run)) return STATUS_INVALID_PARAMETER;
  return detail::SetPinState(GetPinFromIrp(irp), KsState(state));
}

NTSTATUS GetDataFormat(kernel::Irp* irp, KsIdentifier*, void* data) {
  // Under the control mutex, where a SET swaps the format and frees the one it replaced.
  Pin* pin = GetPinFromIrp(irp);
  AcquireControl(pin);
  // The FormatSize argument is read through the same pointer, so it too has to be evaluated while
  // the mutex is held.
  const NTSTATUS status = Answer(irp, data, pin->ConnectionFormat, pin->ConnectionFormat->FormatSize);
  ReleaseControl(pin);
  return status;
}

NTSTATUS SetDataFormat(kernel::Irp* irp, KsIdentifier*, void* data) {
  Pin* pin = GetPinFromIrp(irp);
  const uint32_t length = kernel::GetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (length < sizeof(KsDataFormat)) return STATUS_BUFFER_TOO_SMALL;  // the item shares MinData 0 with GET
  KsDataFormat format;
  memcpy(&format, data, sizeof format);
  // FormatSize is the caller's word and sets both the allocation and the copy below. With 100
  // bytes of data, a FormatSize of 88 copies 88 and ignores the rest, while 120 is refused.
  if (format.FormatSize < sizeof format || format.FormatSize > length) return STATUS_INVALID_PARAMETER;
  const KsDataRange* range = detail::FindMatchingRange(pin->Descriptor, format);
  if (range == nullptr) return STATUS_NO_MATCH;
  // The pin needs a copy of its own, as the request's buffer goes away with the IRP. Allocating
  // before the mutex is taken means that a failure here has nothing to undo.
  auto* copy = static_cast<KsDataFormat*>(kernel::AllocatePool(format.FormatSize, kernel::MakePoolTag("KsPn")));
  if (copy == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memcpy(copy, data, format.FormatSize);
  AcquireControl(pin);
  // Processing reads the format at DISPATCH_LEVEL without the control mutex: it changes only
  // while the pin is stopped, as seen under the mutex that state changes hold.
  if (pin->DeviceState != KsState::Stop) {
    ReleaseControl(pin);
    kernel::FreePool(copy, kernel::MakePoolTag("KsPn"));
    return STATUS_INVALID_DEVICE_STATE;
  }
  KsDataFormat* old = pin->ConnectionFormat;
  // The new format is in place before the driver's routine runs, so the routine finds it in
  // pin->ConnectionFormat and gets the previous one as an argument.
  pin->ConnectionFormat = copy;
  NTSTATUS status = STATUS_SUCCESS;
  if (pin->Descriptor->Dispatch != nullptr && pin->Descriptor->Dispatch->SetDataFormat != nullptr) {
    status = pin->Descriptor->Dispatch->SetDataFormat(pin, old, range);
  }
  if (!NT_SUCCESS(status)) {
    // A refusal puts the previous format back. From here old names whichever block the pin does
    // not use, so the single FreePool below serves both outcomes.
    pin->ConnectionFormat = old;
    old = copy;
  }
  ReleaseControl(pin);
  kernel::FreePool(old, kernel::MakePoolTag("KsPn"));
  return status;
}

NTSTATUS GetFraming(kernel::Irp* irp, KsIdentifier*, void* data) {
  const KsAllocatorFramingEx* framing = GetPinFromIrp(irp)->Descriptor->AllocatorFraming;
  if (framing == nullptr) return STATUS_NOT_FOUND;
  return Answer(irp, data, framing, sizeof(KsAllocatorFramingEx));
}

// The columns are id, GET handler, MinProperty, MinData and SET handler. The items that name a pin
// ask for a whole KsPinProperty, which PinOf depends on; the count of pin types names none and
// needs only the plain property. A null SET handler makes an item read-only.
constexpr PropertyItem kPinItems[] = {
    {KSPROPERTY_PIN_CINSTANCES, &PinProperty, sizeof(KsPinProperty), 0, nullptr},
    {KSPROPERTY_PIN_CTYPES, &PinCTypes, sizeof(KsProperty), 0, nullptr},
    {KSPROPERTY_PIN_DATAFLOW, &PinProperty, sizeof(KsPinProperty), 0, nullptr},
    {KSPROPERTY_PIN_DATARANGES, &PinProperty, sizeof(KsPinProperty), 0, nullptr},
    {KSPROPERTY_PIN_DATAINTERSECTION, &PinIntersection, sizeof(KsPinProperty), 0, nullptr},
    {KSPROPERTY_PIN_COMMUNICATION, &PinProperty, sizeof(KsPinProperty), 0, nullptr},
    {KSPROPERTY_PIN_NECESSARYINSTANCES, &PinProperty, sizeof(KsPinProperty), 0, nullptr},
    {KSPROPERTY_PIN_CATEGORY, &PinProperty, sizeof(KsPinProperty), 0, nullptr},
    {KSPROPERTY_PIN_NAME, &PinProperty, sizeof(KsPinProperty), 0, nullptr},
};
// A MinProperty of 0 stands for sizeof(KsProperty), which DispatchProperty puts in its place. A
// MinData of 0 lets a size query through to the handler, needed here as the length of the answer
// depends on the filter.
constexpr PropertyItem kTopologyItems[] = {
    {KSPROPERTY_TOPOLOGY_CATEGORIES, &TopologyProperty, 0, 0, nullptr},
    {KSPROPERTY_TOPOLOGY_NODES, &TopologyProperty, 0, 0, nullptr},
    {KSPROPERTY_TOPOLOGY_CONNECTIONS, &TopologyProperty, 0, 0, nullptr},
};
constexpr PropertyItem kGeneralItems[] = {
    {KSPROPERTY_GENERAL_COMPONENTID, &ComponentId, 0, 0, nullptr},
};
// One MinData serves both verbs. The state has a fixed size, so the dispatcher checks it; a format
// varies in length, so its handlers check the room themselves.
constexpr PropertyItem kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_STATE, &GetState, 0, sizeof(uint32_t), &SetState},
    {KSPROPERTY_CONNECTION_DATAFORMAT, &GetDataFormat, 0, 0, &SetDataFormat},
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, &GetFraming, 0, 0, nullptr},
};
// The counts are written by hand and bound the loop in FindItem: an item added without raising its
// count is never found, and a count too high reads past the array.
constexpr PropertySet kFilterSets[] = {
    {&KSPROPSETID_Pin, 9, kPinItems},
    {&KSPROPSETID_Topology, 3, kTopologyItems},
    {&KSPROPSETID_General, 1, kGeneralItems},
};
constexpr PropertySet kPinSets[] = {
    {&KSPROPSETID_Connection, 3, kConnectionItems},
};

}  // namespace

namespace detail {

// Any kind other than Filter is given the pin sets.
const PropertySet* FindStandardSet(ObjectKind kind, const kernel::Guid& guid) {
  const PropertySet* sets = kind == ObjectKind::Filter ? kFilterSets : kPinSets;
  const size_t count = kind == ObjectKind::Filter ? std::size(kFilterSets) : std::size(kPinSets);
  for (size_t i = 0; i < count; ++i) {
    if (*sets[i].Set == guid) return &sets[i];
  }
  return nullptr;
}

}  // namespace detail

// Checks the request, picks its handler, runs it on a system copy of the caller's buffers and
// completes the IRP. Each early failure completes the IRP too, so the caller must not touch it
// after the return, whatever the status. A handler only sets Information and returns a status; it
// must not complete the IRP itself unless it returns STATUS_PENDING.
NTSTATUS DispatchProperty(kernel::Irp* irp, ObjectHeader* object) {
  kernel::AssertIrqlPassive("property dispatch");
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  const uint32_t propertyLength = location->Parameters.DeviceIoControl.InputBufferLength;
  const uint32_t dataLength = location->Parameters.DeviceIoControl.OutputBufferLength;
  const uint64_t propertyAddress =
      reinterpret_cast<uintptr_t>(location->Parameters.DeviceIoControl.Type3InputBuffer);
  const uint64_t dataAddress = reinterpret_cast<uintptr_t>(irp->UserBuffer);
  UserProcess* process = IrpProcess(irp);
  if (process == nullptr) return detail::CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  if (propertyLength < sizeof(KsProperty)) return detail::CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL);
  // Bounds both lengths before they are used for translation and for the size of the pool
  // allocation.
  if (propertyLength > kMaxPropertyBytes || dataLength > kMaxPropertyBytes) {
    return detail::CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  const void* userProperty = process->Translate(propertyAddress, propertyLength, kAccessRead);
  if (userProperty == nullptr) return detail::CompleteIrp(irp, STATUS_ACCESS_VIOLATION);
  KsProperty header;
  memcpy(&header, userProperty, sizeof header);

  const uint32_t verb = header.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
  if ((header.Flags & KSPROPERTY_TYPE_BASICSUPPORT) != 0) {
    return detail::CompleteIrp(irp, STATUS_NOT_SUPPORTED);
  }
  // Exactly one verb must be set: neither flag and both flags together fail alike.
  if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET) {
    return detail::CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  }
  const AutomationTable* table = nullptr;
  // The casts rely on a Filter and a Pin each beginning with its ObjectHeader.
  Filter* filter = object->kind == ObjectKind::Filter ? reinterpret_cast<Filter*>(object) : nullptr;
  Pin* pin = object->kind == ObjectKind::Pin ? reinterpret_cast<Pin*>(object) : nullptr;
  if ((header.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0) {
    if (propertyLength < sizeof(KsNodeProperty)) return detail::CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL);
    KsNodeProperty node;
    memcpy(&node, userProperty, sizeof node);
    // Nodes belong to the filter, so a node request made on a pin is looked up in the descriptor
    // of the pin's filter.
    const FilterDescriptor* fd = pin != nullptr ? pin->filter->Descriptor : filter->Descriptor;
    if (node.NodeId >= fd->NodeDescriptorsCount) return detail::CompleteIrp(irp, STATUS_NOT_FOUND);
    table = fd->NodeDescriptors[node.NodeId].AutomationTable;
  } else {
    table = pin != nullptr ? pin->Descriptor->AutomationTable : filter->Descriptor->AutomationTable;
  }
  const PropertySet* set = FindSet(table, header.Set);
  const PropertyItem* item = set != nullptr ? FindItem(set, header.Id) : nullptr;
  // The fallback works per item, not per set: a driver may supply one item of a standard set and
  // still get the others from here, and its own item takes precedence. Node requests have no
  // fallback, as the standard sets describe a whole filter or pin.
  if (item == nullptr && (header.Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0) {
    set = detail::FindStandardSet(object->kind, header.Set);
    item = set != nullptr ? FindItem(set, header.Id) : nullptr;
  }
  if (item == nullptr) return detail::CompleteIrp(irp, STATUS_NOT_FOUND);
  const PropertyHandler handler =
      verb == KSPROPERTY_TYPE_GET ? item->GetPropertyHandler : item->SetPropertyHandler;
  // The property exists but not for this verb, such as a SET of a pin's category, hence a status
  // other than STATUS_NOT_FOUND.
  if (handler == nullptr) return detail::CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  const uint32_t minProperty = item->MinProperty != 0 ? item->MinProperty : sizeof(KsProperty);
  if (propertyLength < minProperty) return detail::CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL);
  if (dataLength < item->MinData) {
    // Answers a size query for a fixed-size item without calling the handler: a GET of the
    // connection state with no buffer returns the overflow status and 4.
    if (verb == KSPROPERTY_TYPE_GET && dataLength == 0) {
      return detail::CompleteIrp(irp, STATUS_BUFFER_OVERFLOW, item->MinData);
    }
    return detail::CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL);
  }

  // System copies: the data first (so the I/O manager copies a GET's answer from the start
  // of the buffer), the property after it, 8-byte aligned.
  const size_t dataRoom = (size_t(dataLength) + 7) & ~size_t(7);
  auto* system = static_cast<uint8_t*>(
      kernel::AllocatePool(dataRoom + propertyLength, kSystemBufferTag));
  if (system == nullptr) return detail::CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  memcpy(system + dataRoom, userProperty, propertyLength);
  if (dataLength != 0) {
    // A GET needs write access for its answer as well as read access for the bytes copied in, and
    // both are asked for before the handler runs.
    const void* userData = process->Translate(
        dataAddress, dataLength,
        verb == KSPROPERTY_TYPE_SET ? kAccessRead : kAccessRead | kAccessWrite);
    if (userData == nullptr) {
      // The buffer is not yet attached to the IRP, so it has to be freed by hand on this path.
      kernel::FreePool(system, kSystemBufferTag);
      return detail::CompleteIrp(irp, STATUS_ACCESS_VIOLATION);
    }
    // Property data is in and out: a GET may take its parameters there too (a block
    // request names its rows in the data), so both verbs see the caller's bytes.
    memcpy(system, userData, dataLength);
  }
  irp->AssociatedIrp.SystemBuffer = system;
  // From here the buffer belongs to the IRP and is freed with its completion; freeing it below as
  // well would be a double free. Only a GET is marked as an input operation, which has the answer
  // copied back to the caller.
  irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  if (verb == KSPROPERTY_TYPE_GET) irp->Flags |= IRP_INPUT_OPERATION;
  irp->IoStatus.Information = 0;
  const NTSTATUS status =
      handler(irp, reinterpret_cast<KsIdentifier*>(system + dataRoom), dataLength != 0 ? system : nullptr);
  // A pending IRP is the handler's to finish and may already be completed on another thread, so
  // nothing of it may be touched after this point.
  if (status == STATUS_PENDING) return status;
  irp->IoStatus.Status = status;
  if (NT_ERROR(status) || verb == KSPROPERTY_TYPE_SET) {
    // STATUS_BUFFER_OVERFLOW is a warning, not an error, so the size that Answer or AnswerList
    // reported survives this reset.
    if (NT_ERROR(status)) irp->IoStatus.Information = 0;
  }
  if (irp->IoStatus.Information > dataLength && status != STATUS_BUFFER_OVERFLOW) {
    irp->IoStatus.Information = dataLength;  // never more than the caller gave room for
  }
  kernel::CompleteRequest(irp);
  return status;
}

}  // namespace ks
