// MidiCableQueue.cpp: outgoing message queue of one cable.
#include "cadrel/engine/MidiCableQueue.h"

#include <algorithm>

#include "cadrel/engine/MidiTables.h"

namespace cadrel {
namespace {

// Time until `timeStamp` seen from `now`, 0 when it is due.
int64_t TimeUntil(int64_t timeStamp, int64_t now) {
  return timeStamp <= now ? 0 : timeStamp - now;
}

}  // namespace

bool MidiCableQueue::NodeList::InsertByTime(MidiMessageNode* node) {
  MidiMessageNode* after = tail;
  while (after != nullptr && after->timeStamp > node->timeStamp) after = after->prev;
  node->prev = after;
  node->next = after != nullptr ? after->next : head;
  if (node->next != nullptr) {
    node->next->prev = node;
  } else {
    tail = node;
  }
  if (after != nullptr) {
    after->next = node;
  } else {
    head = node;
  }
  return head == node;
}

void MidiCableQueue::NodeList::PushBack(MidiMessageNode* node) {
  node->next = nullptr;
  node->prev = tail;
  if (tail != nullptr) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
}

void MidiCableQueue::NodeList::Unlink(MidiMessageNode* node) {
  (node->prev != nullptr ? node->prev->next : head) = node->next;
  (node->next != nullptr ? node->next->prev : tail) = node->prev;
  node->prev = node->next = nullptr;
}

MidiCableQueue::~MidiCableQueue() = default;

MidiBufferSegment* MidiCableQueue::AllocateSegment() {
  if (m_segmentsInUse.load(std::memory_order_relaxed) >= kMidiCableMaxSegments) return nullptr;
  MidiBufferSegment* segment = m_pool.AllocateSegment();
  if (segment == nullptr) return nullptr;
  m_segmentsInUse.fetch_add(1, std::memory_order_relaxed);
  ++m_writeSegments;  // only reached from Parse inside Enqueue, under the cable lock
  return segment;
}

MidiMessageNode* MidiCableQueue::NewNode(int64_t timeStamp, MidiRenderPort* port) {
  if (m_nodesInUse.load(std::memory_order_relaxed) >= kMidiCableMaxNodes) return nullptr;
  MidiMessageNode* node = m_pool.AllocateNode();
  if (node == nullptr) return nullptr;
  m_nodesInUse.fetch_add(1, std::memory_order_relaxed);
  node->Reset(timeStamp, port);
  return node;
}

void MidiCableQueue::NoteConsumed(const MidiSegmentList& consumed, uint32_t before) {
  if (consumed.count != before) {  // most packets use up no segment
    m_segmentsInUse.fetch_sub(consumed.count - before, std::memory_order_relaxed);
  }
}

void MidiCableQueue::FreeNode(MidiMessageNode* node, MidiSegmentList& consumed) {
  const uint32_t before = consumed.count;
  node->ReleaseSegments(consumed);
  NoteConsumed(consumed, before);
  m_pool.FreeNode(node);
  m_nodesInUse.fetch_sub(1, std::memory_order_relaxed);
}

int32_t MidiCableQueue::Enqueue(int64_t timeStamp, const uint8_t* bytes, uint32_t count,
                                MidiRenderPort* port, MidiSegmentList& consumed,
                                bool& notifyEngine) {
  if (bytes == nullptr && count > 0) return kResultInvalidArg;
  kernel::SpinLockGuard guard(m_lock);
  MidiRenderState* state = port != nullptr ? m_manager.LookupRenderState(port) : nullptr;
  MidiMessageNode* open = state != nullptr ? state->openMessage : nullptr;
  bool discarding = state != nullptr && state->discardingSysEx;
  if (open != nullptr && open->where == kOpen) {
    m_open.Unlink(open);
    open->where = kNowhere;
  }
  m_writeSegments = 0;

  // The pool refused the write's first node: nothing of the write was taken, and the caller
  // hears so (and may write it again) instead of taking it for queued. Beyond that point, and
  // beyond the cable's caps, the rest of a write is dropped and counted.
  const bool continuing = open != nullptr;
  bool refused = false;
  uint32_t position = 0;
  while (position < count) {
    const uint8_t b = bytes[position];
    if (b >= kMidiFirstRealTime) {
      // Real-time bytes are messages of their own wherever they stand.
      MidiMessageNode* node = NewNode(timeStamp, port);
      if (node == nullptr) {
        refused = position == 0 && !continuing && PoolRefusedNode();
        if (!refused) DropRestLocked(bytes, count, position, open, discarding, consumed);
        break;
      }
      node->SetRealTime(timeStamp, b, port);
      node->where = kRealTime;
      kernel::SpinLockGuard realTime(m_realTimeLock);
      notifyEngine |= m_realTime.InsertByTime(node);
      m_realTimeQueued.fetch_add(1, std::memory_order_release);
      ++position;
      continue;
    }
    if (discarding) {
      if (b < 0x80 || b == kMidiSysExEnd) {
        ++position;
        ++m_droppedBytes;
        if (b == kMidiSysExEnd) discarding = false;
        continue;
      }
      discarding = false;  // a status byte begins the next message
    }
    if (open == nullptr) {
      open = NewNode(timeStamp, port);
      if (open == nullptr) {
        refused = position == 0 && !continuing && PoolRefusedNode();
        if (!refused) DropRestLocked(bytes, count, position, open, discarding, consumed);
        break;
      }
    }
    const int result = open->Parse(bytes, count, position, m_runningStatus, *this);
    if (result == kMidiParseNoSegment) {
      DropRestLocked(bytes, count, position, open, discarding, consumed);
      break;
    }
    if (open->IsSysEx() && open->where == kNowhere) {
      // SysEx is queued as soon as it begins, so that it can be sent while the client
      // writes the rest of it.
      open->where = kOrdinary;
      notifyEngine |= m_ordinary.InsertByTime(open);
    }
    if (result == kMidiParseMore) {
      if (open->IsEmpty()) {  // only a stray 0xF7 was taken
        FreeNode(open, consumed);
        open = nullptr;
      }
      continue;  // a real-time byte follows, or the bytes are done
    }
    if (!open->IsSysEx()) {
      if (result == kMidiParseComplete && open->IsComplete()) {
        open->where = kOrdinary;
        notifyEngine |= m_ordinary.InsertByTime(open);
      } else {
        // A status byte interrupted the message: it is dropped, the status parsed afresh.
        ++m_droppedMessages;
        FreeNode(open, consumed);
      }
    }
    open = nullptr;  // complete, or a SysEx ended (it stays queued)
  }

  if (state != nullptr) {
    if (open != nullptr && !open->IsSysEx()) {
      open->where = kOpen;
      m_open.PushBack(open);
    }
    state->openMessage = open;
    state->discardingSysEx = discarding;
  } else if (open != nullptr) {
    // Without a port nobody can continue the message.
    if (open->IsSysEx()) {
      open->EndSysEx();
    } else {
      ++m_droppedMessages;
      FreeNode(open, consumed);
    }
  }
  if (refused) return kResultOutOfMemory;
  if (m_writeSegments == 0) return 0;
  m_manager.WritesQueued(port, m_writeSegments, bytes);
  return 1;
}

bool MidiCableQueue::PoolRefusedNode() const {
  return m_nodesInUse.load(std::memory_order_relaxed) < kMidiCableMaxNodes;
}

void MidiCableQueue::DropRestLocked(const uint8_t* bytes, uint32_t count, uint32_t position,
                                    MidiMessageNode*& open, bool& discarding,
                                    MidiSegmentList& consumed) {
  m_overflowed = true;
  m_droppedBytes += count - position;
  ++m_droppedMessages;
  bool inSysEx = discarding;
  if (open != nullptr) {
    if (open->IsSysEx()) {
      inSysEx = open->MoreMayFollow();
      open->EndSysEx();  // it keeps what it has
    } else {
      FreeNode(open, consumed);
    }
    open = nullptr;
  }
  // Follow the dropped bytes so the next write starts in the right place: inside a SysEx
  // whose rest is to be dropped too, or with the running status they left.
  for (uint32_t i = position; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b < 0x80 || b >= kMidiFirstRealTime) continue;
    inSysEx = b == kMidiSysExStart;
    m_runningStatus = b < 0xF0 ? b : 0;
  }
  discarding = inSysEx;
}

