// RCPtrQueue.h: RCPtrQueue<T,N,Lock>, a first-in-first-out ring of counted objects that one
// or more producers fill for one consumer (the notification queues, the queue of parameter
// value sets that the device-control library reports).
//
// The ring is a pointer array of slots with a write index (the next slot to fill) and a read
// index (the oldest item). One slot always stays free, so S slots hold S - 1 items, and the
// item count is write - read, plus S when negative. A full ring neither refuses an item nor
// drops one: it grows by one slot inserted at the read index, which keeps every queued item
// in order. N is the ring's initial size and the allocation step of its slot block, not a
// limit.
//
// Threads: the owner provides the lock (a Mutex or a FastMutex) or none; the queue only takes
// and releases it around each operation and never creates or destroys it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/ThreadAnnotations.h"
#include "zq/base/RCPtrArray.h"

namespace ZQ {

template <class T, uint32_t N, class Lock>
class RCPtrQueue {
 public:
  using Ring = RCPtrArray<T, N, N>;

  // N empty slots; `lock` (may be null) belongs to the owner.
  explicit RCPtrQueue(Lock* lock) : m_ring(N, N), m_lock(lock) {}
  RCPtrQueue(const RCPtrQueue&) = delete;
  RCPtrQueue& operator=(const RCPtrQueue&) = delete;

  // Queues `item` (one reference more) and returns the number of items queued afterwards.
  int32_t Enqueue(const ConstRCPtr<T>& item) {
    Guard guard(m_lock);
    // A ring needs two slots, one of them always free. A ring of one slot (N = 1, or a ring
    // cut down from outside) holds no item, so it starts over like a ring without slots;
    // taken as it is, it would look full while empty.
    if (m_ring.GetCount() < 2) {
      m_ring.SetCount(2);
      m_writeIndex = 0;
      m_readIndex = 0;
    }
    if (CountLocked() == m_ring.GetCount() - 1) {
      // Full: open one slot in front of the oldest item. The items from the read index on
      // move up by one, and so do the indexes that name them, once the slot is there.
      m_ring.InsertAt(m_readIndex, RCPtr<T>());
      if (m_writeIndex > m_readIndex) ++m_writeIndex;
      m_readIndex = (m_readIndex + 1) % m_ring.GetCount();
    }
    // The indexes move only after the steps that may throw (the ring's growth, the copy of
    // an unshareable item), so a failed Enqueue leaves no index past the ring and no empty
    // slot counted as an item.
    m_ring.AsConst().GetAt(m_writeIndex) = item;
    m_writeIndex = (m_writeIndex + 1) % m_ring.GetCount();
    return int32_t(CountLocked());
  }

  // Takes the oldest item out; the queue's reference passes to the result and its slot is
  // null again. An empty queue throws the runtime error "ZQ::RCPtrQueue<T,N,Lock>::Dequeue"
  // and stays as it was. One consumer only: the emptiness test and the removal each hold
  // the lock on their own, so a second consumer could empty the queue in between.
  RCPtr<T> Dequeue() {
    if (GetCount() < 1) ThrowEmpty();
    Guard guard(m_lock);
    RCPtr<T> item = std::move(m_ring.AsMutable().GetAt(m_readIndex));
    m_readIndex = (m_readIndex + 1) % m_ring.GetCount();
    return item;
  }

  // Items queued; 0 for a ring without slots. Read under the lock: a producer may be
  // growing the ring meanwhile.
  uint32_t GetCount() const {
    Guard guard(m_lock);
    return m_ring.GetCount() == 0 ? 0 : CountLocked();
  }

  // The slots and indexes, for the owner.
  const Ring& GetRing() const { return m_ring; }
  Ring& GetRing() { return m_ring; }
  uint32_t GetReadIndex() const { return m_readIndex; }
  uint32_t GetWriteIndex() const { return m_writeIndex; }

 private:
  class Guard {
   public:
    explicit Guard(Lock* lock) NO_THREAD_SAFETY_ANALYSIS : m_lock(lock) {
      if (m_lock) m_lock->Lock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() NO_THREAD_SAFETY_ANALYSIS {
      if (m_lock) m_lock->Unlock();
    }

   private:
    Lock* m_lock;
  };

  [[noreturn]] static void ThrowEmpty() {
    const std::string function = "ZQ::RCPtrQueue<" + GetTypeName<T>() + "," + std::to_string(N) +
                                 "," + GetTypeName<Lock>() + ">::Dequeue";
    ThrowRuntimeError(SourceLocation{function.c_str(), __FILE__, __LINE__});
  }

  uint32_t CountLocked() const {
    const uint32_t size = m_ring.GetCount();
    return m_writeIndex >= m_readIndex ? m_writeIndex - m_readIndex
                                       : m_writeIndex + size - m_readIndex;
  }

  Ring m_ring;
  uint32_t m_writeIndex = 0;  // the slot the next Enqueue fills
  uint32_t m_readIndex = 0;   // the oldest item's slot
  Lock* const m_lock;         // the owner's; null for none
};

}  // namespace ZQ
