/*
 * Checks how ExpandRangeReply turns the raw bytes of a range reply into a flat list of sample
 * rates. Reply builds the bytes, a 16-bit count followed by 12-byte subranges, and Expand runs
 * them through the engine and copies the result into a vector that can be compared. A table of
 * cases covers stepping, malformed replies and limits, while two further tests pin the debug
 * output and the pool accounting, including a failed allocation.
 */
#include "cadrel/engine/SampleRateRange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/DebugPrintCapture.h"

namespace cadrel {
namespace {

struct Subrange {
  uint32_t minimum, maximum, resolution;
};

// Shifting emits the low byte first whatever the host's byte order: 44100 (0xAC44) becomes 44 AC
// 00 00.
void PutLe32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

// A reply whose count field says `claimed` (default: the subranges given) and which holds
// `subranges`.
std::vector<uint8_t> Reply(std::vector<Subrange> subranges, int claimed = -1) {
  // Any negative `claimed` means the true count, so 0 can still be claimed explicitly.
  uint32_t count = claimed < 0 ? uint32_t(subranges.size()) : uint32_t(claimed);
  std::vector<uint8_t> bytes = {uint8_t(count), uint8_t(count >> 8)};
  for (const Subrange& s : subranges) {
    PutLe32(bytes, s.minimum);
    PutLe32(bytes, s.maximum);
    PutLe32(bytes, s.resolution);
  }
  return bytes;
}

// The copy is made while `list` still owns its block, so the returned vector outlives the pool
// memory.
std::vector<uint32_t> Expand(const std::vector<uint8_t>& reply) {
  PoolArray<uint32_t> list = ExpandRangeReply(reply.data(), uint32_t(reply.size()));
  return std::vector<uint32_t>(list.Data(), list.Data() + list.Count());
}

// `count` includes `first`: Steps(1000, 1000, 30) ends at 30000.
std::vector<uint32_t> Steps(uint32_t first, uint32_t step, uint32_t count) {
  std::vector<uint32_t> rates;
  for (uint32_t i = 0; i < count; ++i) rates.push_back(first + i * step);
  return rates;
}

TEST(SampleRateRangeTest, RepliesExpandIntoRateLists) {
  std::vector<uint8_t> cut = Reply({{44100, 44100, 0}, {48000, 48000, 0}});
  cut.resize(cut.size() - 1);  // the second subrange lacks its last byte
  // 30 + 30 + 4 = 64 rates, so the third range of the capped case ends at 204000.
  std::vector<uint32_t> capped = Steps(1000, 1000, 30);
  for (uint32_t rate : Steps(101000, 1000, 30)) capped.push_back(rate);
  for (uint32_t rate : Steps(201000, 1000, 4)) capped.push_back(rate);
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    std::vector<uint32_t> rates;
  };
  // Ranges of up to 32 steps are listed in full; 8000 to 200000 by 4000 would give 49, so only
  // standard rates on that grid remain, and 44100 is not one. The ceiling is 0xFFFFFF and must be
  // applied before steps are counted: otherwise the last range would count as wide and lose its
  // two rates.
  const Case cases[] = {
      {"one discrete rate", Reply({{44100, 44100, 0}}), {44100}},
      {"discrete rates in reply order", Reply({{48000, 48000, 0}, {44100, 44100, 0}}),
       {48000, 44100}},
      {"a range in steps", Reply({{44100, 48000, 3900}}), {44100, 48000}},
      {"the last step falls short of the maximum", Reply({{32000, 48000, 7000}}),
       {32000, 39000, 46000}},
      {"resolution 0 is the minimum alone", Reply({{44100, 96000, 0}}), {44100}},
      {"minimum above maximum is skipped", Reply({{96000, 48000, 1}, {44100, 44100, 0}}),
       {44100}},
      {"count beyond the bytes received", Reply({{48000, 48000, 0}}, 5), {48000}},
      {"a subrange cut short is not read", cut, {44100}},
      {"32 rates are still expanded", Reply({{1000, 32000, 1000}}), Steps(1000, 1000, 32)},
      {"a wide range keeps its standard rates", Reply({{8000, 192000, 1}}),
       {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 176400,
        192000}},
      {"only the standard rates on the grid", Reply({{8000, 200000, 4000}}),
       {8000, 16000, 24000, 32000, 48000, 64000, 96000, 192000}},
      {"the list stops at 64 rates",
       Reply({{1000, 30000, 1000}, {101000, 130000, 1000}, {201000, 230000, 1000}}), capped},
      {"rates beyond the ceiling are dropped",
       Reply({{900000000, 900000000, 0}, {48000, 48000, 0}, {0xFFFFFF, 0xFFFFFFFF, 0}}),
       {48000, 0xFFFFFF}},
      {"a range is cut at the ceiling", Reply({{0xFFFFF0, 0xFFFFFFF0, 8}}),
       {0xFFFFF0, 0xFFFFF8}},
      {"empty reply", {}, {}},
      {"a count and no subranges", Reply({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Expand(c.reply), c.rates);
  }
}

TEST(SampleRateRangeTest, EachSubrangeAndRateIsPrinted) {
  // Must exist before the expansion, whose prints it collects.
  kernel::DebugPrintCapture capture;
  EXPECT_EQ(Expand(Reply({{44100, 48000, 3900}})).size(), 2u);
  EXPECT_EQ(capture.Text(),
            "Entry number 0, Min = 44100, Max 48000, Res 3900 \n"
            "Number of sample rates: 2\n"
            "Added sample rate 44100\n"
            "Added sample rate 48000\n");
}

TEST(SampleRateRangeTest, TheListIsTaggedForTheEngine) {
  const kernel::PoolTag tag = kEngineRateListTag;
  // A baseline, so blocks already live under the tag don't disturb the comparisons.
  size_t before = kernel::GetPoolTagStats(tag).liveBlocks;
  {
    std::vector<uint8_t> reply = Reply({{44100, 44100, 0}});
    PoolArray<uint32_t> list = ExpandRangeReply(reply.data(), uint32_t(reply.size()));
    EXPECT_EQ(kernel::GetPoolTagStats(tag).liveBlocks, before + 1);
    // Armed only after `list` has its block, so the failure hits the second expansion, which must
    // yield an empty list.
    kernel::FailNthAllocation(tag, 1);
    EXPECT_TRUE(ExpandRangeReply(reply.data(), uint32_t(reply.size())).Empty());
    kernel::ClearPoolFaults();
  }
  // Leaving the scope destroyed `list`, which must have returned its block.
  EXPECT_EQ(kernel::GetPoolTagStats(tag).liveBlocks, before);
}

}  // namespace
}  // namespace cadrel
