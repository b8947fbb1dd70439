// TestDriverInterface.h: what a client of the test driver needs and nothing of the kernel
// host (a 32-bit client process includes it too): its property and event set, its data
// range, and its counting stream: 16-bit little-endian samples that count up from 0
// (wrapping), so any byte of the stream is known from its offset alone. The source pin
// produces the counting stream and the sink checks it, in every client bitness.
#pragma once

#include <cstdint>

#include "platform/ks/Guids.h"
#include "platform/ks/Records.h"

namespace kstest {

// The test filter's own property and event set.
inline constexpr kernel::Guid kTestSet =
    ks::MakeGuid(0x3C5E8A10, 0x7F21, 0x4B9D, 0x91, 0x2E, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F);
inline constexpr kernel::Guid kTestReference =
    ks::MakeGuid(0x3C5E8A11, 0x7F21, 0x4B9D, 0x91, 0x2E, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F);
enum TestProperty : uint32_t {
  kValue = 0,      // GET/SET u32
  kRecord = 1,     // GET 16 bytes: 1, 2, 3, 4
  kWait = 2,       // GET u32: pends until kComplete
  kComplete = 3,   // SET u32: completes the oldest kWait with the value
  kBitness = 4,    // GET u32: 32 or 64, as the request's process is
  kSignal = 5,     // SET handle (8 bytes; a 32-bit caller's in the first 4): sets the event
  kIndexed = 6,    // GET u32 with a 32-byte property (index at 24): index x 2
  kIncrement = 7,  // GET u32: the u32 the caller's data held, plus 1
  kShared = 8,     // GET/SET u32 of the driver, the same for every filter
  kSinkCheck = 9,  // GET 2 x u32: bytes the sink took since its pin was made, and how
                   // many of them broke the counting stream (countingStreams only)
  kSchedule = 10,  // GET 2 x u32: the scheduling policy and priority of the thread that
                   // serves the request
};
inline constexpr uint32_t kTestEvent = 0;

// The one data range of both pins: PCM, up to 2 channels, 16 bits, 48000 Hz.
inline ks::KsDataRangeAudio SinkRange() {
  ks::KsDataRangeAudio range{};
  range.DataRange.FormatSize = sizeof range;
  range.DataRange.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  range.DataRange.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  range.MaximumChannels = 2;
  range.MinimumBitsPerSample = range.MaximumBitsPerSample = 16;
  range.MinimumSampleFrequency = range.MaximumSampleFrequency = 48000;
  return range;
}

inline uint8_t CountingByte(uint64_t offset) {
  const uint16_t sample = uint16_t(offset / 2);
  return uint8_t((offset & 1) != 0 ? sample >> 8 : sample);
}

}  // namespace kstest
