// AudioIntersection.cpp: see AudioIntersection.h.
#include "cadrel/driver/AudioIntersection.h"

#include <algorithm>
#include <cstring>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverGuids.h"
#include "platform/kernel/Version.h"
#include "platform/ks/Guids.h"

namespace cadrel {

namespace {

constexpr uint32_t kAudioRangeBytes = sizeof(ks::KsDataRangeAudio);
constexpr uint32_t kWaveFormatExtensibleExtra = 22;  // cbSize of a WAVEFORMATEXTENSIBLE
constexpr uint16_t kWaveFormatSpdif0092 = 0x0092;
constexpr uint16_t kWaveFormatSpdif0164 = 0x0164;
constexpr uint32_t kFrontLeftRight = 0x3;  // SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT
// Reads of a rate whose configuration must not change in between before giving up.
constexpr uint32_t kStableRateReads = 8;

bool IsSpdifSubformat(const kernel::Guid& subFormat) {
  return subFormat == kSubtypeSpdif0092 || subFormat == kSubtypeSpdif0164;
}

// The rate the mix engine runs the client hub's configuration at, read again while the
// configuration changes under the read.
bool ReadCurrentRate(DeviceContext& device, uint32_t* rateHz) {
  for (uint32_t attempt = 0; attempt < kStableRateReads; ++attempt) {
    const AudioConfigurationRef configuration = device.Hub()->GetAudioConfiguration();
    if (!configuration) return false;
    uint32_t configurationId = 0;
    const uint32_t rate = device.Model()->GetCurrentRate(&configurationId);
    if (configurationId == configuration->ConfigurationID()) {
      *rateHz = rate;
      return true;
    }
  }
  return false;
}

// Answers a format of `size` bytes into a caller's buffer, or asks for room.
NTSTATUS Answer(const void* format, uint32_t size, uint32_t bufferSize, void* data,
                uint32_t* dataSize) {
  *dataSize = size;
  if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
  if (bufferSize < size || data == nullptr) return STATUS_BUFFER_TOO_SMALL;
  memcpy(data, format, size);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IntersectAudio(DeviceContext* device, bool capture, const ks::KsDataRange* caller,
                        const ks::KsDataRange* pinRange, uint32_t bufferSize, void* data,
                        uint32_t* dataSize) {
  *dataSize = 0;
  if (caller->Specifier == ks::KSDATAFORMAT_SPECIFIER_NONE) {
    ks::KsDataRange plain;
    memcpy(&plain, pinRange, sizeof plain);
    plain.FormatSize = kPlainFormatBytes;
    return Answer(&plain, kPlainFormatBytes, bufferSize, data, dataSize);
  }
  // The audio fields follow the KSDATARANGE: a caller range too short to hold them is not
  // an audio range, whatever its GUIDs say.
  if (caller->FormatSize < kAudioRangeBytes || pinRange->FormatSize < kAudioRangeBytes ||
      caller->MajorFormat != ks::KSDATAFORMAT_TYPE_AUDIO ||
      (caller->SubFormat != ks::KSDATAFORMAT_SUBTYPE_PCM && !IsSpdifSubformat(caller->SubFormat))) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool dsound = caller->Specifier == ks::KSDATAFORMAT_SPECIFIER_DSOUND;
  const uint32_t size = dsound ? kDsoundFormatBytes : kWaveFormatBytes;
  if (bufferSize == 0) {
    *dataSize = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (bufferSize < size) return STATUS_BUFFER_TOO_SMALL;
  if (device == nullptr || device->Model() == nullptr || device->Hub() == nullptr) {
    return STATUS_NO_MATCH;
  }
  ks::KsDataRangeAudio wanted;
  ks::KsDataRangeAudio offered;
  memcpy(&wanted, caller, sizeof wanted);
  memcpy(&offered, pinRange, sizeof offered);

  // The rate: the running one while anybody streams, else the configuration's current rate
  // within both ranges.
  const uint32_t lowest = std::max(wanted.MinimumSampleFrequency, offered.MinimumSampleFrequency);
  const uint32_t highest = std::min(wanted.MaximumSampleFrequency, offered.MaximumSampleFrequency);
  if (lowest > highest) return STATUS_NO_MATCH;
  uint32_t rate = 0;
  if (device->IsBusy()) {
    rate = device->Model()->GetSampleRate();
    if (rate < wanted.MinimumSampleFrequency || rate > wanted.MaximumSampleFrequency) {
      return STATUS_NO_MATCH;
    }
  } else {
    if (!ReadCurrentRate(*device, &rate)) return STATUS_NO_MATCH;
    rate = std::clamp(rate, lowest, highest);
    if (!device->Model()->IsSampleRateSupported(rate)) return STATUS_NO_MATCH;
  }

  // Channels and samples.
  uint16_t tag;
  uint32_t channels;
  uint32_t containerBits;
  uint32_t validBits;
  uint32_t channelMask;
  kernel::Guid subFormat = caller->SubFormat;
  if (capture || subFormat == ks::KSDATAFORMAT_SUBTYPE_PCM) {
    if (offered.MaximumChannels == 0) return STATUS_NO_MATCH;
    channels = std::min(wanted.MaximumChannels, offered.MaximumChannels) == 2
                   ? 2
                   : offered.MaximumChannels;
    // A caller up to 16 bits gets 16-bit samples; one that goes further the 32-bit container
    // with 24 valid bits. Both ranges must hold the valid bits and the container.
    containerBits = wanted.MaximumBitsPerSample <= 16 ? 16 : 32;
    validBits = containerBits == 16 ? 16 : 24;
    if (offered.MinimumBitsPerSample > containerBits || offered.MaximumBitsPerSample < validBits ||
        wanted.MinimumBitsPerSample > containerBits || wanted.MaximumBitsPerSample < validBits) {
      return STATUS_NO_MATCH;
    }
    tag = ks::WAVE_FORMAT_EXTENSIBLE;
    channelMask = channels == 2 ? kFrontLeftRight : 0;
    subFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  } else {
    // IEC 61937 over S/PDIF: always two 16-bit channels.
    tag = subFormat == kSubtypeSpdif0092 ? kWaveFormatSpdif0092 : kWaveFormatSpdif0164;
    channels = 2;
    containerBits = 16;
    validBits = 16;
    channelMask = kFrontLeftRight;
  }
  const uint32_t blockAlign = containerBits * channels / 8;

  ks::WaveFormatExtensible wave = {};
  wave.Format.wFormatTag = dsound ? ks::WAVE_FORMAT_EXTENSIBLE : tag;
  wave.Format.nChannels = uint16_t(channels);
  wave.Format.nSamplesPerSec = rate;
  wave.Format.nAvgBytesPerSec = rate * blockAlign;
  wave.Format.nBlockAlign = uint16_t(blockAlign);
  wave.Format.wBitsPerSample = uint16_t(containerBits);
  wave.Format.cbSize = kWaveFormatExtensibleExtra;
  wave.Samples = uint16_t(validBits);
  wave.dwChannelMask = channelMask;
  wave.SubFormat = subFormat;

  uint8_t format[kDsoundFormatBytes] = {};
  ks::KsDataFormat header = {};
  header.FormatSize = size;
  header.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  header.SubFormat = subFormat;
  header.Specifier =
      dsound ? ks::KSDATAFORMAT_SPECIFIER_DSOUND : ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  memcpy(format, &header, sizeof header);
  // The DirectSound form puts a buffer description (flags and control, both 0) first.
  memcpy(format + (dsound ? kWaveOffsetInDsoundFormat : kWaveOffsetInWaveFormat), &wave,
         sizeof wave);
  return Answer(format, size, bufferSize, data, dataSize);
}

NTSTATUS CheckProposedFormat(DeviceContext* device, const AudioFactoryContext& factory,
                             uint32_t pinId, const void* data, uint32_t dataSize) {
  if (data == nullptr || dataSize < sizeof(ks::KsDataFormat)) return STATUS_NO_MATCH;
  ks::KsDataFormat format;
  memcpy(&format, data, sizeof format);
  if (format.MajorFormat != ks::KSDATAFORMAT_TYPE_AUDIO ||
      format.Specifier != ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
    return STATUS_NO_MATCH;
  }
  ks::WaveFormatEx wave = {};
  const bool complete = dataSize >= kProposedFormatBytes;
  if (complete) memcpy(&wave, static_cast<const uint8_t*>(data) + sizeof format, sizeof wave);
  const uint64_t averageBytes = uint64_t(wave.nBlockAlign) * wave.nSamplesPerSec;

  if (format.SubFormat == ks::KSDATAFORMAT_SUBTYPE_PCM) {
    if (!complete) return STATUS_SUCCESS;
    if (device == nullptr || device->Model() == nullptr || device->Hub() == nullptr) {
      return STATUS_NO_MATCH;
    }
    // Older systems propose only what runs now; from Windows 8 on any rate the model takes.
    if (device->GetDdiVersion() < kernel::NTDDI_WIN8) {
      uint32_t current = 0;
      if (!ReadCurrentRate(*device, &current) || wave.nSamplesPerSec != current) {
        return STATUS_NO_MATCH;
      }
    } else if (!device->Model()->IsSampleRateSupported(wave.nSamplesPerSec)) {
      return STATUS_NO_MATCH;
    }
    if (wave.wBitsPerSample != 16 && wave.wBitsPerSample != 32) return STATUS_NO_MATCH;
    if (wave.nAvgBytesPerSec != averageBytes) return STATUS_NO_MATCH;
    // Only a filter's PCM streaming pin takes PCM (a bridge has no audio range to compare
    // the channels with).
    const ks::KsDataRangeAudio* range =
        pinId == kAudioStreamingPin ? factory.StreamingRange(pinId) : nullptr;
    if (range == nullptr) return STATUS_NO_MATCH;
    if (wave.wFormatTag == ks::WAVE_FORMAT_PCM && wave.cbSize == 0 && wave.nChannels == 2) {
      return STATUS_SUCCESS;
    }
    if (wave.wFormatTag == ks::WAVE_FORMAT_EXTENSIBLE && wave.cbSize == kWaveFormatExtensibleExtra &&
        (wave.nChannels == 2 || wave.nChannels == range->MaximumChannels)) {
      return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
  }

  if (IsSpdifSubformat(format.SubFormat)) {
    if (factory.Topology() != AudioTopology::RenderSpdif || pinId != kAudioSpdifPin ||
        device == nullptr) {
      return STATUS_NO_MATCH;
    }
    // The S/PDIF stream takes the whole device: nobody else may stream.
    if (device->IsAudioPinRunning() || device->IsDirectClientRunning()) return STATUS_NO_MATCH;
    if (!complete) return STATUS_SUCCESS;
    if (wave.wBitsPerSample != 16 || wave.nChannels != 2 || wave.nAvgBytesPerSec != averageBytes) {
      return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
  }
  return STATUS_NO_MATCH;
}

}  // namespace cadrel
