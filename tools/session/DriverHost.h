// DriverHost.h: the kernel host's side of the driver, as programs and tests bring the driver
// up: the Plug and Play manager, the driver loaded through DriverEntry under its service key,
// and devices plugged into it, stopped, started, powered, removed and unplugged the way the
// platform does it. What the driver made for a device is reached through its DeviceContext.
//
// One host at a time (the Plug and Play manager is the kernel host's). The host must be made
// and ended inside the caller's time scope, with the registry the driver writes to prepared
// (PrepareRegistry).
//
// Test and demonstration equipment: standard library. PASSIVE_LEVEL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cadrel/driver/DeviceContext.h"
#include "devices/DescriptorFixtures.h"
#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Status.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/Store.h"

namespace demo {

// The driver's service name and its key.
inline constexpr char16_t kServiceName[] = u"Cadrel";
inline constexpr char16_t kServiceKeyPath[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Cadrel";

// The keys an installed system has before the driver runs: the driver's service key, the
// system's media categories and the installer's driver-identifier key. The first failure's
// status (the store said why on stderr), or Ok.
registry::Status PrepareRegistry();

// The hardware identity of a device of `set` (its descriptor's vendor and product ids), the
// product's without a set.
ks::HardwareIdentity IdentityOf(const devices::fixtures::DescriptorSet* set, uint32_t instance = 1);

// One enabled device interface as an application finds it: its device path, the reference
// string that ends it, and the "FriendlyName" of its registry key ("" when it has none).
struct PublishedInterface {
  std::u16string path;
  std::u16string referenceString;
  std::u16string friendlyName;
};
// The enabled interfaces of a category, in the order the system lists them.
std::vector<PublishedInterface> PublishedInterfaces(const kernel::Guid& category);

class DriverHost {
 public:
  // Loads the driver. `factory` (when it has a create routine) makes the device models
  // instead of the product.
  explicit DriverHost(const cadrel::DeviceModelFactory& factory = {});
  // Unplugs a device still plugged, unloads the driver and gives the product back its
  // factory.
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // DriverEntry's status.
  NTSTATUS Loaded() const { return m_loaded; }
  // Plugs the device of `pdo` (AddDevice, capabilities, start); its status.
  NTSTATUS Plug(kernel::DeviceObject* pdo, const ks::HardwareIdentity& identity);
  // Plug and Play's stop (QueryStop, Stop) and start again.
  NTSTATUS Stop();
  NTSTATUS Start();
  // QueryRemove and Remove (refused while handles are open).
  NTSTATUS Remove();
  // Surprise removal; the removal follows when the last handle closes.
  void Unplug();
  NTSTATUS SetPower(ks::DevicePowerState state);

  ks::PnpManager& Pnp() { return *m_pnp; }
  kernel::DriverObject* Driver() const { return m_driver; }
  // The plugged device's node: null before it is plugged and once it is removed (a device
  // pulled out stays while handles on it are open).
  ks::DeviceNode* Node() const;
  // The plugged device's KS device and context (null when none).
  ks::Device* Device() const;
  cadrel::DeviceContext* Context() const;

 private:
  std::unique_ptr<ks::PnpManager> m_pnp;
  kernel::DriverObject* m_driver = nullptr;
  kernel::DeviceObject* m_pdo = nullptr;  // of the plugged device
  NTSTATUS m_loaded = STATUS_UNSUCCESSFUL;
};

}  // namespace demo
