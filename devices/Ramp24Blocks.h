// Ramp24Blocks.h: the 24-bit counting ramp (sample c of frame n is n + c x offset modulo 2^24,
// 3 bytes little-endian) written and compared 16 bytes at a time.
// With an offset whose low byte is 0, the frames of a run n = 256 r .. 256 r + 255 give every
// sample n's low byte as its first byte, and two more bytes that stay the same for the whole
// run (channel c: r + c x offset / 256, modulo 2^16). Packed, such a run is a fixed table of
// first bytes (one per channel layout, the same for every run) ORed with a pattern of the other
// bytes that repeats every 48 bytes on 1, 2 and 4 channels (frames of 3, 6 and 12 bytes). A
// stretch of the ramp is then written with two loads, an OR and a store per 16 bytes (32 where
// the processor has AVX2, asked once at start), and compared with a compare more; a comparison
// that fails names the first byte that differs, so the frame. A lane's wrap at 2^24 falls on a
// run's start, so it needs nothing apart. Other channel counts and offsets take the callers'
// sample-by-sample paths.
// Test equipment: an object belongs to one thread at a time.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace devices {

class Ramp24Blocks {
 public:
  static constexpr uint32_t kMask = 0xFFFFFF;
  static constexpr uint32_t kRunFrames = 256;
  static constexpr uint32_t kPeriod = 48;  // bytes after which a run's pattern repeats

  static constexpr bool Handles(uint32_t channels) {
    return channels == 1 || channels == 2 || channels == 4;
  }

  // channels: 1, 2 or 4.
  Ramp24Blocks(uint32_t channels, uint32_t channelOffset);

  uint32_t Channels() const { return m_channels; }

  // Writes `frames` frames of the ramp from the frame whose channel 0 carries `value` (24 bits)
  // to `out`; returns how many: all of them, or none for an offset whose low byte is not 0.
  // Inline: a device writes a few frames a packet, several packets a millisecond, nearly
  // always within the run it wrote last.
  uint32_t Write(uint32_t value, uint8_t* out, uint32_t frames) {
    const uint64_t first = uint32_t(value - m_runStart);
    if (first + frames > kRunFrames) return WriteAcross(value, out, frames);
    WriteBytes(m_firstBytes + first * m_frameBytes, m_pattern, out, size_t(frames) * m_frameBytes);
    return frames;
  }
  // Compares up to `frames` frames of `in` with the ramp from `value` on; returns how many
  // match before the first frame that differs (none for an offset whose low byte is not 0).
  // With one channel the ramp's 0 is a silent frame to a checker, not a ramp frame: the
  // comparison stops before it and leaves it to the caller.
  // Inline: a checker compares a stretch of some hundred bytes at a time, nearly always
  // within the run it compared last.
  uint32_t Match(uint32_t value, const uint8_t* in, uint32_t frames) {
    const uint32_t first = value - m_runStart;
    const size_t bytes = size_t(frames) * m_frameBytes;
    // Within the run (where only the run's first value can be the ramp's 0), long enough for
    // 32-byte vectors.
    if (uint64_t(first) + frames <= kRunFrames && bytes >= 32 && s_wide &&
        (value != 0 || m_channels != 1)) {
      const size_t same = SameBytesWide(m_firstBytes + size_t(first) * m_frameBytes, m_pattern,
                                        in, bytes);
      return same == bytes ? frames : uint32_t(same / m_frameBytes);
    }
    return MatchAcross(value, in, frames);
  }

