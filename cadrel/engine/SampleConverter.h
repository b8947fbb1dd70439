// SampleConverter.h: the per-direction converter state of the audio path, a multichannel ring
// of audio frames split into channel groups (each with its own format and interleaved buffer),
// and the free functions that convert channel runs between two group layouts through the leaf
// converters (LeafConverters.h).
//
// Ring. Positions count frames. Used frames = (write - read) modulo capacity; one frame always
// stays empty, so the free space seen from the write position is capacity - used - 1. Each
// group buffer holds capacity + mirror frames: the last `mirror` frames repeat the first ones
// and every write and silence fill keeps them equal, so a reader may take up to `mirror`
// frames contiguously across the end of the ring (mirror = min(capacity, max(requested, 1))
// - 1).
//
// Writes never touch frames that have not been read: Write and MixIn convert at most the free
// space, and a write that does not fit leaves the write position where it was and returns
// kResultInvalidArg (the frames that fit are in the ring, mirrored).
//
// Concurrency: no lock. The owner serialises every call (the mix engine under its spin locks,
// stream clients under theirs). Every operation may run at DISPATCH_LEVEL; only Allocate and
// Configure allocate (non-paged pool); the data path allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cadrel/engine/ChannelRun.h"
#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/LeafConverters.h"
#include "cadrel/engine/SampleFormat.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

// Pool tag of the mix engine's allocations (ring buffers).
inline constexpr kernel::PoolTag kMixPoolTag = kernel::MakePoolTag("XiMw");
// Pool tag of engine objects (run lists, matrix blocks).
inline constexpr kernel::PoolTag kEngineObjectPoolTag = kernel::MakePoolTag("PcNw");

// Where a SampleConverter takes its group buffers from. The default allocates zeroed pool
// memory of the type and tag given at construction; the handle is the block itself.
class PoolAllocator {
 public:
  explicit PoolAllocator(kernel::PoolType type = kernel::PoolType::NonPaged,
                         kernel::PoolTag tag = kMixPoolTag)
      : m_type(type), m_tag(tag) {}
  virtual ~PoolAllocator() = default;

  // A block of `bytes`, or nullptr; *handle receives what Free needs.
  virtual void* Allocate(size_t bytes, void** handle);
  virtual void Free(void* handle);

 private:
  kernel::PoolType m_type;
  kernel::PoolTag m_tag;
};

class SampleConverter {
 public:
  // Bytes of one per-group silence frame (32 channels of 4 bytes).
  static constexpr uint32_t kMaxFrameBytes = kMaxGroupChannels * 4;

  // `allocator` must outlive the converter. Buffer sizes are rounded up to a multiple of
  // `granularity` when it is above 1.
  explicit SampleConverter(PoolAllocator* allocator, uint32_t granularity = 1);
  ~SampleConverter();
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;

  // Sets up ring storage of `capacity` frames for `groupCount` groups (0 counts as 1) with the
  // given frame sizes in bytes (0 counts as 1). Capacity 0 or 1 releases all storage. Buffers
  // are reused when large enough, and zero-filled. PASSIVE or DISPATCH_LEVEL.
  // kResultFail: no frame sizes or more than 32 groups; kResultOutOfMemory: storage released.
  [[nodiscard]] EngineResult Allocate(uint64_t capacity, uint64_t groupCount,
                                      const uint32_t* frameSizes, uint64_t requestedMirror);
  // Copies the group list, sets up storage for it and builds the run list. No groups or
  // capacity below 2 release all storage. kResultInvalidArg (ring unchanged): more than 32
  // groups, or a group whose format has no converter, whose channel count is not 1 to 32 or
  // whose masked count does not match its mask. kResultOutOfMemory: storage released.
  [[nodiscard]] EngineResult Configure(uint64_t capacity, uint64_t groupCount,
                                       const ChannelGroup* groups, uint64_t requestedMirror);

  // Exchanges everything (storage and its allocator, group list, positions, run list) with
  // `other`; nothing is allocated or freed, so a ring can be set up away from the lock its
  // owner keeps it under and swapped in.
  void Swap(SampleConverter& other);

  uint64_t GetCapacity() const { return m_capacity; }
  uint64_t GetGroupCount() const { return m_groupCount; }
  uint64_t GetMirrorFrames() const { return m_mirrorFrames; }
  uint64_t GetWritePosition() const { return m_write; }
  uint64_t GetReadPosition() const { return m_read; }
  // Bytes of one frame of a group slot (1 for a slot without a group).
  uint32_t GetFrameBytes(uint64_t group) const {
    return group < kMaxChannelGroups ? m_frameBytes[group] : 1;
  }
  // Frame 0 of a group's buffer; nullptr for a slot without storage.
  uint8_t* GetGroupBuffer(uint64_t group) const {
    return group < m_groupCount ? m_buffers[group] : nullptr;
  }
  // The configured group list and its active runs, in channel order.
  ChannelGroupList GetGroupList() const { return {m_listCount, m_groups.data()}; }
  const ChannelRun* GetRuns() const { return m_runs; }
  uint64_t GetRunCount() const { return m_runCount; }

