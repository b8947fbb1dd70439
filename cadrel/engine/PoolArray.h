// PoolArray.h: owned arrays and terminated strings in tagged non-paged pool.
//
// PoolArray<T> owns a count and a block of that many T (constructed in place, destroyed and
// freed with the block's tag). PoolString owns a NUL-terminated UTF-16 string (the form
// every name of the configurations and every descriptor string takes); PoolNarrowString
// the same for 8-bit text. An allocation that the pool refuses leaves the object empty and
// is reported by the returning call; nothing here throws.
//
// Usable at any IRQL up to DISPATCH_LEVEL (non-paged pool only). Not thread-safe: an
// object belongs to one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/kernel/Pool.h"

namespace cadrel {

// Tag of the strings the descriptor parser hands out and of the configurations' arrays.
inline constexpr kernel::PoolTag kDescriptorDataTag = kernel::MakePoolTag("UDTC");

template <class T>
class PoolArray {
  static_assert(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_destructible_v<T>);

 public:
  PoolArray() = default;
  ~PoolArray() { Reset(); }
  PoolArray(PoolArray&& other) noexcept
      : m_items(std::exchange(other.m_items, nullptr)),
        m_count(std::exchange(other.m_count, 0)),
        m_tag(other.m_tag) {}
  PoolArray& operator=(PoolArray&& other) noexcept {
    if (this != &other) {
      Reset();
      m_items = std::exchange(other.m_items, nullptr);
      m_count = std::exchange(other.m_count, 0);
      m_tag = other.m_tag;
    }
    return *this;
  }
  PoolArray(const PoolArray&) = delete;
  PoolArray& operator=(const PoolArray&) = delete;

  // Replaces the contents with count default-constructed items. False (and empty) when the
  // pool refuses. A count of 0 frees the contents and succeeds.
  [[nodiscard]] bool Allocate(size_t count, kernel::PoolTag tag = kDescriptorDataTag) {
    Reset();
    if (count == 0) return true;
    if (count > SIZE_MAX / sizeof(T)) return false;
    void* block = kernel::AllocatePool(kernel::PoolType::NonPaged, count * sizeof(T), tag);
    if (block == nullptr) return false;
    m_items = static_cast<T*>(block);
    for (size_t i = 0; i < count; ++i) new (m_items + i) T();
    m_count = count;
    m_tag = tag;
    return true;
  }

  // Replaces the contents with a copy of items (T must be copyable). False when refused.
  [[nodiscard]] bool Assign(std::span<const T> items, kernel::PoolTag tag = kDescriptorDataTag) {
    if (!Allocate(items.size(), tag)) return false;
    for (size_t i = 0; i < items.size(); ++i) m_items[i] = items[i];
    return true;
  }

  void Reset() {
    T* items = std::exchange(m_items, nullptr);
    size_t count = std::exchange(m_count, 0);
    if (items == nullptr) return;
    for (size_t i = 0; i < count; ++i) items[i].~T();
    kernel::FreePool(items, m_tag);
  }

  size_t Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  T* Data() { return m_items; }
  const T* Data() const { return m_items; }
  T& operator[](size_t i) { return m_items[i]; }
  const T& operator[](size_t i) const { return m_items[i]; }
  std::span<T> Span() { return {m_items, m_count}; }
  std::span<const T> Span() const { return {m_items, m_count}; }

 private:
  T* m_items = nullptr;
  size_t m_count = 0;
  kernel::PoolTag m_tag = kDescriptorDataTag;
};

// A NUL-terminated string of C units in pool, or null.
template <class C>
class BasicPoolString {
 public:
  BasicPoolString() = default;

  // A copy of text (tag kDescriptorDataTag); null when the pool refuses.
  static BasicPoolString Copy(std::basic_string_view<C> text) {
    BasicPoolString result;
    if (result.m_units.Allocate(text.size() + 1)) {
      for (size_t i = 0; i < text.size(); ++i) result.m_units[i] = text[i];
    }
    return result;
  }
  static BasicPoolString Copy(const C* text) {
    return text == nullptr ? BasicPoolString() : Copy(std::basic_string_view<C>(text));
  }
  // A zeroed buffer of capacity units (capacity - 1 text units and the terminator);
  // null when the pool refuses or capacity is 0.
  static BasicPoolString Buffer(size_t capacity) {
    BasicPoolString result;
    if (capacity != 0 && !result.m_units.Allocate(capacity)) result.m_units.Reset();
    return result;
  }

  bool IsNull() const { return m_units.Empty(); }
  explicit operator bool() const { return !IsNull(); }
  // The text, or nullptr when null.
  const C* Get() const { return m_units.Data(); }
  C* Data() { return m_units.Data(); }
  // The text, or an empty string when null.
  const C* GetOrEmpty() const { return IsNull() ? kEmpty : m_units.Data(); }
  // Units allocated (including the terminator).
  size_t Capacity() const { return m_units.Count(); }
  // Units before the first NUL.
  size_t Length() const { return View().size(); }
  std::basic_string_view<C> View() const {
    return IsNull() ? std::basic_string_view<C>() : std::basic_string_view<C>(m_units.Data());
  }

 private:
  static constexpr C kEmpty[1] = {C(0)};
  PoolArray<C> m_units;
};

using PoolString = BasicPoolString<char16_t>;
using PoolNarrowString = BasicPoolString<char>;

// Replaces target with copies of count names (a null array or a null name gives an empty
// string). False when the pool refuses.
[[nodiscard]] inline bool CopyStrings(PoolArray<PoolString>& target, size_t count,
                                      const char16_t* const* names) {
  if (!target.Allocate(count)) return false;
  for (size_t i = 0; i < count; ++i) {
    const char16_t* name = names != nullptr && names[i] != nullptr ? names[i] : u"";
    target[i] = PoolString::Copy(name);
    if (target[i].IsNull()) return false;
  }
  return true;
}

// Replaces target with copies of the strings of source.
[[nodiscard]] inline bool CopyStrings(PoolArray<PoolString>& target,
                                      const PoolArray<PoolString>& source) {
  if (!target.Allocate(source.Count())) return false;
  for (size_t i = 0; i < source.Count(); ++i) {
    target[i] = PoolString::Copy(source[i].GetOrEmpty());
    if (target[i].IsNull()) return false;
  }
  return true;
}

}  // namespace cadrel
