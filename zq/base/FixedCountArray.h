// FixedCountArray.h: FixedCountArray<T,N>, an IArray<T> over exactly N elements kept inside
// the object. Its count never changes:
//   - SetCount, InsertSpace and RemoveRange change nothing and answer N;
//   - InsertAt overwrites element `index` and RemoveItem copies it out, both answering N;
//   - RemoveAll answers E_FAIL, and Append, AppendArray and Assign answer E_FAIL unless the
//     other collection is empty.
// InsertAt with an index of N or more (and so Add, which inserts at N) has no element to
// write, and RemoveItem none to copy out: both answer E_INVALIDARG, changing nothing.
// Element access tests no index.
#pragma once

#include <array>
#include <cstdint>

#include "zq/base/IArray.h"

namespace ZQ {

template <class T, uint32_t N>
class FixedCountArray final : public IArray<T> {
  static_assert(N > 0, "a fixed-count array has elements");

 public:
  FixedCountArray() = default;
  FixedCountArray(const FixedCountArray& other) : IArray<T>(), m_elements(other.m_elements) {}
  FixedCountArray& operator=(const FixedCountArray& other) {
    m_elements = other.m_elements;
    return *this;
  }
  ~FixedCountArray() = default;

  uint32_t GetCount() const override { return N; }
  ZQRESULT SetCount(uint32_t) override { return ZQRESULT(N); }
  ZQRESULT InsertSpace(uint32_t, uint32_t) override { return ZQRESULT(N); }
  ZQRESULT RemoveRange(uint32_t, uint32_t) override { return ZQRESULT(N); }

  const T* GetData() const override { return m_elements.data(); }
  T* GetData() override { return m_elements.data(); }
  const T& GetAt(uint32_t index) const override { return m_elements.data()[index]; }
  T& GetAt(uint32_t index) override { return m_elements.data()[index]; }
  const T& GetAtUnchecked(uint32_t index) const override { return m_elements.data()[index]; }
  T& GetAtUnchecked(uint32_t index) override { return m_elements.data()[index]; }

  ZQRESULT InsertAt(uint32_t index, const T& value) override {
    if (index >= N) return E_INVALIDARG;
    const ZQRESULT result = InsertSpace(index, 1);
    m_elements[index] = value;
    return result;
  }

  ZQRESULT RemoveItem(uint32_t index, T& out) override {
    if (index >= N) return E_INVALIDARG;
    out = m_elements[index];
    return ZQRESULT(N);
  }

 private:
  std::array<T, N> m_elements{};
};

}  // namespace ZQ
