// ControlFilterPath.cpp: see ControlFilterPath.h.
#include "cadrel/driver/ControlFilterPath.h"

#include "cadrel/driver/ControlFilter.h"
#include "cadrel/driver/MidiPortNamePublisher.h"
#include "cadrel/driver/USBAudioDevice.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Registry.h"
#include "platform/ks/FilterFactory.h"

namespace cadrel {

namespace {

// Size in characters, terminator included, of each path buffer here and of the copied link, so the
// longest link that is published has 255 characters.
constexpr size_t kKeyPathCapacity = 256;

// Creates (or opens) the key `name` below `parent`; the path of the new key in `path`.
NTSTATUS CreateChildKey(const char16_t* parent, const char16_t* name,
                        char16_t (&path)[kKeyPathCapacity], kernel::ScopedKey& key) {
  // On success `path` holds the full path of the key just made, which the caller passes as the
  // parent of the next level.
  const NTSTATUS status = kernel::FormatWide(path, kKeyPathCapacity, u"%s\\%s", parent, name);
  if (status != STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;  // a truncated path is no path
  return kernel::CreateKey(key.Receive(), KEY_SET_VALUE, path);
}

}  // namespace

void MakeInstanceId(const usb::TopologyAddress* topology, uint8_t (&id)[kKeyIdBytes]) {
  for (uint8_t& byte : id) byte = 0;
  if (topology == nullptr) return;
  id[0] = uint8_t(topology->PciBusNumber);
  id[1] = uint8_t(topology->PciDeviceNumber);
  id[2] = uint8_t(topology->PciFunctionNumber);
  id[3] = uint8_t(topology->RootHubPortNumber);
  // Each hub takes two bytes, low byte first: hub 0 fills bytes 4 and 5, hub 4 fills bytes 12 and
  // 13, and a port number of 0x0102 is stored as 02 01.
  for (int hub = 0; hub < 5; ++hub) {
    id[4 + 2 * hub] = uint8_t(topology->HubPortNumber[hub]);
    id[5 + 2 * hub] = uint8_t(topology->HubPortNumber[hub] >> 8);
  }
}

NTSTATUS PublishControlFilterPath(ks::Device* device, USBAudioDevice& model) {
  kernel::AssertIrqlPassive("PublishControlFilterPath");
  ks::FilterFactory* factory = nullptr;
  ks::AcquireDevice(device);
  for (ks::FilterFactory* f = ks::GetFirstChild(device); f != nullptr; f = ks::GetNextSibling(f)) {
    // The control filter's factory is known by the address of its descriptor, so this works only
    // while the device descriptor refers to that very object.
    if (f->FilterDescriptor == &kControlFilterDescriptor) factory = f;
  }
  ks::ReleaseDevice(device);
  if (factory == nullptr) return STATUS_NOT_FOUND;
  // The static factory lives as long as the device; its link was made when it was created.
  const std::u16string_view link = ks::FilterFactoryGetSymbolicLink(factory);
  // The link must leave room for the terminator added below: 255 characters fit, 256 are refused.
  if (link.empty() || link.size() >= kKeyPathCapacity) return STATUS_NOT_FOUND;
  char16_t value[kKeyPathCapacity];
  link.copy(value, link.size());
  value[link.size()] = 0;

  uint8_t deviceId[kKeyIdBytes];
  MakeDeviceId(model.GetVendorId(), model.GetProductId(), deviceId);
  usb::TopologyAddress topology = {};
  const bool haveTopology =
      NT_SUCCESS(model.GetEngine().GetTransport().GetTopologyAddress(&topology));
  uint8_t instanceId[kKeyIdBytes];
  MakeInstanceId(haveTopology ? &topology : nullptr, instanceId);
  char16_t deviceKey[kDeviceKeyNameCapacity];
  char16_t instanceKey[kDeviceKeyNameCapacity];
  (void)FormatKeyName(deviceId, deviceKey, kDeviceKeyNameCapacity);  // the capacity fits
  (void)FormatKeyName(instanceId, instanceKey, kDeviceKeyNameCapacity);

  // Each level is created in turn: the registry creates only the last component of a path.
  char16_t devicePath[kKeyPathCapacity];
  char16_t instancesPath[kKeyPathCapacity];
  char16_t instancePath[kKeyPathCapacity];
  kernel::ScopedKey key;
  // Each step runs only if the one before it succeeded and builds on the path that one wrote.
  // `key` ends up on the instance key, the only one that gets a value; a failure on the way leaves
  // the keys already made in place.
  NTSTATUS status = CreateChildKey(kDriverIdentifierKeyPath, deviceKey, devicePath, key);
  if (NT_SUCCESS(status))
    status = CreateChildKey(devicePath, kInstancesKeyName, instancesPath, key);
  if (NT_SUCCESS(status)) status = CreateChildKey(instancesPath, instanceKey, instancePath, key);
  if (!NT_SUCCESS(status)) return status;
  // The size is in bytes and counts the terminator: a link of 10 characters is written as 22
  // bytes.
  return kernel::SetValueKey(key.Get(), kLastPathValueName, REG_SZ, value,
                             uint32_t((link.size() + 1) * sizeof(char16_t)));
}

}  // namespace cadrel
