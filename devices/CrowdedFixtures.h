// CrowdedFixtures.h: fixture devices with more ports or channel groups than the usual ones,
// for the driver's limits: a MIDI device whose ports leave no room for spy ports, and a
// render device whose one pipe carries eight channel groups.
//
// Every call builds a fresh set (see DescriptorFixtures.h). Test equipment: standard library.
#pragma once

#include <cstdint>

#include "devices/DescriptorFixtures.h"

namespace devices::fixtures {

// A MIDI-only device at full speed with one capture port and 32 render ports (embedded MIDI
// IN jacks 1-32 on OUT endpoints 0x01 and 0x02, 16 each; embedded MIDI OUT jack 100 on IN
// endpoint 0x81): with a spy port per render port, 65 capture ports would be needed.
inline constexpr uint32_t kCrowdedMidiRenderPorts = 32;
DescriptorSet CrowdedMidi();

// USB Audio Class 2 render-only device at high speed whose one render pipe (endpoint 0x01,
// interface 1, alternate setting 1, 16-bit samples in 2-byte subslots, high-bandwidth: three
// transactions a microframe) carries 226 channels, eight channel groups (7 x 32 + 2),
// clocked by an explicit feedback endpoint 0x81.
inline constexpr uint32_t kEightGroupChannels = 226;
DescriptorSet EightGroupRender();

}  // namespace devices::fixtures
