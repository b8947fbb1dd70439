// StringTable.h: a device's string descriptors, as a simulated device answers GET_DESCRIPTOR
// for strings (language US English).
//
// Index 0 is the language list (US English only). Strings are kept as the descriptor bytes
// the device sends, so a test can also store a malformed one. Test equipment: standard
// library.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "devices/DescriptorBuilder.h"

namespace devices {

class StringTable {
 public:
  // Stores text as string descriptor index (UTF-16; longer than 126 units is cut there).
  void Set(uint8_t index, std::u16string_view text);
  // Stores descriptor bytes as they are (for malformed strings).
  void SetRaw(uint8_t index, Bytes descriptor);
  void Remove(uint8_t index);
  // The descriptor for index; empty when the device has no such string.
  Bytes Descriptor(uint8_t index) const;
  // The text of a string stored with Set; empty when absent.
  std::u16string Text(uint8_t index) const;

  // The driver's string fetch: copies descriptor index of the table at `table` into buffer
  // (at most capacity bytes) and returns the bytes transferred, 0 when absent.
  static uint32_t Fetch(void* table, uint8_t index, uint8_t* buffer, uint32_t capacity);

 private:
  std::map<uint8_t, Bytes> m_descriptors;
};

}  // namespace devices
