// MidiFilterProperties.h: what a WDM MIDI filter answers besides its topology: the
// synthesizer properties DirectMusic asks of its synthesizer nodes (capabilities, port
// parameters, channel groups, latency clock) and the master clock of the filter. The
// synthesizer is the external MIDI port: one channel group, no voices or memory of its own.
// Handlers run at PASSIVE_LEVEL; without the driver's filter they answer
// STATUS_INVALID_DEVICE_REQUEST.
#pragma once

#include <cstdint>

#include "platform/kernel/Guid.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/Guids.h"

namespace cadrel {

inline constexpr kernel::Guid KSPROPSETID_Synth =
    ks::MakeGuid(0xFEDFAE25, 0xE46E, 0x11D1, 0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
inline constexpr kernel::Guid KSPROPSETID_SynthClock =
    ks::MakeGuid(0xFEDFAE26, 0xE46E, 0x11D1, 0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
inline constexpr uint32_t KSPROPERTY_SYNTH_CAPS = 0;
inline constexpr uint32_t KSPROPERTY_SYNTH_PORTPARAMETERS = 1;
inline constexpr uint32_t KSPROPERTY_SYNTH_CHANNELGROUPS = 2;
inline constexpr uint32_t KSPROPERTY_SYNTH_LATENCYCLOCK = 4;
inline constexpr uint32_t KSPROPERTY_SYNTH_MASTERCLOCK = 0;

// The capabilities' GUIDs of the output (node 0) and input (node 1) synthesizers.
inline constexpr kernel::Guid kSynthOutCaps =
    ks::MakeGuid(0xD3F0CE1C, 0xFFFC, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
inline constexpr kernel::Guid kSynthInCaps =
    ks::MakeGuid(0xD3F0CE1D, 0xFFFC, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);

// SYNTHCAPS.
struct SynthCaps {
  kernel::Guid Guid;
  uint32_t Flags;
  uint32_t MemorySize;
  uint32_t MaxChannelGroups;
  uint32_t MaxVoices;
  uint32_t MaxAudioChannels;
  uint32_t EffectFlags;
  char16_t Description[128];
};
static_assert(sizeof(SynthCaps) == 296);
inline constexpr uint32_t kSynthCapsExternal = 2;  // SYNTH_PC_EXTERNAL

// SYNTH_PORTPARAMS.
struct SynthPortParams {
  uint32_t ValidParams;
  uint32_t Voices;
  uint32_t ChannelGroups;
  uint32_t AudioChannels;
  uint32_t SampleRate;
  uint32_t EffectsFlags;
  uint32_t Share;
};
static_assert(sizeof(SynthPortParams) == 28);
inline constexpr uint32_t kSynthParamChannelGroups = 2;  // SYNTH_PORTPARAMS_CHANNELGROUPS

// The synthesizer latency: 4 ms ahead of now, in 100 ns units.
inline constexpr uint64_t kSynthLatency100ns = 40'000;

// The automation tables of the MIDI filters and of their synthesizer nodes.
extern const ks::AutomationTable kMidiFilterAutomation;
extern const ks::AutomationTable kSynthNodeAutomation;

}  // namespace cadrel
