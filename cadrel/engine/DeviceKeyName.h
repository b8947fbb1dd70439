// DeviceKeyName.h: the name of a device's own registry key, made from its vendor and
// product ids. The streaming engine keeps its per-port callback delays under
// "<service key>\<device key name>"; the MIDI port-name publisher writes the port names
// under "<driver identifier key>\<device key name>".
//
// The name is "01020304", the four bytes of the vendor id and then the four bytes of the
// product id, each lowest byte first as two upper-case hexadecimal digits, then "DECAFBAD":
// vendor 0x1234 and product 0xABCD give "0102030434120000CDAB0000DECAFBAD" (32 characters).
// Any IRQL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Status.h"

namespace cadrel {

// Characters of a device key name plus its terminator.
inline constexpr size_t kDeviceKeyNameCapacity = 33;

// Writes the device key name into `text` (at least kDeviceKeyNameCapacity units);
// STATUS_BUFFER_TOO_SMALL (nothing written) when it is shorter.
NTSTATUS FormatDeviceKeyName(uint32_t vendorId, uint32_t productId, char16_t* text,
                             size_t capacity);

}  // namespace cadrel
