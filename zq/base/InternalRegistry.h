// InternalRegistry.h: process-wide registries that hold their objects by internal references,
// and LRegisteredObject, the base that lets a registry count those references.
//
// A registry (the skin model keeps one per interned class: identifiers, colorizers, visual
// parts, docked parts, non-client lists, looks, descriptors) is a pointer array whose every
// slot holds one reference on its object and counts it as one of the object's internal
// references. So an object that only its registry still holds has count 1 and internal count
// 1, and the Release that drops the last outside reference runs the object's
// ReleaseInternalReferences (RefCountedObject.h). The registered class overrides it with
// Leave, which finds the object by identity (a linear search from the first slot), takes the
// slot's reference out, uncounts it and releases it; the caller's own decrement then deletes
// the object. An object that is no longer in its registry skips the removal.
//
// Order is the owner's business: it inserts at the index it has chosen (sorted registries
// find it with UpperBound) and moves an element whose sort key changed with Reposition.
//
// Walking: elements leave the registry from inside any Release, so a walk that may release
// (or create) objects goes over Snapshot, a copy holding its own references, never over
// live indices.
//
// Threads: no lock. A registry belongs to the user-interface thread: its objects are created,
// registered and released there (the registered classes say so in their headers).
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RCPtrArray.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"

namespace ZQ {

template <class T>
class InternalRegistry;

// Base of the objects a registry holds; it only opens the internal count to the registry.
class LRegisteredObject : public virtual LRefCountedObject {
 protected:
  LRegisteredObject() = default;
  LRegisteredObject(const LRegisteredObject& other) = default;
  ~LRegisteredObject() override = default;

 private:
  template <class T>
  friend class InternalRegistry;

  void CountRegistryReference() { IncrementInternalCount(); }
  void UncountRegistryReference() { DecrementInternalCount(); }
};

template <class T>
class InternalRegistry {
 public:
  using Array = RCPtrArray<T, 1, 0>;

  InternalRegistry() = default;
  InternalRegistry(const InternalRegistry&) = delete;
  InternalRegistry& operator=(const InternalRegistry&) = delete;

  uint32_t GetCount() const { return m_items.GetCount(); }
  const RCPtr<T>& GetAt(uint32_t index) const { return m_items.GetAt(index); }

  // Index of `object` (identity), or -1.
  int32_t IndexOf(const T& object) const {
    const uint32_t count = m_items.GetCount();
    const RCPtr<T>* items = m_items.GetData();
    for (uint32_t i = 0; i < count; ++i) {
      if (items[i].Get() == &object) return int32_t(i);
    }
    return -1;
  }

  // Stores one reference to `object` at `index` (at most the count) and counts it internal.
  void InsertAt(uint32_t index, const RCPtr<T>& object) {
    if (m_items.InsertAt(index, object) < 0) return;
    static_cast<LRegisteredObject&>(*object).CountRegistryReference();
  }

  // The first index whose element `before(element)` is false, in a registry sorted so that
  // `before` holds for a prefix: the place after every element that goes before a new one.
  // Halving; the first and the last element are looked at first, which settles appends and
  // prepends at once.
  template <class Before>
  uint32_t UpperBound(Before before) const {
    uint32_t low = 0;
    uint32_t high = m_items.GetCount();
    if (high == 0 || !before(*m_items.GetAt(0))) return 0;
    if (before(*m_items.GetAt(high - 1))) return high;
    low = 1;
    --high;
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (before(*m_items.GetAt(middle))) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // Moves the element at `from` to where `before` places it among the others, keeping its
  // reference and its internal count: for an element whose sort key changed (a rename).
  template <class Before>
  void Reposition(uint32_t from, Before before) {
    RCPtr<T> moved;
    m_items.RemoveItem(from, moved);
    static_cast<void>(m_items.InsertAt(UpperBound(before), moved));
  }

  // The release step of a registered object: removes it (found by identity) and drops the
  // registry's reference. S_OK when nothing internal is left and the caller's reference is
  // the last one, else E_FAIL; the caller goes on either way.
  ZQRESULT Leave(T& object) {
    const int32_t index = IndexOf(object);
    if (index >= 0) {
      RCPtr<T> held;
      m_items.RemoveItem(uint32_t(index), held);
      static_cast<LRegisteredObject&>(object).UncountRegistryReference();
      held = nullptr;
    }
    return object.GetInternalCount() == 0 && object.GetRefCount() == 1 ? S_OK : E_FAIL;
  }

  // The elements now, each held by the copy.
  std::vector<RCPtr<T>> Snapshot() const {
    const RCPtr<T>* items = m_items.GetData();
    return std::vector<RCPtr<T>>(items, items + m_items.GetCount());
  }

 private:
  Array m_items;
};

}  // namespace ZQ
