// FilterFactory.h: filter factories (KSFILTERFACTORY): a filter descriptor made creatable
// under a reference string of a device, and published as device interfaces, one per
// category of the descriptor.
// Implements: CreateFilterFactory (a run-time descriptor is fine: it is borrowed, not
// copied), the factory's context and bag, its device-interface state (all its interfaces
// at once), its symbolic link (the first category's), and the filters created from it.
// Enforces: PASSIVE_LEVEL; the device mutex for state changes is the caller's (as on the
// platform, where the driver takes it around factory walks); the pool (tag 'KsFf').
// Leaves out: security descriptors, sleep and wake callbacks, dynamic pin or node updates.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/ListEntry.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/ks/ObjectBag.h"

namespace ks {

struct FilterFactory {
  const ks::FilterDescriptor* FilterDescriptor = nullptr;
  ObjectBag* Bag = nullptr;
  void* Context = nullptr;

  // The layer's own state.
  Device* device = nullptr;
  kernel::ListEntry link;      // in Device::factories
  kernel::ListEntry filters;   // Filter::factoryLink, guarded by the device mutex
  uint32_t createItemFlags = 0;
  int32_t openFilters = 0;     // guarded by the device mutex
  bool classesEnabled = false;
  bool freePending = false;    // freed when the last filter closes
  static constexpr uint32_t kMaxInterfaces = 8;
  DeviceInterface* interfaces[kMaxInterfaces] = {};
  uint32_t interfaceCount = 0;
  char16_t referenceString[64] = {};
  ObjectBag bag;
};

// KsCreateFilterFactory. referenceString: at most 63 units, no backslash (the name that
// follows the device path). STATUS_OBJECT_NAME_COLLISION when the device has a factory of
// that name. *factory (optional) receives the factory. PASSIVE_LEVEL.
[[nodiscard]] NTSTATUS CreateFilterFactory(kernel::DeviceObject* functionalDevice,
                                           const FilterDescriptor* descriptor,
                                           std::u16string_view referenceString,
                                           uint32_t createItemFlags, FilterFactory** factory);
// KsFilterFactorySetDeviceClassesState: enables or disables every interface of the
// factory.
[[nodiscard]] NTSTATUS FilterFactorySetDeviceClassesState(FilterFactory* factory, bool enable);
// KsFilterFactoryGetSymbolicLink: the first interface's link (empty without categories).
std::u16string_view FilterFactoryGetSymbolicLink(const FilterFactory* factory);
Device* FilterFactoryGetParentDevice(const FilterFactory* factory);
FilterFactory* FilterFactoryFromReferenceString(Device* device, std::u16string_view name);

// Frees a factory that no filter uses: its interfaces, its bag, its record. Under the
// device mutex.
void DestroyFilterFactory(FilterFactory* factory);

}  // namespace ks
