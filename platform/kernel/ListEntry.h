// ListEntry.h: the kernel's doubly linked lists of records that embed their own link.
// Implements: list heads, insertion at head and tail, removal of an entry or of the head,
// and KERNEL_CONTAINING_RECORD to get from an embedded link back to its record.
// Nothing here allocates; a record can be on as many lists as it has links. Callers
// serialise access (a spin lock, or the executive's own lock for its queues).
// Adds: ListEntry::IsLinked for records that unlink themselves on destruction (an entry
// that is not on a list points at itself).
#pragma once

#include <cstddef>

namespace kernel {

struct ListEntry {
  ListEntry* Flink = this;
  ListEntry* Blink = this;

  ListEntry() = default;
  ListEntry(const ListEntry&) = delete;
  ListEntry& operator=(const ListEntry&) = delete;

  // True while the entry is on a list (never true for an empty list head).
  bool IsLinked() const { return Flink != this; }
};

inline void InitializeListHead(ListEntry* head) { head->Flink = head->Blink = head; }

inline bool IsListEmpty(const ListEntry* head) { return head->Flink == head; }

inline void InsertTailList(ListEntry* head, ListEntry* entry) {
  ListEntry* last = head->Blink;
  entry->Flink = head;
  entry->Blink = last;
  last->Flink = entry;
  head->Blink = entry;
}

inline void InsertHeadList(ListEntry* head, ListEntry* entry) {
  ListEntry* first = head->Flink;
  entry->Flink = first;
  entry->Blink = head;
  first->Blink = entry;
  head->Flink = entry;
}

// Inserts entry directly after position (which may be the head).
inline void InsertAfterEntry(ListEntry* position, ListEntry* entry) {
  InsertHeadList(position, entry);
}

// Unlinks entry and leaves it pointing at itself. Returns true when the list it was on is
// now empty, as the platform's routine does.
inline bool RemoveEntryList(ListEntry* entry) {
  ListEntry* next = entry->Flink;
  ListEntry* previous = entry->Blink;
  previous->Flink = next;
  next->Blink = previous;
  entry->Flink = entry->Blink = entry;
  return next == previous;
}

// Removes and returns the first entry; the head itself when the list is empty.
inline ListEntry* RemoveHeadList(ListEntry* head) {
  ListEntry* entry = head->Flink;
  if (entry != head) RemoveEntryList(entry);
  return entry;
}

inline ListEntry* RemoveTailList(ListEntry* head) {
  ListEntry* entry = head->Blink;
  if (entry != head) RemoveEntryList(entry);
  return entry;
}

}  // namespace kernel

// The record of type `type` whose member `field` is at `address`. The record type must be
// standard-layout (offsetof).
#define KERNEL_CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))
