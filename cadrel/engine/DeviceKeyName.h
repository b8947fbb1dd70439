// DeviceKeyName.h: the names of a device's own registry keys, made from 16-byte ids. The
// streaming engine keeps its per-port callback delays under "<service key>\<device key
// name>"; the MIDI port-name publisher writes the port names under "<driver identifier
// key>\<device key name>", and the control filter its device path below that, under
// "Instances\<key name of the instance id>".
//
// A key name is the 16 bytes of an id as 32 upper-case hexadecimal digits, in order. The
// device id is 01 02 03 04, the four bytes of the vendor id and then the four bytes of the
// product id, each lowest byte first, then DE CA FB AD: vendor 0x1234 and product 0xABCD
// give "0102030434120000CDAB0000DECAFBAD".
// Any IRQL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Status.h"

namespace cadrel {

// Characters of a key name plus its terminator.
inline constexpr size_t kDeviceKeyNameCapacity = 33;
inline constexpr size_t kKeyIdBytes = 16;

// The device id of a vendor and product id.
void MakeDeviceId(uint32_t vendorId, uint32_t productId, uint8_t (&id)[kKeyIdBytes]);

// Writes the key name of `id` into `text` (at least kDeviceKeyNameCapacity units);
// STATUS_BUFFER_TOO_SMALL (nothing written) when it is shorter.
NTSTATUS FormatKeyName(const uint8_t (&id)[kKeyIdBytes], char16_t* text, size_t capacity);

// The key name of the device id of a vendor and product id.
NTSTATUS FormatDeviceKeyName(uint32_t vendorId, uint32_t productId, char16_t* text,
                             size_t capacity);

}  // namespace cadrel
