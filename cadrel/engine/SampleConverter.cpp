// SampleConverter.cpp: the converter ring, run conversion and group-list conversion.
#include "cadrel/engine/SampleConverter.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

namespace cadrel {
namespace {

uint64_t Min(uint64_t a, uint64_t b) {
  return a < b ? a : b;
}

const uint8_t* Bytes(const void* p) {
  return static_cast<const uint8_t*>(p);
}
uint8_t* Bytes(void* p) {
  return static_cast<uint8_t*>(p);
}

bool CoversGroup(const ChannelRun& run) {
  return run.firstChannel == 0 && run.length == run.groupChannelCount;
}

bool FitsGroup(const ChannelRun& run) {
  return uint64_t(run.firstChannel) + run.length <= run.groupChannelCount;
}

ChannelRun RunAt(const ChannelGroup& group, uint32_t first, uint32_t length) {
  return {group.format, uint32_t(group.channelCount), first, length, 0};
}

// Set bits of a word, without relying on a population-count instruction.
uint32_t CountBits(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

// Runs that leave channels of their group out are converted channel by channel, each channel's
// samples a frame apart. One pass per channel over every frame would stream the whole buffer
// through the cache once per channel; passes over tiles of frames whose bytes (both sides)
// fit in 16 KB find the tile still in the first-level cache.
constexpr uint64_t kTileBytes = 16 * 1024;
constexpr uint32_t kFrameWiseChannels = 16;
constexpr uint64_t kMinTileFrames = 16;

// Gains of a run converted at unity, for the frame-wise member.
constexpr std::array<uint64_t, kMaxGroupChannels> kUnityGains = [] {
  std::array<uint64_t, kMaxGroupChannels> gains{};
  for (uint64_t& gain : gains) gain = kUnityGain;
  return gains;
}();

uint32_t TileFrames(uint32_t frames, uint64_t sourceFrameBytes, uint64_t destinationFrameBytes) {
  const uint64_t fit = kTileBytes / (sourceFrameBytes + destinationFrameBytes);
  return uint32_t(Min(frames, fit > kMinTileFrames ? fit : kMinTileFrames));
}

}  // namespace

// ---- PoolAllocator ----

void* PoolAllocator::Allocate(size_t bytes, void** handle) {
  void* block = kernel::AllocatePool(m_type, bytes, m_tag);
  *handle = block;
  return block;
}

void PoolAllocator::Free(void* handle) {
  kernel::FreePool(handle, m_tag);
}

// ---- Group lists ----

EngineResult ValidateGroupList(const ChannelGroupList& list) {
  if (list.count > kMaxChannelGroups || (list.count > 0 && list.groups == nullptr)) {
    return kResultInvalidArg;
  }
  for (uint64_t g = 0; g < list.count; ++g) {
    const ChannelGroup& group = list.groups[g];
    if (!IsConvertibleFormat(group.format)) return kResultInvalidArg;
    if (group.channelCount == 0 || group.channelCount > kMaxGroupChannels) return kResultInvalidArg;
    const uint32_t present = uint32_t((uint64_t(1) << group.channelCount) - 1);
    if (CountBits(group.mask & present) != group.maskedChannelCount) {
      return kResultInvalidArg;
    }
  }
  return kResultOk;
}

// ---- Runs ----

namespace {

// ConvertRun once its arguments are known to be sound: runs of one length that fit their
// groups, convertible formats, both bases present, at least one frame.
EngineResult ConvertSoundRun(ConverterIsa isa, uint32_t frames, bool mix, const ChannelRun& source,
                             const void* sourceBase, const ChannelRun& destination,
                             void* destinationBase, const uint64_t* gains) {
  const SampleConvertFn plain = SelectConverter(source.format, destination.format, mix, isa);

  bool unity = true;
  bool uniform = true;
  if (gains != nullptr) {
    for (uint32_t k = 0; k < source.length; ++k) {
      unity = unity && gains[k] == kUnityGain;
      uniform = uniform && gains[k] == gains[0];
    }
  }
  // Every format with a plain member has gain members too.
  const GainConvertFn withGain =
      unity ? nullptr : SelectGainConverter(source.format, destination.format, mix, isa);
  const size_t sourceStride = source.FrameBytes();
  const size_t destinationStride = destination.FrameBytes();
  const uint8_t* from = Bytes(sourceBase) + source.FirstSampleOffset();
  uint8_t* to = Bytes(destinationBase) + destination.FirstSampleOffset();

  const bool wholeGroups = CoversGroup(source) && CoversGroup(destination);
  // Same format, whole groups of one width, overwrite: the bytes move as they are.
  if (unity && !mix && source.format == destination.format && wholeGroups) {
    std::memcpy(destinationBase, sourceBase, size_t(frames) * sourceStride);
    return kResultOk;
  }
  // Both runs cover their whole groups: every sample of the run uses the same member, and
  // the samples lie packed, frame after frame, so one call converts them all.
  const uint64_t samples = uint64_t(frames) * source.length;
  if (uniform && wholeGroups && samples <= UINT32_MAX) {
    if (unity)
      return plain(from, source.SampleBytes(), to, destination.SampleBytes(), uint32_t(samples));
    return withGain(from, source.SampleBytes(), to, destination.SampleBytes(), uint32_t(samples),
                    gains[0]);
  }
  // A long run: its samples lie packed inside each frame, and the frame-wise member takes
  // every frame at once, a gain per channel.
  if (source.length >= kFrameWiseChannels) {
    const FrameGainConvertFn frameWise =
        SelectFrameGainConverter(source.format, destination.format, mix, isa);
    return frameWise(from, sourceStride, to, destinationStride, frames, source.length,
                     unity ? kUnityGains.data() : gains);
  }
  const uint32_t tile =
      source.length > 1 ? TileFrames(frames, sourceStride, destinationStride) : frames;
  for (uint32_t start = 0; start < frames; start += tile) {
    const uint32_t count = uint32_t(Min(tile, frames - start));
    for (uint32_t k = 0; k < source.length; ++k) {
      const uint8_t* channelFrom = from + start * sourceStride + size_t(k) * source.SampleBytes();
      uint8_t* channelTo = to + start * destinationStride + size_t(k) * destination.SampleBytes();
      if (gains == nullptr || gains[k] == kUnityGain) {
        plain(channelFrom, sourceStride, channelTo, destinationStride, count);
      } else {
        withGain(channelFrom, sourceStride, channelTo, destinationStride, count, gains[k]);
      }
    }
  }
  return kResultOk;
}

// ---- Planar spans ----
//
// A client's planar buffers are a list of single-channel groups. Paired with the run of an
// interleaved group, each would be a stretch of its own, converted one channel at a time with
// its samples a frame apart on the interleaved side. A row of such groups (one format, every
// buffer present) is taken as one span instead: tiles of its frames are transposed, bytes
// unchanged, into a small interleaved block in the planar side's format, which converts to or
// from the interleaved run through the packed paths; a mix into planar buffers first gathers
// their samples into the block. Every sample sees the same member as channel by channel.

// Bytes of the interleaved block (on the stack: the path runs at DISPATCH_LEVEL).
constexpr size_t kSpanBlockBytes = 2048;

// Rows of four samples of kBytes (2 or 4) bytes, each row in the low 4 * kBytes bytes of one
// XMM register.
template <size_t kBytes>
inline __m128i LoadRow(const uint8_t* p) {
  if constexpr (kBytes == 4) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}
template <size_t kBytes>
inline void StoreRow(uint8_t* p, __m128i row) {
  if constexpr (kBytes == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), row);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), row);
  }
}

