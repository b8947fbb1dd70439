// VariantFast.h: VariantFast, the variant of every device parameter value, descriptor and
// listed device identifier, and the form in which values pass to and from the
// device-control library.
//
// A VariantFast is a handle on immutable, pooled contents: copying it copies one counted
// pointer and no bytes, and every change builds new contents and swaps them in. Contents
// form a small tree: a leaf holds one LVariantEx value; an array node holds the contents of
// its elements (an empty slot reads as an empty element). The meaning of a handle:
//   no contents                  Empty
//   contents with a value        that value (never an Empty one)
//   contents without a value     an Array of the items
// Scalars, texts and buffers answer with the VariantEx rules of the leaf value; an array
// answers the getters as an empty value does. Arrays order by length first, then element by
// element (VariantBase and VariantEx order element by element first).
//
// Threads: contents are never changed once a handle holds them, so handles on different
// threads may share them freely. A handle's contents pointer changes only by an atomic
// exchange; readers load it without a lock or a reference of their own. One handle is used
// by one thread at a time: using and changing the same VariantFast from two threads at once
// is not supported. The contents and value pools are locked.
#pragma once

#include <atomic>
#include <cstdint>

#include "zq/base/ConstRCPtrArray.h"
#include "zq/base/IArray.h"
#include "zq/base/ReuseAllocator.h"
#include "zq/base/VariantEx.h"

namespace ZQ {

// The shared contents of VariantFast handles. Built complete before any handle holds them,
// read-only afterwards; CreateCopy keeps the base's refusal, so they are never copied on
// share.
class LVariantContents final : public LRefCountedObject,
                               public PooledAllocation<LVariantContents, 2048, true> {
 public:
  using Items = LConstRCPtrArray<LVariantContents, 1, 0>;

  ConstRCPtr<LVariantEx> value;  // the leaf value; null for an array node
  ConstRCPtr<Items> items;       // the element contents of an array node; may be null
};

class VariantFast : public virtual IVariantT<VariantFast> {
 public:
  // Arrays read from a record or a VariantBase nest at most this deep (the outer array is
  // level 1); element arrays below it read as empty elements.
  static constexpr uint32_t kMaxArrayNesting = ZQ::kMaxArrayNesting;

  VariantFast() = default;
  // Shares the other handle's contents.
  VariantFast(const VariantFast& other);
  VariantFast(VariantFast&& other) noexcept;
  VariantFast& operator=(const VariantFast& other);
  VariantFast& operator=(VariantFast&& other) noexcept;
  explicit VariantFast(int32_t value);
  // An Array of the given values, sharing their contents.
  VariantFast(const VariantFast* values, uint32_t count);
  ~VariantFast() override;

  // The UTF-16 form of ToNarrowString.
  virtual WideString ToString() const;
  // Serializes into `target` at `offset` (see SerializeIntoBuffer in VariantEx.h).
  virtual int32_t SerializeToBuffer(ConstRCPtr<LIBuffer>& target, uint32_t offset) const;
  // Elements first to first + count - 1 (a negative count, or one past the end, runs to the
  // end) into `out`, as many as `out` can hold: 0. A first index past the elements empties
  // `out`: 1.
  virtual int32_t GetArrayItems(IArray<VariantFast>& out, uint32_t first, int32_t count) const;

