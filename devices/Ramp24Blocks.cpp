// Ramp24Blocks.cpp: the 24-bit ramp 16 bytes at a time.
#include "devices/Ramp24Blocks.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace devices {

namespace {

constexpr uint32_t kRunFrames = Ramp24Blocks::kRunFrames;
constexpr size_t kVector = 16;

// A run's frames of `kChannels` samples with only their first bytes: frame i holds i in
// each sample.
template <uint32_t kChannels>
constexpr std::array<uint8_t, kRunFrames * 3 * kChannels> FirstBytes() {
  std::array<uint8_t, kRunFrames * 3 * kChannels> bytes{};
  for (uint32_t i = 0; i < kRunFrames; ++i) {
    for (uint32_t c = 0; c < kChannels; ++c) bytes[(i * kChannels + c) * 3] = uint8_t(i);
  }
  return bytes;
}

constexpr auto kFirstBytes1 = FirstBytes<1>();
constexpr auto kFirstBytes2 = FirstBytes<2>();
constexpr auto kFirstBytes4 = FirstBytes<4>();

__attribute__((target("avx2"))) __m256i Load32(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
__attribute__((target("avx2"))) void Store32(uint8_t* at, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}

// The bytes of the 32 from `at` on where `in` differs from the ramp (`first` ORed with the
// pattern vector of that phase), as bits.
__attribute__((target("avx2"))) inline uint32_t Differs(const uint8_t* first, const uint8_t* in,
                                                        size_t at, __m256i pattern) {
  return ~uint32_t(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(Load32(in + at), _mm256_or_si256(Load32(first + at), pattern))));
}


}  // namespace

const bool Ramp24Blocks::s_wide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

__attribute__((target("avx2"))) size_t Ramp24Blocks::WriteDoublePeriods(const uint8_t* first,
                                                                        const uint8_t* pattern,
                                                                        uint8_t* out,
                                                                        size_t bytes) {
  const __m256i p0 = Load32(pattern), p1 = Load32(pattern + 32), p2 = Load32(pattern + 64);
  size_t at = 0;
  for (; at + 2 * kPeriod <= bytes; at += 2 * kPeriod) {
    Store32(out + at, _mm256_or_si256(Load32(first + at), p0));
    Store32(out + at + 32, _mm256_or_si256(Load32(first + at + 32), p1));
    Store32(out + at + 64, _mm256_or_si256(Load32(first + at + 64), p2));
  }
  return at;
}

// How many of `bytes` (at least 32) bytes of `in` equal those WriteBytes writes before the
// first that differs, 32 bytes at a time (AVX2): whole double periods (96 bytes) with the
// pattern held in registers, then what is left (or the double period that differs) a vector at
// a time, the last over some already compared (equal, or the comparison would have ended).
__attribute__((target("avx2"))) size_t Ramp24Blocks::SameBytesWide(const uint8_t* first,
                                                                   const uint8_t* pattern,
                                                                   const uint8_t* in,
                                                                   size_t bytes) {
  const __m256i p0 = Load32(pattern), p1 = Load32(pattern + 32), p2 = Load32(pattern + 64);
  size_t at = 0;
  for (; at + 2 * kPeriod <= bytes; at += 2 * kPeriod) {
    const __m256i e0 = _mm256_cmpeq_epi8(Load32(in + at), _mm256_or_si256(Load32(first + at), p0));
    const __m256i e1 =
        _mm256_cmpeq_epi8(Load32(in + at + 32), _mm256_or_si256(Load32(first + at + 32), p1));
    const __m256i e2 =
        _mm256_cmpeq_epi8(Load32(in + at + 64), _mm256_or_si256(Load32(first + at + 64), p2));
    if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(e0, e1), e2)) != -1) break;
  }
  // From a whole number of double periods on (the rest, or the double period that differs):
  // 32 bytes at a time with the pattern's vectors in turn, then the last 32 bytes at their
  // own phase, over some already compared (equal, or the comparison would have ended).
  __m256i p = p0, q = p1, r = p2;
  for (; at + 32 <= bytes; at += 32) {
    if (const uint32_t d = Differs(first, in, at, p)) return at + size_t(std::countr_zero(d));
    const __m256i t = p;
    p = q;
    q = r;
    r = t;
  }
  if (at < bytes) {
    const size_t from = bytes - 32;
    if (const uint32_t d = Differs(first, in, from, Load32(pattern + from % kPeriod))) {
      return from + size_t(std::countr_zero(d));
    }
  }
  return bytes;
}

