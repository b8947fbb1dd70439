// ConnectionFormat.h: the connection format an application creates an audio pin with, as
// bytes: a KSDATAFORMAT followed by the WAVEFORMATEXTENSIBLE (the 104-byte form the data
// intersection answers), or by a plain WAVEFORMATEX when the tag is PCM. Used by the pin
// tests and the pins' fuzz target.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ks/Guids.h"
#include "platform/ks/Records.h"

namespace cadrel {

inline std::vector<uint8_t> WaveConnectionFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                                 uint16_t validBits = 0) {
  const bool extensible = tag == ks::WAVE_FORMAT_EXTENSIBLE;
  std::vector<uint8_t> format(extensible ? 104 : 82);
  ks::KsDataFormat header{};
  header.FormatSize = uint32_t(format.size());
  header.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  header.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  header.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  memcpy(format.data(), &header, sizeof header);
  ks::WaveFormatExtensible wave{};
  wave.Format.wFormatTag = tag;
  wave.Format.nChannels = channels;
  wave.Format.nSamplesPerSec = rate;
  wave.Format.wBitsPerSample = bits;
  wave.Format.nBlockAlign = uint16_t(channels * ((bits + 7) / 8));
  wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
  wave.Format.cbSize = extensible ? 22 : 0;
  wave.Samples = validBits != 0 ? validBits : bits;
  wave.dwChannelMask = channels == 2 ? 3 : 0;
  wave.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  memcpy(format.data() + 64, &wave, extensible ? 40 : 18);
  return format;
}

}  // namespace cadrel