// Four rows of four samples into four columns: row j of the result holds sample j of every
// row, bytes unchanged.
template <size_t kBytes>
inline void TransposeRows(__m128i (&r)[4]) {
  if constexpr (kBytes == 4) {
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);  // r0[0] r1[0] r0[1] r1[1]
    const __m128i t1 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]);  // r0[2] r1[2] r0[3] r1[3]
    const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t1);
    r[1] = _mm_unpackhi_epi64(t0, t1);
    r[2] = _mm_unpacklo_epi64(t2, t3);
    r[3] = _mm_unpackhi_epi64(t2, t3);
  } else {
    const __m128i a = _mm_unpacklo_epi16(r[0], r[1]);  // r0[0] r1[0] r0[1] r1[1] ..
    const __m128i b = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i low = _mm_unpacklo_epi32(a, b);   // columns 0 and 1
    const __m128i high = _mm_unpackhi_epi32(a, b);  // columns 2 and 3
    r[0] = low;
    r[1] = _mm_unpackhi_epi64(low, low);
    r[2] = high;
    r[3] = _mm_unpackhi_epi64(high, high);
  }
}

// Moves `frames` frames of `count` channels, from frame `first` of the planar buffers, between
// them and the interleaved block: into the block when the planar side is read-only (Planar =
// const uint8_t*), out of it otherwise. 2- and 4-byte samples go in squares of four channels
// by four frames through XMM registers; 3-byte samples, and what the squares leave, go one by
// one.
template <size_t kBytes, class Planar>
void MoveChannels(const Planar* channels, uint32_t first, uint32_t count, uint32_t frames,
                  uint8_t* block) {
  constexpr bool kToBlock = std::is_const_v<std::remove_pointer_t<Planar>>;
  const size_t frameBytes = size_t(count) * kBytes;
  const size_t offset = size_t(first) * kBytes;
  const auto one = [&](uint32_t channel, uint32_t frame) {
    uint8_t* interleaved = block + frame * frameBytes + channel * kBytes;
    if constexpr (kToBlock) {
      std::memcpy(interleaved, channels[channel] + offset + frame * kBytes, kBytes);
    } else {
      std::memcpy(channels[channel] + offset + frame * kBytes, interleaved, kBytes);
    }
  };
  const uint32_t squaredChannels = kBytes == 3 ? 0 : count / 4 * 4;
  const uint32_t squaredFrames = frames / 4 * 4;
  for (uint32_t c = 0; c < squaredChannels; c += 4) {
    const Planar planar[4] = {channels[c] + offset, channels[c + 1] + offset,
                              channels[c + 2] + offset, channels[c + 3] + offset};
    uint8_t* square = block + size_t(c) * kBytes;
    for (size_t at = 0; at < squaredFrames * kBytes; at += 4 * kBytes, square += 4 * frameBytes) {
      __m128i r[4];
      if constexpr (kToBlock) {
        for (int i = 0; i < 4; ++i) r[i] = LoadRow<kBytes>(planar[i] + at);
        TransposeRows<kBytes>(r);
        for (int j = 0; j < 4; ++j) StoreRow<kBytes>(square + j * frameBytes, r[j]);
      } else {
        for (int j = 0; j < 4; ++j) r[j] = LoadRow<kBytes>(square + j * frameBytes);
        TransposeRows<kBytes>(r);
        for (int i = 0; i < 4; ++i) StoreRow<kBytes>(planar[i] + at, r[i]);
      }
    }
    for (uint32_t f = squaredFrames; f < frames; ++f) {
      for (uint32_t i = 0; i < 4; ++i) one(c + i, f);
    }
  }
  for (uint32_t c = squaredChannels; c < count; ++c) {
    for (uint32_t f = 0; f < frames; ++f) one(c, f);
  }
}

// MoveChannels for samples of `sampleBytes` bytes.
template <class Planar>
void MovePlanar(uint32_t sampleBytes, const Planar* channels, uint32_t first, uint32_t count,
                uint32_t frames, uint8_t* block) {
  if (sampleBytes == 2) MoveChannels<2>(channels, first, count, frames, block);
  if (sampleBytes == 3) MoveChannels<3>(channels, first, count, frames, block);
  if (sampleBytes == 4) MoveChannels<4>(channels, first, count, frames, block);
}

// Runs step(first frame, frames, block, block run) over the tiles of `frames` frames that the
// block holds for `count` channels of `format` (2 to 32); stops at the first error.
template <class Step>
EngineResult ForEachBlockTile(uint32_t frames, uint32_t format, uint32_t count, Step step) {
  alignas(16) uint8_t block[kSpanBlockBytes];
  const ChannelRun blockRun{format, count, 0, count, 0};
  const uint32_t tile = uint32_t(kSpanBlockBytes / (size_t(count) * BytesPerSample(format)));
  for (uint32_t start = 0; start < frames; start += tile) {
    const EngineResult result = step(start, uint32_t(Min(tile, frames - start)), block, blockRun);
    if (result != kResultOk) return result;
  }
  return kResultOk;
}

