// RCPtrArray.h: RCPtrArray<T,Granule,Slack>, a pointer array with two views of its one set
// of slots: IArray<RCPtr<T>> (its first base, for writers) and IArray<ConstRCPtr<T>> (its
// ConstRCPtrArray part). LRCPtrArray is the same array as a counted, taggable object.
//
// The views share the storage operations (count, resize, gaps, element access). They differ
// in what InsertAt answers: the mutable view answers the index of the new element, the const
// view the new count; Add answers the new element's index through both. RemoveItem of the
// mutable view names RCPtrArray in its "Out of Range" message. See ConstRCPtrArray.h for
// the reference rules.
#pragma once

#include <cstdint>

#include "zq/base/ConstRCPtrArray.h"
#include "zq/base/StringT.h"

namespace ZQ {

template <class T, uint32_t Granule, uint32_t Slack>
class RCPtrArray : public IArray<RCPtr<T>>, public ConstRCPtrArray<T, Granule, Slack> {
  using Const = ConstRCPtrArray<T, Granule, Slack>;

 public:
  using MutableView = IArray<RCPtr<T>>;
  using ConstView = IArray<ConstRCPtr<T>>;

  explicit RCPtrArray(uint32_t count = 0, uint32_t reserve = 0) : Const(count, reserve) {}

  // The two views as references, for the operations that both of them offer.
  MutableView& AsMutable() { return *this; }
  const MutableView& AsMutable() const { return *this; }
  ConstView& AsConst() { return *this; }
  const ConstView& AsConst() const { return *this; }

  // One implementation for both views.
  uint32_t GetCount() const override { return Const::GetSlotCount(); }
  ZQRESULT SetCount(uint32_t n) override { return Const::SetCount(n); }
  ZQRESULT InsertSpace(uint32_t index, uint32_t n) override { return Const::InsertSpace(index, n); }
  ZQRESULT RemoveRange(uint32_t index, uint32_t n) override {
    return Const::RemoveRangeNaming(index, n, &ThrowRemoveItemOutOfRange);
  }
  const RCPtr<T>* GetData() const override { return MutableSlots(); }
  RCPtr<T>* GetData() override { return MutableSlots(); }
  const RCPtr<T>& GetAt(uint32_t index) const override { return MutableSlots()[index]; }
  RCPtr<T>& GetAt(uint32_t index) override { return MutableSlots()[index]; }
  const RCPtr<T>& GetAtUnchecked(uint32_t index) const override { return MutableSlots()[index]; }
  RCPtr<T>& GetAtUnchecked(uint32_t index) override { return MutableSlots()[index]; }
  ZQRESULT Swap(uint32_t i, uint32_t j) override { return Const::Swap(i, j); }
  ZQRESULT RemoveAll() override { return SetCount(0) == 0 ? S_OK : E_FAIL; }

  // The mutable view's own operations.
  using Const::Add;
  using Const::InsertAt;
  using Const::RemoveItem;
  using Const::RemoveLast;

  // Returns the index of the new element.
  ZQRESULT InsertAt(uint32_t index, const RCPtr<T>& value) override {
    RCPtr<T> copy(value);  // `value` may be a slot of this array, which the gap moves
    const ZQRESULT result = InsertSpace(index, 1);
    if (result < 0) return result;
    MutableSlots()[index] = copy;
    return ZQRESULT(index);
  }
  ZQRESULT Add(const RCPtr<T>& value) override { return InsertAt(GetCount(), value); }
  ZQRESULT RemoveItem(uint32_t index, RCPtr<T>& out) override {
    if (index >= GetCount()) ThrowRemoveItemOutOfRange();
    out = std::move(MutableSlots()[index]);
    return Const::RemoveSlots(index, 1);
  }
  ZQRESULT RemoveLast(RCPtr<T>& out) override { return Const::MoveOutLast(out); }

 private:
  RCPtr<T>* MutableSlots() const { return static_cast<RCPtr<T>*>(Const::Slots()); }

  [[noreturn]] static void ThrowRemoveItemOutOfRange() {
    detail::ThrowSlotOutOfRange<T, Granule, Slack>("RCPtrArray", __FILE__, __LINE__);
  }
};

// A pointer array that is itself a counted, taggable object, created through Create. Its
// text, empty when created, is its ToString.
template <class T, uint32_t Granule, uint32_t Slack>
class LRCPtrArray : public RCPtrArray<T, Granule, Slack>, public virtual LTaggableObject {
 public:
  static RCPtr<LRCPtrArray> Create(uint32_t count, uint32_t reserve) {
    return RCPtr<LRCPtrArray>(new LRCPtrArray(count, reserve));
  }

  WideString ToString() const override { return m_text; }
  // A list of choices names its current choice here.
  void SetText(const WideString& text) { m_text = text; }

 private:
  LRCPtrArray(uint32_t count, uint32_t reserve) : RCPtrArray<T, Granule, Slack>(count, reserve) {}

  WideString m_text;
};

}  // namespace ZQ
