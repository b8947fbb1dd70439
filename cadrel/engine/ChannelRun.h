// ChannelRun.h: stretches of active channels inside channel groups, and the walkers that
// step through one group list, or two side by side, run by run. Pure functions over borrowed
// group lists; callable at any IRQL up to DISPATCH_LEVEL; no allocation. The walkers that the
// conversion paths call once per run are inline.
#pragma once

#include <cstdint>

#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/SampleFormat.h"

namespace cadrel {

// Consecutive active channels of one group. Sample k of channel `firstChannel + i` lies at
// group base + BytesPerSample(format) * (firstChannel + i) + k * frame bytes.
struct ChannelRun {
  uint32_t format = SAMPLE_FORMAT_INVALID;
  uint32_t groupChannelCount = 0;
  uint32_t firstChannel = 0;  // within the group
  uint32_t length = 0;
  uint32_t groupIndex = 0;  // only in the runs a SampleConverter keeps for its own ring

  uint32_t SampleBytes() const { return BytesPerSample(format); }
  uint32_t FrameBytes() const { return SampleBytes() * groupChannelCount; }
  // Byte offset of the run's first sample inside a frame.
  uint32_t FirstSampleOffset() const { return SampleBytes() * firstChannel; }
};

// A position in a group list: a group and a channel offset inside it.
struct ChannelCursor {
  uint64_t group = 0;
  uint32_t offset = 0;
};

// Bit mask of the channels of a group that carry audio (bits at and above the channel count
// clear).
inline uint32_t ActiveChannelBits(const ChannelGroup& group) {
  const uint64_t channels = group.channelCount < 32 ? group.channelCount : 32;
  const uint32_t present = uint32_t((uint64_t(1) << channels) - 1);
  return present & ~group.mask;
}

// The run of active channels that starts at the first active channel at or after `start`;
// false when there is none (or start is 32 or more).
inline bool NextChannelRun(const ChannelGroup& group, uint32_t start, uint32_t& first,
                           uint32_t& length) {
  if (start >= 32) return false;
  const uint32_t candidates = ActiveChannelBits(group) & (~0u << start);
  if (candidates == 0) return false;
  first = uint32_t(__builtin_ctz(candidates));
  // Length of the block of set bits that starts at `first`.
  const uint64_t fromFirst = uint64_t(candidates >> first);
  length = uint32_t(__builtin_ctzll(~fromFirst));
  return true;
}

// Number of runs over every group of the list.
uint64_t CountChannelRuns(const ChannelGroupList& list);

// The next active run of the list at or after the cursor, moving on to the following groups
// when the current one is used up. Moves the cursor to the run's first channel and gives its
// length; false at the end of the list.
inline bool NextRunInList(const ChannelGroupList& list, ChannelCursor& cursor, uint32_t& length) {
  for (; cursor.group < list.count; ++cursor.group, cursor.offset = 0) {
    uint32_t first = 0;
    if (NextChannelRun(list.groups[cursor.group], cursor.offset, first, length)) {
      cursor.offset = first;
      return true;
    }
  }
  return false;
}

// Lengths of the next stretch that is contiguous in both lists; 0 when either list is used up.
// NextCommonRun skips masked channels (each cursor is moved to its next active channel);
// NextCommonSpan ignores masks. Callers advance both cursor offsets by what they consume.
inline uint32_t NextCommonRun(const ChannelGroupList& a, ChannelCursor& ca,
                              const ChannelGroupList& b, ChannelCursor& cb) {
  uint32_t lengthA = 0;
  uint32_t lengthB = 0;
  if (!NextRunInList(a, ca, lengthA) || !NextRunInList(b, cb, lengthB)) return 0;
  return lengthA < lengthB ? lengthA : lengthB;
}
uint32_t NextCommonSpan(const ChannelGroupList& a, ChannelCursor& ca, const ChannelGroupList& b,
                        ChannelCursor& cb);

// Places the cursor on global channel `channel`, counting every channel (masked ones too);
// false when the list has fewer channels.
inline bool LocateChannel(const ChannelGroupList& list, uint64_t channel, ChannelCursor& cursor) {
  for (uint64_t g = 0; g < list.count; ++g) {
    const uint64_t channels = list.groups[g].channelCount;
    if (channel < channels) {
      cursor = {g, uint32_t(channel)};
      return true;
    }
    channel -= channels;
  }
  return false;
}

// Sum of the channel counts of the list (masked channels included).
uint64_t CountChannels(const ChannelGroupList& list);

// True when the global channel lies in a group of the list and its mask bit is clear.
bool IsChannelActive(const ChannelGroupList& list, uint64_t channel);

// Sum over the groups of channel count minus masked channel count.
uint64_t CountActiveChannels(const ChannelGroupList& list);

// The first group whose masked count is below its channel count, and its first active
// channel. kResultFail when there is none.
EngineResult FirstActiveChannel(const ChannelGroupList& list, uint64_t& group, uint32_t& channel);

// Two groups with the same format, channel count, masked count and mask.
bool SameGroup(const ChannelGroup& a, const ChannelGroup& b);
// Same group count and pairwise SameGroup.
bool SameGroupLayout(const ChannelGroupList& a, const ChannelGroupList& b);
// True when some group of the list has a masked channel.
bool HasMaskedChannels(const ChannelGroupList& list);

}  // namespace cadrel
