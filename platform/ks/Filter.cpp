// Filter.cpp: filter creation and close, and the routines a driver calls on filters; see
// Filter.h.
#include "platform/ks/Filter.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Device.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/LayerInternal.h"
#include "platform/ks/Pin.h"

namespace ks {

namespace {
// Creates and closes filters, and finds the filter or pin behind an IRP through the FsContext of
// its file object. CreateFilter expects the factory's openFilters count to include the new filter
// already, since its failure paths and CloseFilter each give one count back through
// ReleaseFactory. The Create and Close dispatches run under the control mutex, while the factory's
// filter list and count change under the device mutex. CreateFilter completes the IRP on every
// path; CloseFilter leaves that to its caller.
constexpr kernel::PoolTag kFilterTag = kernel::MakePoolTag("KsFl");

ObjectHeader* HeaderOf(kernel::Irp* irp) {
  kernel::FileObject* file = kernel::GetCurrentIrpStackLocation(irp)->FileObject;
  return file != nullptr ? static_cast<ObjectHeader*>(file->FsContext) : nullptr;
}

// Gives back the filter's count on its factory, freeing a factory that waited for it.
void ReleaseFactory(FilterFactory* factory) {
  // Read now, because the factory may be gone by the time the device mutex is released.
  Device* device = factory->device;
  AcquireDevice(device);
  // With freePending set, a count going from 1 to 0 destroys the factory here, while the device
  // mutex that DestroyFilterFactory needs is held.
  if (--factory->openFilters == 0 && factory->freePending) DestroyFilterFactory(factory);
  ReleaseDevice(device);
}
}  // namespace

Filter* GetFilterFromIrp(kernel::Irp* irp) {
  ObjectHeader* header = HeaderOf(irp);
  if (header == nullptr) return nullptr;
  // The cast depends on header being the first member of Filter; the one below asks the same of
  // Pin. Any kind other than Filter is taken to be a pin.
  if (header->kind == ObjectKind::Filter) return reinterpret_cast<Filter*>(header);
  return reinterpret_cast<Pin*>(header)->filter;
}

Pin* GetPinFromIrp(kernel::Irp* irp) {
  ObjectHeader* header = HeaderOf(irp);
  return header != nullptr && header->kind == ObjectKind::Pin ? reinterpret_cast<Pin*>(header)
                                                              : nullptr;
}

FilterFactory* FilterGetParentFilterFactory(Filter* filter) { return filter->factory; }

Device* FilterGetDevice(Filter* filter) { return filter->factory->device; }

uint32_t FilterGetChildPinCount(Filter* filter, uint32_t pinId) {
  // A pin type of 16 or above answers 0 instead of reading past the array.
  return pinId < Filter::kMaxPinTypes ? filter->pinCounts[pinId] : 0;
}

void AcquireControl(Filter* filter) {
  kernel::AssertIrqlPassive("KsAcquireControl");
  (void)filter->controlMutex.Acquire();
}

void ReleaseControl(Filter* filter) { filter->controlMutex.Release(); }

namespace detail {

NTSTATUS CreateFilter(FilterFactory* factory, kernel::Irp* irp) {
  auto* filter = kernel::PoolNew<Filter>(kFilterTag);
  if (filter == nullptr) {
    ReleaseFactory(factory);
    return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  filter->Descriptor = factory->FilterDescriptor;
  filter->Bag = &filter->bag;
  filter->factory = factory;
  kernel::FileObject* file = kernel::GetCurrentIrpStackLocation(irp)->FileObject;
  filter->header.file = file;
  // Set before the Create dispatch, so that GetFilterFromIrp already works on this IRP inside it.
  file->FsContext = &filter->header;
  NTSTATUS status = STATUS_SUCCESS;
  const FilterDispatch* dispatch = filter->Descriptor->Dispatch;
  if (dispatch != nullptr && dispatch->Create != nullptr) {
    AcquireControl(filter);
    status = dispatch->Create(filter, irp);
    ReleaseControl(filter);
  }
  if (!NT_SUCCESS(status)) {
    // Detach the file first, then empty the bag while the filter that holds it still exists. The
    // factory comes last because releasing it may free it.
    file->FsContext = nullptr;
    filter->bag.FreeAll();
    kernel::PoolDelete(filter, kFilterTag);
    ReleaseFactory(factory);
    return CompleteIrp(irp, status);
  }
  Device* device = factory->device;
  AcquireDevice(device);
  // Linked only after Create succeeded, so the failure path has nothing to unlink. The control
  // mutex was released before this, because it ranks inside the device mutex.
  kernel::InsertTailList(&factory->filters, &filter->factoryLink);
  ReleaseDevice(device);
  return CompleteIrp(irp, STATUS_SUCCESS);
}

void CloseFilter(Filter* filter, kernel::Irp* irp) {
  FreeObjectEvents(&filter->header);
  const FilterDispatch* dispatch = filter->Descriptor->Dispatch;
  AcquireControl(filter);
  // The result is dropped: the teardown goes on whatever the driver answers.
  if (dispatch != nullptr && dispatch->Close != nullptr) (void)dispatch->Close(filter, irp);
  ReleaseControl(filter);
  // Kept in a local because the filter is deleted before its factory is released.
  FilterFactory* factory = filter->factory;
  AcquireDevice(factory->device);
  kernel::RemoveEntryList(&filter->factoryLink);
  ReleaseDevice(factory->device);
  // Emptied after the Close dispatch, so the driver can still use what it put in the bag.
  filter->bag.FreeAll();
  filter->header.file->FsContext = nullptr;
  kernel::PoolDelete(filter, kFilterTag);
  ReleaseFactory(factory);
}

}  // namespace detail
}  // namespace ks
