// ControlFilterPath.h: where user mode finds the control filter. The ASIO driver opens the
// filter by the device path it reads from the machine's registry (32-bit view):
//
//   kDriverIdentifierKeyPath \ <key name of the device id> \ Instances \ <key name of the
//     instance id>
//     "LastPath"  REG_SZ  the control filter's device path (ASCII, NUL included)
//
// Key names are DeviceKeyName.h's. The device id is the device key the MIDI port names use
// (vendor and product id). The instance id names the USB port the device is plugged into, so
// one device on one port keeps its key across plugs and restarts, and two devices of one
// model on two ports get two keys; it is formed from the port's topology address:
//
//   byte 0  PCI bus of the host controller      byte 3  root hub port
//   byte 1  PCI device                          bytes 4-13  the ports of hubs 1-5 between,
//   byte 2  PCI function                                    u16 each, lowest byte first
//   bytes 14-15  0
//
// (all zero when the address cannot be read). The value is written when the device starts,
// as its control filter's interface is enabled, and stays after the device is removed: it is
// the path the device had last. The driver identifier key is the installer's; without it
// nothing is written. PASSIVE_LEVEL.
#pragma once

#include <cstdint>

#include "cadrel/engine/DeviceKeyName.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Device.h"
#include "platform/usb/Urb.h"

namespace cadrel {

class USBAudioDevice;

// The value's name.
inline constexpr char16_t kLastPathValueName[] = u"LastPath";
// The key between the device key and the instance keys.
inline constexpr char16_t kInstancesKeyName[] = u"Instances";

// The instance id of a topology address (null: unknown).
void MakeInstanceId(const usb::TopologyAddress* topology, uint8_t (&id)[kKeyIdBytes]);

// Writes the device path of `device`'s control filter as LastPath under the keys of the
// device model's ids. STATUS_NOT_FOUND when the device has no control filter; the
// registry's status otherwise (STATUS_OBJECT_NAME_NOT_FOUND without the installer's key).
NTSTATUS PublishControlFilterPath(ks::Device* device, USBAudioDevice& model);

}  // namespace cadrel
