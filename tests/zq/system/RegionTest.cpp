/*
 * Checks Region as a list of disjoint rectangles: union, subtraction, bounds, rounding of
 * fractional input and the counting of nodes. The geometry tests compare sorted lists of the exact
 * pieces, so another split of the same area fails them. The node counts are static, so the pool
 * test starts from the count it finds.
 */
#include "zq/system/Region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace ZQ {
namespace {

using Rect = std::array<int32_t, 4>;  // left, top, right, bottom

std::vector<Rect> Rects(const Region& region) {
  std::vector<Rect> rects;
  for (const Region::Node* n = region.First(); n != nullptr; n = n->next) {
    rects.push_back({n->left, n->top, n->right, n->bottom});
  }
  // Sorting frees the expected lists from the order in which the nodes are linked.
  std::sort(rects.begin(), rects.end());
  return rects;
}

TEST(RegionTest, UnionKeepsTheRectanglesDisjointAndTheNewOneWhole) {
  Region region;
  region.Union(0, 0, 0, 10);  // empty: ignored
  EXPECT_EQ(region.GetRectCount(), 0u);
  region.Union(0, 0, 10, 10);
  region.Union(5, 5, 15, 15);
  EXPECT_EQ(Rects(region), (std::vector<Rect>{{0, 0, 10, 5}, {0, 5, 5, 10}, {5, 5, 15, 15}}));
  int32_t l, t, r, b;
  ASSERT_TRUE(region.GetBounds(&l, &t, &r, &b));
  EXPECT_EQ((Rect{l, t, r, b}), (Rect{0, 0, 15, 15}));

  Region hole;
  hole.Union(0, 0, 10, 10);
  hole.Subtract(2, 2, 8, 8);
  EXPECT_EQ(Rects(hole),
            (std::vector<Rect>{{0, 0, 10, 2}, {0, 2, 2, 8}, {0, 8, 10, 10}, {8, 2, 10, 8}}));
  hole.Subtract(10, 0, 20, 10);  // touches an edge only
  EXPECT_EQ(hole.GetRectCount(), 4u);
  hole.Clear();
  EXPECT_FALSE(hole.GetBounds(&l, &t, &r, &b));
  EXPECT_EQ((Rect{l, t, r, b}), (Rect{0, 0, 0, 0}));
}

TEST(RegionTest, UnionRectRoundsHalfUpAndDropsWhatBecomesEmpty) {
  Region region;
  region.UnionRect({10.4, 20.5, 30.5, 0.4});  // left 10, top 21, right 41, bottom 21: empty
  EXPECT_EQ(region.GetRectCount(), 0u);
  // Position and size are rounded apart and then added: the right edge is 0 + 3 = 3, whereas
  // rounding -1.4 + 2.6 = 1.2 would give 1.
  region.UnionRect({-1.4, 0.49, 2.6, 3.5});  // values in (-1.5, 0.5) map to 0
  EXPECT_EQ(Rects(region), (std::vector<Rect>{{0, 0, 3, 4}}));
  region.UnionRect({1e300, 0, 1e300, 1});  // held within 32 bits: empty, no overflow
  EXPECT_EQ(region.GetRectCount(), 1u);
}

TEST(RegionTest, NodesBeyondThePoolComeFromTheHeapAndGoBackThere) {
  const uint32_t liveBefore = Region::PoolLiveCount();
  // One node per region brings the live total to kPoolSlots + 1, one more than the pool holds,
  // whatever was live before.
  std::vector<Region> regions(Region::kPoolSlots + 1 - liveBefore);
  for (size_t i = 0; i < regions.size(); ++i) regions[i].Union(0, 0, 1, 1);
  EXPECT_EQ(Region::PoolLiveCount(), Region::kPoolSlots + 1);
  EXPECT_EQ(Region::PoolHeapCount(), 1u);
  regions.back().Clear();
  EXPECT_EQ(Region::PoolHeapCount(), 0u);
  regions.clear();
  EXPECT_EQ(Region::PoolLiveCount(), liveBefore);
}

}  // namespace
}  // namespace ZQ
