// USBAudioDeviceDefaults.cpp: the device model's configuration overrides, the product
// defaults and the default pin groups; see USBAudioDevice.h. All of it runs at PASSIVE_LEVEL
// inside the start-up order, which the owner serialises with Plug and Play and power.
#include "cadrel/driver/USBAudioDevice.h"

#include <iterator>

#include "cadrel/driver/ChannelNameTable.h"
#include "cadrel/driver/ProductData.h"

namespace cadrel {

namespace {

// Channel tags of digital pairs, read as 32-bit big-endian character constants.
constexpr uint32_t kChannelTagSpdif = 0x73706466;        // 'spdf'
constexpr uint32_t kChannelTagSpdifOutput = 0x7370646F;  // 'spdo'

// Line pairs a direction of up to this many channels names "Line 1/2" .. "Line 9/10";
// a wider one names them "Line 01/02" .. "Line 23/24".
constexpr uint64_t kNarrowChannels = 10;
constexpr uint32_t kNarrowLinePairs = 5;
constexpr uint32_t kWideLinePairs = 12;

// The key of line pair k (counted over the line pairs only) of a direction of n channels;
// "Multichannel" past the last named pair (which then gets no group of its own).
uint32_t LinePairKey(uint32_t k, uint64_t n) {
  if (n <= kNarrowChannels) return k < kNarrowLinePairs ? kChannelNameLine12 + k : kChannelNameMultichannel;
  if (k < kNarrowLinePairs) return kChannelNameLine0102 + k;
  if (k < kWideLinePairs) return kChannelNameLine1112 + (k - kNarrowLinePairs);
  return kChannelNameMultichannel;
}

// Collects the results of a product default's overrides: the builder's refusals are not
// the product's concern (a device with fewer channels than the product names refuses the
// names), but a refusal of the pool is passed on.
class DefaultsResult {
 public:
  void Take(NTSTATUS status) {
    if (status == STATUS_INSUFFICIENT_RESOURCES) m_status = status;
  }
  NTSTATUS Get() const { return m_status; }

