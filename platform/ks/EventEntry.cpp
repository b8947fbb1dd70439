// EventEntry.cpp: event enable, disable and generation; see EventEntry.h.
#include "platform/ks/EventEntry.h"

#include <cstring>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Filter.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/Pin.h"
#include "platform/ks/UserProcess.h"

namespace ks {

namespace {

// Manages the events that clients enable on a filter or pin. EnableEvent checks the request,
// references the caller's event and lets AddEvent or the item's add handler link an entry;
// Generate then sets the events of matching entries. The shared state is the object's event list,
// guarded by its eventLock. Paths that retire entries move them to a local list under that lock
// and call FreeEntry after dropping it, so remove handlers run without the lock held.
constexpr kernel::PoolTag kEntryTag = kernel::MakePoolTag("KsEn");

// The entry must already be off the object's list. The remove handler runs first, while the event
// and the extra data are still valid; then the reference taken in EnableEvent is given back and
// the memory freed.
void FreeEntry(EventEntry* entry) {
  if (entry->item != nullptr && entry->item->RemoveHandler != nullptr) {
    entry->item->RemoveHandler(entry->fileObject, entry);
  }
  DereferenceObject(entry->event);
  kernel::FreePool(entry, kEntryTag);
}

void Generate(ObjectHeader* object, const kernel::Guid* set, uint32_t id) {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "KsGenerateEvents");
  kernel::ListEntry fired;
  {
    kernel::SpinLockGuard guard(object->eventLock);
    for (kernel::ListEntry* e = object->events.Flink; e != &object->events;) {
      EventEntry* entry = KERNEL_CONTAINING_RECORD(e, EventEntry, link);
      // The next link is read first, because moving a one-shot entry to the other list rewrites
      // its link.
      e = e->Flink;
      if (entry->id != id || entry->set != *set) continue;
      entry->event->Set();
      // A one-shot entry leaves the list under the same hold of the lock that set its event, so a
      // second generation on another processor cannot find it again.
      if ((entry->flags & KSEVENT_TYPE_ONESHOT) != 0) {
        kernel::RemoveEntryList(&entry->link);
        kernel::InsertTailList(&fired, &entry->link);
      }
    }
  }
  // This runs at the caller's IRQL, so a remove handler can be entered at DISPATCH_LEVEL.
  while (!kernel::IsListEmpty(&fired)) {
    FreeEntry(KERNEL_CONTAINING_RECORD(kernel::RemoveHeadList(&fired), EventEntry, link));
  }
}

// A set that matches but lacks the id does not end the search, so a table may list the same set
// GUID more than once. setFound tells an unknown id from an unknown set.
const EventItem* FindItem(const AutomationTable* table, const kernel::Guid& set, uint32_t id,
                          bool* setFound) {
  *setFound = false;
  if (table == nullptr) return nullptr;
  for (uint32_t s = 0; s < table->EventSetsCount; ++s) {
    const EventSet& eventSet = table->EventSets[s];
    if (*eventSet.Set != set) continue;
    *setFound = true;
    for (uint32_t i = 0; i < eventSet.EventsCount; ++i) {
      if (eventSet.EventItems[i].EventId == id) return &eventSet.EventItems[i];
    }
  }
  return nullptr;
}

}  // namespace

// Once the lock is dropped the entry can fire, and a one-shot entry can be freed at once, so a
// caller must finish filling it in beforehand and not touch it afterwards.
void AddEvent(ObjectHeader* object, EventEntry* entry) {
  entry->object = object;
  kernel::SpinLockGuard guard(object->eventLock);
  kernel::InsertTailList(&object->events, &entry->link);
}

void GenerateEvents(Filter* filter, const kernel::Guid* set, uint32_t id) {
  Generate(&filter->header, set, id);
}

void GenerateEvents(Pin* pin, const kernel::Guid* set, uint32_t id) {
  Generate(&pin->header, set, id);
}

