// MidiCableQueue.h: the outgoing message queue of one USB-MIDI cable. Client writes are
// parsed into message nodes and queued by time stamp; the streaming engine's 1 ms output
// tick takes them out again as 4-byte event packets.
//
// Two time-ordered lists (earliest first; equal time stamps keep their order): real-time
// messages, which may pass anything, and ordinary messages. A SysEx message being sent
// holds the cable: no other ordinary message starts until it is finished, while real-time
// bytes still interleave it.
//
// Writes run at PASSIVE or DISPATCH level, the output tick at DISPATCH_LEVEL.
// Locks, outer to inner: "midi.cable" (the ordinary list, the SysEx being sent, the
// open-message list, the ports' MidiRenderState and the running status), then
// "midi.queue.realtime" (the real-time list), then the pool's locks. The output tick takes
// the real-time lock alone first.
//
// Nothing here calls out with a lock held except IMidiManager::LookupRenderState and
// WritesQueued. Used-up buffer segments are returned in a MidiSegmentList for the caller to
// give back, with no lock held, and then free to the pool.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/MidiInterfaces.h"
#include "cadrel/engine/MidiMessageNode.h"
#include "cadrel/engine/MidiNodePool.h"
#include "platform/kernel/SpinLock.h"

namespace cadrel {

// Wait value of NextPacket when nothing is queued.
inline constexpr int64_t kMidiWaitForever = INT64_MAX;

struct MidiCableStatistics {
  uint64_t droppedBytes = 0;     // bytes of writes that could not be queued
  uint64_t droppedMessages = 0;  // messages lost to a cap, the pool, or an interrupting status
  bool overflowed = false;       // a cap or the pool refused a node or segment
  uint32_t nodesInUse = 0;
  uint32_t segmentsInUse = 0;
};

class MidiCableQueue final : private IMidiSegmentSource {
 public:
  MidiCableQueue(IMidiManager& manager, MidiNodePool& pool) : m_manager(manager), m_pool(pool) {}
  ~MidiCableQueue();  // the caller has emptied it (DropAll)
  MidiCableQueue(const MidiCableQueue&) = delete;
  MidiCableQueue& operator=(const MidiCableQueue&) = delete;

  // Parses a client's write into nodes stamped `timeStamp` and queues them. A message left
  // open by the port's previous write is continued first; a message still incomplete at the
  // end stays open in the port. Real-time bytes always become nodes of their own. Returns 1
  // when segments still point into `bytes` (the manager was told how many through
  // WritesQueued; each is given back as it is used up), else 0. Beyond the cable's caps the
  // rest of the write is dropped and counted; kResultOutOfMemory, with nothing taken, when
  // the pool refuses the write's first node. `notifyEngine` is set when a node became the
  // earliest of its list.
  int32_t Enqueue(int64_t timeStamp, const uint8_t* bytes, uint32_t count, MidiRenderPort* port,
                  MidiSegmentList& consumed, bool& notifyEngine);

  // The next packet due at `now` (100 ns units), or code kMidiNoPacket. `wait` tells when to
  // ask again: 0 at once, otherwise the time until the next message is due (1 while a SysEx
  // waits for bytes), kMidiWaitForever when nothing is queued.
  int32_t NextPacket(int64_t now, MidiEventPacket& packet, int64_t& wait,
                     MidiSegmentList& consumed);

  // Drops the port's SysEx and unfinished messages and clears its open message. Its complete
  // short messages are still sent, no longer naming the port, which may then be freed.
  void RemovePort(MidiRenderPort* port, MidiSegmentList& consumed);
  // Drops every SysEx message (output has stopped).
  void DropSysEx(MidiSegmentList& consumed);
  // Drops everything.
  void DropAll(MidiSegmentList& consumed);

  MidiCableStatistics Statistics() const;

 private:
  enum Where : uint8_t { kNowhere = 0, kOrdinary, kRealTime, kSending, kOpen };

  struct NodeList {
    MidiMessageNode* head = nullptr;
    MidiMessageNode* tail = nullptr;
    // Inserts after every node due no later; returns whether it became the head.
    bool InsertByTime(MidiMessageNode* node);
    void PushBack(MidiMessageNode* node);
    void Unlink(MidiMessageNode* node);
  };

  MidiBufferSegment* AllocateSegment() override;
  MidiMessageNode* NewNode(int64_t timeStamp, MidiRenderPort* port);
  void FreeNode(MidiMessageNode* node, MidiSegmentList& consumed);
  void DropRestLocked(const uint8_t* bytes, uint32_t count, uint32_t position,
                      MidiMessageNode*& open, bool& discarding, MidiSegmentList& consumed)
      REQUIRES(m_lock);
  void DropNodeLocked(MidiMessageNode* node, MidiSegmentList& consumed) REQUIRES(m_lock);
  // Clears the writer's open message when it is `node`.
  void ForgetOpenLocked(MidiMessageNode* node, bool discardRest) REQUIRES(m_lock);
  void NoteConsumed(const MidiSegmentList& consumed, uint32_t before);
  // After NewNode failed: the pool refused (the cable was below its cap of nodes).
  bool PoolRefusedNode() const;

  IMidiManager& m_manager;
  MidiNodePool& m_pool;

  mutable kernel::SpinLock m_lock{"midi.cable"};
  NodeList m_ordinary GUARDED_BY(m_lock);
  NodeList m_open GUARDED_BY(m_lock);  // unfinished short messages held by ports
  MidiMessageNode* m_sending GUARDED_BY(m_lock) = nullptr;
  uint8_t m_runningStatus GUARDED_BY(m_lock) = 0;
  // Segments made by the current write (under m_lock: AllocateSegment runs inside Enqueue).
  uint32_t m_writeSegments = 0;
  uint64_t m_droppedBytes GUARDED_BY(m_lock) = 0;
  uint64_t m_droppedMessages GUARDED_BY(m_lock) = 0;
  bool m_overflowed GUARDED_BY(m_lock) = false;

  mutable kernel::SpinLock m_realTimeLock{"midi.queue.realtime"};
  NodeList m_realTime GUARDED_BY(m_realTimeLock);
  // Nodes in m_realTime, changed under its lock: the output tick skips the lock while 0.
  std::atomic<uint32_t> m_realTimeQueued{0};

  std::atomic<uint32_t> m_nodesInUse{0};
  std::atomic<uint32_t> m_segmentsInUse{0};
};

}  // namespace cadrel