  // Inline (with the write regions below): the mix path asks for them with every packet.
  uint64_t UsedFrames() const {
    if (m_capacity == 0) return 0;
    return m_write >= m_read ? m_write - m_read : m_write + m_capacity - m_read;
  }
  // Free space seen from `position`: from the write position when position is not below the
  // capacity; read - position - 1 below the read position; capacity + read - position - 1
  // otherwise.
  uint64_t FreeFrames(uint64_t position) const {
    if (m_capacity == 0) return 0;
    if (position >= m_capacity) return m_capacity - UsedFrames() - 1;
    if (position < m_read) return m_read - position - 1;
    return m_capacity + m_read - position - 1;
  }

  struct WriteRegions {
    uint64_t position = 0;      // the write position
    uint64_t firstFrames = 0;   // free frames from it, up to the end of the ring
    uint64_t secondFrames = 0;  // free frames at the start of the ring
  };
  WriteRegions GetWriteRegions() const {
    WriteRegions regions;
    regions.position = m_write;
    if (m_capacity == 0) return regions;
    if (m_read == 0) {
      regions.firstFrames = m_capacity - m_write - 1;
    } else if (m_write >= m_read) {
      regions.firstFrames = m_capacity - m_write;
      regions.secondFrames = m_read - 1;
    } else {
      regions.firstFrames = m_read - m_write - 1;
    }
    return regions;
  }

  struct GroupRegion {
    uint8_t* address = nullptr;  // frame `position`
    uint64_t bytesToEnd = 0;     // from there to the end of the ring (mirror excluded)
    uint8_t* bufferStart = nullptr;
    uint64_t bytesBefore = 0;  // from the buffer start to `position`
  };
  // kResultFail when the group or position is out of range.
  [[nodiscard]] EngineResult GetGroupRegion(uint64_t group, uint64_t position,
                                            GroupRegion& region) const;

  struct ReadRegion {
    uint8_t* first = nullptr;
    uint64_t firstBytes = 0;
    uint8_t* second = nullptr;  // the wrapped part; nullptr when nothing wraps
    uint64_t secondBytes = 0;
  };
  // The readable stretch of a group from `position`: up to the write position, or capacity - 1
  // frames with `wholeRing`. Unless `ignoreMirror`, up to `mirror` frames of the wrapped part
  // are read through the mirror zone as part of the first piece. kResultFail out of range.
  [[nodiscard]] EngineResult GetGroupReadRegion(uint64_t group, uint64_t position,
                                                bool ignoreMirror, bool wholeRing,
                                                ReadRegion& region) const;
  // The group whose buffer (mirror zone included) holds `address`, and the frame (modulo the
  // capacity); returns the byte offset inside the frame, kResultFail when no group holds it.
  [[nodiscard]] EngineResult Locate(const void* address, uint64_t& frame, uint64_t& group) const;

