// PnpManager.h: the Plug and Play manager of the kernel host: drivers loaded with their
// service key, devices plugged on the simulated bus brought up through their driver, and
// every later state change sent as the platform's PnP and power IRPs to the top of the
// device's stack.
// Implements:
// - LoadDriver: a driver object, the service key (created)
//   "\Registry\Machine\System\CurrentControlSet\Services\<name>", DriverEntry with its
//   path; UnloadDriver
//   calls DriverUnload once no device of the driver is left.
// - PlugDevice: AddDevice with the physical device object, then QueryCapabilities and
//   START_DEVICE. A failed Add or Start leaves the device removed (the stack torn down).
// - Stop and restart (QueryStop, Stop, Start), QueryRemove/Remove (refused while handles are
//   open, with CancelRemove), power (QueryPower, SetPower to a device state).
// - UnplugDevice: SURPRISE_REMOVAL at once; REMOVE_DEVICE when the last handle on the
//   device closes (or at once when none is open). Requests on open handles go on reaching
//   the driver meanwhile, which answers them (the layer's pins and filters fail new streams
//   with STATUS_DEVICE_NOT_CONNECTED).
// A removal (surprise or not, the one after a failed start too) is never dropped: when the
// pool refuses its IRP, the manager makes that IRP in memory of its own.
// Every call is PASSIVE_LEVEL and serialised per device by a mutex of its node.
// One PnpManager per kernel host; it must outlive the devices it plugged (its destructor
// removes what is left, which is reported as a leak of the test).
// Enforces: the pool (tags 'KsDn', 'KsDr').
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Records.h"

namespace ks {

using DriverEntryRoutine = NTSTATUS (*)(kernel::DriverObject* driver,
                                        std::u16string_view registryPath);

// The identity of a plugged USB device (its hardware id and instance).
struct HardwareIdentity {
  uint16_t vendorId;
  uint16_t productId;
  uint32_t instance;  // tells apart devices of one model (the port, say)
};

enum class DeviceNodeState : uint8_t {
  Added, Started, Stopped, SurpriseRemoved, Removed
};

struct DeviceNode {
  kernel::ListEntry link;
  kernel::DriverObject* driver;
  kernel::DeviceObject* pdo;
  kernel::DeviceObject* top;    // the top of the stack (the functional device object)
  HardwareIdentity identity;
  char16_t instanceId[64];      // "usb#vid_1f3c&pid_0a27#6&1f3c0a27&0&1"
  DeviceNodeState state;
  std::atomic<int32_t> openHandles{0};
  kernel::KMutex mutex;         // serialises PnP calls on the device
  DeviceCapabilities capabilities;
};

class PnpManager {
 public:
  PnpManager();
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  // The manager of the kernel host (nullptr when none exists).
  static PnpManager* Current();

  [[nodiscard]] NTSTATUS LoadDriver(DriverEntryRoutine entry, std::u16string_view serviceName,
                                    kernel::DriverObject** driver);
  void UnloadDriver(kernel::DriverObject* driver);

  [[nodiscard]] NTSTATUS PlugDevice(kernel::DriverObject* driver, kernel::DeviceObject* pdo,
                                    const HardwareIdentity& identity, DeviceNode** node);
  [[nodiscard]] NTSTATUS StopDevice(DeviceNode* node);   // QueryStop, Stop
  [[nodiscard]] NTSTATUS StartDevice(DeviceNode* node);  // Start again after StopDevice
  // QueryRemove and Remove; STATUS_DEVICE_BUSY (after CancelRemove) with handles open or
  // when the driver refuses.
  [[nodiscard]] NTSTATUS RemoveDevice(DeviceNode* node);
  void UnplugDevice(DeviceNode* node);
  [[nodiscard]] NTSTATUS SetDevicePower(DeviceNode* node, DevicePowerState state);

  // Sends one Plug and Play request (IRP_MN_*) to the top of the device's stack as the
  // manager sends its own, and returns its status; the node's state is left as it is. For
  // tests of sequences the manager itself does not produce (a QueryRemove that is cancelled,
  // say).
  [[nodiscard]] NTSTATUS SendRequest(DeviceNode* node, uint8_t minorFunction);

  // The node of a physical device object, or nullptr.
  DeviceNode* FindNode(kernel::DeviceObject* pdo);

  // The I/O manager's notes on handles: an open counts from the moment its path is found
  // (so an unplug meanwhile waits for it), a close or a failed open gives the count back.
  void OnHandleOpened(DeviceNode* node);
  void OnHandleClosed(DeviceNode* node);

 private:
  NTSTATUS SendPnp(DeviceNode* node, uint8_t minor, void* argument = nullptr);
  void FinishRemoval(DeviceNode* node);

  kernel::SpinLock m_lock{"ks.pnp"};
  kernel::ListEntry m_nodes GUARDED_BY(m_lock);
};

}  // namespace ks
