// ChannelRun.h: stretches of active channels inside channel groups, and the walkers that
// step through one group list, or two side by side, run by run. Pure functions over borrowed
// group lists; callable at any IRQL up to DISPATCH_LEVEL; no allocation.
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
uint32_t ActiveChannelBits(const ChannelGroup& group);

// The run of active channels that starts at the first active channel at or after `start`;
// false when there is none (or start is 32 or more).
bool NextChannelRun(const ChannelGroup& group, uint32_t start, uint32_t& first, uint32_t& length);

// Number of runs over every group of the list.
uint64_t CountChannelRuns(const ChannelGroupList& list);

// The next active run of the list at or after the cursor, moving on to the following groups
// when the current one is used up. Moves the cursor to the run's first channel and gives its
// length; false at the end of the list.
bool NextRunInList(const ChannelGroupList& list, ChannelCursor& cursor, uint32_t& length);

// Lengths of the next stretch that is contiguous in both lists; 0 when either list is used up.
// NextCommonRun skips masked channels (each cursor is moved to its next active channel);
// NextCommonSpan ignores masks. Callers advance both cursor offsets by what they consume.
uint32_t NextCommonRun(const ChannelGroupList& a, ChannelCursor& ca, const ChannelGroupList& b,
                       ChannelCursor& cb);
uint32_t NextCommonSpan(const ChannelGroupList& a, ChannelCursor& ca, const ChannelGroupList& b,
                        ChannelCursor& cb);

// Places the cursor on global channel `channel`, counting every channel (masked ones too);
// false when the list has fewer channels.
bool LocateChannel(const ChannelGroupList& list, uint64_t channel, ChannelCursor& cursor);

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
