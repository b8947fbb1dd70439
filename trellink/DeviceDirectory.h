// DeviceDirectory.h: the devices attached now, as the library finds them: the control
// filters among the topology interfaces that the program's device I/O enumerates, each with
// the ids the driver wrote for it.
//
// A control filter's device path is "\\?\usb#vid_xxxx&pid_xxxx#<instance>#{class}\<ref>", its
// reference string the driver identifier. The device id comes from the vendor and product id
// of the path (01 02 03 04, both ids as little-endian 32-bit numbers, DE CA FB AD); the
// instance id is the key below "<driver key>\<device key>\Instances" whose LastPath names the
// path (32-bit view), as the driver writes it when it starts the device. A path whose key is
// not written yet is left out until it is; without the installer's driver key the driver
// writes none, and the instance id is all zeros. Found instance ids are remembered per path.
// Threads: one scanning thread at a time (the library's own, or a caller under the library's
// lock).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ProcessServices.h"
#include "trellink/TrellinkBoundary.h"

namespace trellink {

using Id16 = std::array<uint8_t, kDeviceIdBytes>;

struct DeviceEntry {
  Id16 deviceId{};
  Id16 instanceId{};
  std::u16string path;
  uint32_t vendorId = 0;
  uint32_t productId = 0;
};

class DeviceDirectory {
 public:
  explicit DeviceDirectory(const win32::IProcessServices& services) : m_services(services) {}

  // The control filters enumerated now, in the enumeration's order; none without device I/O.
  std::vector<DeviceEntry> Scan();

  // The 32 upper-case hexadecimal digits of an id, and back (false for any other text).
  static std::u16string KeyName(const Id16& id);
  static bool ParseKeyName(std::u16string_view text, Id16& id);
  // The vendor and product id of a device path; false when the path names none.
  static bool ParseVendorProduct(std::u16string_view path, uint32_t& vendorId, uint32_t& productId);
  // Whether the path is a control filter's (its reference string is the driver identifier).
  static bool IsControlFilterPath(std::u16string_view path);
  static Id16 MakeDeviceId(uint32_t vendorId, uint32_t productId);

 private:
  // The instance id of the path; false when the path is not ready to be reported yet.
  bool LookUpInstanceId(const Id16& deviceId, const std::u16string& path, Id16& instanceId);

  const win32::IProcessServices& m_services;
  std::map<std::u16string, Id16> m_instanceIds;  // by path
};

}  // namespace trellink
