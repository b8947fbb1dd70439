/*
 * Checks the sample converters, gain converters and peak meters against a slow second
 * implementation of the same arithmetic. The model widens a sample to a left-justified 32-bit
 * value (Decode), applies gain, mixing and clamping in wider integers (Expected) and writes the
 * top bits back (Encode). Tests select a function by format, run it on generated bytes and compare
 * its output with the model, while tables of literal bytes pin individual results. When mixing,
 * the destination is an input as well, so the model must run before the function overwrites it.
 * Generators have fixed seeds and are shared across a test's loops, so adding a draw or a case
 * changes the data of those that follow.
 */
#include "cadrel/engine/LeafConverters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/cadrel/engine/GroupFixtures.h"

namespace cadrel {
namespace {

using namespace cadrel::testing;

using Bytes = std::vector<uint8_t>;

// Gives each byte two digits and a trailing space. Compared buffers both pass through here, so the
// last space never causes a mismatch.
std::string Hex(const Bytes& bytes) {
  std::string text;
  // Exactly large enough: two digits, the space and the terminating NUL.
  char cell[4];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02X ", b);
    text += cell;
  }
  return text;
}

// ---- A slow reference model, written from the format definitions alone. ----

enum RefFormat {
  // These values index kCodes and kNames and drive the loops from 0 to kRefFormats, so the three
  // lists must keep the same order.
  kRef16Le,
  kRef24Le,
  kRef32Le,
  kRef16Be,
  kRef24Be,
  kRef32Be,
  kRefAm824,
  kRefFormats
};
constexpr uint32_t kCodes[kRefFormats] = {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN,
                                          SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN,
                                          SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN,
                                          SAMPLE_FORMAT_16BIT_BIG_ENDIAN,
                                          SAMPLE_FORMAT_24BIT_BIG_ENDIAN,
                                          SAMPLE_FORMAT_32BIT_BIG_ENDIAN,
                                          SAMPLE_FORMAT_AM824};
constexpr const char* kNames[kRefFormats] = {"16LE", "24LE", "32LE", "16BE",
                                             "24BE", "32BE", "AM824"};

// Bytes one sample occupies in memory, including the label byte of the labelled formats: 4 for
// 32BE and AM824, although they carry 24 value bits.
int Size(int f) {
  return f == kRef16Le || f == kRef16Be ? 2 : f == kRef24Le || f == kRef24Be ? 3 : 4;
}
// A labelled sample is one label byte followed by a 24-bit big-endian value. 32BE counts as
// labelled too, so the model handles it exactly as AM824.
bool Labelled(int f) {
  return f == kRef32Be || f == kRefAm824;
}
// Bits of the sample value (a labelled sample carries 24).
int ValueBits(int f) {
  return f == kRef32Le ? 32 : Labelled(f) ? 24 : Size(f) * 8;
}

// Integer division in C++ truncates toward zero, so a negative inexact quotient is moved down by
// one. For -0x8000 / 0x10000 the raw quotient is 0 and the result -1, which is why half of a
// 16-bit -1 stays -1.
int64_t FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return int64_t(q);
}

// Takes 64 bits so that a sum of two 32-bit samples or a scaled sample arrives unwrapped and can
// still be seen to be out of range.
int64_t Clamp32(int64_t x) {
  return x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : x;
}

// The sample as a left-justified 32-bit value, exactly.
int64_t Decode(int f, const uint8_t* p) {
  // Skips the label if there is one, then gathers the value bytes from most to least significant.
  // For 24-bit 12 34 56 in big-endian order this gives 0x123456, and 0x12345600 after
  // justification.
  const int bits = ValueBits(f);
  const uint8_t* value = Labelled(f) ? p + 1 : p;
  const bool bigEndian = f == kRef16Be || f == kRef24Be || Labelled(f);
  int64_t unsignedValue = 0;
  for (int i = 0; i < bits / 8; ++i) {
    const int64_t byte = bigEndian ? value[i] : value[bits / 8 - 1 - i];
    unsignedValue = unsignedValue * 256 + byte;
  }
  const int64_t range = int64_t(1) << bits;
  // Undoes two's complement by hand: the 16-bit pattern 0x9000 is 36864, at least half of 65536,
  // so it stands for -28672. The 64-bit type leaves room for a range of 2^32 in the 32-bit format.
  const int64_t sample = unsignedValue >= range / 2 ? unsignedValue - range : unsignedValue;
  return sample * (int64_t(1) << (32 - bits));
}

