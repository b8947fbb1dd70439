// Pin.cpp: pin creation and close, device states, processing and the reference clock; see
// Pin.h. The frame queue and stream pointers are in StreamPointer.cpp.
#include "platform/ks/Pin.h"

#include <cstring>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/ks/Device.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/Filter.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/Guids.h"
#include "platform/ks/StreamQueue.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/LayerInternal.h"

namespace ks {

namespace {

// Takes a pin from connect request to destruction and decides when and where its Process dispatch
// runs. CreatePin checks the caller's record and format, builds the pin and lets the driver accept
// it before the filter lists it. SetPinState walks the device state under the filter's control
// mutex, and PinAttemptProcessing runs Process at once or queues a DPC or work item, as the IRQL
// demands. Three atomics tie this together: processState admits one run at a time, processQueued
// merges queued requests, and processCallbacks counts calls still to finish. ClosePin stops the
// pin and unlinks it, and DestroyPin waits for all three to clear before it frees the memory.
constexpr kernel::PoolTag kPinTag = kernel::MakePoolTag("KsPn");

// Runs Process on the calling thread if it can move processState from 0 to 1; a caller that finds
// a run in progress returns without waiting for it.
void RunProcess(Pin* pin) {
  const PinDispatch* dispatch = pin->Descriptor->Dispatch;
  if (dispatch == nullptr || dispatch->Process == nullptr) return;
  int32_t idle = 0;
  if (!pin->processState.compare_exchange_strong(idle, 1)) {
    // Running elsewhere: ask it to run once more.
    int32_t running = 1;
    pin->processState.compare_exchange_strong(running, 2);
    return;
  }
  for (;;) {
    const bool dispatchLevel = (pin->Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
    if (dispatchLevel) {
      // Raised for this one call of Process; the level drops again before the leading edge is
      // settled.
      kernel::ScopedDispatchLevel raised;
      (void)dispatch->Process(pin);
    } else {
      (void)dispatch->Process(pin);
    }
    detail::SettleLeadingEdge(pin);  // before another run can take the edge
    // Set afresh on each pass, because a failed exchange overwrites it with the value found.
    // Requests made during one run merge: the first turns 1 into 2, two later ones find 2 and
    // change nothing, and Process runs once more, not three times.
    int32_t expected = 1;
    if (pin->processState.compare_exchange_strong(expected, 0)) return;
    pin->processState.store(1);  // it was 2: run again
  }
}

bool CanProcess(Pin* pin) {
  // Read once, so that both tests below judge the same state even if it changes meanwhile.
  const KsState state = pin->DeviceState;
  if (state == KsState::Run) return true;
  return state == KsState::Pause &&
         (pin->Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) == 0;
}

// The DPC's and the work item's call. processQueued drops first, so that a request for
// processing made while this one runs queues another; the pin may be freed once the count
// of calls drops, so nothing touches it after that.
void ProcessCallback(Pin* pin) {
  pin->processQueued.store(false);
  // The state is tested again, as the pin may have left PAUSE or RUN since the call was queued.
  if (CanProcess(pin)) RunProcess(pin);
  pin->processCallbacks.fetch_sub(1);
}

void ProcessDpc(kernel::Dpc*, void* context, void*, void*) {
  ProcessCallback(static_cast<Pin*>(context));
}

void ProcessWorkItem(kernel::DeviceObject*, void* context) {
  ProcessCallback(static_cast<Pin*>(context));
}

}  // namespace

int64_t ReferenceClock::GetTime() const { return int64_t(kernel::QueryInterruptTime()); }

Filter* PinGetParentFilter(Pin* pin) { return pin->filter; }

Device* PinGetDevice(Pin* pin) { return FilterGetDevice(pin->filter); }

// The mutex belongs to the filter, so holding it through one pin also shuts out the other pins of
// that filter.
void AcquireControl(Pin* pin) { AcquireControl(pin->filter); }
void ReleaseControl(Pin* pin) { ReleaseControl(pin->filter); }

void PinAttemptProcessing(Pin* pin, bool asynchronous) {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "KsPinAttemptProcessing");
  if (!CanProcess(pin)) return;
  const bool dispatchLevel = (pin->Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
  const bool passiveCaller = kernel::CurrentIrql() == PASSIVE_LEVEL;
  // A dispatch-level pin can run from any permitted level, since RunProcess raises the IRQL
  // itself. Another pin needs a caller at exactly PASSIVE_LEVEL: asked at APC_LEVEL or
  // DISPATCH_LEVEL, it goes to the work item even when asynchronous is false.
  if (!asynchronous && (dispatchLevel || passiveCaller)) {
    RunProcess(pin);
    return;
  }
  if (pin->processQueued.exchange(true)) return;  // already on its way
  // Counted before the call is queued: the callback could otherwise finish and take its count off
  // first, and DestroyPin would misjudge what is outstanding.
  pin->processCallbacks.fetch_add(1);
  if (dispatchLevel) {
    pin->processDpc.Insert();
  } else {
    kernel::QueueWorkItem(pin->processWorkItem, &ProcessWorkItem, kernel::DelayedWorkQueue, pin);
  }
}

NTSTATUS PinGetReferenceClockInterface(Pin* pin, ReferenceClock** clock) {
  // The clock is a member of the pin, so the pointer is good only while the pin exists, whatever
  // the count says.
  pin->clock.m_references.fetch_add(1);
  *clock = &pin->clock;
  return STATUS_SUCCESS;
}

namespace detail {

NTSTATUS CreatePin(Filter* filter, kernel::Irp* irp) {
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  const auto* parameters = static_cast<const CreateParameters*>(location->Parameters.Others.Argument1);
  const auto* bytes = static_cast<const uint8_t*>(parameters->parameters);
  const uint32_t length = parameters->parametersLength;
  Device* device = filter->factory->device;
  // A filter handle can still be open after its device has stopped or gone, so the device is
  // checked again for each pin.
  if (!device->Started || device->surpriseRemoved || device->removed) {
    return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED);
  }

