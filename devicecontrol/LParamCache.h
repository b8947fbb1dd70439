// LParamCache.h: the last known value of each of the root module's parameters.
//
// The cache has a fixed number of slots (12 for the root module), each a VariantFast. A key
// is a ParamDescriptorEx [slot index, path]: the slot index is item 0 read as an unsigned
// 32-bit number, the path item 1. An empty path addresses the whole slot. A non-empty path
// addresses one element of a keyed tree kept in the slot: the slot then holds a list of
// entries [value, Int32 slot index, key] (the entry layout of ParamValuesEx), ordered by key
// (IsLess) with no two equal keys, and an entry's value may be such a list one level further
// down. The path is one key, or an array of keys, one per level.
//
// Results: SetValue -1 refused, 0 stored, 1 unchanged; GetValue -1 refused, 0 found, 1 not
// found (out empty). Bad input (a slot index out of range, an empty or pointer-typed key, a
// slot or level whose contents are not such a list) is refused with -1 and changes nothing;
// nothing throws.
//
// Threads: any thread. One lock (a FastMutex) is held for each whole Get or Set; it is taken
// after the root module's lock and calls nothing that could take it again. Values are shared,
// not copied: a value handed out never changes afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/FastMutex.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/VariantFast.h"

namespace ZQ {

class LParamCache : public virtual LRefCountedObject {
 public:
  static constexpr uint32_t kDefaultSlotCount = 12;

  explicit LParamCache(uint32_t slotCount = kDefaultSlotCount);

  // The key of slot `index` with `path` (empty: the whole slot).
  static ParamDescriptorEx MakeKey(uint32_t index, const VariantFast& path = VariantFast());

  // Stores `value` at `key`; an empty value with a path removes that entry. After a change,
  // with `notify`, calls OnValueChanged with the slot's new value.
  virtual int32_t SetValue(const ParamDescriptorEx& key, const VariantFast& value, bool notify);
  virtual int32_t GetValue(const ParamDescriptorEx& key, VariantFast& out) const;
  // GetValue, then out.Assign of what it found; GetValue's result.
  virtual int32_t GetValueInto(const ParamDescriptorEx& key, IVariant& out) const;
  // Called after a change with notify set; nobody listens: E_NOTIMPL. The result is ignored.
  virtual ZQRESULT OnValueChanged(uint32_t index, const IVariant& value);

  uint32_t GetSlotCount() const { return m_slotCount; }

 private:
  // The keys of a non-empty path, one per level; false for a malformed path.
  static bool PathKeys(const VariantFast& path, std::vector<VariantFast>& keys);
  // Whether `level` is empty or a list of entries of slot `index`.
  static bool IsEntryList(const VariantFast& level, uint32_t index);
  // The position of the entry with `key` in the list `level`, or where it would go (found
  // false).
  static uint32_t FindEntry(const VariantFast& level, const VariantFast& key, bool& found);

  const uint32_t m_slotCount;
  mutable FastMutex m_lock;
  std::vector<VariantFast> m_slots;  // m_lock
};

}  // namespace ZQ
