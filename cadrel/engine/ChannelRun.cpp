// ChannelRun.cpp: run walkers over channel group lists.
#include "cadrel/engine/ChannelRun.h"

namespace cadrel {

uint64_t CountChannelRuns(const ChannelGroupList& list) {
  uint64_t runs = 0;
  for (uint64_t g = 0; g < list.count; ++g) {
    uint32_t first = 0;
    uint32_t length = 0;
    // Each group is walked from its channel 0, so a run never extends across a group boundary.
    // Continuing at first + length steps past the run just counted.
    for (uint32_t start = 0; NextChannelRun(list.groups[g], start, first, length);
         start = first + length) {
      ++runs;
    }
  }
  return runs;
}

namespace {

// Channels left in the cursor's group, moving the cursor past groups that are used up.
uint32_t RemainingInGroup(const ChannelGroupList& list, ChannelCursor& cursor) {
  // A used-up group is left with offset reset to 0, and groups without channels are passed over
  // the same way. With offset 2 in a 2-channel group, the cursor moves to channel 0 of the next.
  for (; cursor.group < list.count; ++cursor.group, cursor.offset = 0) {
    const uint64_t channels = list.groups[cursor.group].channelCount;
    if (cursor.offset < channels) return uint32_t(channels - cursor.offset);
  }
  return 0;
}

}  // namespace

// Gives the length both lists can cover without leaving their current groups. The cursors only
// move past used-up groups, so the caller must add the length to both offsets. Groups of 2 and 2
// against one group of 4 give 2, then 2, then 0.
uint32_t NextCommonSpan(const ChannelGroupList& a, ChannelCursor& ca, const ChannelGroupList& b,
                        ChannelCursor& cb) {
  const uint32_t leftA = RemainingInGroup(a, ca);
  const uint32_t leftB = RemainingInGroup(b, cb);
  if (leftA == 0 || leftB == 0) return 0;
  return leftA < leftB ? leftA : leftB;
}

uint64_t CountChannels(const ChannelGroupList& list) {
  uint64_t channels = 0;
  for (uint64_t g = 0; g < list.count; ++g) channels += list.groups[g].channelCount;
  return channels;
}

bool IsChannelActive(const ChannelGroupList& list, uint64_t channel) {
  ChannelCursor cursor;
  if (!LocateChannel(list, channel, cursor)) return false;
  // A set mask bit means inactive: with mask 0b0100, offset 2 is inactive and offset 3 active.
  // Offsets from 32 up have no mask bit and count as inactive; testing that first also keeps the
  // shift in range.
  return cursor.offset < 32 && (list.groups[cursor.group].mask >> cursor.offset & 1u) == 0;
}

uint64_t CountActiveChannels(const ChannelGroupList& list) {
  uint64_t active = 0;
  for (uint64_t g = 0; g < list.count; ++g) {
    // Relies on the stored count, not the mask, so maskedChannelCount must agree with the mask and
    // not exceed channelCount.
    active += list.groups[g].channelCount - list.groups[g].maskedChannelCount;
  }
  return active;
}

EngineResult FirstActiveChannel(const ChannelGroupList& list, uint64_t& group, uint32_t& channel) {
  for (uint64_t g = 0; g < list.count; ++g) {
    const ChannelGroup& candidate = list.groups[g];
    // Passes over fully masked groups and also empty ones, since 0 >= 0.
    if (candidate.maskedChannelCount >= candidate.channelCount) continue;
    uint32_t length = 0;
    if (!NextChannelRun(candidate, 0, channel, length)) continue;
    group = g;
    return kResultOk;
  }
  return kResultFail;
}

bool SameGroup(const ChannelGroup& a, const ChannelGroup& b) {
  return a.format == b.format && a.channelCount == b.channelCount &&
         a.maskedChannelCount == b.maskedChannelCount && a.mask == b.mask;
}

bool SameGroupLayout(const ChannelGroupList& a, const ChannelGroupList& b) {
  if (a.count != b.count) return false;
  for (uint64_t g = 0; g < a.count; ++g) {
    if (!SameGroup(a.groups[g], b.groups[g])) return false;
  }
  return true;
}

bool HasMaskedChannels(const ChannelGroupList& list) {
  for (uint64_t g = 0; g < list.count; ++g) {
    const uint64_t channels = list.groups[g].channelCount < 32 ? list.groups[g].channelCount : 32;
    // The shift is done in 64 bits because 32 channels would overflow a 32-bit one: 4 channels
    // expect 0xF, 32 expect 0xFFFFFFFF.
    if (ActiveChannelBits(list.groups[g]) != uint32_t((uint64_t(1) << channels) - 1)) return true;
  }
  return false;
}

}  // namespace cadrel
