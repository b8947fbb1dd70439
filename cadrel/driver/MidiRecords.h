// MidiRecords.h: the records MIDI travels in between the WDM MIDI pins and applications.
// The MIDI byte stream carries KSMUSICFORMAT records (the milliseconds since the previous
// record, the byte count, then the bytes; records start on 4-byte boundaries), DirectMusic
// carries DMUS_EVENTHEADER records (the byte count, the channel group, a 100 ns delta and the
// flags, then the bytes; each record padded to 8 bytes).
//
// Capture writes one record per buffer; render reads every record of a buffer. The buffers
// are the application's: a record read from one is checked against the bytes it has.
// Pure functions on memory; any IRQL.
#pragma once

#include <cstdint>

namespace cadrel {

inline constexpr uint32_t kMusicFormatHeaderBytes = 8;    // KSMUSICFORMAT
inline constexpr uint32_t kDirectMusicHeaderBytes = 20;   // DMUS_EVENTHEADER
inline constexpr uint32_t kDirectMusicStructured = 1;     // DMUS_EVENT_STRUCTURED: a channel message

// Bytes of a record with `length` bytes of MIDI.
constexpr uint32_t MusicFormatRecordBytes(uint32_t length) { return kMusicFormatHeaderBytes + length; }
constexpr uint32_t DirectMusicRecordBytes(uint32_t length) {
  return (kDirectMusicHeaderBytes + length + 7) & ~7u;
}
// Where the next KSMUSICFORMAT record of a stream starts after one of `length` bytes.
constexpr uint32_t MusicFormatRecordStride(uint32_t length) {
  return (kMusicFormatHeaderBytes + length + 3) & ~3u;
}

// Writes a record into out (room bytes); returns its size, or 0 when it does not fit.
uint32_t WriteMusicFormatRecord(uint8_t* out, uint32_t room, uint32_t timeDeltaMs,
                                const uint8_t* data, uint32_t length);
// channelMessage: flags DMUS_EVENT_STRUCTURED, else 0 (System Exclusive). Channel group 0,
// delta 0; the padding is zeroed.
uint32_t WriteDirectMusicRecord(uint8_t* out, uint32_t room, const uint8_t* data, uint32_t length,
                                bool channelMessage);

// The header of the record at in (available bytes from there). False when fewer bytes than a
// header are left. The byte count is the record's own; the caller clamps it to what follows.
struct MusicFormatHeader {
  uint32_t timeDeltaMs;
  uint32_t byteCount;
};
bool ReadMusicFormatHeader(const uint8_t* in, uint32_t available, MusicFormatHeader* header);
struct DirectMusicHeader {
  uint32_t byteCount;
  uint32_t channelGroup;
  int64_t delta100ns;
  uint32_t flags;
};
bool ReadDirectMusicHeader(const uint8_t* in, uint32_t available, DirectMusicHeader* header);

}  // namespace cadrel
