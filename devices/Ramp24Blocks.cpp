// Ramp24Blocks.cpp: the 24-bit ramp 4 samples at a time.
#include "devices/Ramp24Blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace devices {

namespace {

static_assert(std::endian::native == std::endian::little);

using Wide = unsigned __int128;

constexpr uint32_t kBlockBytes = 12;
// One in each 24-bit lane of a block.
constexpr Wide kLaneOnes = Wide(1) | Wide(1) << 24 | Wide(1) << 48 | Wide(1) << 72;

// A frame of one or two channels (3 or 6 bytes) that does not fill a block.
void StoreFrame(uint8_t* out, uint64_t frame, uint32_t bytes) {
  const uint16_t first = uint16_t(frame);
  std::memcpy(out, &first, sizeof first);
  if (bytes == 3) {
    out[2] = uint8_t(frame >> 16);
  } else {
    const uint32_t rest = uint32_t(frame >> 16);
    std::memcpy(out + sizeof first, &rest, sizeof rest);
  }
}

uint64_t LoadFrame(const uint8_t* in, uint32_t bytes) {
  uint16_t first;
  std::memcpy(&first, in, sizeof first);
  if (bytes == 3) return first | uint64_t(in[2]) << 16;
  uint32_t rest;
  std::memcpy(&rest, in + sizeof first, sizeof rest);
  return first | uint64_t(rest) << 16;
}

}  // namespace

Ramp24Blocks::Ramp24Blocks(uint32_t channels, uint32_t channelOffset)
    : m_channels(Handles(channels) ? channels : 1),
      m_channelOffset(channelOffset),
      m_frameBytes(3 * m_channels),
      m_blockShift(2 - uint32_t(std::countr_zero(m_channels))) {
  const uint32_t framesPerBlock = 1u << m_blockShift;
  const uint32_t frameBits = 24 * m_channels;
  m_frameStep = kLaneOnes >> (96 - frameBits);
  m_frameMask = (Wide(1) << frameBits) - 1;
  m_blockStep = kLaneOnes * framesPerBlock;
  for (uint32_t i = 0; i < framesPerBlock; ++i) {
    m_spread |= Wide(1) << (i * frameBits);
    m_rise |= (m_frameStep * i) << (i * frameBits);
  }
  Seek(0);
}

void Ramp24Blocks::Seek(uint32_t value) {
  Wide frame = 0;
  uint32_t runway = UINT32_MAX;
  for (uint32_t c = 0; c < m_channels; ++c) {
    const uint32_t sample = (value + c * m_channelOffset) & kMask;
    frame |= Wide(sample) << (24 * c);
    // Frame k on holds sample + k on this channel.
    runway = std::min(runway, sample == 0 ? 0 : kMask - sample + 1);
  }
  m_frame = frame;
  m_runway = runway;
}

uint32_t Ramp24Blocks::Write(uint32_t value, uint8_t* out, uint32_t frames) {
  const uint32_t reach = Reach(value, frames);
  const uint32_t blocks = reach >> m_blockShift;
  Wide frame = m_frame;
  if (blocks != 0) {
    Wide block = frame * m_spread + m_rise;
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

uint32_t Ramp24Blocks::Match(uint32_t value, const uint8_t* in, uint32_t frames) {
  const uint32_t reach = Reach(value, frames);
  const uint32_t blocks = reach >> m_blockShift;
  Wide frame = m_frame;
  uint32_t b = 0;
  if (blocks != 0) {
    Wide block = frame * m_spread + m_rise;
    for (; b < blocks; ++b, in += kBlockBytes) {
      uint64_t first;
      uint32_t last;
      std::memcpy(&first, in, sizeof first);
      std::memcpy(&last, in + sizeof first, sizeof last);
      if (((first ^ uint64_t(block)) | (last ^ uint32_t(block >> 64))) != 0) break;
      block += m_blockStep;
    }
    frame = block & m_frameMask;
  }
  uint32_t done = b << m_blockShift;
  if (b == blocks) {
    for (; done < reach; ++done, in += m_frameBytes) {
      if (LoadFrame(in, m_frameBytes) != uint64_t(frame)) break;
      frame += m_frameStep;
    }
  }
  m_frame = frame;
  m_runway -= done;
  return done;
}

}  // namespace devices