// Writes the top bits of r (in the int32 range); a labelled format gets `label` first.
void Encode(int f, int64_t r, uint8_t label, uint8_t* p) {
  const int bits = ValueBits(f);
  // Dropping the low bits rounds toward minus infinity, not toward zero: 0xFFFF8000 is -32768,
  // which becomes -1 in 16 bits and is stored as FF FF.
  const int64_t top = FloorDiv(r, __int128(1) << (32 - bits));
  // The mask keeps the two's complement bits that fit the format, so a negative top loses its sign
  // extension.
  const uint64_t pattern = uint64_t(top) & ((uint64_t(1) << bits) - 1);
  uint8_t* value = Labelled(f) ? p + 1 : p;
  if (Labelled(f)) p[0] = label;
  const bool bigEndian = f == kRef16Be || f == kRef24Be || Labelled(f);
  for (int i = 0; i < bits / 8; ++i) {
    const int shift = bigEndian ? (bits / 8 - 1 - i) * 8 : i * 8;
    value[i] = uint8_t(pattern >> shift);
  }
}

// What one member should leave in one destination sample.
Bytes Expected(int s, int d, bool mix, bool gainFamily, uint64_t gain, const uint8_t* source,
               const uint8_t* destination) {
  // Starts from the current destination bytes, so a case that writes nothing returns them
  // unchanged, and works on a copy so the mix below can still read the original.
  Bytes out(destination, destination + Size(d));
  // Plain overwrites between labelled formats must bypass Decode and Encode, which would replace
  // the source's label with 0x40. For 32LE to 32LE both routes give the same bytes.
  if (!gainFamily && !mix && ((s == kRef32Le && d == kRef32Le) || (Labelled(s) && Labelled(d)))) {
    std::memcpy(out.data(), source, 4);  // four bytes move as they are
    return out;
  }
  // Zero gain is a case of its own because of the label. Overwriting clears all bytes, where the
  // general path would write 0x40 first, and mixing leaves even the destination's label alone.
  if (gainFamily && gain == 0) {
    if (!mix) std::fill(out.begin(), out.end(), 0);
    return out;
  }
  int64_t r = Decode(s, source);
  // Gain is fixed point with 32 fraction bits, and adding 2^31 before the floor rounds halves up.
  // At 0x80000000 (0.5) a value of 3 becomes 2 and -3 becomes -1. An AM824 value 01 02 03 is
  // widened to 0x01020300, halved to 0x00810180 and stored as 00 81 01. The product needs 128
  // bits.
  if (gainFamily)
    r = Clamp32(FloorDiv(__int128(r) * gain + (__int128(1) << 31), __int128(1) << 32));
  // The scaled sample is already clamped when it is added, and the sum is clamped again. Doubling
  // 16-bit 0x7000 gives 0x7FFFFFFF, and adding a destination of 0x8000 then leaves -1. With one
  // clamp at the end the result would be 0x6000.
  if (mix) r = Clamp32(Decode(d, destination) + r);
  // In a plain mix, 16BE and 24BE sources leave the label of a labelled destination as it was. The
  // other paths that reach Encode write 0x40. Encode ignores this argument for unlabelled
  // destinations.
  const bool keepLabel = !gainFamily && mix && (s == kRef16Be || s == kRef24Be);
  Encode(d, r, keepLabel ? destination[0] : 0x40, out.data());
  return out;
}

// Samples worth trying in a format: extremes, small values around zero, and random bytes.
Bytes SampleBytes(int f, std::mt19937& random, int index) {
  Bytes sample(size_t(Size(f)));
  const int64_t extremes[] = {INT32_MAX, INT32_MIN, 0, -1, 1};
  // Indexes 0 to 4 pick an extreme and higher ones give random bytes, so callers passing k % 10
  // get half of each. Index 2 is the zero sample.
  if (index < 5) {
    const int64_t value = extremes[index];
    // -1 and 1 as the smallest step of the format.
    const int64_t step = int64_t(1) << (32 - ValueBits(f));
    // A raw 1 would be cut to 0 in formats under 32 bits, so it is scaled to one step first:
    // 0x10000 for 16 bits, which encodes as 1. The label byte is random to show whether it is
    // carried over or replaced.
    Encode(f, value == -1 || value == 1 ? value * step : value, uint8_t(random()), sample.data());
  } else {
    for (auto& b : sample) b = uint8_t(random());
  }
  return sample;
}

