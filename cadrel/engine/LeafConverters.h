// LeafConverters.h: the innermost loops of the audio path. Each member moves the samples of
// one channel from a source to a destination, changing sample format on the way, overwriting
// or mixing, at unity gain (plain family) or scaled by a fixed-point gain (gain family); and
// one peak meter per format. Pure functions: no state, no lock, no allocation; they run at
// DISPATCH_LEVEL inside the isochronous completion path.
//
// Working value. Every member thinks in a left-justified signed 32-bit value v: a 16-bit
// sample s is s * 65536, a 24-bit sample s * 256, a 32-bit sample itself; AM824 and 32-bit
// big-endian samples (which every member treats alike) carry a 24-bit payload, v = payload *
// 256, behind a label byte that reading ignores. A destination keeps the top bits of the
// result (plain truncation); AM824 and 32BE destinations get the label 0x40.
//
// Gains are unsigned Q32.32 (0x100000000 = 1.0). The gain family rounds v * gain to 32 bits
// with halves rounded up. Every result saturates in the working domain, a gain above 1.0 and
// every mix included: a wrapped sample is a full-scale click, so nothing here wraps.
//
// Exceptions to that rule:
// - plain overwrite between 32LE and 32LE, and between any two of 32BE and AM824, copies the
//   four bytes unchanged (an AM824 source keeps its own label);
// - plain mixes of 16BE or 24BE into 32BE or AM824 change only the payload and leave the
//   destination's label byte as it was;
// - gain 0: a gain mix leaves the destination untouched, a gain overwrite writes all-zero
//   bytes (label included).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cadrel/engine/ChannelRun.h"
#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/SampleFormat.h"

namespace cadrel {

// Unity gain, Q32.32.
inline constexpr uint64_t kUnityGain = 0x100000000ull;

// A plain member: converts `count` samples (at least 1) read at source + k * sourceStride and
// written at destination + k * destinationStride. Touches only the bytes of those samples.
// Returns 0.
using SampleConvertFn = EngineResult (*)(const void* source, size_t sourceStride, void* destination,
                                         size_t destinationStride, uint32_t count);
// A gain member: as above, scaled by `gain`.
using GainConvertFn = EngineResult (*)(const void* source, size_t sourceStride, void* destination,
                                       size_t destinationStride, uint32_t count, uint64_t gain);
// A frame-wise gain member: converts `frames` frames of `channels` consecutive samples each
// (frame k of the source at source + k * sourceStride, its samples packed from there; the
// same for the destination), sample c of every frame scaled by gains[c]. Each sample gets
// exactly what the pair's members give it, chosen as callers choose them: the plain member
// for a gain of exactly kUnityGain, the gain member for any other. Returns 0.
using FrameGainConvertFn = EngineResult (*)(const void* source, size_t sourceStride,
                                            void* destination, size_t destinationStride,
                                            uint32_t frames, uint32_t channels,
                                            const uint64_t* gains);
// A peak meter: raises *peak to the largest magnitude among `count` samples (never lowers it;
// the reader of the cell clears it). The magnitude of v is v for v >= 0 and -v - 1 below, so
// full-scale negative and full-scale positive input both give 0x7FFFFFFF.
using PeakMeterFn = void (*)(const void* source, size_t stride, uint32_t* peak, uint32_t count);

// Index 0 .. 6 of a convertible format (16LE, 24LE, 32LE, 16BE, 24BE, 32BE, AM824), -1 for
// every other code (float, 0, anything unknown).
constexpr int ConvertibleFormatIndex(uint32_t format) {
  switch (format) {
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN:
      return 0;
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN:
      return 1;
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN:
      return 2;
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN:
      return 3;
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN:
      return 4;
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN:
      return 5;
    case SAMPLE_FORMAT_AM824:
      return 6;
    default:
      return -1;
  }
}
constexpr bool IsConvertibleFormat(uint32_t format) {
  return ConvertibleFormatIndex(format) >= 0;
}

// Instruction-set levels the members are built for: SSE2 (every x64 processor) and SSE4.1
// (with SSSE3: byte shuffles for packed 24-bit and big-endian samples; signed 32 x 32 -> 64
// multiplies and 32-bit minimum and maximum for gains and mixes). Both levels give
// bit-identical results; the higher one only runs faster. Only XMM registers are used, so the
// members run at DISPATCH_LEVEL without saving extended processor state.
enum class ConverterIsa : uint32_t { kSse2 = 0, kSse41 = 1 };

// The highest level this processor runs (CPUID, read once and kept).
ConverterIsa HostConverterIsa();

// The member for (source format, destination format, mode); nullptr when either format has no
// converter. Callers fetch members once per run, and use the plain family whenever a gain is
// exactly kUnityGain. Without `isa` the host's level is used; an explicit level must be one the
// host runs (tests check every level against the same model).
SampleConvertFn SelectConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix);
GainConvertFn SelectGainConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix);
SampleConvertFn SelectConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix,
                                ConverterIsa isa);
GainConvertFn SelectGainConverter(uint32_t sourceFormat, uint32_t destinationFormat, bool mix,
                                  ConverterIsa isa);
// The frame-wise gain member of a pair, as SelectGainConverter.
FrameGainConvertFn SelectFrameGainConverter(uint32_t sourceFormat, uint32_t destinationFormat,
                                            bool mix);
FrameGainConvertFn SelectFrameGainConverter(uint32_t sourceFormat, uint32_t destinationFormat,
                                            bool mix, ConverterIsa isa);
// The peak meter of a format; nullptr when it has none.
PeakMeterFn SelectPeakMeter(uint32_t format);

// Measures `frames` frames of every channel of `run` inside the interleaved group buffer at
// `groupBase` (frame 0) into peaks[0 .. run.length - 1], each cell raised as by the format's
// peak meter. Frames 0 does nothing; kResultInvalidArg for a null buffer or cell array, a
// format without a meter, or a run that does not fit its group. Reads only the frames of the
// group, but may read its other channels too (whole frames are measured at once where the
// layout allows). Without `isa` the host's level is used.
EngineResult MeasurePeaks(uint32_t frames, const ChannelRun& run, const void* groupBase,
                          uint32_t* peaks);
EngineResult MeasurePeaks(uint32_t frames, const ChannelRun& run, const void* groupBase,
                          uint32_t* peaks, ConverterIsa isa);

}  // namespace cadrel