  // Copies `frames` frames in the ring's own layout from sources[g] + sourceOffset frames
  // (null sources leave their group alone) to the write position, then advances it.
  // kResultInvalidArg, nothing moved, when the free space is short.
  [[nodiscard]] EngineResult CopyIn(const void* const sources[], uint64_t sourceOffset,
                                    uint64_t frames);
  // Copies `frames` frames from the read position to destinations[g] + destinationOffset
  // frames (null destinations skipped), then AdvanceRead(frames, fill, force). Returns the new
  // read position, or kResultInvalidArg when frames is not below the capacity or, unless
  // forced, more than the used frames.
  int64_t Read(void* const destinations[], uint64_t destinationOffset, uint64_t frames, bool force,
               bool fill);
  // Converts `channelCount` active channels of a caller's group list, from its channel
  // `sourceFirstChannel` and frame `sourceOffset`, into the ring's active channels from
  // `ringFirstChannel`, at the write position, overwriting or mixing; then advances the write
  // position by `frames`. Identical layouts in overwrite mode copy bytes. Returns 0, the first
  // conversion error, or kResultInvalidArg when the source list is invalid or the free space
  // is short (see the header comment).
  [[nodiscard]] EngineResult Write(uint64_t frames, bool mix, uint64_t ringFirstChannel,
                                   const ChannelGroupList& sourceGroups,
                                   const void* const sources[], uint64_t sourceFirstChannel,
                                   uint64_t channelCount, uint64_t sourceOffset);
  // Write for a source list that passes ValidateGroupList by construction (the mix engine
  // builds it per call from a format and channel count it has checked): not checked again.
  [[nodiscard]] EngineResult WriteValidated(uint64_t frames, bool mix, uint64_t ringFirstChannel,
                                            const ChannelGroupList& sourceGroups,
                                            const void* const sources[],
                                            uint64_t sourceFirstChannel, uint64_t channelCount,
                                            uint64_t sourceOffset);
  // Mixes `channelCount` active source channels into every active ring channel through gain
  // rows: gainRows[k][j] is the gain of the k-th active source channel (from
  // sourceFirstChannel on) into the j-th active ring channel. Then advances the write position.
  // Returns the new write position, or kResultInvalidArg (invalid source list, missing rows,
  // or short free space).
  int64_t MixIn(uint64_t frames, uint64_t sourceOffset, const ChannelGroupList& sourceGroups,
                const void* const sources[], uint64_t sourceFirstChannel, uint64_t channelCount,
                const uint64_t* const* gainRows);
  // Moves the read position by `frames`, first filling them with silence when `fill`.
  // Unless forced, kResultInvalidArg when fewer frames are used. Returns the read position.
  int64_t AdvanceRead(uint64_t frames, bool fill, bool force) {
    // Forced, without filling, by at most the ring (the device's read position, moved with
    // every packet): inline, without a division.
    if (force && !fill && frames <= m_capacity) {
      m_read += frames;
      if (m_read >= m_capacity) m_read -= m_capacity;
      return int64_t(m_read);
    }
    return AdvanceReadAny(frames, fill, force);
  }
  // Places the write position at `position` (modulo the capacity) and advances it by `frames`,
  // mirroring those frames. Unless forced, kResultInvalidArg (position unchanged) when fewer
  // frames are free. Returns the write position.
  int64_t SetWritePosition(uint64_t position, uint64_t frames, bool force) {
    // Placing the write position in the ring only (the mix path, with every client write).
    if (frames == 0 && position < m_capacity) {
      m_write = position;
      return int64_t(position);
    }
    return MoveWritePosition(position, frames, force);
  }
  // Both positions to 0 and the whole ring silent.
  void Reset();
  // Fills `frames` frames from `position` (wrapping, at most the capacity) with silence,
  // mirror included. Positions outside the ring do nothing.
  void FillSilence(uint64_t position, uint64_t frames);

 private:
  void ReleaseStorage();
  // SetWritePosition beyond placing a position in the ring.
  int64_t MoveWritePosition(uint64_t position, uint64_t frames, bool force);
  // AdvanceRead beyond its inline case.
  int64_t AdvanceReadAny(uint64_t frames, bool fill, bool force);
  void ReleaseRunList();
  void FreeBuffer(uint64_t group);
  // Copies ring frames [position, position + frames) that lie in the first `mirror` frames
  // (after wrapping) into the mirror zone. Inline for the usual case, frames that neither lie
  // in the first `mirror` frames nor wrap.
  void UpdateMirror(uint64_t position, uint64_t frames) {
    if (m_mirrorFrames == 0 || frames == 0 || position >= m_capacity) return;
    if (position >= m_mirrorFrames && frames <= m_capacity - position) return;
    CopyToMirror(position, frames);
  }
  void CopyToMirror(uint64_t position, uint64_t frames);
  void FillFrames(uint64_t group, uint64_t firstFrame, uint64_t frames);
  // Splits `frames` at the write position into the part up to the end of the ring and the
  // wrapped part, both within the free space.
  void SplitWrite(uint64_t frames, uint64_t& first, uint64_t& second) const {
    const WriteRegions regions = GetWriteRegions();
    first = frames < regions.firstFrames ? frames : regions.firstFrames;
    second = frames - first < regions.secondFrames ? frames - first : regions.secondFrames;
  }
  void CopyFramesIn(const void* const sources[], uint64_t sourceOffset, uint64_t first,
                    uint64_t second);
  // Advances the write position after a write of `frames`, of which `written` fit.
  EngineResult FinishWrite(uint64_t frames, uint64_t written);

