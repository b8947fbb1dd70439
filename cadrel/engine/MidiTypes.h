// MidiTypes.h: the 4-byte event packet, result codes, pool tag and the limits of the MIDI
// engine (FIFOs, codec, ports, hub and manager).
//
// Time stamps are in 100 ns units of the performance counter. Input (capture) time stamps
// are unsigned, output (render) time stamps signed, as the callers hold them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cadrel/engine/EngineResult.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

// Every MIDI object (ports, hub, manager, chains, nodes, segments, records) is allocated
// with this tag.
inline constexpr kernel::PoolTag kMidiPoolTag = kernel::MakePoolTag("PcNw");

// Results are the audio engine's (EngineResult.h); kResultPending answers a write for a
// stale configuration or cable. One flow result of its own: no listener, or no port is
// active (the engine stops MIDI on it).
inline constexpr int32_t kMidiNoActivePort = -1;

// One USB-MIDI event packet as the transport, the streaming engine and the manager pass
// it: the code, then up to three MIDI bytes (unused bytes are 0). The cable number is not
// in the packet; it travels beside it (the port index).
//
// Codes: 0x0-0xF a code index number (CIN) in the low nibble; 0x89, 0x8A, 0x8B a packet of
// the alternative transport layout carrying 1, 2 or 3 raw bytes without a CIN;
// kMidiNoPacket the absence of a packet.
struct MidiEventPacket {
  uint8_t code;
  uint8_t bytes[3];
};
static_assert(sizeof(MidiEventPacket) == 4, "an event packet is 4 bytes");

inline constexpr uint8_t kMidiNoPacket = 0xFF;
inline constexpr uint8_t kMidiRawPacketFirst = 0x89;  // 0x88 | byte count
inline constexpr uint8_t kMidiRawPacketLast = 0x8B;

// Code index numbers used by the codec.
inline constexpr uint8_t kCinSysExStart = 0x4;      // SysEx starts or continues, 3 bytes
inline constexpr uint8_t kCinSysExEnd1 = 0x5;       // SysEx ends with 1 byte (or 1-byte common)
inline constexpr uint8_t kCinSysExEnd2 = 0x6;       // SysEx ends with 2 bytes
inline constexpr uint8_t kCinSysExEnd3 = 0x7;       // SysEx ends with 3 bytes
inline constexpr uint8_t kCinSingleByte = 0xF;      // one byte: real-time or unparsed

inline constexpr uint8_t kMidiSysExStart = 0xF0;
inline constexpr uint8_t kMidiSysExEnd = 0xF7;
inline constexpr uint8_t kMidiFirstRealTime = 0xF8;

// The fields of a read reply that a FIFO read fills: laid out as the direct MIDI client's
// 16-byte read reply (time stamp, bytes copied, low byte 1 for a complete short message and
// 0 for SysEx bytes), so the property handler can copy it out as it stands.
struct MidiReadReply {
  uint64_t timeStamp;
  uint32_t byteCount;
  uint32_t shortMessage;
};
static_assert(sizeof(MidiReadReply) == 16, "read reply is 16 bytes");

// Most ports of one direction a configuration view, the spy map and the direct client
// address (direct-port numbers and spy masks are 32-bit masks).
inline constexpr uint32_t kMaxMidiPorts = 32;

// Limits on what outside input can make the driver hold in non-paged pool. A device that
// streams SysEx without an end, a client that never reads its capture port, or a client
// that queues output far into the future would otherwise grow memory without bound at
// DISPATCH_LEVEL. Each limit is far above any real message: bulk dumps run to a few tens
// of KiB, and a 64 KiB SysEx passes every one of them. What goes beyond is dropped,
// counted and flagged (see the statistics of MidiFifo and MidiCableQueue).
//
// SysEx bytes one received message may hold in its chain (256 KiB = 1024 chunks).
inline constexpr size_t kMidiSysExMaxMessageBytes = 256 * 1024;
// SysEx bytes all entries of one capture FIFO may hold together.
inline constexpr size_t kMidiFifoMaxSysExBytes = 1024 * 1024;
// Message nodes one output cable may hold (queued, being sent, or open in a port): at the
// densest, 3-byte messages every 1 ms, 16 s of output queued ahead.
inline constexpr uint32_t kMidiCableMaxNodes = 16384;
// Buffer segments one output cable may hold (outgoing SysEx pieces that point into client
// buffers).
inline constexpr uint32_t kMidiCableMaxSegments = 16384;

// Byte chains of received SysEx: chunk size and chunks made at creation.
inline constexpr size_t kMidiSysExChunkBytes = 256;
inline constexpr size_t kMidiSysExInitialChunks = 4;

}  // namespace cadrel
