// The buffer-size choice: position maths, refused ranges, both presentations, and one
// announcement per user action.
#include "panel/views/BufferSizeModel.h"

#include "tests/panel/ViewFakes.h"

namespace ZQ::test {
namespace {

VariantFast Range(int32_t minimum, int32_t maximum, int32_t step) {
  return ArrayOf({Int(minimum), Int(maximum), Int(step)});
}

TEST(BufferSizeModelTest, PositionsOfRanges) {
  struct Case {
    int32_t minimum, maximum, step;
    uint32_t count;
    std::vector<std::pair<uint32_t, uint32_t>> positionToSize;
    std::vector<std::pair<uint32_t, uint32_t>> sizeToPosition;
  };
  const Case cases[] = {
      {64, 4096, -1, 7, {{0, 64}, {2, 256}, {6, 4096}, {7, 4096}, {1000, 4096}},
       {{1, 0}, {64, 0}, {65, 1}, {256, 2}, {4096, 6}, {100000, 6}}},
      // The last position shows the maximum where the doubling passes it.
      {64, 4000, -1, 7, {{5, 2048}, {6, 4000}}, {{3000, 6}, {4000, 6}}},
      {64, 4096, 32, 127, {{0, 64}, {6, 256}, {126, 4096}}, {{256, 6}, {250, 6}, {4096, 126}}},
      // 64 + 3 * 100 = 364 passes 350: four positions, the last 350.
      {64, 350, 100, 4, {{2, 264}, {3, 350}}, {{300, 3}}},
      {256, 256, 32, 1, {{0, 256}, {5, 256}}, {{1, 0}, {9999, 0}}},
      // Sizes near the top of the 32-bit range do not wrap.
      {0x40000000, 0x7FFFFFFF, -1, 2, {{1, 0x7FFFFFFF}}, {{0x7FFFFFFF, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " step " << c.step);
    BufferSizeBench bench;
    ASSERT_EQ(bench.model.SetRange(Range(c.minimum, c.maximum, c.step)), 0);
    EXPECT_EQ(bench.model.PositionCount(), c.count);
    for (auto [position, size] : c.positionToSize) EXPECT_EQ(bench.model.SizeAtPosition(position), size);
    for (auto [size, position] : c.sizeToPosition) EXPECT_EQ(bench.model.PositionOfSize(size), position);
  }
}

TEST(BufferSizeModelTest, RefusedRangesChangeNothing) {
  const VariantFast refused[] = {
      ArrayOf({Int(64), Int(4096)}),                  // two elements
      Int(64),                                        // no array
      Range(64, 4096, -2),                            // step below -1
      Range(4096, 64, -1),                            // minimum above maximum
      Range(-64, 4096, 32),                           // negative
      Range(64, 4096, 0),                             // equal steps that never end
      Range(0, 4096, -1),                             // powers of two from 0 never end
      Range(1, 100000, 1),                            // more positions than kept
      ArrayOf({Int(64), VariantFast(), Int(-1)}),     // an empty element
  };
  BufferSizeBench bench;
  ASSERT_EQ(bench.model.SetRange(Range(64, 4096, -1)), 0);
  bench.model.SetBufferSize(512);
  const std::vector<std::string> items = bench.list.items;
  for (const VariantFast& range : refused) {
    SCOPED_TRACE(Utf8(range.ToString()));
    EXPECT_EQ(bench.model.SetRange(range), E_INVALIDARG);
    EXPECT_EQ(bench.model.PositionCount(), 7u);
    EXPECT_EQ(bench.model.CurrentPosition(), 3u);
    EXPECT_TRUE(bench.model.IsPowersOfTwo());
    EXPECT_EQ(bench.list.items, items);
  }
  EXPECT_TRUE(bench.announced.empty());
}

TEST(BufferSizeModelTest, PowersOfTwoAreAListOfTheSizesTheyChoose) {
  BufferSizeBench bench;
  ASSERT_EQ(bench.model.SetRange(Range(64, 4000, -1)), 0);
  EXPECT_TRUE(bench.powersOfTwo);
  EXPECT_EQ(bench.list.items,
            (std::vector<std::string>{"64", "128", "256", "512", "1024", "2048", "4000"}));
  EXPECT_EQ(bench.model.SetRange(Range(64, 4000, -1)), 1);

  // A size the device reports is shown, not announced.
  EXPECT_EQ(bench.model.SetBufferSize(256), 0);
  EXPECT_EQ(bench.model.SetBufferSize(256), 1);
  EXPECT_EQ(bench.list.selected, 2);
  EXPECT_TRUE(bench.announced.empty());

  // The user's choice: announced once, the size it shows.
  bench.list.Choose(6);
  EXPECT_EQ(bench.announced, std::vector<uint32_t>{4000});
  EXPECT_EQ(bench.valueText, "4000");
}

TEST(BufferSizeModelTest, NewRangeKeepsTheSizeWithoutAnnouncing) {
  BufferSizeBench bench;
  ASSERT_EQ(bench.model.SetRange(Range(64, 4096, -1)), 0);
  bench.model.SetBufferSize(512);
  ASSERT_EQ(bench.model.SetRange(Range(128, 2048, -1)), 0);
  EXPECT_EQ(bench.model.CurrentPosition(), 2u);
  EXPECT_EQ(bench.list.selected, 2);
  // Into equal steps: the same size on the slider.
  ASSERT_EQ(bench.model.SetRange(Range(64, 4096, 32)), 0);
  EXPECT_FALSE(bench.powersOfTwo);
  EXPECT_EQ(bench.slider.count, 127u);
  EXPECT_EQ(bench.slider.position, 14u);
  EXPECT_EQ(bench.valueText, "512");
  // One size of a step range is a one-item list.
  ASSERT_EQ(bench.model.SetRange(Range(256, 256, 32)), 0);
  EXPECT_TRUE(bench.powersOfTwo);
  EXPECT_EQ(bench.list.items, std::vector<std::string>{"256"});
  EXPECT_EQ(bench.model.SetRange(Range(256, 256, 32)), 1);
  EXPECT_TRUE(bench.announced.empty());
}

TEST(BufferSizeModelTest, EqualStepsAnnounceOncePerAction) {
  BufferSizeBench bench;
  ASSERT_EQ(bench.model.SetRange(Range(64, 4096, 32)), 0);
  bench.model.SetBufferSize(224);  // position 5
  ASSERT_EQ(bench.model.CurrentPosition(), 5u);

  bench.model.Step(+1);
  EXPECT_EQ(bench.announced, std::vector<uint32_t>{256});
  EXPECT_EQ(bench.valueText, "256");

  // A drag moves the label and announces only at its end.
  bench.announced.clear();
  bench.slider.Move(10, false);
  bench.slider.Move(12, false);
  EXPECT_TRUE(bench.announced.empty());
  EXPECT_EQ(bench.valueText, "448");
  bench.slider.Move(12, true);
  EXPECT_EQ(bench.announced, std::vector<uint32_t>{448});

  // The ends: no step past them, nothing announced.
  bench.announced.clear();
  bench.model.SetBufferSize(4096);
  bench.model.Step(+1);
  bench.model.SetBufferSize(64);
  bench.model.Step(-1);
  EXPECT_TRUE(bench.announced.empty());
  EXPECT_EQ(bench.model.CurrentPosition(), 0u);
  // The list does not act in the slider presentation, nor the steps in the list's.
  bench.list.Choose(0);
  EXPECT_TRUE(bench.announced.empty());
  ASSERT_EQ(bench.model.SetRange(Range(64, 4096, -1)), 0);
  bench.model.Step(+1);
  EXPECT_TRUE(bench.announced.empty());
}

}  // namespace
}  // namespace ZQ::test
