// MidiFifo.cpp: receive FIFO of a capture port.
#include "cadrel/engine/MidiFifo.h"

#include <algorithm>
#include <cstring>

namespace cadrel {
namespace {

bool ContainsSysExEnd(const uint8_t* bytes, size_t length) {
  return length > 0 && std::memchr(bytes, kMidiSysExEnd, length) != nullptr;
}

// A SysEx entry whose chain is drained and that can take no more bytes: it was finished
// (sealed) or newer entries follow it. Reading it gives nothing; it only waits to be removed.
bool IsSpent(const MidiFifoEntry& entry, bool newest) {
  return entry.chain != nullptr && entry.chain->IsEmpty() &&
         (!newest || entry.chain->EndWritten());
}

}  // namespace

MidiFifo::~MidiFifo() {
  Clear();
  kernel::SpinLockGuard guard(m_lock);
  while (m_spareCount > 0) MidiByteChain::Destroy(m_spareChains[--m_spareCount]);
}

MidiFifoEntry* MidiFifo::NewestLocked() {
  if (CountLocked() == 0) return nullptr;
  return &m_entries[(m_write + kEntries - 1) % kEntries];
}

void MidiFifo::ReleaseEntryLocked(MidiFifoEntry& entry) {
  if (entry.chain != nullptr) {
    m_sysExBytes -= entry.chain->BytesHeld();
    if (m_spareCount < kSpareChains) {
      entry.chain->Reset(kMidiSysExInitialChunks);
      m_spareChains[m_spareCount++] = entry.chain;
    } else {
      MidiByteChain::Destroy(entry.chain);
    }
  }
  entry = MidiFifoEntry{};
}

MidiFifoEntry& MidiFifo::TakeEntryLocked(uint64_t timeStamp) {
  if (CountLocked() == kEntries - 1) {
    // Full: the oldest message goes so the newest can be kept.
    ReleaseEntryLocked(m_entries[m_read]);
    m_read = (m_read + 1) % kEntries;
    ++m_statistics.droppedEntries;
  }
  MidiFifoEntry& entry = m_entries[m_write];
  ReleaseEntryLocked(entry);
  m_write = (m_write + 1) % kEntries;
  entry.timeStamp = timeStamp;
  return entry;
}

MidiByteChain* MidiFifo::TakeChainLocked() {
  if (m_spareCount > 0) return m_spareChains[--m_spareCount];
  return MidiByteChain::CreateSysEx();
}

void MidiFifo::DropSysExLocked(const uint8_t* bytes, uint32_t length) {
  m_statistics.droppedSysExBytes += length;
  // The rest of the message follows in later pushes unless its end is already here.
  m_discardingSysEx = !ContainsSysExEnd(bytes, length);
}

void MidiFifo::AppendSysExLocked(MidiFifoEntry& entry, const uint8_t* bytes, uint32_t length) {
  const size_t room = kMidiFifoMaxSysExBytes - std::min(kMidiFifoMaxSysExBytes, m_sysExBytes);
  const size_t written = entry.chain->Write(bytes, std::min<size_t>(length, room));
  m_sysExBytes += written;
  if (written == length) return;
  // Cut at a cap (or a chunk the pool refused): keep what was stored as a finished, truncated
  // message and drop the rest of it.
  entry.chain->Seal();
  entry.truncated = true;
  ++m_statistics.truncatedMessages;
  DropSysExLocked(bytes + written, uint32_t(length - written));
}

int32_t MidiFifo::Push(uint64_t timeStamp, const uint8_t* bytes, uint32_t length, bool isShort) {
  if (bytes == nullptr || length == 0) return kResultInvalidArg;
  if (isShort && length > 3) return kResultInvalidArg;
  kernel::SpinLockGuard guard(m_lock);
  if (isShort) {
    if (bytes[0] < kMidiFirstRealTime) m_discardingSysEx = false;
    MidiFifoEntry* newest = NewestLocked();
    MidiFifoEntry* entry = nullptr;
    if (newest != nullptr && newest->chain != nullptr && newest->chain->IsEmpty()) {
      // The newest message was a SysEx already read empty: its entry is reused.
      ReleaseEntryLocked(*newest);
      newest->timeStamp = timeStamp;
      entry = newest;
    } else {
      entry = &TakeEntryLocked(timeStamp);
    }
    entry->length = uint8_t(length);
    std::memcpy(entry->bytes, bytes, length);
    return int32_t(CountLocked());
  }

  const bool startsMessage = bytes[0] == kMidiSysExStart;
  if (m_discardingSysEx && !startsMessage) {
    DropSysExLocked(bytes, length);
    return int32_t(CountLocked());
  }
  m_discardingSysEx = false;
  MidiFifoEntry* newest = NewestLocked();
  if (newest != nullptr && newest->chain != nullptr && !newest->chain->EndWritten() &&
      (!startsMessage || newest->chain->IsEmpty())) {
    // The continuation of the newest entry's message; the entry keeps its time stamp.
    AppendSysExLocked(*newest, bytes, length);
    return int32_t(CountLocked());
  }
  MidiByteChain* chain = m_sysExBytes < kMidiFifoMaxSysExBytes ? TakeChainLocked() : nullptr;
  if (chain == nullptr) {
    ++m_statistics.truncatedMessages;
    DropSysExLocked(bytes, length);
    return int32_t(CountLocked());
  }
  MidiFifoEntry& entry = TakeEntryLocked(timeStamp);
  entry.chain = chain;
  AppendSysExLocked(entry, bytes, length);
  return int32_t(CountLocked());
}

int32_t MidiFifo::Read(MidiReadReply& reply, uint8_t* destination, uint32_t capacity) {
  reply.byteCount = 0;
  kernel::SpinLockGuard guard(m_lock);
  // Spent entries at the head give nothing to read; they go first.
  while (CountLocked() > 0 && IsSpent(m_entries[m_read], CountLocked() == 1)) {
    ReleaseEntryLocked(m_entries[m_read]);
    m_read = (m_read + 1) % kEntries;
  }
  if (CountLocked() == 0) return kResultFail;
  MidiFifoEntry& entry = m_entries[m_read];
  reply.timeStamp = entry.timeStamp;
  if (entry.chain == nullptr) {
    reply.shortMessage = 1;
    if (destination == nullptr || capacity < entry.length) return kResultInvalidArg;
    const uint32_t length = entry.length;
    std::memcpy(destination, entry.bytes, length);
    ReleaseEntryLocked(entry);
    m_read = (m_read + 1) % kEntries;
    reply.byteCount = length;
    return int32_t(length);
  }
  reply.shortMessage = 0;
  if (destination == nullptr && capacity > 0) return kResultInvalidArg;
  const size_t read = entry.chain->Read(destination, capacity);
  m_sysExBytes -= read;
  const bool newerWaiting = CountLocked() > 1;
  if (entry.chain->EndRead() ||
      (entry.chain->IsEmpty() && (newerWaiting || entry.chain->EndWritten()))) {
    ReleaseEntryLocked(entry);
    m_read = (m_read + 1) % kEntries;
  }
  reply.byteCount = uint32_t(read);
  return int32_t(read);
}

bool MidiFifo::HasData() const {
  kernel::SpinLockGuard guard(m_lock);
  const uint32_t count = CountLocked();
  for (uint32_t i = 0; i < count; ++i) {
    const MidiFifoEntry& entry = m_entries[(m_read + i) % kEntries];
    if (IsSpent(entry, i + 1 == count)) continue;
    return entry.chain == nullptr || !entry.chain->IsEmpty();
  }
  return false;
}

bool MidiFifo::IsEmpty() const { return Count() == 0; }

uint32_t MidiFifo::Count() const {
  kernel::SpinLockGuard guard(m_lock);
  return CountLocked();
}

void MidiFifo::Clear() {
  kernel::SpinLockGuard guard(m_lock);
  for (MidiFifoEntry& entry : m_entries) ReleaseEntryLocked(entry);
  m_read = m_write = 0;
  m_discardingSysEx = false;
}

MidiFifoStatistics MidiFifo::Statistics() const {
  kernel::SpinLockGuard guard(m_lock);
  return m_statistics;
}

}  // namespace cadrel
