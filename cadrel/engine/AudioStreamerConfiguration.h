// AudioStreamerConfiguration.h: what one audio configuration of the device offers: render
// and capture channels with their names, tags and groupings, the sample formats of each
// direction as channel-group lists, the sample rates with per-rate packet and buffer
// sizes, and the client buffer limits.
//
// Records are immutable snapshots with shared, counted ownership (PoolRef). The builder
// (USBDescriptorsToDriverConfigs) fills a fresh record with the setters below and then
// publishes it; a change to a published configuration is made on a Clone, which keeps the
// ConfigurationID, and replaces the published record. Readers (mix engine, client hub,
// filter factories) hold a PoolRef<const AudioStreamerConfiguration>: the record and every
// array and string it owns stay valid for as long as they hold it, whatever the builder
// does meanwhile.
//
// The record lives in non-paged pool (tag 'PcNw'); its arrays and strings are owned by it
// (tag 'UDTC'). Setters run at PASSIVE_LEVEL on an unpublished record; readers may use a
// held record at any IRQL up to DISPATCH_LEVEL.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cadrel/engine/PoolArray.h"
#include "cadrel/engine/PoolRef.h"
#include "cadrel/engine/SampleFormat.h"
#include "platform/kernel/Status.h"

namespace cadrel {

// Tag of the configuration records themselves.
inline constexpr kernel::PoolTag kConfigurationRecordTag = kernel::MakePoolTag("PcNw");

// The channel tag every channel gets when its names are set: 'line' read as a 32-bit
// big-endian character constant.
inline constexpr uint32_t kChannelTagLine = 0x6C696E65;

// A channel grouping: `channelCount` channels starting at `firstChannel` of one direction,
// published together under one name and identifier (a pin group).
struct ChannelGrouping {
  uint32_t firstChannel = 0;
  uint32_t channelCount = 0;
};
static_assert(sizeof(ChannelGrouping) == 8);

// A 16-byte identifier (a GUID in its memory layout).
using GroupingIdentifier = std::array<uint8_t, 16>;

// The channels of one direction: names with tags, and the groupings they are published in.
class ChannelList {
 public:
  // Number of channel names (and of channel tags).
  uint64_t NameCount() const { return m_names.Count(); }
  // Name of channel i; an empty string when i is out of range or the name is absent.
  const char16_t* FriendlyName(uint64_t i) const;
  // Tag of channel i; 0 when out of range.
  uint32_t ChannelTag(uint64_t i) const { return i < m_tags.Count() ? m_tags[i] : 0; }

  uint64_t GroupingCount() const { return m_groupings.Count(); }
  // Grouping i; {0, 0} when out of range.
  ChannelGrouping Grouping(uint64_t i) const;
  // Name of grouping i; an empty string when out of range or absent.
  const char16_t* GroupingName(uint64_t i) const;
  // Identifier of grouping i; all zero when out of range.
  GroupingIdentifier GroupingId(uint64_t i) const;

 private:
  friend class AudioStreamerConfiguration;

  [[nodiscard]] NTSTATUS SetNames(uint64_t count, const char16_t* const* names);
  [[nodiscard]] NTSTATUS SetTags(uint64_t count, const uint32_t* values);
  [[nodiscard]] NTSTATUS SetGroupings(uint64_t count, const ChannelGrouping* records,
                                      const char16_t* const* names,
                                      const void* const* identifiers);
  [[nodiscard]] NTSTATUS CopyFrom(const ChannelList& other);

  PoolArray<PoolString> m_names;
  PoolArray<uint32_t> m_tags;
  PoolArray<ChannelGrouping> m_groupings;
  PoolArray<PoolString> m_groupingNames;
  PoolArray<GroupingIdentifier> m_groupingIds;
};

class AudioStreamerConfiguration final : public PoolRefCounted {
 public:
  // ConfigurationID 0xFFFFFFFF, option word 0xFFFF, MaxClientBufferFrames 2048,
  // EngineBlockFrames 512, everything else empty.
  AudioStreamerConfiguration() = default;
  ~AudioStreamerConfiguration() override = default;

