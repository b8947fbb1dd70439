// Pool.cpp: tagged pool over the host heap; see Pool.h.
//
// Every block carries a header in front of it with a magic value, the tag, the size and
// the pool type. The tag table is a fixed array searched linearly: a driver uses a few
// dozen tags, and the table must not itself allocate.
#include "platform/kernel/Pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {

// Hands out and takes back heap blocks, counts them per tag, and makes chosen allocations fail on
// request. AllocatePool consults the fault rules, then takes the memory, then counts the block;
// FreePool checks the header before it uncounts and releases the block. The functions share one
// PoolState, whose lock guards the tag table and the countdowns but is not held across calloc,
// free or a violation report. Tag entries are added and never removed, so a tag recorded once is
// found again later.
constexpr uint64_t kLiveMagic = 0x4C4F4F504C495645ull;  // "EVILPOOL" backwards
constexpr uint64_t kFreedMagic = 0x444545524650424Cull;
constexpr size_t kMaxTags = 256;

// Sits directly in front of the caller's memory, so FreePool reaches it by stepping back one
// header. A size that is a multiple of 16 keeps the heap's alignment, up to 16 bytes, for the
// caller.
struct alignas(16) BlockHeader {
  uint64_t magic;
  PoolTag tag;
  PoolType type;
  size_t bytes;
  uint64_t reserved;
};
static_assert(sizeof(BlockHeader) % 16 == 0);

// Nth is used up by the one failure it causes; Every lasts until ClearPoolFaults or
// FailNthAllocation replaces it.
enum class FaultRule : uint8_t { None, Nth, Every };

struct TagEntry {
  PoolTagStats stats;
  FaultRule rule = FaultRule::None;
  size_t countdown = 0;  // for Nth: allocations left before the failing one
};

struct PoolState {
  std::mutex lock;
  TagEntry tags[kMaxTags];
  size_t tagCount = 0;
  size_t anyTagCountdown = 0;  // allocations of any tag left before the failing one; 0: none
};

PoolState& State() {
  // Never destroyed: blocks may be freed by static destructors of any order.
  static PoolState* state = new PoolState;
  return *state;
}

// The caller holds state.lock. The result is nullptr only for a new tag when all kMaxTags entries
// are taken.
TagEntry* FindOrAddLocked(PoolState& state, PoolTag tag) {
  for (size_t i = 0; i < state.tagCount; ++i) {
    if (state.tags[i].stats.tag == tag) return &state.tags[i];
  }
  if (state.tagCount == kMaxTags) return nullptr;
  TagEntry* entry = &state.tags[state.tagCount++];
  entry->stats.tag = tag;
  return entry;
}

// Reads the tag from its lowest byte up and shows unprintable bytes as '?': 0x00707249 gives
// "Irp?".
void TagText(PoolTag tag, char out[5]) {
  for (int i = 0; i < 4; ++i) {
    char c = char((tag >> (8 * i)) & 0xFF);
    out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  out[4] = '\0';
}

}  // namespace

void* AllocatePool(PoolType type, size_t bytes, PoolTag tag) {
  if (type == PoolType::Paged) AssertIrqlAtMost(APC_LEVEL, "paged pool allocation");
  PoolState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    TagEntry* entry = FindOrAddLocked(state, tag);
    // With no entry to count the block in, the allocation is refused before any countdown moves.
    if (entry == nullptr) return nullptr;
    bool fail = false;
    // Both countdowns advance on the same allocation, even when the other one already makes it
    // fail.
    if (state.anyTagCountdown != 0 && --state.anyTagCountdown == 0) fail = true;
    if (entry->rule == FaultRule::Every) {
      fail = true;
    } else if (entry->rule == FaultRule::Nth) {
      if (--entry->countdown == 0) {
        fail = true;
        entry->rule = FaultRule::None;
      }
    }
    if (fail) {
      ++entry->stats.failures;
      return nullptr;
    }
  }
  // Bounds the size so that adding the header below cannot wrap around. This refusal and a failed
  // calloc are not added to failures, which counts injected faults alone.
  if (bytes > (size_t(1) << 40)) return nullptr;
  // calloc zeroes the block, so callers receive cleared memory.
  auto* header = static_cast<BlockHeader*>(calloc(1, sizeof(BlockHeader) + bytes));
  if (header == nullptr) return nullptr;
  header->magic = kLiveMagic;
  header->tag = tag;
  header->type = type;
  header->bytes = bytes;
  std::lock_guard<std::mutex> guard(state.lock);
  // Cannot be nullptr: the first pass under the lock recorded this tag.
  TagEntry* entry = FindOrAddLocked(state, tag);
  ++entry->stats.liveBlocks;
  entry->stats.liveBytes += bytes;
  ++entry->stats.allocations;
  return header + 1;
}

