// MidiInputPackets.h: how MIDI arriving from the device becomes event packets for the MIDI
// manager. Two sources:
//
// - MIDI IN bulk transfers: a run of 4-byte packets. In the standard layout byte 0 holds the
//   cable in its high nibble and the code index number in its low nibble, bytes 1 to 3 the
//   MIDI bytes. In the alternative layout byte 3 holds the cable in its high nibble and a
//   byte count (0 to 3) in its low two bits; the packet's code is 0x88 | count and its
//   bytes are the first `count` bytes. Only whole packets are read: a trailing fragment of
//   1 to 3 bytes is counted and dropped, never padded with whatever follows the data.
//
// - Raw MIDI status messages (a transport mode whose MIDI input arrives on the status
//   pipe): byte 0 is kRawMidiMarker, byte 5 the number of MIDI bytes, which start at byte 6
//   and are bounded by the message's length. The bytes are cut into messages on cable 0: a
//   data byte where a status byte is expected ends the message; 0xF0 starts a SysEx that runs
//   to its 0xF7 (or to the end of the data) and is sent as 3-byte packets with code index 4
//   and a last packet of 1, 2 or 3 bytes with code index 5, 6 or 7; any other status byte
//   takes the length and code index its kind has. Undefined status bytes are skipped; a
//   message cut short by the end of the data is dropped.
//
// The deliver callback (cable, packet) returns false to stop. Pure functions of their input;
// any IRQL.
#pragma once

#include <cstdint>

#include "cadrel/engine/MidiTables.h"
#include "cadrel/engine/MidiTypes.h"

namespace cadrel {

inline constexpr uint32_t kMidiPacketBytes = 4;
inline constexpr uint8_t kRawMidiMarker = 0x40;
inline constexpr uint32_t kRawMidiCountOffset = 5;
inline constexpr uint32_t kRawMidiDataOffset = 6;

// Delivers every whole packet of a MIDI IN transfer; returns the bytes of a trailing
// fragment that were dropped (0 to 3; 0 also when delivery stopped early).
template <class Deliver>
uint32_t SplitMidiInTransfer(const uint8_t* data, uint32_t length, bool standardLayout,
                             Deliver&& deliver) {
  if (data == nullptr) return 0;
  uint32_t offset = 0;
  for (; offset + kMidiPacketBytes <= length; offset += kMidiPacketBytes) {
    const uint8_t* p = data + offset;
    MidiEventPacket packet{};
    uint32_t cable = 0;
    if (standardLayout) {
      cable = p[0] >> 4;
      packet.code = uint8_t(p[0] & 0x0F);
      packet.bytes[0] = p[1];
      packet.bytes[1] = p[2];
      packet.bytes[2] = p[3];
    } else {
      const uint32_t count = p[3] & 3u;
      cable = p[3] >> 4;
      packet.code = uint8_t(0x88 | count);
      for (uint32_t i = 0; i < count; ++i) packet.bytes[i] = p[i];
    }
    if (!deliver(cable, packet)) return 0;
  }
  return length - offset;
}

// Delivers the MIDI bytes of a raw MIDI status message as packets on cable 0. False when
// the message is not one (too short, or another marker).
template <class Deliver>
bool SplitRawMidiMessage(const uint8_t* message, uint32_t length, Deliver&& deliver) {
  if (message == nullptr || length < kRawMidiDataOffset || message[0] != kRawMidiMarker) {
    return false;
  }
  const uint8_t* bytes = message + kRawMidiDataOffset;
  uint32_t count = message[kRawMidiCountOffset];
  if (count > length - kRawMidiDataOffset) count = length - kRawMidiDataOffset;

  uint32_t i = 0;
  while (i < count) {
    const uint8_t status = bytes[i];
    if (status < 0x80) break;  // a data byte where a message should start
    if (status == kMidiSysExStart) {
      uint32_t end = i;
      while (end < count && bytes[end] != kMidiSysExEnd) ++end;
      uint32_t remaining = (end < count ? end + 1 : count) - i;
      while (remaining > 3) {
        if (!deliver(0u, MidiEventPacket{kCinSysExStart, {bytes[i], bytes[i + 1], bytes[i + 2]}})) {
          return true;
        }
        i += 3;
        remaining -= 3;
      }
      MidiEventPacket last{uint8_t(kCinSysExEnd1 + remaining - 1), {0, 0, 0}};
      for (uint32_t k = 0; k < remaining; ++k) last.bytes[k] = bytes[i + k];
      if (!deliver(0u, last)) return true;
      i += remaining;
      continue;
    }
    const uint32_t messageLength = MidiMessageLength(status);
    const uint8_t codeIndex = MidiCodeIndex(status);
    if (messageLength == 0 || codeIndex == 0xFF) {  // undefined status byte
      ++i;
      continue;
    }
    if (messageLength > count - i) break;  // cut short
    MidiEventPacket packet{codeIndex, {0, 0, 0}};
    for (uint32_t k = 0; k < messageLength; ++k) packet.bytes[k] = bytes[i + k];
    if (!deliver(0u, packet)) return true;
    i += messageLength;
  }
  return true;
}

}  // namespace cadrel
