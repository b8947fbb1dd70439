// FactoryPublishing.cpp: see FactoryPublishing.h.
#include "cadrel/driver/FactoryPublishing.h"

#include "cadrel/driver/DriverGuids.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Registry.h"
#include "platform/ks/DeviceInterface.h"

namespace cadrel {

// Turns names into reference strings, and publishes filter factories with their registry values
// and context. PublishFilterFactory creates the factory, has WriteInterfaceValues name its
// interface, sets the interface state and then hands the context to the factory's bag.
// FactoryContextOf later gets that context back from a factory with the expected reference GUID.
void MakeReferenceString(const char16_t* name, uint32_t maxCharacters, char16_t* reference) {
  uint32_t length = 0;
  for (uint32_t i = 0; name != nullptr && i < maxCharacters && name[i] != 0; ++i) {
    char16_t c = name[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    if (c == 0x00A0) c = u'_';
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_') reference[length++] = c;
  }
  reference[length] = 0;
}

NTSTATUS WriteInterfaceValues(const ks::FilterFactory* factory, const char16_t* name) {
  kernel::AssertIrqlPassive("WriteInterfaceValues");
  kernel::ScopedKey key;
  NTSTATUS status = ks::OpenDeviceInterfaceRegistryKey(ks::FilterFactoryGetSymbolicLink(factory),
                                                       KEY_WRITE, key.Receive());
  if (!NT_SUCCESS(status)) return status;
  status = kernel::SetValueKey(key.Get(), u"CLSID", REG_SZ, kKsProxyClsidText,
                               sizeof kKsProxyClsidText);
  char16_t friendly[kFriendlyNameCharacters + 1] = {};
  uint32_t length = 0;
  while (name != nullptr && length < kFriendlyNameCharacters && name[length] != 0) {
    friendly[length] = name[length];
    ++length;
  }
  // Written even if CLSID failed. The size includes the terminator, which the zeroed extra unit
  // guarantees: 27 characters make 28 units, 56 bytes.
  const NTSTATUS named = kernel::SetValueKey(key.Get(), u"FriendlyName", REG_SZ, friendly,
                                             (length + 1) * uint32_t(sizeof(char16_t)));
  return NT_SUCCESS(status) ? named : status;
}

NTSTATUS PublishFilterFactory(ks::Device* device, const ks::FilterDescriptor* descriptor,
                              const char16_t* reference, const char16_t* friendlyName,
                              bool enable, void* context, ks::ObjectBagItemFree free,
                              ks::FilterFactory** factory) {
  kernel::AssertIrqlPassive("PublishFilterFactory");
  *factory = nullptr;
  ks::AcquireDevice(device);
  ks::FilterFactory* created = nullptr;
  NTSTATUS status = ks::CreateFilterFactory(device->FunctionalDeviceObject, descriptor, reference,
                                            ks::KSCREATE_ITEM_FREEONSTOP, &created);
  if (!NT_SUCCESS(status)) {
    ks::ReleaseDevice(device);
    return kFactoryFailed;
  }
  (void)WriteInterfaceValues(created, friendlyName);  // best effort
  // Comes after the values are written, so a client that reacts to the interface can already read
  // them. A failure is only remembered here, since the factory stays and still needs its context.
  const NTSTATUS enabled = ks::FilterFactorySetDeviceClassesState(created, enable);
  status = ks::AddItemToObjectBag(created->Bag, context, free);
  if (!NT_SUCCESS(status)) {
    // The factory borrows the descriptor, which goes with the context: neither stays.
    ks::DestroyFilterFactory(created);
    ks::ReleaseDevice(device);
    return kFactoryFailed;
  }
  created->Context = context;
  ks::ReleaseDevice(device);
  *factory = created;
  // Failure can come back with *factory set, when only the interface state could not be changed.
  // The caller must therefore judge ownership of context by *factory, not by the status.
  return NT_SUCCESS(enabled) ? STATUS_SUCCESS : kFactoryFailed;
}

// Compares GUID values, not pointers, after checking each pointer on the way.
void* FactoryContextOf(const ks::FilterFactory* factory, const kernel::Guid& reference) {
  if (factory == nullptr || factory->FilterDescriptor == nullptr ||
      factory->FilterDescriptor->ReferenceGuid == nullptr ||
      *factory->FilterDescriptor->ReferenceGuid != reference) {
    return nullptr;
  }
  return factory->Context;
}

}  // namespace cadrel
