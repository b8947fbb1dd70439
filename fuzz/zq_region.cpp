// Fuzz target for the rectangle region.
//
// The input is a program of region operations, five bytes each (operation, then four
// coordinates of 0..63 plus a shift), run on a region and on a bitmap of the same area.
// Properties after every operation:
//   - the region covers exactly the bitmap's cells, with no empty and no overlapping
//     rectangles;
//   - the pieces a subtraction collects are exactly what it removed;
//   - GetBounds and IntersectsRect agree with the bitmap;
//   - after Normalize the rectangles are sorted by top, then left, and no neighbours that
//     could merge are left side by side or one above the other;
//   - the node pool gets every node back at the end.
// Offsets at the limits of int32 go to a second region, which must saturate and never
// produce empty rectangles.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "zq/system/Region.h"

namespace {

using ZQ::Region;

constexpr int kMin = -64;
constexpr int kSide = 192;  // the model covers [-64, 128) on both axes

using Bitmap = std::vector<uint8_t>;

void Fill(Bitmap& cells, int l, int t, int r, int b, uint8_t value) {
  for (int y = std::max(t, kMin); y < std::min(b, kMin + kSide); ++y) {
    for (int x = std::max(l, kMin); x < std::min(r, kMin + kSide); ++x) cells[(y - kMin) * kSide + (x - kMin)] = value;
  }
}

Bitmap Paint(const Region& region) {
  Bitmap cells(kSide * kSide, 0);
  for (const Region::Node* n = region.First(); n != nullptr; n = n->next) {
    FUZZ_CHECK(n->left < n->right && n->top < n->bottom);
    FUZZ_CHECK(n->left >= kMin && n->right <= kMin + kSide && n->top >= kMin && n->bottom <= kMin + kSide);
    for (int y = n->top; y < n->bottom; ++y) {
      for (int x = n->left; x < n->right; ++x) {
        uint8_t& cell = cells[(y - kMin) * kSide + (x - kMin)];
        FUZZ_CHECK(cell == 0);
        cell = 1;
      }
    }
  }
  return cells;
}

void CheckNormalized(const Region& region) {
  std::vector<const Region::Node*> rects;
  for (const Region::Node* n = region.First(); n != nullptr; n = n->next) rects.push_back(n);
  for (size_t i = 1; i < rects.size(); ++i) {
    const Region::Node& a = *rects[i - 1];
    const Region::Node& b = *rects[i];
    FUZZ_CHECK(a.top < b.top || (a.top == b.top && a.left < b.left));
    FUZZ_CHECK(!(a.top == b.top && a.bottom == b.bottom && a.right == b.left));
  }
  for (const Region::Node* a : rects) {
    for (const Region::Node* b : rects) FUZZ_CHECK(!(a->bottom == b->top && a->left == b->left && a->right == b->right));
  }
}

void Run(const uint8_t* data, size_t size) {
  Region region;
  Region other;  // built up by some operations and used by the region-wide ones
  Region far;    // offsets at the limits of the coordinate range
  Bitmap expected(kSide * kSide, 0);
  Bitmap otherCells(kSide * kSide, 0);
  for (size_t at = 0; at + 5 <= size && at < 5 * 64; at += 5) {
    const uint8_t op = data[at] % 11;
    const int l = data[at + 1] % 64, t = data[at + 2] % 64, r = data[at + 3] % 64, b = data[at + 4] % 64;
    switch (op) {
      case 0:
        region.Union(l, t, r, b);
        if (l < r && t < b) Fill(expected, l, t, r, b, 1);
        break;
      case 1:
      case 2: {
        Region collected;
        const Bitmap before = expected;
        region.Subtract(l, t, r, b, op == 1 ? &collected : nullptr);
        if (l < r && t < b) Fill(expected, l, t, r, b, 0);
        if (op == 1) {
          const Bitmap removed = Paint(collected);
          for (size_t i = 0; i < removed.size(); ++i) FUZZ_CHECK(removed[i] == (before[i] & !expected[i]));
        }
        break;
      }
      case 3:
        other.Union(l, t, r, b);
        if (l < r && t < b) Fill(otherCells, l, t, r, b, 1);
        break;
      case 4:
        region.Intersect(other);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] &= otherCells[i];
        break;
      case 5:
        region.SubtractRegion(other);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] &= !otherCells[i];
        break;
      case 6:
        region.AppendRects(other);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] |= otherCells[i];
        region.Normalize();
        CheckNormalized(region);
        break;
      case 7: {
        // Shifts keep what the region covers inside the model.
        int minX = kSide, minY = kSide, maxX = -1, maxY = -1;
        for (int y = 0; y < kSide; ++y) {
          for (int x = 0; x < kSide; ++x) {
            if (expected[y * kSide + x] == 0) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
          }
        }
        const int dx = maxX < 0 ? l - 32 : std::clamp(l - 32, -minX, kSide - 1 - maxX);
        const int dy = maxY < 0 ? t - 32 : std::clamp(t - 32, -minY, kSide - 1 - maxY);
        region.Offset(dx, dy);
        Bitmap moved(kSide * kSide, 0);
        for (int y = 0; y < kSide; ++y) {
          for (int x = 0; x < kSide; ++x) {
            if (expected[y * kSide + x] == 0) continue;
            const int mx = x + dx, my = y + dy;
            if (mx >= 0 && mx < kSide && my >= 0 && my < kSide) moved[my * kSide + mx] = 1;
          }
        }
        expected.swap(moved);
        break;
      }
      case 8:
        region.Normalize();
        CheckNormalized(region);
        break;
      case 9: {
        int32_t left, top, right, bottom;
        int minX = kSide, minY = kSide, maxX = -1, maxY = -1;
        for (int y = 0; y < kSide; ++y) {
          for (int x = 0; x < kSide; ++x) {
            if (expected[y * kSide + x] == 0) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
          }
        }
        FUZZ_CHECK(region.GetBounds(&left, &top, &right, &bottom) == (maxX >= 0));
        if (maxX >= 0) {
          FUZZ_CHECK(left == minX + kMin && top == minY + kMin && right == maxX + kMin + 1 && bottom == maxY + kMin + 1);
        }
        bool hit = false;
        for (int y = t; y < b; ++y) {
          for (int x = l; x < r; ++x) hit = hit || expected[(y - kMin) * kSide + (x - kMin)] != 0;
        }
        FUZZ_CHECK(region.IntersectsRect({double(l), double(t), double(r - l), double(b - t)}, 0, 0) == hit);
        break;
      }
      case 10: {
        far.Union(l * 0x2000000 - 0x40000000, t, l * 0x2000000 - 0x40000000 + r, t + b);
        const int32_t dx = (l & 1) ? INT32_MAX - r : INT32_MIN + b;
        far.Offset(dx, (t & 1) ? INT32_MAX : 0);
        for (const Region::Node* n = far.First(); n != nullptr; n = n->next) {
          FUZZ_CHECK(n->left < n->right && n->top < n->bottom);
        }
        break;
      }
    }
    FUZZ_CHECK(Paint(region) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t live = Region::PoolLiveCount();
  Run(data, size);
  FUZZ_CHECK(Region::PoolLiveCount() == live);
  return 0;
}
