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

#include "cadrel/driver/DeviceContext.h"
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
  // The plugged device's node (null when none is plugged or it went).
  ks::DeviceNode* Node() const { return m_node; }
  // The plugged device's KS device and context (null when none).
  ks::Device* Device() const;
  cadrel::DeviceContext* Context() const;

 private:
  std::unique_ptr<ks::PnpManager> m_pnp;
  kernel::DriverObject* m_driver = nullptr;
  ks::DeviceNode* m_node = nullptr;
  NTSTATUS m_loaded = STATUS_UNSUCCESSFUL;
};

}  // namespace demo