// `count` planar channels of `format` into the interleaved run `destination` of that length.
EngineResult ConvertPlanarIn(ConverterIsa isa, uint32_t frames, bool mix, uint32_t format,
                             const uint8_t* const* channels, uint32_t count,
                             const ChannelRun& destination, uint8_t* destinationBase,
                             const uint64_t* gains) {
  return ForEachBlockTile(
      frames, format, count,
      [&](uint32_t start, uint32_t n, uint8_t* block, const ChannelRun& blockRun) {
        MovePlanar(BytesPerSample(format), channels, start, count, n, block);
        return ConvertSoundRun(isa, n, mix, blockRun, block, destination,
                               destinationBase + size_t(start) * destination.FrameBytes(), gains);
      });
}

// The interleaved run `source` into `count` planar channels of `format`.
EngineResult ConvertPlanarOut(ConverterIsa isa, uint32_t frames, bool mix, const ChannelRun& source,
                              const uint8_t* sourceBase, uint32_t format, uint8_t* const* channels,
                              uint32_t count, const uint64_t* gains) {
  return ForEachBlockTile(
      frames, format, count,
      [&](uint32_t start, uint32_t n, uint8_t* block, const ChannelRun& blockRun) {
        if (mix) {
          // The destination's own samples, for the mix to add to.
          std::array<const uint8_t*, kMaxGroupChannels> current;
          for (uint32_t c = 0; c < count; ++c) current[c] = channels[c];
          MovePlanar(BytesPerSample(format), current.data(), start, count, n, block);
        }
        const EngineResult result =
            ConvertSoundRun(isa, n, mix, source, sourceBase + size_t(start) * source.FrameBytes(),
                            blockRun, block, gains);
        if (result == kResultOk)
          MovePlanar(BytesPerSample(format), channels, start, count, n, block);
        return result;
      });
}

// Which side of a stretch is a row of single-channel groups.
enum class PlanarSide { kNeither, kSource, kDestination };

// One stretch of a walk over two group lists: `length` channels from each cursor, or, with a
// planar side, `length` single-channel groups of that side against a run of `length` channels
// of the other.
struct Stretch {
  uint32_t length = 0;
  PlanarSide planar = PlanarSide::kNeither;
};

// Channels of the group from the cursor's channel on that a stretch may take: its run of
// active channels, or with masks ignored every channel left in the group.
uint32_t ChannelsFrom(const ChannelGroup& group, uint32_t offset, bool honourMasks) {
  if (!honourMasks) return uint32_t(group.channelCount - offset);
  uint32_t first = 0;
  uint32_t length = 0;
  return NextChannelRun(group, offset, first, length) ? length : 0;
}

// Single-channel groups from `group` on, at most `limit`, that one planar span can take: the
// format of the first one, buffers present, and active unless masks are ignored.
uint32_t PlanarSpanLength(const ChannelGroupList& list, const void* const buffers[], uint64_t group,
                          bool honourMasks, uint64_t limit) {
  const uint32_t format = list.groups[group].format;
  uint32_t length = 0;
  for (uint64_t g = group; g < list.count && length < limit; ++g, ++length) {
    const ChannelGroup& candidate = list.groups[g];
    if (candidate.channelCount != 1 || candidate.format != format || buffers[g] == nullptr ||
        (honourMasks && (candidate.mask & 1u) != 0)) {
      break;
    }
  }
  return length;
}

// The next stretch of at most `left` channels; length 0 when either list is used up. Moves
// each cursor to its stretch's first channel.
Stretch NextStretch(const ChannelGroupList& sourceGroups, const void* const sourceBuffers[],
                    ChannelCursor& from, const ChannelGroupList& destinationGroups,
                    const void* const destinationBuffers[], ChannelCursor& to, bool honourMasks,
                    uint64_t left) {
  const uint64_t common = honourMasks ? NextCommonRun(sourceGroups, from, destinationGroups, to)
                                      : NextCommonSpan(sourceGroups, from, destinationGroups, to);
  Stretch stretch{uint32_t(Min(common, left)), PlanarSide::kNeither};
  if (stretch.length != 1 || left < 2) return stretch;
  const ChannelGroup& source = sourceGroups.groups[from.group];
  const ChannelGroup& destination = destinationGroups.groups[to.group];
  if (source.channelCount == 1 && destination.channelCount > 1 &&
      destinationBuffers[to.group] != nullptr) {
    const uint64_t limit = Min(ChannelsFrom(destination, to.offset, honourMasks), left);
    const uint32_t span =
        PlanarSpanLength(sourceGroups, sourceBuffers, from.group, honourMasks, limit);
    if (span >= 2) stretch = {span, PlanarSide::kSource};
  } else if (destination.channelCount == 1 && source.channelCount > 1 &&
             sourceBuffers[from.group] != nullptr) {
    const uint64_t limit = Min(ChannelsFrom(source, from.offset, honourMasks), left);
    const uint32_t span =
        PlanarSpanLength(destinationGroups, destinationBuffers, to.group, honourMasks, limit);
    if (span >= 2) stretch = {span, PlanarSide::kDestination};
  }
  return stretch;
}

// Moves both cursors past a stretch.
void PassStretch(const Stretch& stretch, ChannelCursor& from, ChannelCursor& to) {
  // A planar side ends inside its last single-channel group, past its one channel.
  const auto pass = [&stretch](ChannelCursor& cursor, bool planar) {
    if (planar) {
      cursor.group += stretch.length - 1;
      cursor.offset = 1;
    } else {
      cursor.offset += stretch.length;
    }
  };
  pass(from, stretch.planar == PlanarSide::kSource);
  pass(to, stretch.planar == PlanarSide::kDestination);
}

