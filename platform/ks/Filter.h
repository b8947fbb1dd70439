// Filter.h: filters (KSFILTER), the objects a client opens under a factory's reference
// string, and the routines a driver calls on them and on the IRPs sent to them.
// Implements: the filter's context, bag and control mutex; its pins by type (instance
// counts); KsGetFilterFromIrp (also for a pin's IRPs: its parent filter) and
// KsGetPinFromIrp; the parent factory.
// Create: Create dispatch under the control mutex; a failure frees the filter. Close (the
// last handle): every pin of it is closed first, its events are disabled, then the Close
// dispatch, then the bag.
// Enforces: PASSIVE_LEVEL for the control mutex; the pool (tag 'KsFl').
// Locks: the control mutex (a kernel mutex, PASSIVE_LEVEL), shared by the filter's pins,
// inside the device mutex.
#pragma once

#include <cstdint>

#include "platform/kernel/Irp.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/ListEntry.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/ObjectBag.h"
#include "platform/ks/ObjectHeader.h"

namespace ks {

struct Filter {
  Filter() : header(ObjectKind::Filter) {}

  ObjectHeader header;  // first: the file object's FsContext points here
  const FilterDescriptor* Descriptor = nullptr;
  ObjectBag* Bag = nullptr;
  void* Context = nullptr;

  // The layer's own state.
  FilterFactory* factory = nullptr;
  kernel::ListEntry factoryLink;
  kernel::KMutex controlMutex;
  kernel::ListEntry pins;  // Pin::filterLink, guarded by controlMutex
  static constexpr uint32_t kMaxPinTypes = 16;
  uint32_t pinCounts[kMaxPinTypes] = {};  // open instances per pin type
  ObjectBag bag;
};

Filter* GetFilterFromIrp(kernel::Irp* irp);
Pin* GetPinFromIrp(kernel::Irp* irp);
FilterFactory* FilterGetParentFilterFactory(Filter* filter);
// KsFilterGetDevice: the device the filter's factory belongs to.
Device* FilterGetDevice(Filter* filter);
uint32_t FilterGetChildPinCount(Filter* filter, uint32_t pinId);

// KsAcquireControl / KsReleaseControl. PASSIVE_LEVEL.
void AcquireControl(Filter* filter);
void ReleaseControl(Filter* filter);

}  // namespace ks
