// DeviceObject.cpp: driver and device objects; see DeviceObject.h.
#include "platform/kernel/DeviceObject.h"

#include <new>

#include "platform/kernel/ExecutiveCore.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

namespace {
constexpr PoolTag kDeviceTag = MakePoolTag("Devi");
// The object's size rounded up to a multiple of 16, where the extension begins: 100 would give
// 112, and 96 would stay 96.
constexpr size_t kExtensionOffset = (sizeof(DeviceObject) + 15) / 16 * 16;
}  // namespace

// The status is returned as a constant because the request must not be touched once it is
// completed.
NTSTATUS InvalidDeviceRequest(DeviceObject* /*device*/, Irp* irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  CompleteRequest(irp);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Fills the whole table, so a request the driver sets no routine for is failed rather than called
// through null.
DriverObject::DriverObject() {
  for (auto& routine : MajorFunction) routine = &InvalidDeviceRequest;
}

NTSTATUS CreateDevice(kernel::DriverObject* driver, uint32_t extensionSize, uint32_t deviceType,
                      uint32_t characteristics, DeviceObject** device) {
  AssertIrqlPassive("device object creation");
  *device = nullptr;
  // Object and extension share one block and are therefore freed together.
  void* memory = AllocatePool(kExtensionOffset + extensionSize, kDeviceTag);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* created = new (memory) DeviceObject;
  created->DriverObject = driver;
  created->DeviceExtension = extensionSize == 0 ? nullptr
                                                : static_cast<char*>(memory) + kExtensionOffset;
  created->DeviceType = deviceType;
  created->Characteristics = characteristics;
  created->Flags = DO_DEVICE_INITIALIZING;
  *device = created;
  return STATUS_SUCCESS;
}

void DeleteDevice(DeviceObject* device) {
  AssertIrqlPassive("device object deletion");
  if (device == nullptr) return;
  if (device->AttachedTo != nullptr || device->AttachedDevice != nullptr) {
    ReportViolation(Violation::ObjectInUse, "device object %p deleted while still stacked",
                    static_cast<void*>(device));
  }
  detail::Core& core = detail::TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);  // work-item references change under it
  // While work items still refer to the device, it is only marked and its memory stays valid for
  // them.
  if (device->ReferenceCount.load() != 0) {
    device->DeletePending = true;
    return;
  }
  detail::FreeDeviceObject(device);
}

// Serves two routes: a device freed by FreeDeviceObject arrives with DeletePending set and returns
// before taking the lock, which DeleteDevice already holds. A device destroyed directly by its
// owner has to see its work items gone first.
DeviceObject::~DeviceObject() {
  if (DeletePending) return;  // freed through DeleteDevice: no work item refers to it now
  detail::Core& core = detail::TheCore();
  detail::DispatcherHeld held(core.lock);  // references drop under it
  if (ReferenceCount.load() == 0) return;
  // Takes off the items that have not started, so that the loop below waits only for running ones.
  if (size_t queued = core.RemoveWorkFor(*this)) {
    ReportViolation(Violation::ObjectInUse,
                    "device object %p destroyed with %zu work items queued for it",
                    static_cast<void*>(this), queued);
  }
  // A running work item drops its reference just after its routine returns (which may be
  // after it released whatever its owner waited for): the memory must still be there.
  while (ReferenceCount.load() != 0) {
    // The wait gives up the lock meanwhile, which lets the running item drop its reference. It
    // yields false only if references remain after 30 seconds; that is reported and the destructor
    // stops waiting.
    if (!core.deviceReleased.wait_for(held, std::chrono::seconds(30),
                                      [&] { return ReferenceCount.load() == 0; })) {
      ReportViolation(Violation::Deadlock,
                      "device object %p destroyed while a work item for it has not returned",
                      static_cast<void*>(this));
      return;
    }
  }
}

void detail::FreeDeviceObject(DeviceObject* device) {
  device->DeletePending = true;  // its destructor has nothing left to wait for
  // The tag has to match the one CreateDevice allocated with.
  PoolDelete(device, kDeviceTag);
}

// Attaches above the topmost device, not necessarily directly above the target. With B already on
// A, attaching C to A puts C on B and returns B; if B's StackSize is 2, C gets 3. The caller keeps
// the result as the device to pass requests down to.
DeviceObject* AttachDeviceToDeviceStack(DeviceObject* source, DeviceObject* target) {
  DeviceObject* top = target;
  while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
  top->AttachedDevice = source;
  source->AttachedTo = top;
  source->StackSize = int8_t(top->StackSize + 1);
  return top;
}

// Takes the lower device, the one AttachDeviceToDeviceStack returned, and not the one being
// removed. Clearing both links is what lets DeleteDevice find neither of the two still stacked on
// the other.
void DetachDevice(DeviceObject* target) {
  if (DeviceObject* above = target->AttachedDevice) {
    above->AttachedTo = nullptr;
    target->AttachedDevice = nullptr;
  }
}

}  // namespace kernel