 private:
  NTSTATUS m_status = STATUS_SUCCESS;
};

}  // namespace

// ----- Configuration overrides -------------------------------------------------------------------

NTSTATUS USBAudioDevice::ConfigOverrideRates(const uint32_t* rates, uint32_t count) {
  return m_builder.SetRates(count, rates);
}

NTSTATUS USBAudioDevice::ConfigOverridePacketFrames(const uint32_t* values, uint32_t count) {
  return m_builder.SetPacketFrames(count, values);
}

NTSTATUS USBAudioDevice::ConfigOverrideMinimumBufferFrames(const uint32_t* values,
                                                           uint32_t count) {
  return m_builder.SetMinimumBufferFrames(count, values);
}

NTSTATUS USBAudioDevice::ConfigOverrideSecondBufferFrames(const uint32_t* values,
                                                          uint32_t count) {
  return m_builder.SetSecondBufferFrames(count, values);
}

NTSTATUS USBAudioDevice::ConfigOverrideLatencies(const LatencyEntry* /*entries*/,
                                                 uint32_t /*count*/) {
  return STATUS_SUCCESS;  // GetLatencies reads the product's table itself
}

NTSTATUS USBAudioDevice::ConfigOverrideCaptureChannelNames(const char16_t* const* names,
                                                           uint32_t count) {
  return m_builder.SetCaptureChannelNames(count, names);
}

NTSTATUS USBAudioDevice::ConfigOverrideCaptureChannelTags(const uint32_t* tags, uint32_t count) {
  return m_builder.SetCaptureChannelTags(count, tags);
}

NTSTATUS USBAudioDevice::ConfigOverrideRenderChannelNames(const char16_t* const* names,
                                                          uint32_t count) {
  return m_builder.SetRenderChannelNames(count, names);
}

NTSTATUS USBAudioDevice::ConfigOverrideRenderChannelTags(const uint32_t* tags, uint32_t count) {
  return m_builder.SetRenderChannelTags(count, tags);
}

NTSTATUS USBAudioDevice::ConfigOverrideCapturePinGroups(const uint32_t* keys, uint32_t count) {
  return ApplyPinGroups(false, keys, count);
}

NTSTATUS USBAudioDevice::ConfigOverrideRenderPinGroups(const uint32_t* keys, uint32_t count) {
  return ApplyPinGroups(true, keys, count);
}

NTSTATUS USBAudioDevice::ConfigOverrideRenderFormats(const ChannelGroup* groups, uint32_t count) {
  return m_builder.SetRenderFormats(count, groups);
}

NTSTATUS USBAudioDevice::ConfigOverrideCaptureFormats(const ChannelGroup* groups, uint32_t count) {
  return m_builder.SetCaptureFormats(count, groups);
}

NTSTATUS USBAudioDevice::ConfigOverrideMaxClientBufferFrames(uint32_t frames) {
  return m_builder.SetMaxClientBufferFrames(frames);
}

NTSTATUS USBAudioDevice::ConfigOverrideEngineBlockFrames(uint32_t frames) {
  return m_builder.SetEngineBlockFrames(frames);
}

NTSTATUS USBAudioDevice::ConfigOverrideOptionWord(uint64_t value) {
  return m_builder.SetOptionWord(value);
}

NTSTATUS USBAudioDevice::ConfigOverrideRenderPorts(const char16_t* const* names, uint32_t count) {
  return m_builder.SetRenderPorts(count, names);
}

NTSTATUS USBAudioDevice::ConfigOverrideCapturePorts(const char16_t* const* names,
                                                    uint32_t count) {
  return m_builder.SetCapturePorts(count, names, 0, nullptr);
}

NTSTATUS USBAudioDevice::ConfigOverrideRenderGroupIds(const int32_t* ids, uint32_t count) {
  return m_builder.SetRenderGroupIds(count, ids);
}

NTSTATUS USBAudioDevice::ConfigOverrideCaptureGroupIds(const int32_t* ids, uint32_t count) {
  return m_builder.SetCaptureGroupIds(count, ids);
}

NTSTATUS USBAudioDevice::ConfigOverrideHideRenderPorts(const uint32_t* indexes, uint32_t count) {
  return m_builder.HideRenderPorts(count, indexes);
}

NTSTATUS USBAudioDevice::ConfigOverrideHideCapturePorts(const uint32_t* indexes, uint32_t count) {
  return m_builder.HideCapturePorts(count, indexes);
}

NTSTATUS USBAudioDevice::ConfigOverrideMaxBytesPerSec(const uint32_t* values, uint32_t count) {
  return m_builder.SetMaxBytesPerSec(count, values);
}

// ----- Pin groups --------------------------------------------------------------------------------

NTSTATUS USBAudioDevice::ApplyPinGroups(bool render, const uint32_t* keys, uint32_t count) {
  const auto set = [&](uint32_t n, const ChannelGrouping* records, const char16_t* const* names,
                       const void* const* identifiers) {
    return render ? m_builder.SetRenderGroupings(n, records, names, identifiers)
                  : m_builder.SetCaptureGroupings(n, records, names, identifiers);
  };
  if (count == 0) return set(0, nullptr, nullptr, nullptr);
  if (keys == nullptr) return STATUS_UNSUCCESSFUL;
  AudioConfigurationRef configuration = m_builder.GetCurrentAudioConfiguration();
  if (!configuration) return STATUS_INVALID_PARAMETER;
  // The groups cover the channels this configuration names in that direction.
  const uint64_t channels = render ? configuration->RenderChannels().NameCount()
                                   : configuration->CaptureChannels().NameCount();
  if (channels == 0 || channels > kMaxDirectionChannels) return STATUS_UNSUCCESSFUL;

  // The keys fit when there is one per pair, one for a last odd channel and a leading
  // "Multichannel" when the list starts with it; otherwise one group of all channels.
  const bool leadingAll = keys[0] == kChannelNameMultichannel;
  const uint64_t fitting = channels / 2 + channels % 2 + (leadingAll ? 1 : 0);
  const uint32_t groups = count == fitting ? count : 1;

  PoolArray<ChannelGrouping> records;
  PoolArray<const char16_t*> names;
  PoolArray<const void*> identifiers;
  if (!records.Allocate(groups, kDeviceModelListTag) ||
      !names.Allocate(groups, kDeviceModelListTag) ||
      !identifiers.Allocate(groups, kDeviceModelListTag)) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // A pair whose name an earlier group of the direction has already (a line pair past the
  // last named one is "Multichannel", a second digital pair "S/PDIF") gets no group of its
  // own: each group is published under its name, and a second one of a name is refused. Its
  // channels stay in the group of all channels that leads every list of more than one pair.
  uint32_t made = 0;
  uint64_t nextChannel = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    ChannelGrouping record;
    if (g == 0 && (leadingAll || groups == 1)) {
      record = {0, uint32_t(channels)};
    } else {
      const uint64_t left = channels - nextChannel;
      const uint64_t length = left < 2 ? left : 2;
      record = {uint32_t(nextChannel), uint32_t(length)};
      nextChannel += length;
    }
    bool named = false;
    for (uint32_t earlier = 0; earlier < g && !named; ++earlier) named = keys[earlier] == keys[g];
    if (named) continue;
    const ChannelName& entry = LookupChannelName(keys[g]);
    records[made] = record;
    names[made] = entry.name;
    identifiers[made] = &entry.guid;
    ++made;
  }
  return set(made, records.Data(), names.Data(), identifiers.Data());
}

