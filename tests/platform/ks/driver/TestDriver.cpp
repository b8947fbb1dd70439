// TestDriver.cpp: the test driver of TestDriver.h.
#include "tests/platform/ks/driver/TestDriver.h"

#include "platform/usb/Urb.h"
#include "platform/usb/UsbDescriptors.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/kernel/Irql.h"
#include "platform/ks/StreamQueue.h"

namespace kstest {

namespace {

// The filter context and a source pin's stream offset are both allocated and freed with this one
// tag.
constexpr kernel::PoolTag kContextTag = kernel::MakePoolTag("TsCx");

// Requests of several processes reach the driver on their own threads at once. The calls are
// logged under a lock; the counters and last objects are written atomically (the test reads
// them once those requests are done).
template <typename T>
std::atomic_ref<T> Shared(T& field) {
  // The fields stay plain values, so DriverLog::Clear can assign the whole struct; an access is
  // atomic only when it goes through this wrapper.
  return std::atomic_ref<T>(field);
}

// Adds to the log of calls.
void Note(std::string call) {
  static std::mutex lock;
  if (!Log().keepLog) return;
  std::lock_guard<std::mutex> guard(lock);
  Log().calls.push_back(std::move(call));
}

// The driver's own state behind kShared and kSinkCheck.
std::atomic<uint32_t> g_shared{0};
std::atomic<uint64_t> g_sinkBytes{0};
std::atomic<uint32_t> g_sinkMismatches{0};
// Unlike g_sinkBytes and g_sinkMismatches, which restart with each new sink pin, this total is
// reset only in TestDriverEntry. GetPosition reports it.
std::atomic<uint64_t> g_totalSinkBytes{0};

// State of one open filter: the value behind kValue and the requests pended by kWait. FilterCreate
// allocates it and the filter's object bag owns it from then on.
struct FilterContext {
  uint32_t value = 0;
  kernel::SpinLock queueLock{"test.filter.queue"};
  kernel::ListEntry queue;
};

// The bag calls this for its item; FilterCreate calls it directly when the bag did not take the
// context.
void FreeFilterContext(void* item) {
  kernel::PoolDelete(static_cast<FilterContext*>(item), kContextTag);
}

// Holds the caller at the test's gates for this callback.
void Gate(const char* where) {
  // The list is walked without a lock, so the test has to fill it before callbacks can arrive. A
  // name with no entry passes straight through, and a name listed twice waits for both events.
  for (const auto& [name, event] : Log().gates) {
    if (name == where) (void)event->Wait();
  }
}

// Every handler checks that the layer kept its promise: no request below the item's sizes.
void CheckSizes(kernel::Irp* irp, uint32_t minProperty, uint32_t minData) {
  // A short request is counted but not refused, so the handler still runs and the test finds the
  // violation in the log afterwards. The input length covers the property structure, the output
  // length the data.
  Shared(Log().handlerCalls).fetch_add(1, std::memory_order_relaxed);
  const kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  if (location->Parameters.DeviceIoControl.InputBufferLength < minProperty ||
      location->Parameters.DeviceIoControl.OutputBufferLength < minData) {
    Shared(Log().sizeViolations).fetch_add(1, std::memory_order_relaxed);
  }
}

// FilterCreate stored the FilterContext in the untyped Context field, so the type cast to here
// must stay the one allocated there.
FilterContext* ContextOf(kernel::Irp* irp) {
  ks::Filter* filter = ks::GetFilterFromIrp(irp);
  return filter != nullptr ? static_cast<FilterContext*>(filter->Context) : nullptr;
}

NTSTATUS GetValue(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  memcpy(data, &ContextOf(irp)->value, 4);
  // Information reports the length of the answer. The GET handlers set it to what they copied,
  // while the SET handlers return no data and leave it alone.
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS SetValue(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  memcpy(&ContextOf(irp)->value, data, 4);
  return STATUS_SUCCESS;
}

NTSTATUS GetRecord(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 16);
  const uint32_t record[4] = {1, 2, 3, 4};
  memcpy(data, record, sizeof record);
  irp->IoStatus.Information = sizeof record;
  return STATUS_SUCCESS;
}

NTSTATUS Wait(kernel::Irp* irp, ks::KsIdentifier*, void*) {
  CheckSizes(irp, 24, 4);
  FilterContext* context = ContextOf(irp);
  // The request is marked before it is queued, because once it is in the queue another thread may
  // complete or cancel it. After the next call this handler must not touch irp again, and it has
  // to return STATUS_PENDING to match the mark.
  kernel::MarkIrpPending(irp);
  ks::AddIrpToCancelableQueue(&context->queue, &context->queueLock, irp, ks::ListEntryLocation::Tail);
  return STATUS_PENDING;
}

NTSTATUS Complete(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  FilterContext* context = ContextOf(irp);
  // Wait adds at the tail and this takes from the head, so the oldest waiting GET is answered
  // first. Once removed, the request belongs to this handler, which has to complete it.
  kernel::Irp* pending =
      ks::RemoveIrpFromCancelableQueue(&context->queue, &context->queueLock, ks::ListEntryLocation::Head);
  // With nothing waiting the value is dropped and the SET still succeeds; it is not kept for a
  // later Wait.
  if (pending != nullptr) {
    memcpy(pending->AssociatedIrp.SystemBuffer, data, 4);  // the pended GET's data
    pending->IoStatus.Status = STATUS_SUCCESS;
    pending->IoStatus.Information = 4;
    // Data, status and length are filled in before this call, since the request may be gone once
    // it is completed.
    ks::CompletePendingRequest(pending);
  }
  return STATUS_SUCCESS;
}

NTSTATUS GetBitness(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  const uint32_t bits = ks::Is32BitProcess(irp) ? 32 : 64;
  memcpy(data, &bits, 4);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS Signal(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  uint64_t handle;
  if (ks::Is32BitProcess(irp)) {
    int32_t narrow;
    memcpy(&narrow, data, 4);
    // A 32-bit caller's handle is sign-extended to the full width, as Windows widens handles:
    // 0xFFFFFFF0 becomes 0xFFFFFFFFFFFFFFF0, and 0x44 stays 0x44.
    handle = uint64_t(int64_t(narrow));
  } else {
    memcpy(&handle, data, 8);
  }
  kernel::Event* event = nullptr;
  // The reference keeps the event alive through Set even if the caller closes its handle
  // meanwhile. It is taken only on success, so the early return has nothing to give back.
  const NTSTATUS status = ks::ReferenceEventByHandle(nullptr, handle, ks::EVENT_MODIFY_STATE, &event);
  if (!NT_SUCCESS(status)) return status;
  event->Set();
  ks::DereferenceObject(event);
  return STATUS_SUCCESS;
}

NTSTATUS GetIndexed(kernel::Irp* irp, ks::KsIdentifier* request, void* data) {
  CheckSizes(irp, 32, 4);
  uint32_t index;
  // The index lies directly behind the 24-byte identifier. The item's minimum property size of 32
  // in kTestItems is what makes this read stay inside the request. An index of 5 is answered with
  // 10.
  memcpy(&index, reinterpret_cast<uint8_t*>(request) + 24, 4);
  const uint32_t answer = index * 2;
  memcpy(data, &answer, 4);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS GetIncrement(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  uint32_t value;
  // The GET takes its input from the same buffer that receives the answer: 7 comes back as 8, and
  // 0xFFFFFFFF wraps to 0.
  memcpy(&value, data, 4);
  ++value;
  memcpy(data, &value, 4);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS GetShared(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  // This value belongs to the whole driver, so every filter and process sees the same one, whereas
  // kValue is kept per filter.
  const uint32_t value = g_shared.load();
  memcpy(data, &value, 4);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS SetShared(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 4);
  uint32_t value;
  memcpy(&value, data, 4);
  g_shared.store(value);
  return STATUS_SUCCESS;
}

NTSTATUS GetSinkCheck(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 8);
  // The byte count is cut to its low 32 bits, so it wraps after 4 GiB. The two counters are loaded
  // one after the other, so while the sink is running they may not belong to the same moment.
  const uint32_t answer[2] = {uint32_t(g_sinkBytes.load()), g_sinkMismatches.load()};
  memcpy(data, answer, sizeof answer);
  irp->IoStatus.Information = sizeof answer;
  return STATUS_SUCCESS;
}

// Answers with the policy and priority of the thread this handler runs on, which shows the caller
// how its request is being scheduled.
NTSTATUS GetSchedule(kernel::Irp* irp, ks::KsIdentifier*, void* data) {
  CheckSizes(irp, 24, 8);
  int policy = 0;
  sched_param parameter{};
  (void)pthread_getschedparam(pthread_self(), &policy, &parameter);
  const uint32_t answer[2] = {uint32_t(policy), uint32_t(parameter.sched_priority)};
  memcpy(data, answer, sizeof answer);
  irp->IoStatus.Information = sizeof answer;
  return STATUS_SUCCESS;
}

// Columns are the property id, GET handler, minimum property size, minimum data size and SET
// handler; a null handler leaves that direction unsupported. Items with a property size of 0 still
// expect at least the 24-byte identifier, which their handlers check. A size changed here must be
// changed in the handler's CheckSizes call too.
const ks::PropertyItem kTestItems[] = {
    {kValue, &GetValue, 0, 4, &SetValue},
    {kRecord, &GetRecord, 0, 16, nullptr},
    {kWait, &Wait, 0, 4, nullptr},
    {kComplete, nullptr, 0, 4, &Complete},
    {kBitness, &GetBitness, 0, 4, nullptr},
    {kSignal, nullptr, 0, 4, &Signal},
    {kIndexed, &GetIndexed, 32, 4, nullptr},
    {kIncrement, &GetIncrement, 0, 4, nullptr},
    {kShared, &GetShared, 0, 4, &SetShared},
    {kSinkCheck, &GetSinkCheck, 0, 8, nullptr},
    {kSchedule, &GetSchedule, 0, 8, nullptr},
};
const ks::EventItem kTestEvents[] = {{kTestEvent, 0, 0, nullptr, nullptr}};
const ks::PropertySet kFilterSets[] = {{&kTestSet, std::size(kTestItems), kTestItems}};
const ks::EventSet kFilterEventSets[] = {{&kTestSet, 1, kTestEvents}};
// The counts in this table and in kFilterEventSets are written as literals, so adding a set or an
// event means raising them as well.
const ks::AutomationTable kFilterAutomation = {1, kFilterSets, 1, kFilterEventSets};

NTSTATUS FilterCreate(ks::Filter* filter, kernel::Irp*) {
  Note("FilterCreate");
  Gate("FilterCreate");
  auto* context = kernel::PoolNew<FilterContext>(kContextTag);
  if (context == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // From here on the bag frees the context together with the filter, so FilterClose does not free
  // it.
  const NTSTATUS status = ks::AddItemToObjectBag(filter->Bag, context, &FreeFilterContext);
  if (!NT_SUCCESS(status)) {
    // The bag refused the item, so ownership never passed on and the context has to be freed here.
    FreeFilterContext(context);
    return status;
  }
  filter->Context = context;
  Shared(Log().lastFilter).store(filter, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

NTSTATUS FilterClose(ks::Filter* filter, kernel::Irp*) {
  Note("FilterClose");
  int policy = 0;
  sched_param parameter{};
  if (pthread_getschedparam(pthread_self(), &policy, &parameter) == 0) {
    // The policy goes into the high half and the priority into the low half: policy 1 with
    // priority 10 is stored as 0x000000010000000A.
    Shared(Log().filterCloseScheduling)
        .store(uint64_t(uint32_t(policy)) << 32 | uint32_t(parameter.sched_priority));
  }
  Gate("FilterClose");
  // Whatever still waits goes with the filter, cancelled.
  auto* context = static_cast<FilterContext*>(filter->Context);
  // The queue head and its lock live in the context that the bag will free, so the queue is
  // emptied while the filter still exists. The gate above comes first, which lets a test hold a
  // close while requests are still queued.
  while (kernel::Irp* irp = ks::RemoveIrpFromCancelableQueue(&context->queue, &context->queueLock,
                                                              ks::ListEntryLocation::Head)) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    ks::CompletePendingRequest(irp);
  }
  ks::Filter* last = filter;
  // The pointer is cleared only if it still names this filter; one created later stays recorded.
  // PinClose does the same for lastPin.
  Shared(Log().lastFilter).compare_exchange_strong(last, nullptr, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

// The held clones are shared by Process and whoever releases them (a DPC in real time).
kernel::SpinLock& ClonesLock() {
  // ReleaseClones takes this lock at DISPATCH_LEVEL by default, so it has to be a spin lock, and
  // nothing that can block may run while it is held.
  static kernel::SpinLock lock("test.clones");
  return lock;
}

void OnCloneCancelled(ks::StreamPointer* clone) {
  bool later;
  {
    // The release mode is read in the same locked section that edits the list, so the decision to
    // delete below agrees with whether the clone was taken off. Without the removal, ReleaseClones
    // could delete the same clone a second time.
    kernel::SpinLockGuard guard(ClonesLock());
    ++Log().cloneCancels;
    later = Log().releaseCancelledLater;  // ReleaseClones gives it back
    auto& clones = Log().clones;
    if (!later) clones.erase(std::remove(clones.begin(), clones.end(), clone), clones.end());
  }
  // The gate may block, so it is reached only after the spin lock has been dropped.
  Gate("CloneCancelled");
  if (!later) ks::StreamPointerDelete(clone);
}

NTSTATUS SinkProcess(ks::Pin* pin) {
  Shared(Log().processIrql).store(kernel::CurrentIrql(), std::memory_order_relaxed);
  for (;;) {
    ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(pin, ks::KSSTREAM_POINTER_STATE_LOCKED);
    // No frame is queued; returning STATUS_PENDING leaves the pin to be processed again when more
    // data arrives.
    if (edge == nullptr) return STATUS_PENDING;
    const uint32_t bytes = edge->OffsetIn.Remaining;
    if (Log().keepLog) Log().consumedBytes.push_back(bytes);
    g_totalSinkBytes += bytes;
    if (Log().countingStreams) {
      // The bytes taken from earlier frames give this frame's position in the stream, so the check
      // runs on across frame borders. After 192 bytes, the next byte is compared with
      // CountingByte(192), which is 96.
      const uint64_t offset = g_sinkBytes.load();
      uint32_t mismatches = 0;
      for (uint32_t i = 0; i < bytes; ++i) mismatches += edge->OffsetIn.Data[i] != CountingByte(offset + i) ? 1 : 0;
      g_sinkMismatches += mismatches;
      g_sinkBytes += bytes;
    }
    if (Log().sinkHoldsClones) {
      ks::StreamPointer* clone = nullptr;
      // The clone is made before the edge advances, because it has to refer to the current frame,
      // and it keeps that frame's request from completing until it is deleted. If cloning fails,
      // the frame is simply consumed without being held.
      if (NT_SUCCESS(ks::StreamPointerClone(edge, &OnCloneCancelled, 8, &clone))) {
        // The clone carries the frame's byte count in the first 4 of the 8 context bytes asked
        // for.
        memcpy(clone->Context, &bytes, sizeof bytes);
        kernel::SpinLockGuard guard(ClonesLock());
        Log().clones.push_back(clone);
      }
    }
    // Advancing by all remaining bytes finishes the frame and moves to the next.
    // STATUS_DEVICE_NOT_READY means there is none, which ends the loop.
    if (ks::StreamPointerAdvanceOffsets(edge, bytes, 0, false) == STATUS_DEVICE_NOT_READY) {
      return STATUS_PENDING;
    }
  }
}

NTSTATUS SourceProcess(ks::Pin* pin) {
  Shared(Log().processIrql).store(kernel::CurrentIrql(), std::memory_order_relaxed);
  if (Log().sourceIdle) return STATUS_PENDING;
  for (;;) {
    ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(pin, ks::KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr) return STATUS_PENDING;
    const uint32_t room = edge->OffsetOut.Remaining;
    uint8_t* const data = edge->OffsetOut.Data;
    Gate("SourceHoldsEdge");
    // The size and address noted before the gate must still hold after it, since the edge is
    // locked by this call. If either changed, the event is counted and nothing is written to the
    // frame.
    if (edge->OffsetOut.Remaining != room || edge->OffsetOut.Data != data) {
      Shared(Log().edgeMovedUnderProcess).fetch_add(1, std::memory_order_relaxed);
      return STATUS_PENDING;
    }
    if (Log().countingStreams) {
      // Process never runs twice at once on a pin.
      auto* stream = static_cast<uint64_t*>(pin->Context);
      // The position is kept as a byte count per pin. With 4096 bytes already produced, this frame
      // begins with sample 2048.
      const uint64_t offset = *stream;
      *stream += room;
      for (uint32_t i = 0; i < room; ++i) edge->OffsetOut.Data[i] = CountingByte(offset + i);
    } else {
      memset(edge->OffsetOut.Data, Log().sourceFill, room);
    }
    // The flag declares PresentationTime valid. Both are written before the advance below, after
    // which the edge no longer refers to this frame.
    edge->StreamHeader->OptionsFlags |= ks::KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    edge->StreamHeader->PresentationTime = {1234, 1, 1};
    // The output offset moves by the whole room, so each frame is handed back completely filled.
    if (ks::StreamPointerAdvanceOffsets(edge, 0, room, false) == STATUS_DEVICE_NOT_READY) {
      return STATUS_PENDING;
    }
  }
}

void FreeSourceOffset(void* item) { kernel::PoolDelete(static_cast<uint64_t*>(item), kContextTag); }

NTSTATUS PinCreate(ks::Pin* pin, kernel::Irp*) {
  Note("PinCreate " + std::to_string(pin->Id));
  // The id is the index into kPins, where 0 is the sink. A new sink pin restarts the check, so its
  // first byte is compared with offset 0.
  if (pin->Id == 0) {
    g_sinkBytes = 0;
    g_sinkMismatches = 0;
  } else {
    // Each source pin counts its own stream: its offset lives in its bag.
    auto* offset = kernel::PoolNew<uint64_t>(kContextTag, 0u);
    if (offset == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = ks::AddItemToObjectBag(pin->Bag, offset, &FreeSourceOffset);
    if (!NT_SUCCESS(status)) {
      // As in FilterCreate, an item the bag did not accept is still owned here.
      FreeSourceOffset(offset);
      return status;
    }
    pin->Context = offset;
  }
  Shared(Log().lastPin).store(pin, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

NTSTATUS PinClose(ks::Pin* pin, kernel::Irp*) {
  Note("PinClose " + std::to_string(pin->Id));
  ks::Pin* last = pin;
  Shared(Log().lastPin).compare_exchange_strong(last, nullptr, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

NTSTATUS PinSetState(ks::Pin*, ks::KsState to, ks::KsState from) {
  Note("State " + std::to_string(uint32_t(from)) + "->" + std::to_string(uint32_t(to)));
  Gate("State");
  // The refusal comes after the log entry and the gate, so a refused transition is still logged.
  // The default of -1 matches no state.
  if (int(to) == Log().failStateTo) return STATUS_DEVICE_NOT_READY;
  return STATUS_SUCCESS;
}

NTSTATUS PinSetFormat(ks::Pin*, const ks::KsDataFormat* old, const ks::KsDataRange*) {
  Note(old == nullptr ? "Format first" : "Format change");
  Gate("Format");
  // The first format, which has no old one, is accepted even with failFormatChange set; only a
  // later change is refused.
  return old != nullptr && Log().failFormatChange ? STATUS_NO_MATCH : STATUS_SUCCESS;
}

void PinReset(ks::Pin*) { Note("Reset"); }

NTSTATUS Intersect(void*, kernel::Irp*, ks::KsPinProperty*, const ks::KsDataRange*,
                   const ks::KsDataRange*, uint32_t bufferSize, void* data, uint32_t* dataSize) {
  const std::vector<uint8_t> format = SinkFormat();
  *dataSize = uint32_t(format.size());
  // A zero-sized buffer is the size query: the caller gets STATUS_BUFFER_OVERFLOW with the needed
  // size already in dataSize. The format takes 82 bytes, so a buffer of 81 is too small and one of
  // 82 succeeds. The ranges passed in are not looked at.
  if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
  if (bufferSize < format.size()) return STATUS_BUFFER_TOO_SMALL;
  memcpy(data, format.data(), format.size());
  return STATUS_SUCCESS;
}

}  // namespace

namespace {

const ks::KsDataRangeAudio kRange = SinkRange();
const ks::KsDataRange* const kRanges[] = {&kRange.DataRange};

NTSTATUS GetPosition(kernel::Irp*, ks::KsIdentifier*, void* data) {
  const uint64_t bytes = g_totalSinkBytes.load();
  // Both offsets carry the same total, as the sink consumes frames at once and keeps no separate
  // play position. The total is not reset when a pin is reopened.
  const ks::KsAudioPosition position{bytes, bytes};
  memcpy(data, &position, sizeof position);
  return STATUS_SUCCESS;
}
NTSTATUS GetPositionAnswer(kernel::Irp* irp, ks::KsIdentifier* request, void* data) {
  // GetPosition fills only the data, so the answer's length is added here.
  irp->IoStatus.Information = sizeof(ks::KsAudioPosition);
  return GetPosition(irp, request, data);
}
const ks::PropertyItem kAudioItems[] = {
    {ks::KSPROPERTY_AUDIO_POSITION, &GetPositionAnswer, 0, sizeof(ks::KsAudioPosition), nullptr}};
const ks::PropertySet kPinSets[] = {{&ks::KSPROPSETID_Audio, 1, kAudioItems}};
const ks::AutomationTable kPinAutomation = {1, kPinSets, 0, nullptr};

// The framing audio pins ask for: one non-paged item, 2 frames of 64 to 8192 bytes.
ks::KsAllocatorFramingEx MakeFraming() {
  ks::KsAllocatorFramingEx framing{};
  framing.CountItems = 1;
  framing.RatioNumerator = framing.RatioDenominator = 1;
  framing.FramingItem[0].Flags = 0x80000003;
  framing.FramingItem[0].Frames = 2;
  framing.FramingItem[0].PhysicalRange = {64, 8192, 1};
  framing.FramingItem[0].FramingRange = {64, 8192, 1};
  return framing;
}
const ks::KsAllocatorFramingEx kFraming = MakeFraming();

const ks::PinDispatch kSinkDispatch = {&PinCreate, &PinClose, &SinkProcess, &PinReset,
                                       &PinSetFormat, &PinSetState};
const ks::PinDispatch kSourceDispatch = {&PinCreate, &PinClose, &SourceProcess, &PinReset,
                                         &PinSetFormat, &PinSetState};
// The order fixes the pin ids that PinCreate relies on: 0 is the sink, 1 the source. A filter
// allows one sink instance but two source instances, which is why the source's stream offset is
// kept per pin while the sink's counters are global.
const ks::PinDescriptorEx kPins[] = {
    {&kSinkDispatch, &kPinAutomation,
     {1, kRanges, ks::KsPinDataFlow::In, ks::KsPinCommunication::Sink, nullptr, nullptr},
     ks::KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | ks::KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY,
     1, 0, &kFraming, &Intersect},
    {&kSourceDispatch, nullptr,
     {1, kRanges, ks::KsPinDataFlow::Out, ks::KsPinCommunication::Sink, nullptr, nullptr},
     0, 2, 0, nullptr, &Intersect},
};
// One topology node with a property of its own: GET answers the node id it was asked for.
NTSTATUS GetNodeId(kernel::Irp* irp, ks::KsIdentifier* request, void* data) {
  CheckSizes(irp, sizeof(ks::KsNodeProperty), 4);
  // The cast relies on kNodeItems demanding a property of at least sizeof(KsNodeProperty).
  const uint32_t node = reinterpret_cast<ks::KsNodeProperty*>(request)->NodeId;
  memcpy(data, &node, 4);
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}
const ks::PropertyItem kNodeItems[] = {{kValue, &GetNodeId, sizeof(ks::KsNodeProperty), 4, nullptr}};
const ks::PropertySet kNodeSets[] = {{&kTestSet, 1, kNodeItems}};
const ks::AutomationTable kNodeAutomation = {1, kNodeSets, 0, nullptr};
const ks::NodeDescriptor kNodes[] = {{&kNodeAutomation, &ks::KSCATEGORY_AUDIO, nullptr}};

const kernel::Guid kCategories[] = {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_RENDER};
// KSFILTER_NODE stands for the filter itself, so this joins filter pin 0 directly to filter pin 1
// without passing through the node.
const ks::KsTopologyConnection kConnections[] = {{ks::KSFILTER_NODE, 0, ks::KSFILTER_NODE, 1}};
const ks::FilterDispatch kFilterDispatch = {&FilterCreate, &FilterClose};
// The number before each array is its length and has to follow any change to kPins, kCategories,
// kNodes or kConnections.
const ks::FilterDescriptor kFilter = {
    &kFilterDispatch, &kFilterAutomation, ks::KSFILTER_DESCRIPTOR_VERSION, 0, &kTestReference,
    2, kPins, 2, kCategories, 1, kNodes, 1, kConnections, nullptr};
const ks::FilterDescriptor* const kFilters[] = {&kFilter};

NTSTATUS Add(ks::Device*) {
  Note("Add");
  return STATUS_SUCCESS;
}
NTSTATUS SignalDone(kernel::DeviceObject*, kernel::Irp*, void* context) {
  static_cast<kernel::Event*>(context)->Set();
  // This status stops the completion there and leaves the request with ReadVendorId, which still
  // reads its status and frees it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Reads the device descriptor from the device below, as a USB driver's start does first.
uint16_t ReadVendorId(ks::Device* device) {
  usb::DeviceDescriptor descriptor{};
  usb::Urb urb{};
  usb::BuildGetDescriptorRequest(urb, sizeof(usb::UrbControlDescriptorRequest), USB_DEVICE_DESCRIPTOR_TYPE,
                                 0, 0, &descriptor, sizeof descriptor);
  // The request is sent straight to the device below, so that device's stack size is enough; this
  // driver needs no location of its own.
  kernel::Irp* irp = kernel::AllocateIrp(device->NextDeviceObject->StackSize);
  if (irp == nullptr) return 0;
  kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
  next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = &urb;
  kernel::Event done(kernel::NotificationEvent, false);
  kernel::SetCompletionRoutine(irp, &SignalDone, &done, true, true, true);
  // The URB, descriptor and event are on this stack, so the function must not return before the
  // request is done. If the call did not return STATUS_PENDING, the request has already completed
  // and no wait is needed.
  if (kernel::CallDriver(device->NextDeviceObject, irp) == STATUS_PENDING) (void)done.Wait();
  // The status is read before the request is freed.
  const bool ok = NT_SUCCESS(irp->IoStatus.Status);
  kernel::FreeIrp(irp);
  return ok ? descriptor.idVendor : 0;
}

NTSTATUS Start(ks::Device* device, kernel::Irp*) {
  Note("Start");
  // A failed read does not fail the start; it leaves 0 as the vendor id for the test to see. The
  // read also happens when failStart is set.
  Log().startVendorId = ReadVendorId(device);
  return Log().failStart ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS;
}
NTSTATUS PostStart(ks::Device*) {
  Note("PostStart");
  return STATUS_SUCCESS;
}
void Stop(ks::Device*, kernel::Irp*) { Note("Stop"); }
NTSTATUS QueryStop(ks::Device*, kernel::Irp*) {
  Note("QueryStop");
  return STATUS_SUCCESS;
}
void CancelStop(ks::Device*, kernel::Irp*) { Note("CancelStop"); }
NTSTATUS QueryRemove(ks::Device*, kernel::Irp*) {
  Note("QueryRemove");
  return STATUS_SUCCESS;
}
void CancelRemove(ks::Device*, kernel::Irp*) { Note("CancelRemove"); }
void Remove(ks::Device*, kernel::Irp*) { Note("Remove"); }
NTSTATUS QueryCapabilities(ks::Device*, kernel::Irp*, ks::DeviceCapabilities* caps) {
  Note("QueryCapabilities");
  caps->SurpriseRemovalOK = 1;
  return STATUS_SUCCESS;
}
void SurpriseRemoval(ks::Device*, kernel::Irp*) {
  Note("SurpriseRemoval");
  Gate("SurpriseRemoval");
}
void SetPower(ks::Device*, kernel::Irp*, ks::DevicePowerState to, ks::DevicePowerState from) {
  Note("SetPower " + std::to_string(uint32_t(from)) + "->" + std::to_string(uint32_t(to)));
}

// The slots are positional. The two null entries are the power query and the interface query,
// which this driver does not handle.
const ks::DeviceDispatch kDeviceDispatch = {
    &Add, &Start, &PostStart, &QueryStop, &CancelStop, &Stop, &QueryRemove, &CancelRemove,
    &Remove, &QueryCapabilities, &SurpriseRemoval, nullptr, &SetPower, nullptr};
const ks::DeviceDescriptor kDeviceDescriptor = {&kDeviceDispatch, 1, kFilters,
                                                ks::KSDEVICE_DESCRIPTOR_VERSION, 0};

}  // namespace

bool DriverLog::Saw(const std::string& call) const {
  // The whole entry has to match, including any suffix: "PinCreate 0" is found, "PinCreate" alone
  // is not.
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

DriverLog& Log() {
  // Created on first use and kept for the life of the process. Clear assigns into this same
  // object, so references to it stay valid.
  static DriverLog log;
  return log;
}

NTSTATUS TestDriverEntry(kernel::DriverObject* driver, std::u16string_view registryPath) {
  Note("DriverEntry");
  ks::detail::g_streamRequestQueuedHook.store([](ks::Pin*) { Gate("Queued"); });
  // These globals outlive a single load of the driver, so each entry starts them from zero. The
  // log is not cleared here.
  g_shared = 0;
  g_sinkBytes = g_totalSinkBytes = 0;
  g_sinkMismatches = 0;
  return ks::InitializeDriver(driver, registryPath, &kDeviceDescriptor);
}

std::vector<uint8_t> SinkFormat() {
  ks::KsDataFormat format{};
  // 64 bytes of KsDataFormat plus 18 of WaveFormatEx give the 82 bytes returned.
  format.FormatSize = sizeof(ks::KsDataFormat) + sizeof(ks::WaveFormatEx);
  format.SampleSize = 4;
  format.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  format.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  format.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // The numbers depend on each other: 2 channels of 16 bits make a 4-byte block, equal to
  // SampleSize above, and 48000 blocks a second make 192000 bytes.
  const ks::WaveFormatEx wave{ks::WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  std::vector<uint8_t> bytes(format.FormatSize);
  memcpy(bytes.data(), &format, sizeof format);
  memcpy(bytes.data() + sizeof format, &wave, sizeof wave);
  return bytes;
}

std::vector<uint8_t> ConnectRecord(uint32_t pinId, const std::vector<uint8_t>& format, bool bits32) {
  std::vector<uint8_t> bytes;
  ks::KsIdentifier interface{ks::KSINTERFACESETID_Standard, ks::KSINTERFACE_STANDARD_STREAMING, 0};
  ks::KsIdentifier medium{ks::KSMEDIUMSETID_Standard, ks::KSMEDIUM_TYPE_ANYINSTANCE, 0};
  // The two layouts differ in the width of the handle field, so the format that follows starts at
  // a different offset for each kind of caller.
  if (bits32) {
    ks::KsPinConnect32 connect{medium, interface, pinId, 0, ks::KSPRIORITY_NORMAL, 1};
    bytes.resize(sizeof connect);
    memcpy(bytes.data(), &connect, sizeof connect);
  } else {
    ks::KsPinConnect connect{medium, interface, pinId, 0, ks::KSPRIORITY_NORMAL, 1};
    bytes.resize(sizeof connect);
    memcpy(bytes.data(), &connect, sizeof connect);
  }
  bytes.insert(bytes.end(), format.begin(), format.end());
  return bytes;
}

void ReleaseClones(size_t count, KIRQL irql) {
  const KIRQL old = kernel::RaiseIrql(irql);
  for (size_t i = 0; i < count; ++i) {
    ks::StreamPointer* clone = nullptr;
    {
      // The lock covers only taking the oldest clone off the list; the deletion follows outside
      // it, as it can complete the frame's request. A count above the number held just empties the
      // list, and the early break still reaches LowerIrql.
      kernel::SpinLockGuard guard(ClonesLock());
      auto& clones = Log().clones;
      if (!clones.empty()) {
        clone = clones.front();
        clones.erase(clones.begin());
      }
    }
    if (clone == nullptr) break;
    ks::StreamPointerDelete(clone);
  }
  kernel::LowerIrql(old);
}

}  // namespace kstest
