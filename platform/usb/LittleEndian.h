// LittleEndian.h: the little-endian multi-byte fields of USB descriptors, requests and bus
// captures, read and written one byte at a time (no alignment assumed, no type punning).
// Plain functions; usable at any IRQL. The Append forms fill a growing byte container
// (anything with push_back) and are for simulated devices, captures and test data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usb {

constexpr uint16_t ReadLe16(const uint8_t* bytes) {
  return uint16_t(bytes[0] | (bytes[1] << 8));
}
constexpr uint32_t ReadLe24(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16;
}
constexpr uint32_t ReadLe32(const uint8_t* bytes) {
  return ReadLe24(bytes) | uint32_t(bytes[3]) << 24;
}

constexpr void WriteLe16(uint8_t* bytes, uint16_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
}

// Appends the low `byteCount` bytes of value, least significant first.
template <class Bytes>
void AppendLe(Bytes& out, uint64_t value, size_t byteCount) {
  for (size_t i = 0; i < byteCount; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
template <class Bytes>
void AppendLe16(Bytes& out, uint16_t value) { AppendLe(out, value, 2); }
template <class Bytes>
void AppendLe24(Bytes& out, uint32_t value) { AppendLe(out, value, 3); }
template <class Bytes>
void AppendLe32(Bytes& out, uint32_t value) { AppendLe(out, value, 4); }
template <class Bytes>
void AppendLe64(Bytes& out, uint64_t value) { AppendLe(out, value, 8); }

}  // namespace usb
