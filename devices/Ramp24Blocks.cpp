// Ramp24Blocks.cpp: the 24-bit ramp 4 samples at a time.
#include "devices/Ramp24Blocks.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace devices {

namespace {

static_assert(std::endian::native == std::endian::little);

using Wide = unsigned __int128;

// One in each 24-bit lane of a block.
constexpr Wide kLaneOnes = Wide(1) | Wide(1) << 24 | Wide(1) << 48 | Wide(1) << 72;

// A frame of one or two channels (3 or 6 bytes) past the last whole block.
uint64_t LoadFrame(const uint8_t* in, uint32_t bytes) {
  uint16_t first;
  std::memcpy(&first, in, sizeof first);
  if (bytes == 3) return first | uint64_t(in[2]) << 16;
  uint32_t rest;
  std::memcpy(&rest, in + sizeof first, sizeof rest);
  return first | uint64_t(rest) << 16;
}

// Two blocks from the first (`step` on to the second) as three 64-bit words.
void Pair(Wide block, Wide step, uint64_t words[3]) {
  const Wide next = block + step;
  words[0] = uint64_t(block);
  words[1] = uint64_t(block >> 64) | uint64_t(next) << 32;
  words[2] = uint64_t(next >> 32);
}

// The pair moved on by `step`: one add-with-carry chain.
void StepPair(uint64_t words[3], const uint64_t step[3]) {
  unsigned long long w0, w1, w2;
  const unsigned char carry = _addcarry_u64(0, words[0], step[0], &w0);
  _addcarry_u64(_addcarry_u64(carry, words[1], step[1], &w1), words[2], step[2], &w2);
  words[0] = w0;
  words[1] = w1;
  words[2] = w2;
}

// The first block of a pair.
Wide First(const uint64_t words[3]) { return words[0] | Wide(uint32_t(words[1])) << 64; }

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
  const Wide pairStep = 2 * m_blockStep;  // both blocks of a pair move on by two blocks
  m_pairStep[0] = uint64_t(pairStep);
  m_pairStep[1] = uint64_t(pairStep >> 64) | uint64_t(pairStep) << 32;
  m_pairStep[2] = uint64_t(pairStep >> 32);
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

uint32_t Ramp24Blocks::Match(uint32_t value, const uint8_t* in, uint32_t frames) {
  const uint32_t reach = Reach(value, frames);
  const uint32_t blocks = reach >> m_blockShift;
  Wide frame = m_frame;
  uint32_t b = 0;
  if (blocks != 0) {
    Wide block = frame * m_spread + m_rise;
    if (blocks >= 2) {
      // Two blocks (24 bytes) at a time, as one 192-bit number.
      uint64_t words[3];
      Pair(block, m_blockStep, words);
      for (; b + 2 <= blocks; b += 2, in += 2 * kBlockBytes) {
        uint64_t got0, got1, got2;
        std::memcpy(&got0, in, sizeof got0);
        std::memcpy(&got1, in + 8, sizeof got1);
        std::memcpy(&got2, in + 16, sizeof got2);
        if (((got0 ^ words[0]) | (got1 ^ words[1]) | (got2 ^ words[2])) != 0) break;
        StepPair(words, m_pairStep);
      }
      block = First(words);
    }
    // The last block, or the two of a pair that differs one by one.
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