  // For a writer that splits a stretch of the ramp over several places (a device's packets):
  // when the `frames` frames from `value` (24 bits) lie in one run, the first bytes from that
  // frame on, and Pattern() is that run's; null when they do not (or for an offset whose low
  // byte is not 0). WriteBytes(first + frame x frame bytes, Pattern(), out, bytes) then writes
  // the bytes of whole frames from the stretch's frame `frame` on.
  const uint8_t* RunFrom(uint32_t value, uint32_t frames) {
    uint32_t first = value - m_runStart;
    if (uint64_t(first) + frames > kRunFrames) {
      first = value % kRunFrames;
      if (!Served() || first + frames > kRunFrames) return nullptr;
      BuildPattern(value / kRunFrames);
    }
    return m_firstBytes + size_t(first) * m_frameBytes;
  }
  const uint8_t* Pattern() const { return m_pattern; }
  // `bytes` bytes of a run's frames from a frame's start: the first bytes from `first` ORed with
  // the pattern, to `out`.
  static void WriteBytes(const uint8_t* first, const uint8_t* pattern, uint8_t* out, size_t bytes) {
    constexpr size_t kVector = 16;
    if (bytes <= kPeriod) {
      // A packet's few frames: byte by byte, or two or three vectors, the last over some of
      // those before (with the same values).
      if (bytes < kVector) {
        WriteShort(first, pattern, out, bytes);
        return;
      }
      const size_t last = bytes - kVector;
      Store(out, _mm_or_si128(Load(first), Load(pattern)));
      if (bytes > 2 * kVector) {
        Store(out + kVector, _mm_or_si128(Load(first + kVector), Load(pattern + kVector)));
      }
      Store(out + last, _mm_or_si128(Load(first + last), Load(pattern + last)));
      return;
    }
    const __m128i p0 = Load(pattern), p1 = Load(pattern + kVector);
    // Long stretches: whole double periods 32 bytes at a time where the processor can.
    size_t at = bytes >= 2 * kPeriod && s_wide ? WriteDoublePeriods(first, pattern, out, bytes) : 0;
    if (bytes - at >= kPeriod) {
      const __m128i p2 = Load(pattern + 2 * kVector);
      for (; at + kPeriod <= bytes; at += kPeriod) {
        Store(out + at, _mm_or_si128(Load(first + at), p0));
        Store(out + at + kVector, _mm_or_si128(Load(first + at + kVector), p1));
        Store(out + at + 2 * kVector, _mm_or_si128(Load(first + at + 2 * kVector), p2));
      }
    }
    const size_t rest = bytes - at;  // under a period, from its start
    if (rest >= kVector) {
      Store(out + at, _mm_or_si128(Load(first + at), p0));
      if (rest >= 2 * kVector)
        Store(out + at + kVector, _mm_or_si128(Load(first + at + kVector), p1));
    }
    if (rest % kVector != 0) {
      // The last 16 bytes, over some already written (with the same values).
      const size_t last = bytes - kVector;
      const size_t phase = rest >= kVector ? rest - kVector : rest + 2 * kVector;
      Store(out + last, _mm_or_si128(Load(first + last), Load(pattern + phase)));
    }
  }

 private:
  static __m128i Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static void Store(uint8_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
  // WriteBytes for under 16 bytes (a frame or two): two stores of 8 or 4 bytes, the second
  // over some of the first (with the same values).
  static void WriteShort(const uint8_t* first, const uint8_t* pattern, uint8_t* out,
                         size_t bytes) {
    auto orStore = [&](size_t at, auto word) {
      decltype(word) a, b;
      std::memcpy(&a, first + at, sizeof a);
      std::memcpy(&b, pattern + at, sizeof b);
      a |= b;
      std::memcpy(out + at, &a, sizeof a);
    };
    if (bytes >= 8) {
      orStore(0, uint64_t{});
      orStore(bytes - 8, uint64_t{});
    } else if (bytes >= 4) {
      orStore(0, uint32_t{});
      orStore(bytes - 4, uint32_t{});
    } else {
      for (size_t b = 0; b < bytes; ++b) out[b] = first[b] | pattern[b];
    }
  }
  // The whole double periods (96 bytes) of WriteBytes's `bytes`, 32 bytes at a time (AVX2);
  // returns how many bytes that is.
  static size_t WriteDoublePeriods(const uint8_t* first, const uint8_t* pattern, uint8_t* out,
                                   size_t bytes);
  // How many of `bytes` bytes of `in` from a frame's start equal those WriteBytes writes
  // before the first that differs.
  static size_t SameBytes(const uint8_t* first, const uint8_t* pattern, const uint8_t* in,
                          size_t bytes);
  // SameBytes for at least 32 bytes, 32 at a time (AVX2).
  static size_t SameBytesWide(const uint8_t* first, const uint8_t* pattern, const uint8_t* in,
                              size_t bytes);
  uint32_t MatchAcross(uint32_t value, const uint8_t* in, uint32_t frames);
  uint32_t WriteAcross(uint32_t value, uint8_t* out, uint32_t frames);
  bool Served() const { return (m_channelOffset & 0xFF) == 0; }
  // The pattern of the run holding `value` (24 bits).
  void SetRun(uint32_t value) {
    if (uint32_t(value - m_runStart) >= kRunFrames) BuildPattern(value / kRunFrames);
  }
  void BuildPattern(uint32_t run);

  uint32_t m_channels;
  uint32_t m_channelOffset;
  uint32_t m_frameBytes;
  const uint8_t* m_firstBytes;  // kRunFrames frames: sample bytes 0 are 0..255, the others 0
  // The first value of the run the pattern is for; none before the first (and never, for an
  // offset not served), so that no value lies in it.
  uint32_t m_runStart = 1u << 31;
  // The pattern from byte 0 of a frame over two periods (read 32 bytes at a time), with 16
  // bytes more so that 16 can be read from any byte of its period on.
  alignas(16) uint8_t m_pattern[2 * kPeriod + 16] = {};
  // Whether the processor has AVX2 (32-byte vectors); worked out once.
  static const bool s_wide;
};

}  // namespace devices
