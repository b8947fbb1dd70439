// DeviceKeyName.cpp: see DeviceKeyName.h.
#include "cadrel/engine/DeviceKeyName.h"

namespace cadrel {

void MakeDeviceId(uint32_t vendorId, uint32_t productId, uint8_t (&id)[kKeyIdBytes]) {
  static constexpr uint8_t kHead[4] = {0x01, 0x02, 0x03, 0x04};
  static constexpr uint8_t kTail[4] = {0xDE, 0xCA, 0xFB, 0xAD};
  for (int i = 0; i < 4; ++i) {
    id[i] = kHead[i];
    // The cast keeps only the low byte of each shifted value, so the layout is the same on any
    // host: vendor 0x1234 fills id[4] to id[7] with 34 12 00 00.
    id[4 + i] = uint8_t(vendorId >> (8 * i));
    id[8 + i] = uint8_t(productId >> (8 * i));
    id[12 + i] = kTail[i];
  }
}

NTSTATUS FormatKeyName(const uint8_t (&id)[kKeyIdBytes], char16_t* text, size_t capacity) {
  // Capacity counts char16_t units, not bytes, and is checked before the first write.
  if (text == nullptr || capacity < kDeviceKeyNameCapacity) return STATUS_BUFFER_TOO_SMALL;
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (size_t i = 0; i < kKeyIdBytes; ++i) {
    // High nibble first, so 0xCD becomes "CD".
    text[2 * i] = kDigits[id[i] >> 4];
    text[2 * i + 1] = kDigits[id[i] & 0xF];
  }
  // Index 32, the last unit of the smallest accepted buffer.
  text[2 * kKeyIdBytes] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS FormatDeviceKeyName(uint32_t vendorId, uint32_t productId, char16_t* text,
                             size_t capacity) {
  uint8_t id[kKeyIdBytes];
  MakeDeviceId(vendorId, productId, id);
  return FormatKeyName(id, text, capacity);
}

}  // namespace cadrel
