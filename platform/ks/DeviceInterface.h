// DeviceInterface.h: device interfaces, the names under which user mode finds and opens a
// device's filters.
// Implements: register an interface of a class (a category GUID) with a reference string
// for a physical device object; its symbolic link, which is the user-mode device path
// ("\\?\usb#vid_1f3c&pid_0a27#<instance>#{class guid}\refstring", lower case as the
// platform writes it); enable and disable it; a registry key per interface
// ("...\Control\DeviceClasses\{class}\##?#usb#...#{class}\#refstring\Device Parameters",
// made when the interface is registered); enumeration of the enabled interfaces of a class;
// lookup of a path for the I/O manager (case-insensitive, as the object manager compares
// names). Opening a path whose interface is disabled fails; handles already open stay
// valid.
// The physical device object must be known to the Plug and Play manager (PnpManager.h),
// which gives the device instance id; interfaces are dropped when the device is removed.
// Enforces: PASSIVE_LEVEL; the pool (tag 'KsDi').
// Leaves out: interface change notifications, aliases, persistence across removals.
// Locks: ks.interfaces (a spin lock), innermost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Guid.h"
#include "platform/kernel/Registry.h"
#include "platform/kernel/Status.h"

namespace ks {

struct DeviceInterface;
struct DeviceNode;

inline constexpr size_t kMaxDevicePathLength = 200;  // UTF-16 units, without the NUL

// IoRegisterDeviceInterface: registers (or finds) the interface; it starts disabled.
// STATUS_INVALID_DEVICE_REQUEST for a device object the Plug and Play manager does not
// know, STATUS_INVALID_PARAMETER for a reference string that is too long or holds a
// backslash.
[[nodiscard]] NTSTATUS RegisterDeviceInterface(kernel::DeviceObject* physicalDevice,
                                               const kernel::Guid& interfaceClass,
                                               std::u16string_view referenceString,
                                               DeviceInterface** deviceInterface);
// IoSetDeviceInterfaceState. STATUS_OBJECT_NAME_EXISTS when enabling an enabled interface,
// STATUS_OBJECT_NAME_NOT_FOUND when disabling a disabled one (both leave the state).
[[nodiscard]] NTSTATUS SetDeviceInterfaceState(DeviceInterface* deviceInterface, bool enable);
std::u16string_view DeviceInterfaceSymbolicLink(const DeviceInterface* deviceInterface);
const kernel::Guid& DeviceInterfaceClass(const DeviceInterface* deviceInterface);
bool DeviceInterfaceEnabled(const DeviceInterface* deviceInterface);

// IoOpenDeviceInterfaceRegistryKey for a symbolic link.
[[nodiscard]] NTSTATUS OpenDeviceInterfaceRegistryKey(std::u16string_view symbolicLink,
                                                      ACCESS_MASK desiredAccess,
                                                      kernel::KeyHandle* key);

// Calls visit with every enabled interface of interfaceClass, in registration order, and
// returns how many there were. Stops early when visit answers false.
using DeviceInterfaceVisitor = bool (*)(void* context, std::u16string_view symbolicLink);
size_t EnumerateDeviceInterfaces(const kernel::Guid& interfaceClass,
                                 DeviceInterfaceVisitor visit, void* context);

// For the I/O manager: the enabled interface whose symbolic link begins path (the rest of
// path is the file name: empty, or "\name"); its device node and the top of the device's
// stack. STATUS_OBJECT_NAME_NOT_FOUND when there is none. A found path counts an open on
// the device (PnpManager::OnHandleOpened) under the lock an unplug disables the interfaces
// under, so the device is not removed under the open; the caller gives the count back with
// PnpManager::OnHandleClosed when the open fails, or when the file finally closes.
struct ResolvedPath {
  DeviceInterface* deviceInterface;
  DeviceNode* node;
  kernel::DeviceObject* topDevice;
  std::u16string_view remainder;
};
[[nodiscard]] NTSTATUS ResolveDevicePath(std::u16string_view path, ResolvedPath* resolved);

// Drops every interface of a removed device (the Plug and Play manager calls it).
void RemoveDeviceInterfaces(kernel::DeviceObject* physicalDevice);

}  // namespace ks