  uint64_t m_groupCount = 0;
  std::array<uint8_t*, kMaxChannelGroups> m_buffers{};
  std::array<void*, kMaxChannelGroups> m_handles{};
  std::array<uint32_t, kMaxChannelGroups> m_frameBytes{};
  uint64_t m_capacity = 0;  // frames
  std::array<uint64_t, kMaxChannelGroups> m_bufferBytes{};
  uint64_t m_mirrorFrames = 0;
  PoolAllocator* m_allocator;
  uint32_t m_granularity;
  uint64_t m_write = 0;  // frames, below the capacity
  uint64_t m_read = 0;
  // Per-group silence frames; the first 1 to 4 bytes double as the common pattern.
  std::array<std::array<uint8_t, kMaxFrameBytes>, kMaxChannelGroups> m_silence{};
  // 0: per-group silence frames; 1 to 4: repeat that many bytes of the pattern.
  uint32_t m_silencePatternBytes = 2;
  // Every group's repeating unit is a single byte repeated (worked out in Configure).
  bool m_silenceUniform = true;
  uint64_t m_listCount = 0;
  std::array<ChannelGroup, kMaxChannelGroups> m_groups{};
  ChannelRun* m_runs = nullptr;  // pool kEngineObjectPoolTag
  uint64_t m_runCount = 0;
};

// Checks a caller's group list: at most 32 groups, each with a convertible format, 1 to 32
// channels and a masked count that matches its mask. kResultInvalidArg otherwise.
[[nodiscard]] EngineResult ValidateGroupList(const ChannelGroupList& list);

// Converts `frames` frames of one run into another of the same length. Bases are frame 0 of
// the interleaved group buffers. gains (one per channel of the run, or null for unity) pick
// the plain member for 1.0 and the gain member otherwise. kResultInvalidArg when the runs
// differ in length, do not fit their groups, or have no converter.
[[nodiscard]] EngineResult ConvertRun(uint32_t frames, bool mix, const ChannelRun& source,
                                      const void* sourceBase, const ChannelRun& destination,
                                      void* destinationBase, const uint64_t* gains);

// For each channel i of the source run and j of the destination run, converts with the gain
// gainRows[sourceChannel + i][destinationChannel + j]. In mix mode the destination receives
// the sum over the source channels; a gain of 0 adds nothing.
[[nodiscard]] EngineResult MixRunWithGains(uint32_t frames, bool mix,
                                           const uint64_t* const* gainRows,
                                           const ChannelRun& source, const void* sourceBase,
                                           uint64_t sourceChannel, const ChannelRun& destination,
                                           void* destinationBase, uint64_t destinationChannel);

// Converts `channelCount` channels between two group lists without a ring: from source
// channel `sourceFirstChannel` and frame `sourceOffset` to destination channel
// `destinationFirstChannel` and frame `destinationOffset`, walking active runs when
// `honourMasks`, plain channel spans otherwise. gains (one per channel converted, or null)
// as in ConvertRun. Stretches whose buffer is null on either side are skipped. Returns 0, the
// first error, or kResultInvalidArg for an invalid list or a first channel beyond its list.
[[nodiscard]] EngineResult ConvertGroupLists(uint32_t frames, uint64_t channelCount, bool mix,
                                             bool honourMasks, const ChannelGroupList& sourceGroups,
                                             const void* const sourceBuffers[],
                                             uint64_t sourceFirstChannel, uint64_t sourceOffset,
                                             const ChannelGroupList& destinationGroups,
                                             void* const destinationBuffers[],
                                             uint64_t destinationFirstChannel,
                                             uint64_t destinationOffset, const uint64_t* gains);
// Copies `frames` frames of every group of one layout as they are, from frame `sourceOffset`
// of each source buffer to frame `destinationOffset` of the destination buffer of the same
// index; groups with a null buffer on either side are skipped. What ConvertGroupLists does
// for two lists of the same layout without masked channels, at unity, overwriting, whole.
void CopyGroupFrames(uint32_t frames, const ChannelGroupList& groups,
                     const void* const sourceBuffers[], uint64_t sourceOffset,
                     void* const destinationBuffers[], uint64_t destinationOffset);
// ConvertGroupLists for lists that passed ValidateGroupList when their holder kept them (a
// stream client's lists, checked when it is set up): the lists are not checked again.
[[nodiscard]] EngineResult ConvertValidGroupLists(uint32_t frames, uint64_t channelCount,
                                                  bool mix, bool honourMasks,
                                                  const ChannelGroupList& sourceGroups,
                                                  const void* const sourceBuffers[],
                                                  uint64_t sourceFirstChannel,
                                                  uint64_t sourceOffset,
                                                  const ChannelGroupList& destinationGroups,
                                                  void* const destinationBuffers[],
                                                  uint64_t destinationFirstChannel,
                                                  uint64_t destinationOffset,
                                                  const uint64_t* gains);

}  // namespace cadrel