  void Clear() override;
  VariantType GetType() const override;
  bool IsEmpty() const override { return Contents() == nullptr; }
  bool IsArray() const override;
  bool GetBool() const override { return GetContents().GetBool(); }
  int8_t GetInt8() const override { return GetContents().GetInt8(); }
  int16_t GetInt16() const override { return GetContents().GetInt16(); }
  int32_t GetInt32() const override { return GetContents().GetInt32(); }
  int64_t GetInt64() const override { return GetContents().GetInt64(); }
  uint8_t GetUInt8() const override { return GetContents().GetUInt8(); }
  uint16_t GetUInt16() const override { return GetContents().GetUInt16(); }
  uint32_t GetUInt32() const override { return GetContents().GetUInt32(); }
  uint64_t GetUInt64() const override { return GetContents().GetUInt64(); }
  float GetFloat() const override { return GetContents().GetFloat(); }
  double GetDouble() const override { return GetContents().GetDouble(); }
  const void* GetData(uint32_t& size) const override { return GetContents().GetData(size); }
  const char* GetString() const override { return GetContents().GetString(); }
  VariantType SetString(const char* text) override;
  VariantType SetDouble(double value) override;
  VariantType SetFloat(float value) override;
  VariantType SetUInt64(uint64_t value) override;
  VariantType SetUInt32(uint32_t value) override;
  VariantType SetUInt16(uint16_t value) override;
  VariantType SetUInt8(uint8_t value) override;
  VariantType SetInt64(int64_t value) override;
  VariantType SetInt32(int32_t value) override;
  VariantType SetInt16(int16_t value) override;
  VariantType SetInt8(int8_t value) override;
  VariantType SetBool(bool value) override;
  // Takes a copy of the source's value (its bytes copied).
  VariantType CopyFrom(const VariantBase& source) override;
  // Shares a VariantFast source's contents and a VariantEx source's payload; converts any
  // other source.
  VariantType Assign(const IVariant& source) override;
  VariantType SetBuffer(const void* data, uint32_t size) override;
  VariantType SetArray(const IVariant* const* values, uint32_t count) override;
  uint32_t GetArrayCount() const override;
  bool IsNegative() const override;
  uint32_t GetSerializedSize() const override;
  int32_t Serialize(void* out, uint32_t room) const override;
  // Reads the record with VariantBase's rules and takes whatever that reading gave.
  ZQRESULT Deserialize(const void* record, uint32_t available) override;
  // Scalars, texts and buffers go through the target's setters; arrays are packed with
  // their elements; Empty, Pointer and Pointer2 values leave the target empty.
  VariantBase& CopyTo(VariantBase& target) const override;

  using IVariant::SetArray;
  // An Array of exactly these values, sharing their contents.
  VariantFast& SetArray(const VariantFast* const* values, uint32_t count) override;
  VariantFast& SetArray(const VariantFast* values, uint32_t count) override;
  // Shares element `index`; E_INVALIDARG, with `out` cleared, when there is none.
  int32_t GetArrayItem(uint32_t index, VariantFast& out) const override;
  bool IsEqual(const VariantFast& other) const override;
  bool IsLess(const VariantFast& other) const override { return Compare(other) < 0; }
  int32_t Compare(const VariantFast& other) const override;

  // Element `index`, or an empty value.
  VariantFast GetItem(uint32_t index) const;
  // Makes this value an Array (a value that is not one is dropped), at least index + 1
  // elements long, with element `index` sharing `value`'s contents. Returns 0, or
  // E_INVALIDARG for an index no array can reach.
  int32_t SetItem(uint32_t index, const VariantFast& value);
  // Appends the values from `begin` up to `end` to an Array (an empty value becomes one):
  // the index of the last new element, 1 for an empty range, E_INVALIDARG for a value that
  // is not an Array, or the failure of an append.
  int32_t AppendItems(ArrayConstIterator<VariantFast> begin, ArrayConstIterator<VariantFast> end);
  // The text form: the leaf's, or for an Array the UTF-8 form of FormatArray(0).
  NarrowString ToNarrowString() const;
  // Arrays one element a line: "array(n):", then per element "\n", two blanks per level
  // below this one, "[i] " and the element's own form.
  WideString FormatArray(uint32_t level) const;

 private:
  using ContentsRCPtr = ConstRCPtr<LVariantContents, std::atomic<LVariantContents*>>;

  const LVariantContents* Contents() const { return m_contentsRCPtr.Get(); }
  // The leaf value, or the process-wide empty value.
  const VariantEx& GetContents() const;
  // Swaps in contents holding `leaf`; an Empty or Array leaf leaves no contents.
  void SetLeaf(ConstRCPtr<LVariantEx> leaf);
  void Publish(const LVariantContents* contents) { m_contentsRCPtr = contents; }
  template <class Set>
  VariantType SetScalar(Set set);
  // New array contents of `count` empty slots.
  static RCPtr<LVariantContents> NewArrayNode(uint32_t count);
  // New array contents holding this value's items, ready to be changed.
  RCPtr<LVariantContents> UniqueArrayNode() const;
  static RCPtr<LVariantContents> ArrayNodeFromRecords(const void* payload, uint32_t size,
                                                      uint32_t depth);
  // A leaf holding a copy of `value` (not Empty, not an Array).
  static RCPtr<LVariantContents> NewLeaf(const VariantBase& value);

  ContentsRCPtr m_contentsRCPtr;
};

}  // namespace ZQ