void FreePool(void* block, PoolTag tag) {
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  char wanted[5], actual[5];
  if (header->magic != kLiveMagic) {
    TagText(tag, wanted);
    ReportViolation(Violation::PoolCorruption, "free of %p (tag '%s'): not a live pool block",
                    block, wanted);
    return;
  }
  if (header->tag != tag) {
    TagText(tag, wanted);
    TagText(header->tag, actual);
    ReportViolation(Violation::PoolCorruption, "free of %p with tag '%s', allocated as '%s'",
                    block, wanted, actual);
    // The block stays allocated and counted under its own tag, so it still appears in the leak
    // report.
    return;
  }
  if (header->type == PoolType::Paged) AssertIrqlAtMost(APC_LEVEL, "paged pool free");
  PoolState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The tag equals the header's, which AllocatePool recorded, so the entry exists.
    TagEntry* entry = FindOrAddLocked(state, tag);
    --entry->stats.liveBlocks;
    entry->stats.liveBytes -= header->bytes;
  }
  header->magic = kFreedMagic;
  free(header);
}

PoolTagStats GetPoolTagStats(PoolTag tag) {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (size_t i = 0; i < state.tagCount; ++i) {
    if (state.tags[i].stats.tag == tag) return state.tags[i].stats;
  }
  PoolTagStats none;
  none.tag = tag;
  return none;
}

size_t PoolLiveBlocks() {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  size_t total = 0;
  for (size_t i = 0; i < state.tagCount; ++i) total += state.tags[i].stats.liveBlocks;
  return total;
}

// Returns the number of tags with live blocks, even those whose lines no longer fit in text.
size_t FormatPoolLeakReport(char* text, size_t capacity) {
  if (capacity == 0) return 0;
  text[0] = '\0';
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  size_t used = 0, tags = 0;
  for (size_t i = 0; i < state.tagCount; ++i) {
    const PoolTagStats& s = state.tags[i].stats;
    if (s.liveBlocks == 0) continue;
    ++tags;
    char name[5];
    TagText(s.tag, name);
    if (used < capacity) {
      int n = snprintf(text + used, capacity - used, "'%s': %zu blocks, %zu bytes\n", name,
                       s.liveBlocks, s.liveBytes);
      // snprintf returns the full length it wanted, so used can pass capacity after a cut line;
      // the test above then stops further writes.
      if (n > 0) used += size_t(n);
    }
  }
  return tags;
}

// Counts from the next allocation: n = 3 lets two succeed and fails the third, n = 1 fails the
// next, and 0 removes the tag's rule.
void FailNthAllocation(PoolTag tag, size_t n) {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (TagEntry* entry = FindOrAddLocked(state, tag)) {
    entry->rule = n == 0 ? FaultRule::None : FaultRule::Nth;
    entry->countdown = n;
  }
}

void FailEveryAllocation(PoolTag tag) {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (TagEntry* entry = FindOrAddLocked(state, tag)) entry->rule = FaultRule::Every;
}

void FailNthAllocationOfAnyTag(size_t n) {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.anyTagCountdown = n;
}

void ClearPoolFaults() {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (size_t i = 0; i < state.tagCount; ++i) state.tags[i].rule = FaultRule::None;
  state.anyTagCountdown = 0;
}

size_t PoolFailures() {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  size_t total = 0;
  for (size_t i = 0; i < state.tagCount; ++i) total += state.tags[i].stats.failures;
  return total;
}

// Live blocks and bytes are kept, since later frees still subtract from them.
void ResetPoolStatistics() {
  PoolState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (size_t i = 0; i < state.tagCount; ++i) {
    state.tags[i].stats.allocations = 0;
    state.tags[i].stats.failures = 0;
  }
}

}  // namespace kernel
