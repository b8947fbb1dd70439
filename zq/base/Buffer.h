// Buffer.h: the framework's growable byte blocks.
//
// IBuffer is the interface of a byte block; BufferT owns one block obtained from an
// allocator and resizes it by a rule fixed at compile time:
//   - every capacity a resize sets is a whole number of granules, G(n) (a reserve given at
//     construction is taken exactly);
//   - a buffer grows to G(n) when n passes its capacity, and shrinks to G(n) only when more
//     than T = max(Granule - 1, Slack) bytes would otherwise stay spare.
// Worked numbers: with granule 1 and slack 128 up to 128 spare bytes stay; with granule
// 1024 and slack 1024 a 1024-byte block stays down to size 0; with granule 8192 and slack
// 6400 the threshold is 8191, so a block shrinks only when a whole granule would be spare.
//
// LIBuffer and LBufferT (LBuffer.h) make a buffer reference-counted; ArrayBuffer
// (ArrayBuffer.h) keeps plain elements in one. A buffer is used by one thread at a time.
// Allocation failure throws ZQ::Exception<std::bad_alloc> and leaves the buffer unchanged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zq/base/Allocator.h"
#include "zq/base/Exception.h"
#include "zq/base/Result.h"

namespace ZQ {

struct IBuffer {
  // Bytes in use.
  virtual uint32_t GetSize() const = 0;
  // Gives the buffer n bytes without keeping its contents; returns the size afterwards.
  virtual uint32_t Allocate(uint32_t n) = 0;
  // Gives the buffer n bytes, keeping the first min(n, old size); returns the size.
  virtual uint32_t SetSize(uint32_t n) = 0;
  // Sets `length` bytes from `offset` (length < 0: up to the size) to `value`.
  // E_INVALIDARG, writing nothing, when the range passes the size.
  virtual ZQRESULT Fill(uint8_t value, uint32_t offset, int32_t length) = 0;
  // The same with 16-bit units; the offset is in bytes, `count` in units (count < 0: as many
  // whole units as fit before the size).
  virtual ZQRESULT Fill16(uint16_t value, uint32_t offset, int32_t count) = 0;
  // Bytes allocated.
  virtual uint32_t GetCapacity() const = 0;
  // The first byte; null when no block is held.
  virtual void* GetData() const = 0;

 protected:
  ~IBuffer() = default;
};

// Alloc is the function that yields the allocator; every framework buffer uses the system
// allocator. Align is the alignment of the data (at most the heap's own).
template <uint32_t Granule, uint32_t Slack, uint32_t Align = 8, class P = char*,
          IAllocator* (*Alloc)() = &GetSystemAllocator>
class BufferT : public virtual IBuffer {
  static_assert(Granule > 0, "a buffer grows in whole granules");
  static_assert(Align <= alignof(std::max_align_t), "the heap gives at most max_align_t");
  static_assert(std::is_pointer_v<P>, "P is the pointer type of the data");

 public:
  static constexpr uint32_t kGranule = Granule;
  static constexpr uint32_t kShrinkThreshold = std::max(Granule - 1, Slack);

  BufferT() = default;
  // A buffer of `size` bytes. A reserve above the size allocates exactly `reserve` bytes
  // first; it survives only while reserve - size <= the shrink threshold.
  BufferT(uint32_t size, uint32_t reserve, bool zeroFill) {
    if (size < reserve) {
      m_data = static_cast<P>(Obtain(reserve));
      m_capacity = reserve;
    }
    SetSize(size);
    if (zeroFill && m_size != 0) std::memset(m_data, 0, m_size);
  }
  BufferT(const BufferT&) = delete;
  BufferT& operator=(const BufferT&) = delete;
  virtual ~BufferT() {
    if (m_data != nullptr) Alloc()->Free(m_data);
  }

  uint32_t GetSize() const final { return m_size; }
  uint32_t GetCapacity() const final { return m_capacity; }
  void* GetData() const final { return m_data; }
  P GetTypedData() const { return m_data; }

