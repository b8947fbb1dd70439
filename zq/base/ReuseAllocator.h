// ReuseAllocator.h: a pool for the objects of one class that are created and destroyed at a
// high rate (variant values, notification parameters, timed data).
//
// The class's own operator new and delete take their memory from the pool: each object gets
// a heap block of its own the first time, and once destroyed its block waits on a free list
// for the next object of the class. Blocks go back to the heap only when the pool itself is
// destroyed. The free list is a stack: the most recently freed block is reused first, and a
// freed block reads 0x7D until then.
//
// N is the step, in entries, by which the block list and the free list grow; it is not a
// number of objects created in advance. Neither list gives its storage back before the pool
// goes: the free list keeps room for as many blocks as were ever free at once, so an object
// created and destroyed in turn costs the lists no heap call. ListAlloc yields the allocator
// of the lists' storage.
//
// A pool decides by size whether a block is its own: a request for sizeof(T) bytes is
// served from the pool, any other size (a larger class derived from T) from the heap, and a
// release is routed the same way by the size that the sized operator delete passes.
//
// Threads: a locked pool serialises Allocate and Free with a FastMutex and may be used from
// any thread; an unlocked pool belongs to one thread.
//
// Lifetime: the pool of a class (PooledAllocation below) is created on first use and never
// destroyed, so that objects with static storage duration may release into it during the
// program's exit in any order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kernel/ThreadAnnotations.h"
#include "zq/base/ArrayBuffer.h"
#include "zq/base/Exception.h"
#include "zq/base/FastMutex.h"

namespace ZQ {

template <class T, uint32_t N, IAllocator* (*ListAlloc)() = &GetSystemAllocator>
class ReuseAllocator {
  static_assert(N > 0, "the lists grow in steps of N entries");

 public:
  // Byte that fills a freed object's storage until it is handed out again.
  static constexpr unsigned char kFreedFill = 0x7D;

  explicit ReuseAllocator(bool locked) : m_lock(locked ? new FastMutex : nullptr) {}
  ReuseAllocator(const ReuseAllocator&) = delete;
  ReuseAllocator& operator=(const ReuseAllocator&) = delete;

  // Gives every block back to the heap, from the last to the first. Objects still in use
  // are not destroyed: their storage simply goes.
  virtual ~ReuseAllocator() {
    for (uint32_t i = m_blocks.GetCount(); i-- > 0;) delete m_blocks[i];
    m_blocks.SetCount(0);
    m_free.SetCount(0);
    delete m_lock;
  }

  void* Allocate(size_t size) {
    if (size != sizeof(T)) {
      void* block = std::malloc(size == 0 ? 1 : size);
      if (block == nullptr) ThrowBadAlloc();
      return block;
    }
    Guard guard(m_lock);
    uint32_t index;
    if (m_freeCount != 0) {
      index = m_free[--m_freeCount];
    } else {
      index = m_blocks.GetCount();
      if (index >= uint32_t(INT32_MAX)) ThrowBadAlloc();
      Buf* block = new (std::nothrow) Buf;
      if (block == nullptr) ThrowBadAlloc();
      block->index = int32_t(index);
      try {
        m_blocks.Add(block);
      } catch (...) {
        delete block;
        throw;
      }
    }
    Buf* block = m_blocks[index];
    block->freePosition = -1;
    return block->object;
  }

  // `size` is what the sized operator delete passes: sizeof(T) for the pool's own blocks.
  void Free(void* object, size_t size) {
    if (object == nullptr) return;
    if (size != sizeof(T)) {
      std::free(object);
      return;
    }
    Guard guard(m_lock);
    Buf* block = BlockOf(object);
    const uint32_t index = uint32_t(block->index);
    if (index >= m_blocks.GetCount() || m_blocks[index] != block || block->freePosition != -1) {
      // Not a block of this pool in use: a caller's fault. Leave it alone rather than
      // corrupt the lists.
      return;
    }
    if (m_freeCount == m_free.GetCount()) {
      // The list grows, and stays that long: its count only marks how much is free.
      try {
        m_free.SetCount(m_freeCount + 1);
      } catch (const std::bad_alloc&) {
        // No room to list it: the block stays out of use until the pool goes.
        return;
      }
    }
    m_free[m_freeCount] = index;
    block->freePosition = int32_t(m_freeCount++);
    std::memset(block->object, kFreedFill, sizeof(T));
  }

  // Blocks created so far, and how many of them wait on the free list.
  uint32_t GetBlockCount() const {
    Guard guard(m_lock);
    return m_blocks.GetCount();
  }
  uint32_t GetFreeCount() const {
    Guard guard(m_lock);
    return m_freeCount;
  }

 private:
  static constexpr size_t kObjectAlign = std::max<size_t>(alignof(T), 8);

  // One heap block per object. The index lies before the object storage; the pool finds the
  // block of an object it handed out by the storage's fixed offset.
  struct Buf {
    int32_t freePosition;  // -1 while the object is in use, else its place on the free list
    int32_t index;         // the block's place in the block list
    alignas(kObjectAlign) unsigned char object[sizeof(T)];
  };

  static Buf* BlockOf(void* object) {
    return reinterpret_cast<Buf*>(static_cast<unsigned char*>(object) - offsetof(Buf, object));
  }

  class Guard {
   public:
    explicit Guard(FastMutex* lock) NO_THREAD_SAFETY_ANALYSIS : m_lock(lock) {
      if (m_lock) m_lock->Lock();
    }
    ~Guard() NO_THREAD_SAFETY_ANALYSIS {
      if (m_lock) m_lock->Unlock();
    }

   private:
    FastMutex* m_lock;
  };

  ArrayBuffer<Buf*, N, 1600, 1, 8, ListAlloc> m_blocks;  // every block ever created, by index
  // Indexes of free blocks, used as a stack: the first m_freeCount entries; the entries
  // beyond are room kept for later.
  ArrayBuffer<uint32_t, N, 1600, 1, 8, ListAlloc> m_free;
  uint32_t m_freeCount = 0;
  FastMutex* const m_lock;  // owned; null for an unlocked pool
};

// Gives a class pooled allocation: derive T from PooledAllocation<T, N, Locked>. Classes
// derived from T share the pool; those larger than T are served by the heap.
template <class T, uint32_t N, bool Locked>
class PooledAllocation {
 public:
  static void* operator new(size_t size) { return GetPool().Allocate(size); }
  static void operator delete(void* object, size_t size) { GetPool().Free(object, size); }

  // The class's pool: created on first use, never destroyed.
  static ReuseAllocator<T, N>& GetPool() {
    static ReuseAllocator<T, N>* const pool = new ReuseAllocator<T, N>(Locked);
    return *pool;
  }
};

}  // namespace ZQ
