// PoolRef.h: shared, counted ownership of objects that live in non-paged pool.
//
// An object derives from PoolRefCounted and is made by MakePoolRef, which constructs it in
// zeroed pool memory under a tag and hands back the first PoolRef. Every PoolRef holds one
// reference; the last one to go destroys the object (through its virtual destructor) and
// frees the block with the tag it was allocated under.
//
// The count is interlocked: references may be taken and dropped on any thread at any IRQL up
// to DISPATCH_LEVEL, so a reader at DISPATCH_LEVEL can keep a snapshot alive while the
// owner publishes a newer one at PASSIVE_LEVEL. Like any pointer, one PoolRef variable must
// not be read and assigned at the same time without a lock; each holder keeps its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/kernel/Pool.h"

namespace cadrel {

template <class T>
class PoolRef;

class PoolRefCounted {
 public:
  PoolRefCounted(const PoolRefCounted&) = delete;
  PoolRefCounted& operator=(const PoolRefCounted&) = delete;

  // Adds a reference. Any IRQL up to DISPATCH_LEVEL.
  void AddRef() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }

  // Drops a reference; the last one destroys the object and frees its block.
  // Any IRQL up to DISPATCH_LEVEL (the object must be non-paged and so must everything its
  // destructor frees).
  void Release() const {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    void* block = m_block;
    kernel::PoolTag tag = m_poolTag;
    // The destructor is virtual: this destroys the whole object, whatever its type.
    const_cast<PoolRefCounted*>(this)->~PoolRefCounted();
    kernel::FreePool(block, tag);
  }

  // References held now (for tests and diagnostics; stale as soon as it is read).
  uint32_t RefCount() const { return m_refCount.load(std::memory_order_relaxed); }

 protected:
  PoolRefCounted() = default;
  virtual ~PoolRefCounted() = default;

 private:
  template <class T, class... Args>
  friend PoolRef<T> MakePoolRef(kernel::PoolTag tag, Args&&... args);

  mutable std::atomic<uint32_t> m_refCount{0};
  void* m_block = nullptr;         // start of the pool block holding the whole object
  kernel::PoolTag m_poolTag = 0;   // tag the block was allocated with
};

// A counted reference to a PoolRefCounted object (or null). PoolRef<const T> is the form
// handed to readers of immutable snapshots.
template <class T>
class PoolRef {
  static_assert(std::is_base_of_v<PoolRefCounted, std::remove_const_t<T>>,
                "PoolRef holds PoolRefCounted objects");

 public:
  PoolRef() = default;
  PoolRef(std::nullptr_t) {}
  // Takes a new reference to object (which may be null).
  explicit PoolRef(T* object) : m_object(object) {
    if (m_object != nullptr) m_object->AddRef();
  }
  PoolRef(const PoolRef& other) : PoolRef(other.m_object) {}
  PoolRef(PoolRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  PoolRef(const PoolRef<U>& other) : PoolRef(other.Get()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  PoolRef(PoolRef<U>&& other) noexcept : m_object(other.Detach()) {}
  ~PoolRef() { Reset(); }

  PoolRef& operator=(PoolRef other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }

  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }

  void Reset() {
    if (T* object = std::exchange(m_object, nullptr)) object->Release();
  }

  // Gives up the reference without dropping it; the caller now owns one reference.
  T* Detach() { return std::exchange(m_object, nullptr); }

  friend bool operator==(const PoolRef& a, const PoolRef& b) { return a.m_object == b.m_object; }

 private:
  T* m_object = nullptr;
};

// Constructs a T in zeroed non-paged pool under tag and returns the first reference, or a
// null PoolRef when the pool refuses.
template <class T, class... Args>
PoolRef<T> MakePoolRef(kernel::PoolTag tag, Args&&... args) {
  static_assert(std::is_base_of_v<PoolRefCounted, T>, "MakePoolRef makes PoolRefCounted objects");
  static_assert(alignof(T) <= 16, "pool blocks are aligned to 16 bytes");
  void* block = kernel::AllocatePool(kernel::PoolType::NonPaged, sizeof(T), tag);
  if (block == nullptr) return nullptr;
  T* object = new (block) T(std::forward<Args>(args)...);
  PoolRefCounted* counted = object;
  counted->m_block = block;
  counted->m_poolTag = tag;
  return PoolRef<T>(object);
}

}  // namespace cadrel