// Gains 0x7FFFFFFF00000001 and 0x8000000000000000 are the largest that the block loops scale
// and the smallest that they leave to the scalar loops.
constexpr uint64_t kGains[] = {
    0,          0x80000000, kUnityGain,  0x140000000,        0x200000000,
    0x00000001, 0xFFFFFFFF, 0x3B9ACA07F, 0x7FFFFFFF00000001, 0x8000000000000000};

// ---- Tests ----

enum Mode { kPlain, kPlainMix, kGain, kGainMix };

// One sample converted by one function, with source and destination given as format codes rather
// than RefFormat indexes. The gain is read only in the two gain modes, and `before` matters to the
// result when mixing or when a converter keeps destination bytes.
struct WorkedCase {
  const char* what;
  uint32_t source;
  uint32_t destination;
  Mode mode;
  uint64_t gain;
  const char* sample;  // bytes in hex
  const char* before;
  const char* after;
};

// Each strtoul call skips the space before a number and leaves `end` behind it. The loop ends when
// a number is directly followed by the NUL, so the text must not end in a space, and Hex output
// cannot be passed in as it is.
Bytes FromHex(const char* text) {
  Bytes bytes;
  for (const char* p = text; *p != 0;) {
    char* end = nullptr;
    bytes.push_back(uint8_t(std::strtoul(p, &end, 16)));
    p = end;
  }
  return bytes;
}

// Gains of 0.5 and 2.0, where 1.0 is 2^32.
constexpr uint64_t kHalf = 0x80000000;
constexpr uint64_t kTwo = 0x200000000;

// clang-format off
const WorkedCase kWorkedCases[] = {
    {"x0.5 of 0x4000", k16LE, k16LE, kGain, kHalf, "00 40", "00 00", "00 20"},
    {"x0.5 of 1 rounds at 32 bits", k16LE, k16LE, kGain, kHalf, "01 00", "09 09", "00 00"},
    {"x0.5 of -1 stays -1", k16LE, k16LE, kGain, kHalf, "FF FF", "00 00", "FF FF"},
    {"x2.0 of 0x7000 saturates", k16LE, k16LE, kGain, kTwo, "00 70", "00 00", "FF 7F"},
    {"x1.25 of 0x7FFF saturates", k16LE, k16LE, kGain, 0x140000000, "FF 7F", "00 00", "FF 7F"},
    {"x2.0 of -0x7000 saturates", k16LE, k16LE, kGain, kTwo, "00 90", "00 00", "00 80"},
    {"0x7000 + 0x7000 saturates", k16LE, k16LE, kPlainMix, 0, "00 70", "00 70", "FF 7F"},
    {"0x7FFF + 1 saturates", k16LE, k16LE, kPlainMix, 0, "01 00", "FF 7F", "FF 7F"},
    {"0x8000 + -1 saturates", k16LE, k16LE, kPlainMix, 0, "FF FF", "00 80", "00 80"},
    {"16BE 7FFF + 1 saturates", k16BE, k16BE, kPlainMix, 0, "00 01", "7F FF", "7F FF"},
    {"24BE into 16BE saturates", k24BE, k16BE, kPlainMix, 0, "80 00 00", "80 00", "80 00"},
    {"24LE into 16LE saturates", k24LE, k16LE, kPlainMix, 0, "00 00 7F", "00 7F", "FF 7F"},
    {"16LE to 24BE", k16LE, k24BE, kPlain, 0, "34 12", "09 09 09", "12 34 00"},
    {"24LE to AM824, label 0x40", k24LE, kAM824, kPlain, 0, "56 34 12", "00 00 00 00",
     "40 12 34 56"},
    {"32LE to 16LE truncates", k32LE, k16LE, kPlain, 0, "FF FF 34 12", "00 00", "34 12"},
    {"truncation rounds down", k32LE, k16LE, kPlain, 0, "00 80 FF FF", "00 00", "FF FF"},
    {"x0.5 of 3 rounds half up", k32LE, k32LE, kGain, kHalf, "03 00 00 00", "00 00 00 00",
     "02 00 00 00"},
    {"x0.5 of -3 rounds half up", k32LE, k32LE, kGain, kHalf, "FD FF FF FF", "00 00 00 00",
     "FF FF FF FF"},
    {"AM824 copy keeps its label", kAM824, kAM824, kPlain, 0, "81 01 02 03", "00 00 00 00",
     "81 01 02 03"},
    {"32BE to AM824 keeps the label", k32BE, kAM824, kPlain, 0, "81 01 02 03", "00 00 00 00",
     "81 01 02 03"},
    {"AM824 x0.5 writes label 0x40", kAM824, kAM824, kGain, kHalf, "81 01 02 03", "00 00 00 00",
     "40 00 81 01"},
    {"x0 overwrite clears the label", kAM824, kAM824, kGain, 0, "81 01 02 03", "81 11 22 33",
     "00 00 00 00"},
    {"x0 mix leaves the destination", k16LE, k16LE, kGainMix, 0, "34 12", "78 56", "78 56"},
    {"16BE into AM824 keeps the label", k16BE, kAM824, kPlainMix, 0, "01 00", "81 00 00 05",
     "81 01 00 05"},
    {"24BE into 32BE saturates", k24BE, k32BE, kPlainMix, 0, "7F FF FF", "81 00 00 01",
     "81 7F FF FF"},
    {"AM824 mix saturates, label 0x40", kAM824, kAM824, kPlainMix, 0, "81 7F FF FF",
     "22 00 00 01", "40 7F FF FF"},
    {"16BE into 24BE keeps the low byte", k16BE, k24BE, kPlainMix, 0, "00 01", "00 00 AB",
     "00 01 AB"},
};
// clang-format on

