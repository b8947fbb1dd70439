// EventEntry.h: events a client enabled on a filter or pin, and their generation.
// Implements: enable (IOCTL_KS_ENABLE_EVENT: the set by GUID, the item by id, the
// KSEVENTDATA of the caller's bitness, event-handle notification: the handle is referenced
// with EVENT_MODIFY_STATE), disable (IOCTL_KS_DISABLE_EVENT with the same KSEVENTDATA
// address, or with none: every event the handle enabled), the disable of every event of an
// object when it closes, and KsGenerateEvents, which sets the event of every entry of the
// object that matches set and id (a one-shot entry goes after firing).
// Enforces: generation at any IRQL up to DISPATCH_LEVEL (no allocation); the pool (tag
// 'KsEn').
// Leaves out: semaphore, DPC and work-item notification, buffered events, event data.
#pragma once

#include <cstdint>

#include "platform/kernel/Event.h"
#include "platform/kernel/Guid.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/ListEntry.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/ObjectHeader.h"

namespace ks {

struct EventEntry {
  kernel::ListEntry link;          // in ObjectHeader::events
  ObjectHeader* object;            // the filter or pin it was enabled on
  kernel::FileObject* fileObject;  // the handle that enabled it
  const EventItem* item;
  kernel::Guid set;
  uint32_t id;
  uint32_t flags;                  // KSEVENT_TYPE_* of the request
  uint32_t notificationType;       // KSEVENTF_EVENT_HANDLE
  uint64_t key;                    // user address of the caller's KSEVENTDATA
  kernel::Event* event;            // referenced
  void* extraData;                 // ExtraEntryData bytes after the entry (or null)
};

// The default add: puts entry on the object's list (what a driver's add handler calls).
void AddEvent(ObjectHeader* object, EventEntry* entry);
// KsGenerateEvents on a filter or pin. Up to DISPATCH_LEVEL.
void GenerateEvents(Filter* filter, const kernel::Guid* set, uint32_t id);
void GenerateEvents(Pin* pin, const kernel::Guid* set, uint32_t id);

// The layer's own: the enable and disable requests, and the close of an object's events.
[[nodiscard]] NTSTATUS EnableEvent(kernel::Irp* irp, ObjectHeader* object,
                                   const AutomationTable* table);
[[nodiscard]] NTSTATUS DisableEvent(kernel::Irp* irp, ObjectHeader* object);
void FreeObjectEvents(ObjectHeader* object);

}  // namespace ks
