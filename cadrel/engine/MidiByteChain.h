// MidiByteChain.h: a chained byte buffer that holds received SysEx data of any length up to
// a cap, in fixed-size chunks that are reused once read.
//
// Runs at any IRQL up to DISPATCH_LEVEL (non-paged pool, tag 'PcNw'). Not locked itself:
// its owner's lock guards it (the capture FIFO's lock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cadrel {

class MidiByteChain {
 public:
  // A chain of `initialChunks` chunks of `chunkBytes` each that holds at most `maxBytes`
  // unread bytes. The SysEx flavour tracks the end of a message (0xF7) on both sides and
  // ends every read at a 0xF7. nullptr when the pool refuses.
  static MidiByteChain* Create(size_t chunkBytes, size_t initialChunks, size_t maxBytes,
                               bool sysEx);
  static MidiByteChain* CreateSysEx();  // 256-byte chunks, four of them, the SysEx cap
  // Frees the chain and every chunk. nullptr is ignored.
  static void Destroy(MidiByteChain* chain);
  // Empties the chain for another message: nothing held, no end written or read, and at most
  // keepChunks chunks (at least one) kept; the others are freed.
  void Reset(size_t keepChunks);

  // Appends up to `length` bytes; returns how many were stored. Fewer than asked when the
  // cap is reached or a new chunk cannot be allocated. Storing a 0xF7 last sets EndWritten.
  size_t Write(const uint8_t* bytes, size_t length);
  // Copies up to `capacity` unread bytes; returns how many. The SysEx flavour stops after a
  // 0xF7 and then sets EndRead.
  size_t Read(uint8_t* destination, size_t capacity);

  bool IsEmpty() const { return m_bytesHeld == 0; }
  size_t BytesHeld() const { return m_bytesHeld; }
  // The message's last byte (0xF7) has been written, or the chain was sealed.
  bool EndWritten() const { return m_endWritten; }
  // The message's 0xF7 has been read.
  bool EndRead() const { return m_endRead; }
  // Ends the message without a 0xF7 (it was cut at the cap): nothing more is appended and a
  // reader that drains the chain is done with it.
  void Seal() { m_endWritten = true; }

  MidiByteChain(const MidiByteChain&) = delete;
  MidiByteChain& operator=(const MidiByteChain&) = delete;

 private:
  struct Chunk {
    Chunk* next;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  };

  MidiByteChain(size_t chunkBytes, size_t maxBytes, bool sysEx);
  ~MidiByteChain();
  Chunk* NewChunk();

  size_t m_chunkBytes;
  size_t m_maxBytes;
  bool m_sysEx;
  bool m_endWritten = false;
  bool m_endRead = false;
  Chunk* m_readChunk = nullptr;   // head of the list
  Chunk* m_writeChunk = nullptr;  // at or after the read chunk
  Chunk* m_lastChunk = nullptr;   // tail; chunks after the write chunk are spare
  size_t m_readOffset = 0;        // within the read chunk
  size_t m_writeOffset = 0;       // within the write chunk
  size_t m_bytesHeld = 0;         // written and not yet read
};

}  // namespace cadrel
