// Region operations beyond union: the pieces a subtraction collects, intersection, offsets,
// the rectangle test, normalization, and random sequences of operations checked against a bitmap.
#include "zq/system/Region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <string>
#include <vector>

namespace ZQ {
namespace {

// Half-open rectangle: right and bottom lie just outside, so (0,0,10,10) covers cells 0 to 9 on
// both axes. The defaulted comparison lets whole rectangles be compared in one assertion.
struct R {
  int32_t l, t, r, b;
  bool operator==(const R&) const = default;
};

// Copies the nodes in list order. Tests that use this without Sorted therefore pin the order too,
// as the Normalize cases do.
std::vector<R> Rects(const Region& region) {
  std::vector<R> out;
  for (const Region::Node* n = region.First(); n != nullptr; n = n->next) out.push_back({n->left, n->top, n->right, n->bottom});
  return out;
}

// Orders by top, then left, bottom and right, so that a test of the pieces does not depend on
// where a region links them in its list.
std::vector<R> Sorted(std::vector<R> rects) {
  std::sort(rects.begin(), rects.end(), [](const R& a, const R& b) {
    return std::tie(a.t, a.l, a.b, a.r) < std::tie(b.t, b.l, b.b, b.r);
  });
  return rects;
}

std::string Text(const std::vector<R>& rects) {
  std::string out;
  for (const R& r : rects) {
    out += "(" + std::to_string(r.l) + "," + std::to_string(r.t) + "," + std::to_string(r.r) + "," + std::to_string(r.b) + ")";
  }
  return out;
}

// Goes through Union, so the region stays disjoint even when the given rectangles overlap;
// overlapping content has to be built with AppendRects.
void Add(Region& region, std::initializer_list<R> rects) {
  for (const R& r : rects) region.Union(r.l, r.t, r.r, r.b);
}

// The fields start as 1, 2, 3, 4 so that the empty-region test can see GetBounds writing zeros
// even when it returns false. Pass `any` to get that return value.
R Bounds(const Region& region, bool* any = nullptr) {
  R b{1, 2, 3, 4};
  const bool found = region.GetBounds(&b.l, &b.t, &b.r, &b.b);
  if (any != nullptr) *any = found;
  return b;
}

TEST(RegionOperationsTest, UnionSubtractAndIntersectPieces) {
  Region region;
  region.Union(0, 0, 0, 10);
  EXPECT_TRUE(region.IsEmpty());

  region.Union(0, 0, 10, 10);
  // The newer rectangle stays whole and the older one gives way: (0,0,10,10) loses the shared 5 by
  // 5 corner and is left as a top strip and a left piece. The areas add up as 50 + 25 + 100 = 175.
  region.Union(5, 5, 15, 15);
  EXPECT_EQ(Text(Sorted(Rects(region))), "(0,0,10,5)(0,5,5,10)(5,5,15,15)");

  Region cut;
  Add(cut, {{0, 0, 10, 10}});
  Region removed;
  // A hole in the middle leaves up to four pieces: full-width strips above and below, and side
  // pieces only as tall as the hole. Here 20 + 12 + 12 + 20 = 64, which is 100 less the 36 cells
  // collected in `removed`.
  cut.Subtract(2, 2, 8, 8, &removed);
  EXPECT_EQ(Text(Sorted(Rects(cut))), "(0,0,10,2)(0,2,2,8)(8,2,10,8)(0,8,10,10)");
  EXPECT_EQ(Text(Rects(removed)), "(2,2,8,8)");

  // Touching edges do not overlap; an empty rectangle removes nothing.
  cut.Subtract(10, 0, 20, 10);
  cut.Subtract(0, 10, 10, 20);
  cut.Subtract(5, 0, 5, 10);
  cut.Subtract(1, 1, 1, 1);
  EXPECT_EQ(cut.GetRectCount(), 4u);

  Region a, b;
  Add(a, {{0, 0, 10, 10}});
  Add(b, {{5, 5, 20, 20}});
  a.Intersect(b);
  EXPECT_EQ(Text(Rects(a)), "(5,5,10,10)");
  // The region is its own argument here and in the subtraction below, so both operations must cope
  // with changing the list they are reading from.
  a.Intersect(a);
  EXPECT_EQ(Text(Rects(a)), "(5,5,10,10)");
  a.SubtractRegion(a);
  EXPECT_TRUE(a.IsEmpty());
}

TEST(RegionOperationsTest, BoundsOffsetAndRectangleTest) {
  Region region;
  bool any = true;
  EXPECT_EQ(Bounds(region, &any), R(0, 0, 0, 0));
  EXPECT_FALSE(any);

  region.Union(10, 10, 20, 20);
  region.Union(30, 5, 40, 12);
  EXPECT_EQ(Bounds(region), R(10, 5, 40, 20));
  region.Offset(-10, 5);
  EXPECT_EQ(Bounds(region), R(0, 10, 30, 25));

  struct Case {
    double x, y, w, h, ox, oy;
    bool hit;
  };
  const double nan = std::nan("");
  // The region now holds (0, 15, 10, 25) and (20, 10, 30, 17).
  const Case cases[] = {
      {5, 15, 1, 1, 0, 0, true},
      {0, 0, 10, 10, 5, 10, true},        // moved by the offset onto the first rectangle
      {10, 10, 10, 20, 0, 0, false},      // between the two rectangles
      {5, 15, 1e-16, 5, 0, 0, false},     // too narrow
      {-20, -20, 10, 10, 0, 0, false},    // wholly negative: clamped to 0, empty
      {-20, 0, 30, 30, 0, 0, true},       // clamped to start at 0
      {9.4, 15, 0.5, 5, 0, 0, true},      // 9.4..9.9 rounds to 9..10: inside
      {10.5, 15, 0.4, 5, 0, 0, false},    // 10.5..10.9 rounds to 11..11: empty
      {nan, 15, 5, 5, 0, 0, false},
      {5, 15, nan, 5, 0, 0, false},
      {5, 15, 5, 5, 0, nan, false},
      {-HUGE_VAL, 15, HUGE_VAL, 5, 0, 0, false},
      {1e300, 15, 5, 5, 0, 0, false},
      {5, 15, 1e300, 1e300, 0, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(region.IntersectsRect({c.x, c.y, c.w, c.h}, c.ox, c.oy), c.hit) << c.x << " " << c.y << " " << c.w;
  }

  // Offsets saturate at the coordinate range; what is pressed flat there is dropped.
  Region edge, far;
  Add(edge, {{0, 0, 10, 10}, {2147483640, 0, 2147483647, 5}});
  // Both edges of each rectangle are pushed to 2147483647, leaving zero width, so neither
  // survives.
  edge.Offset(2147483647, 0);
  EXPECT_TRUE(edge.IsEmpty());
  Add(far, {{-5, 0, 10, 10}});
  // Only the left edge saturates: -5 stops at the minimum while 10 moves fully to -2147483638, so
  // the width shrinks from 15 to 10.
  far.Offset(INT32_MIN, 0);
  EXPECT_EQ(Text(Rects(far)), "(-2147483648,0,-2147483638,10)");
}

TEST(RegionOperationsTest, NormalizeMergesIntoSortedBands) {
  struct Case {
    std::vector<R> in;
    const char* out;
  };
  // A band is a row of rectangles with the same top and bottom. Rectangles that touch within a
  // band are joined, and equal spans in touching bands are joined vertically. In the L shape the
  // cut falls at y = 5, where the covered span changes from 0..10 to 0..5.
  const Case cases[] = {
      {{{0, 0, 5, 5}, {5, 0, 10, 5}}, "(0,0,10,5)"},
      {{{0, 0, 5, 5}, {0, 5, 5, 10}}, "(0,0,5,10)"},
      {{{20, 0, 30, 5}, {0, 0, 10, 5}, {0, 10, 5, 12}}, "(0,0,10,5)(20,0,30,5)(0,10,5,12)"},
      // An L shape cut into bands: the tall piece's upper part joins the band beside it.
      {{{0, 0, 5, 10}, {5, 0, 10, 5}}, "(0,0,10,5)(0,5,5,10)"},
      // A plus sign of five pieces becomes three bands.
      {{{5, 0, 10, 5}, {0, 5, 5, 10}, {5, 5, 10, 10}, {10, 5, 15, 10}, {5, 10, 10, 15}},
       "(5,0,10,5)(0,5,15,10)(5,10,10,15)"},
  };
  for (const Case& c : cases) {
    Region region;
    for (const R& r : c.in) region.Union(r.l, r.t, r.r, r.b);
    region.Normalize();
    EXPECT_EQ(Text(Rects(region)), c.out) << Text(c.in);
  }

  // Overlapping rectangles put in with AppendRects come out disjoint.
  Region overlapping, right;
  Add(overlapping, {{0, 0, 10, 10}});
  Add(right, {{5, 0, 15, 10}});
  overlapping.AppendRects(right);
  // Appending a region to itself must stop at the nodes it held before the call; two rectangles
  // become four, and the list does not grow without end.
  overlapping.AppendRects(overlapping);
  EXPECT_EQ(overlapping.GetRectCount(), 4u);
  overlapping.Normalize();
  EXPECT_EQ(Text(Rects(overlapping)), "(0,0,15,10)");
}

// Random sequences of operations on regions inside a small area, each checked against a
// bitmap of the same area after every step: the covered cells, disjointness (except right
// after AppendRects), no empty rectangles, the bounds, the rectangle test, the pieces a
// subtraction collects, and the sorted banded form after Normalize.
constexpr int kMin = -16;
// Random rectangles use coordinates 0 to 32 only, which leaves 16 cells on every side for Offset
// to move into.
constexpr int kSide = 64;  // the model covers [-16, 48) on both axes

using Bitmap = std::vector<uint8_t>;

// Marks each covered cell with 1, where cell (x, y) has index (y - kMin) * kSide + (x - kMin); (0,
// 0) is therefore 16 * 64 + 16 = 1040. The flag `overlapping` is only ever set to true, so the
// caller must start it as false. The checks are EXPECT because GoogleTest allows ASSERT only in
// functions that return void.
Bitmap Paint(const Region& region, bool* overlapping = nullptr) {
  Bitmap cells(kSide * kSide, 0);
  for (const Region::Node* n = region.First(); n != nullptr; n = n->next) {
    EXPECT_TRUE(n->left < n->right && n->top < n->bottom) << "empty rectangle";
    EXPECT_TRUE(n->left >= kMin && n->right <= kMin + kSide && n->top >= kMin && n->bottom <= kMin + kSide);
    for (int y = n->top; y < n->bottom; ++y) {
      for (int x = n->left; x < n->right; ++x) {
        uint8_t& cell = cells[(y - kMin) * kSide + (x - kMin)];
        if (cell != 0 && overlapping != nullptr) *overlapping = true;
        cell = 1;
      }
    }
  }
  return cells;
}

class Model {
 public:
  explicit Model(uint32_t seed) : m_random(seed) {}

  int Coord() { return std::uniform_int_distribution<int>(0, 32)(m_random); }
  // Returns 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
  R Rect() {
    int l = Coord(), r = Coord(), t = Coord(), b = Coord();
    if (Pick(8) != 0) {  // mostly proper rectangles, sometimes empty or inverted ones
      if (l > r) std::swap(l, r);
      if (t > b) std::swap(t, b);
    }
    return {l, t, r, b};
  }
  // Clips to the model's area. An empty or inverted rectangle runs no loop and changes nothing,
  // which is the behaviour expected of Union and Subtract for the same input.
  static void Fill(Bitmap& cells, const R& r, uint8_t value) {
    for (int y = std::max(r.t, kMin); y < std::min(r.b, kMin + kSide); ++y) {
      for (int x = std::max(r.l, kMin); x < std::min(r.r, kMin + kSide); ++x) cells[(y - kMin) * kSide + (x - kMin)] = value;
    }
  }
  // Builds a region and its bitmap side by side from one to four rectangles. The bitmap is sized
  // here, so callers may pass an empty one, and the region can still end up empty when no
  // rectangle drawn is proper.
  void RandomRegion(Region& region, Bitmap& cells) {
    cells.assign(kSide * kSide, 0);
    for (int i = Pick(4); i >= 0; --i) {
      const R r = Rect();
      region.Union(r.l, r.t, r.r, r.b);
      Fill(cells, r, 1);
    }
  }

 private:
  std::mt19937 m_random;
};

// Checks the form Normalize promises: strict order by top then left, no touching neighbours in one
// band, and no two rectangles of equal span stacked edge to edge. The vertical check needs all
// pairs, since other rectangles may stand between the two in the list. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void CheckBanded(const Region& region, const std::string& where) {
  const std::vector<R> rects = Rects(region);
  for (size_t i = 1; i < rects.size(); ++i) {
    const R& a = rects[i - 1];
    const R& b = rects[i];
    ASSERT_TRUE(a.t < b.t || (a.t == b.t && a.l < b.l)) << where << Text(rects);
    ASSERT_FALSE(a.t == b.t && a.b == b.b && a.r == b.l) << where << " unmerged neighbours " << Text(rects);
  }
  for (const R& a : rects) {
    for (const R& b : rects) {
      ASSERT_FALSE(a.b == b.t && a.l == b.l && a.r == b.r) << where << " unmerged above " << Text(rects);
    }
  }
}

TEST(RegionOperationsTest, RandomOperationsMatchABitmap) {
  // The node pool is shared by all regions, so the count is taken before any region of this test
  // exists and compared once they are all gone. A difference at the end means that an operation
  // lost nodes or freed too many.
  const uint32_t liveBefore = Region::PoolLiveCount();
  // The fixed seed makes a failure repeatable: the round, step and operation in the message lead
  // back to the same state.
  Model model(20261214);
  for (int round = 0; round < 1000; ++round) {
    Region region;
    Bitmap expected(kSide * kSide, 0);
    for (int step = 0; step < 16; ++step) {
      const int op = model.Pick(8);
      // Drawn for every operation, even those that do not use it, so each step starts with the
      // same two draws.
      const R r = model.Rect();
      const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step) + " op " + std::to_string(op);
      switch (op) {
        case 0:
        case 1:
          region.Union(r.l, r.t, r.r, r.b);
          Model::Fill(expected, r, 1);
          break;
        case 2: {
          Region collected;
          Bitmap before = expected;
          // Half of these steps pass null, which covers subtraction without collecting;
          // `collected` then stays empty and the comparison below is skipped.
          region.Subtract(r.l, r.t, r.r, r.b, model.Pick(2) ? &collected : nullptr);
          Model::Fill(expected, r, 0);
          if (!collected.IsEmpty()) {
            bool overlap = false;
            const Bitmap removed = Paint(collected, &overlap);
            EXPECT_FALSE(overlap) << where;
            // The collected cells must be those covered before and not after. Cells hold 0 or 1,
            // so `before & !expected` gives 1 for such a cell alone.
            for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(removed[i], before[i] & !expected[i]) << where;
          }
          break;
        }
        case 3: {
          Bitmap other;
          Region o;
          model.RandomRegion(o, other);
          region.Intersect(o);
          for (size_t i = 0; i < expected.size(); ++i) expected[i] &= other[i];
          break;
        }
        case 4: {
          Bitmap other;
          Region o;
          model.RandomRegion(o, other);
          region.SubtractRegion(o);
          for (size_t i = 0; i < expected.size(); ++i) expected[i] &= !other[i];
          break;
        }
        case 5: {
          Bitmap other;
          Region o;
          model.RandomRegion(o, other);
          region.AppendRects(o);
          for (size_t i = 0; i < expected.size(); ++i) expected[i] |= other[i];
          // Has to come before the shared checks after the switch, which demand disjoint
          // rectangles after every operation.
          region.Normalize();  // AppendRects may overlap; Normalize must give a disjoint form
          CheckBanded(region, where);
          break;
        }
        case 6: {
          // Moves that keep what the region covers inside the model.
          int minX = kSide, minY = kSide, maxX = -1, maxY = -1;
          for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
              if (expected[y * kSide + x] == 0) continue;
              minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
          }
          // The draw gives -8 to 8, and the clamp limits it to the free columns on each side. With
          // covered columns 3 to 60 the move stays within -3 to 3. An empty region has nothing to
          // keep inside and simply moves by 3.
          const int mx = maxX < 0 ? 3 : std::clamp(model.Pick(17) - 8, -minX, kSide - 1 - maxX);
          const int my = maxY < 0 ? 3 : std::clamp(model.Pick(17) - 8, -minY, kSide - 1 - maxY);
          region.Offset(mx, my);
          // A second bitmap is needed because shifting in place could overwrite cells that have
          // not been read yet.
          Bitmap moved(kSide * kSide, 0);
          for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
              if (expected[y * kSide + x] != 0) moved[(y + my) * kSide + (x + mx)] = 1;
            }
          }
          expected.swap(moved);
          break;
        }
        case 7:
          region.Normalize();
          CheckBanded(region, where);
          break;
      }
      bool overlap = false;
      const Bitmap painted = Paint(region, &overlap);
      ASSERT_FALSE(overlap) << where << " " << Text(Rects(region));
      ASSERT_EQ(painted, expected) << where << " " << Text(Rects(region));

