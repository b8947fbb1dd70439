/*
 * Runs the setters of an audio streamer configuration record and reads back both the status and
 * the stored values. The rate list sets the length of the packet and buffer arrays and fills them
 * with derived values, which the per-rate setters may then replace; channel names play a similar
 * part for channel tags. Each test works on records of its own, held by counted pool references.
 * The last tests check that a clone has its own storage and that dropping the last reference gives
 * the pool blocks back.
 */
#include "cadrel/engine/AudioStreamerConfiguration.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Pool.h"

namespace cadrel {
namespace {

std::vector<uint32_t> ToVector(std::span<const uint32_t> values) {
  return {values.begin(), values.end()};
}

PoolRef<AudioStreamerConfiguration> NewRecord() {
  PoolRef<AudioStreamerConfiguration> record =
      MakePoolRef<AudioStreamerConfiguration>(kConfigurationRecordTag);
  // The ASSERT_ macros return without a value and so compile only in functions returning void; a
  // failed allocation is therefore recorded here, but the empty reference still goes back to the
  // caller, which uses it.
  EXPECT_TRUE(record);
  return record;
}

TEST(AudioStreamerConfigurationTest, StartsWithTheDocumentedDefaults) {
  PoolRef<AudioStreamerConfiguration> r = NewRecord();
  EXPECT_EQ(r->ConfigurationID(), 0xFFFFFFFFu);
  EXPECT_EQ(r->OptionWord(), 0xFFFFu);
  EXPECT_EQ(r->MaxClientBufferFrames(), 2048u);
  EXPECT_EQ(r->EngineBlockFrames(), 512u);
  EXPECT_EQ(r->RateCount(), 0u);
  EXPECT_EQ(r->RenderFormats().count, 0u);
}

TEST(AudioStreamerConfigurationTest, RatesDerivePacketAndBufferSizes) {
  PoolRef<AudioStreamerConfiguration> r = NewRecord();
  const uint32_t rates[] = {44100, 96000, 192000};
  ASSERT_EQ(r->SetRates(3, rates), STATUS_SUCCESS);
  // The expected packet sizes fit the rate divided by 1000, rounded down, plus 2: 44100 gives 44 +
  // 2 = 46 and 192000 gives 192 + 2 = 194. Both buffer arrays start out alike, at 16 frames for
  // 44100, 32 for 96000 and 64 for 192000.
  EXPECT_EQ(ToVector(r->PacketFrames()), (std::vector<uint32_t>{46, 98, 194}));
  EXPECT_EQ(ToVector(r->MinimumBufferFrames()), (std::vector<uint32_t>{16, 32, 64}));
  EXPECT_EQ(ToVector(r->SecondBufferFrames()), (std::vector<uint32_t>{16, 32, 64}));

  // The same leading rates with a smaller count keep the values set meanwhile.
  const uint32_t packets[] = {45, 97, 193};
  // Each value is one below the derived one, so the check after the shorter SetRates can tell kept
  // values from values derived again.
  ASSERT_EQ(r->SetPacketFrames(3, packets), STATUS_SUCCESS);
  ASSERT_EQ(r->SetRates(2, rates), STATUS_SUCCESS);
  EXPECT_EQ(ToVector(r->Rates()), (std::vector<uint32_t>{44100, 96000}));
  EXPECT_EQ(ToVector(r->PacketFrames()), (std::vector<uint32_t>{45, 97}));

  // A new list derives them anew.
  const uint32_t other[] = {48000};
  ASSERT_EQ(r->SetRates(1, other), STATUS_SUCCESS);
  EXPECT_EQ(ToVector(r->PacketFrames()), (std::vector<uint32_t>{50}));
  EXPECT_EQ(ToVector(r->MinimumBufferFrames()), (std::vector<uint32_t>{16}));
  EXPECT_EQ(r->Rate(1), 0u);

  // A null list is accepted with a count of zero, and the packet sizes are emptied along with the
  // rates.
  ASSERT_EQ(r->SetRates(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(r->RateCount(), 0u);
  EXPECT_TRUE(r->PacketFrames().empty());
}

TEST(AudioStreamerConfigurationTest, PerRateSettersCheckTheirCounts) {
  const uint32_t rates[] = {44100, 48000};
  // The case with a count of 3 passes this array of two, so it relies on the setter refusing the
  // count before it reads a third value.
  const uint32_t values[] = {7, 9};
  struct Case {
    const char* what;
    uint32_t rateCount;  // rates set first
    NTSTATUS (AudioStreamerConfiguration::*setter)(uint32_t, const uint32_t*);
    uint32_t n;
    const uint32_t* values;
    NTSTATUS expected;
    std::vector<uint32_t> after;  // of the array the setter writes
  };
  auto packet = &AudioStreamerConfiguration::SetPacketFrames;
  auto minimum = &AudioStreamerConfiguration::SetMinimumBufferFrames;
  auto second = &AudioStreamerConfiguration::SetSecondBufferFrames;
  // Refused calls must leave the derived values alone: 44100 and 48000 give {46, 50} packet frames
  // and {16, 16} minimum frames, which is what the failing cases expect. A wrong count gives
  // STATUS_INVALID_PARAMETER, while values for a record without rates give STATUS_UNSUCCESSFUL.
  const Case cases[] = {
      {"packet frames, one per rate", 2, packet, 2, values, STATUS_SUCCESS, {7, 9}},
      {"packet frames do not broadcast", 2, packet, 1, values, STATUS_INVALID_PARAMETER, {46, 50}},
      {"no rates yet", 0, packet, 1, values, STATUS_UNSUCCESSFUL, {}},
      {"no values", 2, packet, 2, nullptr, STATUS_INVALID_PARAMETER, {46, 50}},
      {"minimum broadcasts one value", 2, minimum, 1, values, STATUS_SUCCESS, {7, 7}},
      {"minimum, wrong count", 2, minimum, 3, values, STATUS_INVALID_PARAMETER, {16, 16}},
      {"second, one per rate", 2, second, 2, values, STATUS_SUCCESS, {7, 9}},
      {"nothing to nothing", 0, second, 0, nullptr, STATUS_SUCCESS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoolRef<AudioStreamerConfiguration> r = NewRecord();
    if (c.rateCount != 0) {
      ASSERT_EQ(r->SetRates(c.rateCount, rates), STATUS_SUCCESS);
    }
    EXPECT_EQ(((*r).*c.setter)(c.n, c.values), c.expected);
    // A setter other than the first two is read back as the second buffer array, so a case for a
    // further setter needs its own branch here.
    std::span<const uint32_t> written = c.setter == packet    ? r->PacketFrames()
                                        : c.setter == minimum ? r->MinimumBufferFrames()
                                                              : r->SecondBufferFrames();
    EXPECT_EQ(ToVector(written), c.after);
  }
}

TEST(AudioStreamerConfigurationTest, ChannelNamesTagsAndCounts) {
  PoolRef<AudioStreamerConfiguration> r = NewRecord();
  const char16_t* render[] = {u"Out 1", u"Out 2", nullptr, u"Out 4"};
  ASSERT_EQ(r->SetRenderChannelNames(4, render), STATUS_SUCCESS);
  EXPECT_EQ(r->NumHardwareRenderChannels(), 4u);
  EXPECT_EQ(std::u16string(r->RenderChannels().FriendlyName(1)), u"Out 2");
  EXPECT_EQ(std::u16string(r->RenderChannels().FriendlyName(2)), u"");  // absent name
  EXPECT_EQ(std::u16string(r->RenderChannels().FriendlyName(9)), u"");
  EXPECT_EQ(r->RenderChannels().ChannelTag(3), kChannelTagLine);

  // One tag is broadcast; a count that is neither 1 nor the name count is refused.
  const uint32_t spdif[] = {0x73706466};
  EXPECT_EQ(r->SetRenderChannelTags(1, spdif), STATUS_SUCCESS);
  EXPECT_EQ(r->RenderChannels().ChannelTag(0), 0x73706466u);
  EXPECT_EQ(r->RenderChannels().ChannelTag(3), 0x73706466u);
  const uint32_t three[] = {1, 2, 3};
  EXPECT_EQ(r->SetRenderChannelTags(3, three), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r->SetCaptureChannelTags(1, spdif), STATUS_UNSUCCESSFUL);  // no capture names

  // The render count is checked against the channels of the render groups.
  const ChannelGroup groups[] = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0}};
  ASSERT_EQ(r->SetRenderFormats(1, groups), STATUS_SUCCESS);
  EXPECT_EQ(r->SetRenderChannelCount(5), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r->NumHardwareRenderChannels(), 4u);
  EXPECT_EQ(r->SetRenderChannelCount(2), STATUS_SUCCESS);
  // 5 lies above the four names and left the count at 4, while 3 lies within them but differs from
  // the group's 2 channels and is stored all the same. Both return STATUS_INVALID_PARAMETER, so
  // the status alone does not tell a caller whether the count changed.
  EXPECT_EQ(r->SetRenderChannelCount(3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r->NumHardwareRenderChannels(), 3u);  // stays set
  EXPECT_EQ(r->SetCaptureFormats(1, nullptr), STATUS_INVALID_PARAMETER);
}

TEST(AudioStreamerConfigurationTest, EquivalenceIgnoresNamesAndEmptyRateLists) {
  auto make = [](uint64_t renderChannels, uint32_t format, std::vector<uint32_t> rates) {
    PoolRef<AudioStreamerConfiguration> r = NewRecord();
    std::vector<const char16_t*> names(renderChannels, u"x");
    EXPECT_EQ(r->SetRenderChannelNames(renderChannels, names.data()), STATUS_SUCCESS);
    const ChannelGroup group = {format, renderChannels, 0, 0};
    EXPECT_EQ(r->SetRenderFormats(1, &group), STATUS_SUCCESS);
    // For an empty list data() may return null, which SetRates takes with a count of 0.
    EXPECT_EQ(r->SetRates(uint32_t(rates.size()), rates.data()), STATUS_SUCCESS);
    return r;
  };
  constexpr uint32_t k24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
  PoolRef<AudioStreamerConfiguration> base = make(4, k24, {44100});
  // An empty rate list matches from either side, so it is tried both ways round. Two lists that
  // both hold rates must agree: {44100, 48000} contains {44100} and is still not equivalent to it.
  EXPECT_TRUE(base->IsEquivalent(*make(4, k24, {})));
  EXPECT_TRUE(make(4, k24, {}).Get()->IsEquivalent(*base));
  EXPECT_TRUE(base->IsEquivalent(*make(4, k24, {44100})));
  EXPECT_FALSE(base->IsEquivalent(*make(4, k24, {48000})));
  EXPECT_FALSE(base->IsEquivalent(*make(4, k24, {44100, 48000})));
  EXPECT_FALSE(base->IsEquivalent(*make(2, k24, {44100})));
  EXPECT_FALSE(base->IsEquivalent(*make(4, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, {44100})));
}

TEST(AudioStreamerConfigurationTest, CloneOwnsItsOwnCopies) {
  PoolRef<AudioStreamerConfiguration> original = NewRecord();
  const char16_t* names[] = {u"In 1", u"In 2"};
  const uint32_t rates[] = {44100};
  const ChannelGrouping grouping = {0, 2};
  const char16_t* groupingNames[] = {u"Line 1/2"};
  const uint8_t id[16] = {1, 2, 3};
  const void* ids[] = {id};
  ASSERT_EQ(original->SetConfigurationId(7), STATUS_SUCCESS);
  ASSERT_EQ(original->SetCaptureChannelNames(2, names), STATUS_SUCCESS);
  ASSERT_EQ(original->SetCaptureGroupings(1, &grouping, groupingNames, ids), STATUS_SUCCESS);
  ASSERT_EQ(original->SetRates(1, rates), STATUS_SUCCESS);

  PoolRef<AudioStreamerConfiguration> copy = original->Clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->ConfigurationID(), 7u);
  EXPECT_TRUE(copy->IsEquivalent(*original));
  EXPECT_EQ(std::u16string(copy->CaptureChannels().GroupingName(0)), u"Line 1/2");
  EXPECT_EQ(copy->CaptureChannels().GroupingId(0)[2], 3);
  // FriendlyName returns a pointer, so this compares addresses, not text: equal ones would mean
  // that the two records share the name's storage.
  EXPECT_NE(copy->CaptureChannels().FriendlyName(0), original->CaptureChannels().FriendlyName(0));

  // Changing and then dropping the original leaves the copy whole.
  const char16_t* other[] = {u"A", u"B"};
  ASSERT_EQ(original->SetCaptureChannelNames(2, other), STATUS_SUCCESS);
  original.Reset();
  EXPECT_EQ(std::u16string(copy->CaptureChannels().FriendlyName(1)), u"In 2");
  EXPECT_EQ(copy->Rate(0), 44100u);
}

TEST(AudioStreamerConfigurationTest, LastReferenceFreesEverythingUnderItsTags) {
  // The counts are compared with a baseline, not with zero, since other blocks may be live under
  // the same tags when the test begins.
  kernel::PoolTagStats records = kernel::GetPoolTagStats(kConfigurationRecordTag);
  kernel::PoolTagStats arrays = kernel::GetPoolTagStats(kDescriptorDataTag);
  {
    PoolRef<AudioStreamerConfiguration> r = NewRecord();
    const char16_t* names[] = {u"Out 1"};
    ASSERT_EQ(r->SetRenderChannelNames(1, names), STATUS_SUCCESS);
    PoolRef<const AudioStreamerConfiguration> reader = r;
    EXPECT_EQ(reader->RefCount(), 2u);
    // From here on reader alone holds the record; it goes at the end of the scope, before the
    // counts are read again.
    r.Reset();
    EXPECT_EQ(std::u16string(reader->RenderChannels().FriendlyName(0)), u"Out 1");
  }
  EXPECT_EQ(kernel::GetPoolTagStats(kConfigurationRecordTag).liveBlocks, records.liveBlocks);
  EXPECT_EQ(kernel::GetPoolTagStats(kDescriptorDataTag).liveBlocks, arrays.liveBlocks);

  kernel::FailNthAllocation(kConfigurationRecordTag, 1);
  EXPECT_FALSE(MakePoolRef<AudioStreamerConfiguration>(kConfigurationRecordTag));
  // Cleared so that a fault left armed cannot fail an allocation in a later test.
  kernel::ClearPoolFaults();
}

}  // namespace
}  // namespace cadrel
