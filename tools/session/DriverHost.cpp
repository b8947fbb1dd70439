// DriverHost.cpp: see DriverHost.h.
#include "tools/session/DriverHost.h"

#include "cadrel/driver/DriverEntry.h"
#include "platform/ks/Device.h"
#include "platform/registry/MachineState.h"

namespace demo {

registry::Status PrepareRegistry() {
  const char16_t* keys[] = {
      u"System\\CurrentControlSet\\Services\\Cadrel",
      u"System\\CurrentControlSet\\Control\\MediaCategories",
      u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}",
  };
  for (const char16_t* key : keys) {
    const registry::Status status = registry::MachineStore().CreateKey(
        registry::Root::LocalMachine, key, registry::View::Bits64,
        registry::CreateMode::AllComponents, nullptr);
    if (status != registry::Status::Ok) return status;
  }
  return registry::Status::Ok;
}

DriverHost::DriverHost(const cadrel::DeviceModelFactory& factory)
    : m_pnp(std::make_unique<ks::PnpManager>()) {
  cadrel::SetDeviceModelFactory(factory);
  m_loaded = m_pnp->LoadDriver(&cadrel::DriverEntry, kServiceName, &m_driver);
}

DriverHost::~DriverHost() {
  Unplug();
  if (m_driver != nullptr) m_pnp->UnloadDriver(m_driver);
  m_pnp.reset();
  cadrel::SetDeviceModelFactory({});
}

NTSTATUS DriverHost::Plug(kernel::DeviceObject* pdo, const ks::HardwareIdentity& identity) {
  if (m_driver == nullptr) return m_loaded;
  return m_pnp->PlugDevice(m_driver, pdo, identity, &m_node);
}

NTSTATUS DriverHost::Stop() {
  return m_node != nullptr ? m_pnp->StopDevice(m_node) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS DriverHost::Start() {
  return m_node != nullptr ? m_pnp->StartDevice(m_node) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS DriverHost::Remove() {
  if (m_node == nullptr) return STATUS_NO_SUCH_DEVICE;
  const NTSTATUS status = m_pnp->RemoveDevice(m_node);
  if (NT_SUCCESS(status)) m_node = nullptr;
  return status;
}

void DriverHost::Unplug() {
  if (m_node == nullptr) return;
  m_pnp->UnplugDevice(m_node);
  // The node goes with the removal, now or when the last handle closes.
  m_node = nullptr;
}

NTSTATUS DriverHost::SetPower(ks::DevicePowerState state) {
  return m_node != nullptr ? m_pnp->SetDevicePower(m_node, state) : STATUS_NO_SUCH_DEVICE;
}

ks::Device* DriverHost::Device() const {
  return m_node != nullptr ? ks::DeviceFromDeviceObject(m_node->top) : nullptr;
}

cadrel::DeviceContext* DriverHost::Context() const {
  return cadrel::DeviceContext::FromDevice(Device());
}

}  // namespace demo
