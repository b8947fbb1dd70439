// USBDescriptorsToDriverConfigs.h: turns the device's descriptors into the driver's
// streamer configurations and keeps them: up to eight audio configurations and one MIDI
// configuration, each built from the descriptors on first request (the MIDI configuration
// with at most kMaxMidiPorts ports each way, as many as the MIDI hub addresses). It names the
// MIDI ports, gives every configuration a ConfigurationID that changes when a
// re-initialisation finds the device's configuration changed, keeps the current audio
// configuration, and answers the device model through IDriverConfigs.
//
// Ownership: the builder holds one reference to each configuration it built. Readers get
// their own PoolRef to an immutable snapshot; a change through IDriverConfigs publishes a
// changed copy with the same ConfigurationID, and a rebuild after re-initialisation
// publishes a new record, so a reader's snapshot stays valid until the reader drops it.
//
// The builder derives from the descriptor parser, whose queries it uses and offers.
// PASSIVE_LEVEL; the device model serialises all calls.
#pragma once

#include <cstdint>
#include <span>

#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/IDriverConfigs.h"
#include "cadrel/engine/MidiStreamerConfiguration.h"
#include "cadrel/engine/PoolRef.h"
#include "cadrel/engine/USBAudioDescriptorParser.h"

namespace cadrel {

// How MIDI ports are named.
enum MidiPortNaming : uint32_t {
  // "MIDIIN2 (product)" / "MIDIOUT2 (product)".
  kMidiPortNamesNumbered = 0,
  // The jack's name when the device gives one, else composed.
  kMidiPortNamesJack = 1,
  // The device name and the jack name ("Port n" without one), the device name left out
  // when the jack name already starts with it.
  kMidiPortNamesComposed = 2,
};

// Most channels one direction of a configuration can carry: channel groups of at most 32
// channels, at most 32 groups.
inline constexpr uint32_t kMaxDirectionChannels = kMaxChannelGroups * kMaxGroupChannels;

class USBDescriptorsToDriverConfigs final : public USBAudioDescriptorParser,
                                            public IDriverConfigs {
 public:
  USBDescriptorsToDriverConfigs() = default;
  ~USBDescriptorsToDriverConfigs() override = default;

  // Attaches the descriptors (SetDescriptors) and keeps the naming mode and the spy-ports
  // flag. Configurations built before are kept when the device still has exactly one audio
  // (one MIDI) configuration equivalent to the kept one; otherwise they are dropped and the
  // ID base moves on by their number, so the rebuilt ones get new ConfigurationIDs.
  // STATUS_INSUFFICIENT_RESOURCES when the descriptors could not be copied.
  [[nodiscard]] NTSTATUS Initialize(std::span<const uint8_t> deviceDescriptor,
                                    std::span<const uint8_t> configurationSet,
                                    StringFetch stringFetch, void* stringContext,
                                    uint32_t midiPortNaming, bool spyPorts,
                                    std::span<const ClassOverride> classOverrides);

  // Makes audio configuration index current; STATUS_UNSUCCESSFUL when it does not exist.
  [[nodiscard]] NTSTATUS SelectAudioConfiguration(uint32_t index);
  uint32_t CurrentAudioConfigurationIndex() const { return m_currentAudio; }

  // Audio configuration index, built and kept on first request; null when it does not exist
  // (or the pool refused it; a later request tries again).
  PoolRef<const AudioStreamerConfiguration> GetAudioConfiguration(uint32_t index);
  // Likewise for the MIDI configuration (index 0).
  PoolRef<const MidiStreamerConfiguration> GetMidiConfiguration(uint32_t index);

  // ----- IDriverConfigs --------------------------------------------------------------------
  bool HasDescriptors() override { return HasBothDescriptors(); }
  const char16_t* GetManufacturer() override { return USBAudioDescriptorParser::GetManufacturer(); }
  const char16_t* GetProduct() override { return USBAudioDescriptorParser::GetProduct(); }
  const char16_t* GetSerialNumber() override { return USBAudioDescriptorParser::GetSerialNumber(); }
  bool HasAudio() override { return GetConfigurationCount(kConfigurationKindAudio) != 0; }
  PoolRef<const AudioStreamerConfiguration> GetCurrentAudioConfiguration() override {
    return GetAudioConfiguration(m_currentAudio);
  }
  uint32_t GetMaxMinimumBufferFrames() override;
  uint32_t GetSecondBufferFrames(uint32_t rateIndex) override;
  uint32_t GetRateCount() override;
  uint32_t GetRate(uint32_t index) override;
  NTSTATUS SetRates(uint32_t count, const uint32_t* rates) override;
  NTSTATUS SetPacketFrames(uint32_t count, const uint32_t* values) override;
  NTSTATUS SetMinimumBufferFrames(uint32_t count, const uint32_t* values) override;
  NTSTATUS SetSecondBufferFrames(uint32_t count, const uint32_t* values) override;
  NTSTATUS SetCaptureGroupings(uint32_t count, const ChannelGrouping* records,
                               const char16_t* const* names,
                               const void* const* identifiers) override;
  NTSTATUS SetRenderGroupings(uint32_t count, const ChannelGrouping* records,
                              const char16_t* const* names,
                              const void* const* identifiers) override;
  NTSTATUS SetCaptureChannelNames(uint32_t count, const char16_t* const* names) override;
  NTSTATUS SetCaptureChannelTags(uint32_t count, const uint32_t* values) override;
  NTSTATUS SetRenderChannelNames(uint32_t count, const char16_t* const* names) override;
  NTSTATUS SetRenderChannelTags(uint32_t count, const uint32_t* values) override;
  NTSTATUS SetEngineBlockFrames(uint32_t value) override;
  NTSTATUS SetMaxClientBufferFrames(uint32_t value) override;
  NTSTATUS SetOptionWord(uint64_t value) override;
  NTSTATUS SetCaptureFormats(uint32_t count, const ChannelGroup* entries) override;
  NTSTATUS SetRenderFormats(uint32_t count, const ChannelGroup* entries) override;
  bool HasMidi() override { return GetConfigurationCount(kConfigurationKindMidi) != 0; }
  PoolRef<const MidiStreamerConfiguration> GetCurrentMidiConfiguration() override {
    return GetMidiConfiguration(m_currentMidi);
  }
  NTSTATUS SetRenderPorts(uint32_t count, const char16_t* const* names) override;
  NTSTATUS SetCapturePorts(uint32_t count, const char16_t* const* names, uint32_t spyCount,
                           const char16_t* const* spyNames) override;
  NTSTATUS SetRenderGroupIds(uint32_t count, const int32_t* values) override;
  NTSTATUS SetCaptureGroupIds(uint32_t count, const int32_t* values) override;
  NTSTATUS SetMaxBytesPerSec(uint32_t count, const uint32_t* values) override;
  NTSTATUS HideRenderPorts(uint32_t count, const uint32_t* portIndexes) override;
  NTSTATUS HideCapturePorts(uint32_t count, const uint32_t* portIndexes) override;
  void Dump() override;

 private:
  // What a change made of a copy: its result, and whether the copy replaces the published
  // record.
  struct Outcome {
    NTSTATUS status;
    bool publish;
  };
  template <class Change>
  NTSTATUS ChangeCurrentAudio(NTSTATUS missing, Change&& change);
  template <class Change>
  NTSTATUS ChangeCurrentMidi(Change&& change);
  // A record setter applied to a copy of the current audio configuration, published when
  // it succeeds.
  template <class... Params, class... Args>
  NTSTATUS ApplyToCurrentAudio(NTSTATUS missing,
                               NTSTATUS (AudioStreamerConfiguration::*setter)(Params...),
                               Args... args);

  PoolRef<AudioStreamerConfiguration> BuildAudioConfiguration(uint32_t n);
  NTSTATUS BuildDirection(AudioStreamerConfiguration& record, uint32_t f, uint32_t setting,
                          uint32_t direction);
  PoolRef<MidiStreamerConfiguration> BuildMidiConfiguration(uint32_t index);
  // Channels of a direction of audio configuration n as the descriptors give them.
  uint32_t DescriptorChannelCount(uint32_t n, uint32_t direction) const;
  // MIDI ports of a direction as the descriptors give them, at most kMaxMidiPorts (the MIDI
  // hub addresses no more; naming more would only cost a walk of the set each).
  uint32_t DescriptorMidiPortCount(uint32_t direction) const;
  // Spy ports follow the device's capture ports, one per render port, and everything that
  // reads a MIDI configuration addresses kMaxMidiPorts capture ports: spy ports only where
  // all of them fit beside the device's own, else none.
  uint32_t SpyPortCount() const;
  PoolString MidiPortName(uint32_t f, uint32_t direction, uint32_t port);
  PoolString ComposedMidiPortName(const char16_t* jackName, uint32_t port);
  NTSTATUS ChangeChannelNames(uint32_t direction, uint32_t count, const char16_t* const* names);

  PoolRef<const MidiStreamerConfiguration> m_midi;
  PoolRef<const AudioStreamerConfiguration> m_audio[kMaxAudioConfigurations];
  uint32_t m_midiPortNaming = kMidiPortNamesNumbered;
  bool m_spyPorts = false;
  int32_t m_audioIdBase = 1;
  int32_t m_midiIdBase = 1;
  uint32_t m_currentAudio = 0;
  uint32_t m_currentMidi = 0;  // the one MIDI configuration
};

}  // namespace cadrel