  // The connect record in the caller's layout, widened.
  KsPinConnect connect{};
  uint32_t connectSize;
  if (Is32BitProcess(irp)) {
    KsPinConnect32 narrow;
    connectSize = sizeof narrow;
    if (bytes == nullptr || length < connectSize) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    memcpy(&narrow, bytes, sizeof narrow);
    connect.Medium = narrow.Medium;
    connect.Interface = narrow.Interface;
    connect.PinId = narrow.PinId;
    connect.PinToHandle = narrow.PinToHandle;
    connect.PriorityClass = narrow.PriorityClass;
    connect.PrioritySubClass = narrow.PrioritySubClass;
  } else {
    connectSize = sizeof connect;
    if (bytes == nullptr || length < connectSize) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    memcpy(&connect, bytes, sizeof connect);
  }
  const FilterDescriptor* descriptor = filter->Descriptor;
  if (connect.PinId >= descriptor->PinDescriptorsCount) {
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  }
  if (connect.PinToHandle != 0) return CompleteIrp(irp, STATUS_NOT_SUPPORTED);
  if (connect.Interface.Set != KSINTERFACESETID_Standard ||
      connect.Interface.Id != KSINTERFACE_STANDARD_STREAMING ||
      connect.Medium.Set != KSMEDIUMSETID_Standard) {
    return CompleteIrp(irp, STATUS_NO_MATCH);
  }
  KsDataFormat format;
  // The subtraction cannot wrap, because both branches above refused a length below connectSize.
  if (length - connectSize < sizeof format) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  memcpy(&format, bytes + connectSize, sizeof format);
  // FormatSize comes from the caller and sets how much is copied, so it is bounded on both sides.
  // With 88 bytes after the connect record and a 64-byte KsDataFormat, sizes 64 to 88 pass, while
  // 63 and 89 are refused.
  if (format.FormatSize < sizeof format || format.FormatSize > length - connectSize) {
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  }
  const PinDescriptorEx* pinDescriptor = &descriptor->PinDescriptors[connect.PinId];
  const KsDataRange* range = FindMatchingRange(pinDescriptor, format);
  if (range == nullptr) return CompleteIrp(irp, STATUS_NO_MATCH);

