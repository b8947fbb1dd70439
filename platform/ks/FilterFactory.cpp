// FilterFactory.cpp: see FilterFactory.h.
#include "platform/ks/FilterFactory.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Device.h"
#include "platform/ks/LayerInternal.h"

namespace ks {

namespace {
// Builds filter factories and publishes them as device interfaces. CreateFilterFactory checks its
// arguments, registers one interface per category and links the factory to its device;
// FilterFactorySetDeviceClassesState then switches all the interfaces together. Nothing here takes
// the device mutex, so callers must hold it around changes to the factory list.
// DestroyFilterFactory disables the interfaces, but their records belong to the interface list and
// stay there until RemoveDeviceInterfaces drops them.
constexpr kernel::PoolTag kFactoryTag = kernel::MakePoolTag("KsFf");
}  // namespace

NTSTATUS CreateFilterFactory(kernel::DeviceObject* functionalDevice,
                             const FilterDescriptor* descriptor,
                             std::u16string_view referenceString, uint32_t createItemFlags,
                             FilterFactory** factory) {
  kernel::AssertIrqlPassive("KsCreateFilterFactory");
  if (factory != nullptr) *factory = nullptr;
  Device* device = DeviceFromDeviceObject(functionalDevice);
  // These limits match fixed arrays: 63 units and a terminator fit referenceString[64], 16 pin
  // types fit Filter::pinCounts, and the categories must fit interfaces.
  if (device == nullptr || descriptor == nullptr || referenceString.empty() ||
      referenceString.size() >= 64 || referenceString.find(u'\\') != std::u16string_view::npos ||
      descriptor->PinDescriptorsCount > 16 ||
      descriptor->CategoriesCount > FilterFactory::kMaxInterfaces) {
    return STATUS_INVALID_PARAMETER;
  }
  // The comparison ignores case, as path lookup does, so Global collides with an existing global.
  if (FilterFactoryFromReferenceString(device, referenceString) != nullptr) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  auto* created = kernel::PoolNew<FilterFactory>(kFactoryTag);
  if (created == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  created->FilterDescriptor = descriptor;
  created->Bag = &created->bag;
  created->device = device;
  created->createItemFlags = createItemFlags;
  // The array starts zeroed and at most 63 units are copied, so a terminator remains for later
  // reads of it as a string.
  for (size_t i = 0; i < referenceString.size(); ++i) created->referenceString[i] = referenceString[i];
  for (uint32_t i = 0; i < descriptor->CategoriesCount; ++i) {
    // The paths of one factory differ only in the class GUID. A category listed twice gets the
    // same interface record in both slots.
    const NTSTATUS status =
        RegisterDeviceInterface(device->PhysicalDeviceObject, descriptor->Categories[i],
                                referenceString, &created->interfaces[i]);
    if (!NT_SUCCESS(status)) {
      kernel::PoolDelete(created, kFactoryTag);
      return status;
    }
    created->interfaceCount = i + 1;
  }
  // Linked only once every interface is registered, so a lookup by name does not meet a half-built
  // factory.
  kernel::InsertTailList(&device->factories, &created->link);
  // A factory made while the device runs is published at once; the others when it starts.
  if (device->Started) (void)FilterFactorySetDeviceClassesState(created, true);
  if (factory != nullptr) *factory = created;
  return STATUS_SUCCESS;
}

NTSTATUS FilterFactorySetDeviceClassesState(FilterFactory* factory, bool enable) {
  kernel::AssertIrqlPassive("KsFilterFactorySetDeviceClassesState");
  for (uint32_t i = 0; i < factory->interfaceCount; ++i) {
    const NTSTATUS status = SetDeviceInterfaceState(factory->interfaces[i], enable);
    // An interface already in the wanted state counts as success. This also covers a record held
    // in two slots, where the second call finds the change already made.
    if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_EXISTS &&
        status != STATUS_OBJECT_NAME_NOT_FOUND) {
      return status;
    }
  }
  // Reached only when no interface reported another failure; an early return leaves the old value.
  factory->classesEnabled = enable;
  return STATUS_SUCCESS;
}

std::u16string_view FilterFactoryGetSymbolicLink(const FilterFactory* factory) {
  return factory->interfaceCount == 0 ? std::u16string_view()
                                      : DeviceInterfaceSymbolicLink(factory->interfaces[0]);
}

Device* FilterFactoryGetParentDevice(const FilterFactory* factory) { return factory->device; }

// Walks the device's factories in order and returns null when no name matches.
FilterFactory* FilterFactoryFromReferenceString(Device* device, std::u16string_view name) {
  for (FilterFactory* f = GetFirstChild(device); f != nullptr; f = GetNextSibling(f)) {
    if (detail::EqualsIgnoreCase(f->referenceString, name)) return f;
  }
  return nullptr;
}

void DestroyFilterFactory(FilterFactory* factory) {
  // Disabled first, so that new opens stop resolving to these interfaces before the factory goes.
  if (factory->classesEnabled) (void)FilterFactorySetDeviceClassesState(factory, false);
  kernel::RemoveEntryList(&factory->link);
  // The bag is a member of the factory, so it is emptied before the record is deleted.
  factory->bag.FreeAll();
  kernel::PoolDelete(factory, kFactoryTag);
}

}  // namespace ks