// Converts one stretch of `frames` frames from frame `sourceOffset` of the source buffers to
// frame `destinationOffset` of the destination buffers (lists validated, cursors on the
// stretch). A stretch with a null buffer on either side is skipped.
EngineResult ConvertStretch(ConverterIsa isa, uint32_t frames, bool mix, const Stretch& stretch,
                            const ChannelGroupList& sourceGroups, const void* const sourceBuffers[],
                            const ChannelCursor& from, uint64_t sourceOffset,
                            const ChannelGroupList& destinationGroups,
                            void* const destinationBuffers[], const ChannelCursor& to,
                            uint64_t destinationOffset, const uint64_t* gains) {
  if (frames == 0) return kResultOk;
  const ChannelGroup& sourceGroup = sourceGroups.groups[from.group];
  const ChannelGroup& destinationGroup = destinationGroups.groups[to.group];
  if (sourceBuffers[from.group] == nullptr || destinationBuffers[to.group] == nullptr) {
    return kResultOk;
  }
  const uint8_t* source =
      Bytes(sourceBuffers[from.group]) + sourceOffset * sourceGroup.FrameBytes();
  uint8_t* destination =
      Bytes(destinationBuffers[to.group]) + destinationOffset * destinationGroup.FrameBytes();
  switch (stretch.planar) {
    case PlanarSide::kSource: {
      std::array<const uint8_t*, kMaxGroupChannels> channels;
      for (uint32_t c = 0; c < stretch.length; ++c) {
        channels[c] =
            Bytes(sourceBuffers[from.group + c]) + sourceOffset * sourceGroup.FrameBytes();
      }
      return ConvertPlanarIn(isa, frames, mix, sourceGroup.format, channels.data(), stretch.length,
                             RunAt(destinationGroup, to.offset, stretch.length), destination,
                             gains);
    }
    case PlanarSide::kDestination: {
      std::array<uint8_t*, kMaxGroupChannels> channels;
      for (uint32_t c = 0; c < stretch.length; ++c) {
        channels[c] = Bytes(destinationBuffers[to.group + c]) +
                      destinationOffset * destinationGroup.FrameBytes();
      }
      return ConvertPlanarOut(isa, frames, mix, RunAt(sourceGroup, from.offset, stretch.length),
                              source, destinationGroup.format, channels.data(), stretch.length,
                              gains);
    }
    case PlanarSide::kNeither:
      break;
  }
  return ConvertSoundRun(isa, frames, mix, RunAt(sourceGroup, from.offset, stretch.length), source,
                         RunAt(destinationGroup, to.offset, stretch.length), destination, gains);
}

// True when every gain of the source run's rows into the destination run lies on the diagonal
// (source channel i into destination channel i); diagonal[i] receives gain i, 0 for source
// channels without a destination channel.
bool DiagonalGains(const uint64_t* const* gainRows, uint64_t sourceChannel, uint32_t sourceLength,
                   uint64_t destinationChannel, uint32_t destinationLength, uint64_t* diagonal) {
  for (uint32_t i = 0; i < sourceLength; ++i) {
    const uint64_t* row = gainRows[sourceChannel + i] + destinationChannel;
    const uint32_t column = i < destinationLength ? i : destinationLength;
    uint64_t offDiagonal = 0;
    for (uint32_t j = 0; j < column; ++j) offDiagonal |= row[j];
    for (uint32_t j = column + 1; j < destinationLength; ++j) offDiagonal |= row[j];
    if (offDiagonal != 0) return false;
    diagonal[i] = i < destinationLength ? row[i] : 0;
  }
  return true;
}

}  // namespace

EngineResult ConvertRun(uint32_t frames, bool mix, const ChannelRun& source, const void* sourceBase,
                        const ChannelRun& destination, void* destinationBase,
                        const uint64_t* gains) {
  if (frames == 0) return kResultOk;
  if (source.length != destination.length || !FitsGroup(source) || !FitsGroup(destination) ||
      sourceBase == nullptr || destinationBase == nullptr || !IsConvertibleFormat(source.format) ||
      !IsConvertibleFormat(destination.format)) {
    return kResultInvalidArg;
  }
  return ConvertSoundRun(HostConverterIsa(), frames, mix, source, sourceBase, destination,
                         destinationBase, gains);
}

EngineResult MixRunWithGains(uint32_t frames, bool mix, const uint64_t* const* gainRows,
                             const ChannelRun& source, const void* sourceBase,
                             uint64_t sourceChannel, const ChannelRun& destination,
                             void* destinationBase, uint64_t destinationChannel) {
  if (frames == 0) return kResultOk;
  if (gainRows == nullptr || !FitsGroup(source) || !FitsGroup(destination) ||
      sourceBase == nullptr || destinationBase == nullptr) {
    return kResultInvalidArg;
  }
  const ConverterIsa isa = HostConverterIsa();
  const SampleConvertFn plain = SelectConverter(source.format, destination.format, mix, isa);
  const GainConvertFn withGain = SelectGainConverter(source.format, destination.format, mix, isa);
  if (plain == nullptr || withGain == nullptr) return kResultInvalidArg;
  for (uint32_t i = 0; i < source.length; ++i) {
    if (gainRows[sourceChannel + i] == nullptr) return kResultInvalidArg;
  }

  // Each source channel routed to its own destination channel only (inputs monitored on their
  // outputs): the runs' common channels convert as one, each through its own gain. Overwrite
  // mode is left to the general path, where every pair writes and the last one stays.
  std::array<uint64_t, kMaxGroupChannels> diagonal;
  if (mix && source.length <= kMaxGroupChannels &&
      DiagonalGains(gainRows, sourceChannel, source.length, destinationChannel, destination.length,
                    diagonal.data())) {
    ChannelRun from = source;
    ChannelRun to = destination;
    from.length = to.length =
        source.length < destination.length ? source.length : destination.length;
    if (from.length == 0) return kResultOk;
    return ConvertSoundRun(isa, frames, true, from, sourceBase, to, destinationBase,
                           diagonal.data());
  }

  const size_t sourceStride = source.FrameBytes();
  const size_t destinationStride = destination.FrameBytes();
  const uint8_t* from = Bytes(sourceBase) + source.FirstSampleOffset();
  uint8_t* to = Bytes(destinationBase) + destination.FirstSampleOffset();
  const uint32_t tile = source.length > 1 || destination.length > 1
                            ? TileFrames(frames, sourceStride, destinationStride)
                            : frames;
  for (uint32_t start = 0; start < frames; start += tile) {
    const uint32_t count = uint32_t(Min(tile, frames - start));
    for (uint32_t i = 0; i < source.length; ++i) {
      const uint64_t* row = gainRows[sourceChannel + i];
      const uint8_t* channelFrom = from + start * sourceStride + size_t(i) * source.SampleBytes();
      for (uint32_t j = 0; j < destination.length; ++j) {
        const uint64_t gain = row[destinationChannel + j];
        if (mix && gain == 0) continue;
        uint8_t* channelTo = to + start * destinationStride + size_t(j) * destination.SampleBytes();
        if (gain == kUnityGain) {
          plain(channelFrom, sourceStride, channelTo, destinationStride, count);
        } else {
          withGain(channelFrom, sourceStride, channelTo, destinationStride, count, gain);
        }
      }
    }
  }
  return kResultOk;
}

