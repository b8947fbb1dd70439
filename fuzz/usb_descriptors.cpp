// usb_descriptors.cpp: arbitrary bytes as a device's USB descriptors, through every query of
// the descriptor parser and every operation of the configuration builder.
//
// Input: one byte of driver options (bits 0-1 the MIDI port naming mode, bit 2 spy ports),
// then a descriptor set image (devices/DescriptorSetImage.h): the device descriptor, the
// configuration descriptor sets, class overrides and the string descriptors the device
// answers with, every length cut to what is there. The seeds are the fixtures' images.
//
// Property: no input makes the parser or the builder read outside what it was given, loop
// without end, trip a check of the kernel layer or keep pool memory after the builder is
// gone; every configuration built is consistent (channel groups of at most 32 channels
// covering the hardware channels, one name per channel and port, one GroupID per port), and
// attaching the same descriptors again keeps the configurations and their ids.
#include <cstdint>
#include <span>
#include <vector>

#include "cadrel/engine/MidiTypes.h"
#include "cadrel/engine/USBDescriptorsToDriverConfigs.h"
#include "devices/DescriptorSetImage.h"
#include "fuzz/FuzzCheck.h"
#include "platform/kernel/Pool.h"

namespace {

using namespace cadrel;

// Bounds that keep one input fast; the parser's own loops are bounded by the input.
constexpr uint32_t kFunctions = 3;
constexpr uint32_t kMembers = 6;
constexpr uint32_t kSettings = 3;
constexpr uint32_t kChannels = 3;

void ExerciseMidiInterface(USBAudioDescriptorParser& p, uint32_t m) {
  for (uint32_t d = 0; d < 2; ++d) {
    uint32_t endpoints = p.GetMidiEndpointCount(m, d);
    for (uint32_t k = 0; k <= endpoints && k < kMembers; ++k) (void)p.GetMidiEndpoint(m, d, k);
    uint32_t ports = p.GetMidiPortCountOfInterface(m, d);
    for (uint32_t k = 0; k <= ports && k < kMembers; ++k) {
      FUZZ_CHECK((d == 0 ? p.GetRenderJack(m, k) : p.GetCaptureJack(m, k)) != nullptr ||
                 k >= ports);
    }
  }
  for (uint32_t id = 0; id < 8; ++id) {
    (void)p.FindMidiInJack(m, id);
    (void)p.FindMidiOutJack(m, id);
  }
}

void ExerciseFunction(USBAudioDescriptorParser& p, uint32_t f) {
  (void)p.GetAudioControlHeaderIndex(f);
  uint32_t version = p.GetAudioControlVersion(f);
  FUZZ_CHECK(version <= 3);
  (void)p.GetInterfaceAssociation(f);
  uint32_t size = p.GetCollectionSize(f);
  for (uint32_t k = 0; k <= size && k < kMembers; ++k) (void)p.GetCollectionInterfaceNumber(f, k);
  uint32_t streaming = p.GetAudioStreamingCount(f);
  for (uint32_t s = 0; s < kSettings; ++s) {
    for (uint32_t k = 0; k <= streaming && k < kMembers; ++k) {
      int32_t position = p.GetAudioStreamingIndex(f, k, s);
      FUZZ_CHECK(position < int32_t(p.GetDescriptorCount()));
      (void)p.GetStreamingDirection(position);
      for (uint32_t v = 0; v <= 3; ++v) (void)p.GetStreamingChannelCount(position, v);
      (void)p.GetSampleFormat(p.GetFormatTypeDescriptor(position));
    }
    for (uint32_t d = 0; d < 2; ++d) {
      (void)p.GetAudioStreamingCountForDirection(f, d, s);
      (void)p.FindAudioStreaming(f, d, s);
      uint32_t channels = p.GetChannelCount(f, d, s);
      for (uint32_t i = 0; i < channels && i < kChannels; ++i) {
        FUZZ_CHECK(p.GetChannelName(f, d, s, i));
      }
      (void)p.GetChannelName(f, d, s, 32);
    }
    uint32_t rates = p.GetDiscreteRateCount(f, s);
    FUZZ_CHECK(rates <= 255);
    for (uint32_t k = 0; k <= rates; ++k) (void)p.GetDiscreteRate(f, s, k);
    uint32_t feedback = p.GetFeedbackEndpointIndex(f, s);
    FUZZ_CHECK(feedback == kNoDescriptorIndex || p.GetDescriptor(feedback) != nullptr);
  }
  uint32_t midi = p.GetMidiStreamingCount(f);
  for (uint32_t k = 0; k <= midi && k < kMembers; ++k) {
    int32_t m = p.GetMidiStreamingIndex(f, k);
    if (m >= 0) ExerciseMidiInterface(p, uint32_t(m));
  }
  for (uint32_t d = 0; d < 2; ++d) {
    uint32_t ports = p.GetMidiPortCount(f, d);
    for (uint32_t k = 0; k <= ports && k < kMembers; ++k) FUZZ_CHECK(p.GetMidiPortName(f, d, k));
  }
}

void ExerciseParser(USBAudioDescriptorParser& p) {
  uint32_t count = p.GetDescriptorCount();
  for (uint32_t i = 0; i <= count; ++i) {
    const uint8_t* descriptor = p.GetDescriptor(i);
    FUZZ_CHECK((descriptor != nullptr) == (i < count));
    if (descriptor != nullptr) FUZZ_CHECK(p.GetDescriptorIndex(descriptor) == i);
    (void)p.GetInterfaceOfDescriptor(i);
  }
  (void)p.FindDescriptor(0, 0x0224);
  uint32_t interfaces = p.GetInterfaceDescriptorCount();
  for (uint32_t n = 0; n <= interfaces; ++n) {
    const uint8_t* interface = p.GetInterfaceDescriptor(n);
    (void)p.GetInterfaceClass(interface);
    if (interface == nullptr) continue;
    uint32_t number = interface[2];
    uint32_t setting = interface[3];
    FUZZ_CHECK(p.FindInterfaceDescriptor(number, setting) >= 0);
    FUZZ_CHECK(p.HasInterface(number));
    (void)p.GetAlternateSettingDescriptor(number, setting);
    for (uint32_t k = 0; k < 3; ++k) (void)p.GetEndpointDescriptor(number, setting, k);
    (void)p.FormatEndpoint(number, setting, 0);
    if (p.GetInterfaceClass(interface) == kClassPairMidiStreaming && n < 4) {
      ExerciseMidiInterface(p, uint32_t(p.GetDescriptorIndex(interface)));
    }
  }
  uint32_t functions = p.GetAudioControlCount();
  for (uint32_t f = 0; f <= functions && f < kFunctions; ++f) ExerciseFunction(p, f);
  for (uint32_t kind = 0; kind < 2; ++kind) {
    (void)p.GetAudioClassVersion(kind);
    uint32_t configurations = p.GetConfigurationCount(kind);
    FUZZ_CHECK(configurations <= (kind == kConfigurationKindAudio ? kMaxAudioConfigurations : 1));
    for (uint32_t n = 0; n <= configurations; ++n) {
      FUZZ_CHECK((p.GetAudioControlIndexOfConfiguration(kind, n) >= 0) == (n < configurations));
    }
  }
  for (uint32_t n = 0; n <= p.GetConfigurationCount(kConfigurationKindAudio) && n < 3; ++n) {
    (void)p.GetAudioControlInterfaceNumber(n);
    (void)p.GetRenderStreamingIndex(n);
    (void)p.GetCaptureStreamingIndex(n);
    FUZZ_CHECK(p.GetBitsPerSample(n) <= 32);
    (void)p.SupportsRate(n, 44100);
    (void)p.HasFeedbackEndpoint(n);
    (void)p.GetStreamingInterfaceSettings(n, 0);
    (void)p.GetStreamingInterfaceSettings(n, 48000);
  }
  (void)p.GetString(1);
  (void)p.GetStringOrEmpty(255);
  FUZZ_CHECK(p.GetManufacturer() != nullptr && p.GetProduct() != nullptr &&
             p.GetSerialNumber() != nullptr);
  (void)p.GetHardwareId();
  (void)p.GetVendorId();
  (void)p.GetProductId();
}

// A record built from descriptors has one name per channel; one kept through a
// re-initialisation carries the device model's changes, which may store more names than
// there are channels in use.
void CheckAudio(const AudioStreamerConfiguration& audio, bool mayCarryChanges) {
  for (int side = 0; side < 2; ++side) {
    ChannelGroupList groups = side == 0 ? audio.RenderFormats() : audio.CaptureFormats();
    uint64_t channels = side == 0 ? audio.NumHardwareRenderChannels()
                                  : audio.NumHardwareCaptureChannels();
    const ChannelList& names = side == 0 ? audio.RenderChannels() : audio.CaptureChannels();
    uint64_t grouped = 0;
    FUZZ_CHECK(groups.count <= kMaxChannelGroups);
    for (uint64_t g = 0; g < groups.count; ++g) {
      FUZZ_CHECK(groups.groups[g].channelCount >= 1 &&
                 groups.groups[g].channelCount <= kMaxGroupChannels);
      grouped += groups.groups[g].channelCount;
    }
    FUZZ_CHECK(grouped == channels);
    FUZZ_CHECK(mayCarryChanges ? names.NameCount() >= channels : names.NameCount() == channels);
  }
  FUZZ_CHECK(audio.Rates().size() == audio.RateCount());
  FUZZ_CHECK(audio.PacketFrames().size() == audio.RateCount());
}

void CheckMidi(const MidiStreamerConfiguration& midi) {
  // The hub and the engine address kMaxMidiPorts ports each way, spy ports included.
  FUZZ_CHECK(midi.NumCapturePorts() <= kMaxMidiPorts && midi.NumRenderPorts() <= kMaxMidiPorts);
  FUZZ_CHECK(midi.CaptureGroupIDs().size() == midi.NumCapturePorts());
  FUZZ_CHECK(midi.RenderGroupIDs().size() == midi.NumRenderPorts());
  FUZZ_CHECK(midi.MaxBytesPerSec().size() == midi.NumRenderPorts());
}

void ExerciseBuilder(USBDescriptorsToDriverConfigs& b, bool reinitialised) {
  b.Dump();  // builds every configuration
  uint32_t audioCount = b.GetConfigurationCount(kConfigurationKindAudio);
  for (uint32_t n = 0; n < audioCount; ++n) {
    if (PoolRef<const AudioStreamerConfiguration> audio = b.GetAudioConfiguration(n)) {
      CheckAudio(*audio, reinitialised);
    }
  }
  FUZZ_CHECK(!b.GetAudioConfiguration(audioCount));
  if (PoolRef<const MidiStreamerConfiguration> midi = b.GetCurrentMidiConfiguration()) {
    CheckMidi(*midi);
  }

  // Every slot of the configuration interface, the way the device model calls them.
  IDriverConfigs& configs = b;
  (void)configs.HasDescriptors();
  (void)configs.GetMaxMinimumBufferFrames();
  for (uint32_t i = 0; i <= configs.GetRateCount() && i < 4; ++i) (void)configs.GetRate(i);
  const uint32_t rates[] = {44100, 48000};
  const uint32_t frames[] = {46, 50};
  (void)configs.SetRates(2, rates);
  (void)configs.SetPacketFrames(2, frames);
  (void)configs.SetMinimumBufferFrames(1, frames);
  (void)configs.SetSecondBufferFrames(2, frames);
  (void)configs.GetSecondBufferFrames(1);
  const char16_t* names[] = {u"A", u"B", u"C", u"D", u"E"};
  const uint32_t tags[] = {0x6C696E65};
  const ChannelGrouping groupings[] = {{0, 2}, {2, 2}};
  (void)configs.SetRenderChannelNames(4, names);
  (void)configs.SetCaptureChannelNames(2, names);
  (void)configs.SetRenderChannelTags(1, tags);
  (void)configs.SetCaptureChannelTags(1, tags);
  (void)configs.SetRenderGroupings(2, groupings, names, nullptr);
  (void)configs.SetCaptureGroupings(1, groupings, names, nullptr);
  (void)configs.SetEngineBlockFrames(512);
  (void)configs.SetMaxClientBufferFrames(2048);
  (void)configs.SetOptionWord(1);
  if (PoolRef<const AudioStreamerConfiguration> audio = configs.GetCurrentAudioConfiguration()) {
    ChannelGroupList render = audio->RenderFormats();
    (void)configs.SetRenderFormats(uint32_t(render.count), render.groups);
  }
  (void)configs.SetRenderPorts(1, names);
  (void)configs.SetCapturePorts(1, names, 0, nullptr);
  (void)configs.SetCapturePorts(2, names, 1, names);
  const int32_t ids[] = {1, 2};
  const uint32_t indexes[] = {0, 5};
  (void)configs.SetRenderGroupIds(2, ids);
  (void)configs.SetCaptureGroupIds(2, ids);
  (void)configs.SetMaxBytesPerSec(2, frames);
  (void)configs.HideRenderPorts(2, indexes);
  (void)configs.HideCapturePorts(2, indexes);
  if (PoolRef<const MidiStreamerConfiguration> midi = configs.GetCurrentMidiConfiguration()) {
    CheckMidi(*midi);
  }
  (void)b.SelectAudioConfiguration(1);
  configs.Dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t options = data[0];
  devices::fixtures::DescriptorSet set = devices::ReadDescriptorSetImage({data + 1, size - 1});
  std::vector<ClassOverride> overrides;
  for (const auto& entry : set.classOverrides) {
    overrides.push_back({entry.interfaceNumber, entry.audioSubclass});
  }
  uint32_t naming = options & 3;
  bool spyPorts = (options & 4) != 0;

  size_t recordsBefore = kernel::GetPoolTagStats(kConfigurationRecordTag).liveBlocks;
  size_t dataBefore = kernel::GetPoolTagStats(kDescriptorDataTag).liveBlocks;
  {
    USBDescriptorsToDriverConfigs builder;
    std::span<const uint8_t> first;
    if (!set.configurations.empty()) first = set.configurations[0];
    auto initialize = [&](std::span<const uint8_t> configuration) {
      FUZZ_CHECK(builder.Initialize(set.device, configuration, &devices::StringTable::Fetch,
                                    &set.strings, naming, spyPorts,
                                    overrides) == STATUS_SUCCESS);
    };
    initialize(first);

    // The same descriptors again keep the configurations built from them, and their ids.
    PoolRef<const AudioStreamerConfiguration> audio = builder.GetAudioConfiguration(0);
    PoolRef<const MidiStreamerConfiguration> midi = builder.GetMidiConfiguration(0);
    FUZZ_CHECK(!audio || audio->ConfigurationID() == 1);
    initialize(first);
    if (builder.GetConfigurationCount(kConfigurationKindAudio) == 1) {
      FUZZ_CHECK(builder.GetAudioConfiguration(0) == audio);
    }
    FUZZ_CHECK(builder.GetMidiConfiguration(0) == midi);

    ExerciseParser(builder);
    ExerciseBuilder(builder, false);

    // Another configuration of the same device, as after a restart in another configuration.
    if (set.configurations.size() > 1) {
      initialize(set.configurations[1]);
      ExerciseParser(builder);
      ExerciseBuilder(builder, true);
    }
  }
  FUZZ_CHECK(kernel::GetPoolTagStats(kConfigurationRecordTag).liveBlocks == recordsBefore);
  FUZZ_CHECK(kernel::GetPoolTagStats(kDescriptorDataTag).liveBlocks == dataBefore);
  return 0;
}
