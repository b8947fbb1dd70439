// LeafConverters.cpp: the converter family, generated from one template per family and mode
// over per-format sample codecs, and the tables that select a member.
//
// Two loops per member. Packed runs of 32 samples or more go through blocks of 16 samples held
// as four XMM vectors of working values, after a few samples that bring the destination to a
// 16-byte boundary; those, the rest after the last block, short runs and every strided run go
// sample by sample through the scalar codecs. Both loops compute the same working values with
// the same truncation, rounding and saturation, so a result does not depend on where a block
// boundary falls or which level a member was built for.
//
// Levels (ConverterIsa). The scalar loops are built once, for the baseline, and shared. The
// block loops are built once per level that changes them: the codecs and operations take the
// level as a template argument, and only the outermost function of a member carries the
// level's target attribute, with everything below it but the scalar loops inlined into it
// (flatten). The few primitives beyond SSE2 carry their own target so that any function may
// call them; they only run inside members built for SSE4.1, which are only selected on a
// processor that has it.
#include "cadrel/engine/LeafConverters.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace cadrel {
namespace {

// ---- Instruction-set levels and the primitives beyond SSE2 ----

struct Sse2 {
  static constexpr int kLevel = 0;
};
struct Sse41 {
  static constexpr int kLevel = 1;
};

__attribute__((target("ssse3"))) inline __m128i ShuffleBytes(__m128i x, __m128i picks) {
  return _mm_shuffle_epi8(x, picks);
}
__attribute__((target("sse4.1"))) inline __m128i Min32(__m128i a, __m128i b) {
  return _mm_min_epi32(a, b);
}
__attribute__((target("sse4.1"))) inline __m128i Max32(__m128i a, __m128i b) {
  return _mm_max_epi32(a, b);
}
// Signed 32 x 32 -> 64 products of the even lanes.
__attribute__((target("sse4.1"))) inline __m128i MultiplyEvenSigned(__m128i a, __m128i b) {
  return _mm_mul_epi32(a, b);
}
// Dwords 0 and 2 from `low`, 1 and 3 from `high`.
__attribute__((target("sse4.1"))) inline __m128i InterleaveDwords(__m128i low, __m128i high) {
  return _mm_blend_epi16(low, high, 0xCC);
}

inline __m128i LoadVector(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreVector(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// A byte shuffle control: byte i of the result is byte picks[i] of the source, zero for -1.
struct Picks {
  int8_t byte[16];
};
inline __m128i PicksVector(const Picks& p) {
  const int8_t* b = p.byte;
  return _mm_setr_epi8(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                       b[12], b[13], b[14], b[15]);
}
// Dword k of the result takes source bytes lane[0..3] + step * k (-1 stays zero).
constexpr Picks LanePicks(std::array<int, 4> lane, int step) {
  Picks p{};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) p.byte[4 * k + i] = int8_t(lane[i] < 0 ? -1 : lane[i] + step * k);
  }
  return p;
}
// Packing 16 values into 48 bytes of 24-bit samples: bytes 16q .. 16q + 15 of the output that
// come from vector j (samples 4j .. 4j + 3). A sample keeps bytes 1 to 3 of its working value
// (or with `lowBytes` bytes 0 to 2 of a value that holds the sample itself), in little- or
// big-endian order.
constexpr Picks Pack24Picks(int q, int j, bool bigEndian, bool lowBytes) {
  Picks p{};
  for (int i = 0; i < 16; ++i) {
    const int out = 16 * q + i;
    const int sample = out / 3;
    const int byte = (bigEndian ? 2 - out % 3 : out % 3) + (lowBytes ? 0 : 1);
    p.byte[i] = int8_t(sample / 4 == j ? 4 * (sample % 4) + byte : -1);
  }
  return p;
}

// ---- Sample codecs: load a sample into the working value, store the top bits of one. ----
//
// Each codec has a scalar form (one sample) and a block form (16 samples, exactly 16 * kBytes
// bytes read or written). kVectorLevel is the lowest level with a block form, kBestLevel the
// level above which its block form does not change.

// Sixteen working values, four per vector.
struct Block {
  __m128i v[4];
};
constexpr uint32_t kBlockSamples = 16;

inline uint16_t Load16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, 2);
  return value;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}
inline void Store16(uint8_t* p, uint16_t value) {
  std::memcpy(p, &value, 2);
}
inline void Store32(uint8_t* p, uint32_t value) {
  std::memcpy(p, &value, 4);
}

// Sixteen 16-bit samples as working values (s * 65536) from two vectors of eight.
inline void Widen16(__m128i first, __m128i second, Block& b) {
  const __m128i zero = _mm_setzero_si128();
  b.v[0] = _mm_unpacklo_epi16(zero, first);
  b.v[1] = _mm_unpackhi_epi16(zero, first);
  b.v[2] = _mm_unpacklo_epi16(zero, second);
  b.v[3] = _mm_unpackhi_epi16(zero, second);
}
// The top halves of eight working values, as eight 16-bit samples (the shift leaves values
// that the saturating pack keeps as they are).
inline __m128i Narrow16(__m128i first, __m128i second) {
  return _mm_packs_epi32(_mm_srai_epi32(first, 16), _mm_srai_epi32(second, 16));
}
inline __m128i SwapBytes16(__m128i x) {
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}
// Moves bytes 1, 2, 3 of each dword to 3, 2, 1 and clears byte 0: the working value of a
// labelled sample from its four bytes, and the payload bytes of one from a working value.
inline __m128i ReverseUpperBytes(__m128i x) {
  const __m128i top = _mm_and_si128(_mm_slli_epi32(x, 16), _mm_set1_epi32(int32_t(0xFF000000)));
  const __m128i middle = _mm_and_si128(x, _mm_set1_epi32(0x00FF0000));
  const __m128i low = _mm_and_si128(_mm_srli_epi32(x, 16), _mm_set1_epi32(0x0000FF00));
  return _mm_or_si128(_mm_or_si128(top, middle), low);
}

// Sixteen 16-bit samples (two vectors of eight) into working values by byte shuffles; `lane`
// picks the first sample's bytes into bytes 0 to 3 of its working value.
inline void Shuffle16Block(__m128i first, __m128i second, std::array<int, 4> lane, Block& b) {
  const __m128i low = PicksVector(LanePicks(lane, 2));
  for (int& byte : lane) byte = byte < 0 ? byte : byte + 8;
  const __m128i high = PicksVector(LanePicks(lane, 2));
  b.v[0] = ShuffleBytes(first, low);
  b.v[1] = ShuffleBytes(first, high);
  b.v[2] = ShuffleBytes(second, low);
  b.v[3] = ShuffleBytes(second, high);
}
// Sixteen packed 24-bit samples into working values. Four overlapping loads at bytes 0, 12, 24
// and 32 of the block cover its 48 bytes exactly; the last one finds its samples four bytes
// in. `lane` picks one sample's bytes into bytes 0 to 3 of its working value.
inline void Load24Block(const uint8_t* p, Block& b, std::array<int, 4> lane) {
  const __m128i picks = PicksVector(LanePicks(lane, 3));
  for (int& byte : lane) byte = byte < 0 ? byte : byte + 4;
  b.v[0] = ShuffleBytes(LoadVector(p), picks);
  b.v[1] = ShuffleBytes(LoadVector(p + 12), picks);
  b.v[2] = ShuffleBytes(LoadVector(p + 24), picks);
  b.v[3] = ShuffleBytes(LoadVector(p + 32), PicksVector(LanePicks(lane, 3)));
}
// Sixteen working values (or with kLowBytes sixteen 24-bit sample values) into 48 bytes of
// 24-bit samples, three stores of two vectors' bytes.
template <bool kBigEndian, bool kLowBytes = false>
inline void Store24Block(uint8_t* p, const Block& b) {
  const auto part = [&b](int q, int j) {
    return ShuffleBytes(b.v[j], PicksVector(Pack24Picks(q, j, kBigEndian, kLowBytes)));
  };
  StoreVector(p, _mm_or_si128(part(0, 0), part(0, 1)));
  StoreVector(p + 16, _mm_or_si128(part(1, 1), part(1, 2)));
  StoreVector(p + 32, _mm_or_si128(part(2, 2), part(2, 3)));
}