void CopyGroupFrames(uint32_t frames, const ChannelGroupList& groups,
                     const void* const sourceBuffers[], uint64_t sourceOffset,
                     void* const destinationBuffers[], uint64_t destinationOffset) {
  for (uint64_t g = 0; g < groups.count; ++g) {
    if (sourceBuffers[g] == nullptr || destinationBuffers[g] == nullptr) continue;
    const size_t frameBytes = groups.groups[g].FrameBytes();
    std::memcpy(Bytes(destinationBuffers[g]) + destinationOffset * frameBytes,
                Bytes(sourceBuffers[g]) + sourceOffset * frameBytes, frames * frameBytes);
  }
}

EngineResult ConvertGroupLists(uint32_t frames, uint64_t channelCount, bool mix, bool honourMasks,
                               const ChannelGroupList& sourceGroups,
                               const void* const sourceBuffers[], uint64_t sourceFirstChannel,
                               uint64_t sourceOffset, const ChannelGroupList& destinationGroups,
                               void* const destinationBuffers[], uint64_t destinationFirstChannel,
                               uint64_t destinationOffset, const uint64_t* gains) {
  if (frames == 0 || channelCount == 0) return kResultOk;
  if (ValidateGroupList(sourceGroups) != kResultOk ||
      ValidateGroupList(destinationGroups) != kResultOk) {
    return kResultInvalidArg;
  }
  return ConvertValidGroupLists(frames, channelCount, mix, honourMasks, sourceGroups,
                                sourceBuffers, sourceFirstChannel, sourceOffset, destinationGroups,
                                destinationBuffers, destinationFirstChannel, destinationOffset,
                                gains);
}

EngineResult ConvertValidGroupLists(uint32_t frames, uint64_t channelCount, bool mix,
                                    bool honourMasks, const ChannelGroupList& sourceGroups,
                                    const void* const sourceBuffers[],
                                    uint64_t sourceFirstChannel, uint64_t sourceOffset,
                                    const ChannelGroupList& destinationGroups,
                                    void* const destinationBuffers[],
                                    uint64_t destinationFirstChannel, uint64_t destinationOffset,
                                    const uint64_t* gains) {
  if (frames == 0 || channelCount == 0) return kResultOk;
  if (sourceBuffers == nullptr || destinationBuffers == nullptr) return kResultInvalidArg;
  bool unity = true;
  for (uint64_t k = 0; gains != nullptr && k < channelCount && unity; ++k) {
    unity = gains[k] == kUnityGain;
  }
  if (unity && !mix && sourceFirstChannel == 0 && destinationFirstChannel == 0 &&
      SameGroupLayout(sourceGroups, destinationGroups) &&
      channelCount == CountChannels(sourceGroups) &&
      (!honourMasks || !HasMaskedChannels(sourceGroups))) {
    CopyGroupFrames(frames, sourceGroups, sourceBuffers, sourceOffset, destinationBuffers,
                    destinationOffset);
    return kResultOk;
  }

  ChannelCursor from;
  ChannelCursor to;
  if (!LocateChannel(sourceGroups, sourceFirstChannel, from) ||
      !LocateChannel(destinationGroups, destinationFirstChannel, to)) {
    return kResultInvalidArg;
  }
  const ConverterIsa isa = HostConverterIsa();
  uint64_t done = 0;
  while (done < channelCount) {
    // The walkers give stretches that fit their validated groups.
    const Stretch stretch = NextStretch(sourceGroups, sourceBuffers, from, destinationGroups,
                                        destinationBuffers, to, honourMasks, channelCount - done);
    if (stretch.length == 0) break;
    const EngineResult result =
        ConvertStretch(isa, frames, mix, stretch, sourceGroups, sourceBuffers, from, sourceOffset,
                       destinationGroups, destinationBuffers, to, destinationOffset,
                       gains != nullptr ? gains + done : nullptr);
    if (result != kResultOk) return result;
    PassStretch(stretch, from, to);
    done += stretch.length;
  }
  return kResultOk;
}

// ---- SampleConverter: storage ----

SampleConverter::SampleConverter(PoolAllocator* allocator, uint32_t granularity)
    : m_allocator(allocator), m_granularity(granularity) {
  m_frameBytes.fill(1);
}

SampleConverter::~SampleConverter() {
  ReleaseRunList();
  ReleaseStorage();
}

void SampleConverter::Swap(SampleConverter& other) {
  std::swap(m_groupCount, other.m_groupCount);
  std::swap(m_buffers, other.m_buffers);
  std::swap(m_handles, other.m_handles);
  std::swap(m_frameBytes, other.m_frameBytes);
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_bufferBytes, other.m_bufferBytes);
  std::swap(m_mirrorFrames, other.m_mirrorFrames);
  std::swap(m_allocator, other.m_allocator);
  std::swap(m_granularity, other.m_granularity);
  std::swap(m_write, other.m_write);
  std::swap(m_read, other.m_read);
  std::swap(m_silence, other.m_silence);
  std::swap(m_silencePatternBytes, other.m_silencePatternBytes);
  std::swap(m_silenceUniform, other.m_silenceUniform);
  std::swap(m_listCount, other.m_listCount);
  std::swap(m_groups, other.m_groups);
  std::swap(m_runs, other.m_runs);
  std::swap(m_runCount, other.m_runCount);
}

void SampleConverter::FreeBuffer(uint64_t group) {
  if (m_buffers[group] != nullptr) m_allocator->Free(m_handles[group]);
  m_buffers[group] = nullptr;
  m_handles[group] = nullptr;
  m_bufferBytes[group] = 0;
}

void SampleConverter::ReleaseStorage() {
  for (uint64_t g = 0; g < kMaxChannelGroups; ++g) FreeBuffer(g);
  m_frameBytes.fill(1);
  m_groupCount = 0;
  m_capacity = 0;
  m_mirrorFrames = 0;
  m_write = 0;
  m_read = 0;
}

void SampleConverter::ReleaseRunList() {
  kernel::FreePool(m_runs, kEngineObjectPoolTag);
  m_runs = nullptr;
  m_runCount = 0;
}

