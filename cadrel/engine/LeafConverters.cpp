// LeafConverters.cpp: the converter family, generated from one template per family and mode
// over per-format sample codecs, and the tables that select a member.
//
// Each loop has its format pair fixed at compile time; the only branches are per call (the
// gain's range, whether both sides are packed), so the per-sample body is straight-line code
// the compiler can unroll and, for packed buffers, vectorise.
#include "cadrel/engine/LeafConverters.h"

#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace cadrel {
namespace {

// ---- Sample codecs: load a sample into the working value, store the top bits of one. ----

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

struct Le16 {
  static constexpr size_t kBytes = 2;
  static int32_t Load(const uint8_t* p) { return int32_t(uint32_t(Load16(p)) << 16); }
  static void Store(uint8_t* p, int32_t r) { Store16(p, uint16_t(uint32_t(r) >> 16)); }
  static void StoreZero(uint8_t* p) { Store16(p, 0); }
};

struct Le24 {
  static constexpr size_t kBytes = 3;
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
};

struct Le32 {
  static constexpr size_t kBytes = 4;
  static int32_t Load(const uint8_t* p) { return int32_t(Load32(p)); }
  static void Store(uint8_t* p, int32_t r) { Store32(p, uint32_t(r)); }
  static void StoreZero(uint8_t* p) { Store32(p, 0); }
};

struct Be16 {
  static constexpr size_t kBytes = 2;
  static int32_t Load(const uint8_t* p) {
    return int32_t(uint32_t(__builtin_bswap16(Load16(p))) << 16);
  }
  static void Store(uint8_t* p, int32_t r) {
    Store16(p, __builtin_bswap16(uint16_t(uint32_t(r) >> 16)));
  }
  static void StoreZero(uint8_t* p) { Store16(p, 0); }
};

struct Be24 {
  static constexpr size_t kBytes = 3;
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
};

// AM824, and 32-bit big-endian which every member treats the same way: byte 0 a label, bytes
// 1 to 3 a big-endian 24-bit payload. Stores write the label 0x40.
struct Am824 {
  static constexpr size_t kBytes = 4;
  static int32_t Load(const uint8_t* p) { return int32_t(__builtin_bswap32(Load32(p)) << 8); }
  static void Store(uint8_t* p, int32_t r) {
    Store32(p, __builtin_bswap32((uint32_t(r) >> 8) | 0x40000000u));
  }
  static void StoreZero(uint8_t* p) { Store32(p, 0); }
};

// An AM824 destination whose label byte is left as it is.
struct Am824Payload : Am824 {
  static void Store(uint8_t* p, int32_t r) {
    const uint32_t u = uint32_t(r);
    p[1] = uint8_t(u >> 24);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 8);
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

// round(v * gain / 2^32), halves up, for gains below 1.0 (gain < 2^32): the result fits in 32
// bits, so no clamp is needed. The product is formed unsigned (uint32(v) * gain, which packed
// loops vectorise as a widening multiply) and corrected for a negative v afterwards: v * gain
// = uint32(v) * gain - gain * 2^32, so the correction only lowers the top 32 bits by gain.
inline int32_t ScaleBelowUnity(int32_t v, uint32_t gain) {
  const uint64_t product = uint64_t(uint32_t(v)) * gain + 0x80000000u;  // < 2^64
  return int32_t(uint32_t(product >> 32) - (gain & uint32_t(v >> 31)));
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

// ---- Loop skeleton. ----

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

// ---- The members. ----

template <class S, class D, bool kMix>
EngineResult Plain(const void* source, size_t sourceStride, void* destination,
                   size_t destinationStride, uint32_t count) {
  Transform<S, D>(source, sourceStride, destination, destinationStride, count,
                  [](int32_t v, uint8_t* d) {
                    if constexpr (kMix) v = SaturatingAdd(D::Load(d), v);
                    D::Store(d, v);
                  });
  return kResultOk;
}

// Plain overwrite between two 4-byte formats of one family (32LE to 32LE; 32BE and AM824 in
// any combination): the bytes move unchanged, labels included.
EngineResult CopyFour(const void* source, size_t sourceStride, void* destination,
                      size_t destinationStride, uint32_t count) {
  ForEachSample<Le32, Le32>(source, sourceStride, destination, destinationStride, count,
                            [](const uint8_t* s, uint8_t* d) { Store32(d, Load32(s)); });
  return kResultOk;
}

// The gain member's loop for gains below 1.0. Kept out of line so that the gain reaches the
// loop as a 32-bit value: the compiler then sees a 32 x 32 -> 64 multiply, which it vectorises,
// instead of a full 64-bit one.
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
EngineResult WithGain(const void* source, size_t sourceStride, void* destination,
                      size_t destinationStride, uint32_t count, uint64_t gain) {
  if (gain == 0) {
    if constexpr (!kMix) {
      ForEachSample<D, D>(destination, destinationStride, destination, destinationStride, count,
                          [](const uint8_t*, uint8_t* d) { D::StoreZero(d); });
    }
    return kResultOk;
  }
  if (gain < kUnityGain) {
    ScaleBelowUnityLoop<S, D, kMix>(source, sourceStride, destination, destinationStride, count,
                                    uint32_t(gain));
    return kResultOk;
  }
  if (gain == kUnityGain) {
    return Plain<S, D, kMix>(source, sourceStride, destination, destinationStride, count);
  }
  Transform<S, D>(source, sourceStride, destination, destinationStride, count,
                  [gain](int32_t v, uint8_t* d) {
                    int32_t r = ScaleAnyGain(v, gain);
                    if constexpr (kMix) r = SaturatingAdd(D::Load(d), r);
                    D::Store(d, r);
                  });
  return kResultOk;
}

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

// ---- Selection tables, indexed by ConvertibleFormatIndex. ----

constexpr int kFormats = 7;
constexpr int k32Le = 2, k16Be = 3, k24Be = 4, k32Be = 5, kAm824 = 6;

// The codec of each format index; 32BE and AM824 share one.
using Codecs = std::tuple<Le16, Le24, Le32, Be16, Be24, Am824, Am824>;
template <int I>
using CodecOf = std::tuple_element_t<I, Codecs>;

constexpr bool IsLabelled(int index) {
  return index == k32Be || index == kAm824;
}

struct PlainFamily {
  template <int S, int D, bool kMix>
  static constexpr SampleConvertFn Member() {
    if constexpr (!kMix && ((S == k32Le && D == k32Le) || (IsLabelled(S) && IsLabelled(D)))) {
      return &CopyFour;
    } else if constexpr (kMix && (S == k16Be || S == k24Be) && IsLabelled(D)) {
      return &Plain<CodecOf<S>, Am824Payload, true>;
    } else {
      return &Plain<CodecOf<S>, CodecOf<D>, kMix>;
    }
  }
};

struct GainFamily {
  template <int S, int D, bool kMix>
  static constexpr GainConvertFn Member() {
    return &WithGain<CodecOf<S>, CodecOf<D>, kMix>;
  }
};

// table[mix][source * 7 + destination]
template <class Family, size_t... Pair>
constexpr auto MakeTable(std::index_sequence<Pair...>) {
  using Fn = decltype(Family::template Member<0, 0, false>());
  return std::array<std::array<Fn, kFormats * kFormats>, 2>{
      {{Family::template Member<int(Pair) / kFormats, int(Pair) % kFormats, false>()...},
       {Family::template Member<int(Pair) / kFormats, int(Pair) % kFormats, true>()...}}};
}

constexpr auto kPlainMembers =
    MakeTable<PlainFamily>(std::make_index_sequence<kFormats * kFormats>());
constexpr auto kGainMembers =
    MakeTable<GainFamily>(std::make_index_sequence<kFormats * kFormats>());
constexpr std::array<PeakMeterFn, kFormats> kPeakMeters = {
    &MeasurePeak<Le16>, &MeasurePeak<Le24>,  &MeasurePeak<Le32>, &MeasurePeak<Be16>,
    &MeasurePeak<Be24>, &MeasurePeak<Am824>, &MeasurePeak<Am824>};

}  // namespace

SampleConvertFn SelectConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix) {
  const int s = ConvertibleFormatIndex(sourceFormat);
  const int d = ConvertibleFormatIndex(destinationFormat);
  if (s < 0 || d < 0) return nullptr;
  return kPlainMembers[mix ? 1 : 0][size_t(s * kFormats + d)];
}

GainConvertFn SelectGainConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix) {
  const int s = ConvertibleFormatIndex(sourceFormat);
  const int d = ConvertibleFormatIndex(destinationFormat);
  if (s < 0 || d < 0) return nullptr;
  return kGainMembers[mix ? 1 : 0][size_t(s * kFormats + d)];
}

PeakMeterFn SelectPeakMeter(uint32_t format) {
  const int index = ConvertibleFormatIndex(format);
  return index < 0 ? nullptr : kPeakMeters[size_t(index)];
}

EngineResult MeasurePeaks(uint32_t frames, const ChannelRun& run, const void* groupBase,
                          uint32_t* peaks) {
  if (frames == 0) return kResultOk;
  const PeakMeterFn meter = SelectPeakMeter(run.format);
  if (groupBase == nullptr || peaks == nullptr || meter == nullptr) return kResultInvalidArg;
  if (uint64_t(run.firstChannel) + run.length > run.groupChannelCount) return kResultInvalidArg;
  const auto* base = static_cast<const uint8_t*>(groupBase) + run.FirstSampleOffset();
  const size_t stride = run.FrameBytes();
  for (uint32_t k = 0; k < run.length; ++k) {
    meter(base + size_t(k) * run.SampleBytes(), stride, &peaks[k], frames);
  }
  return kResultOk;
}

}  // namespace cadrel
