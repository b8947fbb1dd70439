// Helpers shared by the variant tests: records built byte by byte, and values of the kinds
// that only copying or reading can otherwise produce.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "zq/base/VariantBase.h"

namespace ZQ::testing {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

// A record with the given header fields; the total size defaults to 12 + the value bytes.
inline Bytes Record(uint32_t format, uint32_t type, const Bytes& value = {},
                    int64_t totalSize = -1) {
  Bytes bytes;
  Put32(bytes, totalSize < 0 ? uint32_t(12 + value.size()) : uint32_t(totalSize));
  Put32(bytes, format);
  Put32(bytes, type);
  bytes.insert(bytes.end(), value.begin(), value.end());
  return bytes;
}

inline Bytes Le32(uint32_t value) {
  Bytes bytes;
  Put32(bytes, value);
  return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Serialized(const IVariant& value) {
  Bytes bytes(value.GetSerializedSize());
  const int32_t written = value.Serialize(bytes.data(), uint32_t(bytes.size()));
  bytes.resize(written < 0 ? 0 : size_t(written));
  return bytes;
}

// A Pointer or Pointer2 value: memory of another owner and its size.
class PointerVariant : public VariantBase {
 public:
  PointerVariant(const void* address, uint32_t size, VariantType type = VariantType::Pointer) {
    m_value = uintptr_t(address);
    m_size = size;
    m_type = type;
  }
};

}  // namespace ZQ::testing