      // Bounds and the rectangle test against the bitmap.
      int minX = kSide, minY = kSide, maxX = -1, maxY = -1;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          if (expected[y * kSide + x] == 0) continue;
          minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
      }
      bool any = false;
      const R bounds = Bounds(region, &any);
      ASSERT_EQ(any, maxX >= 0) << where;
      if (maxX >= 0) {
        // Converts bitmap indexes to coordinates, plus 1 for the exclusive right and bottom edges:
        // a single covered column 20 gives left 4 and right 5.
        EXPECT_EQ(bounds, R(minX + kMin, minY + kMin, maxX + kMin + 1, maxY + kMin + 1)) << where;
      }
      const R probe = model.Rect();
      bool hit = false;
      // Starts at 0 because IntersectsRect clamps there, so covered cells at negative coordinates
      // do not count. An inverted probe runs no loop and expects a miss, matching the negative
      // width or height passed below.
      for (int y = std::max(probe.t, 0); y < probe.b; ++y) {
        for (int x = std::max(probe.l, 0); x < probe.r; ++x) hit = hit || expected[(y - kMin) * kSide + (x - kMin)] != 0;
      }
      EXPECT_EQ(region.IntersectsRect({double(probe.l), double(probe.t), double(probe.r - probe.l), double(probe.b - probe.t)}, 0, 0), hit) << where;
    }
  }
  EXPECT_EQ(Region::PoolLiveCount(), liveBefore);
}

}  // namespace
}  // namespace ZQ
