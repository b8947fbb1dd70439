// WaveFormat.cpp: see WaveFormat.h.
#include "cadrel/driver/WaveFormat.h"

#include <cstring>

#include "cadrel/driver/DriverGuids.h"
#include "platform/ks/Guids.h"

namespace cadrel {

namespace {

// Decides whether a client's connection format can be used on an audio pin. CheckWaveFormat sorts
// the format by its GUIDs with ClassifyWaveFormat, has ReadWaveFormat copy the wave fields out
// under size checks, then tests that copy against the pin's rules and data range. No state is kept
// between calls, and a format that fails a check is answered with STATUS_NO_MATCH.
bool IsSpdifSubformat(const kernel::Guid& subFormat) {
  return subFormat == kSubtypeSpdif0092 || subFormat == kSubtypeSpdif0164;
}

}  // namespace

WaveFormatClass ClassifyWaveFormat(const ks::KsDataFormat& format) {
  // The GUIDs are read without a size check, so the caller must already know that a whole
  // KsDataFormat is readable. CheckWaveFormat tests FormatSize before it calls here.
  const bool wave = format.Specifier == ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  const bool dsound = format.Specifier == ks::KSDATAFORMAT_SPECIFIER_DSOUND;
  if (format.MajorFormat != ks::KSDATAFORMAT_TYPE_AUDIO || (!wave && !dsound)) {
    return WaveFormatClass::None;
  }
  if (format.SubFormat == ks::KSDATAFORMAT_SUBTYPE_PCM) {
    return wave ? WaveFormatClass::Pcm : WaveFormatClass::DsoundPcm;
  }
  if (IsSpdifSubformat(format.SubFormat)) {
    return wave ? WaveFormatClass::Spdif : WaveFormatClass::DsoundSpdif;
  }
  return WaveFormatClass::None;
}

bool ReadWaveFormat(const ks::KsDataFormat* format, ks::WaveFormatExtensible* wave,
                    uint32_t* bytes) {
  *wave = {};
  *bytes = 0;
  if (format == nullptr || format->FormatSize < sizeof(ks::KsDataFormat)) return false;
  const uint32_t formatSize = format->FormatSize;
  const uint32_t offset = format->Specifier == ks::KSDATAFORMAT_SPECIFIER_DSOUND
                              ? kDsoundWaveFormatOffset
                              : kWaveFormatOffset;
  // The tag can be read only once the 18-byte part is known to fit: FormatSize must be at least 64
  // + 18 = 82, or 72 + 18 = 90 with the DirectSound specifier.
  if (formatSize < offset + kWaveFormatExBytes) return false;
  const auto* base = reinterpret_cast<const uint8_t*>(format) + offset;
  memcpy(&wave->Format, base, kWaveFormatExBytes);
  switch (wave->Format.wFormatTag) {
    case ks::WAVE_FORMAT_PCM:
    case kWaveFormatTagSpdif0092:
    case kWaveFormatTagSpdif0164:
      *bytes = kWaveFormatExBytes;
      return true;
    case ks::WAVE_FORMAT_EXTENSIBLE:
      // The tag now asks for 40 bytes, so the size is tested again: at least 104, or 112 for
      // DirectSound. On failure *bytes stays 0 while *wave already holds the first 18 bytes, so
      // callers must go by the result.
      if (formatSize < offset + kWaveFormatExtensibleBytes) return false;
      memcpy(wave, base, kWaveFormatExtensibleBytes);
      *bytes = kWaveFormatExtensibleBytes;
      return true;
    default:
      return false;
  }
}

NTSTATUS CheckWaveFormat(const ks::KsDataFormat* format, const WaveFormatRules& rules) {
  if (format == nullptr || format->FormatSize < sizeof(ks::KsDataFormat)) return STATUS_NO_MATCH;
  const WaveFormatClass kind = ClassifyWaveFormat(*format);
  if (kind == WaveFormatClass::None) return STATUS_NO_MATCH;
  const bool spdif = kind == WaveFormatClass::Spdif || kind == WaveFormatClass::DsoundSpdif;
  if (spdif && rules.otherClientRunning) return STATUS_NO_MATCH;
  // Capture takes PCM only under the WAVEFORMATEX specifier; DirectSound PCM is for render.
  if (rules.capture && kind != WaveFormatClass::Pcm) return STATUS_NO_MATCH;

  ks::WaveFormatExtensible extensible;
  uint32_t bytes;
  if (!ReadWaveFormat(format, &extensible, &bytes)) return STATUS_NO_MATCH;
  const ks::WaveFormatEx& wave = extensible.Format;
  // The fields the streaming path computes with must agree: a block align below the
  // channels' samples would let a byte count name more frames than the buffer holds.
  if (wave.nChannels == 0 || wave.wBitsPerSample == 0) return STATUS_NO_MATCH;
  // For example, 2 channels of 16 bits need a block align of 2 * 2 = 4.
  if (uint32_t(wave.nBlockAlign) != uint32_t(wave.nChannels) * ContainerBytes(wave)) {
    return STATUS_NO_MATCH;
  }
  // The product is formed in 64 bits, so a huge rate cannot wrap round to a matching value. At
  // 48000 Hz with a block align of 4 the field must be 192000.
  if (uint64_t(wave.nAvgBytesPerSec) != uint64_t(wave.nBlockAlign) * wave.nSamplesPerSec) {
    return STATUS_NO_MATCH;
  }
  if (wave.wFormatTag == ks::WAVE_FORMAT_EXTENSIBLE && wave.cbSize != kWaveFormatExtensibleExtra) {
    return STATUS_NO_MATCH;
  }

  const ks::KsDataRangeAudio* range = rules.range;
  // The range must be large enough to be an audio range before its bits, rate and channel limits
  // are read.
  if (range == nullptr || range->DataRange.FormatSize < sizeof(ks::KsDataRangeAudio)) {
    return STATUS_NO_MATCH;
  }
  if (wave.wBitsPerSample < range->MinimumBitsPerSample ||
      wave.wBitsPerSample > range->MaximumBitsPerSample ||
      wave.nSamplesPerSec < range->MinimumSampleFrequency ||
      wave.nSamplesPerSec > range->MaximumSampleFrequency) {
    return STATUS_NO_MATCH;
  }
  if (spdif) {
    return wave.nBlockAlign == 4 && wave.wBitsPerSample == 16 && wave.nChannels == 2
               ? STATUS_SUCCESS
               : STATUS_NO_MATCH;
  }
  // PCM: no 3-byte containers, a stereo pair or the whole group, render at 16 bits or more.
  if ((wave.nBlockAlign / wave.nChannels) % 3 == 0) return STATUS_NO_MATCH;
  // With a range maximum of 8, 2 and 8 channels pass and 4 or 6 are refused.
  if (wave.nChannels != 2 && wave.nChannels != range->MaximumChannels) return STATUS_NO_MATCH;
  if (!rules.capture && wave.wBitsPerSample < 16) return STATUS_NO_MATCH;
  return STATUS_SUCCESS;
}

}  // namespace cadrel
