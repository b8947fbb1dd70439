// DeviceInterface.cpp: see DeviceInterface.h.
#include "platform/ks/DeviceInterface.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/ks/LayerInternal.h"
#include "platform/ks/PnpManager.h"

namespace ks {

namespace {

// Keeps one list of device interface records, each joining a device path, a registry key path and
// an enabled flag. RegisterDeviceInterface builds both texts and links the record;
// SetDeviceInterfaceState then flips the flag that enumeration and path lookup test. Walks of the
// list and changes to it hold the lock from InterfacesLock, while creating or opening keys and
// calling the visitor happen after it is dropped. A record stays linked until
// RemoveDeviceInterfaces drops those of its physical device.
constexpr kernel::PoolTag kInterfaceTag = kernel::MakePoolTag("KsDi");
constexpr char16_t kDeviceClassesKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses";

// A function-local static is built on first use, so the lock and the list below do not depend on
// the order in which source files initialise their globals.
kernel::SpinLock& InterfacesLock() {
  static kernel::SpinLock lock("ks.interfaces");
  return lock;
}
kernel::ListEntry& Interfaces() {
  static kernel::ListEntry interfaces;
  return interfaces;
}

}  // namespace

// Callers keep raw pointers to these records (FilterFactory::interfaces), so a record must stay at
// its address while linked. The two texts are complete before the record is linked and do not
// change afterwards; enabled changes only under the lock.
struct DeviceInterface {
  kernel::ListEntry link;
  kernel::DeviceObject* pdo;
  DeviceNode* node;
  kernel::Guid interfaceClass;
  bool enabled;
  detail::Text<kMaxDevicePathLength + 1> link16;       // \\?\usb#...#{class}\refstring
  detail::Text<kMaxDevicePathLength + 120> keyPath;   // its Device Parameters key
};

NTSTATUS RegisterDeviceInterface(kernel::DeviceObject* physicalDevice,
                                 const kernel::Guid& interfaceClass,
                                 std::u16string_view referenceString,
                                 DeviceInterface** deviceInterface) {
  kernel::AssertIrqlPassive("IoRegisterDeviceInterface");
  *deviceInterface = nullptr;
  PnpManager* pnp = PnpManager::Current();
  DeviceNode* node = pnp != nullptr ? pnp->FindNode(physicalDevice) : nullptr;
  if (node == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // The backslash is refused because it is the separator: in the device path it divides the class
  // GUID from the reference string, and in the key path it would start another key level.
  if (referenceString.size() > 63 || referenceString.find(u'\\') != std::u16string_view::npos) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* created = kernel::PoolNew<DeviceInterface>(kInterfaceTag);
  if (created == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  created->pdo = physicalDevice;
  created->node = node;
  created->interfaceClass = interfaceClass;
  created->link16.Append(u"\\\\?\\");
  created->link16.Append(node->instanceId);
  created->link16.Push(u'#');
  created->link16.AppendGuid(interfaceClass, false);
  if (!referenceString.empty()) {
    created->link16.Push(u'\\');
    created->link16.Append(referenceString);
  }
  created->keyPath.Append(kDeviceClassesKey);
  created->keyPath.Push(u'\\');
  created->keyPath.AppendGuid(interfaceClass, false);
  created->keyPath.Append(u"\\##?#");
  created->keyPath.Append(node->instanceId);
  created->keyPath.Push(u'#');
  created->keyPath.AppendGuid(interfaceClass, false);
  created->keyPath.Append(u"\\#");
  created->keyPath.Append(referenceString);
  created->keyPath.Append(u"\\Device Parameters");
  // Checked once after all the appends, before the texts are compared or used, so a cut-off path
  // is neither listed nor turned into a key.
  if (created->link16.overflow || created->keyPath.overflow) {
    kernel::PoolDelete(created, kInterfaceTag);
    return STATUS_INVALID_PARAMETER;
  }
  {
    // Registering the same device, class and reference string again returns the first record with
    // its enabled state untouched.
    kernel::SpinLockGuard guard(InterfacesLock());
    for (kernel::ListEntry* e = Interfaces().Flink; e != &Interfaces(); e = e->Flink) {
      auto* existing = KERNEL_CONTAINING_RECORD(e, DeviceInterface, link);
      // Only the device's own record is shared. The same device plugged again while its
      // earlier device object waits for its last handle to close gets a record of its own:
      // the earlier one goes with that device object (and was disabled at its removal, so
      // the path resolves to the new one).
      if (existing->pdo == physicalDevice &&
          detail::EqualsIgnoreCase(existing->link16.View(), created->link16.View())) {
        // The new record was not linked yet, so it can be freed without unlinking.
        kernel::PoolDelete(created, kInterfaceTag);
        *deviceInterface = existing;
        return STATUS_SUCCESS;
      }
    }
  }
  // The key is made with no spin lock held and before the record is linked, so a failure here
  // needs no unlinking and a listed record has had its key created.
  const NTSTATUS status = detail::CreateKeyPath(created->keyPath.View());
  if (!NT_SUCCESS(status)) {
    kernel::PoolDelete(created, kInterfaceTag);
    return status;
  }
  kernel::SpinLockGuard guard(InterfacesLock());
  // Adding at the tail is what gives enumeration its registration order.
  kernel::InsertTailList(&Interfaces(), &created->link);
  *deviceInterface = created;
  return STATUS_SUCCESS;
}

NTSTATUS SetDeviceInterfaceState(DeviceInterface* deviceInterface, bool enable) {
  kernel::AssertIrqlPassive("IoSetDeviceInterfaceState");
  kernel::SpinLockGuard guard(InterfacesLock());
  // The two "no change" answers are failure codes, so a caller that only wants the final state has
  // to accept them, as FilterFactorySetDeviceClassesState does.
  if (deviceInterface->enabled == enable) {
    return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
  }
  deviceInterface->enabled = enable;
  return STATUS_SUCCESS;
}

// The view points into the record and ends with it. No lock is taken because the text is fixed
// once the record is linked.
std::u16string_view DeviceInterfaceSymbolicLink(const DeviceInterface* deviceInterface) {
  return deviceInterface->link16.View();
}

const kernel::Guid& DeviceInterfaceClass(const DeviceInterface* deviceInterface) {
  return deviceInterface->interfaceClass;
}

// The answer can be out of date as soon as the lock is dropped.
bool DeviceInterfaceEnabled(const DeviceInterface* deviceInterface) {
  kernel::SpinLockGuard guard(InterfacesLock());
  return deviceInterface->enabled;
}

NTSTATUS OpenDeviceInterfaceRegistryKey(std::u16string_view symbolicLink, ACCESS_MASK desiredAccess,
                                        kernel::KeyHandle* key) {
  kernel::AssertIrqlPassive("IoOpenDeviceInterfaceRegistryKey");
  detail::Text<kMaxDevicePathLength + 120> path;
  {
    kernel::SpinLockGuard guard(InterfacesLock());
    for (kernel::ListEntry* e = Interfaces().Flink; e != &Interfaces(); e = e->Flink) {
      auto* candidate = KERNEL_CONTAINING_RECORD(e, DeviceInterface, link);
      // The enabled flag is not tested, so the key can be opened while the interface is still
      // disabled.
      if (detail::EqualsIgnoreCase(candidate->link16.View(), symbolicLink)) {
        // Copied by value, because the record may be removed once the lock is released and OpenKey
        // runs after that.
        path = candidate->keyPath;
        break;
      }
    }
  }
  // A listed record has a non-empty key path, so an empty copy means that no link matched.
  if (path.length == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  return kernel::OpenKey(key, desiredAccess, path.View());
}

size_t EnumerateDeviceInterfaces(const kernel::Guid& interfaceClass, DeviceInterfaceVisitor visit,
                                 void* context) {
  kernel::AssertIrqlPassive("device interface enumeration");
  size_t count = 0;
  // The visitor runs without the lock: take one link at a time by position.
  for (size_t index = 0;; ++index) {
    detail::Text<kMaxDevicePathLength + 1> link;
    {
      kernel::SpinLockGuard guard(InterfacesLock());
      size_t position = 0;
      // Each round walks from the head and counts only enabled records of the class. With matches
      // A, B and C, index 1 passes A at position 0 and copies B at position 1.
      for (kernel::ListEntry* e = Interfaces().Flink; e != &Interfaces(); e = e->Flink) {
        auto* candidate = KERNEL_CONTAINING_RECORD(e, DeviceInterface, link);
        if (!candidate->enabled || candidate->interfaceClass != interfaceClass) continue;
        if (position++ == index) {
          link = candidate->link16;
          break;
        }
      }
    }
    // The walk ended before reaching index, so the matches are used up.
    if (link.length == 0) return count;
    ++count;
    // The interface at which the visitor stops is already included in the count.
    if (!visit(context, link.View())) return count;
  }
}

NTSTATUS ResolveDevicePath(std::u16string_view path, ResolvedPath* resolved) {
  kernel::SpinLockGuard guard(InterfacesLock());
  for (kernel::ListEntry* e = Interfaces().Flink; e != &Interfaces(); e = e->Flink) {
    auto* candidate = KERNEL_CONTAINING_RECORD(e, DeviceInterface, link);
    // The whole path has to equal the link apart from case, so offsets found in the link are valid
    // in path too.
    if (!candidate->enabled || !detail::EqualsIgnoreCase(candidate->link16.View(), path)) continue;
    const std::u16string_view link = candidate->link16.View();
    const size_t hash = link.rfind(u'#');
    const size_t slash = link.find(u'\\', hash);
    resolved->deviceInterface = candidate;
    resolved->node = candidate->node;
    resolved->topDevice = candidate->node->top;
    // Cut from the caller's path and not from the link, so it keeps the caller's letter case and
    // is valid only as long as the caller's text.
    resolved->remainder = slash == std::u16string_view::npos ? std::u16string_view()
                                                             : path.substr(slash + 1);
    if (PnpManager* pnp = PnpManager::Current(); pnp != nullptr) pnp->OnHandleOpened(candidate->node);
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Pointers handed out for this device by RegisterDeviceInterface end here. Matching on the device
// object, not on the path, spares the records of the same device plugged in again under a new
// object.
void RemoveDeviceInterfaces(kernel::DeviceObject* physicalDevice) {
  kernel::SpinLockGuard guard(InterfacesLock());
  for (kernel::ListEntry* e = Interfaces().Flink; e != &Interfaces();) {
    auto* candidate = KERNEL_CONTAINING_RECORD(e, DeviceInterface, link);
    // Step on before the record is freed, since the link is part of it.
    e = e->Flink;
    if (candidate->pdo != physicalDevice) continue;
    kernel::RemoveEntryList(&candidate->link);
    kernel::PoolDelete(candidate, kInterfaceTag);
  }
}

}  // namespace ks