int32_t MidiCableQueue::NextPacket(int64_t now, MidiEventPacket& packet, int64_t& wait,
                                   MidiSegmentList& consumed) {
  packet = MidiEventPacket{kMidiNoPacket, {0, 0, 0}};
  wait = kMidiWaitForever;
  // A cable without a node holds nothing to send (every queued, open or sending message is a
  // node counted from before it is linked until after it is unlinked): most ticks end here,
  // without the cable's locks. A write counted after this load is seen by the next tick.
  if (m_nodesInUse.load(std::memory_order_acquire) == 0) return kResultOk;

  // Real-time messages first.
  bool tookRealTime = false;
  if (m_realTimeQueued.load(std::memory_order_acquire) != 0) {
    kernel::SpinLockGuard realTime(m_realTimeLock);
    MidiMessageNode* head = m_realTime.head;
    if (head != nullptr && head->timeStamp <= now) {
      MidiSegmentList none;
      head->TakePacket(packet, none);
      m_realTime.Unlink(head);
      m_realTimeQueued.fetch_sub(1, std::memory_order_relaxed);
      FreeNode(head, consumed);
      tookRealTime = true;
      if (m_realTime.head != nullptr) wait = TimeUntil(m_realTime.head->timeStamp, now);
    } else if (head != nullptr) {
      wait = head->timeStamp - now;
    }
  }

  kernel::SpinLockGuard guard(m_lock);
  if (tookRealTime) {
    if (m_sending != nullptr) {
      wait = std::min<int64_t>(wait, m_sending->PacketReady() ? 0 : 1);
    } else if (m_ordinary.head != nullptr) {
      wait = std::min(wait, TimeUntil(m_ordinary.head->timeStamp, now));
    }
    return kResultOk;
  }

  if (m_sending != nullptr) {
    const uint32_t before = consumed.count;
    const bool more = m_sending->TakePacket(packet, consumed);
    NoteConsumed(consumed, before);
    if (more) {
      wait = packet.code == kMidiNoPacket || !m_sending->PacketReady() ? 1 : 0;
    } else {
      MidiMessageNode* done = m_sending;
      m_sending = nullptr;
      FreeNode(done, consumed);
      // The cable is free again: the next message may follow in the same tick.
      if (m_ordinary.head != nullptr) wait = std::min(wait, TimeUntil(m_ordinary.head->timeStamp, now));
    }
    return kResultOk;
  }

  MidiMessageNode* node = m_ordinary.head;
  while (node != nullptr && node->timeStamp <= now) {
    m_ordinary.Unlink(node);
    if (!node->IsSysEx()) {
      node->TakePacket(packet, consumed);
      node->where = kNowhere;
      FreeNode(node, consumed);
      node = m_ordinary.head;
      break;
    }
    // A SysEx holds the cable from its first packet to its last.
    const uint32_t before = consumed.count;
    const bool more = node->TakePacket(packet, consumed);
    NoteConsumed(consumed, before);
    if (more) {
      node->where = kSending;
      m_sending = node;
      break;
    }
    node->where = kNowhere;
    FreeNode(node, consumed);
    node = m_ordinary.head;
    if (packet.code != kMidiNoPacket) break;
  }
  if (node != nullptr) wait = std::min(wait, TimeUntil(node->timeStamp, now));
  return kResultOk;
}

