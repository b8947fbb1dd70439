// MidiMessageNode.h: one outgoing MIDI message on its way from a client's write to 4-byte
// event packets, and the buffer segments through which outgoing SysEx points into the
// client's bytes without copying them.
//
// Nodes and segments are recycled through the manager's free lists and changed only under
// their cable queue's lock (MidiCableQueue.h). Runs at PASSIVE or DISPATCH level.
#pragma once

#include <cstdint>

#include "cadrel/engine/MidiTypes.h"

namespace cadrel {

class MidiRenderPort;

// A piece of outgoing SysEx inside a client's buffer. The bytes stay the client's: the
// buffer must stay valid until the segment is given back (see MidiCableQueue).
struct MidiBufferSegment {
  const uint8_t* buffer;     // the client's buffer as written (identifies it on give-back)
  MidiRenderPort* port;      // the writer, told when the segment is used up
  uint32_t start;            // first byte of the segment in buffer
  uint32_t current;          // next byte to cut into a packet
  uint32_t end;              // one past the last byte
  MidiBufferSegment* next;
};

// A singly linked list of segments (used up segments on their way back to their owners).
struct MidiSegmentList {
  MidiBufferSegment* head = nullptr;
  MidiBufferSegment* tail = nullptr;
  uint32_t count = 0;

  bool IsEmpty() const { return head == nullptr; }
  void Append(MidiBufferSegment* segment) {
    ++count;
    segment->next = nullptr;
    if (tail == nullptr) {
      head = segment;
    } else {
      tail->next = segment;
    }
    tail = segment;
  }
  void AppendList(MidiSegmentList& other) {
    while (MidiBufferSegment* segment = other.PopFront()) Append(segment);
  }
  MidiBufferSegment* PopFront() {
    MidiBufferSegment* segment = head;
    if (segment != nullptr) {
      --count;
      head = segment->next;
      if (head == nullptr) tail = nullptr;
      segment->next = nullptr;
    }
    return segment;
  }
};

// Supplies segments while a node parses; nullptr when none may be had (a cap or the pool).
class IMidiSegmentSource {
 public:
  virtual MidiBufferSegment* AllocateSegment() = 0;

 protected:
  ~IMidiSegmentSource() = default;
};

// Results of MidiMessageNode::Parse.
inline constexpr int kMidiParseComplete = 0;      // the message is complete
inline constexpr int kMidiParseMore = 1;          // more bytes needed (end of bytes, or a
                                                  // real-time byte stands at the position)
inline constexpr int kMidiParseInterrupted = -1;  // a status byte arrived where a data byte
                                                  // was expected (position stays on it)
inline constexpr int kMidiParseNoSegment = -2;    // SysEx bytes need a segment and none
                                                  // could be had (nothing was changed)

class MidiMessageNode {
 public:
  // Node states. A short message in progress is kStatusSeen or kFirstDataSeen, a complete
  // one holds its code index number (0x2, 0x3, 0x5, 0x8 to 0xF). SysEx is kSysEx, with
  // kSysExMore while more bytes may follow and the count of held-over bytes in the low two
  // bits.
  static constexpr uint8_t kEmpty = 0xFF;
  static constexpr uint8_t kStatusSeen = 0x91;
  static constexpr uint8_t kFirstDataSeen = 0x92;
  static constexpr uint8_t kSysEx = 0x84;
  static constexpr uint8_t kSysExMore = 0x10;
  static constexpr uint8_t kHeldMask = 0x03;

  // Makes the node an empty message for `port` due at `timeStamp`.
  void Reset(int64_t timeStamp, MidiRenderPort* port);
  // Makes the node a complete 1-byte real-time message.
  void SetRealTime(int64_t timeStamp, uint8_t status, MidiRenderPort* port);

  // Parses bytes[position..length) into this node, advancing position past what it took.
  // Running status belongs to the caller (the cable). Rules:
  // - a status byte begins the message: 0xF0 starts SysEx; 0xF1-0xF7 clear the running
  //   status, 0x80-0xEF set it; a lone 0xF7 (no SysEx open) is dropped; the undefined
  //   0xF4 and 0xF5 pass on as single bytes;
  // - a data byte with no message begun takes the running status, or without one is sent
  //   on its own (code index 0xF);
  // - a real-time byte is never taken: Parse returns kMidiParseMore with the position on
  //   it, and the caller queues it as a node of its own;
  // - SysEx takes a segment of the caller's buffer from the 0xF0 (or the next byte, when
  //   continued) up to and including a 0xF7 (complete), up to a real-time byte or the end
  //   of the bytes (more may follow), or up to another status byte, which ends the SysEx
  //   before it (kMidiParseInterrupted).
  int Parse(const uint8_t* bytes, uint32_t length, uint32_t& position, uint8_t& runningStatus,
            IMidiSegmentSource& segments);

  // Cuts the next packet. A complete short message gives its one packet. SysEx gives 3-byte
  // packets (CIN 0x4) while more follows, and ends with CIN 0x5, 0x6 or 0x7 for 1, 2 or 3
  // bytes; while fewer than 3 bytes are ready and more may follow it gives none (code
  // kMidiNoPacket). Up to 2 bytes left over after a packet are moved into the node, so
  // their buffer can be given back early. Segments that are used up are moved to
  // `consumed`. Returns whether more packets of this message are to come.
  bool TakePacket(MidiEventPacket& packet, MidiSegmentList& consumed);

  // A SysEx node that would give a packet now.
  bool PacketReady() const;
  // Ends an open SysEx where it stands (no more bytes will be added).
  void EndSysEx();
  // Moves every segment to `list` (the node is being dropped).
  void ReleaseSegments(MidiSegmentList& list);

  bool IsEmpty() const { return m_state == kEmpty; }
  // kSysEx (0x84-0x87) or kSysEx | kSysExMore (0x94-0x97), held-over bytes in the low bits.
  bool IsSysEx() const { return (m_state & ~(kSysExMore | kHeldMask)) == kSysEx; }
  bool MoreMayFollow() const { return IsSysEx() && (m_state & kSysExMore) != 0; }
  // A short message ready to be sent.
  bool IsComplete() const;
  bool IsRealTime() const { return !IsSysEx() && m_state == kCinSingleByte && m_status >= 0xF8; }
  uint8_t State() const { return m_state; }

  int64_t timeStamp = 0;            // 100 ns units; when the message is due
  MidiRenderPort* port = nullptr;   // the writer (nullptr when none)
  MidiMessageNode* prev = nullptr;  // links in a time-ordered queue or a free list
  MidiMessageNode* next = nullptr;
  uint8_t where = 0;                // which list holds the node (MidiCableQueue)

 private:
  uint32_t Held() const { return IsSysEx() ? (m_state & kHeldMask) : 0; }
  void SetHeld(uint32_t count) { m_state = uint8_t((m_state & ~kHeldMask) | count); }
  int ScanSysEx(const uint8_t* bytes, uint32_t length, uint32_t& position,
                IMidiSegmentSource& segments, bool opening);
  uint32_t CountPayload(uint32_t limit) const;
  uint32_t PopPayload(uint8_t* out, uint32_t wanted, MidiSegmentList& consumed);

  uint8_t m_state = kEmpty;
  uint8_t m_status = 0;  // the status byte (0xF0 for SysEx; the byte itself for CIN 0xF)
  uint8_t m_data1 = 0;   // data bytes; during SysEx the held-over bytes
  uint8_t m_data2 = 0;
  MidiBufferSegment* m_firstSegment = nullptr;
  MidiBufferSegment* m_lastSegment = nullptr;
};

}  // namespace cadrel
