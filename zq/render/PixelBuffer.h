// PixelBuffer.h: direct access to blocks of pixels for the renderers: the IPixelBuffer
// interface and LPixelBuffer, a counted block of pixels in the framework's byte buffers.
//
// Rows follow each other `stride` bytes apart. The pixel types in use are uint32_t (the
// framework's straight-alpha 0xAARRGGBB, bytes B, G, R, A in memory) and unsigned char
// (glyph coverage).
#pragma once

#include <cstdint>
#include <cstring>

#include "zq/base/LBuffer.h"
#include "zq/base/RefCountedObject.h"

namespace ZQ {

template <class P>
class IPixelBuffer {
 public:
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual int32_t GetStride() const = 0;  // bytes
  // The address of pixel (x, y); null where the buffer has no such pixel.
  virtual const P* GetPixelAddress(int32_t x, int32_t y) const = 0;
  virtual P* GetPixelAddress(int32_t x, int32_t y) = 0;

 protected:
  ~IPixelBuffer() = default;
};

template <class P>
class LPixelBuffer : public IPixelBuffer<P>, public virtual LRefCountedObject {
 public:
  // The memory the pixels live in: 16-byte aligned.
  using Memory = LBufferT<1, 0, 16>;

  // Without initial pixels, a stride of 0 becomes width * sizeof(P) rounded up to a multiple
  // of 16 bytes and the stride * height bytes are zero (transparent black); with initial
  // pixels the stride is kept and stride * height bytes are copied from them. A negative or
  // oversized product gives no memory, and so does a row too long for a stride (the stride is
  // then 0): wrapped round, it would leave a buffer shorter than one row.
  LPixelBuffer(int32_t width, int32_t height, int32_t stride, const void* initial = nullptr)
      : m_width(width), m_height(height), m_stride(stride) {
    if (initial == nullptr && m_stride == 0) {
      const int64_t rounded = (int64_t(width) * int64_t(sizeof(P)) + 15) / 16 * 16;
      m_stride = rounded <= int64_t(INT32_MAX) ? int32_t(rounded) : 0;
    }
    const int64_t bytes = int64_t(m_stride) * int64_t(height);
    const uint32_t size = bytes > 0 && bytes <= int64_t(INT32_MAX) ? uint32_t(bytes) : 0;
    m_memory = Memory::Create(size, 0, true);
    if (initial != nullptr && size != 0) std::memcpy(m_memory->GetData(), initial, size);
  }

  int32_t GetWidth() const override { return m_width; }
  int32_t GetHeight() const override { return m_height; }
  int32_t GetStride() const override { return m_stride; }
  // Memory start + y * stride + sizeof(P) * x, bounded by the memory's size only (not by the
  // width): null when the pixel would end past it. The offset is taken as unsigned, so
  // negative coordinates give null too.
  const P* GetPixelAddress(int32_t x, int32_t y) const override { return Address(x, y); }
  P* GetPixelAddress(int32_t x, int32_t y) override { return Address(x, y); }

  uint8_t* GetMemory() const { return static_cast<uint8_t*>(m_memory->GetData()); }
  uint32_t GetMemorySize() const { return m_memory->GetSize(); }

 private:
  P* Address(int32_t x, int32_t y) const {
    const uint64_t offset = uint64_t(int64_t(y) * int64_t(m_stride) + int64_t(sizeof(P)) * x);
    const uint64_t size = GetMemorySize();
    if (offset > size || size - offset < sizeof(P)) return nullptr;
    return reinterpret_cast<P*>(GetMemory() + offset);
  }

  int32_t m_width;
  int32_t m_height;
  int32_t m_stride;
  ConstRCPtr<LIBuffer> m_memory;
};

}  // namespace ZQ
