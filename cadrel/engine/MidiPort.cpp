// MidiPort.cpp: capture and render ports.
#include "cadrel/engine/MidiPort.h"

#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/MidiTables.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

bool MidiPortHeader::IsActive() const { return m_active.load(std::memory_order_acquire); }

bool MidiPortHeader::SetActive(bool active) {
  kernel::SpinLockGuard guard(m_headerLock);
  // The exchange hands back the old state, so a caller can tell a real change from a repeated one.
  return m_active.exchange(active, std::memory_order_acq_rel);
}

void MidiPort::ReceivePacket(uint64_t timeStamp, const MidiEventPacket& packet) {
  const bool cin = packet.code <= 0xF;
  const bool raw = packet.code >= kMidiRawPacketFirst && packet.code <= kMidiRawPacketLast;
  const uint32_t count = MidiPacketByteCount(packet.code);
  // Packets dropped here are not counted in m_packetsReceived either.
  if ((!cin && !raw) || count == 0) return;
  m_packetsReceived.fetch_add(1, std::memory_order_relaxed);
  m_deliveries.fetch_add(1, std::memory_order_relaxed);
  // Sampled before any event is queued, so one packet leads to at most one DataAvailable, even if
  // the raw parser yields several events.
  const bool hadData = m_fifo.HasData();
  if (raw) {
    m_parser.Parse(*this, timeStamp, packet.bytes, count);
  } else {
    // CIN 0x5 also carries single-byte system common messages: 0xF6 under it is a short event,
    // 0xF7 ends a SysEx.
    const bool sysEx = (packet.code >= kCinSysExStart && packet.code <= kCinSysExEnd3) &&
                       !(packet.code == kCinSysExEnd1 && packet.bytes[0] != kMidiSysExEnd);
    OnMidiEvent(timeStamp, packet.bytes, count, !sysEx);
  }
  // FIFO data is tested again because the owner may have taken the event in OfferEvent, leaving
  // nothing to announce.
  if (!hadData && m_owner != nullptr && m_fifo.HasData()) m_owner->DataAvailable(this);
  m_deliveries.fetch_sub(1, std::memory_order_relaxed);
}

void MidiPort::OnMidiEvent(uint64_t timeStamp, const uint8_t* bytes, uint32_t length,
                           bool isShort) {
  // Offering an event while older ones are still queued would let it overtake them.
  if (m_owner != nullptr && m_fifo.IsEmpty() &&
      m_owner->OfferEvent(this, timeStamp, bytes, length, isShort) == 0) {
    return;  // the owner took it
  }
  // A full FIFO drops its oldest entry; what the FIFO drops it counts.
  (void)m_fifo.Push(timeStamp, bytes, length, isShort);
}

int32_t MidiPort::Read(MidiReadReply& reply, uint8_t* destination, uint32_t capacity) {
  if (m_fifo.IsEmpty()) {
    reply = MidiReadReply{0, 0, 0};
    return 0;
  }
  return m_fifo.Read(reply, destination, capacity);
}

MidiRenderPort::~MidiRenderPort() {
  // Records still pending are freed too, without a BufferConsumed call for their buffers.
  for (PendingWrite* list : {m_pending, m_free}) {
    while (list != nullptr) {
      PendingWrite* next = list->next;
      kernel::PoolDelete(list, kMidiPoolTag);
      list = next;
    }
  }
}

bool MidiRenderPort::ReserveRecord() {
  {
    kernel::SpinLockGuard guard(m_recordLock);
    // A free record is available only if no other write has claimed it: with 1 free and 1
    // reserved, the next write allocates, giving 2 and 2.
    if (m_freeCount > m_reserved) {
      ++m_reserved;
      return true;
    }
  }
  // The pool is called with the record lock released.
  PendingWrite* record = kernel::PoolNew<PendingWrite>(kMidiPoolTag);
  if (record == nullptr) return false;
  kernel::SpinLockGuard guard(m_recordLock);
  record->next = m_free;
  m_free = record;
  ++m_freeCount;
  ++m_reserved;
  return true;
}

void MidiRenderPort::UnreserveRecord() {
  kernel::SpinLockGuard guard(m_recordLock);
  --m_reserved;
}

void MidiRenderPort::RecordPendingWrite(const uint8_t* buffer, uint32_t references) {
  kernel::SpinLockGuard guard(m_recordLock);
  // The write in progress reserved a record, so the free list is not empty.
  PendingWrite* record = m_free;
  if (record == nullptr) return;
  m_free = record->next;
  // The write stays in m_reserved until it returns, so meanwhile a concurrent write may allocate a
  // record it could have done without, but never goes short.
  --m_freeCount;
  *record = PendingWrite{buffer, references, m_pending};
  m_pending = record;
}

bool MidiRenderPort::ReleaseReference(const uint8_t* buffer) {
  kernel::SpinLockGuard guard(m_recordLock);
  // Walking by link lets a record be unlinked without tracking its predecessor.
  for (PendingWrite** link = &m_pending; *link != nullptr; link = &(*link)->next) {
    PendingWrite* record = *link;
    if (record->buffer != buffer) continue;
    // With 3 references, two calls return false and the third recycles the record.
    if (--record->references > 0) return false;
    *link = record->next;
    record->next = m_free;
    m_free = record;
    ++m_freeCount;
    return true;
  }
  return true;  // one reference only: never recorded
}

uint32_t MidiRenderPort::PendingWrites() const {
  kernel::SpinLockGuard guard(m_recordLock);
  uint32_t count = 0;
  for (const PendingWrite* record = m_pending; record != nullptr; record = record->next) ++count;
  return count;
}

int32_t MidiRenderPort::Write(int64_t timeStamp, const uint8_t* bytes, uint32_t count) {
  if (Hub() == nullptr) return kResultPending;
  if (!ReserveRecord()) return kResultOutOfMemory;
  const int32_t result = Hub()->SubmitWrite(this, MidiWriteRequest{timeStamp, bytes, count});
  // Needed on failure too: a reservation left behind would make later writes allocate despite free
  // records.
  UnreserveRecord();
  return result;
}

}  // namespace cadrel