struct Le16 {
  static constexpr size_t kBytes = 2;
  static constexpr int kVectorLevel = 0;
  static constexpr int kBestLevel = 1;
  static int32_t Load(const uint8_t* p) { return int32_t(uint32_t(Load16(p)) << 16); }
  static void Store(uint8_t* p, int32_t r) { Store16(p, uint16_t(uint32_t(r) >> 16)); }
  static void StoreZero(uint8_t* p) { Store16(p, 0); }
  template <class Isa>
  static void LoadBlock(const uint8_t* p, Block& b) {
    const __m128i first = LoadVector(p);
    const __m128i second = LoadVector(p + 16);
    if constexpr (Isa::kLevel >= Sse41::kLevel) {
      // One shuffle per vector (the unpacks need a fresh zero register each).
      Shuffle16Block(first, second, {-1, -1, 0, 1}, b);
    } else {
      Widen16(first, second, b);
    }
  }
  template <class Isa>
  static void StoreBlock(uint8_t* p, const Block& b) {
    StoreVector(p, Narrow16(b.v[0], b.v[1]));
    StoreVector(p + 16, Narrow16(b.v[2], b.v[3]));
  }
};

struct Le24 {
  static constexpr size_t kBytes = 3;
  static constexpr int kVectorLevel = 1;
  static constexpr int kBestLevel = 1;
  static int32_t Load(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
  }
  // The three sample bytes and the byte after them, as one load; only for samples that are
  // known not to be the last byte of the buffer.
  static int32_t LoadWide(const uint8_t* p) { return int32_t(Load32(p) << 8); }
  static void Store(uint8_t* p, int32_t r) {
    const uint32_t u = uint32_t(r);
    p[0] = uint8_t(u >> 8);
    p[1] = uint8_t(u >> 16);
    p[2] = uint8_t(u >> 24);
  }
  static void StoreZero(uint8_t* p) { p[0] = p[1] = p[2] = 0; }
  template <class Isa>
  static void LoadBlock(const uint8_t* p, Block& b) {
    Load24Block(p, b, {-1, 0, 1, 2});
  }
  template <class Isa>
  static void StoreBlock(uint8_t* p, const Block& b) {
    Store24Block<false>(p, b);
  }
};

struct Le32 {
  static constexpr size_t kBytes = 4;
  static constexpr int kVectorLevel = 0;
  static constexpr int kBestLevel = 0;
  static int32_t Load(const uint8_t* p) { return int32_t(Load32(p)); }
  static void Store(uint8_t* p, int32_t r) { Store32(p, uint32_t(r)); }
  static void StoreZero(uint8_t* p) { Store32(p, 0); }
  template <class Isa>
  static void LoadBlock(const uint8_t* p, Block& b) {
    for (int i = 0; i < 4; ++i) b.v[i] = LoadVector(p + 16 * i);
  }
  template <class Isa>
  static void StoreBlock(uint8_t* p, const Block& b) {
    for (int i = 0; i < 4; ++i) StoreVector(p + 16 * i, b.v[i]);
  }
};

struct Be16 {
  static constexpr size_t kBytes = 2;
  static constexpr int kVectorLevel = 0;
  static constexpr int kBestLevel = 1;
  static int32_t Load(const uint8_t* p) {
    return int32_t(uint32_t(__builtin_bswap16(Load16(p))) << 16);
  }
  static void Store(uint8_t* p, int32_t r) {
    Store16(p, __builtin_bswap16(uint16_t(uint32_t(r) >> 16)));
  }
  static void StoreZero(uint8_t* p) { Store16(p, 0); }
  template <class Isa>
  static void LoadBlock(const uint8_t* p, Block& b) {
    const __m128i first = LoadVector(p);
    const __m128i second = LoadVector(p + 16);
    if constexpr (Isa::kLevel >= Sse41::kLevel) {
      Shuffle16Block(first, second, {-1, -1, 1, 0}, b);
    } else {
      Widen16(SwapBytes16(first), SwapBytes16(second), b);
    }
  }
  template <class Isa>
  static void StoreBlock(uint8_t* p, const Block& b) {
    if constexpr (Isa::kLevel >= Sse41::kLevel) {
      const __m128i low =
          PicksVector({{3, 2, 7, 6, 11, 10, 15, 14, -1, -1, -1, -1, -1, -1, -1, -1}});
      const __m128i high =
          PicksVector({{-1, -1, -1, -1, -1, -1, -1, -1, 3, 2, 7, 6, 11, 10, 15, 14}});
      StoreVector(p, _mm_or_si128(ShuffleBytes(b.v[0], low), ShuffleBytes(b.v[1], high)));
      StoreVector(p + 16, _mm_or_si128(ShuffleBytes(b.v[2], low), ShuffleBytes(b.v[3], high)));
    } else {
      StoreVector(p, SwapBytes16(Narrow16(b.v[0], b.v[1])));
      StoreVector(p + 16, SwapBytes16(Narrow16(b.v[2], b.v[3])));
    }
  }
};

struct Be24 {
  static constexpr size_t kBytes = 3;
  static constexpr int kVectorLevel = 1;
  static constexpr int kBestLevel = 1;
  static int32_t Load(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8);
  }
  static void Store(uint8_t* p, int32_t r) {
    const uint32_t u = uint32_t(r);
    p[0] = uint8_t(u >> 24);
    p[1] = uint8_t(u >> 16);
    p[2] = uint8_t(u >> 8);
  }
  static void StoreZero(uint8_t* p) { p[0] = p[1] = p[2] = 0; }
  template <class Isa>
  static void LoadBlock(const uint8_t* p, Block& b) {
    Load24Block(p, b, {-1, 2, 1, 0});
  }
  template <class Isa>
  static void StoreBlock(uint8_t* p, const Block& b) {
    Store24Block<true>(p, b);
  }
};

// AM824, and 32-bit big-endian which every member treats the same way: byte 0 a label, bytes
// 1 to 3 a big-endian 24-bit payload. Stores write the label 0x40.
struct Am824 {
  static constexpr size_t kBytes = 4;
  static constexpr int kVectorLevel = 0;
  static constexpr int kBestLevel = 1;
  static int32_t Load(const uint8_t* p) { return int32_t(__builtin_bswap32(Load32(p)) << 8); }
  static void Store(uint8_t* p, int32_t r) {
    Store32(p, __builtin_bswap32((uint32_t(r) >> 8) | 0x40000000u));
  }
  static void StoreZero(uint8_t* p) { Store32(p, 0); }
  template <class Isa>
  static void LoadBlock(const uint8_t* p, Block& b) {
    for (int i = 0; i < 4; ++i) b.v[i] = Payload<Isa>(LoadVector(p + 16 * i));
  }
  template <class Isa>
  static void StoreBlock(uint8_t* p, const Block& b) {
    const __m128i label = _mm_set1_epi32(0x40);
    for (int i = 0; i < 4; ++i) StoreVector(p + 16 * i, _mm_or_si128(Payload<Isa>(b.v[i]), label));
  }
  // Bytes 1, 2, 3 of each dword reversed into bytes 3, 2, 1, byte 0 cleared: one step turns
  // sample bytes into a working value and a working value into payload bytes.
  template <class Isa>
  static __m128i Payload(__m128i x) {
    if constexpr (Isa::kLevel >= Sse41::kLevel) {
      return ShuffleBytes(x, PicksVector(LanePicks({-1, 3, 2, 1}, 4)));
    } else {
      return ReverseUpperBytes(x);
    }
  }
};

// An AM824 destination whose label byte is left as it is.
struct Am824Payload : Am824 {
  static void Store(uint8_t* p, int32_t r) {
    const uint32_t u = uint32_t(r);
    p[1] = uint8_t(u >> 24);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 8);
  }
  template <class Isa>
  static void StoreBlock(uint8_t* p, const Block& b) {
    const __m128i labels = _mm_set1_epi32(0xFF);
    for (int i = 0; i < 4; ++i) {
      const __m128i kept = _mm_and_si128(LoadVector(p + 16 * i), labels);
      StoreVector(p + 16 * i, _mm_or_si128(Payload<Isa>(b.v[i]), kept));
    }
  }
};

