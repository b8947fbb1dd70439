// DescriptorSetImage.cpp: writing and reading descriptor set images.
#include "devices/DescriptorSetImage.h"

#include <algorithm>
#include <stdexcept>

namespace devices {
namespace {

// Turns a descriptor set into one byte string and back. The writer puts out the device descriptor,
// the counted lists and then the strings; the reader takes the same fields in the same order
// through one Reader, whose position is the only state. Past the end, numbers read as 0 and blocks
// come back short, so the parser needs no error path.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  bool AtEnd() const { return m_position >= m_bytes.size(); }
  uint8_t U8() { return AtEnd() ? 0 : m_bytes[m_position++]; }
  uint16_t U16() {
    uint16_t low = U8();
    return uint16_t(low | U8() << 8);
  }
  Bytes Take(size_t count) {
    // The inner min keeps the subtraction from wrapping below zero. With 3 bytes left, a request
    // for 10 yields 3.
    count = std::min(count, m_bytes.size() - std::min(m_position, m_bytes.size()));
    Bytes out(m_bytes.begin() + m_position, m_bytes.begin() + m_position + count);
    m_position += count;
    return out;
  }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_position = 0;
};

void PutBlock(Bytes& out, const Bytes& block, size_t lengthBytes) {
  // One length byte allows blocks up to 255 bytes, two up to 65535.
  if (block.size() >= (size_t(1) << (8 * lengthBytes))) {
    throw std::logic_error("block too long for a descriptor set image");
  }
  // Low byte first, as U16 reads it: 300 bytes in a two-byte length gives 0x2C, 0x01.
  for (size_t i = 0; i < lengthBytes; ++i) out.push_back(uint8_t(block.size() >> (8 * i)));
  out.insert(out.end(), block.begin(), block.end());
}

}  // namespace

Bytes WriteDescriptorSetImage(const fixtures::DescriptorSet& set) {
  Bytes out;
  PutBlock(out, set.device, 1);
  out.push_back(uint8_t(set.configurations.size()));
  for (const Bytes& configuration : set.configurations) PutBlock(out, configuration, 2);
  out.push_back(uint8_t(set.classOverrides.size()));
  for (const fixtures::ClassOverrideEntry& entry : set.classOverrides) {
    out.push_back(uint8_t(entry.interfaceNumber));
    out.push_back(entry.audioSubclass);
  }
  // The index is wider than a byte so that the loop can reach 256 and end.
  for (unsigned index = 1; index < 256; ++index) {
    Bytes descriptor = set.strings.Descriptor(uint8_t(index));
    if (descriptor.empty()) continue;
    out.push_back(uint8_t(index));
    PutBlock(out, descriptor, 1);
  }
  return out;
}

fixtures::DescriptorSet ReadDescriptorSetImage(std::span<const uint8_t> image) {
  Reader in(image);
  fixtures::DescriptorSet set;
  set.name = "image";
  set.device = in.Take(in.U8());
  // Stopping at the end keeps a large count in a short image from adding empty configurations.
  for (uint8_t c = in.U8(); c != 0 && !in.AtEnd(); --c) {
    set.configurations.push_back(in.Take(in.U16()));
  }
  for (uint8_t o = in.U8(); o != 0 && !in.AtEnd(); --o) {
    uint8_t interfaceNumber = in.U8();
    set.classOverrides.push_back({interfaceNumber, in.U8()});
  }
  // Each turn consumes at least the index byte, so the loop ends on any input.
  while (!in.AtEnd()) {
    uint8_t index = in.U8();
    set.strings.SetRaw(index, in.Take(in.U8()));
  }
  return set;
}

}  // namespace devices
