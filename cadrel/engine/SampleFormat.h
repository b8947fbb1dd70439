// SampleFormat.h: sample format codes and channel group lists, shared by the descriptor
// builder, the streamer configurations, the converters, the mix engine and the clients.
//
// A format code has bit 31 set when valid, bit 30 for big-endian integers, bit 25 for
// floating point, bit 24 for AM824; the low two bits are bytes per sample minus one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cadrel {

enum SampleFormat : uint32_t {
  SAMPLE_FORMAT_INVALID = 0,
  SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN = 0x80000001,
  SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN = 0x80000002,
  SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN = 0x80000003,
  SAMPLE_FORMAT_FLOAT = 0x82000003,
  SAMPLE_FORMAT_16BIT_BIG_ENDIAN = 0xC0000001,
  SAMPLE_FORMAT_24BIT_BIG_ENDIAN = 0xC0000002,
  SAMPLE_FORMAT_32BIT_BIG_ENDIAN = 0xC0000003,
  SAMPLE_FORMAT_AM824 = 0xC1000003,
};

// Bytes per sample of a format code: (code AND 3) + 1.
constexpr uint32_t BytesPerSample(uint32_t format) { return (format & 3u) + 1u; }

// True for the eight named valid codes.
constexpr bool IsKnownSampleFormat(uint32_t format) {
  switch (format) {
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN:
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN:
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN:
    case SAMPLE_FORMAT_FLOAT:
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_AM824:
      return true;
    default:
      return false;
  }
}

// The code's name ("SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN"), "SAMPLE_FORMAT_INVALID" for 0 and
// "UNKNOWN_SAMPLE_FORMAT" for any other value.
constexpr const char* GetSampleFormatName(uint32_t format) {
  switch (format) {
    case SAMPLE_FORMAT_INVALID: return "SAMPLE_FORMAT_INVALID";
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN: return "SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN";
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN: return "SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN";
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN: return "SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN";
    case SAMPLE_FORMAT_FLOAT: return "SAMPLE_FORMAT_FLOAT";
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN: return "SAMPLE_FORMAT_16BIT_BIG_ENDIAN";
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN: return "SAMPLE_FORMAT_24BIT_BIG_ENDIAN";
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN: return "SAMPLE_FORMAT_32BIT_BIG_ENDIAN";
    case SAMPLE_FORMAT_AM824: return "SAMPLE_FORMAT_AM824";
    default: return "UNKNOWN_SAMPLE_FORMAT";
  }
}

// Most channels in one group (masks are 32 bits wide).
inline constexpr uint32_t kMaxGroupChannels = 32;
// Most groups in one list or ring.
inline constexpr uint32_t kMaxChannelGroups = 32;

// One group of a group list: `channelCount` channels interleaved sample after sample,
// frame after frame, all in `format`. Bit i of `mask` is set when channel i of the group
// carries no audio; `maskedChannelCount` is the number of such channels.
struct ChannelGroup {
  uint32_t format = SAMPLE_FORMAT_INVALID;
  uint64_t channelCount = 0;        // 1 to 32
  uint64_t maskedChannelCount = 0;
  uint32_t mask = 0;

  // Bytes of one frame of this group.
  uint64_t FrameBytes() const { return BytesPerSample(format) * channelCount; }
};

// A count and a borrowed array of groups. Channels are numbered across the list: the first
// channel of group k is the sum of the channel counts of groups 0 .. k-1.
struct ChannelGroupList {
  uint64_t count = 0;
  const ChannelGroup* groups = nullptr;
};

}  // namespace cadrel