TEST(LeafConvertersTest, WorkedValues) {
  // Does not use the reference model, so a mistake shared by the model and the converters would
  // still show against these literal bytes. The strides equal the sample sizes and the count is 1.
  for (const WorkedCase& c : kWorkedCases) {
    SCOPED_TRACE(c.what);
    const Bytes sample = FromHex(c.sample);
    Bytes out = FromHex(c.before);
    const bool mix = c.mode == kPlainMix || c.mode == kGainMix;
    if (c.mode == kGain || c.mode == kGainMix) {
      GainConvertFn member = SelectGainConverter(c.source, c.destination, mix);
      ASSERT_NE(member, nullptr);
      EXPECT_EQ(member(sample.data(), sample.size(), out.data(), out.size(), 1, c.gain), 0);
    } else {
      SampleConvertFn member = SelectConverter(c.source, c.destination, mix);
      ASSERT_NE(member, nullptr);
      EXPECT_EQ(member(sample.data(), sample.size(), out.data(), out.size(), 1), 0);
    }
    EXPECT_EQ(Hex(out), Hex(FromHex(c.after)));
  }
}

// The instruction-set levels this processor runs.
std::vector<ConverterIsa> HostLevels() {
  std::vector<ConverterIsa> levels;
  // Relies on the levels being numbered from 0 without holes, each host also running the levels
  // below its own. The bound is inclusive, so the host's own level is tested.
  for (uint32_t level = 0; level <= uint32_t(HostConverterIsa()); ++level) {
    levels.push_back(ConverterIsa(level));
  }
  return levels;
}

// One member at one level over `count` samples `gap` bytes apart, the destination starting
// `offset` bytes into its buffer, against the reference model: the destination holds the
// model's bytes, the gaps, the bytes before it and the source are untouched.
struct MemberCase {
  // Source and destination are RefFormat indexes here, translated through kCodes when a function
  // is selected. The gap is added to both strides, the offset applies to the destination alone,
  // and the gain is unused unless gainFamily is set.
  ConverterIsa isa;
  int source;
  int destination;
  bool mix;
  bool gainFamily;
  uint64_t gain;
  size_t gap;
  size_t offset;
  uint32_t count;
};

