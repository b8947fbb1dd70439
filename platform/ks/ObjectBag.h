// ObjectBag.h: object bags, the lists of items that die with a device, factory, filter or
// pin.
// Implements: add an item with its free routine (null: the item is pool memory freed with
// the tag given at Add), remove an item (optionally freeing it), and free everything when
// the owner is destroyed, newest first. Adding the same item twice counts it twice and it
// is freed once, as the platform does.
// Enforces: the pool (tag 'KsBg' for entries). Callers serialise (the owner's mutex), as on
// the platform, where a bag shares its owner's mutex.
#pragma once

#include <cstdint>

#include "platform/kernel/ListEntry.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Status.h"

namespace ks {

using ObjectBagItemFree = void (*)(void* item);

class ObjectBag {
 public:
  ObjectBag() = default;
  ~ObjectBag() { FreeAll(); }
  ObjectBag(const ObjectBag&) = delete;
  ObjectBag& operator=(const ObjectBag&) = delete;

  // STATUS_INSUFFICIENT_RESOURCES when the pool refuses (the item is then not freed).
  [[nodiscard]] NTSTATUS Add(void* item, ObjectBagItemFree free, kernel::PoolTag poolTag = 0);
  // Takes item out of the bag (every count of it); frees it when free is true. Returns the
  // number of counts removed.
  uint32_t Remove(void* item, bool free);
  void FreeAll();

 private:
  struct Entry;
  kernel::ListEntry m_items;
};

// KsAddItemToObjectBag / KsRemoveItemFromObjectBag.
[[nodiscard]] inline NTSTATUS AddItemToObjectBag(ObjectBag* bag, void* item,
                                                 ObjectBagItemFree free) {
  return bag->Add(item, free);
}
inline uint32_t RemoveItemFromObjectBag(ObjectBag* bag, void* item, bool free) {
  return bag->Remove(item, free);
}

}  // namespace ks
