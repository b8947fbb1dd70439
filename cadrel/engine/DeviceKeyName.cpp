// DeviceKeyName.cpp: see DeviceKeyName.h.
#include "cadrel/engine/DeviceKeyName.h"

#include "platform/kernel/Format.h"

namespace cadrel {

NTSTATUS FormatDeviceKeyName(uint32_t vendorId, uint32_t productId, char16_t* text,
                             size_t capacity) {
  if (text == nullptr || capacity < kDeviceKeyNameCapacity) return STATUS_BUFFER_TOO_SMALL;
  auto byte = [](uint32_t value, int index) { return unsigned((value >> (8 * index)) & 0xFF); };
  return kernel::FormatWide(text, capacity, u"01020304%02X%02X%02X%02X%02X%02X%02X%02XDECAFBAD",
                            byte(vendorId, 0), byte(vendorId, 1), byte(vendorId, 2),
                            byte(vendorId, 3), byte(productId, 0), byte(productId, 1),
                            byte(productId, 2), byte(productId, 3));
}

}  // namespace cadrel
