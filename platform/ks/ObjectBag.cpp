// ObjectBag.cpp: see ObjectBag.h.
#include "platform/ks/ObjectBag.h"

namespace ks {

namespace {
// Keeps a bag's items on a list with the newest at the head, so that FreeAll, which takes the head
// until the list is empty, frees in reverse order of adding.
constexpr kernel::PoolTag kBagTag = kernel::MakePoolTag("KsBg");
}  // namespace

struct ObjectBag::Entry {
  kernel::ListEntry link;
  void* item;
  ObjectBagItemFree free;
  kernel::PoolTag poolTag;
};

NTSTATUS ObjectBag::Add(void* item, ObjectBagItemFree free, kernel::PoolTag poolTag) {
  auto* entry = kernel::PoolNew<Entry>(kBagTag);
  if (entry == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  entry->item = item;
  entry->free = free;
  entry->poolTag = poolTag;
  kernel::InsertHeadList(&m_items, &entry->link);
  return STATUS_SUCCESS;
}

uint32_t ObjectBag::Remove(void* item, bool free) {
  uint32_t removed = 0;
  Entry* last = nullptr;
  for (kernel::ListEntry* e = m_items.Flink; e != &m_items;) {
    Entry* entry = KERNEL_CONTAINING_RECORD(e, Entry, link);
    // Step on before the entry is unlinked and perhaps deleted, as its link cannot be read
    // afterwards.
    e = e->Flink;
    if (entry->item != item) continue;
    kernel::RemoveEntryList(&entry->link);
    if (last != nullptr) kernel::PoolDelete(last, kBagTag);
    last = entry;
    ++removed;
  }
  // The match kept to the end is the oldest Add, so its routine and tag decide how the item goes:
  // added with tag A and then tag B, it is freed with A.
  if (last != nullptr) {
    if (free) {
      if (last->free != nullptr) {
        last->free(last->item);
      } else {
        kernel::FreePool(last->item, last->poolTag);
      }
    }
    kernel::PoolDelete(last, kBagTag);
  }
  return removed;
}

void ObjectBag::FreeAll() {
  while (!kernel::IsListEmpty(&m_items)) {
    Entry* entry = KERNEL_CONTAINING_RECORD(m_items.Flink, Entry, link);
    void* item = entry->item;
    // Every count of the item goes at once, so it is freed exactly once.
    (void)Remove(item, true);
  }
}

}  // namespace ks
