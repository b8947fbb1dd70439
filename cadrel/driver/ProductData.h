// ProductData.h: the fixed data of the one product this driver is built for, which the
// device model's product defaults put into the configurations built from the descriptors
// (what the descriptors leave open or state otherwise than the product wants).
// Constant data; usable at any IRQL.
#pragma once

#include <cstdint>

#include "cadrel/driver/USBAudioDevice.h"

namespace cadrel::product {

inline constexpr uint32_t kRates[] = {44100};
inline constexpr uint32_t kPacketFrames[] = {46};           // per rate
inline constexpr uint32_t kMinimumBufferFrames[] = {16};    // per rate
inline constexpr uint32_t kSecondBufferFrames[] = {16};     // per rate
// Extra frames on top of the transport's latency; the default table has the same entry.
// Handed to the configuration override, which keeps it without effect: the latencies
// reported are the ones measured (USBAudioDevice::GetLatencies).
inline constexpr LatencyEntry kLatencies[] = {{44100, 88, 88}};
inline constexpr uint32_t kMaxClientBufferFrames = 2048;
inline constexpr uint32_t kEngineBlockFrames = 512;
inline constexpr const char16_t* kCaptureChannelNames[] = {u"In 1", u"In 2"};
inline constexpr const char16_t* kRenderChannelNames[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
inline constexpr char16_t kName[] = u"ZAVRO GO +";

// Pin instances and MIDI output limits the device model answers.
inline constexpr uint32_t kRenderPinInstances = 4;
inline constexpr uint32_t kCapturePinInstances = 2;
inline constexpr uint32_t kMidiCables = 1;
inline constexpr uint32_t kMidiOutputValue = 2;
inline constexpr uint32_t kMaxChannelsPerPin = 16;
inline constexpr char kClockSourceName[] = "Internal";

}  // namespace cadrel::product