::testing::AssertionResult MatchesModel(const MemberCase& c, std::mt19937& random) {
  constexpr uint8_t kGuard = 0xA5;
  const int s = c.source;
  const int d = c.destination;
  const size_t sourceStride = size_t(Size(s)) + c.gap;
  const size_t destinationStride = size_t(Size(d)) + c.gap;
  // Filling with the guard value first means that whatever the samples do not cover, gaps and
  // leading bytes, holds a known value to check afterwards.
  Bytes source(sourceStride * c.count, kGuard);
  Bytes buffer(c.offset + destinationStride * c.count, kGuard);
  uint8_t* destination = buffer.data() + c.offset;
  for (uint32_t k = 0; k < c.count; ++k) {
    Bytes a = SampleBytes(s, random, int(k % 10));
    // The destination index moves at half the speed of the source index, so the pairing changes
    // from sample to sample. At k = 0 both are the maximum, which overflows upward when mixed, and
    // at k = 3 the smallest negative step meets the minimum, which overflows downward.
    Bytes b = SampleBytes(d, random, int((k / 2) % 10));
    std::memcpy(&source[k * sourceStride], a.data(), a.size());
    std::memcpy(&destination[k * destinationStride], b.data(), b.size());
  }
  // Copied with its guard bytes, so comparing whole strides later checks the gap after a sample
  // along with the sample itself.
  Bytes expected(destination, destination + destinationStride * c.count);
  for (uint32_t k = 0; k < c.count; ++k) {
    Bytes one = Expected(s, d, c.mix, c.gainFamily, c.gain, &source[k * sourceStride],
                         &destination[k * destinationStride]);
    std::memcpy(&expected[k * destinationStride], one.data(), one.size());
  }
  const Bytes sourceBefore = source;
  if (c.gainFamily) {
    GainConvertFn member = SelectGainConverter(kCodes[s], kCodes[d], c.mix, c.isa);
    if (member == nullptr) return ::testing::AssertionFailure() << "no member";
    member(source.data(), sourceStride, destination, destinationStride, c.count, c.gain);
  } else {
    SampleConvertFn member = SelectConverter(kCodes[s], kCodes[d], c.mix, c.isa);
    if (member == nullptr) return ::testing::AssertionFailure() << "no member";
    member(source.data(), sourceStride, destination, destinationStride, c.count);
  }
  if (source != sourceBefore) return ::testing::AssertionFailure() << "source changed";
  for (size_t b = 0; b < c.offset; ++b) {
    if (buffer[b] != kGuard) return ::testing::AssertionFailure() << "byte before touched";
  }
  for (uint32_t k = 0; k < c.count; ++k) {
    // The slice runs to the start of the next sample, which is what brings the gap bytes into the
    // comparison.
    const Bytes got(&destination[k * destinationStride], &destination[(k + 1) * destinationStride]);
    const Bytes want(&expected[k * destinationStride], &expected[(k + 1) * destinationStride]);
    if (got != want) {
      return ::testing::AssertionFailure()
             << "sample " << k << " of source "
             << Hex(Bytes(&source[k * sourceStride], &source[k * sourceStride + size_t(Size(s))]))
             << ": got " << Hex(got) << ", want " << Hex(want);
    }
  }
  return ::testing::AssertionSuccess();
}

// Buffer layouts every member is checked in.
struct Layout {
  // The gap is in bytes between samples, and 0 means packed. The offset shifts the destination's
  // start away from the alignment of its allocation.
  const char* what;
  size_t gap;
  size_t offset;
  uint32_t count;
};
// A count of 53 is 3 * 16 + 5, leaving five samples after the blocks. A count of 19 is 16 + 3, so
// once more than three samples are spent on alignment no full block of 16 remains.
const Layout kLayouts[] = {
    {"packed: three 16-sample blocks and an odd tail", 0, 0, 53},
    {"packed, a few samples before the destination is aligned", 0, 4, 53},
    {"packed, short: alignment leaves less than a block", 0, 4, 19},
    {"interleaved", 3, 0, 53},
};

// Every one of the 196 members, at every level the host runs, in every layout, against the
// reference model.
TEST(LeafConvertersTest, EveryMemberMatchesTheReferenceModel) {
  // The 196 members are 7 sources times 7 destinations, with and without mixing, with and without
  // gain.
  std::mt19937 random(1234);
  for (ConverterIsa isa : HostLevels()) {
    for (int s = 0; s < kRefFormats; ++s) {
      for (int d = 0; d < kRefFormats; ++d) {
        for (bool mix : {false, true}) {
          for (bool gainFamily : {false, true}) {
            for (uint64_t gain : kGains) {
              // Plain converters take no gain, so one pass through the gain list is enough for
              // them.
              if (!gainFamily && gain != kUnityGain) continue;
              for (const Layout& layout : kLayouts) {
                const MemberCase c{.isa = isa,
                                   .source = s,
                                   .destination = d,
                                   .mix = mix,
                                   .gainFamily = gainFamily,
                                   .gain = gain,
                                   .gap = layout.gap,
                                   .offset = layout.offset,
                                   .count = layout.count};
                EXPECT_TRUE(MatchesModel(c, random))
                    << kNames[s] << " to " << kNames[d] << " at level " << uint32_t(isa)
                    << (mix ? ", mix" : ", overwrite")
                    << (gainFamily ? ", gain " + std::to_string(gain) : ", plain") << ", "
                    << layout.what;
              }
            }
          }
        }
      }
    }
  }
}

