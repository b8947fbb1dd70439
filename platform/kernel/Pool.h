// Pool.h: the kernel's memory pools with four-character tags.
// Implements: non-paged and paged pool, zeroed blocks aligned to 16 bytes, free with the
// allocation's tag. Enforces: paged pool only below DISPATCH_LEVEL; a free must name the
// tag the block was allocated with and a block the pool knows (Violation::PoolCorruption).
// Adds: per-tag accounting (live blocks and bytes, so a leak names its owner), a leak
// report, fault injection (fail the n-th allocation of a tag, or every one), and helpers
// that construct objects in place in pool memory.
// Leaves out: lookaside lists, quotas, session pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace kernel {

enum class PoolType : uint32_t {
  NonPaged = 0,
  Paged = 1,
  NonPagedNx = 512,
};

// A pool tag: four characters kept in memory order, so 'PcNw' reads "PcNw" in reports.
using PoolTag = uint32_t;
constexpr PoolTag MakePoolTag(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

// Zeroed memory, or nullptr when the pool (or fault injection) refuses. Paged pool only
// below DISPATCH_LEVEL. A zero size gives a valid unique block.
void* AllocatePool(PoolType type, size_t bytes, PoolTag tag);
// Non-paged shorthand.
inline void* AllocatePool(size_t bytes, PoolTag tag) {
  return AllocatePool(PoolType::NonPaged, bytes, tag);
}
// Frees a block; the tag must be the allocation's. nullptr is ignored.
void FreePool(void* block, PoolTag tag);

// Constructs a T in place in zeroed non-paged pool; nullptr when allocation fails.
template <class T, class... Args>
T* PoolNew(PoolTag tag, Args&&... args) {
  void* memory = AllocatePool(PoolType::NonPaged, sizeof(T), tag);
  if (memory == nullptr) return nullptr;
  static_assert(alignof(T) <= 16, "pool blocks are aligned to 16 bytes");
  return new (memory) T(std::forward<Args>(args)...);
}

// Destroys and frees an object made by PoolNew. nullptr is ignored.
template <class T>
void PoolDelete(T* object, PoolTag tag) {
  if (object == nullptr) return;
  object->~T();
  FreePool(const_cast<void*>(static_cast<const void*>(object)), tag);
}

// Owns one PoolNew object (or a raw block when T is void) and frees it on destruction.
template <class T>
class PoolPtr {
 public:
  PoolPtr() = default;
  PoolPtr(T* object, PoolTag tag) : m_object(object), m_tag(tag) {}
  ~PoolPtr() { Reset(); }
  PoolPtr(PoolPtr&& other) noexcept : m_object(other.Release()), m_tag(other.m_tag) {}
  PoolPtr& operator=(PoolPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      m_tag = other.m_tag;
      m_object = other.Release();
    }
    return *this;
  }
  PoolPtr(const PoolPtr&) = delete;
  PoolPtr& operator=(const PoolPtr&) = delete;

  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  T* Release() { return std::exchange(m_object, nullptr); }
  void Reset() {
    if (T* object = std::exchange(m_object, nullptr)) PoolDelete(object, m_tag);
  }

 private:
  T* m_object = nullptr;
  PoolTag m_tag = 0;
};

// Per-tag figures.
struct PoolTagStats {
  PoolTag tag = 0;
  size_t liveBlocks = 0;
  size_t liveBytes = 0;
  size_t allocations = 0;  // successful, since start (or the last ResetPoolStatistics)
  size_t failures = 0;     // refused, including injected failures
};

PoolTagStats GetPoolTagStats(PoolTag tag);
size_t PoolLiveBlocks();  // over every tag

// Writes one line per tag with live blocks ("'PcNw': 2 blocks, 96 bytes\n") into text
// (always terminated, truncated to capacity). Returns the number of tags with live blocks.
size_t FormatPoolLeakReport(char* text, size_t capacity);

// Fault injection. Counting starts at the call: FailNthAllocation(tag, 1) fails the next
// allocation of tag, n = 3 the third from now. Each call replaces the tag's earlier rule.
void FailNthAllocation(PoolTag tag, size_t n);
void FailEveryAllocation(PoolTag tag);
// Fails the n-th allocation from now whatever its tag (n = 1: the next one), once; replaces
// the earlier rule of this kind and works beside the per-tag rules.
void FailNthAllocationOfAnyTag(size_t n);
void ClearPoolFaults();  // every rule, per tag and of any tag
// Allocations refused since start (or the last ResetPoolStatistics), over every tag,
// injected failures included.
size_t PoolFailures();

// Zeroes the allocation and failure counters (live figures stay).
void ResetPoolStatistics();

}  // namespace kernel