EngineResult SampleConverter::Allocate(uint64_t capacity, uint64_t groupCount,
                                       const uint32_t* frameSizes, uint64_t requestedMirror) {
  if (groupCount == 0) groupCount = 1;
  if (groupCount > kMaxChannelGroups || frameSizes == nullptr) return kResultFail;
  if (capacity < 2) {
    ReleaseStorage();
    return kResultOk;
  }
  const uint64_t mirror = Min(capacity, requestedMirror > 1 ? requestedMirror : 1) - 1;
  for (uint64_t g = groupCount; g < kMaxChannelGroups; ++g) FreeBuffer(g);

  std::array<uint64_t, kMaxChannelGroups> needed{};
  bool reallocate = groupCount > m_groupCount;
  for (uint64_t g = 0; g < groupCount; ++g) {
    const uint64_t frameBytes = frameSizes[g] != 0 ? frameSizes[g] : 1;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(capacity + mirror, frameBytes, &bytes) || capacity > UINT32_MAX) {
      ReleaseStorage();
      return kResultOutOfMemory;
    }
    if (m_granularity > 1) bytes = (bytes + m_granularity - 1) / m_granularity * m_granularity;
    needed[g] = bytes;
    if (m_buffers[g] == nullptr || m_bufferBytes[g] < bytes) reallocate = true;
  }
  if (reallocate) {
    for (uint64_t g = 0; g < kMaxChannelGroups; ++g) FreeBuffer(g);
    for (uint64_t g = 0; g < groupCount; ++g) {
      void* handle = nullptr;
      void* block = m_allocator->Allocate(size_t(needed[g]), &handle);
      if (block == nullptr) {
        ReleaseStorage();
        return kResultOutOfMemory;
      }
      m_buffers[g] = static_cast<uint8_t*>(block);
      m_handles[g] = handle;
      m_bufferBytes[g] = needed[g];
    }
  }
  m_capacity = capacity;
  m_groupCount = groupCount;
  m_mirrorFrames = mirror;
  m_frameBytes.fill(1);
  for (uint64_t g = 0; g < groupCount; ++g) {
    m_frameBytes[g] = frameSizes[g] != 0 ? frameSizes[g] : 1;
    std::memset(m_buffers[g], 0, size_t(m_bufferBytes[g]));
  }
  // Positions always lie inside the ring; a smaller ring starts over.
  if (m_write >= capacity || m_read >= capacity) m_write = m_read = 0;
  return kResultOk;
}

EngineResult SampleConverter::Configure(uint64_t capacity, uint64_t groupCount,
                                        const ChannelGroup* groups, uint64_t requestedMirror) {
  if (ValidateGroupList({groupCount, groups}) != kResultOk) return kResultInvalidArg;
  ReleaseRunList();
  m_listCount = 0;
  m_silencePatternBytes = 2;
  for (auto& frame : m_silence) frame.fill(0);
  m_silenceUniform = true;
  if (groupCount == 0 || capacity < 2) {
    ReleaseStorage();
    return kResultOk;
  }

  std::array<uint32_t, kMaxChannelGroups> frameSizes{};
  bool labelled = false;
  for (uint64_t g = 0; g < groupCount; ++g) {
    m_groups[g] = groups[g];
    frameSizes[g] = uint32_t(groups[g].FrameBytes());
    labelled = labelled || groups[g].format == SAMPLE_FORMAT_AM824;
  }
  m_listCount = groupCount;
  EngineResult result = Allocate(capacity, groupCount, frameSizes.data(), requestedMirror);
  if (result != kResultOk) {
    m_listCount = 0;
    return result;
  }
  // AM824 rings use whole per-group silence frames (all zero bytes here).
  if (labelled) m_silencePatternBytes = 0;
  // Whether every group's repeating unit is one byte over and over, as silence is filled
  // with every packet: then a fill is a plain memset.
  for (uint64_t g = 0; g < groupCount; ++g) {
    const bool perGroup = m_silencePatternBytes == 0;
    const uint8_t* unit = perGroup ? m_silence[g].data() : m_silence[0].data();
    const uint64_t unitBytes = perGroup ? Min(m_frameBytes[g], kMaxFrameBytes)
                                        : m_silencePatternBytes;
    for (uint64_t b = 1; b < unitBytes; ++b) {
      if (unit[b] != unit[0]) m_silenceUniform = false;
    }
  }

  const ChannelGroupList list = GetGroupList();
  const uint64_t runCount = CountChannelRuns(list);
  if (runCount > 0) {
    m_runs = static_cast<ChannelRun*>(
        kernel::AllocatePool(size_t(runCount) * sizeof(ChannelRun), kEngineObjectPoolTag));
    if (m_runs == nullptr) {
      ReleaseStorage();
      m_listCount = 0;
      return kResultOutOfMemory;
    }
  }
  uint64_t run = 0;
  for (uint64_t g = 0; g < groupCount; ++g) {
    uint32_t first = 0;
    uint32_t length = 0;
    for (uint32_t start = 0; NextChannelRun(m_groups[g], start, first, length);
         start = first + length) {
      m_runs[run++] = {m_groups[g].format, uint32_t(m_groups[g].channelCount), first, length,
                       uint32_t(g)};
    }
  }
  m_runCount = runCount;
  return kResultOk;
}

// ---- Positions and regions ----

EngineResult SampleConverter::GetGroupRegion(uint64_t group, uint64_t position,
                                             GroupRegion& region) const {
  if (group >= m_groupCount || position >= m_capacity) return kResultFail;
  const uint64_t frameBytes = m_frameBytes[group];
  region.bufferStart = m_buffers[group];
  region.address = m_buffers[group] + position * frameBytes;
  region.bytesToEnd = (m_capacity - position) * frameBytes;
  region.bytesBefore = position * frameBytes;
  return kResultOk;
}

EngineResult SampleConverter::GetGroupReadRegion(uint64_t group, uint64_t position,
                                                 bool ignoreMirror, bool wholeRing,
                                                 ReadRegion& region) const {
  if (group >= m_groupCount || position >= m_capacity) return kResultFail;
  const uint64_t frameBytes = m_frameBytes[group];
  const uint64_t length =
      wholeRing ? m_capacity - 1 : (m_write + m_capacity - position) % m_capacity;
  uint64_t first = Min(length, m_capacity - position);
  uint64_t wrapped = length - first;
  uint64_t wrappedStart = 0;
  if (!ignoreMirror) {
    wrappedStart = Min(wrapped, m_mirrorFrames);
    first += wrappedStart;
    wrapped -= wrappedStart;
  }
  region.first = m_buffers[group] + position * frameBytes;
  region.firstBytes = first * frameBytes;
  region.second = wrapped > 0 ? m_buffers[group] + wrappedStart * frameBytes : nullptr;
  region.secondBytes = wrapped * frameBytes;
  return kResultOk;
}

