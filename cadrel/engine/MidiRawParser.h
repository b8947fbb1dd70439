// MidiRawParser.h: turns a raw MIDI byte stream (as a device sends it in the alternative
// transport layout, without code index numbers) into whole messages.
//
// One parser per capture port; its state carries across calls. Not locked itself: the
// port's input path is serialised by the hub's port-list lock. Runs at DISPATCH_LEVEL.
#pragma once

#include <cstdint>

namespace cadrel {

// Receives the parser's messages. Short messages are complete (1 to 3 bytes); SysEx bytes
// come as runs, the first run of a message beginning with 0xF0 and the last ending with
// 0xF7. The bytes are valid only during the call.
class IMidiEventSink {
 public:
  virtual void OnMidiEvent(uint64_t timeStamp, const uint8_t* bytes, uint32_t length,
                           bool isShort) = 0;

 protected:
  ~IMidiEventSink() = default;
};

class MidiRawParser {
 public:
  // Parses `length` bytes:
  // - real-time bytes (0xF8 and above) are emitted at once as 1-byte messages, wherever they
  //   stand; a SysEx run is emitted up to them first and continues after them;
  // - running status is kept for channel messages and cleared by system messages;
  // - a data byte with no status to apply is ignored;
  // - a status byte that interrupts an incomplete message drops that message and starts
  //   anew; one that interrupts SysEx ends it with an emitted lone 0xF7 first;
  // - the undefined status bytes 0xF4 and 0xF5 pass on as 1-byte messages;
  // - a SysEx run still open at the end of the call is emitted; an incomplete short message
  //   carries over into the next call.
  void Parse(IMidiEventSink& sink, uint64_t timeStamp, const uint8_t* bytes, uint32_t length);

  // Forgets any message in progress and the running status.
  void Reset() { *this = MidiRawParser{}; }

 private:
  enum State : uint8_t { kIdle = 0, kCollecting = 1, kInSysEx = 2 };

  uint8_t m_runningStatus = 0;  // 0 = none
  State m_state = kIdle;
  uint8_t m_message[3] = {};    // status and data bytes collected so far
  uint8_t m_count = 0;          // bytes in m_message
};

}  // namespace cadrel
