/*
 * Checks how the channels of a group list are walked in contiguous stretches. A set mask bit takes
 * a channel out; runs cover only the channels left, while spans ignore masks and break at group
 * ends. Two lists are walked side by side with one cursor each: the step function places both
 * cursors and returns a length, and the caller advances the offsets by it until the length is 0.
 */
#include "cadrel/engine/ChannelRun.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cadrel/engine/GroupFixtures.h"

namespace cadrel {
namespace {

ChannelGroup Group(uint64_t channels, uint32_t mask) {
  return testing::Group(testing::k16LE, channels, mask);
}

TEST(ChannelRunTest, NextChannelRun) {
  struct Case {
    const char* what;
    uint64_t channels;
    uint32_t mask;
    uint32_t start;
    bool found;
    uint32_t first;
    uint32_t length;
  };
  const Case cases[] = {
      {"one masked channel splits the group", 3, 0b010, 0, true, 0, 1},
      {"second run after the masked channel", 3, 0b010, 1, true, 2, 1},
      {"nothing after the last channel", 3, 0b010, 3, false, 0, 0},
      {"no mask: the whole group", 5, 0, 0, true, 0, 5},
      {"all 32 channels", 32, 0, 0, true, 0, 32},
      {"32 channels, last masked", 32, 0x80000000, 0, true, 0, 31},
      {"32 channels, only the last masked left", 32, 0x80000000, 31, false, 0, 0},
      {"mask bits beyond the group are ignored", 4, 0xF0, 1, true, 1, 3},
      {"every channel masked", 3, 0b111, 0, false, 0, 0},
      {"start 32 ends the walk", 32, 0, 32, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t first = 99;
    uint32_t length = 99;
    ASSERT_EQ(NextChannelRun(Group(c.channels, c.mask), c.start, first, length), c.found);
    if (!c.found) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(length, c.length);
  }
  const ChannelGroup groups[] = {Group(3, 0b010), Group(2, 0), Group(4, 0b0101)};
  // The groups have 2, 1 and 2 runs: channels 0 and 2, channels 0 to 1, then channels 1 and 3.
  EXPECT_EQ(CountChannelRuns({3, groups}), 5u);
}

struct Step {
  uint64_t groupA;
  uint32_t offsetA;
  uint64_t groupB;
  uint32_t offsetB;
  uint32_t length;
  bool operator==(const Step&) const = default;
};

template <class Next>
std::vector<Step> Walk(const ChannelGroupList& a, const ChannelGroupList& b, Next next) {
  std::vector<Step> steps;
  ChannelCursor ca;
  ChannelCursor cb;
  while (uint32_t length = next(a, ca, b, cb)) {
    steps.push_back({ca.group, ca.offset, cb.group, cb.offset, length});
    ca.offset += length;
    cb.offset += length;
    // A step function that never returned 0 would loop here for good; the walk gives up after 101
    // steps, and the comparison with the expected steps then fails.
    if (steps.size() > 100) break;
  }
  return steps;
}

TEST(ChannelRunTest, WalkingTwoListsSideBySide) {
  // Active source channels: 0, 1, 3. Active destination channels: 0, 1 | 1, 2.
  const ChannelGroup source[] = {Group(4, 0b0100)};
  const ChannelGroup destination[] = {Group(2, 0), Group(3, 0b001)};
  // The second run is one channel long because source channel 3 is the last one; destination
  // channel 2 stays unpaired, as the walk ends with the list that runs out first.
  const std::vector<Step> runs = Walk({1, source}, {2, destination}, NextCommonRun);
  const std::vector<Step> expectedRuns = {{0, 0, 0, 0, 2}, {0, 3, 1, 1, 1}};
  EXPECT_EQ(runs, expectedRuns);

  // Spans ignore masks and break at every group boundary of either list.
  const ChannelGroup left[] = {Group(3, 0b111), Group(2, 0)};
  const ChannelGroup right[] = {Group(2, 0), Group(3, 0)};
  const std::vector<Step> spans = Walk({2, left}, {2, right}, NextCommonSpan);
  const std::vector<Step> expectedSpans = {{0, 0, 0, 0, 2}, {0, 2, 1, 0, 1}, {1, 0, 1, 1, 2}};
  EXPECT_EQ(spans, expectedSpans);
}

TEST(ChannelRunTest, ActiveChannelQueries) {
  const ChannelGroup groups[] = {Group(3, 0b111), Group(4, 0b0011)};
  const ChannelGroupList list{2, groups};
  EXPECT_EQ(CountChannels(list), 7u);
  EXPECT_EQ(CountActiveChannels(list), 2u);
  EXPECT_FALSE(IsChannelActive(list, 0));
  EXPECT_FALSE(IsChannelActive(list, 3));
  // This index counts across the whole list, so 5 is channel 5 - 3 = 2 of the second group, the
  // one FirstActiveChannel reports below as group 1, channel 2.
  EXPECT_TRUE(IsChannelActive(list, 5));
  EXPECT_FALSE(IsChannelActive(list, 7));
  uint64_t group = 0;
  uint32_t channel = 0;
  ASSERT_EQ(FirstActiveChannel(list, group, channel), kResultOk);
  EXPECT_EQ(group, 1u);
  EXPECT_EQ(channel, 2u);
  EXPECT_EQ(FirstActiveChannel({1, groups}, group, channel), kResultFail);
  EXPECT_TRUE(HasMaskedChannels(list));
  // With 32 channels the mask is used to its full width, and shifting a 32-bit value by 32 is
  // undefined in C++, so this size needs a check of its own.
  const ChannelGroup full = Group(32, 0);
  EXPECT_FALSE(HasMaskedChannels({1, &full}));
}

}  // namespace
}  // namespace cadrel