EngineResult SampleConverter::Locate(const void* address, uint64_t& frame, uint64_t& group) const {
  const auto where = reinterpret_cast<uintptr_t>(address);
  for (uint64_t g = 0; g < m_groupCount; ++g) {
    const auto start = reinterpret_cast<uintptr_t>(m_buffers[g]);
    const uint64_t frameBytes = m_frameBytes[g];
    if (where < start || where - start >= (m_capacity + m_mirrorFrames) * frameBytes) continue;
    const uint64_t offset = where - start;
    frame = offset / frameBytes % m_capacity;
    group = g;
    return EngineResult(offset % frameBytes);
  }
  return kResultFail;
}

// ---- Silence and the mirror zone ----

void SampleConverter::CopyToMirror(uint64_t position, uint64_t frames) {
  frames = Min(frames, m_capacity);
  // The written frames as at most two stretches inside the ring: [position, end1) and
  // [0, end2).
  const uint64_t end1 = Min(position + frames, m_capacity);
  const uint64_t end2 = position + frames > m_capacity ? position + frames - m_capacity : 0;
  for (uint64_t g = 0; g < m_groupCount; ++g) {
    uint8_t* buffer = m_buffers[g];
    const uint64_t frameBytes = m_frameBytes[g];
    auto mirror = [&](uint64_t from, uint64_t to) {
      to = Min(to, m_mirrorFrames);
      if (from >= to) return;
      std::memcpy(buffer + (m_capacity + from) * frameBytes, buffer + from * frameBytes,
                  size_t((to - from) * frameBytes));
    };
    mirror(position, end1);
    mirror(0, end2);
  }
}

void SampleConverter::FillFrames(uint64_t group, uint64_t firstFrame, uint64_t frames) {
  if (frames == 0) return;
  const uint64_t frameBytes = m_frameBytes[group];
  uint8_t* start = m_buffers[group] + firstFrame * frameBytes;
  const uint64_t bytes = frames * frameBytes;
  // The repeating unit: the group's own silence frame, or the common 1- to 4-byte pattern.
  const bool perGroup = m_silencePatternBytes == 0;
  const uint8_t* unit = perGroup ? m_silence[group].data() : m_silence[0].data();
  const uint64_t unitBytes = perGroup ? Min(frameBytes, kMaxFrameBytes) : m_silencePatternBytes;
  if (m_silenceUniform) {
    std::memset(start, unit[0], size_t(bytes));
    return;
  }
  // Repeat the unit from the start of the stretch; a tail shorter than the unit takes its
  // leading bytes (an odd last byte of a 16-bit pattern gets the first pattern byte).
  for (uint64_t b = 0; b < bytes; ++b) start[b] = unit[b % unitBytes];
}

void SampleConverter::FillSilence(uint64_t position, uint64_t frames) {
  if (position >= m_capacity) return;
  frames = Min(frames, m_capacity);
  const uint64_t first = Min(frames, m_capacity - position);
  for (uint64_t g = 0; g < m_groupCount; ++g) {
    FillFrames(g, position, first);
    if (frames > first) FillFrames(g, 0, frames - first);
  }
  UpdateMirror(position, frames);
}

void SampleConverter::Reset() {
  m_write = 0;
  m_read = 0;
  FillSilence(0, m_capacity);
}

// ---- Moving frames ----

int64_t SampleConverter::MoveWritePosition(uint64_t position, uint64_t frames, bool force) {
  if (m_capacity == 0) return force || frames == 0 ? 0 : kResultInvalidArg;
  const uint64_t previous = m_write;
  m_write = position % m_capacity;
  if (!force && FreeFrames(m_write) < frames) {
    m_write = previous;
    return kResultInvalidArg;
  }
  UpdateMirror(m_write, frames);
  m_write = (m_write + frames) % m_capacity;
  return int64_t(m_write);
}

int64_t SampleConverter::AdvanceReadAny(uint64_t frames, bool fill, bool force) {
  if (!force && UsedFrames() < frames) return kResultInvalidArg;
  if (frames > 0 && m_capacity > 0) {
    if (fill) FillSilence(m_read, frames);
    m_read = (m_read + frames) % m_capacity;
  }
  return int64_t(m_read);
}

void SampleConverter::CopyFramesIn(const void* const sources[], uint64_t sourceOffset,
                                   uint64_t first, uint64_t second) {
  for (uint64_t g = 0; g < m_groupCount; ++g) {
    if (sources[g] == nullptr) continue;
    const uint64_t frameBytes = m_frameBytes[g];
    const uint8_t* from = Bytes(sources[g]) + sourceOffset * frameBytes;
    std::memcpy(m_buffers[g] + m_write * frameBytes, from, size_t(first * frameBytes));
    if (second != 0) {
      std::memcpy(m_buffers[g], from + first * frameBytes, size_t(second * frameBytes));
    }
  }
}

EngineResult SampleConverter::FinishWrite(uint64_t frames, uint64_t written) {
  if (written < frames) {
    // The frames that fit are in the ring; the position stays, so the caller sees the refusal.
    UpdateMirror(m_write, written);
    return kResultInvalidArg;
  }
  const int64_t position = SetWritePosition(m_write, frames, false);
  return position < 0 ? EngineResult(position) : kResultOk;
}

EngineResult SampleConverter::CopyIn(const void* const sources[], uint64_t sourceOffset,
                                     uint64_t frames) {
  if (FreeFrames(m_write) < frames) return kResultInvalidArg;
  if (frames == 0) return kResultOk;
  if (sources == nullptr) return kResultInvalidArg;
  // The free space was checked: the two parts hold every frame, and the write position
  // moves on by them without checking again.
  uint64_t first = 0;
  uint64_t second = 0;
  SplitWrite(frames, first, second);
  CopyFramesIn(sources, sourceOffset, first, second);
  UpdateMirror(m_write, frames);
  m_write += frames;
  if (m_write >= m_capacity) m_write -= m_capacity;
  return kResultOk;
}

