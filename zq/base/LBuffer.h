// LBuffer.h: reference-counted byte blocks, the storage that strings and variants share.
//
// LIBuffer is a byte block (IBuffer) that is also a counted object; LBufferT implements it
// on a BufferT. Buffers are created on the heap only, through LBufferT::Create, and held by
// ConstRCPtr<LIBuffer>. A shared buffer is read-only by convention: a writer first takes its
// own copy (CopyRange with a new length, or CreateCopy through copy on share).
#pragma once

#include <algorithm>
#include <cstring>

#include "zq/base/Buffer.h"
#include "zq/base/RefCountedObject.h"

namespace ZQ {

class LIBuffer : public virtual IBuffer, public virtual LRefCountedObject {
 public:
  // A new buffer of exactly `length` bytes holding this buffer's bytes from `offset` (as
  // many as there are), zeros after them.
  virtual ConstRCPtr<LIBuffer> CopyRange(uint32_t length, uint32_t offset) const = 0;
};

template <uint32_t Granule, uint32_t Slack, uint32_t Align = 8, class P = char*,
          IAllocator* (*Alloc)() = &GetSystemAllocator>
class LBufferT final : public BufferT<Granule, Slack, Align, P, Alloc>, public LIBuffer {
  using Buffer = BufferT<Granule, Slack, Align, P, Alloc>;

 public:
  // A new buffer of `size` bytes (reserve and zero fill as for BufferT), counted once by
  // the returned pointer.
  static ConstRCPtr<LIBuffer> Create(uint32_t size, uint32_t reserve, bool zeroFill) {
    return ConstRCPtr<LIBuffer>(new LBufferT(size, reserve, zeroFill));
  }

  ConstRCPtr<LIBuffer> CopyRange(uint32_t length, uint32_t offset) const override {
    auto* copy = new LBufferT(length, 0, true);
    ConstRCPtr<LIBuffer> result(copy);
    const uint32_t size = Buffer::GetSize();
    if (offset < size) {
      const uint32_t bytes = std::min(length, size - offset);
      if (bytes != 0) std::memcpy(copy->GetData(), Bytes() + offset, bytes);
    }
    return result;
  }

  // A new shareable buffer of this size holding the same bytes; its capacity is G(size).
  RCPtr<LRefCountedObject>& CreateCopy(RCPtr<LRefCountedObject>& copy) const override {
    const uint32_t size = Buffer::GetSize();
    auto* buffer = new LBufferT(size, 0, false);
    copy = static_cast<LRefCountedObject*>(buffer);
    if (size != 0) std::memcpy(buffer->GetData(), Bytes(), size);
    return copy;
  }

 private:
  LBufferT(uint32_t size, uint32_t reserve, bool zeroFill) : Buffer(size, reserve, zeroFill) {}

  const unsigned char* Bytes() const {
    return static_cast<const unsigned char*>(Buffer::GetData());
  }
};

// The storage of the wide (UTF-16) strings and of variant payloads, and of the narrow
// (UTF-8) strings.
using WideStringBuffer = LBufferT<1, 128, 8, char*>;
using NarrowStringBuffer = LBufferT<1, 0, 8, char*>;

}  // namespace ZQ