// The frame-wise gain members, every pair at every level, against the reference model:
// frames whose channels are packed but which lie apart (a few bytes between frames); 16 and
// 37 channels (whole windows of 16, and a last window that overlaps the one before); gains
// below 1.0 only; one gain per channel drawn from kGains, once with gains the block loops do
// not take in the first window and in the last; and 1.0 throughout.
TEST(LeafConvertersTest, FrameWiseMembersMatchTheReferenceModel) {
  std::mt19937 random(4321);
  constexpr uint32_t kFrames = 5;
  constexpr size_t kGap = 5;
  for (ConverterIsa isa : HostLevels()) {
    for (int s = 0; s < kRefFormats; ++s) {
      for (int d = 0; d < kRefFormats; ++d) {
        for (bool mix : {false, true}) {
          for (uint32_t channels : {16u, 37u}) {
            for (int pattern = 0; pattern < 4; ++pattern) {
              std::vector<uint64_t> gains(channels);
              for (uint32_t c = 0; c < channels; ++c) {
                // A 32-bit random number is below 2^32 and therefore below 1.0. The modulus 9
                // leaves out the tenth gain, 0x8000000000000000, so pattern 1 holds only gains
                // that the block loops can scale.
                gains[c] = pattern == 0   ? uint64_t(random())
                           : pattern == 3 ? kUnityGain
                                          : kGains[(c + pattern) % 9];
              }
              // Channel 3 lies in the first window of 16. The last channel lies in the final one,
              // which for 37 channels covers 21 to 36.
              if (pattern == 2) gains[3] = gains[channels - 1] = 0x8000000000000000;
              const size_t sourceStride = channels * Size(s) + kGap;
              const size_t destinationStride = channels * Size(d) + kGap;
              Bytes source(sourceStride * kFrames);
              Bytes destination(destinationStride * kFrames);
              for (auto& b : source) b = uint8_t(random());
              for (auto& b : destination) b = uint8_t(random());
              for (uint32_t k = 0; k < kFrames * channels; ++k) {
                const Bytes a = SampleBytes(s, random, int(k % 10));
                const Bytes b = SampleBytes(d, random, int((k / 3) % 10));
                // The running index splits into a frame and a channel: with 37 channels, k = 40 is
                // channel 3 of frame 1. The gap is part of the frame stride, so it falls after the
                // last channel and never between two.
                std::memcpy(&source[k / channels * sourceStride + k % channels * Size(s)], a.data(),
                            a.size());
                std::memcpy(&destination[k / channels * destinationStride + k % channels * Size(d)],
                            b.data(), b.size());
              }
              // Holds the random gap bytes as well, so the comparison of whole buffers also finds
              // a write between frames.
              Bytes expected = destination;
              for (uint32_t f = 0; f < kFrames; ++f) {
                for (uint32_t c = 0; c < channels; ++c) {
                  uint8_t* at = &expected[f * destinationStride + c * Size(d)];
                  // A channel at exactly 1.0 is expected to behave like the plain converter, not
                  // like a gain converter at 1.0. From AM824 to AM824 without mixing it therefore
                  // keeps the source's label, where the gain family would write 0x40.
                  const Bytes one = Expected(s, d, mix, gains[c] != kUnityGain, gains[c],
                                             &source[f * sourceStride + c * Size(s)], at);
                  std::memcpy(at, one.data(), one.size());
                }
              }
              FrameGainConvertFn member = SelectFrameGainConverter(kCodes[s], kCodes[d], mix, isa);
              ASSERT_NE(member, nullptr);
              EXPECT_EQ(member(source.data(), sourceStride, destination.data(), destinationStride,
                               kFrames, channels, gains.data()),
                        0);
              EXPECT_EQ(Hex(destination), Hex(expected))
                  << kNames[s] << " to " << kNames[d] << " at level " << uint32_t(isa)
                  << (mix ? ", mix, " : ", overwrite, ") << channels << " channels, pattern "
                  << pattern;
            }
          }
        }
      }
    }
  }
}

