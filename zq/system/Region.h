// Region.h: ZQ::Region, the framework's integer region: a set of disjoint axis-aligned
// rectangles in a singly linked list, with right and bottom exclusive.
//
// Union keeps the rectangles disjoint: it cuts the parts the new rectangle covers out of
// the region and adds the rectangle whole. The nodes come from one process-wide pool of 512
// slots with a ring of free indexes (nodes beyond it come from the heap and go back there),
// so the many short-lived regions of a paint do not hit the heap; the pool is guarded by one
// lock, while a region itself is used by one thread at a time. A region owns its nodes and
// is not copied.
//
// Beyond union and subtraction: intersection with another region, copying, offsets,
// normalization into sorted bands and the test of a rectangle of doubles, which invalidation
// and drawing use. Depends on the standard library and Rect.h only, so that it can be fuzzed
// on its own.
#pragma once

#include <cstdint>

#include "zq/system/Rect.h"

namespace ZQ {

class Region {
 public:
  struct Node {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    Node* next;
  };
  // The pool's fixed slots.
  static constexpr uint32_t kPoolSlots = 512;

  Region() = default;
  ~Region() { Clear(); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  // Adds the rectangle; one with left >= right or top >= bottom is ignored.
  void Union(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Adds a rectangle of doubles: left = x + 0.5 and top = y + 0.5 truncated toward zero,
  // right = left + (width + 0.5 truncated), bottom = top + (height + 0.5 truncated).
  void UnionRect(const RectT<double>& rect);
  // Removes the rectangle, cutting overlapped rectangles into at most four pieces each. The
  // removed pieces go to `collect` when given, else back to the pool. An empty rectangle
  // removes nothing.
  void Subtract(int32_t left, int32_t top, int32_t right, int32_t bottom, Region* collect = nullptr);
  // Subtract for every rectangle of `other`, in its list order.
  void SubtractRegion(const Region& other, Region* collect = nullptr);
  // Keeps only what lies inside `other`.
  void Intersect(const Region& other);
  // Copies the rectangles of `other` in, without merging (the result may overlap).
  void AppendRects(const Region& other);
  // Moves every rectangle. Coordinates saturate at the int32 range; a rectangle pressed flat
  // against its end is dropped.
  void Offset(int32_t dx, int32_t dy);
  // Sorts by top, then left, in bands of equal top and bottom, and merges rectangles that
  // touch side by side or one above the other with the same extent (a coalesced form, not a
  // minimal one). Overlaps (from AppendRects) are merged too.
  void Normalize();
  // Whether a rectangle overlaps (x, y, width, height) moved by the offset point, clamped to
  // [0, 2147483647] with its edges rounded half away from zero; false when that is empty or
  // any value is NaN.
  bool IntersectsRect(const RectT<double>& rect, double offsetX, double offsetY) const;
  bool IsEmpty() const { return m_first == nullptr; }
  // Returns every node to the pool; the region is empty.
  void Clear();

  uint32_t GetRectCount() const;
  // The bounding rectangle (left, top, right, bottom), or false and zeros when empty.
  bool GetBounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const;
  // The first node; walk with `next`.
  const Node* First() const { return m_first; }

  // Pool figures: nodes handed out and not yet returned, and those of them in heap memory.
  static uint32_t PoolLiveCount();
  static uint32_t PoolHeapCount();

 private:
  static Node* AllocNode();
  static void FreeNode(Node* node);
  void Push(int32_t left, int32_t top, int32_t right, int32_t bottom);

  Node* m_first = nullptr;
};

}  // namespace ZQ
