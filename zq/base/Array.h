// Array.h: Array<T>, the framework's general value array: a std::vector<T> behind the
// IArray<T> interface.
//
// Elements are kept contiguously in index order and copied, assigned and destroyed with T's
// own operations, so Array suits elements with their own copy semantics (variants, strings,
// parameter records) as well as plain numbers. GetAt tests its index and throws
// std::out_of_range with the standard library's text "invalid vector subscript";
// GetAtUnchecked does not test. GetData is null while the array is empty, even when storage
// from earlier elements remains. A count above GetMaxCount (2^31 - 1) is refused with
// std::length_error "vector too long" before anything changes. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "zq/base/Exception.h"
#include "zq/base/IArray.h"

namespace ZQ {

template <class T>
class Array : public IArray<T> {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> keeps no element addresses");

 public:
  Array() = default;
  // `count` value-initialised elements.
  explicit Array(uint32_t count) : m_elements(CheckLength(count)) {}
  // Copies of other's elements, appended in order.
  explicit Array(const IConstIterable<T>& other) {
    SetCount(0);
    this->Append(other);
  }
  Array(const Array& other) : IArray<T>(), m_elements(other.m_elements) {}
  Array(Array&& other) noexcept : IArray<T>(), m_elements(std::move(other.m_elements)) {}
  Array& operator=(const Array& other) {
    m_elements = other.m_elements;
    return *this;
  }
  Array& operator=(Array&& other) noexcept {
    m_elements = std::move(other.m_elements);
    return *this;
  }
  virtual ~Array() = default;

  uint32_t GetCount() const override { return uint32_t(m_elements.size()); }

  const T& GetAt(uint32_t index) const override {
    CheckIndex(index);
    return m_elements[index];
  }
  T& GetAt(uint32_t index) override {
    CheckIndex(index);
    return m_elements[index];
  }
  const T& GetAtUnchecked(uint32_t index) const override { return m_elements.data()[index]; }
  T& GetAtUnchecked(uint32_t index) override { return m_elements.data()[index]; }

  const T* GetData() const override { return m_elements.empty() ? nullptr : m_elements.data(); }
  T* GetData() override { return m_elements.empty() ? nullptr : m_elements.data(); }

  // Removed elements are destroyed, new ones value-initialised (zero, empty).
  ZQRESULT SetCount(uint32_t n) override {
    CheckLength(n);
    m_elements.resize(n);
    return ZQRESULT(m_elements.size());
  }

  ZQRESULT InsertSpace(uint32_t index, uint32_t n) override {
    if (index > m_elements.size()) return E_INVALIDARG;
    CheckLength(uint64_t(m_elements.size()) + n);
    m_elements.insert(m_elements.begin() + index, n, T());
    return ZQRESULT(m_elements.size());
  }

  // The index is tested before the count, so RemoveRange(count, 0) is refused.
  ZQRESULT RemoveRange(uint32_t index, uint32_t n) override {
    const uint64_t count = m_elements.size();
    if (index >= count || uint64_t(index) + n > count) return E_INVALIDARG;
    m_elements.erase(m_elements.begin() + index, m_elements.begin() + index + n);
    return ZQRESULT(m_elements.size());
  }

  ZQRESULT InsertAt(uint32_t index, const T& value) override {
    if (index > m_elements.size()) return E_INVALIDARG;
    CheckLength(uint64_t(m_elements.size()) + 1);
    m_elements.insert(m_elements.begin() + index, value);
    return ZQRESULT(m_elements.size());
  }

  // A bad index throws from GetAt before anything changes.
  ZQRESULT RemoveItem(uint32_t index, T& out) override {
    out = GetAt(index);
    return RemoveRange(index, 1);
  }

 private:
  void CheckIndex(uint32_t index) const {
    if (index >= m_elements.size()) ThrowOutOfRange("invalid vector subscript");
  }
  // The count itself, when an array may hold it.
  static uint32_t CheckLength(uint64_t count) {
    if (count > IConstIterable<T>::kMaxCount) throw Exception<std::length_error>("vector too long");
    return uint32_t(count);
  }

  std::vector<T> m_elements;
};

}  // namespace ZQ
