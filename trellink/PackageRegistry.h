// PackageRegistry.h: where the driver package keeps its machine-wide values in the registry,
// below HKEY_LOCAL_MACHINE, as the user-mode parts read them: the installer writes the
// driver key's values, the driver writes each device's key and the device-control library,
// the control panel and the ASIO driver read them.
//
//   Software\Halvern\Audio\Drivers\{c0a31541-e0d5-422e-8f10-3d81b522eab1}   (the driver key)
//     DriverName, SoftwarePath, ControlPanelApp, DeviceInterfaceLib, ProductCode   REG_SZ
//     <device key> \ Instances \ <instance key>
//       LastPath   REG_SZ   the device path of the device's control filter
//
// Views: the control panel reads the driver key in the 32-bit view (where the driver and the
// installer keep it, Software\Wow6432Node\...); the ASIO driver and the panel's
// communication object read SoftwarePath and DeviceInterfaceLib in the view of their own
// build, so the installer writes those two in both views. Key names of devices and instances are 32 upper-case hexadecimal digits, one pair
// per byte of the 16-byte id in storage order, high nibble first.
#pragma once

namespace package {

inline constexpr char16_t kDriverIdentifier[] = u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}";
inline constexpr char16_t kDriversKeyPath[] = u"Software\\Halvern\\Audio\\Drivers";
inline constexpr char16_t kDriverKeyPath[] =
    u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}";

inline constexpr char16_t kDriverNameValue[] = u"DriverName";
inline constexpr char16_t kSoftwarePathValue[] = u"SoftwarePath";
inline constexpr char16_t kControlPanelAppValue[] = u"ControlPanelApp";
inline constexpr char16_t kDeviceInterfaceLibValue[] = u"DeviceInterfaceLib";
inline constexpr char16_t kProductCodeValue[] = u"ProductCode";
inline constexpr char16_t kInstancesKeyName[] = u"Instances";
inline constexpr char16_t kLastPathValue[] = u"LastPath";

}  // namespace package
