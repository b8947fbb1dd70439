// Ramp24Blocks.h: the 24-bit counting ramp (sample c of frame n is n + c x offset modulo 2^24,
// 3 bytes little-endian) written and compared 12 bytes (4 samples) at a time.
// Packed samples read as one little-endian number (a frame of 1, 2 or 4 channels: 24, 48 or
// 96 bits; a block of 4 samples: 96), and while no sample passes 0xFFFFFF the next frame or
// block of the ramp is that number plus one step in each 24-bit lane: one 128-bit addition
// (a comparison takes two blocks, 24 bytes, as one 192-bit number: three 64-bit words).
// A stream of the ramp then costs a few instructions per 4 samples rather than a few per
// sample. Other channel counts take the sample-by-sample paths of the callers, as do the
// frames next to a lane's wrap. The cursor stays where the last call ended, so a stream that
// comes in pieces goes on from there without being worked out afresh.
// Test equipment: a cursor belongs to one thread at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace devices {

class Ramp24Blocks {
 public:
  static constexpr uint32_t kMask = 0xFFFFFF;

  static constexpr bool Handles(uint32_t channels) {
    return channels == 1 || channels == 2 || channels == 4;
  }

  // channels: 1, 2 or 4.
  Ramp24Blocks(uint32_t channels, uint32_t channelOffset);

  uint32_t Channels() const { return m_channels; }

  // Writes up to `frames` frames of the ramp from the frame whose channel 0 carries `value`
  // (24 bits) to `out`; returns how many. Stops short (down to 0) next to a lane's wrap,
  // where the caller writes sample by sample.
  // Inline: a device writes a few frames a call, many calls a millisecond.
  uint32_t Write(uint32_t value, uint8_t* out, uint32_t frames);
  // Compares up to `frames` frames of `in` with the ramp from `value` on; returns how many
  // match, counted up to the first block or frame past the blocks that differs (the frames
  // of that block, and those next to a lane's wrap, are left to the caller).
  uint32_t Match(uint32_t value, const uint8_t* in, uint32_t frames);

 private:
  // How far Write or Match may go from `value` (the cursor moved there first if need be).
  uint32_t Reach(uint32_t value, uint32_t frames) {
    if ((uint32_t(m_frame) & kMask) != value || m_runway == 0) Seek(value);
    return frames < m_runway ? frames : m_runway;
  }
  void Seek(uint32_t value);
  // A frame of one or two channels (3 or 6 bytes) past the last whole block.
  static void StoreFrame(uint8_t* out, uint64_t frame, uint32_t bytes) {
    const uint16_t first = uint16_t(frame);
    std::memcpy(out, &first, sizeof first);
    if (bytes == 3) {
      out[2] = uint8_t(frame >> 16);
    } else {
      const uint32_t rest = uint32_t(frame >> 16);
      std::memcpy(out + sizeof first, &rest, sizeof rest);
    }
  }

  static constexpr uint32_t kBlockBytes = 12;

  uint32_t m_channels;
  uint32_t m_channelOffset;
  uint32_t m_frameBytes;
  uint32_t m_blockShift;  // log2 of the frames per block
  // Frames from the cursor on in which every sample stays within 1..0xFFFFFF, so that the
  // additions never carry from one lane into the next (0 when a sample at the cursor is 0:
  // a single channel's 0 is silence to a checker, and a frame holding it goes the slow way).
  uint32_t m_runway = 0;
  unsigned __int128 m_frame = 0;      // the frame at the cursor, 24 bits a channel
  unsigned __int128 m_frameStep = 0;  // one in each lane of a frame
  unsigned __int128 m_frameMask = 0;
  unsigned __int128 m_blockStep = 0;  // frames per block in each lane of a block
  // A block from its first frame: frame x m_spread + m_rise (each frame one step on).
  unsigned __int128 m_spread = 0;
  unsigned __int128 m_rise = 0;
  // Two blocks as one 192-bit number, three 64-bit words, move on by this.
  uint64_t m_pairStep[3] = {};
};

inline uint32_t Ramp24Blocks::Write(uint32_t value, uint8_t* out, uint32_t frames) {
  static_assert(std::endian::native == std::endian::little);
  const uint32_t reach = Reach(value, frames);
  const uint32_t blocks = reach >> m_blockShift;
  unsigned __int128 frame = m_frame;
  if (blocks != 0) {
    unsigned __int128 block = frame * m_spread + m_rise;
    for (uint32_t b = 0; b < blocks; ++b, out += kBlockBytes) {
      const uint64_t first = uint64_t(block);
      const uint32_t last = uint32_t(block >> 64);
      std::memcpy(out, &first, sizeof first);
      std::memcpy(out + sizeof first, &last, sizeof last);
      block += m_blockStep;
    }
    // The next block's first frame (any carry past the runway goes to the frames above it).
    frame = block & m_frameMask;
  }
  for (uint32_t f = blocks << m_blockShift; f < reach; ++f, out += m_frameBytes) {
    StoreFrame(out, uint64_t(frame), m_frameBytes);  // 1 or 2 channels: a frame fits 64 bits
    frame += m_frameStep;
  }
  m_frame = frame;
  m_runway -= reach;
  return reach;
}

}  // namespace devices