// ---- Arithmetic in the working domain. ----

// a + b clamped to the int32 range, without a branch (so packed loops vectorise).
inline int32_t SaturatingAdd(int32_t a, int32_t b) {
  const uint32_t sum = uint32_t(a) + uint32_t(b);
  // Overflow when both operands have the same sign and the sum's sign differs.
  const bool overflow = int32_t((uint32_t(a) ^ sum) & (uint32_t(b) ^ sum)) < 0;
  const uint32_t saturated = (uint32_t(a) >> 31) + 0x7FFFFFFFu;  // a < 0: INT32_MIN
  return int32_t(overflow ? saturated : sum);
}

// The same on four lanes. SSE4.1 clamps the destination into the range that cannot overflow
// (at most INT32_MAX - x for x >= 0, at least INT32_MIN - x for x < 0) and then adds; SSE2
// adds and replaces the lanes whose sign came out wrong.
template <class Isa>
inline __m128i SaturatingAdd(__m128i destination, __m128i x) {
  if constexpr (Isa::kLevel >= Sse41::kLevel) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i highest = _mm_xor_si128(Max32(x, zero), _mm_set1_epi32(INT32_MAX));
    const __m128i lowest = _mm_sub_epi32(_mm_set1_epi32(INT32_MIN), Min32(x, zero));
    return _mm_add_epi32(Min32(Max32(destination, lowest), highest), x);
  } else {
    const __m128i sum = _mm_add_epi32(destination, x);
    const __m128i overflow =
        _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(destination, sum), _mm_xor_si128(x, sum)), 31);
    // On overflow the sum's sign is the opposite of the operands': negative means INT32_MAX.
    const __m128i saturated = _mm_xor_si128(_mm_srai_epi32(sum, 31), _mm_set1_epi32(INT32_MIN));
    return _mm_xor_si128(sum, _mm_and_si128(_mm_xor_si128(sum, saturated), overflow));
  }
}

// Mixes sixteen working values into the sixteen destination samples at p and stores the
// sums: what loading each sample, SaturatingAdd and storing give. For 16- and 24-bit
// destinations the sum is formed at the destination's width. A loaded d is D * 2^k (k = 16 or
// 8), and the top bits of the clamped d + x are D + (x >> k) clamped to the destination's
// range: in range, floor((d + x) / 2^k) = D + floor(x / 2^k); out of range, both saturate on
// the same side. The clamp then costs a saturating 16-bit add, or a minimum and a maximum,
// where the full-width saturating add takes seven operations.
template <class Isa, class D>
inline void MixBlockInto(uint8_t* p, Block& b) {
  if constexpr (std::is_same_v<D, Le16> || std::is_same_v<D, Be16>) {
    // x >> 16 fits in 16 bits, so the packs keep it exactly.
    const __m128i first = _mm_packs_epi32(_mm_srai_epi32(b.v[0], 16), _mm_srai_epi32(b.v[1], 16));
    const __m128i second = _mm_packs_epi32(_mm_srai_epi32(b.v[2], 16), _mm_srai_epi32(b.v[3], 16));
    const auto mix = [](uint8_t* at, __m128i x) {
      if constexpr (std::is_same_v<D, Le16>) {
        StoreVector(at, _mm_adds_epi16(LoadVector(at), x));
      } else if constexpr (Isa::kLevel >= Sse41::kLevel) {
        const __m128i swap = PicksVector({{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}});
        StoreVector(at, ShuffleBytes(_mm_adds_epi16(ShuffleBytes(LoadVector(at), swap), x), swap));
      } else {
        StoreVector(at, SwapBytes16(_mm_adds_epi16(SwapBytes16(LoadVector(at)), x)));
      }
    };
    mix(p, first);
    mix(p + 16, second);
  } else if constexpr ((std::is_same_v<D, Le24> || std::is_same_v<D, Be24>)&&Isa::kLevel >=
                       Sse41::kLevel) {
    Block w;
    D::template LoadBlock<Isa>(p, w);
    const __m128i lowest = _mm_set1_epi32(-0x800000);
    const __m128i highest = _mm_set1_epi32(0x7FFFFF);
    for (int i = 0; i < 4; ++i) {
      const __m128i sum = _mm_add_epi32(_mm_srai_epi32(w.v[i], 8), _mm_srai_epi32(b.v[i], 8));
      b.v[i] = Min32(Max32(sum, lowest), highest);
    }
    Store24Block<std::is_same_v<D, Be24>, true>(p, b);
  } else {
    Block w;
    D::template LoadBlock<Isa>(p, w);
    for (int i = 0; i < 4; ++i) b.v[i] = SaturatingAdd<Isa>(w.v[i], b.v[i]);
    D::template StoreBlock<Isa>(p, b);
  }
}

// round(v * gain / 2^32), halves up, for gains below 1.0 (gain < 2^32): the result fits in 32
// bits, so no clamp is needed. The product is formed unsigned and corrected for a negative v
// afterwards: v * gain = uint32(v) * gain - gain * 2^32, so the correction only lowers the top
// 32 bits by gain.
inline int32_t ScaleBelowUnity(int32_t v, uint32_t gain) {
  const uint64_t product = uint64_t(uint32_t(v)) * gain + 0x80000000u;  // < 2^64
  return int32_t(uint32_t(product >> 32) - (gain & uint32_t(v >> 31)));
}

// A gain below 1.0 spread over the lanes.
struct LaneGain {
  explicit LaneGain(uint32_t gain)
      : gain(_mm_set1_epi32(int32_t(gain))), half(_mm_set1_epi64x(0x80000000)) {}
  __m128i gain;  // in every dword (the multiplies read dwords 0 and 2)
  __m128i half;  // 2^31 in each quadword: the rounding
};

