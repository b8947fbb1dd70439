// ConstRCPtrArray.h: arrays of counted objects. ConstRCPtrArray<T,Granule,Slack> keeps one
// raw T pointer per element (a slot) in a BufferT and owns one reference to each object it
// holds; to its users it is an IArray of ConstRCPtr<T>. LConstRCPtrArray is the same array
// as a counted object, so that a whole list can itself be shared (the array values of
// VariantFast).
//
// A slot has the layout of a ConstRCPtr<T> (one pointer; zero bytes are null), so the array
// hands its slots out as counted pointers: GetData, GetAt and GetAtPosition address slots,
// and storing into one runs the counted pointer's assignment (attach the new object, with
// copy on share for an unshareable one, then release the old). Granule and Slack count slots.
//
// Growth: the block is always a whole number of granules. A count that passes the capacity
// (InsertSpace, Add, InsertAt, SetCount upwards) grows the block to at least half as much
// again, so n appends reallocate O(log n) times rather than once per granule; a count that
// stays within the capacity never reallocates. A count that falls (RemoveRange, RemoveItem,
// SetCount downwards) shrinks the block to the granules it needs when more than
// max(Granule - 1, Slack) slots would stay spare, as before. A reserve given at construction
// follows the same shrink rule.
//
// References: InsertAt, Append and Assign add one per stored object; RemoveItem and
// RemoveLast pass the slot's reference to the caller's pointer unchanged; RemoveRange,
// SetCount and destruction release it. Swap exchanges pointers and changes no count.
//
// RemoveItem with an index at or past the count, and RemoveRange over a range that passes
// the count (after removing the elements that did exist), throw the "Out of Range"
// exception naming the array's class. No lock: an array shared between threads is guarded
// by its owner; the reference counts themselves are thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "zq/base/Buffer.h"
#include "zq/base/Exception.h"
#include "zq/base/IArray.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/TaggableObject.h"
#include "zq/base/TypeName.h"

namespace ZQ {

namespace detail {

// "Out of Range : ZQ::<className><T,Granule,Slack>::RemoveItem : file : Line n".
template <class T, uint32_t Granule, uint32_t Slack>
[[noreturn]] void ThrowSlotOutOfRange(const char* className, const char* file, int line) {
  const std::string function = std::string("ZQ::") + className + "<" + GetTypeName<T>() + "," +
                               std::to_string(Granule) + "," + std::to_string(Slack) +
                               ">::RemoveItem";
  ThrowOutOfRange(SourceLocation{function.c_str(), file, line});
}

}  // namespace detail

template <class T, uint32_t Granule, uint32_t Slack>
class ConstRCPtrArray : public IArray<ConstRCPtr<T>> {
  static_assert(sizeof(ConstRCPtr<T>) == sizeof(T*) && sizeof(RCPtr<T>) == sizeof(T*),
                "a slot is one pointer, read as a counted pointer");

 public:
  using Slot = ConstRCPtr<T>;
  using SlotBuffer = BufferT<uint32_t(sizeof(T*)) * Granule, uint32_t(sizeof(T*)) * Slack, 8, T**>;

  // `count` null slots, with room for `reserve` slots.
  explicit ConstRCPtrArray(uint32_t count = 0, uint32_t reserve = 0)
      : m_slots(SlotBytes(count), SlotBytes(reserve), true) {}
  ConstRCPtrArray(const ConstRCPtrArray&) = delete;
  ConstRCPtrArray& operator=(const ConstRCPtrArray&) = delete;
  // Releases every object, then the slot block.
  virtual ~ConstRCPtrArray() { ReleaseRange(0, GetSlotCount()); }

  uint32_t GetCount() const override { return GetSlotCount(); }
  const Slot* GetData() const override { return Slots(); }
  Slot* GetData() override { return Slots(); }

  ZQRESULT SetCount(uint32_t n) override {
    const uint32_t count = GetSlotCount();
    if (n < count) {
      this->RemoveRange(n, count - n);
    } else if (n > count) {
      GrowSlots(n);
      ZeroSlots(count, n - count);
    }
    return ZQRESULT(n);
  }

  ZQRESULT InsertSpace(uint32_t index, uint32_t n) override {
    const uint32_t count = GetSlotCount();
    if (n == 0) return ZQRESULT(count);
    if (index > count) return E_INVALIDARG;
    // Sized in 64 bits: a count past the 32-bit range is refused as an allocation, never
    // wrapped to a smaller one that would release elements.
    GrowSlots(uint64_t(count) + n);
    T** slots = m_slots.GetTypedData();
    std::memmove(slots + index + n, slots + index, size_t(count - index) * sizeof(T*));
    ZeroSlots(index, n);
    return ZQRESULT(count + n);
  }

  ZQRESULT RemoveRange(uint32_t index, uint32_t n) override {
    return RemoveRangeNaming(index, n, &ThrowRemoveItemOutOfRange);
  }

  // The slot's reference passes to `out`; returns the count afterwards.
  ZQRESULT RemoveItem(uint32_t index, Slot& out) override {
    if (index >= GetSlotCount()) ThrowRemoveItemOutOfRange();
    out = std::move(Slots()[index]);
    return RemoveSlots(index, 1);
  }

