// WaveFormat.h: the wave formats a WDM audio pin is connected with, read from the client's
// connection format (a KSDATAFORMAT followed by a WAVEFORMATEX or WAVEFORMATEXTENSIBLE, or by
// the DirectSound buffer description that holds one) and checked against the pin's rules.
//
// The connection format is outside input: its size is checked before any wave field is
// read, and the fields that the streaming path divides by or multiplies with (channels,
// bits, block align, average bytes) must agree with each other, so that a frame count
// computed from a byte count never reads past the client's buffer.
//
// Pure functions on records; any IRQL.
#pragma once

#include <cstdint>

#include "platform/kernel/Status.h"
#include "platform/ks/Records.h"

namespace cadrel {

// Where the wave format sits in a connection format: after the KSDATAFORMAT, or after the
// DirectSound buffer description's flags and control words.
inline constexpr uint32_t kWaveFormatOffset = 64;
inline constexpr uint32_t kDsoundWaveFormatOffset = 72;
// Bytes of the wave format copied for each tag: WAVEFORMATEX for PCM and the S/PDIF tags,
// WAVEFORMATEXTENSIBLE for the extensible tag.
inline constexpr uint32_t kWaveFormatExBytes = 18;
inline constexpr uint32_t kWaveFormatExtensibleBytes = 40;
inline constexpr uint16_t kWaveFormatExtensibleExtra = 22;
inline constexpr uint16_t kWaveFormatTagSpdif0092 = 0x0092;
inline constexpr uint16_t kWaveFormatTagSpdif0164 = 0x0164;

// The class of a connection format.
enum class WaveFormatClass : uint32_t {
  Pcm = 0,           // WAVEFORMATEX specifier, PCM
  DsoundPcm = 1,     // DirectSound specifier, PCM
  Spdif = 2,         // WAVEFORMATEX specifier, an S/PDIF subformat
  DsoundSpdif = 3,   // DirectSound specifier, an S/PDIF subformat
  None = 4,          // anything else
};
WaveFormatClass ClassifyWaveFormat(const ks::KsDataFormat& format);

// The wave format of a connection format (whose block holds FormatSize bytes): its fields in
// *wave (the extensible part zero for a plain WAVEFORMATEX) and the bytes it takes in *bytes
// (18 or 40). False when FormatSize is too short for the wave format its tag names, or the
// tag is not PCM, an S/PDIF tag or the extensible tag.
bool ReadWaveFormat(const ks::KsDataFormat* format, ks::WaveFormatExtensible* wave,
                    uint32_t* bytes);

// What a pin asks of a format besides its class.
struct WaveFormatRules {
  bool capture = false;
  const ks::KsDataRangeAudio* range = nullptr;  // the pin's matched data range
  bool otherClientRunning = false;  // an audio pin or a direct client runs (S/PDIF refused)
};

// The format checks of a pin's SetDataFormat that need no device: its class, the wave
// format's consistency (channels and bits not 0, block align = channels x container bytes,
// average bytes = block align x rate, an extensible extra size of 22), bits and rate within
// the range, no 3-byte containers, 2 channels or the range's maximum, render PCM of at least
// 16 bits, S/PDIF as two 16-bit channels with a block align of 4. STATUS_SUCCESS or
// STATUS_NO_MATCH.
NTSTATUS CheckWaveFormat(const ks::KsDataFormat* format, const WaveFormatRules& rules);

// Bytes per sample of a format's container (bits rounded up to whole bytes).
constexpr uint32_t ContainerBytes(const ks::WaveFormatEx& wave) {
  return (uint32_t(wave.wBitsPerSample) + 7) / 8;
}

}  // namespace cadrel