// ScaleBelowUnity on four lanes. The products of the even and odd lanes are formed in two
// multiplies and rounded, and their top halves interleaved back into lane order.
// SSE4.1 multiplies signed, so kHalfOrMore tells how the gain reads: one of 2^31 or more
// (0.5 and up) reads as gain - 2^32, and v * gain = v * (gain - 2^32) + v * 2^32 adds v to the
// top half. SSE2 multiplies unsigned and corrects for a negative v as the scalar form does.
template <class Isa, bool kHalfOrMore>
inline __m128i ScaleBelowUnity(__m128i v, const LaneGain& k) {
  const __m128i odd = _mm_srli_epi64(v, 32);  // dwords 1 and 3 where the multiplies read
  if constexpr (Isa::kLevel >= Sse41::kLevel) {
    const __m128i even = _mm_add_epi64(MultiplyEvenSigned(v, k.gain), k.half);
    const __m128i oddProducts = _mm_add_epi64(MultiplyEvenSigned(odd, k.gain), k.half);
    const __m128i top = InterleaveDwords(_mm_srli_epi64(even, 32), oddProducts);
    return kHalfOrMore ? _mm_add_epi32(top, v) : top;
  } else {
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(v, k.gain), k.half);
    const __m128i oddProducts = _mm_add_epi64(_mm_mul_epu32(odd, k.gain), k.half);
    // Top halves as lanes 0, 2, 1, 3, then back into order.
    const __m128i tops = _mm_castps_si128(_mm_shuffle_ps(
        _mm_castsi128_ps(even), _mm_castsi128_ps(oddProducts), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i top = _mm_shuffle_epi32(tops, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_sub_epi32(top, _mm_and_si128(_mm_srai_epi32(v, 31), k.gain));
  }
}

// round(v * gain / 2^32), halves up, clamped, for any gain: v * integer part plus the rounded
// v * fraction part. Both products fit in int64 (|v| <= 2^31, each factor below 2^32), and so
// does their sum.
inline int32_t ScaleAnyGain(int32_t v, uint64_t gain) {
  const int64_t whole = int64_t(v) * int64_t(gain >> 32);
  const int64_t fraction = (int64_t(v) * int64_t(gain & 0xFFFFFFFFu) + 0x80000000) >> 32;
  const int64_t r = whole + fraction;
  if (r > INT32_MAX) return INT32_MAX;
  if (r < INT32_MIN) return INT32_MIN;
  return int32_t(r);
}

// Gains, one per lane: the fraction (low 32 bits) and the whole part (high 32 bits). The
// vector forms take whole parts below 2^31 only (gains below 2^63); larger gains stay on the
// scalar path, where every product still fits.
constexpr uint64_t kVectorGainLimit = uint64_t(1) << 63;

struct LaneGains {
  // Lanes 0 to 3 from gains[0 .. 3].
  explicit LaneGains(const uint64_t* gains)
      : LaneGains(_mm_setr_epi32(int32_t(uint32_t(gains[0])), int32_t(uint32_t(gains[1])),
                                 int32_t(uint32_t(gains[2])), int32_t(uint32_t(gains[3]))),
                  _mm_setr_epi32(int32_t(gains[0] >> 32), int32_t(gains[1] >> 32),
                                 int32_t(gains[2] >> 32), int32_t(gains[3] >> 32))) {}
  // One gain in every lane.
  explicit LaneGains(uint64_t gain)
      : LaneGains(_mm_set1_epi32(int32_t(uint32_t(gain))), _mm_set1_epi32(int32_t(gain >> 32))) {}
  LaneGains(__m128i fractions, __m128i wholes)
      : fraction(fractions),
        oddFraction(_mm_srli_epi64(fractions, 32)),
        halfOrMore(_mm_srai_epi32(fractions, 31)),
        whole(wholes),
        oddWhole(_mm_srli_epi64(wholes, 32)) {}
  __m128i fraction;     // per lane; the multiplies read dwords 0 and 2
  __m128i oddFraction;  // lanes 1 and 3 moved to dwords 0 and 2
  __m128i halfOrMore;   // all ones where the fraction is 2^31 or more
  __m128i whole;
  __m128i oddWhole;
};

// round(v * fraction / 2^32), halves up, lane by lane: ScaleBelowUnity with a gain per lane.
// SSE4.1 reads a fraction of 2^31 or more as fraction - 2^32 and adds v back where it did.
template <class Isa>
inline __m128i ScaleFractionLanes(__m128i v, const LaneGains& k) {
  const __m128i half = _mm_set1_epi64x(0x80000000);
  const __m128i odd = _mm_srli_epi64(v, 32);  // dwords 1 and 3 where the multiplies read
  if constexpr (Isa::kLevel >= Sse41::kLevel) {
    const __m128i even = _mm_add_epi64(MultiplyEvenSigned(v, k.fraction), half);
    const __m128i oddProducts = _mm_add_epi64(MultiplyEvenSigned(odd, k.oddFraction), half);
    const __m128i top = InterleaveDwords(_mm_srli_epi64(even, 32), oddProducts);
    return _mm_add_epi32(top, _mm_and_si128(v, k.halfOrMore));
  } else {
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(v, k.fraction), half);
    const __m128i oddProducts = _mm_add_epi64(_mm_mul_epu32(odd, k.oddFraction), half);
    const __m128i tops = _mm_castps_si128(_mm_shuffle_ps(
        _mm_castsi128_ps(even), _mm_castsi128_ps(oddProducts), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i top = _mm_shuffle_epi32(tops, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_sub_epi32(top, _mm_and_si128(_mm_srai_epi32(v, 31), k.fraction));
  }
}

// ScaleAnyGain lane by lane, for gains below 2^63. The whole part's product v * whole is
// formed in 64 bits and clamped to 32 (it fits when its high half is the sign of its low
// half); adding the fraction's product with saturation then gives the clamped sum, because
// the fraction's product never has the opposite sign of v: when v * whole is already out of
// range, the exact sum lies beyond it on the same side.
template <class Isa>
inline __m128i ScaleAnyLanes(__m128i v, const LaneGains& k) {
  const __m128i fraction = ScaleFractionLanes<Isa>(v, k);
  const __m128i odd = _mm_srli_epi64(v, 32);  // dwords 1 and 3 where the multiplies read
  __m128i low;
  __m128i high;
  if constexpr (Isa::kLevel >= Sse41::kLevel) {
    const __m128i even = MultiplyEvenSigned(v, k.whole);
    const __m128i oddProducts = MultiplyEvenSigned(odd, k.oddWhole);
    low = InterleaveDwords(even, _mm_slli_epi64(oddProducts, 32));
    high = InterleaveDwords(_mm_srli_epi64(even, 32), oddProducts);
  } else {
    // Unsigned products, the high halves corrected for a negative v as ScaleBelowUnity does.
    const __m128 even = _mm_castsi128_ps(_mm_mul_epu32(v, k.whole));
    const __m128 oddProducts = _mm_castsi128_ps(_mm_mul_epu32(odd, k.oddWhole));
    low = _mm_shuffle_epi32(
        _mm_castps_si128(_mm_shuffle_ps(even, oddProducts, _MM_SHUFFLE(2, 0, 2, 0))),
        _MM_SHUFFLE(3, 1, 2, 0));
    high = _mm_shuffle_epi32(
        _mm_castps_si128(_mm_shuffle_ps(even, oddProducts, _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
    high = _mm_sub_epi32(high, _mm_and_si128(_mm_srai_epi32(v, 31), k.whole));
  }
  const __m128i fits = _mm_cmpeq_epi32(high, _mm_srai_epi32(low, 31));
  const __m128i saturated = _mm_xor_si128(_mm_srai_epi32(high, 31), _mm_set1_epi32(INT32_MAX));
  const __m128i whole = _mm_or_si128(_mm_and_si128(fits, low), _mm_andnot_si128(fits, saturated));
  return SaturatingAdd<Isa>(whole, fraction);
}

// ---- Loop skeletons. ----

// Runs body(source sample, destination sample) over `count` samples. Packed buffers (stride
// equal to the sample size on both sides) get a loop with compile-time strides.
template <class S, class D, class Body>
inline void ForEachSample(const void* source, size_t sourceStride, void* destination,
                          size_t destinationStride, uint32_t count, Body body) {
  auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  if (sourceStride == S::kBytes && destinationStride == D::kBytes) {
    for (uint32_t k = 0; k < count; ++k) body(s + size_t(k) * S::kBytes, d + size_t(k) * D::kBytes);
  } else {
    for (uint32_t k = 0; k < count; ++k) body(s + k * sourceStride, d + k * destinationStride);
  }
}

// Runs op(working value of the source sample, destination sample) over `count` samples.
// A 24LE source reads each sample but the last with one 4-byte load (the extra byte lies in
// the next sample of the run and is discarded); the last reads exactly its three bytes.
template <class S, class D, class Op>
inline void Transform(const void* source, size_t sourceStride, void* destination,
                      size_t destinationStride, uint32_t count, Op op) {
  if (count == 0) return;
  if constexpr (std::is_same_v<S, Le24>) {
    if (sourceStride < Le24::kBytes) {
      ForEachSample<S, D>(source, sourceStride, destination, destinationStride, count,
                          [&](const uint8_t* s, uint8_t* d) { op(Le24::Load(s), d); });
      return;
    }
    ForEachSample<S, D>(source, sourceStride, destination, destinationStride, count - 1,
                        [&](const uint8_t* s, uint8_t* d) { op(Le24::LoadWide(s), d); });
    const size_t last = size_t(count - 1);
    op(Le24::Load(static_cast<const uint8_t*>(source) + last * sourceStride),
       static_cast<uint8_t*>(destination) + last * destinationStride);
  } else {
    ForEachSample<S, D>(source, sourceStride, destination, destinationStride, count,
                        [&](const uint8_t* s, uint8_t* d) { op(S::Load(s), d); });
  }
}

// ---- The scalar members: strided runs, short runs, and the levels without a block loop. ----
//
// Built once per format pair and mode, for the baseline; the level builds below call them for
// everything but whole blocks.

template <class S, class D, bool kMix>
__attribute__((noinline)) EngineResult ScalarPlain(const void* source, size_t sourceStride,
                                                   void* destination, size_t destinationStride,
                                                   uint32_t count) {
  if constexpr (!kMix && std::is_same_v<S, D> && !std::is_base_of_v<Am824, S>) {
    // A format into itself keeps every bit (a labelled one gets the label 0x40).
    if (sourceStride == S::kBytes && destinationStride == D::kBytes) {
      std::memmove(destination, source, size_t(count) * S::kBytes);
      return kResultOk;
    }
  }
  Transform<S, D>(source, sourceStride, destination, destinationStride, count,
                  [](int32_t v, uint8_t* d) {
                    if constexpr (kMix) v = SaturatingAdd(D::Load(d), v);
                    D::Store(d, v);
                  });
  return kResultOk;
}

// The gain member's loop for gains below 1.0. Kept out of line so that the gain reaches the
// loop as a 32-bit value: the compiler then sees a 32 x 32 -> 64 multiply.
template <class S, class D, bool kMix>
__attribute__((noinline)) void ScaleBelowUnityLoop(const void* source, size_t sourceStride,
                                                   void* destination, size_t destinationStride,
                                                   uint32_t count, uint32_t gain) {
  Transform<S, D>(source, sourceStride, destination, destinationStride, count,
                  [gain](int32_t v, uint8_t* d) {
                    int32_t r = ScaleBelowUnity(v, gain);
                    if constexpr (kMix) r = SaturatingAdd(D::Load(d), r);
                    D::Store(d, r);
                  });
}

template <class S, class D, bool kMix>
__attribute__((noinline)) EngineResult ScalarGain(const void* source, size_t sourceStride,
                                                  void* destination, size_t destinationStride,
                                                  uint32_t count, uint64_t gain) {
  if (gain == 0) {
    if constexpr (!kMix) {
      if (destinationStride == D::kBytes) {
        std::memset(destination, 0, size_t(count) * D::kBytes);
      } else {
        ForEachSample<D, D>(destination, destinationStride, destination, destinationStride, count,
                            [](const uint8_t*, uint8_t* d) { D::StoreZero(d); });
      }
    }
    return kResultOk;
  }
  if (gain < kUnityGain) {
    ScaleBelowUnityLoop<S, D, kMix>(source, sourceStride, destination, destinationStride, count,
                                    uint32_t(gain));
    return kResultOk;
  }
  if (gain == kUnityGain) {
    return ScalarPlain<S, D, kMix>(source, sourceStride, destination, destinationStride, count);
  }
  Transform<S, D>(source, sourceStride, destination, destinationStride, count,
                  [gain](int32_t v, uint8_t* d) {
                    int32_t r = ScaleAnyGain(v, gain);
                    if constexpr (kMix) r = SaturatingAdd(D::Load(d), r);
                    D::Store(d, r);
                  });
  return kResultOk;
}

// ---- The block loops of the level builds. ----

// True when members at level Isa have a block loop for S to D.
template <class Isa, class S, class D>
constexpr bool kHasBlocks = Isa::kLevel >= S::kVectorLevel&& Isa::kLevel >= D::kVectorLevel;

// Shortest packed run that goes through the block loop (the head that aligns the destination
// is below one block, so it never exceeds the run; the run may still end before a block does).
constexpr uint32_t kMinBlockRun = kBlockSamples;

// Samples (below 16) from `d` to the next 16-byte boundary of the destination, 0 when samples
// never land on one.
template <class D>
inline uint32_t SamplesToAlignment(const uint8_t* d) {
  const uint32_t bytes = uint32_t(-reinterpret_cast<uintptr_t>(d)) & 15u;
  if constexpr (D::kBytes == 3) {
    return (bytes * 11u) & 15u;  // 3 * 11 = 1 modulo 16
  } else {
    return bytes % D::kBytes == 0 ? bytes / uint32_t(D::kBytes) : 0;
  }
}

// A packed run of at least kMinBlockRun samples: `head` samples through `scalar` up to the
// destination's alignment, whole blocks (loaded into working values, scaled by `scale`, added
// to the destination's values when mixing, stored), and the rest through `scalar` again.
// Aligned stores matter most: a block that straddles cache lines costs up to twice as much.
// Plain copies are so short that the loop's own bookkeeping shows; they go two blocks a turn.
template <class Isa, class S, class D, bool kMix, bool kTwoBlocksATurn, class Scale, class Scalar>
inline void ConvertPacked(const uint8_t* s, uint8_t* d, uint32_t count, Scale scale,
                          Scalar scalar) {
  const uint32_t head = SamplesToAlignment<D>(d);
  if (head > 0) scalar(s, d, head);
  s += head * S::kBytes;
  d += head * D::kBytes;
  count -= head;
  const auto block = [&] {
    Block b;
    S::template LoadBlock<Isa>(s, b);
    for (__m128i& v : b.v) v = scale(v);
    if constexpr (kMix) {
      MixBlockInto<Isa, D>(d, b);
    } else {
      D::template StoreBlock<Isa>(d, b);
    }
    s += kBlockSamples * S::kBytes;
    d += kBlockSamples * D::kBytes;
  };
  const uint32_t blocks = count / kBlockSamples;
  if constexpr (kTwoBlocksATurn) {
#pragma GCC unroll 2
    for (uint32_t k = 0; k < blocks; ++k) block();
  } else {
    for (uint32_t k = 0; k < blocks; ++k) block();
  }
  const uint32_t tail = count % kBlockSamples;
  if (tail > 0) scalar(s, d, tail);
}

template <class Isa, class S, class D, bool kMix>
inline EngineResult PlainBody(const void* source, size_t sourceStride, void* destination,
                              size_t destinationStride, uint32_t count) {
  if constexpr (!kHasBlocks<Isa, S, D> || (!kMix && std::is_same_v<S, D>)) {
    return ScalarPlain<S, D, kMix>(source, sourceStride, destination, destinationStride, count);
  }
  if (sourceStride != S::kBytes || destinationStride != D::kBytes || count < kMinBlockRun) {
    return ScalarPlain<S, D, kMix>(source, sourceStride, destination, destinationStride, count);
  }
  ConvertPacked<Isa, S, D, kMix, !kMix>(
      static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), count,
      [](__m128i v) { return v; },
      [](const uint8_t* s, uint8_t* d, uint32_t n) {
        ScalarPlain<S, D, kMix>(s, S::kBytes, d, D::kBytes, n);
      });
  return kResultOk;
}

template <class Isa, class S, class D, bool kMix>
inline EngineResult GainBody(const void* source, size_t sourceStride, void* destination,
                             size_t destinationStride, uint32_t count, uint64_t gain) {
  if (gain == kUnityGain) {
    return PlainBody<Isa, S, D, kMix>(source, sourceStride, destination, destinationStride, count);
  }
  if constexpr (!kHasBlocks<Isa, S, D>) {
    return ScalarGain<S, D, kMix>(source, sourceStride, destination, destinationStride, count,
                                  gain);
  }
  if (gain == 0 || gain >= kVectorGainLimit || sourceStride != S::kBytes ||
      destinationStride != D::kBytes || count < kMinBlockRun) {
    return ScalarGain<S, D, kMix>(source, sourceStride, destination, destinationStride, count,
                                  gain);
  }
  if (gain > kUnityGain) {
    const LaneGains lanes(gain);
    ConvertPacked<Isa, S, D, kMix, false>(
        static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), count,
        [&lanes](__m128i v) { return ScaleAnyLanes<Isa>(v, lanes); },
        [gain](const uint8_t* s, uint8_t* d, uint32_t n) {
          (void)ScalarGain<S, D, kMix>(s, S::kBytes, d, D::kBytes, n, gain);
        });
    return kResultOk;
  }
  const uint32_t below = uint32_t(gain);
  const LaneGain lanes(below);
  const auto run = [&](auto halfOrMore) {
    ConvertPacked<Isa, S, D, kMix, false>(
        static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), count,
        [&lanes](__m128i v) { return ScaleBelowUnity<Isa, decltype(halfOrMore)::value>(v, lanes); },
        [below](const uint8_t* s, uint8_t* d, uint32_t n) {
          ScaleBelowUnityLoop<S, D, kMix>(s, S::kBytes, d, D::kBytes, n, below);
        });
  };
  // Only the signed multiplies care which half the gain lies in.
  if (Isa::kLevel >= Sse41::kLevel && below >= 0x80000000u) {
    run(std::true_type());
  } else {
    run(std::false_type());
  }
  return kResultOk;
}

// Channels first .. end - 1 of a frame-wise conversion one by one, each through the pair's
// plain member `plain` at 1.0 and its scalar gain member otherwise.
template <class S, class D, bool kMix>
inline void ChannelByChannel(SampleConvertFn plain, const uint8_t* source, size_t sourceStride,
                             uint8_t* destination, size_t destinationStride, uint32_t frames,
                             const uint64_t* gains, uint32_t first, uint32_t end) {
  for (uint32_t c = first; c < end; ++c) {
    const uint8_t* from = source + size_t(c) * S::kBytes;
    uint8_t* to = destination + size_t(c) * D::kBytes;
    if (gains[c] == kUnityGain) {
      (void)plain(from, sourceStride, to, destinationStride, frames);
    } else {
      (void)ScalarGain<S, D, kMix>(from, sourceStride, to, destinationStride, frames, gains[c]);
    }
  }
}

// One window of 16 channels of a frame-wise conversion, every frame: the block codecs with a
// gain per lane. The first `kept` lanes were converted by the window before, which this one
// overlaps: a mix adds 0 to them, an overwrite gives them the destination's own working
// values. Either way the store writes back what was there (every format with a block loop
// here stores what it loads unchanged).
template <class Isa, class S, class D, bool kMix, bool kOverlaps, class Scale>
inline void FrameWindow(const uint8_t* from, size_t sourceStride, uint8_t* to,
                        size_t destinationStride, uint32_t frames, const LaneGains (&lanes)[4],
                        uint32_t kept, Scale scale) {
  __m128i keep[4];
  for (int i = 0; i < 4; ++i) {
    keep[i] = _mm_cmpgt_epi32(_mm_set1_epi32(int32_t(kept)),
                              _mm_setr_epi32(4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3));
  }
  for (uint32_t f = 0; f < frames; ++f, from += sourceStride, to += destinationStride) {
    Block b;
    S::template LoadBlock<Isa>(from, b);
    for (int i = 0; i < 4; ++i) b.v[i] = scale(b.v[i], lanes[i]);
    if constexpr (kMix) {
      if constexpr (kOverlaps) {
        for (int i = 0; i < 4; ++i) b.v[i] = _mm_andnot_si128(keep[i], b.v[i]);
      }
      MixBlockInto<Isa, D>(to, b);
    } else {
      if constexpr (kOverlaps) {
        Block w;
        D::template LoadBlock<Isa>(to, w);
        for (int i = 0; i < 4; ++i) {
          b.v[i] = _mm_or_si128(_mm_and_si128(keep[i], w.v[i]), _mm_andnot_si128(keep[i], b.v[i]));
        }
      }
      D::template StoreBlock<Isa>(to, b);
    }
  }
}

// The frame-wise gain member. Runs of 16 channels or more go through the block codecs, one
// block of 16 channels per frame and window, with a gain per lane; when the run is not a
// multiple of 16 its last window ends at its last channel, overlapping the window before.
// Windows with a gain of 2^63 or more, shorter runs, and every run of a pair without block
// codecs go channel by channel. Labelled destinations always go channel by channel: their
// members treat gains 0 and 1.0 apart (all-zero bytes, kept labels), which a formula per lane
// does not. For every other destination the lane formula gives what the members give at any
// gain: at 0 the working value 0 (zero bytes, or the destination's own value in a mix), at
// 1.0 the source's working value, as the plain member.
template <class Isa, class S, class D, bool kMix>
inline EngineResult FrameGainBody(SampleConvertFn plain, const void* source, size_t sourceStride,
                                  void* destination, size_t destinationStride, uint32_t frames,
                                  uint32_t channels, const uint64_t* gains) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  const auto channelByChannel = [&](uint32_t first, uint32_t end) {
    ChannelByChannel<S, D, kMix>(plain, s, sourceStride, d, destinationStride, frames, gains, first,
                                 end);
  };
  if constexpr (kHasBlocks<Isa, S, D> && !std::is_base_of_v<Am824, D>) {
    if (channels < kBlockSamples) {
      channelByChannel(0, channels);
      return kResultOk;
    }
    // Channels start .. start + 15, of which the first `kept` belong to the window before.
    const auto window = [&](uint32_t start, uint32_t kept) {
      uint64_t windowGains[kBlockSamples];
      bool unity = true;
      bool belowUnity = true;
      bool bounded = true;
      for (uint32_t k = 0; k < kBlockSamples; ++k) {
        windowGains[k] = k < kept ? 0 : gains[start + k];
        unity = unity && (k < kept || windowGains[k] == kUnityGain);
        belowUnity = belowUnity && windowGains[k] < kUnityGain;
        bounded = bounded && windowGains[k] < kVectorGainLimit;
      }
      if (!bounded) {
        channelByChannel(start + kept, start + kBlockSamples);
        return;
      }
      const LaneGains lanes[4] = {LaneGains(windowGains), LaneGains(windowGains + 4),
                                  LaneGains(windowGains + 8), LaneGains(windowGains + 12)};
      const uint8_t* from = s + size_t(start) * S::kBytes;
      uint8_t* to = d + size_t(start) * D::kBytes;
      const auto run = [&](auto overlaps, auto scale) {
        FrameWindow<Isa, S, D, kMix, decltype(overlaps)::value>(
            from, sourceStride, to, destinationStride, frames, lanes, kept, scale);
      };
      const auto fraction = [](__m128i v, const LaneGains& k) {
        return ScaleFractionLanes<Isa>(v, k);
      };
      const auto any = [](__m128i v, const LaneGains& k) { return ScaleAnyLanes<Isa>(v, k); };
      const auto same = [](__m128i v, const LaneGains&) { return v; };
      const auto scaled = [&](auto overlaps) {
        if (unity) {
          run(overlaps, same);
        } else if (belowUnity) {
          run(overlaps, fraction);
        } else {
          run(overlaps, any);
        }
      };
      if (kept == 0) {
        scaled(std::false_type());
      } else {
        scaled(std::true_type());
      }
    };
    uint32_t c = 0;
    for (; c + kBlockSamples <= channels; c += kBlockSamples) window(c, 0);
    if (c < channels) window(channels - kBlockSamples, kBlockSamples - (channels - c));
    return kResultOk;
  }
  channelByChannel(0, channels);
  return kResultOk;
}

// ---- Peak meters ----

template <class S>
void MeasurePeak(const void* source, size_t stride, uint32_t* peak, uint32_t count) {
  uint32_t highest = *peak;
  auto* s = static_cast<const uint8_t*>(source);
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t v = S::Load(s + k * stride);
    const uint32_t magnitude = uint32_t(v ^ (v >> 31));
    highest = magnitude > highest ? magnitude : highest;
  }
  *peak = highest;
}

template <class Isa>
inline __m128i Maximum32(__m128i a, __m128i b) {
  if constexpr (Isa::kLevel >= Sse41::kLevel) {
    return Max32(a, b);
  } else {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
  }
}

// The largest magnitude in each of 16 lanes: 16 consecutive samples at p, p + stride, ...,
// `rows` of them. Magnitudes lie in 0 .. INT32_MAX, so signed maxima order them.
template <class Isa, class S>
inline void MeasureLanes(const uint8_t* p, size_t stride, uint32_t rows, uint32_t (&lanes)[16]) {
  __m128i highest[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                        _mm_setzero_si128()};
  for (uint32_t r = 0; r < rows; ++r, p += stride) {
    Block b;
    S::template LoadBlock<Isa>(p, b);
    for (int i = 0; i < 4; ++i) {
      const __m128i magnitude = _mm_xor_si128(b.v[i], _mm_srai_epi32(b.v[i], 31));
      highest[i] = Maximum32<Isa>(highest[i], magnitude);
    }
  }
  for (int i = 0; i < 4; ++i) StoreVector(reinterpret_cast<uint8_t*>(&lanes[4 * i]), highest[i]);
}

inline void RaisePeak(uint32_t& cell, uint32_t magnitude) {
  cell = magnitude > cell ? magnitude : cell;
}

// MeasurePeaks for one format at one level; the run is known to fit its group, frames > 0.
// Whole frames are measured 16 samples at a time, across channels, where the layout allows:
// groups of 16 channels or more in windows of 16 channels (the last window moved back to end
// at the group's last channel), groups of 1, 2, 4 or 8 channels in blocks of 16 / channels
// frames. The frames after the last block, and every other layout, go channel by channel.
template <class Isa, class S>
inline void MeasureRunBody(uint32_t frames, const ChannelRun& run, const uint8_t* base,
                           uint32_t* peaks) {
  const uint32_t channels = run.groupChannelCount;
  const size_t frameBytes = size_t(channels) * S::kBytes;
  const uint32_t first = run.firstChannel;
  if constexpr (Isa::kLevel >= S::kVectorLevel) {
    uint32_t lanes[16];
    if (channels >= kBlockSamples) {
      for (uint32_t k = 0; k < run.length; k += kBlockSamples) {
        const uint32_t start = std::min(first + k, channels - kBlockSamples);
        MeasureLanes<Isa, S>(base + size_t(start) * S::kBytes, frameBytes, frames, lanes);
        const uint32_t end = first + std::min(k + kBlockSamples, run.length);
        for (uint32_t c = first + k; c < end; ++c) RaisePeak(peaks[c - first], lanes[c - start]);
      }
      return;
    }
    if (kBlockSamples % channels == 0) {
      const uint32_t blocks = uint32_t(uint64_t(frames) * channels / kBlockSamples);
      if (blocks > 0) {
        MeasureLanes<Isa, S>(base, kBlockSamples * S::kBytes, blocks, lanes);
        for (uint32_t lane = 0; lane < kBlockSamples; ++lane) {
          const uint32_t c = lane % channels;
          if (c >= first && c < first + run.length) RaisePeak(peaks[c - first], lanes[lane]);
        }
        const uint32_t measured = blocks * (kBlockSamples / channels);
        base += size_t(measured) * frameBytes;
        frames -= measured;
      }
    }
  }
  for (uint32_t k = 0; k < run.length && frames > 0; ++k) {
    MeasurePeak<S>(base + size_t(first + k) * S::kBytes, frameBytes, &peaks[k], frames);
  }
}

// The members as built for each level: the level's target on the outermost function, every
// call below it inlined but the scalar members'.
template <class S, class D, bool kMix>
__attribute__((flatten)) EngineResult PlainSse2(const void* source, size_t sourceStride,
                                                void* destination, size_t destinationStride,
                                                uint32_t count) {
  return PlainBody<Sse2, S, D, kMix>(source, sourceStride, destination, destinationStride, count);
}
template <class S, class D, bool kMix>
__attribute__((target("sse4.1"), flatten)) EngineResult PlainSse41(const void* source,
                                                                   size_t sourceStride,
                                                                   void* destination,
                                                                   size_t destinationStride,
                                                                   uint32_t count) {
  return PlainBody<Sse41, S, D, kMix>(source, sourceStride, destination, destinationStride, count);
}
template <class S, class D, bool kMix>
__attribute__((flatten)) EngineResult GainSse2(const void* source, size_t sourceStride,
                                               void* destination, size_t destinationStride,
                                               uint32_t count, uint64_t gain) {
  return GainBody<Sse2, S, D, kMix>(source, sourceStride, destination, destinationStride, count,
                                    gain);
}
template <class S, class D, bool kMix>
__attribute__((target("sse4.1"), flatten)) EngineResult GainSse41(const void* source,
                                                                  size_t sourceStride,
                                                                  void* destination,
                                                                  size_t destinationStride,
                                                                  uint32_t count, uint64_t gain) {
  return GainBody<Sse41, S, D, kMix>(source, sourceStride, destination, destinationStride, count,
                                     gain);
}

// kPlain: the pair's plain member at the same level, for channels at 1.0.
template <class S, class D, bool kMix, SampleConvertFn kPlain>
__attribute__((flatten)) EngineResult FrameGainSse2(const void* source, size_t sourceStride,
                                                    void* destination, size_t destinationStride,
                                                    uint32_t frames, uint32_t channels,
                                                    const uint64_t* gains) {
  return FrameGainBody<Sse2, S, D, kMix>(kPlain, source, sourceStride, destination,
                                         destinationStride, frames, channels, gains);
}
template <class S, class D, bool kMix, SampleConvertFn kPlain>
__attribute__((target("sse4.1"), flatten)) EngineResult FrameGainSse41(
    const void* source, size_t sourceStride, void* destination, size_t destinationStride,
    uint32_t frames, uint32_t channels, const uint64_t* gains) {
  return FrameGainBody<Sse41, S, D, kMix>(kPlain, source, sourceStride, destination,
                                          destinationStride, frames, channels, gains);
}
// Pairs without block codecs at a level, and labelled destinations: channel by channel.
template <class S, class D, bool kMix, SampleConvertFn kPlain>
EngineResult FrameGainScalar(const void* source, size_t sourceStride, void* destination,
                             size_t destinationStride, uint32_t frames, uint32_t channels,
                             const uint64_t* gains) {
  ChannelByChannel<S, D, kMix>(kPlain, static_cast<const uint8_t*>(source), sourceStride,
                               static_cast<uint8_t*>(destination), destinationStride, frames, gains,
                               0, channels);
  return kResultOk;
}

using RunMeterFn = void (*)(uint32_t frames, const ChannelRun& run, const uint8_t* base,
                            uint32_t* peaks);
template <class S>
__attribute__((flatten)) void MeasureRunSse2(uint32_t frames, const ChannelRun& run,
                                             const uint8_t* base, uint32_t* peaks) {
  MeasureRunBody<Sse2, S>(frames, run, base, peaks);
}
template <class S>
__attribute__((target("sse4.1"), flatten)) void MeasureRunSse41(uint32_t frames,
                                                                const ChannelRun& run,
                                                                const uint8_t* base,
                                                                uint32_t* peaks) {
  MeasureRunBody<Sse41, S>(frames, run, base, peaks);
}

// Plain overwrite between two 4-byte formats of one family (32LE to 32LE; 32BE and AM824 in
// any combination): the bytes move unchanged, labels included.
EngineResult CopyFour(const void* source, size_t sourceStride, void* destination,
                      size_t destinationStride, uint32_t count) {
  if (sourceStride == 4 && destinationStride == 4) {
    std::memmove(destination, source, size_t(count) * 4);
    return kResultOk;
  }
  ForEachSample<Le32, Le32>(source, sourceStride, destination, destinationStride, count,
                            [](const uint8_t* s, uint8_t* d) { Store32(d, Load32(s)); });
  return kResultOk;
}

// ---- Selection tables, indexed by level and ConvertibleFormatIndex. ----

constexpr int kLevels = 2;
constexpr int kFormats = 7;
constexpr int k32Le = 2, k16Be = 3, k24Be = 4, k32Be = 5, kAm824 = 6;

// The codec of each format index; 32BE and AM824 share one.
using Codecs = std::tuple<Le16, Le24, Le32, Be16, Be24, Am824, Am824>;
template <int I>
using CodecOf = std::tuple_element_t<I, Codecs>;

constexpr bool IsLabelled(int index) {
  return index == k32Be || index == kAm824;
}

// The lowest level at or below kLevel whose build of a member is the same as kLevel's: levels
// that change nothing for a member share one build.
constexpr int EffectiveLevel(int level, int needed) {
  return level < needed ? level : needed;
}

template <int kLevel>
using IsaOf = std::tuple_element_t<kLevel, std::tuple<Sse2, Sse41>>;

template <int kLevel, class S, class D, bool kMix>
constexpr SampleConvertFn PlainAt() {
  if constexpr (!kHasBlocks<IsaOf<kLevel>, S, D> || (!kMix && std::is_same_v<S, D>)) {
    return &ScalarPlain<S, D, kMix>;
  } else if constexpr (kLevel == Sse2::kLevel) {
    return &PlainSse2<S, D, kMix>;
  } else {
    return &PlainSse41<S, D, kMix>;
  }
}

template <int kLevel, class S, class D, bool kMix>
constexpr GainConvertFn GainAt() {
  if constexpr (!kHasBlocks<IsaOf<kLevel>, S, D>) {
    return &ScalarGain<S, D, kMix>;
  } else if constexpr (kLevel == Sse2::kLevel) {
    return &GainSse2<S, D, kMix>;
  } else {
    return &GainSse41<S, D, kMix>;
  }
}

struct PlainFamily {
  template <int kLevel, int S, int D, bool kMix>
  static constexpr SampleConvertFn Member() {
    using Source = CodecOf<S>;
    // A plain mix of 16BE or 24BE into a labelled destination keeps the destination's label.
    using Destination = std::conditional_t<kMix && (S == k16Be || S == k24Be) && IsLabelled(D),
                                           Am824Payload, CodecOf<D>>;
    if constexpr (!kMix && ((S == k32Le && D == k32Le) || (IsLabelled(S) && IsLabelled(D)))) {
      return &CopyFour;
    } else {
      constexpr int needed = std::max(
          {Source::kBestLevel, Destination::kBestLevel, kMix ? Sse41::kLevel : Sse2::kLevel});
      return PlainAt<EffectiveLevel(kLevel, needed), Source, Destination, kMix>();
    }
  }
};

struct GainFamily {
  template <int kLevel, int S, int D, bool kMix>
  static constexpr GainConvertFn Member() {
    // Every gain member scales, and scaling improves up to SSE4.1.
    return GainAt<kLevel, CodecOf<S>, CodecOf<D>, kMix>();
  }
};

struct FrameGainFamily {
  template <int kLevel, int S, int D, bool kMix>
  static constexpr FrameGainConvertFn Member() {
    using Source = CodecOf<S>;
    using Destination = CodecOf<D>;
    constexpr SampleConvertFn kPlain = PlainFamily::Member<kLevel, S, D, kMix>();
    if constexpr (!kHasBlocks<IsaOf<kLevel>, Source, Destination> || IsLabelled(D)) {
      return &FrameGainScalar<Source, Destination, kMix, kPlain>;
    } else if constexpr (kLevel == Sse2::kLevel) {
      return &FrameGainSse2<Source, Destination, kMix, kPlain>;
    } else {
      return &FrameGainSse41<Source, Destination, kMix, kPlain>;
    }
  }
};

// table[level][mix][source * 7 + destination]
template <class Family, int kLevel, size_t... Pair>
constexpr auto MakeLevel(std::index_sequence<Pair...>) {
  using Fn = decltype(Family::template Member<0, 0, 0, false>());
  return std::array<std::array<Fn, kFormats * kFormats>, 2>{
      {{Family::template Member<kLevel, int(Pair) / kFormats, int(Pair) % kFormats, false>()...},
       {Family::template Member<kLevel, int(Pair) / kFormats, int(Pair) % kFormats, true>()...}}};
}
template <class Family>
constexpr auto MakeTable() {
  constexpr auto pairs = std::make_index_sequence<kFormats * kFormats>();
  return std::array{MakeLevel<Family, 0>(pairs), MakeLevel<Family, 1>(pairs)};
}

constexpr auto kPlainMembers = MakeTable<PlainFamily>();
constexpr auto kGainMembers = MakeTable<GainFamily>();
constexpr auto kFrameGainMembers = MakeTable<FrameGainFamily>();
static_assert(kPlainMembers.size() == kLevels && kGainMembers.size() == kLevels &&
              kFrameGainMembers.size() == kLevels);
constexpr std::array<PeakMeterFn, kFormats> kPeakMeters = {
    &MeasurePeak<Le16>, &MeasurePeak<Le24>,  &MeasurePeak<Le32>, &MeasurePeak<Be16>,
    &MeasurePeak<Be24>, &MeasurePeak<Am824>, &MeasurePeak<Am824>};

template <int kLevel, int F>
constexpr RunMeterFn RunMeterAt() {
  if constexpr (kLevel == Sse2::kLevel) {
    return &MeasureRunSse2<CodecOf<F>>;
  } else {
    return &MeasureRunSse41<CodecOf<F>>;
  }
}
template <int kLevel, size_t... F>
constexpr std::array<RunMeterFn, kFormats> MakeRunMeters(std::index_sequence<F...>) {
  return {RunMeterAt<kLevel, int(F)>()...};
}
constexpr std::array<std::array<RunMeterFn, kFormats>, kLevels> kRunMeters = {
    MakeRunMeters<0>(std::make_index_sequence<kFormats>()),
    MakeRunMeters<1>(std::make_index_sequence<kFormats>())};

// ---- The host's level ----

ConverterIsa DetectConverterIsa() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return ConverterIsa::kSse2;
  if ((ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) return ConverterIsa::kSse2;
  return ConverterIsa::kSse41;
}

// The detected level plus one; 0 until the first selection. Every thread that races to fill it
// stores the same value.
std::atomic<uint32_t> g_hostIsa{0};

size_t PairIndex(int source, int destination) {
  return size_t(source * kFormats + destination);
}

}  // namespace

ConverterIsa HostConverterIsa() {
  uint32_t known = g_hostIsa.load(std::memory_order_relaxed);
  if (known == 0) {
    known = uint32_t(DetectConverterIsa()) + 1;
    g_hostIsa.store(known, std::memory_order_relaxed);
  }
  return ConverterIsa(known - 1);
}

SampleConvertFn SelectConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix,
                                ConverterIsa isa) {
  const int s = ConvertibleFormatIndex(sourceFormat);
  const int d = ConvertibleFormatIndex(destinationFormat);
  if (s < 0 || d < 0 || uint32_t(isa) >= uint32_t(kLevels)) return nullptr;
  return kPlainMembers[size_t(isa)][mix ? 1 : 0][PairIndex(s, d)];
}