NTSTATUS EnableEvent(kernel::Irp* irp, ObjectHeader* object, const AutomationTable* table) {
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  UserProcess* process = IrpProcess(irp);
  const uint32_t inLength = location->Parameters.DeviceIoControl.InputBufferLength;
  const uint32_t outLength = location->Parameters.DeviceIoControl.OutputBufferLength;
  if (process == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  if (inLength < sizeof(KsEvent)) return STATUS_BUFFER_TOO_SMALL;
  const void* eventBytes = process->Translate(
      reinterpret_cast<uintptr_t>(location->Parameters.DeviceIoControl.Type3InputBuffer),
      sizeof(KsEvent), kAccessRead);
  if (eventBytes == nullptr) return STATUS_ACCESS_VIOLATION;
  KsEvent request;
  // Works on a copy, so the flags, set and id that are checked are the ones stored later, even if
  // the process changes its memory meanwhile.
  memcpy(&request, eventBytes, sizeof request);
  if ((request.Flags & (KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT)) == 0) {
    return STATUS_NOT_SUPPORTED;
  }
  bool setFound;
  const EventItem* item = FindItem(table, request.Set, request.Id, &setFound);
  if (item == nullptr) return STATUS_NOT_FOUND;
  const bool bits32 = process->Is32Bit();
  // The larger of the caller's structure size and the item's DataInput applies; a DataInput of 0
  // leaves the structure size as the minimum.
  uint32_t minimum = bits32 ? sizeof(KsEventData32) : sizeof(KsEventData);
  if (item->DataInput > minimum) minimum = item->DataInput;
  if (outLength < minimum) return STATUS_BUFFER_TOO_SMALL;
  // The event data arrives in the output buffer here, but DisableEvent gets the same address as
  // its input buffer. The address serves only as an identity there and is not read again.
  const uint64_t key = reinterpret_cast<uintptr_t>(irp->UserBuffer);
  const void* dataBytes = process->Translate(key, outLength, kAccessRead);
  if (dataBytes == nullptr) return STATUS_ACCESS_VIOLATION;
  KsEventData data{};
  if (bits32) {
    // For example, handle 0xFFFFFFFC becomes 0xFFFFFFFFFFFFFFFC, while 0x44 stays 0x44.
    KsEventData32 narrow;
    memcpy(&narrow, dataBytes, sizeof narrow);
    data.NotificationType = narrow.NotificationType;
    // A 32-bit handle is sign-extended, as the platform widens handles.
    data.EventHandle = uint64_t(int64_t(int32_t(narrow.EventHandle)));
  } else {
    memcpy(&data, dataBytes, sizeof data);
  }
  if (data.NotificationType != KSEVENTF_EVENT_HANDLE) return STATUS_NOT_SUPPORTED;
  kernel::Event* event = nullptr;
  // From here on this function owns a reference to the event: each failure below must give it
  // back, and success leaves it with the entry.
  NTSTATUS status = ReferenceEventByHandle(process, data.EventHandle, EVENT_MODIFY_STATE, &event);
  if (!NT_SUCCESS(status)) return status;
  // Entry and extra data share one allocation: entry + 1 below is the first byte after the entry,
  // so one FreePool releases both.
  const size_t size = sizeof(EventEntry) + item->ExtraEntryData;
  auto* entry = static_cast<EventEntry*>(kernel::AllocatePool(size, kEntryTag));
  if (entry == nullptr) {
    DereferenceObject(event);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Pool memory has had no constructor run on it, so the link is constructed in place and the
  // other fields are assigned one by one. A new field needs its assignment here too.
  new (&entry->link) kernel::ListEntry;
  entry->object = object;
  entry->fileObject = location->FileObject;
  entry->item = item;
  entry->set = request.Set;
  entry->id = request.Id;
  entry->flags = request.Flags;
  entry->notificationType = data.NotificationType;
  entry->key = key;
  entry->event = event;
  entry->extraData = item->ExtraEntryData != 0 ? entry + 1 : nullptr;
  if (item->AddHandler != nullptr) {
    // With an add handler, linking the entry is the handler's job, usually through AddEvent. A
    // handler that fails must leave the entry unlinked, as it is freed right here, without the
    // remove handler.
    status = item->AddHandler(irp, &data, entry);
    if (!NT_SUCCESS(status)) {
      DereferenceObject(event);
      kernel::FreePool(entry, kEntryTag);
    }
    return status;
  }
  AddEvent(object, entry);
  return STATUS_SUCCESS;
}

NTSTATUS DisableEvent(kernel::Irp* irp, ObjectHeader* object) {
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  const uint32_t inLength = location->Parameters.DeviceIoControl.InputBufferLength;
  const uint64_t key =
      reinterpret_cast<uintptr_t>(location->Parameters.DeviceIoControl.Type3InputBuffer);
  kernel::ListEntry removed;
  {
    kernel::SpinLockGuard guard(object->eventLock);
    for (kernel::ListEntry* e = object->events.Flink; e != &object->events;) {
      EventEntry* entry = KERNEL_CONTAINING_RECORD(e, EventEntry, link);
      e = e->Flink;
      // Only entries enabled through the same file object are taken, so one handle cannot disable
      // another's events.
      if (entry->fileObject != location->FileObject) continue;
      // Without input every entry of the handle goes; with input, every entry enabled with that
      // address.
      if (inLength != 0 && entry->key != key) continue;
      kernel::RemoveEntryList(&entry->link);
      kernel::InsertTailList(&removed, &entry->link);
    }
  }
  // Naming an event that is not there fails, for instance a one-shot that has already fired, but
  // disabling all succeeds even when there were none.
  if (inLength != 0 && kernel::IsListEmpty(&removed)) return STATUS_UNSUCCESSFUL;
  while (!kernel::IsListEmpty(&removed)) {
    FreeEntry(KERNEL_CONTAINING_RECORD(kernel::RemoveHeadList(&removed), EventEntry, link));
  }
  return STATUS_SUCCESS;
}

// Takes every entry, whichever handle enabled it. CloseFilter calls this before the Close
// dispatch, so remove handlers still find the filter whole.
void FreeObjectEvents(ObjectHeader* object) {
  kernel::ListEntry removed;
  {
    kernel::SpinLockGuard guard(object->eventLock);
    while (!kernel::IsListEmpty(&object->events)) {
      kernel::InsertTailList(&removed, kernel::RemoveHeadList(&object->events));
    }
  }
  while (!kernel::IsListEmpty(&removed)) {
    FreeEntry(KERNEL_CONTAINING_RECORD(kernel::RemoveHeadList(&removed), EventEntry, link));
  }
}

}  // namespace ks
