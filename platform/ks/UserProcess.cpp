// UserProcess.cpp: address spaces, handle tables and process exit; see UserProcess.h.
#include "platform/ks/UserProcess.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Verifier.h"

namespace ks {

namespace {

// Keeps a simulated user process: a sorted list of address regions, a fixed handle table, and
// counts of references, requests and locked pages. Requests run inside a ScopedProcessContext,
// which lets ReferenceEventByHandle find the process without being given one. One spin lock guards
// regions and handles; lookups take an object reference under it, while close routines and event
// signalling run after it is released. Exit marks the process as ended, closes the handles, waits
// for outstanding requests and then drops the reference that Create handed out. The memory goes
// with the last Dereference, which may come later than Exit.
constexpr kernel::PoolTag kProcessTag = kernel::MakePoolTag("KsPr");
constexpr kernel::PoolTag kRegionTag = kernel::MakePoolTag("KsRg");
constexpr kernel::PoolTag kEventTag = kernel::MakePoolTag("KsEv");
constexpr uint64_t kGranularity = 0x10000;  // allocation granularity: 64 KiB

// Ids run 4, 8, 12 and so on; the atomic add gives processes created at the same time different
// ids.
std::atomic<uint32_t> g_nextProcessId{4};
thread_local UserProcess* t_currentProcess = nullptr;

}  // namespace

// One mapping. The size is kept as the caller gave it, not rounded to 64 KiB, so Translate refuses
// bytes past the real end. The host memory belongs to the caller: removing a region frees this
// record alone.
struct UserProcess::Region {
  kernel::ListEntry link;
  uint64_t userAddress;
  uint64_t size;
  uint32_t access;
  uint8_t* host;
};

UserProcess* UserProcess::Create(Bitness bitness) {
  auto* process = kernel::PoolNew<UserProcess>(kProcessTag, bitness);
  if (process == nullptr) return nullptr;
  process->m_handles = static_cast<HandleEntry*>(
      kernel::AllocatePool(sizeof(HandleEntry) * kMaxHandles, kProcessTag));
  if (process->m_handles == nullptr) {
    kernel::PoolDelete(process, kProcessTag);
    return nullptr;
  }
  return process;
}

// A 32-bit process starts at 64 KiB and a 64-bit one at 4 GiB, so address 0 is never mapped and
// UserAddressOf can return 0 for "not found".
UserProcess::UserProcess(Bitness bitness)
    : m_bitness(bitness),
      m_id(g_nextProcessId.fetch_add(4)),
      m_baseUserAddress(bitness == Bitness::Bits32 ? kGranularity : 0x100000000ull) {}

// Frees the records of regions still mapped, without the lock, since the last reference is gone.
// Handles are not closed here; Exit does that before it gives up the process's own reference.
UserProcess::~UserProcess() {
  while (!kernel::IsListEmpty(&m_regions)) {
    kernel::ListEntry* entry = kernel::RemoveHeadList(&m_regions);
    kernel::PoolDelete(KERNEL_CONTAINING_RECORD(entry, Region, link), kRegionTag);
  }
  kernel::FreePool(m_handles, kProcessTag);
}

void DestroyProcess(UserProcess* process) { kernel::PoolDelete(process, kProcessTag); }

void UserProcess::Reference() { m_references.fetch_add(1); }

// fetch_sub returns the count before the subtraction, so 1 means this was the last reference. The
// caller must not touch the process afterwards.
void UserProcess::Dereference() {
  if (m_references.fetch_sub(1) == 1) DestroyProcess(this);
}

NTSTATUS UserProcess::MapRegion(void* host, size_t size, uint32_t access,
                                uint64_t* userAddress) {
  if (host == nullptr || size == 0 || access == 0) return STATUS_INVALID_PARAMETER;
  // Rounds up to whole granules: 1 byte takes 0x10000 and 0x10001 bytes take 0x20000.
  const uint64_t span = (uint64_t(size) + kGranularity - 1) / kGranularity * kGranularity;
  // A size near the top of 64 bits wraps in the rounding and yields a small span, which this
  // catches.
  if (span < size) return STATUS_NO_MEMORY;
  auto* region = kernel::PoolNew<Region>(kRegionTag);
  if (region == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  region->size = size;
  region->access = access;
  region->host = static_cast<uint8_t*>(host);
  kernel::SpinLockGuard guard(m_lock);
  // First fit in address order, every region followed by a hole of one granule, so that
  // addresses of regions unmapped are used again: a process that maps a buffer for every
  // request never runs out of its (2 GiB, for a 32-bit process) address space.
  uint64_t base = m_baseUserAddress;
  kernel::ListEntry* next = m_regions.Flink;
  for (; next != &m_regions; next = next->Flink) {
    const Region* other = KERNEL_CONTAINING_RECORD(next, Region, link);
    // The gap must hold the new region and the free granule after it. With base 0x10000 and the
    // next region at 0x30000, the gap is 0x20000, so a span of 0x10000 fits exactly; a span of
    // 0x20000 needs 0x30000 and moves on.
    if (other->userAddress >= base && other->userAddress - base >= span + kGranularity) break;
    const uint64_t otherSpan = (other->size + kGranularity - 1) / kGranularity * kGranularity;
    // The next candidate lies one free granule past this region: a 100-byte region at 0x10000
    // spans 0x10000, so the search goes on at 0x30000.
    const uint64_t after = other->userAddress + otherSpan + kGranularity;
    if (after > base) base = after;
  }
  // The free granule must also fit below the highest address. In a 32-bit process a one-granule
  // region can start at 0x7FFD0000 at the latest, as its hole then ends at 0x7FFEFFFF. The second
  // test catches a span so large that the sum wraps.
  if (base + span + kGranularity - 1 > HighestUserAddress() || base + span < base) {
    kernel::PoolDelete(region, kRegionTag);
    return STATUS_NO_MEMORY;
  }
  region->userAddress = base;
  // When the search found no gap, next is the list head, and inserting before the head appends at
  // the end.
  kernel::InsertTailList(next, &region->link);  // before next: the list stays in address order
  *userAddress = base;
  return STATUS_SUCCESS;
}

// Matches the start address alone; an address inside a region does not count. The record is
// unlinked under the lock and freed after it is released.
NTSTATUS UserProcess::UnmapRegion(uint64_t userAddress) {
  Region* found = nullptr;
  {
    kernel::SpinLockGuard guard(m_lock);
    for (kernel::ListEntry* e = m_regions.Flink; e != &m_regions; e = e->Flink) {
      Region* region = KERNEL_CONTAINING_RECORD(e, Region, link);
      if (region->userAddress == userAddress) {
        kernel::RemoveEntryList(e);
        found = region;
        break;
      }
    }
  }
  if (found == nullptr) return STATUS_INVALID_PARAMETER;
  kernel::PoolDelete(found, kRegionTag);
  return STATUS_SUCCESS;
}

void* UserProcess::Translate(uint64_t userAddress, uint64_t length, uint32_t access) const {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "user address translation");
  if (length == 0) return nullptr;
  // Works with the last byte rather than the end, so the wrap and limit tests need no extra case
  // for a range that ends at the very top.
  const uint64_t last = userAddress + length - 1;
  if (last < userAddress || last > HighestUserAddress()) return nullptr;  // wraps or kernel
  kernel::SpinLockGuard guard(m_lock);
  for (kernel::ListEntry* e = m_regions.Flink; e != &m_regions; e = e->Flink) {
    const Region* region = KERNEL_CONTAINING_RECORD(e, Region, link);
    // For a 100-byte region at 0x10000, offset 90 with length 10 gives a last offset of 99 and
    // passes; length 11 gives 100 and fails. A range that runs from one region into another fails
    // too, even if both grant access.
    if (userAddress < region->userAddress || last - region->userAddress >= region->size) {
      continue;
    }
    const uint32_t rights = access & (kAccessRead | kAccessWrite);
    // Regions do not overlap, so once the range is found here a missing right ends the search.
    if ((region->access & rights) != rights) return nullptr;
    if ((access & kAccessLock) != 0 && (region->access & kAccessTransient) != 0) return nullptr;
    return region->host + (userAddress - region->userAddress);
  }
  return nullptr;
}

// Host memory mapped more than once yields its lowest user address, because the list is in address
// order.
uint64_t UserProcess::UserAddressOf(const void* host) const {
  const auto* bytes = static_cast<const uint8_t*>(host);
  kernel::SpinLockGuard guard(m_lock);
  for (kernel::ListEntry* e = m_regions.Flink; e != &m_regions; e = e->Flink) {
    const Region* region = KERNEL_CONTAINING_RECORD(e, Region, link);
    if (bytes >= region->host && bytes < region->host + region->size) {
      return region->userAddress + uint64_t(bytes - region->host);
    }
  }
  return 0;
}

// Handle 4 is index 0, 8 is index 1 and 4096 is index 1023. Zero, a value that is no multiple of 4
// and anything above the table give kMaxHandles, which callers must test before they index.
uint32_t UserProcess::HandleIndex(uint64_t handle) {
  if (handle == 0 || (handle & 3) != 0 || handle / 4 > kMaxHandles) return kMaxHandles;
  return uint32_t(handle / 4 - 1);
}

// Success hands the object to the table. On failure the caller still owns it and must release it,
// as CreateEvent does.
NTSTATUS UserProcess::InsertHandle(HandleKind kind, void* object, CloseRoutine close,
                                   uint64_t* handle, uint64_t wanted) {
  const uint32_t wantedIndex = wanted != 0 ? HandleIndex(wanted) : kMaxHandles;
  if (wanted != 0 && wantedIndex >= kMaxHandles) return STATUS_INVALID_PARAMETER;
  kernel::SpinLockGuard guard(m_lock);
  // Tested under the same lock that Exit holds to set the flag, so an insert either comes before
  // the sweep or is refused.
  if (m_exited.load()) return STATUS_PROCESS_IS_TERMINATING;
  if (wanted != 0) {
    if (m_handles[wantedIndex].kind != HandleKind::Free) return STATUS_INVALID_PARAMETER;
    m_handles[wantedIndex] = HandleEntry{kind, object, close};
    *handle = wanted;
    return STATUS_SUCCESS;
  }
  for (uint32_t i = 0; i < kMaxHandles; ++i) {
    if (m_handles[i].kind != HandleKind::Free) continue;
    m_handles[i] = HandleEntry{kind, object, close};
    *handle = uint64_t(i + 1) * 4;
    return STATUS_SUCCESS;
  }
  return STATUS_INSUFFICIENT_RESOURCES;
}

void* UserProcess::LookupHandle(uint64_t handle, HandleKind kind) const {
  const uint32_t index = HandleIndex(handle);
  if (index >= kMaxHandles) return nullptr;
  kernel::SpinLockGuard guard(m_lock);
  return m_handles[index].kind == kind ? m_handles[index].object : nullptr;
}

void* UserProcess::ReferenceHandle(uint64_t handle, HandleKind kind,
                                   void (*reference)(void* object)) const {
  const uint32_t index = HandleIndex(handle);
  if (index >= kMaxHandles) return nullptr;
  kernel::SpinLockGuard guard(m_lock);
  if (m_handles[index].kind != kind) return nullptr;
  // CloseHandle empties the slot under this lock before it releases the object, so the object is
  // still alive when its count goes up.
  reference(m_handles[index].object);
  return m_handles[index].object;
}

NTSTATUS UserProcess::CreateEvent(kernel::EventType type, bool signalled, uint64_t* handle,
                                  uint64_t wanted) {
  auto* event = kernel::PoolNew<EventObject>(kEventTag, type, signalled);
  if (event == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The event's initial reference becomes the table's. No close routine is given because
  // CloseHandle drops events through DereferenceObject.
  const NTSTATUS status = InsertHandle(HandleKind::Event, event, nullptr, handle, wanted);
  if (!NT_SUCCESS(status)) kernel::PoolDelete(event, kEventTag);
  return status;
}

NTSTATUS UserProcess::CloseHandle(uint64_t handle) {
  const uint32_t index = HandleIndex(handle);
  if (index >= kMaxHandles) return STATUS_INVALID_HANDLE;
  HandleEntry entry;
  {
    kernel::SpinLockGuard guard(m_lock);
    entry = m_handles[index];
    if (entry.kind == HandleKind::Free) return STATUS_INVALID_HANDLE;
    // Emptying the slot under the lock makes a second close of the handle fail instead of
    // releasing the object twice. The release itself waits until the lock is dropped, as a close
    // routine may do much more than count.
    m_handles[index] = HandleEntry{HandleKind::Free, nullptr, nullptr};
  }
  if (entry.kind == HandleKind::Event) {
    DereferenceObject(static_cast<EventObject*>(entry.object));
  } else if (entry.close != nullptr) {
    entry.close(this, entry.object);
  }
  return STATUS_SUCCESS;
}

NTSTATUS UserProcess::SetEvent(uint64_t handle) {
  kernel::Event* event = nullptr;
  NTSTATUS status = ReferenceEvent(handle, &event);
  if (!NT_SUCCESS(status)) return status;
  // The reference keeps the event alive if another thread closes the handle now. The table lock is
  // not held, since a relayed event also writes to its descriptor here.
  event->Set();
  DereferenceObject(event);
  return STATUS_SUCCESS;
}

NTSTATUS UserProcess::ResetEvent(uint64_t handle) {
  kernel::Event* event = nullptr;
  NTSTATUS status = ReferenceEvent(handle, &event);
  if (!NT_SUCCESS(status)) return status;
  event->Clear();
  DereferenceObject(event);
  return STATUS_SUCCESS;
}

// Runs when the last reference goes, not when the handle closes, so a driver still holding the
// event can go on signalling through the descriptor.
EventObject::~EventObject() {
  if (relayDescriptor >= 0) (void)::close(relayDescriptor);
}

namespace {

// Set of a relayed event: one write of a count of 1 to its descriptor. The descriptor is
// non-blocking, and a counter that cannot take more is signalled already. A Clear or Reset
// empties the counter: the client must not wake for a signal the driver took back (a stream
// that starts over clears its half events).
void RelaySignal(kernel::Event* event, bool signalled) {
  // The downcast holds because RelayEvent installs this hook on events from the handle table,
  // which are EventObjects.
  const int descriptor = static_cast<EventObject*>(event)->relayDescriptor;
  if (descriptor < 0) return;
  uint64_t count = 1;
  if (signalled) {
    if (std::atomic<uint64_t>* setNs = static_cast<EventObject*>(event)->relaySetNs) {
      // Stored before the write, so a client woken by the descriptor finds the time of this set or
      // of a later one.
      setNs->store(uint64_t(kernel::SteadyClockNs()), std::memory_order_release);
    }
    (void)!::write(descriptor, &count, sizeof count);
  } else {
    (void)!::read(descriptor, &count, sizeof count);
  }
}

}  // namespace

// The descriptor changes owner on success alone; after any error the caller still has to close it.
NTSTATUS UserProcess::RelayEvent(uint64_t handle, int descriptor, std::atomic<uint64_t>* setNs,
                                 std::shared_ptr<void> setNsOwner) {
  if (descriptor < 0) return STATUS_INVALID_PARAMETER;
  kernel::Event* event = nullptr;
  const NTSTATUS status = ReferenceEvent(handle, &event);
  if (!NT_SUCCESS(status)) return status == STATUS_OBJECT_TYPE_MISMATCH ? STATUS_INVALID_HANDLE : status;
  auto* object = static_cast<EventObject*>(event);
  NTSTATUS result = STATUS_INVALID_PARAMETER;
  if (object->relayDescriptor < 0) {
    object->relayDescriptor = descriptor;
    object->relaySetNs = setNs;
    object->relaySetNsOwner = std::move(setNsOwner);
    // The hook goes in last: from here a Set on another thread can run RelaySignal, which reads
    // the fields filled above.
    object->SetSignalHook(&RelaySignal);
    result = STATUS_SUCCESS;
  }
  DereferenceObject(event);
  return result;
}

NTSTATUS UserProcess::ReferenceEvent(uint64_t handle, kernel::Event** event) {
  *event = nullptr;
  const uint32_t index = HandleIndex(handle);
  if (index >= kMaxHandles) return STATUS_INVALID_HANDLE;
  kernel::SpinLockGuard guard(m_lock);
  const HandleEntry& entry = m_handles[index];
  if (entry.kind == HandleKind::Free) return STATUS_INVALID_HANDLE;
  // A file handle gets its own status here; RelayEvent turns it into STATUS_INVALID_HANDLE for its
  // callers.
  if (entry.kind != HandleKind::Event) return STATUS_OBJECT_TYPE_MISMATCH;
  auto* object = static_cast<EventObject*>(entry.object);
  object->references.fetch_add(1);
  *event = object;
  return STATUS_SUCCESS;
}

// To be called once per process, since it drops the reference that Create handed out. The order
// matters: bar new handles, close the old ones, wait for requests, then count locked pages.
ProcessExitReport UserProcess::Exit(LockedPagesAtExit lockedPages) {
  kernel::AssertIrqlPassive("process exit");
  ProcessExitReport report;
  {
    // From here no handle is added, so none lands in a slot the sweep below has passed.
    kernel::SpinLockGuard guard(m_lock);
    m_exited.store(true);
  }
  for (uint32_t i = 0; i < kMaxHandles; ++i) {
    HandleEntry entry;
    {
      kernel::SpinLockGuard guard(m_lock);
      entry = m_handles[i];
    }
    if (entry.kind == HandleKind::Free) continue;
    // The table itself accounts for one reference, so a count above 1 means someone else still
    // holds the event. It has to be read before the close gives the table's reference back.
    if (entry.kind == HandleKind::Event &&
        static_cast<EventObject*>(entry.object)->references.load() > 1) {
      ++report.referencedObjects;
    }
    (void)CloseHandle(uint64_t(i + 1) * 4);  // a handle of the table closes
  }
  // As on the platform, the address space goes only once the I/O the closes cancelled has
  // completed: a driver completes a cancelled request when it lets go of its buffers, which
  // may be a little later (from its DPC). Pages locked after that are the driver's fault.
  const uint64_t deadline = kernel::QueryInterruptTime() + uint64_t(kExitRequestWaitMs) * 10'000;
  for (;;) {
    // Clearing comes before the count is read. A request that finishes after the read sets the
    // event again and ends the wait; with the steps swapped, the clear could wipe out that signal
    // and the wait would run to the deadline.
    m_requestsDone.Clear();
    if (m_requests.load() == 0) break;
    const uint64_t now = kernel::QueryInterruptTime();
    if (now >= deadline) break;
    // A negative timeout is relative to now, by the NT convention.
    const int64_t timeout = -int64_t(deadline - now);
    if (m_requestsDone.Wait(&timeout) == STATUS_TIMEOUT) break;
  }
  report.requestsHeld = uint32_t(std::max<int32_t>(m_requests.load(), 0));
  if (report.requestsHeld != 0) {
    kernel::DbgPrint("ks: process %u exited while the driver holds %u of its requests\n", m_id,
                     report.requestsHeld);
  }
  report.lockedPages = uint64_t(m_lockedPages.load());
  if (report.lockedPages != 0 && lockedPages == LockedPagesAtExit::Report) {
    kernel::DbgPrint("ks: process %u exited with %llu pages locked\n", m_id,
                     static_cast<unsigned long long>(report.lockedPages));
  } else if (report.lockedPages != 0) {
    kernel::ReportViolation(kernel::Violation::ObjectInUse,
                            "PROCESS_HAS_LOCKED_PAGES: process %u exited with %llu pages locked",
                            m_id, static_cast<unsigned long long>(report.lockedPages));
  }
  if (report.referencedObjects != 0) {
    kernel::DbgPrint("ks: process %u exited while the driver holds references on %u of its "
                       "events\n", m_id, report.referencedObjects);
  }
  // This may destroy the process, so no member is used after it; the report is a local copy.
  Dereference();
  return report;
}

void UserProcess::RequestFinished() {
  // Only the change from 1 to 0 signals, and only once exit has begun. If the count reached zero
  // before that, Exit reads zero itself and does not wait.
  if (m_requests.fetch_sub(1) == 1 && m_exited.load()) m_requestsDone.Set();
}

NTSTATUS ReferenceEventByHandle(UserProcess* process, uint64_t handle, uint32_t desiredAccess,
                                kernel::Event** event) {
  kernel::AssertIrqlAtMost(APC_LEVEL, "ObReferenceObjectByHandle");
  *event = nullptr;
  if (process == nullptr) process = CurrentProcess();
  if (process == nullptr) return STATUS_INVALID_HANDLE;
  // Access bits other than these two are refused before the handle is looked at; a request for no
  // access passes.
  if ((desiredAccess & ~(EVENT_MODIFY_STATE | SYNCHRONIZE)) != 0) return STATUS_ACCESS_DENIED;
  return process->ReferenceEvent(handle, event);
}

void DereferenceObject(kernel::Event* event) {
  auto* object = static_cast<EventObject*>(event);
  // Deletes as EventObject, so that its destructor runs and closes a relay descriptor.
  if (object->references.fetch_sub(1) == 1) kernel::PoolDelete(object, kEventTag);
}

UserProcess* CurrentProcess() { return t_currentProcess; }

// Saves the previous process so that contexts nest: entering B inside A brings A back when B's
// scope ends. No reference is taken, so the caller must keep the process alive for the whole
// scope, and the scope must end on the thread that began it.
ScopedProcessContext::ScopedProcessContext(UserProcess* process)
    : m_previous(t_currentProcess) {
  t_currentProcess = process;
}

ScopedProcessContext::~ScopedProcessContext() { t_currentProcess = m_previous; }

}  // namespace ks