// Tries each unsupported code as source and as destination against all seven supported ones, where
// selection must return null. The AM824 checks compare function pointers, so both codes must lead
// to the very same function, not just to equal results.
TEST(LeafConvertersTest, SelectionCoversTheSevenFormatsOnly) {
  const uint32_t unconvertible[] = {SAMPLE_FORMAT_FLOAT, SAMPLE_FORMAT_INVALID, 0x80000000,
                                    0x12345678};
  for (uint32_t code : kCodes) {
    for (uint32_t bad : unconvertible) {
      EXPECT_EQ(SelectConverter(code, bad, false), nullptr);
      EXPECT_EQ(SelectConverter(bad, code, true), nullptr);
      EXPECT_EQ(SelectGainConverter(code, bad, true), nullptr);
      EXPECT_EQ(SelectGainConverter(bad, code, false), nullptr);
    }
    // AM824 on either side selects exactly what 32BE selects.
    for (bool mix : {false, true}) {
      EXPECT_EQ(SelectConverter(code, kAM824, mix), SelectConverter(code, k32BE, mix));
      EXPECT_EQ(SelectConverter(kAM824, code, mix), SelectConverter(k32BE, code, mix));
      EXPECT_EQ(SelectGainConverter(code, kAM824, mix), SelectGainConverter(code, k32BE, mix));
      EXPECT_EQ(SelectGainConverter(kAM824, code, mix), SelectGainConverter(k32BE, code, mix));
    }
  }
}

TEST(LeafConvertersTest, PeakMetersMatchTheReferenceModel) {
  std::mt19937 random(99);
  for (int f = 0; f < kRefFormats; ++f) {
    SCOPED_TRACE(kNames[f]);
    PeakMeterFn meter = SelectPeakMeter(kCodes[f]);
    ASSERT_NE(meter, nullptr);
    // One byte more than the sample, so a meter that ignores its stride reads misplaced samples.
    const size_t stride = size_t(Size(f)) + 1;
    Bytes samples(stride * 40);
    uint32_t expected = 5;
    for (int k = 0; k < 40; ++k) {
      Bytes one = SampleBytes(f, random, k % 10);
      std::memcpy(&samples[size_t(k) * stride], one.data(), one.size());
      const int64_t v = Decode(f, one.data());
      // A negative value counts as -v - 1, so the minimum gives 0x7FFFFFFF and every peak fits in
      // 31 bits. The starting 5 takes part in the maximum, since a meter continues from what its
      // cell holds.
      expected = std::max<uint32_t>(expected, uint32_t(v < 0 ? -v - 1 : v));
    }
    uint32_t cell = 5;
    meter(samples.data(), stride, &cell, 40);
    EXPECT_EQ(cell, expected);
    // The cell is never lowered.
    cell = 0xFFFFFFFF;
    meter(samples.data(), stride, &cell, 40);
    EXPECT_EQ(cell, 0xFFFFFFFFu);
  }
  EXPECT_EQ(SelectPeakMeter(SAMPLE_FORMAT_FLOAT), nullptr);
}