size_t Ramp24Blocks::SameBytes(const uint8_t* first, const uint8_t* pattern, const uint8_t* in,
                               size_t bytes) {
  if (bytes >= 2 * kVector && s_wide) return SameBytesWide(first, pattern, in, bytes);
  if (bytes < kVector) {
    for (size_t b = 0; b < bytes; ++b) {
      if (in[b] != (first[b] | pattern[b])) return b;
    }
    return bytes;
  }
  const __m128i p0 = Load(pattern), p1 = Load(pattern + kVector), p2 = Load(pattern + 2 * kVector);
  // Whole periods with the pattern held in registers; the period that differs (if one does)
  // and the rest 16 bytes at a time.
  size_t at = 0;
  for (; at + kPeriod <= bytes; at += kPeriod) {
    const __m128i e0 = _mm_cmpeq_epi8(Load(in + at), _mm_or_si128(Load(first + at), p0));
    const __m128i e1 =
        _mm_cmpeq_epi8(Load(in + at + kVector), _mm_or_si128(Load(first + at + kVector), p1));
    const __m128i e2 = _mm_cmpeq_epi8(Load(in + at + 2 * kVector),
                                      _mm_or_si128(Load(first + at + 2 * kVector), p2));
    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), e2)) != 0xFFFF) break;
  }
  // A period that differs, or what is left: 16 bytes at a time, the last 16 over some already
  // compared (equal, or the comparison would have ended there).
  while (at < bytes) {
    if (at + kVector > bytes) at = bytes - kVector;
    const uint32_t equal = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(
        Load(in + at), _mm_or_si128(Load(first + at), Load(pattern + at % kPeriod)))));
    if (equal != 0xFFFF) return at + size_t(std::countr_one(equal));
    at += kVector;
  }
  return bytes;
}

Ramp24Blocks::Ramp24Blocks(uint32_t channels, uint32_t channelOffset)
    : m_channels(Handles(channels) ? channels : 1),
      m_channelOffset(channelOffset),
      m_frameBytes(3 * m_channels),
      m_firstBytes(m_channels == 1   ? kFirstBytes1.data()
                   : m_channels == 2 ? kFirstBytes2.data()
                                     : kFirstBytes4.data()) {
  static_assert(kPeriod % 12 == 0 && kPeriod % kVector == 0 && sizeof m_pattern % 4 == 0);
}

void Ramp24Blocks::BuildPattern(uint32_t run) {
  // 4 samples (12 bytes, a whole number of frames): sample s is 0, then channel s mod
  // channels's high bytes h[s]; as 32-bit words, w0 = h0 << 8, w1 = h1 | h2 << 24 (its low
  // byte), w2 = h2 >> 8 | h3 << 16. Repeated, 12 bytes in 16 give the period in three
  // vectors.
  uint32_t h[4];
  for (uint32_t s = 0; s < 4; ++s) {
    const uint32_t channel = m_channels == 4 ? s : m_channels == 2 ? s & 1 : 0;
    h[s] = uint32_t(run + (uint64_t(channel) * m_channelOffset >> 8)) & 0xFFFF;
  }
  const int w0 = int(h[0] << 8), w1 = int(h[1] | h[2] << 24), w2 = int(h[2] >> 8 | h[3] << 16);
  const __m128i v0 = _mm_setr_epi32(w0, w1, w2, w0);
  const __m128i v1 = _mm_setr_epi32(w1, w2, w0, w1);
  const __m128i v2 = _mm_setr_epi32(w2, w0, w1, w2);
  static_assert(sizeof m_pattern == 7 * kVector);
  Store(m_pattern, v0);
  Store(m_pattern + kVector, v1);
  Store(m_pattern + 2 * kVector, v2);
  Store(m_pattern + 3 * kVector, v0);
  Store(m_pattern + 4 * kVector, v1);
  Store(m_pattern + 5 * kVector, v2);
  Store(m_pattern + 6 * kVector, v0);
  m_runStart = run * kRunFrames;
}

uint32_t Ramp24Blocks::WriteAcross(uint32_t value, uint8_t* out, uint32_t frames) {
  if (!Served()) return 0;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t at = (value + done) & kMask;
    const uint32_t first = at % kRunFrames;
    const uint32_t n = std::min(frames - done, kRunFrames - first);
    SetRun(at);
    WriteBytes(m_firstBytes + first * m_frameBytes, m_pattern, out + size_t(done) * m_frameBytes,
               size_t(n) * m_frameBytes);
    done += n;
  }
  return frames;
}

uint32_t Ramp24Blocks::MatchAcross(uint32_t value, const uint8_t* in, uint32_t frames) {
  if (!Served()) return 0;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t at = (value + done) & kMask;
    if (at == 0 && m_channels == 1) break;
    const uint32_t first = at % kRunFrames;
    const uint32_t n = std::min(frames - done, kRunFrames - first);
    SetRun(at);
    const size_t bytes = size_t(n) * m_frameBytes;
    const uint8_t* const from = m_firstBytes + first * m_frameBytes;
    const uint8_t* const stretch = in + size_t(done) * m_frameBytes;
    const size_t same = bytes >= 2 * kVector && s_wide
                            ? SameBytesWide(from, m_pattern, stretch, bytes)
                            : SameBytes(from, m_pattern, stretch, bytes);
    if (same != bytes) return done + uint32_t(same / m_frameBytes);
    done += n;
  }
  return done;
}

}  // namespace devices
