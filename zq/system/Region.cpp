#include "zq/system/Region.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

void Region::Subtract(int32_t left, int32_t top, int32_t right, int32_t bottom, Region* collect) {
  // An empty rectangle can still pass the overlap test (its left inside a node's span) and
  // would cut the node into pieces, some of them empty.
  if (left >= right || top >= bottom) return;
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
    if (collect != nullptr) {
      q->next = collect->m_first;
      collect->m_first = q;
    } else {
      FreeNode(q);
    }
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

namespace {

struct Box {
  int32_t left, top, right, bottom;
};

}  // namespace

void Region::SubtractRegion(const Region& other, Region* collect) {
  if (&other == this) {
    // Everything goes; walking the list being cut would not end well.
    if (collect != nullptr && collect != this) collect->AppendRects(*this);
    Clear();
    return;
  }
  for (const Node* o = other.m_first; o != nullptr; o = o->next) {
    Subtract(o->left, o->top, o->right, o->bottom, collect);
  }
}

void Region::Intersect(const Region& other) {
  if (&other == this) return;
  Region inside;
  SubtractRegion(other, &inside);
  Clear();
  m_first = inside.m_first;
  inside.m_first = nullptr;
}

void Region::AppendRects(const Region& other) {
  if (&other == this) {
    Region copy;
    copy.AppendRects(other);
    AppendRects(copy);
    return;
  }
  for (const Node* o = other.m_first; o != nullptr; o = o->next) Push(o->left, o->top, o->right, o->bottom);
}

void Region::Offset(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  Node** link = &m_first;
  while (Node* n = *link) {
    n->left = Clamped(int64_t(n->left) + dx);
    n->right = Clamped(int64_t(n->right) + dx);
    n->top = Clamped(int64_t(n->top) + dy);
    n->bottom = Clamped(int64_t(n->bottom) + dy);
    if (n->left >= n->right || n->top >= n->bottom) {
      *link = n->next;
      FreeNode(n);
    } else {
      link = &n->next;
    }
  }
}

void Region::Normalize() {
  std::vector<Box> boxes;
  for (const Node* n = m_first; n != nullptr; n = n->next) {
    if (n->left < n->right && n->top < n->bottom) boxes.push_back({n->left, n->top, n->right, n->bottom});
  }

  // Bands: the strips between consecutive distinct tops and bottoms. Each band's spans are
  // the rectangles crossing it, sorted by left, with overlapping or touching ones merged; a
  // span equal to one of the band just above, and touching it, extends that rectangle down.
  std::vector<int32_t> edges;
  edges.reserve(boxes.size() * 2);
  for (const Box& b : boxes) {
    edges.push_back(b.top);
    edges.push_back(b.bottom);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.top < b.top; });

  std::vector<Box> out;
  std::vector<size_t> open;  // rectangles ending at the current band's top, by left
  std::vector<size_t> nextOpen;
  std::vector<std::pair<int32_t, int32_t>> spans;
  std::vector<const Box*> active;  // rectangles crossing the current band
  size_t nextBox = 0;
  for (size_t band = 0; band + 1 < edges.size(); ++band) {
    const int32_t y0 = edges[band];
    const int32_t y1 = edges[band + 1];
    active.erase(std::remove_if(active.begin(), active.end(), [&](const Box* b) { return b->bottom <= y0; }),
                 active.end());
    while (nextBox < boxes.size() && boxes[nextBox].top <= y0) active.push_back(&boxes[nextBox++]);
    spans.clear();
    for (const Box* b : active) spans.emplace_back(b->left, b->right);
    std::sort(spans.begin(), spans.end());
    size_t merged = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
      if (merged > 0 && spans[i].first <= spans[merged - 1].second) {
        spans[merged - 1].second = std::max(spans[merged - 1].second, spans[i].second);
      } else {
        spans[merged++] = spans[i];
      }
    }
    spans.resize(merged);
    nextOpen.clear();
    size_t o = 0;
    for (const auto& [left, right] : spans) {
      while (o < open.size() && out[open[o]].left < left) ++o;
      if (o < open.size() && out[open[o]].left == left && out[open[o]].right == right && out[open[o]].bottom == y0) {
        out[open[o]].bottom = y1;
        nextOpen.push_back(open[o]);
      } else {
        out.push_back({left, y0, right, y1});
        nextOpen.push_back(out.size() - 1);
      }
    }
    open.swap(nextOpen);
  }
  std::sort(out.begin(), out.end(),
            [](const Box& a, const Box& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });

  // Rebuild the list in that order, reusing the nodes already held.
  Node* spare = m_first;
  m_first = nullptr;
  Node** tail = &m_first;
  for (const Box& b : out) {
    Node* node = spare;
    if (node != nullptr) {
      spare = spare->next;
    } else {
      node = AllocNode();
    }
    *node = Node{b.left, b.top, b.right, b.bottom, nullptr};
    *tail = node;
    tail = &node->next;
  }
  while (spare != nullptr) {
    Node* next = spare->next;
    FreeNode(spare);
    spare = next;
  }
}

bool Region::IntersectsRect(const RectT<double>& rect, double offsetX, double offsetY) const {
  constexpr double kEpsilon = 2.220446049250313e-16;
  constexpr double kMax = 2147483647.0;
  const double startX = rect.x + offsetX;
  const double endX = startX + rect.width;
  const double startY = rect.y + offsetY;
  const double endY = startY + rect.height;
  // A NaN anywhere makes the rectangle empty (the clamps below would swallow it).
  if (std::isnan(endX) || std::isnan(endY)) return false;
  const double x0 = std::max(0.0, startX);
  const double x1 = std::min(kMax, endX);
  if (x1 - x0 <= kEpsilon) return false;
  const double y0 = std::max(0.0, startY);
  const double y1 = std::min(kMax, endY);
  if (y1 - y0 <= kEpsilon) return false;
  // Both ends now lie in [0, 2147483647], so the rounded values fit.
  const auto left = int32_t(std::round(x0));
  const auto right = int32_t(std::round(x1));
  const auto top = int32_t(std::round(y0));
  const auto bottom = int32_t(std::round(y1));
  for (const Node* n = m_first; n != nullptr; n = n->next) {
    if (Overlaps(n->left, n->right, left, right) && Overlaps(n->top, n->bottom, top, bottom)) return true;
  }
  return false;
}

}  // namespace ZQ
