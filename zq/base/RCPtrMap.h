// RCPtrMap.h: maps from counted key objects to counted values, keyed by the identity of the
// key object. RCPtrMap<K,V,Bits> keeps each entry as a counted pair (key, value) in a
// RCPtrHalfMap, a hashed list of such pairs filed under the handle of their first member;
// RCPtrHalfMapHelper and GetFirstRCPtr give that list its key and bucket.
//
// A handle is the full address of the key object's counted part (0 for no object), and its
// bucket is bits 4 to 11 of it. Each pair holds a reference to its key object, so a key
// object lives while it is mapped and its address cannot be taken by a new object that would
// then meet the old entry.
//
// Absent keys answer shared empty values (a null pair pointer, a null value pointer) that
// live for the whole program and must not be written. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "zq/base/HashedList.h"
#include "zq/base/Pair.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/TaggableObject.h"

namespace ZQ {

// The first member of a pair, as a counted pointer to its counted part.
template <class Pair>
ConstRCPtr<LRefCountedObject> GetFirstRCPtr(const Pair& pair) {
  return ConstRCPtr<LRefCountedObject>(pair.first);
}

// The handle of a counted object: the address of its counted part; 0 for null.
template <class T, class P>
uintptr_t HandleOf(const ConstRCPtr<T, P>& object) {
  return uintptr_t(static_cast<const LRefCountedObject*>(object.Get()));
}

template <class Pair, ConstRCPtr<LRefCountedObject> (*GetFirst)(const Pair&), uint32_t Bits>
struct RCPtrHalfMapHelper {
  // The handle of the object that GetFirst answers for the item's pair; 0 when the item or
  // that object is null.
  static uintptr_t GetKey(const RCPtr<Pair>& item) {
    return item.IsNull() ? 0 : HandleOf(GetFirst(*item));
  }
  // Bits 4 to 11 of the handle (for Bits = 8): objects lie at least 16 bytes apart.
  static uint32_t GetHandleBits(const uintptr_t& handle) { return GetBits<Bits, 4>(handle); }
};

template <class Pair, ConstRCPtr<LRefCountedObject> (*GetFirst)(const Pair&), uint32_t Bits>
class RCPtrHalfMap
    : public HashedList<RCPtr<Pair>, uintptr_t,
                        &RCPtrHalfMapHelper<Pair, GetFirst, Bits>::GetKey, Bits,
                        &RCPtrHalfMapHelper<Pair, GetFirst, Bits>::GetHandleBits> {};

template <class K, class V, uint32_t Bits>
class RCPtrMap
    : public RCPtrHalfMap<LPair<ConstRCPtr<K>, RCPtr<V>, &ToString<ConstRCPtr<K>>, LTaggableObject>,
                          &GetFirstRCPtr<LPair<ConstRCPtr<K>, RCPtr<V>, &ToString<ConstRCPtr<K>>,
                                               LTaggableObject>>,
                          Bits> {
 public:
  // An entry: the key object (first) and its value (second); its text is the key's.
  using Pair = LPair<ConstRCPtr<K>, RCPtr<V>, &ToString<ConstRCPtr<K>>, LTaggableObject>;

  // The stored pair of `handle`, or the shared null pair pointer.
  virtual const RCPtr<Pair>* FindByHandle(const uintptr_t& handle) {
    return this->Find(handle, &EmptyPair());
  }
  virtual bool RemoveByHandle(const uintptr_t& handle) { return this->Remove(handle); }
  // The value mapped to `key` (a null key is a key too), or the shared null value.
  virtual const RCPtr<V>& Lookup(const ConstRCPtr<K>& key) {
    const RCPtr<Pair>& pair = *FindByHandle(HandleOf(key));
    return pair.IsNull() ? EmptyValue() : pair->second;
  }
  // Maps `key` to `value`, replacing a pair already filed under the key as a whole: true
  // when the key was new.
  virtual bool SetAt(const ConstRCPtr<K>& key, const RCPtr<V>& value) {
    return this->Add(RCPtr<Pair>(new Pair(key, value)));
  }

 private:
  static const RCPtr<Pair>& EmptyPair() {
    static const RCPtr<Pair>* const empty = new RCPtr<Pair>();  // never destroyed
    return *empty;
  }
  static const RCPtr<V>& EmptyValue() {
    static const RCPtr<V>* const empty = new RCPtr<V>();  // never destroyed
    return *empty;
  }
};

}  // namespace ZQ
