/*
 * Tests a ring buffer that holds each channel group in its own interleaved buffer, and the free
 * functions that convert samples between group lists and channel runs. The fixture owns the ring:
 * a test configures it, places its positions, writes through CopyIn, Write or MixIn, and then
 * inspects the raw bytes through Frame. Frames past the capacity form a mirror zone repeating the
 * start of the ring. The larger conversion tests build the expected bytes separately, through the
 * leaf converters or a second ring, and compare whole buffers, so bytes that must stay untouched
 * are checked too. Random data comes from fixed seeds, so a failure repeats.
 */
#include "cadrel/engine/SampleConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/kernel/Pool.h"
#include "tests/cadrel/engine/GroupFixtures.h"

namespace cadrel {
namespace {

using namespace cadrel::testing;

using Bytes = std::vector<uint8_t>;

// Copies the bytes out instead of casting the pointer, because a frame can start at an address not
// aligned for int16_t. The result is in the machine's own byte order, so it equals a k16LE sample
// on a little-endian host.
int16_t Sample16(const uint8_t* frame, int channel) {
  int16_t value;
  std::memcpy(&value, frame + 2 * channel, 2);
  return value;
}
// Works as Sample16 does, for groups with 4-byte samples. The channel index counts from the start
// of the frame, masked channels included.
int32_t Sample32(const uint8_t* frame, int channel) {
  int32_t value;
  std::memcpy(&value, frame + 4 * channel, 4);
  return value;
}

// Holds one ring and the group list it was last configured with. Tests that need a second ring to
// compare against build it themselves with an allocator of their own.
class SampleConverterTest : public ::testing::Test {
 protected:
  // Configures the ring with the given groups and checks that it took.
  void Configure(std::vector<ChannelGroup> groups, uint64_t capacity, uint64_t mirror) {
    // The list is kept in the fixture so that Groups() can describe the ring's own layout to Write
    // later on. An ASSERT in a helper leaves only the helper, so a test goes on after a failed
    // Configure with the failure recorded.
    m_groups = std::move(groups);
    ASSERT_EQ(m_ring.Configure(capacity, m_groups.size(), m_groups.data(), mirror), kResultOk);
  }
  // The returned list points into m_groups and holds good only until the next Configure replaces
  // that vector.
  ChannelGroupList Groups() const { return {m_groups.size(), m_groups.data()}; }
  // Frame `frame` of group `group` in the ring buffer (mirror zone reachable past the capacity).
  uint8_t* Frame(uint64_t group, uint64_t frame) {
    // There is no bounds check: the frame index may run up to the capacity plus the mirror frames,
    // and one past that only as an end pointer.
    return m_ring.GetGroupBuffer(group) + frame * m_ring.GetFrameBytes(group);
  }
  // The mirror zone of every group equals the start of its ring.
  ::testing::AssertionResult MirrorIsCurrent() {
    // With no mirror frames the compared length is 0, so the check passes trivially. It is only
    // telling for rings configured with a mirror of 2 or more.
    for (uint64_t g = 0; g < m_ring.GetGroupCount(); ++g) {
      const size_t bytes = m_ring.GetMirrorFrames() * m_ring.GetFrameBytes(g);
      if (std::memcmp(Frame(g, m_ring.GetCapacity()), Frame(g, 0), bytes) != 0) {
        return ::testing::AssertionFailure() << "mirror of group " << g << " is stale";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Moves both positions, forced, with no data.
  void Place(uint64_t write, uint64_t read) {
    // Reset comes first because AdvanceRead moves relative to the current position: from 0,
    // advancing by read lands exactly on read. The moves are forced because an empty ring has
    // nothing to consume and the wanted pair may not be reachable by ordinary steps.
    m_ring.Reset();
    ASSERT_GE(m_ring.AdvanceRead(read, false, true), 0);
    ASSERT_GE(m_ring.SetWritePosition(write, 0, true), 0);
  }

  // Must be declared before m_ring, which receives its address: members are built in order of
  // declaration and destroyed in reverse, so the allocator outlives the ring.
  PoolAllocator m_allocator;
  SampleConverter m_ring{&m_allocator};
  std::vector<ChannelGroup> m_groups;
};

TEST_F(SampleConverterTest, MirrorZoneSizeAndUpkeep) {
  // Byte counts are taken relative to this value, as other blocks under the same tag may already
  // be live.
  const size_t before = kernel::GetPoolTagStats(kMixPoolTag).liveBytes;
  Configure({Group(k16LE, 1)}, 8, 1);
  // A mirror request of n yields n - 1 extra frames. A request of 1 gives none, so 8 frames of 2
  // bytes take 16 bytes; a request of 4 gives 3, so 11 frames take 22. The second count also shows
  // that the first buffer was released.
  EXPECT_EQ(m_ring.GetMirrorFrames(), 0u);
  EXPECT_EQ(kernel::GetPoolTagStats(kMixPoolTag).liveBytes - before, 8u * 2);

  Configure({Group(k16LE, 1)}, 8, 4);
  EXPECT_EQ(m_ring.GetMirrorFrames(), 3u);
  EXPECT_EQ(kernel::GetPoolTagStats(kMixPoolTag).liveBytes - before, 11u * 2);
  const int16_t frames[3] = {11, 22, 33};
  const void* sources[] = {frames};
  ASSERT_EQ(m_ring.CopyIn(sources, 0, 3), kResultOk);
  // Frames 0, 1 and 2 reappear at 8, 9 and 10, because CopyIn refreshes the mirror as part of the
  // write.
  EXPECT_EQ(Sample16(Frame(0, 8), 0), 11);
  EXPECT_EQ(Sample16(Frame(0, 9), 0), 22);
  EXPECT_EQ(Sample16(Frame(0, 10), 0), 33);
}

TEST_F(SampleConverterTest, FreeSpaceLeavesOneFrameEmpty) {
  Configure({Group(k16LE, 2)}, 8, 1);
  // With a capacity of 8 at most 7 frames can be in use. If all 8 could be filled, the write
  // position would meet the read position again and a full ring would look the same as an empty
  // one.
  EXPECT_EQ(m_ring.FreeFrames(m_ring.GetWritePosition()), 7u);
  const Bytes data(8 * 4, 0x11);
  const void* sources[] = {data.data()};
  // CopyIn refuses the whole request when it does not fit, without moving the position. Write and
  // MixIn behave differently: they convert the part that fits before they report the refusal.
  EXPECT_EQ(m_ring.CopyIn(sources, 0, 8), kResultInvalidArg);
  EXPECT_EQ(m_ring.GetWritePosition(), 0u);
  EXPECT_EQ(m_ring.CopyIn(sources, 0, 7), kResultOk);
  EXPECT_EQ(m_ring.UsedFrames(), 7u);
  EXPECT_EQ(m_ring.FreeFrames(m_ring.GetWritePosition()), 0u);
  // The ring is full with write at 7 and read at 0. One more frame would wrap the write position
  // to 0, onto the read position, so an unforced move is refused.
  EXPECT_EQ(m_ring.SetWritePosition(m_ring.GetWritePosition(), 1, false), kResultInvalidArg);
  EXPECT_EQ(m_ring.AdvanceRead(8, false, false), kResultInvalidArg);
}

TEST_F(SampleConverterTest, PositionsAndRegions) {
  Configure({Group(k16LE, 1)}, 8, 4);
  struct Case {
    const char* what;
    uint64_t write, read;
    uint64_t first, second;
  };
  // Worked for a capacity of 8. Write 5, read 3: frames 5, 6, 7 and then 0, 1 are free, while 2
  // stays empty. Write 2, read 6: frames 2, 3, 4 are free and 5 stays empty. With read at 0 the
  // empty frame is the last one, so write 5 gets only 5 and 6 and there is no second region.
  const Case cases[] = {
      {"write after read: to the end, then up to read", 5, 3, 3, 2},
      {"write before read: up to read only", 2, 6, 3, 0},
      {"read at 0: to the end minus one", 5, 0, 2, 0},
      {"empty ring at 0", 0, 0, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place(c.write, c.read);
    const SampleConverter::WriteRegions regions = m_ring.GetWriteRegions();
    EXPECT_EQ(regions.position, c.write);
    EXPECT_EQ(regions.firstFrames, c.first);
    EXPECT_EQ(regions.secondFrames, c.second);
    EXPECT_EQ(m_ring.FreeFrames(c.write), c.first + c.second);
  }
  // Free space seen from other positions.
  Place(5, 3);
  // From 1 up to the read position 3, less the empty frame, leaves 1. From 6 it is 2 to the end
  // plus 3 before the read position, less one, so 4.
  EXPECT_EQ(m_ring.FreeFrames(1), 1u);
  EXPECT_EQ(m_ring.FreeFrames(6), 4u);
  // A position outside the ring gives the same 5 as the write position. It is not wrapped: 100
  // modulo 8 is 4, which would give 6.
  EXPECT_EQ(m_ring.FreeFrames(100), 5u);

  // Readable stretch from 6 to the write position 2: two frames to the end, two wrapped.
  Place(2, 0);
  SampleConverter::ReadRegion region;
  ASSERT_EQ(m_ring.GetGroupReadRegion(0, 6, false, false, region), kResultOk);
  EXPECT_EQ(region.first, Frame(0, 6));
  // The four frames 6, 7, 0, 1 can be read in one piece because 0 and 1 are repeated at 8 and 9.
  // The second pointer is null whenever one piece suffices, so callers must check the size before
  // they use it.
  EXPECT_EQ(region.firstBytes, 4u * 2);  // through the mirror zone
  EXPECT_EQ(region.second, nullptr);
  // With the third argument set the mirror is left out, and the same four frames come back as two
  // at the end of the ring and two at its start.
  ASSERT_EQ(m_ring.GetGroupReadRegion(0, 6, true, false, region), kResultOk);
  EXPECT_EQ(region.firstBytes, 2u * 2);
  EXPECT_EQ(region.second, Frame(0, 0));
  EXPECT_EQ(region.secondBytes, 2u * 2);
  // The whole ring from 6 is 7 frames: 2 + 3 through the mirror, then 2 from frame 3.
  ASSERT_EQ(m_ring.GetGroupReadRegion(0, 6, false, true, region), kResultOk);
  // Five frames from 6 end at 11, which wraps to frame 3, so the second piece starts there and not
  // at frame 0. What was already read through the mirror is not handed out twice.
  EXPECT_EQ(region.firstBytes, 5u * 2);
  EXPECT_EQ(region.second, Frame(0, 3));
  EXPECT_EQ(region.secondBytes, 2u * 2);

  SampleConverter::GroupRegion group;
  // This view describes the plain ring around a frame, without the mirror: 5 frames from 3 to the
  // end and 3 before it. Group and frame indices equal to their counts are already refused.
  ASSERT_EQ(m_ring.GetGroupRegion(0, 3, group), kResultOk);
  EXPECT_EQ(group.address, Frame(0, 3));
  EXPECT_EQ(group.bytesToEnd, 5u * 2);
  EXPECT_EQ(group.bufferStart, Frame(0, 0));
  EXPECT_EQ(group.bytesBefore, 3u * 2);
  EXPECT_EQ(m_ring.GetGroupRegion(1, 0, group), kResultFail);
  EXPECT_EQ(m_ring.GetGroupRegion(0, 8, group), kResultFail);
  EXPECT_EQ(m_ring.GetGroupReadRegion(0, 8, false, false, region), kResultFail);
}

TEST_F(SampleConverterTest, LocateFindsGroupFrameAndOffset) {
  Configure({Group(k16LE, 2), Group(k24LE, 3)}, 8, 4);
  uint64_t frame = 0;
  uint64_t group = 0;
  // The return value is the byte offset within the frame, or a failure code when the address lies
  // in none of the group buffers. Group 1 has frames of 9 bytes, so offset 4 falls inside its
  // second sample.
  EXPECT_EQ(m_ring.Locate(Frame(1, 5) + 4, frame, group), 4);
  EXPECT_EQ(frame, 5u);
  EXPECT_EQ(group, 1u);
  // An address in the mirror is reported as the ring frame it repeats: frame 9 of a ring of 8 is
  // frame 1.
  EXPECT_EQ(m_ring.Locate(Frame(0, 9) + 1, frame, group), 1);  // mirror zone
  EXPECT_EQ(frame, 1u);
  EXPECT_EQ(group, 0u);
  const uint8_t elsewhere[4] = {};
  EXPECT_EQ(m_ring.Locate(elsewhere, frame, group), kResultFail);
}

// What is read equals what was written, across wraps and mirror upkeep, for several layouts.
TEST_F(SampleConverterTest, ReadReturnsWhatWasWritten) {
  const std::vector<std::vector<ChannelGroup>> layouts = {
      {Group(k16LE, 2)},
      {Group(k24LE, 3), Group(kAM824, 2)},
      {Group(k32LE, 8, 0b00100100), Group(k16BE, 1), Group(k24BE, 5)},
  };
  std::mt19937 random(7);
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.size());
    // A mirror request of 9 gives 8 mirror frames. The random step sizes make the wrap fall at
    // changing places within a block, sometimes with the read running through the mirror and past
    // it.
    Configure(layout, 37, 9);
    m_ring.Reset();
    const size_t groups = layout.size();
    // One log per group of all bytes put in and one of all bytes taken out. As the ring is first
    // in, first out, the second must be a prefix of the first at the end.
    std::vector<Bytes> written(groups);
    std::vector<Bytes> read(groups);
    uint64_t totalWritten = 0;
    for (int step = 0; step < 400; ++step) {
      // The added 1 lets the draw reach both ends: 0 frames, and exactly as many as fit. An
      // ordinary write in this test is therefore never refused.
      const uint64_t toWrite = random() % (m_ring.FreeFrames(m_ring.GetWritePosition()) + 1);
      std::vector<Bytes> chunk(groups);
      std::vector<const void*> sources(groups);
      for (size_t g = 0; g < groups; ++g) {
        chunk[g].resize(toWrite * layout[g].FrameBytes());
        for (auto& b : chunk[g]) b = uint8_t(random());
        sources[g] = chunk[g].data();
        written[g].insert(written[g].end(), chunk[g].begin(), chunk[g].end());
      }
      // Identical layouts in overwrite mode copy bytes, masked channels included.
      const EngineResult result =
          step % 2 ? m_ring.CopyIn(sources.data(), 0, toWrite)
                   : (HasMaskedChannels(Groups())
                          ? m_ring.CopyIn(sources.data(), 0, toWrite)
                          : m_ring.Write(toWrite, false, 0, Groups(), sources.data(), 0,
                                         CountChannels(Groups()), 0));
      ASSERT_EQ(result, kResultOk);
      totalWritten += toWrite;
      // Checked after the write and again after a consuming read, since both change frames near
      // the start of the ring that the mirror repeats.
      ASSERT_TRUE(MirrorIsCurrent());

      const uint64_t toRead = random() % (m_ring.UsedFrames() + 1);
      // Every third step reads straight from the ring memory, the others through Read into
      // separate buffers. Both must feed the same log without a gap, so each way of reading has to
      // leave the read position where the other expects it.
      if (step % 3 == 0) {
        // Read in place through the mirror zone, then consume with silence behind.
        for (size_t g = 0; g < groups; ++g) {
          SampleConverter::ReadRegion region;
          ASSERT_EQ(m_ring.GetGroupReadRegion(g, m_ring.GetReadPosition(), false, false, region),
                    kResultOk);
          const uint64_t bytes = toRead * layout[g].FrameBytes();
          // The region covers all unread frames, but toRead may be fewer. The first piece is cut
          // to what is wanted, and the second is used only for the rest, when its pointer is known
          // to be set.
          const uint64_t first = std::min(bytes, region.firstBytes);
          read[g].insert(read[g].end(), region.first, region.first + first);
          if (bytes > first)
            read[g].insert(read[g].end(), region.second, region.second + bytes - first);
        }
        // Must follow the copies above: the second argument silences the consumed frames, which
        // would wipe the data while the regions still point at it.
        ASSERT_GE(m_ring.AdvanceRead(toRead, true, false), 0);
        ASSERT_TRUE(MirrorIsCurrent());
      } else {
        std::vector<Bytes> out(groups);
        std::vector<void*> destinations(groups);
        for (size_t g = 0; g < groups; ++g) {
          out[g].resize(toRead * layout[g].FrameBytes());
          destinations[g] = out[g].data();
        }
        ASSERT_GE(m_ring.Read(destinations.data(), 0, toRead, false, false), 0);
        for (size_t g = 0; g < groups; ++g)
          read[g].insert(read[g].end(), out[g].begin(), out[g].end());
      }
    }
    EXPECT_GT(totalWritten, 3 * m_ring.GetCapacity());  // the walk wrapped several times
    for (size_t g = 0; g < groups; ++g) {
      // The log of written bytes may be longer, by the frames still waiting in the ring, so only
      // the part that was read is compared.
      ASSERT_LE(read[g].size(), written[g].size());
      EXPECT_TRUE(std::equal(read[g].begin(), read[g].end(), written[g].begin())) << "group " << g;
    }
  }
}

TEST_F(SampleConverterTest, WriteConvertsIntoActiveRingChannels) {
  // Ring: 24LE x3 with channel 1 masked, then 32LE x2. Source: 16LE stereo.
  Configure({Group(k24LE, 3, 0b010), Group(k32LE, 2)}, 16, 4);
  // Two frames of two channels. The active ring channels are 0 and 2 of group 0, then 0 and 1 of
  // group 1. Starting at ring channel 0, the left samples go to channel 0 and the right ones to
  // channel 2, past the masked channel.
  const int16_t stereo[] = {0x1000, 0x2000, -0x1000, -0x2000};
  const void* sources[] = {stereo};
  const ChannelGroup source[] = {Group(k16LE, 2)};
  ASSERT_EQ(m_ring.Write(2, false, 0, {1, source}, sources, 0, 2, 0), kResultOk);
  EXPECT_EQ(m_ring.GetWritePosition(), 2u);
  // A 16-bit sample fills the top two bytes of a 24-bit one: 0x1000 becomes 0x100000, stored low
  // byte first as 00 00 10. The zeros in the middle are the masked channel, which must not be
  // written.
  const uint8_t firstFrame[] = {0x00, 0x00, 0x10, 0, 0, 0, 0x00, 0x00, 0x20};
  EXPECT_EQ(0, std::memcmp(Frame(0, 0), firstFrame, sizeof firstFrame));
  const uint8_t secondFrame[] = {0x00, 0x00, 0xF0, 0, 0, 0, 0x00, 0x00, 0xE0};
  EXPECT_EQ(0, std::memcmp(Frame(0, 1), secondFrame, sizeof secondFrame));

  // From ring channel 2: the last channel of group 0, then the first of group 1; mixed on top.
  ASSERT_EQ(m_ring.SetWritePosition(0, 0, true), 0);
  // The position was set back to 0 just before, so this lands on the frames already written. The
  // ring channel argument counts masked channels, so 2 means the last channel of group 0.
  ASSERT_EQ(m_ring.Write(2, true, 2, {1, source}, sources, 0, 2, 0), kResultOk);
  const uint8_t mixed[] = {0x00, 0x00, 0x30};  // 0x2000 + 0x1000, top bytes
  EXPECT_EQ(0, std::memcmp(Frame(0, 0) + 6, mixed, 3));
  EXPECT_EQ(Sample32(Frame(1, 0), 0), 0x20000000);
  EXPECT_EQ(Sample32(Frame(1, 1), 0), -0x20000000);
  // Only two source channels were given, so the second channel of group 1 receives nothing and
  // keeps its silence.
  EXPECT_EQ(Sample32(Frame(1, 0), 1), 0);

  // Mixing full scale twice saturates.
  const int16_t loud[] = {0x7000, 0x7000};
  const void* loudSources[] = {loud};
  const ChannelGroup mono[] = {Group(k16LE, 1)};
  ASSERT_EQ(m_ring.SetWritePosition(5, 0, true), 5);
  // Ring channel 3 is the first of group 1. Each pass adds 0x70000000, and the position is set
  // back to 5 in between so that the sums meet. The total would be 0xE0000000, beyond the 32-bit
  // signed range, and must clamp instead of wrapping to a negative value.
  ASSERT_EQ(m_ring.Write(1, true, 3, {1, mono}, loudSources, 0, 1, 0), kResultOk);
  ASSERT_EQ(m_ring.SetWritePosition(5, 0, true), 5);
  ASSERT_EQ(m_ring.Write(1, true, 3, {1, mono}, loudSources, 0, 1, 0), kResultOk);
  EXPECT_EQ(Sample32(Frame(1, 5), 0), INT32_MAX);

  // Source lists that no converter takes are refused without touching the ring.
  const ChannelGroup floats[] = {{SAMPLE_FORMAT_FLOAT, 1, 0, 0}};
  EXPECT_EQ(m_ring.Write(1, true, 0, {1, floats}, loudSources, 0, 1, 0), kResultInvalidArg);
  // The last accepted write moved the position from 5 to 6, and the refused one must leave it
  // there.
  EXPECT_EQ(m_ring.GetWritePosition(), 6u);
}

// A write that does not fit converts what fits, never touches frames not yet read, and leaves
// the write position for the caller to see the refusal.
TEST_F(SampleConverterTest, WritesNeverOverrunTheReadPosition) {
  const ChannelGroup mono[] = {Group(k16LE, 1)};
  const int16_t incoming[] = {1, 2, 3, 4, 5};
  const void* sources[] = {incoming};
  const uint64_t unity = kUnityGain;
  // A single row with a single gain of 1.0, since there is one source channel and one active ring
  // channel. It makes the matrix path give the same samples as the other two.
  const uint64_t* rows[] = {&unity};
  struct Case {
    const char* what;
    int path;  // 0 block copy, 1 converting mix, 2 gain-matrix mix
  };
  for (const Case& c : {Case{"block copy", 0}, Case{"converting mix", 1}, Case{"matrix mix", 2}}) {
    SCOPED_TRACE(c.what);
    Configure({Group(k16LE, 1)}, 8, 2);
    // Frames 2..5 are unread (0x777); write 6, read 2: free are 6, 7 and 0.
    const int16_t unread[6] = {0x777, 0x777, 0x777, 0x777, 0x777, 0x777};
    const void* fill[] = {unread};
    // The ring keeps its shape between the three passes, so this clears positions and samples left
    // by the previous path. The two mixing paths add to what is there and need silence to start
    // from.
    m_ring.Reset();
    ASSERT_EQ(m_ring.CopyIn(fill, 0, 6), kResultOk);
    // Silencing the two consumed frames matters for the expected values: frame 0 must be 0 for a
    // mixed 3 to read as 3, and frame 1 must be 0 to prove that nothing was written to it.
    ASSERT_EQ(m_ring.AdvanceRead(2, true, false), 2);
    ASSERT_EQ(m_ring.FreeFrames(6), 3u);

    // Wide and signed so that it can hold both kinds of outcome MixIn has: the new write position
    // on success, or a result code on refusal.
    int64_t result = 0;
    if (c.path == 0) result = m_ring.Write(5, false, 0, {1, mono}, sources, 0, 1, 0);
    if (c.path == 1) result = m_ring.Write(5, true, 0, {1, mono}, sources, 0, 1, 0);
    if (c.path == 2) result = m_ring.MixIn(5, 0, {1, mono}, sources, 0, 1, rows);
    EXPECT_EQ(result, kResultInvalidArg);
    EXPECT_EQ(m_ring.GetWritePosition(), 6u);
    EXPECT_EQ(Sample16(Frame(0, 6), 0), 1);
    EXPECT_EQ(Sample16(Frame(0, 7), 0), 2);
    // Of the five incoming frames, 1, 2 and 3 go to frames 6, 7 and 0. Values 4 and 5 are dropped:
    // 4 would take the frame kept empty and 5 the first unread one.
    EXPECT_EQ(Sample16(Frame(0, 0), 0), 3);
    EXPECT_EQ(Sample16(Frame(0, 1), 0), 0);  // the frame kept empty
    for (int f = 2; f < 6; ++f) EXPECT_EQ(Sample16(Frame(0, f), 0), 0x777) << "frame " << f;
    EXPECT_TRUE(MirrorIsCurrent());
  }
}

// Planar client buffers written into an interleaved ring group across the end of the ring:
// the ring ends up exactly as after one write per channel, mirror zone included.
TEST_F(SampleConverterTest, PlanarWritesMatchChannelByChannelWrites) {
  const std::vector<ChannelGroup> ringGroups = {Group(k24LE, 2), Group(k24LE, 9, 1u << 7)};
  const std::vector<ChannelGroup> planar(7, Group(k32LE, 1));
  std::mt19937 random(11);
  Bytes noise(64 * 4 * 7);
  for (auto& b : noise) b = uint8_t(random());
  std::vector<const void*> sources;
  // Each planar channel has a block of 64 frames of 4 bytes, so channel c starts at byte c * 256.
  for (size_t c = 0; c < planar.size(); ++c) sources.push_back(&noise[c * 64 * 4]);
  for (bool mix : {false, true}) {
    SCOPED_TRACE(mix ? "mix" : "overwrite");
    // The second ring is local to the pass and starts fresh. Its allocator is declared first for
    // the same reason as in the fixture.
    PoolAllocator allocator;
    SampleConverter single{&allocator};
    ASSERT_EQ(single.Configure(64, ringGroups.size(), ringGroups.data(), 16), kResultOk);
    Configure(ringGroups, 64, 16);
    // Noise in group 1, its mirror zone repeating its first frames.
    const size_t frameBytes = ringGroups[1].FrameBytes();
    // The noise is copied directly into the group buffer, past the ring's own upkeep. It therefore
    // has to bring a matching mirror: a request of 16 gives 15 frames, which repeat frames 0 to 14
    // at 64 to 78.
    Bytes start(frameBytes * (64 + 15));
    for (auto& b : start) b = uint8_t(random());
    std::copy_n(start.begin(), 15 * frameBytes, start.begin() + 64 * frameBytes);
    for (SampleConverter* ring : {&m_ring, &single}) {
      ring->Reset();
      // Read at 10 and write at 50 leave 14 + 10 - 1 = 23 free frames, enough for the 20 to be
      // written across the end.
      ASSERT_GE(ring->AdvanceRead(10, false, true), 0);
      ASSERT_GE(ring->SetWritePosition(50, 0, true), 0);
      std::memcpy(ring->GetGroupBuffer(1), start.data(), start.size());
    }
    // Ring channels 3 .. 10 hold the planar channels, skipping the masked channel 9: 20 frames,
    // 14 before the end of the ring and 6 after it.
    ASSERT_EQ(m_ring.Write(20, mix, 3, {planar.size(), planar.data()}, sources.data(), 0, 7, 0),
              kResultOk);
    const uint64_t ringChannels[] = {3, 4, 5, 6, 7, 8, 10};
    for (uint64_t c = 0; c < planar.size(); ++c) {
      // Each one-channel write advances the position to 6, so it must go back to 50 before the
      // next channel can fill the same frames.
      ASSERT_GE(single.SetWritePosition(50, 0, true), 0);
      ASSERT_EQ(single.Write(20, mix, ringChannels[c], {planar.size(), planar.data()},
                             sources.data(), c, 1, 0),
                kResultOk);
    }
    EXPECT_EQ(m_ring.GetWritePosition(), 6u);
    // The length covers the 64 ring frames and the 15 mirror frames, so a missed or wrongly placed
    // mirror update shows up as a difference too.
    for (uint64_t g = 0; g < ringGroups.size(); ++g) {
      const size_t bytes = ringGroups[g].FrameBytes() * (64 + 15);
      EXPECT_EQ(Bytes(m_ring.GetGroupBuffer(g), m_ring.GetGroupBuffer(g) + bytes),
                Bytes(single.GetGroupBuffer(g), single.GetGroupBuffer(g) + bytes))
          << "group " << g;
    }
    EXPECT_TRUE(MirrorIsCurrent());
  }
}

TEST_F(SampleConverterTest, MixInRoutesThroughGainRows) {
  // Ring: 32LE x3 with channel 1 masked, so the active ring channels are 0 and 2.
  Configure({Group(k32LE, 3, 0b010)}, 16, 2);
  const int16_t stereo[] = {0x1000, 0x0100, 0x7000, 0x7000};  // two frames of (s0, s1)
  const void* sources[] = {stereo};
  const ChannelGroup source[] = {Group(k16LE, 2)};
  // Gains are fixed point with 1.0 at 2 to the power 32, so 0x80000000 is 0.5 and 0x200000000 is
  // 2.0. A row is indexed by active ring channel: its second entry goes to ring channel 2, as
  // channel 1 is masked.
  const uint64_t row0[] = {kUnityGain, 0x80000000};  // s0 -> ring 0 at 1.0, ring 2 at 0.5
  const uint64_t row1[] = {0, 0x200000000};          // s1 -> ring 2 at 2.0
  const uint64_t* rows[] = {row0, row1};
  ASSERT_EQ(m_ring.MixIn(2, 0, {1, source}, sources, 0, 2, rows), 2);
  EXPECT_EQ(Sample32(Frame(0, 0), 0), 0x10000000);
  EXPECT_EQ(Sample32(Frame(0, 0), 1), 0);
  // 0x1000 widens to 0x10000000 and is halved to 0x08000000; 0x0100 widens to 0x01000000 and is
  // doubled to 0x02000000. The two contributions add up in ring channel 2.
  EXPECT_EQ(Sample32(Frame(0, 0), 2), 0x08000000 + 0x02000000);
  EXPECT_EQ(Sample32(Frame(0, 1), 0), 0x70000000);
  EXPECT_EQ(Sample32(Frame(0, 1), 2), INT32_MAX);  // 0.5 x 0x7000 + 2.0 x 0x7000 saturates

  // Row k belongs to the k-th active source channel from the first channel on.
  ASSERT_EQ(m_ring.SetWritePosition(4, 0, true), 4);
  // Starting at source channel 1, the first row serves s1. Its sample 0x0100 goes to ring channel
  // 0 at 1.0 and to ring channel 2 at 0.5, not through row1 as before.
  ASSERT_EQ(m_ring.MixIn(1, 0, {1, source}, sources, 1, 1, rows), 5);
  EXPECT_EQ(Sample32(Frame(0, 4), 0), 0x01000000);
  EXPECT_EQ(Sample32(Frame(0, 4), 2), 0x00800000);

  // All-zero rows leave the ring as it is but still advance the write position.
  const Bytes before(Frame(0, 0), Frame(0, 16));
  const uint64_t zeros[] = {0, 0};
  const uint64_t* silent[] = {zeros, zeros};
  ASSERT_EQ(m_ring.SetWritePosition(0, 0, true), 0);
  // The position has to advance even though no sample changes; otherwise later writes would land
  // at the wrong time.
  EXPECT_EQ(m_ring.MixIn(2, 0, {1, source}, sources, 0, 2, silent), 2);
  EXPECT_EQ(Bytes(Frame(0, 0), Frame(0, 16)), before);
}

TEST_F(SampleConverterTest, ForcedReadTakesWhatLiesThere) {
  Configure({Group(k16LE, 1)}, 8, 1);
  const int16_t two[] = {5, 6};
  const void* sources[] = {two};
  ASSERT_EQ(m_ring.CopyIn(sources, 0, 2), kResultOk);
  // Filled with -1 so that a 0 afterwards proves the silent ring frame was really copied out.
  int16_t out[5] = {-1, -1, -1, -1, -1};
  void* destinations[] = {out};
  EXPECT_EQ(m_ring.Read(destinations, 0, 5, false, false), kResultInvalidArg);
  // The refused read did not consume anything, so the forced one still starts at the first written
  // frame. It goes past the two used frames and returns the new read position.
  EXPECT_EQ(m_ring.Read(destinations, 0, 5, true, false), 5);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[2], 0);
  // Forcing lifts the limit set by the used frames but not the one set by the ring: 8 frames are
  // refused with a capacity of 8.
  EXPECT_EQ(m_ring.Read(destinations, 0, 8, true, false), kResultInvalidArg);
}

TEST_F(SampleConverterTest, SilenceFillsRingAndMirror) {
  Configure({Group(kAM824, 2), Group(k24LE, 1)}, 10, 4);
  const Bytes am(8 * 8, 0x5A);
  const Bytes le(8 * 3, 0x5A);
  const void* sources[] = {am.data(), le.data()};
  ASSERT_EQ(m_ring.CopyIn(sources, 0, 8), kResultOk);
  ASSERT_EQ(m_ring.AdvanceRead(6, false, false), 6);
  // After the first 8 frames are written and 6 consumed, 2 are in use and 7 are free, so 6 more
  // fit. Together the two writes leave no ring frame without the 0x5A pattern, which makes the
  // silenced stretch stand out.
  ASSERT_EQ(m_ring.CopyIn(sources, 0, 6), kResultOk);  // wraps: frames 8, 9, 0..3
  m_ring.FillSilence(7, 5);                            // frames 7, 8, 9, 0, 1
  for (uint64_t g = 0; g < 2; ++g) {
    const uint32_t bytes = m_ring.GetFrameBytes(g);
    for (uint64_t f : {7, 8, 9, 0, 1})
      EXPECT_EQ(Bytes(Frame(g, f), Frame(g, f) + bytes), Bytes(bytes, 0));
    // Frame 2 is the first one past the silenced stretch and must keep its bytes. The mirror check
    // below then covers mixed content: repeated frames 0 and 1 are silent and frame 2 is not.
    EXPECT_EQ(Bytes(Frame(g, 2), Frame(g, 2) + bytes), Bytes(bytes, 0x5A));
  }
  EXPECT_TRUE(MirrorIsCurrent());
  m_ring.Reset();
  // Runs to frame 13, the 10 ring frames plus 3 mirror frames, so Reset has to clear the mirror as
  // well.
  EXPECT_EQ(Bytes(Frame(0, 0), Frame(0, 13)), Bytes(13 * 8, 0));
  EXPECT_EQ(m_ring.GetWritePosition(), 0u);
  EXPECT_EQ(m_ring.GetReadPosition(), 0u);
}

TEST_F(SampleConverterTest, ConfigureRefusesAndRecovers) {
  Configure({Group(k16LE, 2, 0b01), Group(k24LE, 3)}, 16, 4);
  // A run is a stretch of neighbouring active channels within a group. Here they are channel 1 of
  // group 0, and channels 0 to 2 of group 1.
  EXPECT_EQ(m_ring.GetRunCount(), 2u);
  uint8_t* buffer = m_ring.GetGroupBuffer(0);

  struct Bad {
    const char* what;
    std::vector<ChannelGroup> groups;
  };
  const Bad bad[] = {
      {"33 groups", std::vector<ChannelGroup>(33, Group(k16LE, 1))},
      {"float", {{SAMPLE_FORMAT_FLOAT, 2, 0, 0}}},
      {"no channels", {{k16LE, 0, 0, 0}}},
      {"33 channels", {{k16LE, 33, 0, 0}}},
      {"masked count disagrees with the mask", {{k16LE, 2, 0, 0b01}}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // Bad arguments are refused before anything is given up: the capacity, the buffer address and
    // the run count all stay as they were. Running out of memory, tested further down, loses the
    // old configuration instead.
    EXPECT_EQ(m_ring.Configure(16, b.groups.size(), b.groups.data(), 4), kResultInvalidArg);
    EXPECT_EQ(m_ring.GetCapacity(), 16u);
    EXPECT_EQ(m_ring.GetGroupBuffer(0), buffer);
    EXPECT_EQ(m_ring.GetRunCount(), 2u);
  }

  // Out of memory for the second group buffer, then for the run list: the ring ends empty.
  const size_t liveBlocks = kernel::GetPoolTagStats(kMixPoolTag).liveBlocks;
  const std::vector<ChannelGroup> bigger = {Group(k32LE, 4), Group(k32LE, 4), Group(k16LE, 1)};
  kernel::FailNthAllocation(kMixPoolTag, 2);
  EXPECT_EQ(m_ring.Configure(64, 3, bigger.data(), 4), kResultOutOfMemory);
  kernel::ClearPoolFaults();
  EXPECT_EQ(m_ring.GetCapacity(), 0u);
  EXPECT_EQ(m_ring.GetGroupCount(), 0u);
  // The count was taken while the ring held its two group buffers. Two fewer means that both old
  // ones are gone and that the one new buffer which did succeed was released as well.
  EXPECT_EQ(kernel::GetPoolTagStats(kMixPoolTag).liveBlocks, liveBlocks - 2);
  kernel::FailNthAllocation(kEngineObjectPoolTag, 1);
  EXPECT_EQ(m_ring.Configure(64, 3, bigger.data(), 4), kResultOutOfMemory);
  kernel::ClearPoolFaults();
  EXPECT_EQ(m_ring.GetCapacity(), 0u);
  // Here the group buffers were allocated and only the run list failed, under the other pool tag.
  // The buffers must not stay behind, so the count is the same as after the earlier failure.
  EXPECT_EQ(kernel::GetPoolTagStats(kMixPoolTag).liveBlocks, liveBlocks - 2);

  // An empty ring refuses data and reports nothing used or free.
  const int16_t one[] = {1};
  const void* sources[] = {one};
  EXPECT_EQ(m_ring.FreeFrames(0), 0u);
  EXPECT_EQ(m_ring.CopyIn(sources, 0, 1), kResultInvalidArg);
  // Even when forced, advancing an empty ring goes nowhere and returns position 0.
  EXPECT_EQ(m_ring.AdvanceRead(1, true, true), 0);

  // A working configuration again; the same shape once more reuses its buffers.
  Configure(bigger, 64, 4);
  const size_t allocations = kernel::GetPoolTagStats(kMixPoolTag).allocations;
  Configure(bigger, 64, 4);
  // The allocation count must not change at all, so a same-shaped Configure may neither free and
  // reallocate nor take extra blocks.
  EXPECT_EQ(kernel::GetPoolTagStats(kMixPoolTag).allocations, allocations);
}

TEST(ConvertGroupListsTest, LayoutsMasksAndGains) {
  // Source: 16LE x3 with channel 1 masked. Destination: 32LE x3.
  const ChannelGroup source[] = {Group(k16LE, 3, 0b010)};
  const ChannelGroup destination[] = {Group(k32LE, 3)};
  const int16_t in[] = {0x100, 0x200, 0x300};
  const void* sources[] = {in};
  // The -1 values mark what the conversion leaves alone: only two active channels are converted
  // first, so out[2] must still be -1 afterwards.
  int32_t out[3] = {-1, -1, -1};
  void* destinations[] = {out};

  // Masks honoured: active channels pair up in order (source 2 lands on destination 1).
  ASSERT_EQ(ConvertGroupLists(1, 2, false, true, {1, source}, sources, 0, 0, {1, destination},
                              destinations, 0, 0, nullptr),
            kResultOk);
  EXPECT_EQ(out[0], 0x1000000);
  EXPECT_EQ(out[1], 0x3000000);
  EXPECT_EQ(out[2], -1);
  // Masks ignored: channel for channel.
  ASSERT_EQ(ConvertGroupLists(1, 3, false, false, {1, source}, sources, 0, 0, {1, destination},
                              destinations, 0, 0, nullptr),
            kResultOk);
  EXPECT_EQ(out[1], 0x2000000);
  EXPECT_EQ(out[2], 0x3000000);

  // Gains follow the channels across group boundaries.
  const ChannelGroup pairs[] = {Group(k16LE, 2), Group(k16LE, 2)};
  const ChannelGroup quad[] = {Group(k32LE, 4)};
  const int16_t left[] = {0x100, 0x200};
  const int16_t right[] = {0x300, 0x400};
  const void* pairSources[] = {left, right};
  int32_t four[4] = {};
  void* fourOut[] = {four};
  // The gains are 1.0, 0.5, 2.0 and 0, one per converted channel and not per group. The third
  // belongs to the first channel of the second source group: 0x300 widens to 0x3000000 and doubles
  // to 0x6000000.
  const uint64_t gains[] = {kUnityGain, 0x80000000, 0x200000000, 0};
  ASSERT_EQ(ConvertGroupLists(1, 4, false, true, {2, pairs}, pairSources, 0, 0, {1, quad}, fourOut,
                              0, 0, gains),
            kResultOk);
  EXPECT_EQ(four[0], 0x1000000);
  EXPECT_EQ(four[1], 0x1000000);
  EXPECT_EQ(four[2], 0x6000000);
  EXPECT_EQ(four[3], 0);

  // Identical layouts copy bytes, unless a gain asks for more.
  const ChannelGroup am[] = {Group(kAM824, 1)};
  const uint8_t labelled[] = {0x81, 0x01, 0x02, 0x03};
  const void* amSources[] = {labelled};
  uint8_t copy[4] = {};
  void* copyOut[] = {copy};
  ASSERT_EQ(ConvertGroupLists(1, 1, false, true, {1, am}, amSources, 0, 0, {1, am}, copyOut, 0, 0,
                              nullptr),
            kResultOk);
  // The label byte 0x81 survives because bytes are copied without being interpreted.
  EXPECT_EQ(0, std::memcmp(copy, labelled, 4));
  const uint64_t half = 0x80000000;
  ASSERT_EQ(
      ConvertGroupLists(1, 1, false, true, {1, am}, amSources, 0, 0, {1, am}, copyOut, 0, 0, &half),
      kResultOk);
  // With a gain the sample is decoded and encoded again, so the label is written anew as 0x40. The
  // 24-bit value 0x010203 halves to 0x008101, with the odd half dropped.
  const uint8_t halved[] = {0x40, 0x00, 0x81, 0x01};
  EXPECT_EQ(0, std::memcmp(copy, halved, 4));

  // Refusals.
  const ChannelGroup floats[] = {{SAMPLE_FORMAT_FLOAT, 3, 0, 0}};
  EXPECT_EQ(ConvertGroupLists(1, 1, false, true, {1, floats}, sources, 0, 0, {1, destination},
                              destinations, 0, 0, nullptr),
            kResultInvalidArg);
  // The first source channel is 3, but the group only has channels 0 to 2. The refusal comes even
  // though masks leave the format itself convertible.
  EXPECT_EQ(ConvertGroupLists(1, 1, false, true, {1, source}, sources, 3, 0, {1, destination},
                              destinations, 0, 0, nullptr),
            kResultInvalidArg);
}

// The generator is passed by reference, so successive calls continue one sequence and give
// different bytes. Adding or reordering calls changes all the data that follows.
Bytes Noise(size_t bytes, std::mt19937& random) {
  Bytes noise(bytes);
  for (auto& b : noise) b = uint8_t(random());
  return noise;
}

// The channels a group-list conversion pairs, in order, as (group, channel within it): from
// global channel `first` on, masked channels left out when masks are honoured.
std::vector<std::pair<size_t, uint32_t>> PairedChannels(const std::vector<ChannelGroup>& groups,
                                                        uint64_t first, bool honourMasks) {
  std::vector<std::pair<size_t, uint32_t>> channels;
  uint64_t index = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (uint32_t c = 0; c < groups[g].channelCount; ++c, ++index) {
      // The index counts masked channels too, so `first` is a position among all channels while
      // the result holds only those that take part. For three channels with mask 0b010 and first
      // 0, the result is channels 0 and 2 with masks honoured, and 0, 1, 2 without.
      if (index < first || (honourMasks && (groups[g].mask >> c & 1u) != 0)) continue;
      channels.emplace_back(g, c);
    }
  }
  return channels;
}

// Rows of single-channel groups (planar client buffers) against runs of interleaved groups, in
// both directions, across several tiles of frames: each pair of channels gets exactly what
// its leaf member gives sample by sample, whatever the walk gathers into one span.
TEST(ConvertGroupListsTest, PlanarSpansMatchTheChannelPairs) {
  const std::vector<ChannelGroup> planar32(6, Group(k32LE, 1));
  struct Case {
    const char* what;
    std::vector<ChannelGroup> source;
    std::vector<ChannelGroup> destination;
    uint64_t sourceFirst;
    uint64_t destinationFirst;
    uint64_t channels;
    bool honourMasks;
    // Indices of source groups whose buffer pointer is replaced by null before the call. The
    // channels of such a group still take their place in the pairing.
    std::vector<size_t> nullSources;
  };
  const Case kCases[] = {
      {"32LE planar into a 24LE run", planar32, {Group(k24LE, 8)}, 0, 1, 6, true, {}},
      {"a 24LE run into 16LE planar",
       {Group(k24LE, 10)},
       std::vector(7, Group(k16LE, 1)),
       2,
       0,
       7,
       true,
       {}},
      {"24BE planar into a 32LE group",
       std::vector(5, Group(k24BE, 1)),
       {Group(k32LE, 5)},
       0,
       0,
       5,
       true,
       {}},
      {"two interleaved groups into 24LE planar",
       {Group(k16LE, 3), Group(k16LE, 4)},
       std::vector(7, Group(k24LE, 1)),
       0,
       0,
       7,
       true,
       {}},
      {"a masked planar group splits the span",
       {Group(k32LE, 1), Group(k32LE, 1), Group(k32LE, 1, 1), Group(k32LE, 1), Group(k32LE, 1)},
       {Group(k24LE, 6)},
       0,
       0,
       4,
       true,
       {}},
      {"masks ignored, the masked group converts too",
       {Group(k32LE, 1), Group(k32LE, 1), Group(k32LE, 1, 1), Group(k32LE, 1), Group(k32LE, 1)},
       {Group(k24LE, 6, 0b100)},
       0,
       0,
       5,
       false,
       {}},
      {"a masked channel splits the interleaved run",
       planar32,
       {Group(k24LE, 7, 0b100)},
       0,
       0,
       6,
       true,
       {}},
      {"a missing buffer and a change of format split the span",
       {Group(k32LE, 1), Group(k32LE, 1), Group(k32LE, 1), Group(k32LE, 1), Group(k16LE, 1),
        Group(k16LE, 1)},
       {Group(k24LE, 6)},
       0,
       0,
       6,
       true,
       {2}},
  };
  constexpr uint32_t kFrames = 301;  // several tiles of the span block, and a last short one
  // The two offsets differ, and neither is 0, so that mixing them up or dropping one would shift
  // the samples and be noticed.
  constexpr uint64_t kSourceOffset = 3;
  constexpr uint64_t kDestinationOffset = 2;
  std::mt19937 random(17);
  for (const Case& c : kCases) {
    const auto sourcePairs = PairedChannels(c.source, c.sourceFirst, c.honourMasks);
    const auto destinationPairs = PairedChannels(c.destination, c.destinationFirst, c.honourMasks);
    // Guards the test table itself: a case asking for more channels than either side offers would
    // index past the pair lists below.
    ASSERT_GE(sourcePairs.size(), c.channels) << c.what;
    ASSERT_GE(destinationPairs.size(), c.channels) << c.what;
    std::vector<uint64_t> mixedGains(c.channels);
    const uint64_t choices[] = {kUnityGain, 0x80000000, 0x180000000, 0, 0x12345678};
    // The five gains are 1.0, 0.5, 1.5, 0 and a small odd fraction. Neighbouring channels differ,
    // so a span must be converted with the gain of each channel, not one shared gain.
    for (size_t k = 0; k < mixedGains.size(); ++k) mixedGains[k] = choices[k % 5];
    for (bool mix : {false, true}) {
      for (const uint64_t* gains : {static_cast<const uint64_t*>(nullptr),
                                    static_cast<const uint64_t*>(mixedGains.data())}) {
        SCOPED_TRACE(::testing::Message() << c.what << (mix ? ", mix" : ", overwrite")
                                          << (gains ? ", gains" : ", unity"));
        std::vector<Bytes> in, out;
        std::vector<const void*> sources;
        std::vector<void*> destinations;
        for (const ChannelGroup& g : c.source) {
          in.push_back(Noise((kSourceOffset + kFrames) * g.FrameBytes(), random));
        }
        for (const ChannelGroup& g : c.destination) {
          out.push_back(Noise((kDestinationOffset + kFrames) * g.FrameBytes(), random));
        }
        for (size_t g = 0; g < in.size(); ++g) sources.push_back(in[g].data());
        for (size_t g = 0; g < out.size(); ++g) destinations.push_back(out[g].data());
        // Done after all pointers are collected, because the buffers behind them still exist and
        // only the list passed to the call has the gap.
        for (size_t g : c.nullSources) sources[g] = nullptr;

        // Starts from the noise already in the destination, not from zeros, so masked channels,
        // frames before the offset and unused channels are expected to keep their bytes.
        std::vector<Bytes> expected = out;
        for (uint64_t k = 0; k < c.channels; ++k) {
          const auto [sg, sc] = sourcePairs[k];
          const auto [dg, dc] = destinationPairs[k];
          // A missing source leaves its destination channel alone, even in overwrite mode: no
          // silence is written there.
          if (sources[sg] == nullptr) continue;
          const ChannelGroup& from = c.source[sg];
          const ChannelGroup& to = c.destination[dg];
          const uint64_t gain = gains != nullptr ? gains[k] : kUnityGain;
          for (uint64_t f = 0; f < kFrames; ++f) {
            const uint8_t* sample = in[sg].data() + (kSourceOffset + f) * from.FrameBytes() +
                                    sc * BytesPerSample(from.format);
            uint8_t* target = expected[dg].data() + (kDestinationOffset + f) * to.FrameBytes() +
                              dc * BytesPerSample(to.format);
            // Unity goes through the plain converter and the rest through the gain one, matching
            // what the call should give with or without a gain list. A gain of 0 is still
            // converted here, so in overwrite mode it replaces the noise.
            if (gain == kUnityGain) {
              SelectConverter(from.format, to.format, mix)(sample, 1, target, 1, 1);
            } else {
              SelectGainConverter(from.format, to.format, mix)(sample, 1, target, 1, 1, gain);
            }
          }
        }
        ASSERT_EQ(
            ConvertGroupLists(kFrames, c.channels, mix, c.honourMasks,
                              {c.source.size(), c.source.data()}, sources.data(), c.sourceFirst,
                              kSourceOffset, {c.destination.size(), c.destination.data()},
                              destinations.data(), c.destinationFirst, kDestinationOffset, gains),
            kResultOk);
        for (size_t g = 0; g < out.size(); ++g) EXPECT_EQ(out[g], expected[g]) << "group " << g;
      }
    }
  }
}

// Runs that leave channels of their group out go channel by channel in tiles of frames, or
// frame by frame when they are long and share one gain; either way, over several tiles every
// active channel gets exactly what its leaf member gives for each sample, with its own gain,
// and masked channels keep their bytes.
TEST(ConvertGroupListsTest, PartialRunsAcrossTiles) {
  constexpr uint32_t kFrames = 300;  // several tiles of 32 x (2 + 4) byte frames, the last short
  // Active source channels 0-4 and 6-31 pair up with destination channels 0-30: runs of 5 and
  // 26 channels.
  const ChannelGroup source[] = {Group(k16LE, 32, 1u << 5)};
  // The masked channels sit at different places on the two sides, 5 in the source and 31 in the
  // destination. The pairing therefore shifts by one from the sixth pair on, and the last
  // destination channel must keep its noise.
  const ChannelGroup destination[] = {Group(k32LE, 32, 1u << 31)};
  std::mt19937 random(3);
  const Bytes in = Noise(kFrames * 32 * 2, random);
  const uint64_t choices[] = {kUnityGain, 0x80000000, 0x140000000, 0, 0x12345678};
  std::vector<uint64_t> mixed(31);
  for (size_t k = 0; k < mixed.size(); ++k) mixed[k] = choices[k % 5];
  const std::vector<uint64_t> half(31, 0x80000000);
  const std::vector<uint64_t> unity(31, kUnityGain);

  // Three patterns: a different gain from channel to channel, one shared gain of 0.5, and unity.
  // Unity is handed to the call as a null list, while the expected bytes still come from the gain
  // converter at 1.0, so the two must agree.
  const std::vector<uint64_t>* const patterns[] = {&mixed, &half, &unity};
  for (const std::vector<uint64_t>* gains : patterns) {
    for (bool mix : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << (mix ? "mix" : "overwrite") << ", gains from " << (*gains)[1]);
      Bytes out = Noise(kFrames * 32 * 4, random);
      Bytes expected = out;
      for (uint32_t frame = 0; frame < kFrames; ++frame) {
        for (uint32_t k = 0; k < 31; ++k) {
          // Skips the masked source channel: k = 4 reads channel 4, while k = 5 reads channel 6.
          const uint32_t from = k < 5 ? k : k + 1;
          SelectGainConverter(k16LE, k32LE, mix)(
              &in[(frame * 32 + from) * 2], 2, &expected[(frame * 32 + k) * 4], 4, 1, (*gains)[k]);
        }
      }
      const void* sources[] = {in.data()};
      void* destinations[] = {out.data()};
      ASSERT_EQ(
          ConvertGroupLists(kFrames, 31, mix, true, {1, source}, sources, 0, 0, {1, destination},
                            destinations, 0, 0, gains == &unity ? nullptr : gains->data()),
          kResultOk);
      EXPECT_EQ(out, expected);
    }
  }
}

// Routes between two runs, over several tiles of frames: each destination sample receives the
// source channels in order, each through its own gain (the plain member at 1.0), skipping
// gains of 0 when mixing. Diagonal routes (each source channel into its own destination
// channel only, as input monitoring sets them) convert the runs as one.
TEST(MixRunWithGainsTest, RoutesMatchThePairs) {
  constexpr uint32_t kFrames = 700;
  // Row and column starts differ from 0 and from each other, so that a route read from the wrong
  // corner of the table, or with the two swapped, gives different samples.
  constexpr uint64_t kFirstRow = 3;
  constexpr uint64_t kFirstColumn = 1;
  const uint64_t choices[] = {kUnityGain, 0x80000000, 0x200000000, 0, 0x0C000000, 0xFFFFFFFF};
  const auto everyPair = [&](size_t i, size_t j) { return choices[(i * 7 + j) % 6]; };
  // Only equal indices get a gain, but not always a nonzero one: channel 2 takes choices[3], which
  // is 0, so a diagonal can have holes.
  const auto diagonal = [&](size_t i, size_t j) { return i == j ? choices[(i + 1) % 6] : 0; };
  const auto halfDiagonal = [](size_t i, size_t j) { return i == j ? uint64_t(0x80000000) : 0; };
  // One extra route, from channel 4 to channel 7 at 0.25, breaks the pure diagonal. It would go
  // missing if the runs were still converted as one.
  const auto offDiagonal = [&](size_t i, size_t j) {
    return i == 4 && j == 7 ? 0x40000000 : diagonal(i, j);
  };
  const auto labelled = [](size_t i, size_t j) {
    return i != j ? 0 : i % 2 ? kUnityGain : uint64_t(0x80000000);
  };
  struct Case {
    const char* what;
    ChannelRun source;
    ChannelRun destination;
    std::function<uint64_t(size_t, size_t)> gain;  // source channel i into destination channel j
  };
  const Case kCases[] = {
      {"every pair of two partial runs", {k24LE, 10, 1, 8, 0}, {k32LE, 8, 2, 6, 0}, everyPair},
      {"diagonal, a gain per channel", {k24LE, 24, 2, 20, 0}, {k24LE, 32, 5, 20, 0}, diagonal},
      {"diagonal, more sources than destinations",
       {k24LE, 24, 2, 20, 0},
       {k16LE, 17, 0, 17, 0},
       diagonal},
      {"diagonal, one gain, whole groups",
       {k24LE, 20, 0, 20, 0},
       {k24LE, 20, 0, 20, 0},
       halfDiagonal},
      {"diagonal into a labelled destination",
       {k16BE, 18, 0, 18, 0},
       {kAM824, 18, 0, 18, 0},
       labelled},
      {"one gain off the diagonal", {k24LE, 24, 2, 20, 0}, {k24LE, 32, 5, 20, 0}, offDiagonal},
  };
  std::mt19937 random(5);
  for (const Case& c : kCases) {
    const ChannelRun& source = c.source;
    const ChannelRun& destination = c.destination;
    const Bytes in = Noise(kFrames * source.FrameBytes(), random);
    // Cells before the first row and column stay 0. With the longest run at 20 channels, the
    // highest row used is 3 + 19 = 22, well inside the 40.
    std::vector<std::vector<uint64_t>> table(40, std::vector<uint64_t>(40));
    std::vector<const uint64_t*> rows(40);
    for (size_t i = 0; i < table.size(); ++i) {
      for (size_t j = 0; j < table[i].size(); ++j) {
        if (i >= kFirstRow && j >= kFirstColumn)
          table[i][j] = c.gain(i - kFirstRow, j - kFirstColumn);
      }
      // The row pointers stay good because neither the table nor its rows are resized after this.
      rows[i] = table[i].data();
    }
    for (bool mix : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (mix ? ", mix" : ", overwrite"));
      Bytes out = Noise(kFrames * destination.FrameBytes(), random);
      Bytes expected = out;
      for (uint32_t frame = 0; frame < kFrames; ++frame) {
        for (uint32_t i = 0; i < source.length; ++i) {
          for (uint32_t j = 0; j < destination.length; ++j) {
            const uint64_t gain = table[kFirstRow + i][kFirstColumn + j];
            // Skipping applies to mixing only. When overwriting, each source channel replaces what
            // the one before it wrote, zero gains included, so the last source channel decides the
            // sample.
            if (mix && gain == 0) continue;
            const uint8_t* sample =
                &in[frame * source.FrameBytes() + (source.firstChannel + i) * source.SampleBytes()];
            uint8_t* target = &expected[frame * destination.FrameBytes() +
                                        (destination.firstChannel + j) * destination.SampleBytes()];
            if (gain == kUnityGain) {
              SelectConverter(source.format, destination.format, mix)(sample, 1, target, 1, 1);
            } else {
              SelectGainConverter(source.format, destination.format, mix)(sample, 1, target, 1, 1,
                                                                          gain);
            }
          }
        }
      }
      ASSERT_EQ(MixRunWithGains(kFrames, mix, rows.data(), source, in.data(), kFirstRow,
                                destination, out.data(), kFirstColumn),
                kResultOk);
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(MixRunWithGainsTest, MissingRowRefusesTheWholeCall) {
  const ChannelRun source{k24LE, 10, 1, 8, 0};
  const ChannelRun destination{k32LE, 8, 2, 6, 0};
  const Bytes in(10 * 3 * 4, 0x11);
  // The source run has 8 channels from row 3 and the destination 6 channels from column 1, so rows
  // 3 to 10 and columns 1 to 6 are used. That needs exactly 11 rows of 7.
  std::vector<std::vector<uint64_t>> table(11, std::vector<uint64_t>(7, kUnityGain));
  std::vector<const uint64_t*> rows(11);
  for (size_t i = 0; i < table.size(); ++i) rows[i] = table[i].data();
  // Row 5 serves the third source channel. Rows 3 and 4 before it are usable, so the unchanged
  // output below shows that the rows are checked before anything is mixed.
  rows[5] = nullptr;
  Bytes out(8 * 4 * 4, 0x5A);
  EXPECT_EQ(MixRunWithGains(4, true, rows.data(), source, in.data(), 3, destination, out.data(), 1),
            kResultInvalidArg);
  EXPECT_EQ(out, Bytes(8 * 4 * 4, 0x5A));
}

TEST(ConvertRunTest, RunsMustMatchAndFit) {
  int16_t buffer[8] = {};
  // A run is given as format, channels in the group, first channel and length: here the first two
  // of four channels.
  const ChannelRun two{k16LE, 4, 0, 2, 0};
  // The source run has 2 channels and this destination has 3, and run lengths must be equal.
  EXPECT_EQ(ConvertRun(1, false, two, buffer, ChannelRun{k16LE, 4, 0, 3, 0}, buffer, nullptr),
            kResultInvalidArg);
  // Starting at channel 3 with length 2 would end at channel 5, past the group's four.
  EXPECT_EQ(ConvertRun(1, false, two, buffer, ChannelRun{k16LE, 4, 3, 2, 0}, buffer, nullptr),
            kResultInvalidArg);
  EXPECT_EQ(ConvertRun(1, false, two, buffer, ChannelRun{SAMPLE_FORMAT_FLOAT, 4, 0, 2, 0}, buffer,
                       nullptr),
            kResultInvalidArg);
  // With no frames to convert, null buffers are accepted, because nothing is read or written.
  EXPECT_EQ(ConvertRun(0, false, two, nullptr, two, nullptr, nullptr), kResultOk);
}

}  // namespace
}  // namespace cadrel
