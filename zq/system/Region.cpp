#include "zq/system/Region.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

namespace ZQ {

namespace {

// The process-wide node pool: a block of kPoolSlots nodes created on the first allocation,
// and a ring of the free slot indexes. Never destroyed, so regions in static storage may
// still free their nodes at exit.
struct NodePool {
  std::mutex lock;
  std::unique_ptr<Region::Node[]> slots;  // kPoolSlots nodes, or null
  std::unique_ptr<uint32_t[]> ring;       // free slot indexes
  uint32_t capacity = 0;                  // kPoolSlots once the block exists
  uint32_t freeCount = 0;
  uint32_t head = 0;  // ring position of the next index handed out
  uint32_t live = 0;  // nodes handed out, pool and heap
  uint32_t heap = 0;  // of those, nodes in heap memory
  bool started = false;
};

NodePool& Pool() {
  static NodePool* pool = new NodePool;
  return *pool;
}

// [a0, a1) and [b0, b1) share a point.
bool Overlaps(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  return b0 < a0 ? a0 < b1 : b0 < a1;
}

// value + 0.5 truncated toward zero, held within 32 bits (NaN is 0) so that no conversion
// or sum overflows.
int64_t RoundedCoordinate(double value) {
  const double rounded = std::trunc(value + 0.5);
  if (!(rounded == rounded)) return 0;
  return int64_t(std::clamp(rounded, double(INT32_MIN), double(INT32_MAX)));
}

int32_t Clamped(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

Region::Node* Region::AllocNode() {
  NodePool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (!pool.started) {
    pool.started = true;
    pool.slots.reset(new (std::nothrow) Node[kPoolSlots]);
    pool.ring.reset(new (std::nothrow) uint32_t[kPoolSlots]);
    if (pool.slots && pool.ring) {
      for (uint32_t i = 0; i < kPoolSlots; ++i) pool.ring[i] = i;
      pool.capacity = kPoolSlots;
      pool.freeCount = kPoolSlots;
    }
  }
  Node* node;
  if (pool.freeCount > 0) {
    node = &pool.slots[pool.ring[pool.head]];
    pool.head = (pool.head + 1) % pool.capacity;
    --pool.freeCount;
  } else {
    node = new Node;
    ++pool.heap;
  }
  ++pool.live;
  *node = Node{0, 0, 0, 0, nullptr};
  return node;
}

void Region::FreeNode(Node* node) {
  NodePool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  const uintptr_t offset = uintptr_t(node) - uintptr_t(pool.slots.get());
  const uintptr_t index = offset / sizeof(Node);
  if (pool.capacity > 0 && pool.freeCount < pool.capacity && offset % sizeof(Node) == 0 &&
      index < pool.capacity) {
    pool.ring[(pool.head + pool.freeCount) % pool.capacity] = uint32_t(index);
    ++pool.freeCount;
  } else {
    delete node;
    --pool.heap;
  }
  --pool.live;
}

uint32_t Region::PoolLiveCount() {
  std::lock_guard<std::mutex> guard(Pool().lock);
  return Pool().live;
}

uint32_t Region::PoolHeapCount() {
  std::lock_guard<std::mutex> guard(Pool().lock);
  return Pool().heap;
}

void Region::Push(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Node* node = AllocNode();
  *node = Node{left, top, right, bottom, m_first};
  m_first = node;
}

void Region::Subtract(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Pieces go to the head of the list, ahead of the walk, so they are not examined again.
  Node** link = &m_first;
  while (Node* q = *link) {
    if (!Overlaps(q->left, q->right, left, right) || !Overlaps(q->top, q->bottom, top, bottom)) {
      link = &q->next;
      continue;
    }
    const bool atHead = link == &m_first;
    if (q->top < top) {
      Push(q->left, q->top, q->right, top);
      q->top = top;
    }
    if (bottom < q->bottom) {
      Push(q->left, bottom, q->right, q->bottom);
      q->bottom = bottom;
    }
    if (q->left < left) {
      Push(q->left, q->top, left, q->bottom);
      q->left = left;
    }
    if (right < q->right) {
      Push(right, q->top, q->right, q->bottom);
      q->right = right;
    }
    // q is now exactly the overlap. When it was first, the pieces now stand before it.
    if (atHead) {
      link = &m_first;
      while (*link != q) link = &(*link)->next;
    }
    *link = q->next;
    FreeNode(q);
  }
}

void Region::Union(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (left >= right || top >= bottom) return;
  Subtract(left, top, right, bottom);
  Push(left, top, right, bottom);
}

void Region::UnionRect(const RectT<double>& rect) {
  const int64_t left = RoundedCoordinate(rect.x);
  const int64_t top = RoundedCoordinate(rect.y);
  Union(Clamped(left), Clamped(top), Clamped(left + RoundedCoordinate(rect.width)),
        Clamped(top + RoundedCoordinate(rect.height)));
}

void Region::Clear() {
  while (Node* node = m_first) {
    m_first = node->next;
    FreeNode(node);
  }
}

uint32_t Region::GetRectCount() const {
  uint32_t count = 0;
  for (const Node* node = m_first; node != nullptr; node = node->next) ++count;
  return count;
}

bool Region::GetBounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const {
  *left = *top = *right = *bottom = 0;
  if (m_first == nullptr) return false;
  *left = m_first->left;
  *top = m_first->top;
  *right = m_first->right;
  *bottom = m_first->bottom;
  for (const Node* node = m_first->next; node != nullptr; node = node->next) {
    *left = std::min(*left, node->left);
    *top = std::min(*top, node->top);
    *right = std::max(*right, node->right);
    *bottom = std::max(*bottom, node->bottom);
  }
  return true;
}

}  // namespace ZQ