void MidiCableQueue::DropNodeLocked(MidiMessageNode* node, MidiSegmentList& consumed) {
  switch (node->where) {
    case kOrdinary: m_ordinary.Unlink(node); break;
    case kOpen: m_open.Unlink(node); break;
    case kSending: m_sending = nullptr; break;
    default: break;
  }
  node->where = kNowhere;
  FreeNode(node, consumed);
}

void MidiCableQueue::RemovePort(MidiRenderPort* port, MidiSegmentList& consumed) {
  if (port == nullptr) return;
  kernel::SpinLockGuard guard(m_lock);
  if (MidiRenderState* state = m_manager.LookupRenderState(port)) {
    state->openMessage = nullptr;  // freed below with the port's other nodes
    state->discardingSysEx = false;
  }
  // Complete short messages stay queued, no longer naming the port (it may go now).
  for (MidiMessageNode* node = m_ordinary.head; node != nullptr;) {
    MidiMessageNode* next = node->next;
    if (node->port == port) {
      if (node->IsSysEx() || !node->IsComplete()) {
        DropNodeLocked(node, consumed);
      } else {
        node->port = nullptr;
      }
    }
    node = next;
  }
  for (MidiMessageNode* node = m_open.head; node != nullptr;) {
    MidiMessageNode* next = node->next;
    if (node->port == port) DropNodeLocked(node, consumed);
    node = next;
  }
  if (m_sending != nullptr && m_sending->port == port) DropNodeLocked(m_sending, consumed);
  kernel::SpinLockGuard realTime(m_realTimeLock);
  for (MidiMessageNode* node = m_realTime.head; node != nullptr; node = node->next) {
    if (node->port == port) node->port = nullptr;
  }
}