  // Held from the instance check until the count goes up, across the driver's calls, so that two
  // creates cannot both take the last free instance.
  AcquireControl(filter);
  if (filter->pinCounts[connect.PinId] >= pinDescriptor->InstancesPossible) {
    ReleaseControl(filter);
    return CompleteIrp(irp, STATUS_DEVICE_BUSY);
  }
  auto* pin = kernel::PoolNew<Pin>(kPinTag);
  auto* copy = static_cast<KsDataFormat*>(kernel::AllocatePool(format.FormatSize, kPinTag));
  kernel::WorkItem* workItem = kernel::AllocateWorkItem(device->FunctionalDeviceObject);
  if (pin == nullptr || copy == nullptr || workItem == nullptr) {
    ReleaseControl(filter);
    kernel::PoolDelete(pin, kPinTag);
    kernel::FreePool(copy, kPinTag);
    kernel::FreeWorkItem(workItem);
    return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  memcpy(copy, bytes + connectSize, format.FormatSize);
  pin->Descriptor = pinDescriptor;
  pin->Bag = &pin->bag;
  pin->Id = connect.PinId;
  pin->DataFlow = pinDescriptor->PinDescriptor.DataFlow;
  pin->Communication = pinDescriptor->PinDescriptor.Communication;
  pin->ConnectionFormat = copy;
  pin->filter = filter;
  pin->leadingEdge.Pin = pin;
  pin->processWorkItem = workItem;
  pin->processDpc.Initialize(&ProcessDpc, pin);
  kernel::FileObject* file = location->FileObject;
  pin->header.file = file;
  // From here HeaderOf finds the pin through the file object, so the failure path below must clear
  // this before the pin is freed.
  file->FsContext = &pin->header;

  NTSTATUS status = STATUS_SUCCESS;
  const PinDispatch* dispatch = pinDescriptor->Dispatch;
  // The format is offered before Create runs, so a driver that refuses it never sees Create for
  // this pin.
  if (dispatch != nullptr && dispatch->SetDataFormat != nullptr) {
    status = dispatch->SetDataFormat(pin, nullptr, range);
  }
  if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->Create != nullptr) {
    status = dispatch->Create(pin, irp);
  }
  // The pin is neither counted nor on the filter's list yet, so there is nothing to take back
  // there, and the driver's Close is not called for it.
  if (!NT_SUCCESS(status)) {
    ReleaseControl(filter);
    file->FsContext = nullptr;
    DestroyPin(pin);
    return CompleteIrp(irp, status);
  }
  ++filter->pinCounts[connect.PinId];
  kernel::InsertTailList(&filter->pins, &pin->filterLink);
  ReleaseControl(filter);
  return CompleteIrp(irp, STATUS_SUCCESS);
}

// Moves one state at a time, telling the driver before each step is recorded. From STOP to RUN the
// driver sees ACQUIRE, PAUSE and RUN; if it fails PAUSE, the pin stays in ACQUIRE and that status
// is returned.
NTSTATUS SetPinState(Pin* pin, KsState to) {
  kernel::AssertIrqlPassive("pin state change");
  const PinDispatch* dispatch = pin->Descriptor->Dispatch;
  NTSTATUS status = STATUS_SUCCESS;
  AcquireControl(pin);
  while (pin->DeviceState != to) {
    const KsState from = pin->DeviceState;
    const auto next = KsState(uint32_t(from) + (from < to ? 1 : -1));
    if (dispatch != nullptr && dispatch->SetDeviceState != nullptr) {
      status = dispatch->SetDeviceState(pin, next, from);
      if (!NT_SUCCESS(status)) break;
    }
    pin->DeviceState = next;
    if (next == KsState::Stop) {
      // The queue is flushed without the control mutex. The state may change meanwhile, which is
      // why the loop reads it again rather than trusting next.
      ReleaseControl(pin);
      FlushPinQueue(pin, STATUS_CANCELLED);
      AcquireControl(pin);
    }
  }
  ReleaseControl(pin);
  // Started only after the mutex is released, as Process may run right here on this thread.
  if (NT_SUCCESS(status) && CanProcess(pin)) PinAttemptProcessing(pin, false);
  return status;
}

NTSTATUS ResetPin(Pin* pin, kernel::Irp* irp) {
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  UserProcess* process = IrpProcess(irp);
  if (location->Parameters.DeviceIoControl.InputBufferLength < sizeof(uint32_t) || process == nullptr) {
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  }
  // The input is a raw user address, so it is translated through the requesting process and copied
  // once; the checks then work on the copy.
  const void* value = process->Translate(
      reinterpret_cast<uintptr_t>(location->Parameters.DeviceIoControl.Type3InputBuffer),
      sizeof(uint32_t), kAccessRead);
  if (value == nullptr) return CompleteIrp(irp, STATUS_ACCESS_VIOLATION);
  uint32_t reset;
  memcpy(&reset, value, sizeof reset);
  if (reset > uint32_t(KsReset::End)) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  pin->ResetState = KsReset(reset);
  // Beginning a reset cancels queued frames before the driver hears of it; ending one only records
  // the new state.
  if (pin->ResetState == KsReset::Begin) {
    FlushPinQueue(pin, STATUS_CANCELLED);
    const PinDispatch* dispatch = pin->Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Reset != nullptr) dispatch->Reset(pin);
  }
  return CompleteIrp(irp, STATUS_SUCCESS);
}

void ClosePin(Pin* pin, kernel::Irp* irp) {
  (void)SetPinState(pin, KsState::Stop);
  if (pin->DeviceState != KsState::Stop) {
    // The driver refused a step down: the pin stops regardless, as its client is gone.
    pin->DeviceState = KsState::Stop;
    FlushPinQueue(pin, STATUS_CANCELLED);
  }
  // Events go before the driver's Close and while the header that holds their list still exists.
  FreeObjectEvents(&pin->header);
  Filter* filter = pin->filter;
  AcquireControl(filter);
  const PinDispatch* dispatch = pin->Descriptor->Dispatch;
  if (dispatch != nullptr && dispatch->Close != nullptr) (void)dispatch->Close(pin, irp);
  kernel::RemoveEntryList(&pin->filterLink);
  --filter->pinCounts[pin->Id];
  ReleaseControl(filter);
  pin->header.file->FsContext = nullptr;
  DestroyPin(pin);
}

// Polls each millisecond until no processing is left, so it must not be called from the pin's own
// Process, which would wait for itself. The pin must already be off the filter's list, or never
// have been on it.
void DestroyPin(Pin* pin) {
  // A processing call queued for the pin, or running, must not outlive it.
  while (pin->processQueued.load() || pin->processCallbacks.load() != 0 ||
         pin->processState.load() != 0) {
    (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(1));
  }
  // Emptied while the rest of the pin is still whole, since free routines are driver code; the
  // bag's destructor then finds nothing left.
  pin->bag.FreeAll();
  kernel::FreeWorkItem(pin->processWorkItem);
  kernel::FreePool(pin->ConnectionFormat, kPinTag);
  kernel::PoolDelete(pin, kPinTag);
}

}  // namespace detail
}  // namespace ks