  uint32_t Allocate(uint32_t n) final {
    if (n > 0) {
      const uint32_t capacity = GranuleMultiple(n);
      if (capacity != m_capacity) {
        // The old contents are not kept; the new block is obtained first so that a failure
        // leaves the buffer as it was.
        void* block = Obtain(capacity);
        if (m_data != nullptr) Alloc()->Free(m_data);
        m_data = static_cast<P>(block);
        m_capacity = capacity;
      }
      m_size = n;
      return n;
    }
    Release();
    return m_size;
  }

  uint32_t SetSize(uint32_t n) final {
    if (m_capacity == 0) return Allocate(n);
    if (m_capacity < n || m_capacity - n > kShrinkThreshold) {
      const uint32_t capacity = GranuleMultiple(n);
      if (capacity == 0) {
        Release();
        return 0;
      }
      void* block = Alloc()->Reallocate(m_data, capacity);
      if (block == nullptr) ThrowBadAlloc();
      m_data = static_cast<P>(block);
      m_capacity = capacity;
    }
    m_size = n;
    return n;
  }

  // Gives the buffer n bytes (n at least the size), keeping its contents, and never shrinks
  // the block: one too small for n grows to G(max(n, atLeast)). For containers that grow by
  // more than one step at a time (the pointer arrays); SetSize's rule is unchanged.
  uint32_t Grow(uint32_t n, uint32_t atLeast) {
    if (n > m_capacity) {
      const uint32_t capacity = GranuleMultiple(std::max(n, atLeast));
      void* block = m_data == nullptr ? Obtain(capacity) : Alloc()->Reallocate(m_data, capacity);
      if (block == nullptr) ThrowBadAlloc();
      m_data = static_cast<P>(block);
      m_capacity = capacity;
    }
    m_size = std::max(m_size, n);
    return m_size;
  }

  ZQRESULT Fill(uint8_t value, uint32_t offset, int32_t length) final {
    uint64_t bytes;
    if (length < 0) {
      if (offset > m_size) return E_INVALIDARG;
      bytes = m_size - offset;
    } else {
      if (uint64_t(offset) + uint64_t(length) > m_size) return E_INVALIDARG;
      bytes = uint64_t(length);
    }
    if (bytes != 0) std::memset(Bytes() + offset, value, size_t(bytes));
    return S_OK;
  }

  ZQRESULT Fill16(uint16_t value, uint32_t offset, int32_t count) final {
    uint64_t units;
    if (count < 0) {
      if (offset > m_size) return E_INVALIDARG;
      units = (m_size - offset) / 2;
    } else {
      if (uint64_t(offset) + 2 * uint64_t(count) > m_size) return E_INVALIDARG;
      units = uint64_t(count);
    }
    unsigned char* at = Bytes() + offset;
    for (uint64_t i = 0; i < units; ++i, at += 2) std::memcpy(at, &value, 2);
    return S_OK;
  }

 private:
  // The smallest multiple of the granule not below n.
  static uint32_t GranuleMultiple(uint32_t n) {
    const uint64_t multiple = (uint64_t(n) + Granule - 1) / Granule * Granule;
    if (multiple > UINT32_MAX) ThrowBadAlloc();
    return uint32_t(multiple);
  }
  static void* Obtain(uint32_t bytes) {
    void* block = Alloc()->Allocate(bytes);
    if (block == nullptr) ThrowBadAlloc();
    return block;
  }
  void Release() {
    if (m_data != nullptr) Alloc()->Free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
  }
  unsigned char* Bytes() const { return reinterpret_cast<unsigned char*>(m_data); }

  // The data pointer is also the block the allocator returned (the heap aligns it).
  P m_data = nullptr;
  uint32_t m_size = 0;      // bytes in use
  uint32_t m_capacity = 0;  // bytes allocated; 0 exactly when no block is held
};

}  // namespace ZQ
