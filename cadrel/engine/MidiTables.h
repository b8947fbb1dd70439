// MidiTables.h: the three classification tables of the MIDI codec, as functions of one
// byte: status byte to code index number, status byte to message length, packet code to
// the MIDI bytes the packet carries. Pure functions, callable at any IRQL.
#pragma once

#include <cstdint>

#include "cadrel/engine/MidiTypes.h"

namespace cadrel {

// Code index number of the packet that carries a message with this status byte; 0xFF for
// data bytes, 0xF0 (SysEx start, which has its own packet codes) and the undefined status
// bytes 0xF4, 0xF5, 0xF9 and 0xFD.
constexpr uint8_t MidiCodeIndex(uint8_t status) {
  if (status < 0x80) return 0xFF;
  if (status < 0xF0) return uint8_t(status >> 4);  // channel messages: CIN = high nibble
  switch (status) {
    case 0xF1:
    case 0xF3: return 0x2;
    case 0xF2: return 0x3;
    case 0xF6:
    case 0xF7: return 0x5;
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF: return 0xF;
    default: return 0xFF;  // 0xF0, 0xF4, 0xF5, 0xF9, 0xFD
  }
}

// Bytes of the whole message that begins with this status byte: 3 for note off/on,
// poly pressure, control change, pitch bend and song position; 2 for program change,
// channel pressure, time code quarter frame and song select; 1 for tune request, end of
// SysEx and the defined real-time bytes; 0 for data bytes, 0xF0 and undefined status bytes.
constexpr uint32_t MidiMessageLength(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  switch (status) {
    case 0xF2: return 3;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF6:
    case 0xF7:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF: return 1;
    default: return 0;  // 0xF0, 0xF4, 0xF5, 0xF9, 0xFD
  }
}

// MIDI bytes a packet of this code carries. The reserved CINs 0x0 and 0x1 carry nothing
// here, nor does kMidiNoPacket. Codes with bit 7 set are internal: 0x89-0x8B raw bytes of
// the alternative layout (count in the low two bits), 0x91 and 0x92 the message-node states
// that hold one and two bytes.
constexpr uint32_t MidiPacketByteCount(uint8_t code) {
  switch (code) {
    case 0x0:
    case 0x1:
    case 0xFF: return 0;
    case 0x5:
    case 0xF:
    case 0x89:
    case 0x91: return 1;
    case 0x2:
    case 0x6:
    case 0xC:
    case 0xD:
    case 0x8A:
    case 0x92: return 2;
    case 0x3:
    case 0x4:
    case 0x7:
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
    case 0x8B: return 3;
    default: return (code & 0x80) != 0 ? (code & 3u) : 0;
  }
}

// True for the bytes that an outgoing SysEx packet carries: data bytes, 0xF0 and 0xF7.
constexpr bool IsSysExPayload(uint8_t byte) {
  return byte < 0x80 || byte == kMidiSysExStart || byte == kMidiSysExEnd;
}

}  // namespace cadrel