  // A new unpublished record equal to this one (same ConfigurationID), owning copies of every
  // array and string; null when the pool refuses.
  PoolRef<AudioStreamerConfiguration> Clone() const;

  // ----- Reading ---------------------------------------------------------------------------
  uint32_t ConfigurationID() const { return m_configurationId; }
  uint64_t NumHardwareRenderChannels() const { return m_numHardwareRenderChannels; }
  uint64_t NumHardwareCaptureChannels() const { return m_numHardwareCaptureChannels; }
  const ChannelList& RenderChannels() const { return m_renderChannels; }
  const ChannelList& CaptureChannels() const { return m_captureChannels; }
  // The channel-group lists (borrowed from this record: valid while it is held).
  ChannelGroupList RenderFormats() const { return {m_renderFormats.Count(), m_renderFormats.Data()}; }
  ChannelGroupList CaptureFormats() const {
    return {m_captureFormats.Count(), m_captureFormats.Data()};
  }
  uint64_t OptionWord() const { return m_optionWord; }
  uint8_t FlagByte() const { return m_flagByte; }
  // An option word below the number of render channel groups reserves that many leading
  // groups of the render stream: only the digital (S/PDIF) render pin groups are published
  // then, playing into the channels after the reserved ones.
  bool ReservesRenderGroups() const { return m_optionWord < m_renderFormats.Count(); }
  // The channels of the reserved groups (0 when none are reserved).
  uint64_t ReservedRenderChannels() const;

  uint32_t RateCount() const { return m_rateCount; }
  // Rates in Hz and the per-rate values, RateCount() entries each.
  std::span<const uint32_t> Rates() const { return Head(m_rates); }
  std::span<const uint32_t> PacketFrames() const { return Head(m_packetFrames); }
  std::span<const uint32_t> MinimumBufferFrames() const { return Head(m_minimumBufferFrames); }
  std::span<const uint32_t> SecondBufferFrames() const { return Head(m_secondBufferFrames); }
  // Rate i in Hz; 0 when out of range.
  uint32_t Rate(uint32_t i) const { return At(m_rates, i, 0); }

  uint32_t MaxClientBufferFrames() const { return m_maxClientBufferFrames; }
  uint32_t EngineBlockFrames() const { return m_engineBlockFrames; }

  // True when a rebuilt configuration may keep this one's ConfigurationID: equal hardware
  // channel counts, equal format lists (every field of every group) and equal rate lists,
  // where an empty rate list on either side matches any. Names, tags and groupings are not
  // compared.
  bool IsEquivalent(const AudioStreamerConfiguration& other) const;

