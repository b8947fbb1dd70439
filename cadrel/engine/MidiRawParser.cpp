// MidiRawParser.cpp: raw MIDI bytes to messages.
#include "cadrel/engine/MidiRawParser.h"

#include "cadrel/engine/MidiTables.h"
#include "cadrel/engine/MidiTypes.h"

namespace cadrel {

void MidiRawParser::Parse(IMidiEventSink& sink, uint64_t timeStamp, const uint8_t* bytes,
                          uint32_t length) {
  if (bytes == nullptr) return;
  uint32_t runStart = 0;  // first byte of this call's SysEx run not yet emitted
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b >= kMidiFirstRealTime) {
      if (m_state == kInSysEx && i > runStart) {
        sink.OnMidiEvent(timeStamp, bytes + runStart, i - runStart, false);
      }
      sink.OnMidiEvent(timeStamp, &b, 1, true);
      runStart = i + 1;
      continue;
    }

    if (m_state == kInSysEx) {
      if (b < 0x80) continue;  // lengthens the run
      if (b == kMidiSysExEnd) {
        sink.OnMidiEvent(timeStamp, bytes + runStart, i + 1 - runStart, false);
        m_state = kIdle;
        continue;
      }
      // Another status ends the SysEx without its 0xF7: the run so far and a lone 0xF7 close
      // it for the reader, then the status is taken as the start of a new message.
      if (i > runStart) sink.OnMidiEvent(timeStamp, bytes + runStart, i - runStart, false);
      const uint8_t end = kMidiSysExEnd;
      sink.OnMidiEvent(timeStamp, &end, 1, false);
      m_state = kIdle;
    } else if (m_state == kCollecting) {
      if (b < 0x80) {
        m_message[m_count++] = b;
        if (m_count == MidiMessageLength(m_message[0])) {
          sink.OnMidiEvent(timeStamp, m_message, m_count, true);
          m_state = kIdle;
        }
        continue;
      }
      // A status before the message was complete: the incomplete message is dropped.
      m_state = kIdle;
    }

    // Idle.
    if (b < 0x80) {
      if (m_runningStatus == 0) continue;  // no status to apply: ignored
      m_message[0] = m_runningStatus;
      m_message[1] = b;
      m_count = 2;
      if (MidiMessageLength(m_runningStatus) == 2) {
        sink.OnMidiEvent(timeStamp, m_message, 2, true);
      } else {
        m_state = kCollecting;
      }
      continue;
    }
    m_runningStatus = b < 0xF0 ? b : 0;
    if (b == kMidiSysExStart) {
      m_state = kInSysEx;
      runStart = i;
      continue;
    }
    if (MidiMessageLength(b) <= 1) {  // 1-byte messages, and undefined 0xF4 and 0xF5
      sink.OnMidiEvent(timeStamp, &b, 1, true);
      continue;
    }
    m_message[0] = b;
    m_count = 1;
    m_state = kCollecting;
  }
  if (m_state == kInSysEx && length > runStart) {
    sink.OnMidiEvent(timeStamp, bytes + runStart, length - runStart, false);
  }
}

}  // namespace cadrel
