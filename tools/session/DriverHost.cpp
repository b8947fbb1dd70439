// DriverHost.cpp: see DriverHost.h.
#include "tools/session/DriverHost.h"

#include "cadrel/driver/DirectAudioClient.h"
#include "cadrel/driver/DriverEntry.h"
#include "platform/kernel/Registry.h"
#include "platform/ks/Device.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/registry/MachineState.h"

namespace demo {

registry::Status PrepareRegistry() {
  // The calls below all ask for the 64-bit view, so the 32-bit branch is spelled out as
  // Wow6432Node in the third path.
  const char16_t* keys[] = {
      u"System\\CurrentControlSet\\Services\\Cadrel",
      u"System\\CurrentControlSet\\Control\\MediaCategories",
      u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}",
  };
  for (const char16_t* key : keys) {
    const registry::Status status = registry::MachineStore().CreateKey(
        registry::Root::LocalMachine, key, registry::View::Bits64,
        registry::CreateMode::AllComponents, nullptr);
    // Keys created before the failing one stay in the store.
    if (status != registry::Status::Ok) return status;
  }
  return registry::Status::Ok;
}

ks::HardwareIdentity IdentityOf(const devices::fixtures::DescriptorSet* set, uint32_t instance) {
  // Bytes 8 to 11 are read below, so a descriptor shorter than 12 bytes is treated like a missing
  // set. Bytes 0x34, 0x12 at offset 8 give the vendor id 0x1234.
  if (set == nullptr || set->device.size() < 12) {
    return {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, instance};
  }
  // idVendor and idProduct of the device descriptor, little-endian.
  return {uint16_t(set->device[8] | set->device[9] << 8),
          uint16_t(set->device[10] | set->device[11] << 8), instance};
}

std::vector<PublishedInterface> PublishedInterfaces(const kernel::Guid& category) {
  std::vector<PublishedInterface> found;
  ks::EnumerateDeviceInterfaces(
      category,
      [](void* context, std::u16string_view link) {
        static_cast<std::vector<PublishedInterface>*>(context)->push_back({std::u16string(link), {}, {}});
        return true;
      },
      &found);
  for (PublishedInterface& entry : found) {
    // The reference string is what follows the last backslash: a path ending in "\Wave" gives
    // "Wave". Without a backslash rfind returns npos, npos + 1 wraps to 0, and the whole path is
    // taken.
    entry.referenceString = entry.path.substr(entry.path.rfind(u'\\') + 1);
    kernel::ScopedKey key;
    // An interface whose key cannot be opened stays in the list, with an empty friendly name.
    if (!NT_SUCCESS(ks::OpenDeviceInterfaceRegistryKey(entry.path, KEY_READ, key.Receive()))) continue;
    uint8_t buffer[256] = {};
    uint32_t length = 0;
    if (NT_SUCCESS(kernel::QueryValueKey(key.Get(), u"FriendlyName", KeyValuePartialInformation,
                                         buffer, sizeof buffer, &length))) {
      const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
      entry.friendlyName = reinterpret_cast<const char16_t*>(info->Data);
    }
  }
  return found;
}

DriverHost::DriverHost(const cadrel::DeviceModelFactory& factory)
    : m_pnp(std::make_unique<ks::PnpManager>()) {
  // A driver loaded again starts with its load values, as a fresh image does: a process that
  // loads it many times (tests, repeated runs) would otherwise start each load at the rate
  // and buffer size the last one was asked for.
  cadrel::SetRequestedSampleRate(cadrel::kInitialRequestedSampleRate);
  cadrel::DirectAudioClient::SetSharedBufferFrames(cadrel::DirectAudioClient::kInitialSharedBufferFrames);
  cadrel::SetDeviceModelFactory(factory);
  // The requested rate, buffer size and model factory are set before this call because DriverEntry
  // runs inside it. A failure is not thrown: the status stays in m_loaded, and Plug returns it
  // when there is no driver object.
  m_loaded = m_pnp->LoadDriver(&cadrel::DriverEntry, kServiceName, &m_driver);
}

// The order matters: the device goes while its driver is still loaded, and the driver while the
// manager still exists. The manager is reset by hand because members are otherwise destroyed after
// this body, which would be after the factory is cleared.
DriverHost::~DriverHost() {
  Unplug();
  if (m_driver != nullptr) m_pnp->UnloadDriver(m_driver);
  m_pnp.reset();
  cadrel::SetDeviceModelFactory({});
}

NTSTATUS DriverHost::Plug(kernel::DeviceObject* pdo, const ks::HardwareIdentity& identity) {
  if (m_driver == nullptr) return m_loaded;
  // Remembered before the plug and whatever its outcome, since Node() asks the manager afresh.
  // Only one device is tracked: a second Plug makes the other methods act on the new one.
  m_pdo = pdo;
  return m_pnp->PlugDevice(m_driver, pdo, identity, nullptr);
}

ks::DeviceNode* DriverHost::Node() const {
  // The node is looked up on each call and not cached, because a removal can complete later, when
  // the last handle closes, and a kept pointer would then dangle.
  return m_pdo != nullptr ? m_pnp->FindNode(m_pdo) : nullptr;
}

NTSTATUS DriverHost::Stop() {
  ks::DeviceNode* node = Node();
  return node != nullptr ? m_pnp->StopDevice(node) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS DriverHost::Start() {
  ks::DeviceNode* node = Node();
  return node != nullptr ? m_pnp->StartDevice(node) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS DriverHost::Remove() {
  ks::DeviceNode* node = Node();
  return node != nullptr ? m_pnp->RemoveDevice(node) : STATUS_NO_SUCH_DEVICE;
}

// Does nothing without a node, so the destructor can call it whether or not a device was ever
// plugged or has already been removed.
void DriverHost::Unplug() {
  // The removal follows now, or when the last handle on the device closes.
  if (ks::DeviceNode* node = Node()) m_pnp->UnplugDevice(node);
}

NTSTATUS DriverHost::SetPower(ks::DevicePowerState state) {
  ks::DeviceNode* node = Node();
  return node != nullptr ? m_pnp->SetDevicePower(node, state) : STATUS_NO_SUCH_DEVICE;
}

ks::Device* DriverHost::Device() const {
  ks::DeviceNode* node = Node();
  // A removed device's stack is gone; its node's top is the bus's device again.
  return node != nullptr ? ks::DeviceFromDeviceObject(node->top) : nullptr;
}

cadrel::DeviceContext* DriverHost::Context() const {
  return cadrel::DeviceContext::FromDevice(Device());
}

}  // namespace demo
