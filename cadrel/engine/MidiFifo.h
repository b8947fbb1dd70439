// MidiFifo.h: the receive FIFO of a capture port. Holds received MIDI messages until the
// port's client reads them: short messages inline, SysEx in a byte chain per message.
//
// Written at DISPATCH_LEVEL by the input path, read at PASSIVE or DISPATCH level by the
// port's client; every operation takes the FIFO lock ("midi.fifo"), inside which the
// entries' byte chains are used. Owns the chains of its entries (pool tag 'PcNw') and keeps
// the chains of a few finished messages for the next ones, so that receiving SysEx at
// DISPATCH_LEVEL allocates only while messages overlap or outgrow a chain's first chunks.
//
// A ring of 1024 entries that holds at most 1023: empty when the read and write indexes are
// equal, full when the write index is one behind the read index. A message that arrives
// while the ring is full drops the oldest entry.
#pragma once

#include <array>
#include <cstdint>

#include "cadrel/engine/MidiByteChain.h"
#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/SpinLock.h"

namespace cadrel {

struct MidiFifoEntry {
  uint64_t timeStamp;     // 100 ns units
  uint8_t length;         // bytes of a short message (1 to 3); 0 for SysEx
  uint8_t bytes[3];       // the short message
  bool truncated;         // SysEx cut at a cap
  MidiByteChain* chain;   // SysEx bytes, nullptr for a short message
};

// What the FIFO had to drop. Cumulative since creation.
struct MidiFifoStatistics {
  uint64_t droppedEntries = 0;      // oldest entries pushed out of a full ring
  uint64_t droppedSysExBytes = 0;   // SysEx bytes beyond a cap or refused by the pool
  uint64_t truncatedMessages = 0;   // SysEx messages cut short
};

class MidiFifo {
 public:
  static constexpr uint32_t kEntries = 1024;

  MidiFifo() = default;
  ~MidiFifo();
  MidiFifo(const MidiFifo&) = delete;
  MidiFifo& operator=(const MidiFifo&) = delete;

  // Queues one event. A short message (1 to 3 bytes) takes an entry of its own, reusing the
  // newest entry when that is a SysEx entry already read empty. SysEx bytes continue the
  // newest entry's message when they do not start with 0xF0 (or that message was read
  // empty); otherwise they start a new entry. Returns the number of entries now held, or
  // kResultInvalidArg for no bytes or a short message longer than 3 bytes.
  int32_t Push(uint64_t timeStamp, const uint8_t* bytes, uint32_t length, bool isShort);

  // Reads the oldest message into destination. A short message is copied whole (reply flag
  // 1) or not at all (kResultInvalidArg when it does not fit; it stays queued). SysEx bytes
  // are copied up to capacity and up to the message's 0xF7 (reply flag 0); the entry goes
  // once its 0xF7 has been read, or once it is drained while newer entries wait (which
  // abandons an unterminated message). Returns the bytes copied, kResultFail when empty.
  int32_t Read(MidiReadReply& reply, uint8_t* destination, uint32_t capacity);

  // Not empty, and the oldest entry is not a SysEx entry read empty.
  bool HasData() const;
  bool IsEmpty() const;
  // Releases every entry.
  void Clear();

  uint32_t Count() const;
  MidiFifoStatistics Statistics() const;

 private:
  uint32_t CountLocked() const REQUIRES(m_lock) {
    return (m_write + kEntries - m_read) % kEntries;
  }
  MidiFifoEntry* NewestLocked() REQUIRES(m_lock);
  MidiFifoEntry& TakeEntryLocked(uint64_t timeStamp) REQUIRES(m_lock);
  void ReleaseEntryLocked(MidiFifoEntry& entry) REQUIRES(m_lock);
  void AppendSysExLocked(MidiFifoEntry& entry, const uint8_t* bytes, uint32_t length)
      REQUIRES(m_lock);
  void DropSysExLocked(const uint8_t* bytes, uint32_t length) REQUIRES(m_lock);
  // A chain for a new SysEx entry: a spare one, or a new one (nullptr when the pool refuses).
  MidiByteChain* TakeChainLocked() REQUIRES(m_lock);

  static constexpr uint32_t kSpareChains = 4;

  mutable kernel::SpinLock m_lock{"midi.fifo"};
  std::array<MidiFifoEntry, kEntries> m_entries GUARDED_BY(m_lock){};
  uint32_t m_read GUARDED_BY(m_lock) = 0;
  uint32_t m_write GUARDED_BY(m_lock) = 0;
  // SysEx bytes held by all chains together (bounded by kMidiFifoMaxSysExBytes).
  size_t m_sysExBytes GUARDED_BY(m_lock) = 0;
  // A SysEx message could not be stored: its remaining bytes are dropped until its 0xF7,
  // a new message or a non-real-time status.
  bool m_discardingSysEx GUARDED_BY(m_lock) = false;
  MidiFifoStatistics m_statistics GUARDED_BY(m_lock);
  std::array<MidiByteChain*, kSpareChains> m_spareChains GUARDED_BY(m_lock){};
  uint32_t m_spareCount GUARDED_BY(m_lock) = 0;
};

}  // namespace cadrel
