// AudioStreamerConfiguration.cpp: the audio configuration record, its setters, copy and
// equivalence.
#include "cadrel/engine/AudioStreamerConfiguration.h"

#include <algorithm>
#include <cstring>

namespace cadrel {
namespace {

// Fills, copies and compares the record that describes a device's audio: channel names, tags and
// groupings for each direction, channel groups by format, and tables indexed by sample rate. The
// order of calls matters. Names size the tag array and bound the channel counts, so they come
// before both; render formats come before the render channel count, which is checked against them;
// rates come before the per-rate values, because a new rate list resets those to defaults. Setters
// report bad arguments and failed allocations as a status, while Clone returns null when a copy
// fails.
NTSTATUS CopyNames(PoolArray<PoolString>& target, uint64_t count, const char16_t* const* names) {
  return CopyStrings(target, count, names) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CopyNames(PoolArray<PoolString>& target, const PoolArray<PoolString>& source) {
  return CopyStrings(target, source) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

template <class T>
NTSTATUS CopyArray(PoolArray<T>& target, std::span<const T> source) {
  return target.Assign(source) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Groups are compared position by position, so the same groups in another order count as
// different.
bool SameGroups(ChannelGroupList a, ChannelGroupList b) {
  if (a.count != b.count) return false;
  for (uint64_t i = 0; i < a.count; ++i) {
    const ChannelGroup& x = a.groups[i];
    const ChannelGroup& y = b.groups[i];
    if (x.format != y.format || x.channelCount != y.channelCount ||
        x.maskedChannelCount != y.maskedChannelCount || x.mask != y.mask) {
      return false;
    }
  }
  return true;
}

// Smallest client buffer at a rate: one engine period of a millisecond or so.
uint32_t MinimumBufferFramesForRate(uint32_t rate) {
  // The limits are inclusive: 44100 and 48000 give 16 frames, 88200 and 96000 give 32, and 176400
  // gives 64.
  if (rate <= 48000) return 16;
  if (rate <= 96000) return 32;
  return 64;
}

}  // namespace

// ----- ChannelList ---------------------------------------------------------------------------

const char16_t* ChannelList::FriendlyName(uint64_t i) const {
  // An index past the end gives an empty string, not an error, so callers can walk by channel
  // count even where fewer names were set. The other getters here answer in the same way with an
  // empty record or string.
  return i < m_names.Count() ? m_names[i].GetOrEmpty() : u"";
}

ChannelGrouping ChannelList::Grouping(uint64_t i) const {
  return i < m_groupings.Count() ? m_groupings[i] : ChannelGrouping{};
}

const char16_t* ChannelList::GroupingName(uint64_t i) const {
  return i < m_groupingNames.Count() ? m_groupingNames[i].GetOrEmpty() : u"";
}

GroupingIdentifier ChannelList::GroupingId(uint64_t i) const {
  return i < m_groupingIds.Count() ? m_groupingIds[i] : GroupingIdentifier{};
}

NTSTATUS ChannelList::SetNames(uint64_t count, const char16_t* const* names) {
  if (NTSTATUS status = CopyNames(m_names, count, names); !NT_SUCCESS(status)) return status;
  // The tag array is sized with the names and filled with the default tag. Setting names again
  // therefore discards tags set earlier, and SetTags has to follow.
  if (!m_tags.Allocate(count)) return STATUS_INSUFFICIENT_RESOURCES;
  for (uint32_t& tag : m_tags.Span()) tag = kChannelTagLine;
  return STATUS_SUCCESS;
}

NTSTATUS ChannelList::SetTags(uint64_t count, const uint32_t* values) {
  // Tags have no array to go into until names are set, which is reported apart from a wrong count.
  if (m_names.Count() == 0 && count != 0) return STATUS_UNSUCCESSFUL;
  if ((count != m_names.Count() && count != 1) || (count != 0 && values == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  // A single value is spread over the whole list: with 8 names, one tag marks all 8 channels.
  // Otherwise the count equals the number of names and each channel takes its own value.
  for (uint64_t i = 0; i < m_tags.Count(); ++i) m_tags[i] = count == 1 ? values[0] : values[i];
  return STATUS_SUCCESS;
}

NTSTATUS ChannelList::SetGroupings(uint64_t count, const ChannelGrouping* records,
                                   const char16_t* const* names,
                                   const void* const* identifiers) {
  if (count != 0 && records == nullptr) return STATUS_INVALID_PARAMETER;
  if (!m_groupings.Assign({records, count}) || !m_groupingIds.Allocate(count)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // Identifiers are optional, both the table and each entry in it. A pointer that is given must
    // refer to a full identifier, since the copy takes the identifier's whole size.
    if (identifiers != nullptr && identifiers[i] != nullptr) {
      std::memcpy(m_groupingIds[i].data(), identifiers[i], m_groupingIds[i].size());
    }
  }
  return CopyNames(m_groupingNames, count, names);
}

// Copying stops at the first failure and leaves the list part old, part new. Clone can accept that
// because it throws the unfinished record away.
NTSTATUS ChannelList::CopyFrom(const ChannelList& other) {
  NTSTATUS status = CopyNames(m_names, other.m_names);
  if (NT_SUCCESS(status)) status = CopyArray(m_tags, other.m_tags.Span());
  if (NT_SUCCESS(status)) status = CopyArray(m_groupings, other.m_groupings.Span());
  if (NT_SUCCESS(status)) status = CopyNames(m_groupingNames, other.m_groupingNames);
  if (NT_SUCCESS(status)) status = CopyArray(m_groupingIds, other.m_groupingIds.Span());
  return status;
}

// ----- AudioStreamerConfiguration ------------------------------------------------------------

PoolRef<AudioStreamerConfiguration> AudioStreamerConfiguration::Clone() const {
  PoolRef<AudioStreamerConfiguration> copy =
      MakePoolRef<AudioStreamerConfiguration>(kConfigurationRecordTag);
  if (!copy) return nullptr;
  AudioStreamerConfiguration& c = *copy;
  // Fields are copied by hand, so a field added to the record must be added here too or clones
  // will silently lack it.
  c.m_configurationId = m_configurationId;
  c.m_numHardwareRenderChannels = m_numHardwareRenderChannels;
  c.m_optionWord = m_optionWord;
  c.m_flagByte = m_flagByte;
  c.m_numHardwareCaptureChannels = m_numHardwareCaptureChannels;
  c.m_rateCount = m_rateCount;
  c.m_maxClientBufferFrames = m_maxClientBufferFrames;
  c.m_engineBlockFrames = m_engineBlockFrames;
  NTSTATUS status = c.m_renderChannels.CopyFrom(m_renderChannels);
  if (NT_SUCCESS(status)) status = c.m_captureChannels.CopyFrom(m_captureChannels);
  if (NT_SUCCESS(status)) status = CopyArray(c.m_renderFormats, m_renderFormats.Span());
  if (NT_SUCCESS(status)) status = CopyArray(c.m_captureFormats, m_captureFormats.Span());
  if (NT_SUCCESS(status)) status = CopyArray(c.m_rates, Rates());
  if (NT_SUCCESS(status)) status = CopyArray(c.m_packetFrames, PacketFrames());
  if (NT_SUCCESS(status)) status = CopyArray(c.m_minimumBufferFrames, MinimumBufferFrames());
  if (NT_SUCCESS(status)) status = CopyArray(c.m_secondBufferFrames, SecondBufferFrames());
  // A failure in any of the copies above skips the rest and ends here as null, so a caller never
  // receives a partly filled record.
  return NT_SUCCESS(status) ? copy : nullptr;
}

// Only the hardware channel counts, the channel groups and the rates are compared. Records that
// differ just in names, tags, groupings, buffer sizes or the option word are equivalent.
bool AudioStreamerConfiguration::IsEquivalent(const AudioStreamerConfiguration& other) const {
  if (m_numHardwareRenderChannels != other.m_numHardwareRenderChannels ||
      m_numHardwareCaptureChannels != other.m_numHardwareCaptureChannels ||
      !SameGroups(RenderFormats(), other.RenderFormats()) ||
      !SameGroups(CaptureFormats(), other.CaptureFormats())) {
    return false;
  }
  // Rates read from the device at run time reach only the kept record, so a rebuilt record
  // without rates must not count as a change.
  if (m_rateCount == 0 || other.m_rateCount == 0) return true;
  std::span<const uint32_t> mine = Rates();
  std::span<const uint32_t> theirs = other.Rates();
  // Order counts as well as content: 44100, 48000 does not match 48000, 44100. The sizes are
  // compared first so that the element comparison cannot run past the shorter list.
  return mine.size() == theirs.size() && std::equal(mine.begin(), mine.end(), theirs.begin());
}

NTSTATUS AudioStreamerConfiguration::SetConfigurationId(uint32_t value) {
  m_configurationId = value;
  return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetRenderChannelNames(uint64_t n,
                                                           const char16_t* const* names) {
  // Setting names puts the hardware count back to the full number of names, so a lower count from
  // SetRenderChannelCount has to be applied afterwards.
  m_numHardwareRenderChannels = n;
  return m_renderChannels.SetNames(n, names);
}

NTSTATUS AudioStreamerConfiguration::SetCaptureChannelNames(uint64_t n,
                                                            const char16_t* const* names) {
  // As for render, this undoes a lower count set by SetCaptureChannelCount.
  m_numHardwareCaptureChannels = n;
  return m_captureChannels.SetNames(n, names);
}

NTSTATUS AudioStreamerConfiguration::SetRenderChannelTags(uint64_t n, const uint32_t* values) {
  return m_renderChannels.SetTags(n, values);
}

NTSTATUS AudioStreamerConfiguration::SetCaptureChannelTags(uint64_t n, const uint32_t* values) {
  return m_captureChannels.SetTags(n, values);
}

NTSTATUS AudioStreamerConfiguration::SetRenderGroupings(uint64_t n,
                                                        const ChannelGrouping* records,
                                                        const char16_t* const* names,
                                                        const void* const* identifiers) {
  return m_renderChannels.SetGroupings(n, records, names, identifiers);
}

NTSTATUS AudioStreamerConfiguration::SetCaptureGroupings(uint64_t n,
                                                         const ChannelGrouping* records,
                                                         const char16_t* const* names,
                                                         const void* const* identifiers) {
  return m_captureChannels.SetGroupings(n, records, names, identifiers);
}

NTSTATUS AudioStreamerConfiguration::SetRenderFormats(uint64_t n, const ChannelGroup* entries) {
  // A null array is accepted only together with a count of 0.
  if (n != 0 && entries == nullptr) return STATUS_INVALID_PARAMETER;
  return CopyArray(m_renderFormats, std::span<const ChannelGroup>(entries, n));
}

NTSTATUS AudioStreamerConfiguration::SetCaptureFormats(uint64_t n, const ChannelGroup* entries) {
  if (n != 0 && entries == nullptr) return STATUS_INVALID_PARAMETER;
  return CopyArray(m_captureFormats, std::span<const ChannelGroup>(entries, n));
}

NTSTATUS AudioStreamerConfiguration::SetRenderChannelCount(uint64_t d) {
  if (d > m_renderChannels.NameCount()) return STATUS_INVALID_PARAMETER;
  m_numHardwareRenderChannels = d;
  uint64_t renderGroupChannels = 0;
  for (const ChannelGroup& group : m_renderFormats.Span()) renderGroupChannels += group.channelCount;
  // While the capture count equals the number of capture names, those two terms cancel and d must
  // equal the channels of all render groups: groups of 2, 2 and 4 need d = 8. A capture count
  // below its names shifts the balance, so the result depends on whether SetCaptureChannelCount
  // ran before.
  return d + m_captureChannels.NameCount() == renderGroupChannels + m_numHardwareCaptureChannels
             ? STATUS_SUCCESS
             : STATUS_INVALID_PARAMETER;
}

NTSTATUS AudioStreamerConfiguration::SetCaptureChannelCount(uint64_t d) {
  // The names are the upper limit. Unlike the render count, this one is not weighed against the
  // formats.
  if (d > m_captureChannels.NameCount()) return STATUS_INVALID_PARAMETER;
  m_numHardwareCaptureChannels = d;
  return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetRates(uint32_t n, const uint32_t* rates) {
  if (n != 0 && rates == nullptr) return STATUS_INVALID_PARAMETER;
  // An empty list drops the per-rate tables together with the rates, so no value outlives the rate
  // it belonged to.
  if (n == 0) {
    m_rates.Reset();
    m_packetFrames.Reset();
    m_minimumBufferFrames.Reset();
    m_secondBufferFrames.Reset();
    m_rateCount = 0;
    return STATUS_SUCCESS;
  }
  // A list that repeats the current one, or its beginning, only adjusts the count, which keeps
  // values set through SetPerRate. With 44100, 48000, 96000 stored, passing 44100, 48000 leaves
  // both tables' entries alone and sets the count to 2. Going back to three rates does not match
  // here, and all per-rate values return to defaults.
  if (n <= m_rateCount && std::equal(rates, rates + n, m_rates.Data())) {
    m_rateCount = n;  // the per-rate values of the leading rates stay as they were set
    return STATUS_SUCCESS;
  }
  if (!m_rates.Assign({rates, n}) || !m_packetFrames.Allocate(n) ||
      !m_minimumBufferFrames.Allocate(n) || !m_secondBufferFrames.Allocate(n)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_rateCount = n;
  for (uint32_t i = 0; i < n; ++i) {
    // The division drops the fraction and the 2 extra frames cover it: 48000 gives 50, and 44100
    // gives 44 + 2 = 46, above the 44.1 frames of a millisecond.
    m_packetFrames[i] = rates[i] / 1000 + 2;
    m_minimumBufferFrames[i] = MinimumBufferFramesForRate(rates[i]);
    // Both buffer tables start out equal; SetSecondBufferFrames can then set the second one apart.
    m_secondBufferFrames[i] = m_minimumBufferFrames[i];
  }
  return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetPerRate(PoolArray<uint32_t>& target, uint32_t n,
                                                const uint32_t* values, PerRate mode) {
  // Per-rate values need a rate list to index them. With no rates, a count of 0 succeeds and
  // writes nothing.
  if (m_rateCount == 0 && n != 0) return STATUS_UNSUCCESSFUL;
  bool broadcast = mode == PerRate::kBroadcast && n == 1;
  // Without broadcast the count must equal the rate count: with 3 rates, 3 values are needed, and
  // 1 is accepted only in kBroadcast mode.
  if ((n != m_rateCount && !broadcast) || (n != 0 && values == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  // The array may be longer than the rate count after SetRates has shortened the list. It is then
  // kept and only its leading entries are written.
  if (target.Count() < m_rateCount && !target.Allocate(m_rateCount)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (uint32_t i = 0; i < m_rateCount; ++i) target[i] = broadcast ? values[0] : values[i];
  return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetPacketFrames(uint32_t n, const uint32_t* values) {
  // Packet sizes follow the rate, so one value is not spread over several rates as it is for the
  // buffer sizes below.
  return SetPerRate(m_packetFrames, n, values, PerRate::kCopy);
}

NTSTATUS AudioStreamerConfiguration::SetMinimumBufferFrames(uint32_t n, const uint32_t* values) {
  return SetPerRate(m_minimumBufferFrames, n, values, PerRate::kBroadcast);
}

NTSTATUS AudioStreamerConfiguration::SetSecondBufferFrames(uint32_t n, const uint32_t* values) {
  return SetPerRate(m_secondBufferFrames, n, values, PerRate::kBroadcast);
}

NTSTATUS AudioStreamerConfiguration::SetOptionWord(uint64_t value) {
  m_optionWord = value;
  return STATUS_SUCCESS;
}

uint64_t AudioStreamerConfiguration::ReservedRenderChannels() const {
  if (!ReservesRenderGroups()) return 0;
  uint64_t channels = 0;
  // The option word serves as a number of leading render groups: a word of 2 with groups of 2, 2
  // and 4 channels gives 4. The loop has no bound of its own, so ReservesRenderGroups must hold
  // only for words within m_renderFormats.
  for (uint64_t i = 0; i < m_optionWord; ++i) channels += m_renderFormats[i].channelCount;
  return channels;
}

NTSTATUS AudioStreamerConfiguration::SetMaxClientBufferFrames(uint32_t value) {
  // Stored as given, with no comparison against the per-rate minimum buffers.
  m_maxClientBufferFrames = value;
  return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetEngineBlockFrames(uint32_t value) {
  m_engineBlockFrames = value;
  return STATUS_SUCCESS;
}

}  // namespace cadrel
