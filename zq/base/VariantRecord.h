// VariantRecord.h: the serialized variant record, the byte form in which a value is packed
// into an array, copied between variant classes and exchanged with the device-control
// library.
//
// All fields little-endian, no padding:
//   offset 0   u32  total size: 12 + the value bytes
//   offset 4   u32  format: 1 (current numbering, always written), 0 (old numbering, read)
//   offset 8   u32  type code in the numbering the format names
//   offset 12  ...  value bytes: the 1 to 8 bytes of a scalar (IEEE patterns for floats),
//                   the bytes of a Pointer, Pointer2 or Buffer, the text of a String with its
//                   terminator, or the element records of an Array back to back
// An empty Array is the header alone. The old numbering maps 0 Empty, 1 Bool, 2 Int32,
// 3 Int64, 4 Float, 5 Double, 6 Pointer, 7 Pointer2, 8 Buffer, 9 String, 10 Array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zq/base/Variant.h"

namespace ZQ {

struct VariantRecordHeader {
  uint32_t totalSize;
  uint32_t format;
  uint32_t type;
};
static_assert(sizeof(VariantRecordHeader) == 12, "the header is three 32-bit fields");
static_assert(offsetof(VariantRecordHeader, format) == 4 && offsetof(VariantRecordHeader, type) == 8,
              "header fields are packed in order");

inline constexpr uint32_t kVariantRecordHeaderSize = sizeof(VariantRecordHeader);
inline constexpr uint32_t kVariantRecordFormat = 1;
inline constexpr uint32_t kVariantRecordFormatOld = 0;

inline uint32_t LoadLittleEndian32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}
inline void StoreLittleEndian32(unsigned char* bytes, uint32_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
  bytes[2] = uint8_t(value >> 16);
  bytes[3] = uint8_t(value >> 24);
}

inline VariantRecordHeader LoadRecordHeader(const unsigned char* bytes) {
  return {LoadLittleEndian32(bytes), LoadLittleEndian32(bytes + 4), LoadLittleEndian32(bytes + 8)};
}
inline void StoreRecordHeader(unsigned char* bytes, uint32_t totalSize, VariantType type) {
  StoreLittleEndian32(bytes, totalSize);
  StoreLittleEndian32(bytes + 4, kVariantRecordFormat);
  StoreLittleEndian32(bytes + 8, uint32_t(Code(type)));
}

// The deepest array nesting that the recursive operations follow into a payload (the outer
// array is level 1): VariantFast reads element arrays below it as empty elements, ordering
// compares them by their record bytes, and text forms list no elements below it. Records
// that cross a boundary nest far less (parameter records: 3 levels); the bound keeps a
// crafted record from driving recursion and copies as deep as its size allows.
inline constexpr uint32_t kMaxArrayNesting = 64;

// The current type code that a header's (format, type) names, or none for an unknown format
// or code.
std::optional<VariantType> DecodeRecordType(uint32_t format, uint32_t type);

// Walks the element records of an Array payload. Only complete records are visited: the walk
// ends at the payload's end, at a size field below 12, and at a record that would run past
// the payload, so no payload can make it loop or read outside.
class VariantRecordWalker {
 public:
  VariantRecordWalker(const void* payload, uint32_t size)
      : m_payload(static_cast<const unsigned char*>(payload)), m_size(payload ? size : 0) {}

  // The next record and the bytes from it to the payload's end; false at the end.
  bool Next(const unsigned char*& record, uint32_t& available) {
    if (m_size - m_offset < kVariantRecordHeaderSize) return false;
    const uint32_t total = LoadLittleEndian32(m_payload + m_offset);
    if (total < kVariantRecordHeaderSize || total > m_size - m_offset) return false;
    record = m_payload + m_offset;
    available = m_size - m_offset;
    m_offset += total;
    return true;
  }

 private:
  const unsigned char* m_payload;
  uint32_t m_size;
  uint32_t m_offset = 0;
};

}  // namespace ZQ
