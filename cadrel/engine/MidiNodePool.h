// MidiNodePool.h: free lists of message nodes and buffer segments, shared by every cable of
// the MIDI manager. Nodes and segments are allocated (non-paged, tag 'PcNw') only when a
// free list is empty, and kept for reuse until the pool goes, so output allocates nothing
// in the steady state.
//
// Callable up to DISPATCH_LEVEL. Locks: "midi.pool.nodes" and "midi.pool.segments", each
// innermost (taken under a cable's locks, never holding another).
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/MidiMessageNode.h"
#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"

namespace cadrel {

class MidiNodePool {
 public:
  MidiNodePool() = default;
  MidiNodePool(const MidiNodePool&) = delete;
  MidiNodePool& operator=(const MidiNodePool&) = delete;

  // An empty node, or nullptr when the pool refuses.
  MidiMessageNode* AllocateNode() {
    MidiMessageNode* node = m_nodes.Allocate();
    if (node != nullptr) m_nodesOut.fetch_add(1, std::memory_order_relaxed);
    return node;
  }
  void FreeNode(MidiMessageNode* node) {
    if (node == nullptr) return;
    node->Reset(0, nullptr);
    m_nodes.Free(node);
    m_nodesOut.fetch_sub(1, std::memory_order_relaxed);
  }
  // Nodes handed out and not freed yet: 0 while no cable holds a message of any kind.
  uint32_t NodesOut() const { return m_nodesOut.load(std::memory_order_acquire); }
  MidiBufferSegment* AllocateSegment() { return m_segments.Allocate(); }
  void FreeSegment(MidiBufferSegment* segment) { m_segments.Free(segment); }
  void FreeSegments(MidiSegmentList& list) {
    while (MidiBufferSegment* segment = list.PopFront()) FreeSegment(segment);
  }

 private:
  // A locked free list of T, linked through T::next; frees what it holds when it goes.
  template <class T>
  class FreeList {
   public:
    explicit FreeList(const char* lockName) : m_lock(lockName) {}
    ~FreeList() {
      while (T* item = m_head) {
        m_head = item->next;
        kernel::PoolDelete(item, kMidiPoolTag);
      }
    }
    T* Allocate() {
      {
        kernel::SpinLockGuard guard(m_lock);
        if (T* item = m_head) {
          m_head = item->next;
          return item;
        }
      }
      return kernel::PoolNew<T>(kMidiPoolTag);
    }
    void Free(T* item) {
      if (item == nullptr) return;
      kernel::SpinLockGuard guard(m_lock);
      item->next = m_head;
      m_head = item;
    }

   private:
    kernel::SpinLock m_lock;
    T* m_head GUARDED_BY(m_lock) = nullptr;
  };

  FreeList<MidiMessageNode> m_nodes{"midi.pool.nodes"};
  std::atomic<uint32_t> m_nodesOut{0};
  FreeList<MidiBufferSegment> m_segments{"midi.pool.segments"};
};

}  // namespace cadrel
