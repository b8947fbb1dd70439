/*
 * Exercises the mix matrix through its public calls and checks that its redundant state stays in
 * step: the row table, the transposed column table and one identity bit and one zero bit per row.
 * Each test sizes its own matrix, changes gains one at a time, by row or by block, and hands the
 * result to a shared checker that rebuilds the flag words from the row table. Refused calls are
 * tried as well. The pool fault set in the first test lives outside the matrix, so it has to be
 * cleared again there.
 */
#include "cadrel/engine/MixMatrix.h"

#include <gtest/gtest.h>

#include <vector>

#include "cadrel/engine/LeafConverters.h"
#include "platform/kernel/Pool.h"

namespace cadrel {
namespace {

constexpr uint64_t kOne = kUnityGain;
constexpr uint64_t kHalf = 0x80000000;

// The transposed copy equals the transpose, and both flag words match the rows.
::testing::AssertionResult Consistent(const MixMatrix& m) {
  uint64_t identity = 0;
  uint64_t zero = 0;
  for (uint64_t r = 0; r < m.GetRowCount(); ++r) {
    bool isZero = true;
    bool isIdentity = r < m.GetColumnCount();
    for (uint64_t c = 0; c < m.GetColumnCount(); ++c) {
      const uint64_t gain = m.GetRowTable()[r][c];
      if (m.GetColumnTable()[c][r] != gain) {
        return ::testing::AssertionFailure() << "transposed (" << c << ", " << r << ") is stale";
      }
      isZero = isZero && gain == 0;
      isIdentity = isIdentity && gain == (r == c ? kOne : 0);
    }
    // Widening before the shift matters, because r can reach 63 and a bool would otherwise shift
    // as an int.
    zero |= uint64_t(isZero) << r;
    identity |= uint64_t(isIdentity) << r;
  }
  // Whole words are compared, so a stray bit at or above the row count fails too.
  if (m.GetZeroRowFlags() != zero || m.GetIdentityRowFlags() != identity) {
    return ::testing::AssertionFailure()
           << std::hex << "flags identity " << m.GetIdentityRowFlags() << " zero "
           << m.GetZeroRowFlags() << ", rows say " << identity << " and " << zero;
  }
  return ::testing::AssertionSuccess();
}

TEST(MixMatrixTest, ResizeStartsAsTheIdentityRoute) {
  MixMatrix m;
  ASSERT_TRUE(m.Resize(3, 2));
  EXPECT_TRUE(m.IsIdentityRow(0));
  EXPECT_TRUE(m.IsIdentityRow(1));
  EXPECT_TRUE(m.IsZeroRow(2));
  EXPECT_EQ(m.GetGain(2, 0), 0u);
  EXPECT_EQ(m.GetGain(2, 1), 0u);
  EXPECT_TRUE(Consistent(m));

  // A refused size keeps the earlier 3 x 2 matrix, unlike the failed allocation further down,
  // which loses the old contents.
  EXPECT_FALSE(m.Resize(65, 4));
  EXPECT_EQ(m.GetRowCount(), 3u);
  EXPECT_EQ(m.GetColumnCount(), 2u);
  EXPECT_TRUE(m.IsIdentityRow(1));

  EXPECT_TRUE(m.Resize(0, 4));
  EXPECT_EQ(m.GetRowCount(), 0u);
  EXPECT_EQ(m.GetRowTable(), nullptr);
  EXPECT_FALSE(m.SetGain(0, 0, kOne));

  // Out of pool memory: refused and left empty.
  ASSERT_TRUE(m.Resize(4, 4));
  kernel::FailNthAllocation(kernel::MakePoolTag("PcNw"), 3);
  EXPECT_FALSE(m.Resize(8, 8));
  kernel::ClearPoolFaults();
  EXPECT_EQ(m.GetRowCount(), 0u);
  EXPECT_EQ(m.GetColumnCount(), 0u);
}

TEST(MixMatrixTest, RowFlagsFollowEveryChange) {
  MixMatrix m;
  ASSERT_TRUE(m.Resize(4, 2));
  struct Case {
    const char* what;
    std::vector<uint64_t> gains;
    bool identity;
    bool zero;
  };
  // The cases run in order on the same row: the second must clear the identity bit left by the
  // first, and the fourth the zero bit set by the third.
  const Case cases[] = {
      {"unity on the diagonal stays identity", {kOne, 0}, true, false},
      {"half on the diagonal is no identity", {kHalf, 0}, false, false},
      {"all zero is a zero row", {0, 0}, false, true},
      {"unity off the diagonal is no identity", {0, kOne}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(m.SetRowGains(0, 0, c.gains.data(), c.gains.size()), kResultOk);
    EXPECT_EQ(m.IsIdentityRow(0), c.identity);
    EXPECT_EQ(m.IsZeroRow(0), c.zero);
    EXPECT_TRUE(Consistent(m));
  }
  // Rows at or beyond the column count can never be identity rows.
  ASSERT_TRUE(m.SetGain(3, 1, kOne));
  EXPECT_FALSE(m.IsIdentityRow(3));
  EXPECT_FALSE(m.IsZeroRow(3));
  EXPECT_TRUE(Consistent(m));

  const uint64_t two[] = {kOne, kOne};
  EXPECT_EQ(m.SetRowGains(4, 0, two, 1), kResultFail);
  // Column 1 plus two gains would end at 3, past the 2 columns. The next call shows that a start
  // column out of range is refused even with no gains to write.
  EXPECT_EQ(m.SetRowGains(0, 1, two, 2), kResultFail);
  EXPECT_EQ(m.SetRowGains(0, 3, two, 0), kResultFail);
  EXPECT_FALSE(m.SetGain(0, 2, kOne));
  EXPECT_TRUE(Consistent(m));
}

TEST(MixMatrixTest, RowsAbove31HaveFlagsOfTheirOwn) {
  MixMatrix m;
  ASSERT_TRUE(m.Resize(64, 40));
  EXPECT_TRUE(Consistent(m));
  // Row 32 is an identity row, row 0 too; silencing row 32 must not touch row 0.
  ASSERT_TRUE(m.SetGain(32, 32, 0));
  EXPECT_TRUE(m.IsZeroRow(32));
  EXPECT_TRUE(m.IsIdentityRow(0));
  EXPECT_FALSE(m.IsZeroRow(0));
  // Rows 40 to 63 have no diagonal element: zero rows, until one gets a gain.
  EXPECT_TRUE(m.IsZeroRow(63));
  ASSERT_TRUE(m.SetGain(63, 5, kHalf));
  EXPECT_FALSE(m.IsZeroRow(63));
  // Row 62 is the neighbour of row 63, and row 31 lies exactly 32 below it, where a bit index cut
  // to five bits would land.
  EXPECT_TRUE(m.IsZeroRow(62));
  EXPECT_TRUE(m.IsIdentityRow(31));
  EXPECT_TRUE(Consistent(m));
}

TEST(MixMatrixTest, FillBlockPatterns) {
  MixMatrix m;
  ASSERT_TRUE(m.Resize(4, 4));
  // Needs 33 bits, so a gain cut to 32 bits anywhere would show.
  const uint64_t v = 0x123456789;
  struct Case {
    const char* what;
    uint32_t pattern;
    uint64_t expected[2][2];
  };
  const Case cases[] = {
      {"constant", MixMatrix::kConstant, {{v, v}, {v, v}}},
      {"diagonal", MixMatrix::kDiagonal, {{v, 0}, {0, v}}},
      {"even checkerboard", MixMatrix::kEvenCheckerboard, {{v, 0}, {0, v}}},
      {"odd checkerboard", MixMatrix::kOddCheckerboard, {{0, v}, {v, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block covers rows 1 to 2 and columns 2 to 3. Patterns count from its corner: cell (1, 2)
    // gets v in the diagonal case although it is off the matrix diagonal. Cells outside the
    // pattern are written as 0, which removes the previous case's values.
    ASSERT_TRUE(m.FillBlock(1, 2, 2, 2, c.pattern, v));
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) EXPECT_EQ(m.GetGain(1 + i, 2 + j), c.expected[i][j]);
    }
    EXPECT_EQ(m.GetGain(1, 1), kOne);  // outside the block
    EXPECT_TRUE(Consistent(m));
  }
  EXPECT_FALSE(m.FillBlock(3, 2, 0, 1, MixMatrix::kConstant, v));
  EXPECT_FALSE(m.FillBlock(0, 1, 2, 3, MixMatrix::kConstant, v));
  EXPECT_FALSE(m.FillBlock(0, 1, 0, 1, 4, v));
  // The mix engine's set-up: clients on the diagonal, inputs silent.
  ASSERT_TRUE(m.FillBlock(0, 2, 0, 4, MixMatrix::kDiagonal, kOne));
  // Rows 2 and 3 still hold v and unity on their diagonals here, so the zero fill has to set both
  // zero bits and drop row 3's identity bit.
  ASSERT_TRUE(m.FillBlock(2, 2, 0, 4, MixMatrix::kConstant, 0));
  EXPECT_EQ(m.GetIdentityRowFlags(), 0b0011u);
  EXPECT_EQ(m.GetZeroRowFlags(), 0b1100u);
}

}  // namespace
}  // namespace cadrel
