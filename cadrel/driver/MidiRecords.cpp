// MidiRecords.cpp: see MidiRecords.h.
#include "cadrel/driver/MidiRecords.h"

#include <cstring>

namespace cadrel {

// Packs MIDI bytes into the two record layouts and reads their headers back. Writers check
// pointers, length and room before touching the output, so a result of 0 leaves it unchanged.
// Readers only make sure a whole header is available; its byte count is passed on unchecked.
uint32_t WriteMusicFormatRecord(uint8_t* out, uint32_t room, uint32_t timeDeltaMs,
                                const uint8_t* data, uint32_t length) {
  const uint32_t size = MusicFormatRecordBytes(length);
  if (out == nullptr || data == nullptr || length == 0 || size > room) return 0;
  const MusicFormatHeader header{timeDeltaMs, length};
  memcpy(out, &header, kMusicFormatHeaderBytes);
  memcpy(out + kMusicFormatHeaderBytes, data, length);
  return size;
}

uint32_t WriteDirectMusicRecord(uint8_t* out, uint32_t room, const uint8_t* data, uint32_t length,
                                bool channelMessage) {
  // The size includes padding: 3 bytes of MIDI give 20 + 3 = 23, rounded up to 24, and a room of
  // 23 is refused.
  const uint32_t size = DirectMusicRecordBytes(length);
  if (out == nullptr || data == nullptr || length == 0 || size > room) return 0;
  uint8_t header[kDirectMusicHeaderBytes] = {};
  const uint32_t flags = channelMessage ? kDirectMusicStructured : 0;
  memcpy(header, &length, 4);  // cbEvent; the channel group (4) and the delta (8) stay 0
  memcpy(header + 16, &flags, 4);
  memcpy(out, header, kDirectMusicHeaderBytes);
  memcpy(out + kDirectMusicHeaderBytes, data, length);
  memset(out + kDirectMusicHeaderBytes + length, 0, size - kDirectMusicHeaderBytes - length);
  return size;
}

bool ReadMusicFormatHeader(const uint8_t* in, uint32_t available, MusicFormatHeader* header) {
  if (in == nullptr || available < kMusicFormatHeaderBytes) return false;
  memcpy(header, in, kMusicFormatHeaderBytes);
  return true;
}

// Copied field by field because the record's header is 20 bytes, while the struct is padded to
// align its 64-bit delta; memcpy also allows an unaligned source.
bool ReadDirectMusicHeader(const uint8_t* in, uint32_t available, DirectMusicHeader* header) {
  if (in == nullptr || available < kDirectMusicHeaderBytes) return false;
  memcpy(&header->byteCount, in, 4);
  memcpy(&header->channelGroup, in + 4, 4);
  memcpy(&header->delta100ns, in + 8, 8);
  memcpy(&header->flags, in + 16, 4);
  return true;
}

}  // namespace cadrel
