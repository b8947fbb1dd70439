// Device.h: the Kernel Streaming device (KSDEVICE) and the driver object a Kernel
// Streaming driver initialises.
// Implements: InitializeDriver, which installs the layer's AddDevice and IRP dispatch in the
// driver object and remembers the device descriptor; AddDevice, which creates the
// functional device object (with the Device in its extension), stacks it on the physical
// device object and calls the descriptor's Add; the Plug and Play and power IRPs, turned
// into the DeviceDispatch calls (Start and PostStart, QueryStop/CancelStop/Stop,
// QueryRemove/CancelRemove/Remove, QueryCapabilities, SurpriseRemoval, QueryPower/SetPower,
// QueryInterface), the lower stack called on the way down and back as the platform does;
// the device mutex; the device's bag; the factories it owns (GetFirstChild,
// GetNextSibling); and the device's open-handle count.
// Remove: a started device is stopped first (Stop dispatch), then Remove runs, then every
// factory and the bag are freed, the functional device object is detached and deleted.
// Static factories (DeviceDescriptor::FilterDescriptors) are created at Add with the
// reference GUID as reference string and their interfaces are enabled when the device has
// started; factories created while the device runs are enabled at once; on Stop every
// interface is disabled and factories created with KSCREATE_ITEM_FREEONSTOP are freed once
// no filter of theirs is open.
// Enforces: PASSIVE_LEVEL for every dispatch entry; the pool (the device object's
// extension through kernel::CreateDevice).
// Leaves out: resource lists, idle power management, wake, bus relations, the device's
// own automation table.
// Locks: the device mutex (a kernel mutex, PASSIVE_LEVEL), outside every filter's control
// mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/ListEntry.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/ObjectBag.h"

namespace ks {

struct Device {
  const DeviceDescriptor* Descriptor = nullptr;
  ObjectBag* Bag = nullptr;
  void* Context = nullptr;
  kernel::DeviceObject* FunctionalDeviceObject = nullptr;
  kernel::DeviceObject* PhysicalDeviceObject = nullptr;
  kernel::DeviceObject* NextDeviceObject = nullptr;
  bool Started = false;
  DevicePowerState PowerState = DevicePowerState::D0;

  // The layer's own state.
  ObjectBag bag;
  kernel::KMutex mutex;
  kernel::ListEntry factories;  // FilterFactory::link, guarded by mutex
  std::atomic<int32_t> openFiles{0};
  bool surpriseRemoved = false;  // gone from the bus; Remove follows the last close
  bool removed = false;
};

// KsInitializeDriver: the driver object gets the layer's AddDevice and dispatch routines;
// descriptor must outlive the driver. registryPath is the driver's service key. PASSIVE.
[[nodiscard]] NTSTATUS InitializeDriver(kernel::DriverObject* driver, std::u16string_view registryPath,
                                        const DeviceDescriptor* descriptor);
// The device of a functional device object the layer created, else nullptr.
Device* DeviceFromDeviceObject(kernel::DeviceObject* deviceObject);

// KsAcquireDevice / KsReleaseDevice: the device mutex. PASSIVE_LEVEL.
void AcquireDevice(Device* device);
void ReleaseDevice(Device* device);

// KsGetFirstChild / KsGetNextSibling over the device's factories (under the device mutex).
FilterFactory* GetFirstChild(Device* device);
FilterFactory* GetNextSibling(FilterFactory* factory);

// KsFreeObjectCreateItemsByContext for a factory: frees it now when none of its filters is
// open, else when the last one closes (it accepts no new filter meanwhile). Under the device
// mutex.
[[nodiscard]] NTSTATUS FreeObjectCreateItemsByContext(Device* device, FilterFactory* factory);

// The layer's IRP dispatch for kernel::DriverObject::MajorFunction (installed by
// InitializeDriver); exposed for drivers that stack their own dispatch in front.
NTSTATUS DispatchPnp(kernel::DeviceObject* deviceObject, kernel::Irp* irp);
NTSTATUS DispatchPower(kernel::DeviceObject* deviceObject, kernel::Irp* irp);

}  // namespace ks
