// MidiByteChain.cpp: chunked byte buffer for received SysEx.
#include "cadrel/engine/MidiByteChain.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "cadrel/engine/MidiTypes.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

// Keeps bytes first in, first out in a singly linked list of fixed-size chunks. Write fills the
// write chunk and moves along the list, while Read empties the head and puts each finished chunk
// back at the tail as a spare. The constructor leaves the chunk pointers null, so Create must link
// the first chunk before any other call. In SysEx mode, a write whose last stored byte is 0xF7
// closes the chain to further writes until Reset.
MidiByteChain::MidiByteChain(size_t chunkBytes, size_t maxBytes, bool sysEx)
    : m_chunkBytes(chunkBytes), m_maxBytes(maxBytes), m_sysEx(sysEx) {}

MidiByteChain::~MidiByteChain() {
  Chunk* chunk = m_readChunk;
  while (chunk != nullptr) {
    Chunk* next = chunk->next;
    kernel::FreePool(chunk, kMidiPoolTag);
    chunk = next;
  }
}

MidiByteChain* MidiByteChain::Create(size_t chunkBytes, size_t initialChunks, size_t maxBytes,
                                     bool sysEx) {
  // With zero-byte chunks, Write would add chunk after chunk without storing anything.
  if (chunkBytes == 0) return nullptr;
  void* block = kernel::AllocatePool(sizeof(MidiByteChain), kMidiPoolTag);
  if (block == nullptr) return nullptr;
  MidiByteChain* chain = new (block) MidiByteChain(chunkBytes, maxBytes, sysEx);
  // At least one chunk is made even for 0, because Write, Read and Reset use the head without a
  // null check.
  for (size_t i = 0; i < std::max<size_t>(initialChunks, 1); ++i) {
    Chunk* chunk = chain->NewChunk();
    if (chunk == nullptr) {
      // Chunks made so far are already linked from the head, so the destructor frees them too.
      Destroy(chain);
      return nullptr;
    }
    if (chain->m_lastChunk == nullptr) {
      chain->m_readChunk = chain->m_writeChunk = chunk;
    } else {
      chain->m_lastChunk->next = chunk;
    }
    chain->m_lastChunk = chunk;
  }
  return chain;
}

MidiByteChain* MidiByteChain::CreateSysEx() {
  return Create(kMidiSysExChunkBytes, kMidiSysExInitialChunks, kMidiSysExMaxMessageBytes, true);
}

void MidiByteChain::Destroy(MidiByteChain* chain) {
  if (chain == nullptr) return;
  chain->~MidiByteChain();
  kernel::FreePool(chain, kMidiPoolTag);
}

void MidiByteChain::Reset(size_t keepChunks) {
  // The list runs from the read chunk to the last one; the first keepChunks of it stay.
  Chunk* last = m_readChunk;
  // Counting starts at 1, so the head survives even when keepChunks is 0.
  for (size_t kept = 1; kept < keepChunks && last->next != nullptr; ++kept) last = last->next;
  Chunk* extra = std::exchange(last->next, nullptr);
  while (extra != nullptr) {
    Chunk* next = extra->next;
    kernel::FreePool(extra, kMidiPoolTag);
    extra = next;
  }
  m_lastChunk = last;
  m_writeChunk = m_readChunk;
  m_readOffset = m_writeOffset = 0;
  m_bytesHeld = 0;
  m_endWritten = m_endRead = false;
}

MidiByteChain::Chunk* MidiByteChain::NewChunk() {
  // One allocation holds the header and its bytes; Data() points just past the header.
  void* block = kernel::AllocatePool(sizeof(Chunk) + m_chunkBytes, kMidiPoolTag);
  return block == nullptr ? nullptr : new (block) Chunk{nullptr};
}

size_t MidiByteChain::Write(const uint8_t* bytes, size_t length) {
  if (m_endWritten && m_sysEx) return 0;  // a finished or sealed message takes nothing more
  const size_t room = m_maxBytes - std::min(m_maxBytes, m_bytesHeld);
  size_t remaining = std::min(length, room);
  size_t written = 0;
  while (remaining > 0) {
    // A full chunk stays the write chunk until another byte arrives. With 256-byte chunks, 300
    // bytes into an empty chain go in as 256 and then 44.
    if (m_writeOffset == m_chunkBytes) {
      if (m_writeChunk->next == nullptr) {
        Chunk* chunk = NewChunk();
        // The offset still marks this chunk as full, so a later write tries the allocation again.
        if (chunk == nullptr) break;
        m_lastChunk->next = chunk;
        m_lastChunk = chunk;
      }
      m_writeChunk = m_writeChunk->next;
      m_writeOffset = 0;
    }
    const size_t piece = std::min(remaining, m_chunkBytes - m_writeOffset);
    std::memcpy(m_writeChunk->Data() + m_writeOffset, bytes + written, piece);
    m_writeOffset += piece;
    written += piece;
    remaining -= piece;
  }
  m_bytesHeld += written;
  // Tests the last byte stored, not the last one offered: a 0xF7 cut off by the cap does not end
  // the message.
  if (m_sysEx && written > 0 && bytes[written - 1] == kMidiSysExEnd) m_endWritten = true;
  return written;
}

size_t MidiByteChain::Read(uint8_t* destination, size_t capacity) {
  size_t read = 0;
  while (read < capacity && m_bytesHeld > 0) {
    // Bytes readable in the read chunk: up to the write offset when both are one chunk.
    const size_t end = m_readChunk == m_writeChunk ? m_writeOffset : m_chunkBytes;
    size_t piece = std::min(capacity - read, end - m_readOffset);
    const uint8_t* source = m_readChunk->Data() + m_readOffset;
    bool sawEnd = false;
    if (m_sysEx) {
      if (const void* f7 = std::memchr(source, kMidiSysExEnd, piece)) {
        // The 0xF7 itself is included: found at index 3, it makes the piece 4 bytes.
        piece = size_t(static_cast<const uint8_t*>(f7) - source) + 1;
        sawEnd = true;
      }
    }
    std::memcpy(destination + read, source, piece);
    read += piece;
    m_readOffset += piece;
    m_bytesHeld -= piece;
    // The write chunk is never recycled here, since Write still appends to it.
    if (m_readOffset == m_chunkBytes && m_readChunk != m_writeChunk) {
      // Fully read: restart the chunk and move it to the end of the list for reuse.
      Chunk* done = m_readChunk;
      m_readChunk = done->next;
      done->next = nullptr;
      m_lastChunk->next = done;
      m_lastChunk = done;
      m_readOffset = 0;
    } else if (m_bytesHeld == 0 && m_readChunk == m_writeChunk) {
      // Drained: both offsets restart so the chunk is used from its start again.
      m_readOffset = m_writeOffset = 0;
    }
    if (sawEnd) {
      // Bytes after the 0xF7 stay held for the next Read.
      m_endRead = true;
      break;
    }
  }
  return read;
}

}  // namespace cadrel