// MeasurePeaks at every level against the reference model, for groups of every width the
// whole-frame paths take (1, 2, 4, 8 channels; 16 and more) and some they do not, runs at the
// start, middle and end of their group, frame counts with and without a tail after the last
// whole block. Cells start at a value some channels exceed and others do not.
TEST(LeafConvertersTest, MeasurePeaksMatchesTheReferenceModel) {
  std::mt19937 random(77);
  // Length channels starting at channel `first` of an interleaved group. First plus length must
  // not exceed channels.
  struct RunCase {
    uint32_t channels;
    uint32_t first;
    uint32_t length;
  };
  const RunCase kRuns[] = {{1, 0, 1},   {2, 1, 1},   {3, 0, 3},   {4, 1, 2},
                           {8, 0, 8},   {8, 5, 3},   {16, 0, 16}, {20, 2, 17},
                           {32, 0, 32}, {32, 30, 2}, {32, 7, 9},  {11, 3, 5}};
  for (ConverterIsa isa : HostLevels()) {
    for (int f = 0; f < kRefFormats; ++f) {
      for (const RunCase& r : kRuns) {
        for (uint32_t frames : {1u, 7u, 33u}) {
          Bytes buffer(size_t(frames) * r.channels * Size(f));
          for (size_t k = 0; k < buffer.size(); k += Size(f)) {
            // Mostly small samples, so that cells keep their start value in some channels.
            Bytes one = SampleBytes(f, random, random() % 4 == 0 ? int(random() % 10) : 2);
            if (random() % 3 == 0) {
              const int64_t small = int64_t(random() % 4096) - 2048;
              Encode(f, small << (32 - ValueBits(f)), 0x40, one.data());
            }
            std::memcpy(&buffer[k], one.data(), one.size());
          }
          // In 24-bit formats this equals 768 steps, so the small values land on both sides of it.
          // In 32LE they stay below it, and only the other samples can raise a cell.
          const uint32_t start = 0x30000;
          std::vector<uint32_t> expected(r.length, start);
          for (uint32_t k = 0; k < r.length; ++k) {
            for (uint32_t frame = 0; frame < frames; ++frame) {
              const int64_t v =
                  Decode(f, &buffer[(size_t(frame) * r.channels + r.first + k) * Size(f)]);
              expected[k] = std::max<uint32_t>(expected[k], uint32_t(v < 0 ? -v - 1 : v));
            }
          }
          std::vector<uint32_t> peaks(r.length, start);
          const ChannelRun run{kCodes[f], r.channels, r.first, r.length, 0};
          ASSERT_EQ(MeasurePeaks(frames, run, buffer.data(), peaks.data(), isa), kResultOk);
          EXPECT_EQ(peaks, expected)
              << kNames[f] << " at level " << uint32_t(isa) << ", channels " << r.first << "+"
              << r.length << " of " << r.channels << ", " << frames << " frames";
        }
      }
    }
  }
}

TEST(LeafConvertersTest, PeakWorkedValues) {
  uint32_t cell = 0;
  const uint8_t small[] = {0x01, 0x00, 0xFF, 0xFF};  // 16LE 1 and -1
  SelectPeakMeter(k16LE)(small, 2, &cell, 2);
  // The 1 widens to 0x10000, while -1 widens to -0x10000 and counts as 0xFFFF, so the positive
  // sample sets the peak.
  EXPECT_EQ(cell, 0x10000u);
  cell = 0;
  // The 32-bit minimum followed by the maximum. Both measure 0x7FFFFFFF, because the minimum
  // counts as 2^31 - 1.
  const uint8_t fullScale[] = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F};
  SelectPeakMeter(k32LE)(fullScale, 4, &cell, 1);
  EXPECT_EQ(cell, 0x7FFFFFFFu);
  SelectPeakMeter(k32LE)(fullScale + 4, 4, &cell, 1);
  EXPECT_EQ(cell, 0x7FFFFFFFu);
}

TEST(LeafConvertersTest, MeasurePeaksWalksTheRunInsideItsGroup) {
  // Three interleaved 16LE channels, two frames; the run is channels 1 and 2.
  const int16_t frames[] = {30000, 100, -200, -30000, -5, 7};
  uint32_t peaks[2] = {0, 0};
  const ChannelRun run{k16LE, 3, 1, 2, 0};
  EXPECT_EQ(MeasurePeaks(2, run, frames, peaks), kResultOk);
  EXPECT_EQ(peaks[0], uint32_t(100) << 16);
  // Channel 2 holds -200 and 7. The louder one is negative, hence 200 * 65536 - 1.
  EXPECT_EQ(peaks[1], (uint32_t(200) << 16) - 1);

  // With zero frames null pointers are accepted, but with frames to read a null sample buffer is
  // an invalid argument.
  EXPECT_EQ(MeasurePeaks(0, run, nullptr, nullptr), kResultOk);
  EXPECT_EQ(MeasurePeaks(2, run, nullptr, peaks), kResultInvalidArg);
  EXPECT_EQ(MeasurePeaks(2, ChannelRun{SAMPLE_FORMAT_FLOAT, 3, 1, 2, 0}, frames, peaks),
            kResultInvalidArg);
  // First 2 plus length 2 reaches channel index 3, one past the end of a three-channel group, so
  // the run is rejected.
  EXPECT_EQ(MeasurePeaks(2, ChannelRun{k16LE, 3, 2, 2, 0}, frames, peaks), kResultInvalidArg);
}

}  // namespace
}  // namespace cadrel