void MidiCableQueue::ForgetOpenLocked(MidiMessageNode* node, bool discardRest) {
  if (node->port == nullptr || node->IsComplete()) return;  // only SysEx or unfinished is open
  MidiRenderState* state = m_manager.LookupRenderState(node->port);
  if (state == nullptr || state->openMessage != node) return;
  state->openMessage = nullptr;
  // A writer still inside this SysEx has the rest of it dropped as it comes.
  state->discardingSysEx = discardRest && node->MoreMayFollow();
}

void MidiCableQueue::DropSysEx(MidiSegmentList& consumed) {
  kernel::SpinLockGuard guard(m_lock);
  for (MidiMessageNode* node = m_ordinary.head; node != nullptr;) {
    MidiMessageNode* next = node->next;
    if (node->IsSysEx()) {
      ForgetOpenLocked(node, true);
      ++m_droppedMessages;
      DropNodeLocked(node, consumed);
    }
    node = next;
  }
  if (m_sending != nullptr) {
    ForgetOpenLocked(m_sending, true);
    ++m_droppedMessages;
    DropNodeLocked(m_sending, consumed);
  }
}

void MidiCableQueue::DropAll(MidiSegmentList& consumed) {
  kernel::SpinLockGuard guard(m_lock);
  while (MidiMessageNode* node = m_ordinary.head) {
    ForgetOpenLocked(node, false);
    DropNodeLocked(node, consumed);
  }
  while (MidiMessageNode* node = m_open.head) {
    ForgetOpenLocked(node, false);
    DropNodeLocked(node, consumed);
  }
  if (m_sending != nullptr) {
    ForgetOpenLocked(m_sending, false);
    DropNodeLocked(m_sending, consumed);
  }
  kernel::SpinLockGuard realTime(m_realTimeLock);
  while (MidiMessageNode* node = m_realTime.head) {
    m_realTime.Unlink(node);
    m_realTimeQueued.fetch_sub(1, std::memory_order_relaxed);
    FreeNode(node, consumed);
  }
}

MidiCableStatistics MidiCableQueue::Statistics() const {
  kernel::SpinLockGuard guard(m_lock);
  MidiCableStatistics statistics;
  statistics.droppedBytes = m_droppedBytes;
  statistics.droppedMessages = m_droppedMessages;
  statistics.overflowed = m_overflowed;
  statistics.nodesInUse = m_nodesInUse.load(std::memory_order_relaxed);
  statistics.segmentsInUse = m_segmentsInUse.load(std::memory_order_relaxed);
  return statistics;
}

}  // namespace cadrel