NTSTATUS USBAudioDevice::BuildDefaultPinGroups(bool render) {
  AudioConfigurationRef configuration = m_builder.GetCurrentAudioConfiguration();
  if (!configuration) return STATUS_UNSUCCESSFUL;
  const ChannelList& channels =
      render ? configuration->RenderChannels() : configuration->CaptureChannels();
  // A direction the device does not stream (no channel groups) has no pins, even when the
  // product's channel names were given to it.
  const ChannelGroupList formats =
      render ? configuration->RenderFormats() : configuration->CaptureFormats();
  const uint64_t n = formats.count != 0 ? channels.NameCount() : 0;
  if (n == 0 || n > kMaxDirectionChannels) return STATUS_UNSUCCESSFUL;

  const uint64_t pairs = n / 2;
  const uint64_t keyCount = (n >= 3 ? 1 : 0) + pairs + n % 2;
  PoolArray<uint32_t> keys;
  if (!keys.Allocate(keyCount, kDeviceModelListTag)) return STATUS_INSUFFICIENT_RESOURCES;
  uint32_t k = 0;
  if (n >= 3) keys[k++] = kChannelNameMultichannel;
  uint32_t linePairs = 0;
  for (uint64_t pair = 0; pair < pairs; ++pair) {
    // A digital pair is "S/PDIF"; every other pair counts as a line pair, named by its
    // place among them.
    const uint32_t tag = channels.ChannelTag(2 * pair);
    keys[k++] = tag == kChannelTagSpdif || tag == kChannelTagSpdifOutput
                    ? kChannelNameSpdif
                    : LinePairKey(linePairs++, n);
  }
  if (n % 2 != 0) keys[k++] = render ? kChannelNameOutput : kChannelNameInput;
  return render ? ConfigOverrideRenderPinGroups(keys.Data(), k)
                : ConfigOverrideCapturePinGroups(keys.Data(), k);
}

// ----- Product defaults --------------------------------------------------------------------------

NTSTATUS USBAudioDevice::ApplyProductDefaults0(uint32_t flag) {
  return flag != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::ApplyProductRateDefaults(uint32_t flag) {
  if (flag != 0) return STATUS_UNSUCCESSFUL;
  constexpr uint32_t rates = uint32_t(std::size(product::kRates));
  DefaultsResult result;
  result.Take(ConfigOverrideRates(product::kRates, rates));
  result.Take(ConfigOverridePacketFrames(product::kPacketFrames, rates));
  result.Take(ConfigOverrideMinimumBufferFrames(product::kMinimumBufferFrames, rates));
  result.Take(ConfigOverrideSecondBufferFrames(product::kSecondBufferFrames, rates));
  result.Take(ConfigOverrideLatencies(product::kLatencies,
                                      uint32_t(std::size(product::kLatencies))));
  return result.Get();
}

NTSTATUS USBAudioDevice::ApplyProductChannelDefaults(uint32_t flag) {
  if (flag != 0) return STATUS_UNSUCCESSFUL;
  DefaultsResult result;
  result.Take(ConfigOverrideCaptureChannelNames(
      product::kCaptureChannelNames, uint32_t(std::size(product::kCaptureChannelNames))));
  result.Take(ConfigOverrideRenderChannelNames(
      product::kRenderChannelNames, uint32_t(std::size(product::kRenderChannelNames))));
  result.Take(ConfigOverrideMaxClientBufferFrames(product::kMaxClientBufferFrames));
  result.Take(ConfigOverrideEngineBlockFrames(product::kEngineBlockFrames));
  return result.Get();
}

NTSTATUS USBAudioDevice::ApplyProductNameDefaults(uint32_t flag) {
  if (flag != 0) return STATUS_UNSUCCESSFUL;
  const char16_t* const names[] = {product::kName};
  DefaultsResult result;
  result.Take(ConfigOverrideRenderPorts(names, 1));
  result.Take(ConfigOverrideCapturePorts(names, 1));
  return result.Get();
}

}  // namespace cadrel
