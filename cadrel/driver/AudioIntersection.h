// AudioIntersection.h: which formats the WDM audio pins offer and accept. The data
// intersection answers, for a range a client asks with, the one format the pin would take
// now; the proposed-format check tells a client whether a format of its own would be taken.
// Both follow the device: while any client streams (or the clock changes) only the running
// rate is offered, otherwise the configuration's current rate, within what the model
// supports.
//
// The answers are KSDATAFORMAT records followed by a WAVEFORMATEXTENSIBLE: 104 bytes for the
// WAVEFORMATEX specifier, 112 for the DirectSound one (an 8-byte buffer description between
// them), or a plain 64-byte KSDATARANGE when the caller's range has no specifier.
//
// PASSIVE_LEVEL (property requests). Caller ranges and proposed formats are outside input:
// their sizes are checked before any audio field is read.
#pragma once

#include <cstdint>

#include "platform/kernel/Status.h"
#include "platform/ks/Records.h"

namespace cadrel {

class DeviceContext;
class AudioFactoryContext;

inline constexpr uint32_t kPlainFormatBytes = 64;    // KSDATAFORMAT alone
inline constexpr uint32_t kWaveFormatBytes = 104;    // KSDATAFORMAT + WAVEFORMATEXTENSIBLE
inline constexpr uint32_t kDsoundFormatBytes = 112;  // with the DirectSound buffer description
// KSDATAFORMAT + WAVEFORMATEX: the least a proposed format's property data holds.
inline constexpr uint32_t kProposedFormatBytes = 82;

// Offsets in the answers.
inline constexpr uint32_t kWaveOffsetInWaveFormat = 64;
inline constexpr uint32_t kWaveOffsetInDsoundFormat = 72;

// The intersection of caller (a client's range) with pinRange (one of a streaming pin's
// ranges that the layer matched with it). Answers the format's size in *dataSize; with
// bufferSize 0 STATUS_BUFFER_OVERFLOW, below the size STATUS_BUFFER_TOO_SMALL, else the
// format in data and STATUS_SUCCESS. STATUS_INVALID_PARAMETER for a caller range that is not
// an audio range of PCM or of the pin's S/PDIF format (or too short to be one);
// STATUS_NO_MATCH when nothing fits (a capture pin fits no DirectSound form), or without a
// device context. An answer lies within both ranges and is one the pin opens with.
NTSTATUS IntersectAudio(DeviceContext* device, bool capture, const ks::KsDataRange* caller,
                        const ks::KsDataRange* pinRange, uint32_t bufferSize, void* data,
                        uint32_t* dataSize);

// The one rule a streaming pin's connection format is held to, when the pin is created or
// its format changes: STATUS_INSUFFICIENT_RESOURCES while the device is not started (or a
// refresh is pending), else STATUS_SUCCESS or STATUS_NO_MATCH from the format's consistency
// and the pin's rules (WaveFormat.h), the model's rates and, for S/PDIF, nobody else
// streaming. `range` is the pin's range the layer paired the format with.
NTSTATUS CheckConnectionFormat(DeviceContext* device, bool capture, const ks::KsDataRange* range,
                               const ks::KsDataFormat* format);

// Whether pin pinId of factory's filter would take the proposed format in data (dataSize
// bytes holding the whole format): the pin's own rule, CheckConnectionFormat, with the
// range the layer would pair the format with, so that a format proposed and found good is
// one the pin opens with. On systems before Windows 8 a PCM proposal must also be at the
// rate that runs now. STATUS_SUCCESS or STATUS_NO_MATCH.
NTSTATUS CheckProposedFormat(DeviceContext* device, const AudioFactoryContext& factory,
                             uint32_t pinId, const void* data, uint32_t dataSize);

}  // namespace cadrel