  // ----- Filling (unpublished records only) ------------------------------------------------
  // Results: STATUS_SUCCESS, the failures named per operation, and
  // STATUS_INSUFFICIENT_RESOURCES when the pool refuses (the record is then half-changed
  // and must be discarded).
  [[nodiscard]] NTSTATUS SetConfigurationId(uint32_t value);
  // Stores copies of n names (a null name is stored as empty), sets every channel tag to
  // 'line' and the hardware channel count of that side to n.
  [[nodiscard]] NTSTATUS SetRenderChannelNames(uint64_t n, const char16_t* const* names);
  [[nodiscard]] NTSTATUS SetCaptureChannelNames(uint64_t n, const char16_t* const* names);
  // n = 1 writes the one value to every channel, n = name count value i to channel i.
  // STATUS_UNSUCCESSFUL when there are no names and n is not 0; STATUS_INVALID_PARAMETER
  // when n is neither the name count nor 1, or values is null with n not 0.
  [[nodiscard]] NTSTATUS SetRenderChannelTags(uint64_t n, const uint32_t* values);
  [[nodiscard]] NTSTATUS SetCaptureChannelTags(uint64_t n, const uint32_t* values);
  // Replaces the groupings with copies of n entries. names and identifiers may be null
  // (empty names, zero identifiers); each identifier points at 16 bytes.
  // STATUS_INVALID_PARAMETER when records is null with n not 0.
  [[nodiscard]] NTSTATUS SetRenderGroupings(uint64_t n, const ChannelGrouping* records,
                                            const char16_t* const* names,
                                            const void* const* identifiers);
  [[nodiscard]] NTSTATUS SetCaptureGroupings(uint64_t n, const ChannelGrouping* records,
                                             const char16_t* const* names,
                                             const void* const* identifiers);
  // Replaces the channel-group list; STATUS_INVALID_PARAMETER when entries is null with n
  // not 0.
  [[nodiscard]] NTSTATUS SetRenderFormats(uint64_t n, const ChannelGroup* entries);
  [[nodiscard]] NTSTATUS SetCaptureFormats(uint64_t n, const ChannelGroup* entries);
  // STATUS_INVALID_PARAMETER when d exceeds the render name count. Otherwise sets
  // NumHardwareRenderChannels to d (it stays set) and succeeds only when d plus the capture
  // name count equals the channels of all render groups plus NumHardwareCaptureChannels.
  [[nodiscard]] NTSTATUS SetRenderChannelCount(uint64_t d);
  // STATUS_INVALID_PARAMETER when d exceeds the capture name count; else sets it.
  [[nodiscard]] NTSTATUS SetCaptureChannelCount(uint64_t d);
  // Replaces the rate list. When the first n rates equal the current ones (n not above the
  // current count) only the count changes and the per-rate values stay; otherwise the
  // per-rate values are derived anew: packet frames rate / 1000 + 2, minimum and second
  // buffer frames 16 up to 48000 Hz, 32 up to 96000 Hz, 64 above. n = 0 clears all.
  // STATUS_INVALID_PARAMETER when rates is null with n not 0.
  [[nodiscard]] NTSTATUS SetRates(uint32_t n, const uint32_t* rates);
  // One value per rate. STATUS_UNSUCCESSFUL when there are no rates and n is not 0;
  // STATUS_INVALID_PARAMETER when n differs from the rate count or values is null with n
  // not 0.
  [[nodiscard]] NTSTATUS SetPacketFrames(uint32_t n, const uint32_t* values);
  // As SetPacketFrames, and n = 1 writes the one value to every rate.
  [[nodiscard]] NTSTATUS SetMinimumBufferFrames(uint32_t n, const uint32_t* values);
  [[nodiscard]] NTSTATUS SetSecondBufferFrames(uint32_t n, const uint32_t* values);
  [[nodiscard]] NTSTATUS SetOptionWord(uint64_t value);
  [[nodiscard]] NTSTATUS SetMaxClientBufferFrames(uint32_t value);
  [[nodiscard]] NTSTATUS SetEngineBlockFrames(uint32_t value);

 private:
  enum class PerRate { kCopy, kBroadcast };
  std::span<const uint32_t> Head(const PoolArray<uint32_t>& values) const {
    return values.Span().first(m_rateCount < values.Count() ? m_rateCount : values.Count());
  }
  uint32_t At(const PoolArray<uint32_t>& values, uint32_t i, uint32_t absent) const {
    return i < m_rateCount && i < values.Count() ? values[i] : absent;
  }
  NTSTATUS SetPerRate(PoolArray<uint32_t>& target, uint32_t n, const uint32_t* values,
                      PerRate mode);

  uint32_t m_configurationId = 0xFFFFFFFF;
  uint64_t m_numHardwareRenderChannels = 0;
  ChannelList m_renderChannels;
  PoolArray<ChannelGroup> m_renderFormats;
  uint64_t m_optionWord = 0xFFFF;   // reserved leading render groups, see above
  uint8_t m_flagByte = 0;           // not interpreted here
  uint64_t m_numHardwareCaptureChannels = 0;
  ChannelList m_captureChannels;
  PoolArray<ChannelGroup> m_captureFormats;
  uint32_t m_rateCount = 0;
  // The per-rate arrays hold at least m_rateCount entries (more after a shrinking SetRates).
  PoolArray<uint32_t> m_rates;                 // Hz
  PoolArray<uint32_t> m_packetFrames;          // frames per 1 ms packet at each rate
  PoolArray<uint32_t> m_minimumBufferFrames;   // smallest client buffer at each rate
  PoolArray<uint32_t> m_secondBufferFrames;    // second buffer size at each rate
  uint32_t m_maxClientBufferFrames = 2048;
  uint32_t m_engineBlockFrames = 512;
};

}  // namespace cadrel
