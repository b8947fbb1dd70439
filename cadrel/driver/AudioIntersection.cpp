// AudioIntersection.cpp: see AudioIntersection.h.
#include "cadrel/driver/AudioIntersection.h"

#include <algorithm>
#include <cstring>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/AudioPinContext.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/WaveFormat.h"
#include "platform/kernel/Version.h"
#include "platform/ks/Guids.h"

namespace cadrel {

namespace {

constexpr uint32_t kAudioRangeBytes = sizeof(ks::KsDataRangeAudio);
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

// The first of a pin's ranges whose major format, subformat and specifier each equal the
// format's or are the wildcard: the range the layer pairs a connection format with.
bool GuidMatches(const kernel::Guid& a, const kernel::Guid& b) {
  return a == b || a == ks::KSDATAFORMAT_WILDCARD || b == ks::KSDATAFORMAT_WILDCARD;
}
const ks::KsDataRange* MatchingRange(const ks::PinDescriptorEx& pin, const ks::KsDataFormat& format) {
  for (uint32_t i = 0; i < pin.PinDescriptor.DataRangesCount; ++i) {
    const ks::KsDataRange* candidate = pin.PinDescriptor.DataRanges[i];
    if (GuidMatches(candidate->MajorFormat, format.MajorFormat) &&
        GuidMatches(candidate->SubFormat, format.SubFormat) &&
        GuidMatches(candidate->Specifier, format.Specifier)) {
      return candidate;
    }
  }
  return nullptr;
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
  // A capture pin opens with the WAVEFORMATEX form only (WaveFormat.h): an answer in the
  // DirectSound form would be one it refuses.
  if (capture && dsound) return STATUS_NO_MATCH;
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
    if (rate < lowest || rate > highest) return STATUS_NO_MATCH;  // within both ranges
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
    // The pin takes its whole group or a stereo pair (WaveFormat.h), and the answer must lie
    // within the caller's range too: the whole group when the caller takes that many
    // channels, else a pair when both take two, else nothing.
    if (offered.MaximumChannels == 0) return STATUS_NO_MATCH;
    if (offered.MaximumChannels <= wanted.MaximumChannels) {
      channels = offered.MaximumChannels;
    } else if (wanted.MaximumChannels >= 2) {
      channels = 2;
    } else {
      return STATUS_NO_MATCH;
    }
    // A caller up to 16 bits gets 16-bit samples; one that goes further the 32-bit container
    // with 24 valid bits. The caller's range must hold the valid bits and the container its
    // minimum; the pin's, which holds the container to it, the container.
    containerBits = wanted.MaximumBitsPerSample <= 16 ? 16 : 32;
    validBits = containerBits == 16 ? 16 : 24;
    if (offered.MinimumBitsPerSample > containerBits || offered.MaximumBitsPerSample < containerBits ||
        wanted.MinimumBitsPerSample > containerBits || wanted.MaximumBitsPerSample < validBits) {
      return STATUS_NO_MATCH;
    }
    tag = ks::WAVE_FORMAT_EXTENSIBLE;
    channelMask = channels == 2 ? kFrontLeftRight : 0;
    subFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  } else {
    // IEC 61937 over S/PDIF: always two 16-bit channels, which both ranges must admit.
    tag = subFormat == kSubtypeSpdif0092 ? kWaveFormatTagSpdif0092 : kWaveFormatTagSpdif0164;
    channels = 2;
    containerBits = 16;
    validBits = 16;
    channelMask = kFrontLeftRight;
    if (std::min(wanted.MaximumChannels, offered.MaximumChannels) < channels ||
        std::max(wanted.MinimumBitsPerSample, offered.MinimumBitsPerSample) > containerBits ||
        std::min(wanted.MaximumBitsPerSample, offered.MaximumBitsPerSample) < containerBits) {
      return STATUS_NO_MATCH;
    }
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

NTSTATUS CheckConnectionFormat(DeviceContext* device, bool capture, const ks::KsDataRange* range,
                               const ks::KsDataFormat* format) {
  if (device == nullptr || !device->IsModelStarted() || device->IsRefreshPending() ||
      device->CurrentState() != PnpState::Started || device->Hub() == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  USBAudioDevice* model = device->Model();
  if (model->GetModelFlag17()) return STATUS_NO_MATCH;

  WaveFormatRules rules;
  rules.capture = capture;
  if (range != nullptr && range->FormatSize >= sizeof(ks::KsDataRangeAudio)) {
    rules.range = reinterpret_cast<const ks::KsDataRangeAudio*>(range);
  }
  const WaveFormatClass kind =
      format != nullptr && format->FormatSize >= sizeof(ks::KsDataFormat) ? ClassifyWaveFormat(*format)
                                                                        : WaveFormatClass::None;
  if (kind == WaveFormatClass::Spdif || kind == WaveFormatClass::DsoundSpdif) {
    // The S/PDIF stream takes the whole device: nobody else may stream.
    rules.otherClientRunning = device->IsAudioPinRunning() || device->IsDirectClientRunning();
  }
  const NTSTATUS status = CheckWaveFormat(format, rules);
  if (!NT_SUCCESS(status)) return status;
  ks::WaveFormatExtensible wave;
  uint32_t bytes;
  if (!ReadWaveFormat(format, &wave, &bytes) ||
      !model->IsSampleRateSupported(wave.Format.nSamplesPerSec)) {
    return STATUS_NO_MATCH;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CheckProposedFormat(DeviceContext* device, const AudioFactoryContext& factory,
                             uint32_t pinId, const void* data, uint32_t dataSize) {
  // The format must be whole, as a pin's connection format is: its FormatSize within the
  // bytes given.
  if (data == nullptr || dataSize < sizeof(ks::KsDataFormat)) return STATUS_NO_MATCH;
  const auto* format = static_cast<const ks::KsDataFormat*>(data);
  if (format->FormatSize < sizeof(ks::KsDataFormat) || format->FormatSize > dataSize) {
    return STATUS_NO_MATCH;
  }
  // The pin and the range the layer would pair the format with when the pin is created.
  const ks::FilterDescriptor& descriptor = factory.Descriptor();
  if (pinId >= descriptor.PinDescriptorsCount) return STATUS_NO_MATCH;
  const ks::PinDescriptorEx& pin = descriptor.PinDescriptors[pinId];
  if (pin.Dispatch == nullptr) return STATUS_NO_MATCH;  // a bridge pin streams nothing
  const ks::KsDataRange* range = MatchingRange(pin, *format);
  if (range == nullptr) return STATUS_NO_MATCH;
  const bool capture = pin.Dispatch == &kAudioCapturePinDispatch;
  // The pin's own rule: whatever it answers, a proposal answers the same.
  if (!NT_SUCCESS(CheckConnectionFormat(device, capture, range, format))) return STATUS_NO_MATCH;
  // Older systems propose only what runs now.
  const WaveFormatClass kind = ClassifyWaveFormat(*format);
  if ((kind == WaveFormatClass::Pcm || kind == WaveFormatClass::DsoundPcm) &&
      device->GetDdiVersion() < kernel::NTDDI_WIN8) {
    ks::WaveFormatExtensible wave;
    uint32_t bytes;
    uint32_t current = 0;
    if (!ReadWaveFormat(format, &wave, &bytes) || !ReadCurrentRate(*device, &current) ||
        wave.Format.nSamplesPerSec != current) {
      return STATUS_NO_MATCH;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace cadrel