int64_t SampleConverter::Read(void* const destinations[], uint64_t destinationOffset,
                              uint64_t frames, bool force, bool fill) {
  if (frames >= m_capacity || (!force && UsedFrames() < frames)) return kResultInvalidArg;
  if (frames == 0) return int64_t(m_read);
  const uint64_t first = Min(frames, m_capacity - m_read);
  for (uint64_t g = 0; destinations != nullptr && g < m_groupCount; ++g) {
    if (destinations[g] == nullptr) continue;
    const uint64_t frameBytes = m_frameBytes[g];
    uint8_t* to = Bytes(destinations[g]) + destinationOffset * frameBytes;
    std::memcpy(to, m_buffers[g] + m_read * frameBytes, size_t(first * frameBytes));
    std::memcpy(to + first * frameBytes, m_buffers[g], size_t((frames - first) * frameBytes));
  }
  return AdvanceRead(frames, fill, force);
}

EngineResult SampleConverter::Write(uint64_t frames, bool mix, uint64_t ringFirstChannel,
                                    const ChannelGroupList& sourceGroups,
                                    const void* const sources[], uint64_t sourceFirstChannel,
                                    uint64_t channelCount, uint64_t sourceOffset) {
  if (frames == 0) return kResultOk;
  if (ValidateGroupList(sourceGroups) != kResultOk) return kResultInvalidArg;
  return WriteValidated(frames, mix, ringFirstChannel, sourceGroups, sources, sourceFirstChannel,
                        channelCount, sourceOffset);
}

EngineResult SampleConverter::WriteValidated(uint64_t frames, bool mix, uint64_t ringFirstChannel,
                                             const ChannelGroupList& sourceGroups,
                                             const void* const sources[],
                                             uint64_t sourceFirstChannel, uint64_t channelCount,
                                             uint64_t sourceOffset) {
  if (frames == 0) return kResultOk;
  if (sources == nullptr) return kResultInvalidArg;
  uint64_t first = 0;
  uint64_t second = 0;
  SplitWrite(frames, first, second);

  const ChannelGroupList ring = GetGroupList();
  if (!mix && ringFirstChannel == 0 && sourceFirstChannel == 0 &&
      SameGroupLayout(sourceGroups, ring) && channelCount == CountChannels(sourceGroups) &&
      !HasMaskedChannels(sourceGroups)) {
    CopyFramesIn(sources, sourceOffset, first, second);
    return FinishWrite(frames, first + second);
  }

  ChannelCursor from;
  ChannelCursor to;
  if (channelCount > 0 && (!LocateChannel(sourceGroups, sourceFirstChannel, from) ||
                           !LocateChannel(ring, ringFirstChannel, to))) {
    return kResultInvalidArg;
  }
  const ConverterIsa isa = HostConverterIsa();
  std::array<void*, kMaxChannelGroups> buffers;
  for (uint64_t g = 0; g < kMaxChannelGroups; ++g) buffers[g] = m_buffers[g];
  EngineResult result = kResultOk;
  for (uint64_t left = channelCount; left > 0 && result == kResultOk;) {
    const Stretch stretch =
        NextStretch(sourceGroups, sources, from, ring, buffers.data(), to, true, left);
    if (stretch.length == 0) break;
    // The part up to the end of the ring, then the part at its start.
    result = ConvertStretch(isa, uint32_t(first), mix, stretch, sourceGroups, sources, from,
                            sourceOffset, ring, buffers.data(), to, m_write, nullptr);
    if (result == kResultOk) {
      result = ConvertStretch(isa, uint32_t(second), mix, stretch, sourceGroups, sources, from,
                              sourceOffset + first, ring, buffers.data(), to, 0, nullptr);
    }
    PassStretch(stretch, from, to);
    left -= stretch.length;
  }
  const EngineResult finished = FinishWrite(frames, first + second);
  return result != kResultOk ? result : finished;
}

int64_t SampleConverter::MixIn(uint64_t frames, uint64_t sourceOffset,
                               const ChannelGroupList& sourceGroups, const void* const sources[],
                               uint64_t sourceFirstChannel, uint64_t channelCount,
                               const uint64_t* const* gainRows) {
  if (ValidateGroupList(sourceGroups) != kResultOk) return kResultInvalidArg;
  ChannelCursor cursor;
  if (channelCount > 0 && (sources == nullptr || gainRows == nullptr ||
                           !LocateChannel(sourceGroups, sourceFirstChannel, cursor))) {
    return kResultInvalidArg;
  }
  uint64_t first = 0;
  uint64_t second = 0;
  SplitWrite(frames, first, second);

  uint64_t sourceChannel = 0;  // active source channels handled so far: the gain row index
  for (uint32_t length = 0;
       sourceChannel < channelCount && NextRunInList(sourceGroups, cursor, length);) {
    length = uint32_t(Min(length, channelCount - sourceChannel));
    const ChannelGroup& group = sourceGroups.groups[cursor.group];
    if (sources[cursor.group] != nullptr) {
      const ChannelRun sourceRun = RunAt(group, cursor.offset, length);
      const uint8_t* source = Bytes(sources[cursor.group]) + sourceOffset * group.FrameBytes();
      uint64_t ringChannel = 0;
      for (uint64_t r = 0; r < m_runCount; ++r) {
        const ChannelRun& ringRun = m_runs[r];
        uint8_t* buffer = m_buffers[ringRun.groupIndex];
        const uint64_t ringFrameBytes = m_frameBytes[ringRun.groupIndex];
        EngineResult result =
            MixRunWithGains(uint32_t(first), true, gainRows, sourceRun, source, sourceChannel,
                            ringRun, buffer + m_write * ringFrameBytes, ringChannel);
        if (result == kResultOk) {
          result = MixRunWithGains(uint32_t(second), true, gainRows, sourceRun,
                                   source + first * group.FrameBytes(), sourceChannel, ringRun,
                                   buffer, ringChannel);
        }
        if (result != kResultOk) return result;
        ringChannel += ringRun.length;
      }
    }
    sourceChannel += length;
    cursor.offset += length;
  }
  const EngineResult finished = FinishWrite(frames, first + second);
  return finished != kResultOk ? int64_t(finished) : int64_t(m_write);
}

}  // namespace cadrel