  // `out` gets the last object, or null and E_FAIL when the array is empty.
  ZQRESULT RemoveLast(Slot& out) override { return MoveOutLast(out); }

  ZQRESULT InsertAt(uint32_t index, const Slot& value) override {
    Slot copy(value);  // `value` may be a slot of this array, which the gap moves
    const ZQRESULT result = InsertSpace(index, 1);
    if (result >= 0) Slots()[index] = copy;
    return result;
  }

  // Exchanges the two stored pointers; E_INVALIDARG for an index not below the count.
  ZQRESULT Swap(uint32_t i, uint32_t j) override {
    const uint32_t count = GetSlotCount();
    if (i >= count || j >= count) return E_INVALIDARG;
    T** slots = m_slots.GetTypedData();
    std::swap(slots[i], slots[j]);
    return S_OK;
  }

  // Removes n slots at `index` without touching any reference.
  ZQRESULT RemoveSlots(uint32_t index, uint32_t n) {
    const uint32_t count = GetSlotCount();
    if (n == 0) return ZQRESULT(count);
    if (uint64_t(index) + n > count) return E_INVALIDARG;
    T** slots = m_slots.GetTypedData();
    std::memmove(slots + index, slots + index + n, size_t(count - index - n) * sizeof(T*));
    m_slots.SetSize(SlotBytes(count - n));
    return ZQRESULT(count - n);
  }

  // The slot block, for its capacity.
  const SlotBuffer& GetSlotBuffer() const { return m_slots; }

 protected:
  uint32_t GetSlotCount() const { return m_slots.GetSize() / uint32_t(sizeof(T*)); }
  Slot* Slots() const { return reinterpret_cast<Slot*>(m_slots.GetTypedData()); }

  [[noreturn]] static void ThrowRemoveItemOutOfRange() {
    detail::ThrowSlotOutOfRange<T, Granule, Slack>("ConstRCPtrArray", __FILE__, __LINE__);
  }

  // Removes the existing slots of [index, index + n) and releases their objects in index
  // order; a range that passes the count is then refused with `throwOutOfRange`.
  ZQRESULT RemoveRangeNaming(uint32_t index, uint32_t n, void (*throwOutOfRange)()) {
    const uint32_t count = GetSlotCount();
    if (n == 0) return ZQRESULT(count);
    const uint32_t present = index < count ? std::min(n, count - index) : 0;
    if (present != 0) {
      // Detach first, so that objects released here never see the array half compacted.
      T** slots = m_slots.GetTypedData();
      T* local[64];
      for (uint32_t done = 0; done < present;) {
        const uint32_t batch = std::min<uint32_t>(present - done, std::size(local));
        std::memcpy(local, slots + index + done, batch * sizeof(T*));
        std::memset(static_cast<void*>(slots + index + done), 0, batch * sizeof(T*));
        for (uint32_t i = 0; i < batch; ++i) {
          if (local[i] != nullptr) local[i]->Release();
        }
        done += batch;
      }
      static_cast<void>(RemoveSlots(index, present));
    }
    if (present < n) throwOutOfRange();
    return ZQRESULT(GetSlotCount());
  }

  template <class P>
  ZQRESULT MoveOutLast(P& out) {
    out = nullptr;
    const uint32_t count = GetSlotCount();
    if (count == 0) return E_FAIL;
    out = std::move(static_cast<P*>(Slots())[count - 1]);
    return SetCount(count - 1);
  }

 private:
  static uint32_t SlotBytes(uint64_t count) {
    const uint64_t bytes = count * sizeof(T*);
    if (bytes > UINT32_MAX) ThrowBadAlloc();
    return uint32_t(bytes);
  }
  // Grows the count to `count` slots (not below the count): a block too small grows to at
  // least 1.5 times its capacity, kept to whole granules within the 32-bit byte range.
  void GrowSlots(uint64_t count) {
    constexpr uint64_t kLargest = UINT32_MAX / SlotBuffer::kGranule * SlotBuffer::kGranule;
    const uint64_t capacity = m_slots.GetCapacity();
    const uint64_t atLeast = std::min(capacity + capacity / 2, kLargest);
    m_slots.Grow(SlotBytes(count), uint32_t(atLeast));
  }
  void ZeroSlots(uint32_t index, uint32_t n) {
    std::memset(static_cast<void*>(m_slots.GetTypedData() + index), 0, size_t(n) * sizeof(T*));
  }
  void ReleaseRange(uint32_t index, uint32_t n) {
    T** slots = m_slots.GetTypedData();
    for (uint32_t i = index; i < index + n; ++i) {
      if (T* object = std::exchange(slots[i], nullptr)) object->Release();
    }
  }

  SlotBuffer m_slots;
};

// A pointer array that is itself a counted object; its tag starts null.
template <class T, uint32_t Granule, uint32_t Slack>
class LConstRCPtrArray : public ConstRCPtrArray<T, Granule, Slack>, public virtual LTaggableObject {
 public:
  explicit LConstRCPtrArray(uint32_t count = 0, uint32_t reserve = 0)
      : ConstRCPtrArray<T, Granule, Slack>(count, reserve) {}
};

}  // namespace ZQ