GainConvertFn SelectGainConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix,
                                  ConverterIsa isa) {
  const int s = ConvertibleFormatIndex(sourceFormat);
  const int d = ConvertibleFormatIndex(destinationFormat);
  if (s < 0 || d < 0 || uint32_t(isa) >= uint32_t(kLevels)) return nullptr;
  return kGainMembers[size_t(isa)][mix ? 1 : 0][PairIndex(s, d)];
}

SampleConvertFn SelectConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix) {
  return SelectConverter(sourceFormat, destinationFormat, mix, HostConverterIsa());
}

GainConvertFn SelectGainConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix) {
  return SelectGainConverter(sourceFormat, destinationFormat, mix, HostConverterIsa());
}

FrameGainConvertFn SelectFrameGainConverter(uint32_t sourceFormat, uint32_t destinationFormat,
                                            bool mix, ConverterIsa isa) {
  const int s = ConvertibleFormatIndex(sourceFormat);
  const int d = ConvertibleFormatIndex(destinationFormat);
  if (s < 0 || d < 0 || uint32_t(isa) >= uint32_t(kLevels)) return nullptr;
  return kFrameGainMembers[size_t(isa)][mix ? 1 : 0][PairIndex(s, d)];
}

FrameGainConvertFn SelectFrameGainConverter(uint32_t sourceFormat, uint32_t destinationFormat,
                                            bool mix) {
  return SelectFrameGainConverter(sourceFormat, destinationFormat, mix, HostConverterIsa());
}

PeakMeterFn SelectPeakMeter(uint32_t format) {
  const int index = ConvertibleFormatIndex(format);
  return index < 0 ? nullptr : kPeakMeters[size_t(index)];
}

EngineResult MeasurePeaks(uint32_t frames, const ChannelRun& run, const void* groupBase,
                          uint32_t* peaks, ConverterIsa isa) {
  if (frames == 0) return kResultOk;
  const int index = ConvertibleFormatIndex(run.format);
  if (groupBase == nullptr || peaks == nullptr || index < 0 || uint32_t(isa) >= uint32_t(kLevels)) {
    return kResultInvalidArg;
  }
  if (uint64_t(run.firstChannel) + run.length > run.groupChannelCount) return kResultInvalidArg;
  if (run.length == 0) return kResultOk;
  kRunMeters[size_t(isa)][size_t(index)](frames, run, static_cast<const uint8_t*>(groupBase),
                                         peaks);
  return kResultOk;
}

EngineResult MeasurePeaks(uint32_t frames, const ChannelRun& run, const void* groupBase,
                          uint32_t* peaks) {
  return MeasurePeaks(frames, run, groupBase, peaks, HostConverterIsa());
}

}  // namespace cadrel
