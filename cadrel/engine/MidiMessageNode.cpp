// MidiMessageNode.cpp: outgoing bytes to message nodes, nodes to event packets.
#include "cadrel/engine/MidiMessageNode.h"

#include "cadrel/engine/MidiTables.h"

namespace cadrel {

// Turns a client's bytes into one MIDI message and cuts that message into 4-byte event packets.
// Parse fills a node after Reset, keeping a short message's bytes in the node but only linking
// segments of the client's buffer for SysEx, and TakePacket then drains it. m_state is shared by
// both halves: it holds parse progress, then the packet's code index, or for SysEx the open flag
// and held-over count. Reset clears the segment pointers without giving segments back, so
// ReleaseSegments has to come first on a node that still has some.
void MidiMessageNode::Reset(int64_t stamp, MidiRenderPort* writer) {
  timeStamp = stamp;
  port = writer;
  prev = next = nullptr;
  where = 0;
  m_state = kEmpty;
  m_status = m_data1 = m_data2 = 0;
  m_firstSegment = m_lastSegment = nullptr;
}

void MidiMessageNode::SetRealTime(int64_t stamp, uint8_t status, MidiRenderPort* writer) {
  Reset(stamp, writer);
  m_status = status;
  m_state = kCinSingleByte;  // undefined 0xF9 and 0xFD go out as single bytes as well
}

bool MidiMessageNode::IsComplete() const {
  if (IsSysEx()) return false;
  // Tested before the status check because a data byte sent on its own sits in m_status with its
  // high bit clear.
  if (m_state == kCinSingleByte) return true;
  if ((m_status & 0x80) == 0) return false;
  switch (m_state) {
    case 0x2:
    case 0x3:
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD:
    case 0xE: return true;
    case 0x5: return m_status != kMidiSysExEnd;
    default: return false;
  }
}

int MidiMessageNode::Parse(const uint8_t* bytes, uint32_t length, uint32_t& position,
                           uint8_t& runningStatus, IMidiSegmentSource& segments) {
  while (position < length) {
    const uint8_t b = bytes[position];
    // The position stays on the real-time byte, so the caller has to step past it before parsing
    // on, or the next call returns here again.
    if (b >= kMidiFirstRealTime) return kMidiParseMore;
    if (IsSysEx()) return ScanSysEx(bytes, length, position, segments, false);

    switch (m_state) {
      case kEmpty:
        if (b < 0x80) {
          // Zero means no running status. With 0x90 running, a byte 0x3C sets kStatusSeen without
          // advancing, and the next pass stores it as m_data1.
          if (runningStatus != 0) {
            m_status = runningStatus;
            m_state = kStatusSeen;
            continue;  // the byte is parsed again as the first data byte
          }
          m_status = b;  // no status to apply: the byte goes out on its own
          m_state = kCinSingleByte;
          ++position;
          return kMidiParseComplete;
        }
        if (b == kMidiSysExStart) {
          runningStatus = 0;
          return ScanSysEx(bytes, length, position, segments, true);
        }
        runningStatus = b < 0xF0 ? b : 0;
        ++position;
        if (b == kMidiSysExEnd) continue;  // end of a SysEx that is not open: nothing to send
        m_status = b;
        switch (MidiMessageLength(b)) {
          case 0: m_state = kCinSingleByte; return kMidiParseComplete;  // 0xF4, 0xF5
          case 1: m_state = MidiCodeIndex(b); return kMidiParseComplete;
          default: m_state = kStatusSeen; break;
        }
        break;

      case kStatusSeen:
      case kFirstDataSeen: {
        // The node keeps its partial message; what becomes of it is left to the caller.
        if (b >= 0x80) return kMidiParseInterrupted;
        const uint32_t have = m_state == kStatusSeen ? 2 : 3;  // bytes with this one
        (m_state == kStatusSeen ? m_data1 : m_data2) = b;
        ++position;
        // The length includes the status byte: 0xC0 needs 2 and completes on its first data byte,
        // while 0x90 needs 3 and goes through kFirstDataSeen.
        if (have == MidiMessageLength(m_status)) {
          m_state = MidiCodeIndex(m_status);
          return kMidiParseComplete;
        }
        m_state = kFirstDataSeen;
        break;
      }

      default:
        return kMidiParseComplete;  // already complete
    }
  }
  // A SysEx gets here only when the call brought no bytes, since ScanSysEx's result is returned
  // directly.
  if (IsSysEx()) return MoreMayFollow() ? kMidiParseMore : kMidiParseComplete;
  return IsComplete() ? kMidiParseComplete : kMidiParseMore;
}

int MidiMessageNode::ScanSysEx(const uint8_t* bytes, uint32_t length, uint32_t& position,
                               IMidiSegmentSource& segments, bool opening) {
  if (!opening && !MoreMayFollow()) return kMidiParseComplete;
  const uint32_t start = position;
  // Starting one past the 0xF0 also keeps the scan from taking it for a status byte that
  // interrupts the SysEx.
  uint32_t end = opening ? start + 1 : start;  // the opening 0xF0 belongs to the segment
  int result = kMidiParseMore;
  bool ends = false;
  for (; end < length; ++end) {
    const uint8_t c = bytes[end];
    if (c < 0x80) continue;
    if (c == kMidiSysExEnd) {
      ++end;
      ends = true;
      result = kMidiParseComplete;
      break;
    }
    if (c >= kMidiFirstRealTime) break;  // the caller queues it; SysEx continues after it
    ends = true;  // any other status ends the SysEx before it
    result = kMidiParseInterrupted;
    break;
  }
  // Empty when a continued SysEx meets a status byte at once: no segment is needed, but the SysEx
  // is still ended below.
  if (end > start) {
    MidiBufferSegment* segment = segments.AllocateSegment();
    // Returns before the node's state or the position changes, so the same bytes can be offered
    // again.
    if (segment == nullptr) return kMidiParseNoSegment;
    *segment = MidiBufferSegment{bytes, port, start, start, end, nullptr};
    if (m_lastSegment == nullptr) {
      m_firstSegment = segment;
    } else {
      m_lastSegment->next = segment;
    }
    m_lastSegment = segment;
  }
  if (opening) {
    m_status = kMidiSysExStart;
    m_state = kSysEx | kSysExMore;
  }
  // Must follow the opening assignment, which sets kSysExMore: a SysEx whole in one write goes
  // from 0x94 to 0x84 here.
  if (ends) EndSysEx();
  position = end;
  return result;
}

void MidiMessageNode::EndSysEx() {
  // The check protects the other states, whose values also use this bit: kStatusSeen 0x91 would
  // become 0x81.
  if (IsSysEx()) m_state = uint8_t(m_state & ~kSysExMore);
}

// Counts from each segment's current position without moving it and stops at the limit, so a long
// SysEx is not scanned to its end for every packet. Held-over bytes are not included.
uint32_t MidiMessageNode::CountPayload(uint32_t limit) const {
  uint32_t count = 0;
  for (const MidiBufferSegment* segment = m_firstSegment; segment != nullptr && count < limit;
       segment = segment->next) {
    for (uint32_t i = segment->current; i < segment->end && count < limit; ++i) {
      if (IsSysExPayload(segment->buffer[i])) ++count;
    }
  }
  return count;
}

uint32_t MidiMessageNode::PopPayload(uint8_t* out, uint32_t wanted, MidiSegmentList& consumed) {
  uint32_t taken = 0;
  while (MidiBufferSegment* segment = m_firstSegment) {
    while (segment->current < segment->end && taken < wanted) {
      const uint8_t c = segment->buffer[segment->current++];
      if (IsSysExPayload(c)) out[taken++] = c;
    }
    // Bytes that are not sent are passed over, so a segment with nothing left to send is
    // given back now rather than with the next packet.
    while (segment->current < segment->end && !IsSysExPayload(segment->buffer[segment->current])) {
      ++segment->current;
    }
    if (segment->current < segment->end) break;
    // Unlinked before Append, which overwrites the segment's next pointer.
    m_firstSegment = segment->next;
    if (m_firstSegment == nullptr) m_lastSegment = nullptr;
    consumed.Append(segment);
  }
  return taken;
}

bool MidiMessageNode::PacketReady() const {
  if (!IsSysEx()) return IsComplete();
  const uint32_t available = Held() + CountPayload(3);
  return available >= 3 || (!MoreMayFollow() && available > 0);
}

bool MidiMessageNode::TakePacket(MidiEventPacket& packet, MidiSegmentList& consumed) {
  packet = MidiEventPacket{kMidiNoPacket, {0, 0, 0}};
  if (!IsSysEx()) {
    if (!IsComplete()) return false;
    packet = MidiEventPacket{m_state, {m_status, m_data1, m_data2}};
    m_state = kEmpty;  // sent
    return false;
  }
  const bool more = MoreMayFollow();
  const uint32_t held = Held();
  const uint32_t available = held + CountPayload(3);
  // True with code kMidiNoPacket: the caller has to look at the code, not only at the return
  // value, to know whether it got a packet.
  if (available < 3 && more) return true;  // wait for the next write
  if (available == 0) return false;        // finished

  uint8_t out[3] = {0, 0, 0};
  uint32_t count = 0;
  // Held-over bytes were taken from the stream before anything still in the segments, so they go
  // out first.
  if (held > 0) out[count++] = m_data1;
  if (held > 1) out[count++] = m_data2;
  SetHeld(0);
  count += PopPayload(out + count, 3 - count, consumed);
  const uint32_t remaining = CountPayload(3);

  // Five payload bytes of an ended SysEx give 3 bytes with kCinSysExStart, as 2 remain, then 2
  // bytes with kCinSysExEnd2. A count of 1 or 2 occurs only at the end, because an open SysEx with
  // fewer than 3 bytes has already returned.
  uint8_t code = kCinSysExEnd3;
  if (count == 1) {
    code = kCinSysExEnd1;
  } else if (count == 2) {
    code = kCinSysExEnd2;
  } else if (more || remaining > 0) {
    code = kCinSysExStart;
  }
  packet = MidiEventPacket{code, {out[0], out[1], out[2]}};

  // The count is capped at 3, so 1 and 2 are exact and this pop empties the segment list, while 3
  // means at least that many and the bytes stay in the buffer.
  if (remaining == 1 || remaining == 2) {
    // Hold the last bytes in the node so their buffer can be given back now.
    uint8_t hold[2] = {0, 0};
    PopPayload(hold, remaining, consumed);
    m_data1 = hold[0];
    m_data2 = hold[1];
    SetHeld(remaining);
  }
  // An open SysEx answers true even with nothing left, since a later write may continue it.
  return more || remaining > 0;
}

// Hands over unsent segments too, and leaves m_state and held-over bytes as they were.
void MidiMessageNode::ReleaseSegments(MidiSegmentList& list) {
  while (MidiBufferSegment* segment = m_firstSegment) {
    m_firstSegment = segment->next;
    list.Append(segment);
  }
  m_lastSegment = nullptr;
}

}  // namespace cadrel
