// Device.cpp: driver initialisation, AddDevice, the Plug and Play and power IRPs of a
// Kernel Streaming device, and the routing of create, close and I/O control requests to
// its factories, filters and pins; see Device.h.
#include "platform/ks/Device.h"

#include <new>

#include "platform/kernel/Event.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/Filter.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/LayerInternal.h"
#include "platform/ks/Pin.h"
#include "platform/ks/PropertyDispatch.h"

namespace ks {

namespace {

// Connects a driver object to its device descriptor and then carries each device from creation to
// deletion. Initialisation records the descriptor and installs the dispatch routines; adding a
// device looks the descriptor up, builds the Device inside the device object's extension and
// creates its static factories. Plug and Play and power requests then go through the descriptor's
// optional callbacks and the lower driver, in an order that depends on the request. The driver
// list has its own spin lock, while the factory list is walked and changed under the device mutex.
constexpr kernel::PoolTag kDriverTag = kernel::MakePoolTag("KsDr");

// The descriptor of each initialised driver (the platform keeps it in a driver object
// extension).
struct DriverRecord {
  kernel::ListEntry link;
  kernel::DriverObject* driver;
  const DeviceDescriptor* descriptor;
};

kernel::SpinLock& DriversLock() {
  static kernel::SpinLock lock("ks.drivers");
  return lock;
}
kernel::ListEntry& Drivers() {
  static kernel::ListEntry drivers;
  return drivers;
}

// Returns null for a driver that was never recorded. The descriptor is used after the lock is
// dropped, which relies on it outliving the driver.
const DeviceDescriptor* DescriptorOf(kernel::DriverObject* driver) {
  kernel::SpinLockGuard guard(DriversLock());
  for (kernel::ListEntry* e = Drivers().Flink; e != &Drivers(); e = e->Flink) {
    auto* record = KERNEL_CONTAINING_RECORD(e, DriverRecord, link);
    if (record->driver == driver) return record->descriptor;
  }
  return nullptr;
}

void ForgetDriver(kernel::DriverObject* driver) {
  DriverRecord* found = nullptr;
  {
    // Only the unlinking needs the lock. The record is freed after this scope, when no other walk
    // of the list can reach it.
    kernel::SpinLockGuard guard(DriversLock());
    for (kernel::ListEntry* e = Drivers().Flink; e != &Drivers(); e = e->Flink) {
      auto* record = KERNEL_CONTAINING_RECORD(e, DriverRecord, link);
      if (record->driver == driver) {
        kernel::RemoveEntryList(e);
        found = record;
        break;
      }
    }
  }
  kernel::PoolDelete(found, kDriverTag);
}

void LayerUnload(kernel::DriverObject* driver) { ForgetDriver(driver); }

// Sends the IRP down the stack and waits for it; the IRP is ours again afterwards.
NTSTATUS ForwardAndWait(Device* device, kernel::Irp* irp) {
  // The event lives on this stack frame, so the function must not return before the completion
  // routine has signalled it; a pending result is therefore waited for without a timeout.
  kernel::Event done(kernel::NotificationEvent, false);
  kernel::CopyCurrentIrpStackLocationToNext(irp);
  kernel::SetCompletionRoutine(irp, &detail::SignalOnCompletion, &done, true, true, true);
  if (kernel::CallDriver(device->NextDeviceObject, irp) == STATUS_PENDING) (void)done.Wait();
  // Read from the IRP because CallDriver may have returned only STATUS_PENDING, while the final
  // status is stored here.
  return irp->IoStatus.Status;
}

// Gives the current stack location to the lower driver and keeps no completion routine, so the IRP
// must not be touched after this call.
NTSTATUS PassDown(Device* device, kernel::Irp* irp) {
  kernel::SkipCurrentIrpStackLocation(irp);
  return kernel::CallDriver(device->NextDeviceObject, irp);
}

void SetFactoriesEnabled(Device* device, bool enable) {
  for (FilterFactory* f = GetFirstChild(device); f != nullptr; f = GetNextSibling(f)) {
    // Factories already in the wanted state are left alone, so repeated calls are harmless. A
    // failure on one factory does not stop the others. The caller holds the device mutex.
    if (f->classesEnabled != enable) (void)FilterFactorySetDeviceClassesState(f, enable);
  }
}

void FreeFactoriesOnStop(Device* device) {
  for (FilterFactory* f = GetFirstChild(device); f != nullptr;) {
    // The next sibling is fetched first because the call below may destroy f and its link with it.
    FilterFactory* next = GetNextSibling(f);
    if ((f->createItemFlags & KSCREATE_ITEM_FREEONSTOP) != 0) {
      (void)FreeObjectCreateItemsByContext(device, f);
    }
    f = next;
  }
}

// Builds the device in the order its parts depend on each other: device object, Device fields,
// attachment to the stack, static factories, then the driver's Add callback. The first failure
// skips the remaining steps and falls through to the unwinding at the end.
NTSTATUS LayerAddDevice(kernel::DriverObject* driver, kernel::DeviceObject* pdo) {
  kernel::AssertIrqlPassive("AddDevice");
  const DeviceDescriptor* descriptor = DescriptorOf(driver);
  if (descriptor == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  kernel::DeviceObject* fdo = nullptr;
  NTSTATUS status = kernel::CreateDevice(driver, sizeof(Device), kernel::FILE_DEVICE_KS, 0, &fdo);
  if (!NT_SUCCESS(status)) return status;
  // The Device is constructed in storage owned by the device object, so it is never freed by
  // itself: its destructor is called explicitly and DeleteDevice then releases the memory.
  auto* device = new (fdo->DeviceExtension) Device;
  device->Descriptor = descriptor;
  // Points into the same Device, so the structure must stay at this address for its whole life.
  device->Bag = &device->bag;
  device->FunctionalDeviceObject = fdo;
  device->PhysicalDeviceObject = pdo;
  device->NextDeviceObject = kernel::AttachDeviceToDeviceStack(fdo, pdo);
  // Cleared only once the fields are set and the device is attached, because the I/O manager
  // refuses opens while the flag is set.
  fdo->Flags &= ~kernel::DO_DEVICE_INITIALIZING;

  for (uint32_t i = 0; NT_SUCCESS(status) && i < descriptor->FilterDescriptorsCount; ++i) {
    const FilterDescriptor* filter = descriptor->FilterDescriptors[i];
    detail::Text<40> reference;
    if (filter->ReferenceGuid != nullptr) {
      reference.AppendGuid(*filter->ReferenceGuid, true);
    } else {
      // Without a reference GUID the index makes the name distinct within the device: the
      // descriptor at index 2 gets "Filter2". Reordering the descriptor table therefore changes
      // these names.
      reference.AppendAscii("Filter");
      reference.AppendDecimal(i);
    }
    status = CreateFilterFactory(fdo, filter, reference.View(), 0, nullptr);
  }
  if (NT_SUCCESS(status) && descriptor->Dispatch != nullptr &&
      descriptor->Dispatch->Add != nullptr) {
    status = descriptor->Dispatch->Add(device);
  }
  // Undoes the steps in reverse: factories under the mutex, then the attachment, the Device and
  // its device object. The driver's Remove callback is not called for a failed add.
  if (!NT_SUCCESS(status)) {
    AcquireDevice(device);
    while (FilterFactory* f = GetFirstChild(device)) DestroyFilterFactory(f);
    ReleaseDevice(device);
    kernel::DetachDevice(device->NextDeviceObject);
    device->~Device();
    kernel::DeleteDevice(fdo);
  }
  return status;
}

// Stop runs here only if the device is still marked started, so a device that was stopped earlier
// does not get a second Stop. Surprise removal leaves Started set, and its Stop call then comes
// from here.
void RemoveLayerDevice(Device* device, kernel::Irp* irp) {
  const DeviceDispatch* dispatch = device->Descriptor->Dispatch;
  if (device->Started) {
    if (dispatch != nullptr && dispatch->Stop != nullptr) dispatch->Stop(device, irp);
    device->Started = false;
  }
  if (dispatch != nullptr && dispatch->Remove != nullptr) dispatch->Remove(device, irp);
  device->removed = true;
}

}  // namespace

NTSTATUS InitializeDriver(kernel::DriverObject* driver, std::u16string_view /*registryPath*/,
                          const DeviceDescriptor* descriptor) {
  kernel::AssertIrqlPassive("KsInitializeDriver");
  // Checked before anything is allocated or installed, so a rejected descriptor leaves the driver
  // object unchanged.
  if (descriptor == nullptr || descriptor->Version != KSDEVICE_DESCRIPTOR_VERSION) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* record = kernel::PoolNew<DriverRecord>(kDriverTag);
  if (record == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  record->driver = driver;
  record->descriptor = descriptor;
  {
    kernel::SpinLockGuard guard(DriversLock());
    kernel::InsertTailList(&Drivers(), &record->link);
  }
  // This pointer also serves as the mark by which DeviceFromDeviceObject recognises the layer's
  // devices; a driver that replaces it would no longer be recognised.
  driver->AddDevice = &LayerAddDevice;
  driver->DriverUnload = &LayerUnload;
  driver->MajorFunction[kernel::IRP_MJ_PNP] = &DispatchPnp;
  driver->MajorFunction[kernel::IRP_MJ_POWER] = &DispatchPower;
  driver->MajorFunction[kernel::IRP_MJ_CREATE] = &detail::DispatchCreate;
  driver->MajorFunction[kernel::IRP_MJ_CLOSE] = &detail::DispatchClose;
  driver->MajorFunction[kernel::IRP_MJ_CLEANUP] = &detail::DispatchCleanup;
  driver->MajorFunction[kernel::IRP_MJ_DEVICE_CONTROL] = &detail::DispatchDeviceControl;
  return STATUS_SUCCESS;
}

Device* DeviceFromDeviceObject(kernel::DeviceObject* deviceObject) {
  // The extension is cast to Device only when the driver's AddDevice is the layer's own, since
  // another driver's extension has a different layout.
  if (deviceObject == nullptr || deviceObject->DriverObject == nullptr ||
      deviceObject->DriverObject->AddDevice != &LayerAddDevice) {
    return nullptr;
  }
  return static_cast<Device*>(deviceObject->DeviceExtension);
}

void AcquireDevice(Device* device) {
  kernel::AssertIrqlPassive("KsAcquireDevice");
  (void)device->mutex.Acquire();
}

void ReleaseDevice(Device* device) { device->mutex.Release(); }

FilterFactory* GetFirstChild(Device* device) {
  if (kernel::IsListEmpty(&device->factories)) return nullptr;
  return KERNEL_CONTAINING_RECORD(device->factories.Flink, FilterFactory, link);
}

FilterFactory* GetNextSibling(FilterFactory* factory) {
  kernel::ListEntry* next = factory->link.Flink;
  // The list is circular and its head sits in the Device, so reaching the head means that factory
  // was the last one.
  if (next == &factory->device->factories) return nullptr;
  return KERNEL_CONTAINING_RECORD(next, FilterFactory, link);
}

NTSTATUS FreeObjectCreateItemsByContext(Device* device, FilterFactory* factory) {
  (void)device;
  // With two filters open the factory is only marked and stays in the list; with none open it is
  // destroyed at once. Both cases return success, so the caller must not use the factory
  // afterwards.
  if (factory->openFilters > 0) {
    factory->freePending = true;
    return STATUS_SUCCESS;
  }
  DestroyFilterFactory(factory);
  return STATUS_SUCCESS;
}

// Expects a device object created by the layer. Each case either completes the IRP here or passes
// it down, never both, and each callback may be null.
NTSTATUS DispatchPnp(kernel::DeviceObject* deviceObject, kernel::Irp* irp) {
  kernel::AssertIrqlPassive("PnP dispatch");
  Device* device = DeviceFromDeviceObject(deviceObject);
  const DeviceDispatch* dispatch = device->Descriptor->Dispatch;
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  NTSTATUS status = STATUS_SUCCESS;
  switch (location->MinorFunction) {
    case kernel::IRP_MN_START_DEVICE: {
      // The lower drivers start first, because the device cannot be reached until its bus driver
      // has started it. If they fail, Start is not called and the interfaces stay disabled.
      status = ForwardAndWait(device, irp);
      if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->Start != nullptr) {
        status = dispatch->Start(device, irp);
      }
      if (NT_SUCCESS(status)) {
        device->Started = true;
        if (dispatch != nullptr && dispatch->PostStart != nullptr) {
          status = dispatch->PostStart(device);
        }
        // Interfaces are enabled last, so clients can find the filters only after Start and
        // PostStart have run.
        AcquireDevice(device);
        SetFactoriesEnabled(device, true);
        ReleaseDevice(device);
      }
      return detail::CompleteIrp(irp, status);
    }
    case kernel::IRP_MN_QUERY_STOP_DEVICE:
      if (dispatch != nullptr && dispatch->QueryStop != nullptr) status = dispatch->QueryStop(device, irp);
      // A refusal ends the request here and the lower drivers never see it.
      if (!NT_SUCCESS(status)) return detail::CompleteIrp(irp, status);
      // Plug and Play IRPs arrive with a not-supported status, so a driver that handled one must
      // set success before passing it down.
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    case kernel::IRP_MN_CANCEL_STOP_DEVICE:
      (void)ForwardAndWait(device, irp);
      if (dispatch != nullptr && dispatch->CancelStop != nullptr) dispatch->CancelStop(device, irp);
      return detail::CompleteIrp(irp, STATUS_SUCCESS);
    case kernel::IRP_MN_STOP_DEVICE:
      // A device that never started, or has already stopped, skips the callback and the factory
      // work, but the IRP still goes down.
      if (device->Started) {
        if (dispatch != nullptr && dispatch->Stop != nullptr) dispatch->Stop(device, irp);
        device->Started = false;
        AcquireDevice(device);
        SetFactoriesEnabled(device, false);
        // A factory with open filters survives this call and is only marked for freeing.
        FreeFactoriesOnStop(device);
        ReleaseDevice(device);
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    case kernel::IRP_MN_QUERY_REMOVE_DEVICE:
      if (dispatch != nullptr && dispatch->QueryRemove != nullptr) status = dispatch->QueryRemove(device, irp);
      if (!NT_SUCCESS(status)) return detail::CompleteIrp(irp, status);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    case kernel::IRP_MN_CANCEL_REMOVE_DEVICE:
      (void)ForwardAndWait(device, irp);
      if (dispatch != nullptr && dispatch->CancelRemove != nullptr) dispatch->CancelRemove(device, irp);
      return detail::CompleteIrp(irp, STATUS_SUCCESS);
    case kernel::IRP_MN_SURPRISE_REMOVAL:
      // Set before the callback, so the driver already sees the flag inside SurpriseRemoval.
      // Factories are disabled here but destroyed only on the remove request.
      device->surpriseRemoved = true;
      if (dispatch != nullptr && dispatch->SurpriseRemoval != nullptr) {
        dispatch->SurpriseRemoval(device, irp);
      }
      AcquireDevice(device);
      SetFactoriesEnabled(device, false);
      ReleaseDevice(device);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    case kernel::IRP_MN_REMOVE_DEVICE: {
      RemoveLayerDevice(device, irp);
      AcquireDevice(device);
      while (FilterFactory* f = GetFirstChild(device)) DestroyFilterFactory(f);
      ReleaseDevice(device);
      irp->IoStatus.Status = STATUS_SUCCESS;
      // Taken before the Device is destroyed, since both the call and the detach need it. The
      // lower drivers handle the removal while this device is still attached; only then is it
      // detached and deleted.
      kernel::DeviceObject* lower = device->NextDeviceObject;
      kernel::SkipCurrentIrpStackLocation(irp);
      status = kernel::CallDriver(lower, irp);
      kernel::DetachDevice(lower);
      device->~Device();
      kernel::DeleteDevice(deviceObject);
      return status;
    }
    case kernel::IRP_MN_QUERY_CAPABILITIES: {
      // The lower drivers fill in the capabilities first, and the callback then adjusts their
      // answer.
      status = ForwardAndWait(device, irp);
      auto* caps = static_cast<DeviceCapabilities*>(location->Parameters.DeviceCapabilities.Capabilities);
      if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->QueryCapabilities != nullptr) {
        status = dispatch->QueryCapabilities(device, irp, caps);
      }
      return detail::CompleteIrp(irp, status);
    }
    case kernel::IRP_MN_QUERY_INTERFACE:
      if (dispatch != nullptr && dispatch->QueryInterface != nullptr) {
        status = dispatch->QueryInterface(device, irp);
        // STATUS_NOT_SUPPORTED means the driver does not know the interface, so the request goes
        // on to the lower drivers with its status untouched. Any other result, success or failure,
        // is final.
        if (status != STATUS_NOT_SUPPORTED) return detail::CompleteIrp(irp, status);
      }
      return PassDown(device, irp);
    default:
      return PassDown(device, irp);
  }
}

NTSTATUS DispatchPower(kernel::DeviceObject* deviceObject, kernel::Irp* irp) {
  kernel::AssertIrqlPassive("power dispatch");
  Device* device = DeviceFromDeviceObject(deviceObject);
  const DeviceDispatch* dispatch = device->Descriptor->Dispatch;
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  // Only requests of this type reach the callbacks and change PowerState; others are just passed
  // down.
  const bool deviceState = location->Parameters.Power.Type == 1;
  const auto to = DevicePowerState(location->Parameters.Power.State);
  NTSTATUS status = STATUS_SUCCESS;
  if (deviceState && location->MinorFunction == kernel::IRP_MN_QUERY_POWER &&
      dispatch != nullptr && dispatch->QueryPower != nullptr) {
    status = dispatch->QueryPower(device, irp, to, device->PowerState);
    if (!NT_SUCCESS(status)) return detail::CompleteIrp(irp, status);
  }
  if (deviceState && location->MinorFunction == kernel::IRP_MN_SET_POWER) {
    const DevicePowerState from = device->PowerState;
    // Updated before the callback, so a handler reading PowerState sees the new state and gets the
    // old one as its last argument. A request from D0 to D0 calls nothing.
    device->PowerState = to;
    if (dispatch != nullptr && dispatch->SetPower != nullptr && to != from) {
      dispatch->SetPower(device, irp, to, from);
    }
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PassDown(device, irp);
}

}  // namespace ks
