// ArrayBuffer.h: an array of plain elements (numbers, raw pointers) kept back to back in a
// BufferT.
//
// Granule and Slack count elements here: the buffer grows in steps of Granule elements and
// shrinks only when more than max(Granule * sizeof(T) - 1, Slack * sizeof(T)) bytes would
// stay spare. Elements are copied bit for bit and never constructed or destroyed; new
// elements made by SetCount and InsertSpace read 0. Indexes and counts are unsigned 32-bit;
// operations that change the count return the new count or E_INVALIDARG. Used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zq/base/Buffer.h"

namespace ZQ {

template <class T, uint32_t Granule, uint32_t Slack, uint32_t Flag = 1, uint32_t Align = 8,
          IAllocator* (*Alloc)() = &GetSystemAllocator>
class ArrayBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied bit for bit");

 public:
  using Buffer = BufferT<Granule * sizeof(T), Slack * sizeof(T), Align, T*, Alloc>;

  ArrayBuffer() = default;
  ArrayBuffer(const ArrayBuffer&) = delete;
  ArrayBuffer& operator=(const ArrayBuffer&) = delete;
  virtual ~ArrayBuffer() = default;

  uint32_t GetCount() const { return m_buffer.GetSize() / sizeof(T); }
  T* GetData() const { return m_buffer.GetTypedData(); }
  const Buffer& GetBuffer() const { return m_buffer; }

  // Unchecked element access; the index must be below the count.
  T& operator[](uint32_t index) const { return GetData()[index]; }

  // Resizes to n elements; new elements are not initialised. Returns the count.
  uint32_t ResizeBuffer(uint32_t n) { return m_buffer.SetSize(ByteCount(n)) / sizeof(T); }

  // Resizes to n elements; new elements read 0. Returns the count.
  ZQRESULT SetCount(uint32_t n) {
    const uint32_t old = GetCount();
    const uint32_t count = ResizeBuffer(n);
    if (count > old) ZeroRange(old, count - old);
    return ZQRESULT(count);
  }

  // Opens a gap of n zero elements before `index` (index = count appends).
  ZQRESULT InsertSpace(uint32_t index, uint32_t n) {
    const uint32_t count = GetCount();
    if (n == 0) return ZQRESULT(count);
    if (index > count) return E_INVALIDARG;
    // A count past the 32-bit range is refused as an allocation, never wrapped to a smaller
    // one.
    if (uint64_t(count) + n > UINT32_MAX) ThrowBadAlloc();
    if (index == count) return SetCount(count + n);
    ResizeBuffer(count + n);
    T* data = GetData();
    std::memmove(data + index + n, data + index, size_t(count - index) * sizeof(T));
    ZeroRange(index, n);
    return ZQRESULT(count + n);
  }

  // Removes n elements from `index` on. The range is tested in 64 bits, so no index and
  // count can wrap past it.
  ZQRESULT RemoveRange(uint32_t index, uint32_t n) {
    const uint32_t count = GetCount();
    if (n == 0) return ZQRESULT(count);
    if (uint64_t(index) + n > count) return E_INVALIDARG;
    T* data = GetData();
    std::memmove(data + index, data + index + n, size_t(count - index - n) * sizeof(T));
    return ZQRESULT(ResizeBuffer(count - n));
  }

  ZQRESULT InsertAt(uint32_t index, const T& value) {
    const T copy = value;  // `value` may live in this array
    const ZQRESULT result = InsertSpace(index, 1);
    if (result >= 0) GetData()[index] = copy;
    return result;
  }

  // Appends one element; returns its index, or a negative code.
  ZQRESULT Add(const T& value) {
    const ZQRESULT result = InsertAt(GetCount(), value);
    return result < 0 ? result : result - 1;
  }

  // Copies element `index` to `out` and removes it. An index at or past the count gives
  // E_INVALIDARG and leaves `out` untouched.
  ZQRESULT RemoveItem(uint32_t index, T& out) {
    if (index >= GetCount()) return E_INVALIDARG;
    out = GetData()[index];
    return RemoveRange(index, 1);
  }

  ZQRESULT RemoveLast(T& out) { return RemoveItem(GetCount() - 1, out); }

 private:
  static uint32_t ByteCount(uint32_t n) {
    if (uint64_t(n) * sizeof(T) > UINT32_MAX) ThrowBadAlloc();
    return uint32_t(n * sizeof(T));
  }
  void ZeroRange(uint32_t index, uint32_t n) {
    std::memset(static_cast<void*>(GetData() + index), 0, size_t(n) * sizeof(T));
  }

  Buffer m_buffer;
};

}  // namespace ZQ
