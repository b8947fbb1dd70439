// UserProcess.h: a user process as the kernel sees it: its address space, its bitness, its
// handle table, and the pages its callers' buffers have locked.
// Implements:
// - An address space of regions registered with access rights (read, write). A region is
//   host memory that the process sees at a user address the address space assigns: 64-bit
//   processes get addresses above 4 GiB (so a pointer cut to 32 bits misses), 32-bit
//   processes addresses below 2 GiB. Translating a user range gives the host memory only
//   when the range lies wholly inside one region with the access asked for, does not wrap
//   and stays below the highest user address (0x7FFFFFFEFFFF, or 0x7FFEFFFF for a 32-bit
//   process). This is also how a separate-process transport maps shared memory: the
//   address space does not care where the host memory comes from. A region marked
//   transient (memory of one request, such as a kernel host's copy of a buffer a request
//   carried) serves every translation but a page lock's.
// - A handle table (handles are multiples of 4, from 4) of events and of the I/O manager's
//   file objects. Events are counted objects: ReferenceObjectByHandle gives the driver a
//   reference that outlives the handle, DereferenceObject gives it back.
// - Locked-page accounting, fed by MDLs (Mdl.h).
// - Exit: no handle is added from its start; every handle is closed (file handles through
//   their close routine, which cancels their requests); the requests still out are waited
//   for (they complete when the driver lets go of them, at most kExitRequestWaitMs); pages
//   still locked then are PROCESS_HAS_LOCKED_PAGES, which the platform stops on, reported
//   as Violation::ObjectInUse; objects the driver still
//   references keep living and are counted in the exit report (the platform keeps them
//   until the driver lets go, and so does this layer).
// - The current process of a thread: set while the I/O manager dispatches a request in
//   its caller's context (ScopedProcessContext), so that MDL probes know whose address
//   space they look at. Work items, DPCs and timers run in no process.
// Enforces: probes at most at DISPATCH_LEVEL; the pool (tags 'KsPr', 'KsRg', 'KsEv').
// Bounds: 1024 handles per process; an exit waits at most kExitRequestWaitMs for requests.
// Leaves out: page protection changes, sections, security, handle inheritance, semaphores.
// Locks: ks.process (regions and handles), taken at DISPATCH_LEVEL, innermost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/kernel/Event.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"

namespace ks {

inline constexpr uint32_t PAGE_SIZE = 4096;
inline constexpr uint64_t kHighestUserAddress64 = 0x7FFFFFFEFFFF;
inline constexpr uint64_t kHighestUserAddress32 = 0x7FFEFFFF;
// How long an exit waits for the driver to complete the requests its closes cancelled.
inline constexpr uint32_t kExitRequestWaitMs = 5000;

// Access rights of a region and of a probe.
inline constexpr uint32_t kAccessRead = 0x1;
inline constexpr uint32_t kAccessWrite = 0x2;
// A region's mark: memory that lives only as long as one request (a kernel host's copy of a
// buffer a request carried), which no page lock may hold past it.
inline constexpr uint32_t kAccessTransient = 0x4;
// A probe's mark: a page lock asks, which a transient region refuses.
inline constexpr uint32_t kAccessLock = 0x8;

// The access right ReferenceObjectByHandle checks for events.
inline constexpr uint32_t EVENT_MODIFY_STATE = 0x0002;
inline constexpr uint32_t SYNCHRONIZE = 0x00100000;

enum class Bitness : uint8_t { Bits64, Bits32 };

// KPROCESSOR_MODE.
enum class ProcessorMode : uint8_t { KernelMode = 0, UserMode = 1 };

// A user event object: a kernel event with an object reference count.
class EventObject : public kernel::Event {
 public:
  EventObject(kernel::EventType type, bool signalled) : kernel::Event(type, signalled) {}
  ~EventObject();
  std::atomic<int32_t> references{1};
  // An event descriptor every Set also signals (-1: none); closed with the object.
  int relayDescriptor = -1;
  // Where every relayed Set first stores its time (steady clock, ns; null: nowhere), and
  // what keeps that memory mapped while the object lives.
  std::atomic<uint64_t>* relaySetNs = nullptr;
  std::shared_ptr<void> relaySetNsOwner;
};

enum class HandleKind : uint8_t { Free, Event, File };

// What an exit does about pages still locked once the requests were waited for: stop as the
// platform does (Violation::ObjectInUse, PROCESS_HAS_LOCKED_PAGES), or only report them, for
// a host that serves many processes and must not stop them all for one (the kernel host
// daemon reports the process and the pins that hold its requests).
enum class LockedPagesAtExit : uint8_t { Stop, Report };

// What exit found.
struct ProcessExitReport {
  uint64_t lockedPages = 0;          // pages still locked after every handle was closed
  uint32_t referencedObjects = 0;    // events the driver still held references on
  uint32_t requestsHeld = 0;         // requests the driver had not completed by the end of
                                     // the wait for them
};

class UserProcess {
 public:
  // A new process holding one reference (its own), or nullptr when the pool refuses.
  static UserProcess* Create(Bitness bitness);

  void Reference();
  void Dereference();

  Bitness GetBitness() const { return m_bitness; }
  bool Is32Bit() const { return m_bitness == Bitness::Bits32; }
  uint64_t HighestUserAddress() const {
    return Is32Bit() ? kHighestUserAddress32 : kHighestUserAddress64;
  }
  uint32_t Id() const { return m_id; }
  bool HasExited() const { return m_exited.load(); }

  // Makes size bytes of host memory visible at a new user address (aligned to 64 KiB, with
  // at least 64 KiB unmapped after it; the lowest such address, so that the addresses of
  // regions unmapped serve again). STATUS_INVALID_PARAMETER for an empty region,
  // STATUS_NO_MEMORY when the address space is full. Up to DISPATCH_LEVEL.
  [[nodiscard]] NTSTATUS MapRegion(void* host, size_t size, uint32_t access, uint64_t* userAddress);
  // Removes the region that starts at userAddress. STATUS_INVALID_PARAMETER when none does.
  [[nodiscard]] NTSTATUS UnmapRegion(uint64_t userAddress);
  // The host memory behind [userAddress, userAddress + length) when the whole range lies
  // inside one region with every right in access, else nullptr. A zero length is never
  // valid. Up to DISPATCH_LEVEL.
  // kAccessLock in access: only a region without kAccessTransient.
  void* Translate(uint64_t userAddress, uint64_t length, uint32_t access) const;
  // The user address of host memory inside a region, or 0.
  uint64_t UserAddressOf(const void* host) const;

  // Handles. CreateEvent: STATUS_INSUFFICIENT_RESOURCES when the pool or the table is full.
  // wanted: the handle the event is to have (0: the lowest free one); one that is taken or no
  // handle of the table gives STATUS_INVALID_PARAMETER.
  [[nodiscard]] NTSTATUS CreateEvent(kernel::EventType type, bool signalled, uint64_t* handle,
                                     uint64_t wanted = 0);
  // Puts a counted object of the I/O manager into the table; close runs when the handle is
  // closed (or the process exits).
  using CloseRoutine = void (*)(UserProcess* process, void* object);
  [[nodiscard]] NTSTATUS InsertHandle(HandleKind kind, void* object, CloseRoutine close,
                                      uint64_t* handle, uint64_t wanted = 0);
  // The object of a handle of the given kind, or nullptr (no reference is taken).
  void* LookupHandle(uint64_t handle, HandleKind kind) const;
  // The same with a reference taken by reference(object) while the table is locked, so a
  // close on another thread cannot free the object first (reference runs under a spin lock:
  // it only counts). Up to DISPATCH_LEVEL.
  void* ReferenceHandle(uint64_t handle, HandleKind kind, void (*reference)(void* object)) const;
  [[nodiscard]] NTSTATUS CloseHandle(uint64_t handle);
  // User-mode SetEvent/ResetEvent on a handle; STATUS_INVALID_HANDLE for anything else. Up
  // to DISPATCH_LEVEL (the I/O manager signals a request's event from its completion).
  [[nodiscard]] NTSTATUS SetEvent(uint64_t handle);
  [[nodiscard]] NTSTATUS ResetEvent(uint64_t handle);
  // From now on every Set of the event (by the driver or anyone) also adds 1 to descriptor,
  // an event descriptor (eventfd) another process waits on: how a kernel host hands a
  // driver's signal to a client in its own process. The event owns descriptor from then on
  // and closes it when the last reference goes, so a driver that sets the event after its
  // handle closed still writes to a live descriptor. STATUS_INVALID_HANDLE for a handle that
  // is not an event, STATUS_INVALID_PARAMETER when the event already relays.
  // setNs (kept alive by its owner): every relayed Set stores the time of the set there
  // (steady clock, ns) before it writes the descriptor, so that the waiting client can tell
  // how long it was ready before it woke.
  [[nodiscard]] NTSTATUS RelayEvent(uint64_t handle, int descriptor,
                                    std::atomic<uint64_t>* setNs = nullptr,
                                    std::shared_ptr<void> setNsOwner = {});

  // The I/O manager counts the process's requests from their start to their completion,
  // so that the exit can wait for them. Up to DISPATCH_LEVEL.
  void RequestStarted() { m_requests.fetch_add(1); }
  void RequestFinished();
  uint32_t OutstandingRequests() const { return uint32_t(m_requests.load()); }

  void AddLockedPages(int64_t pages) { m_lockedPages.fetch_add(pages); }
  int64_t LockedPages() const { return m_lockedPages.load(); }

  // Ends the process (PASSIVE_LEVEL): closes every handle, waits (bounded) for the requests
  // the closes cancelled, reports locked pages (as `lockedPages` says), drops the process's
  // own reference. The process may live on while MDLs or requests refer to it.
  ProcessExitReport Exit(LockedPagesAtExit lockedPages = LockedPagesAtExit::Stop);

  // Use Create and Dereference; public only for the pool's constructing helpers.
  explicit UserProcess(Bitness bitness);
  ~UserProcess();

 private:
  struct Region;
  struct HandleEntry {
    HandleKind kind;
    void* object;
    CloseRoutine close;
  };
  static constexpr uint32_t kMaxHandles = 1024;
  static uint32_t HandleIndex(uint64_t handle);
  // A referenced event of the table, at any IRQL up to DISPATCH_LEVEL.
  NTSTATUS ReferenceEvent(uint64_t handle, kernel::Event** event);
  friend void DestroyProcess(UserProcess* process);
  friend NTSTATUS ReferenceEventByHandle(UserProcess* process, uint64_t handle,
                                         uint32_t desiredAccess, kernel::Event** event);

  Bitness m_bitness;
  uint32_t m_id;
  std::atomic<int32_t> m_references{1};
  std::atomic<bool> m_exited{false};
  std::atomic<int64_t> m_lockedPages{0};
  std::atomic<int32_t> m_requests{0};
  kernel::Event m_requestsDone{kernel::NotificationEvent, false};  // set at 0 after exit
  mutable kernel::SpinLock m_lock{"ks.process"};
  kernel::ListEntry m_regions GUARDED_BY(m_lock);  // in address order
  const uint64_t m_baseUserAddress;  // the lowest address a region gets
  HandleEntry* m_handles = nullptr;  // kMaxHandles entries, pool
};

// ObReferenceObjectByHandle for events: a referenced event when handle names an event of
// process with desiredAccess, else STATUS_INVALID_HANDLE (or STATUS_OBJECT_TYPE_MISMATCH for
// a handle of another kind). A null process means the current one. Up to APC_LEVEL here
// (the platform allows PASSIVE_LEVEL and APC_LEVEL).
[[nodiscard]] NTSTATUS ReferenceEventByHandle(UserProcess* process, uint64_t handle,
                                              uint32_t desiredAccess, kernel::Event** event);
// ObDereferenceObject for an event from ReferenceEventByHandle. Up to DISPATCH_LEVEL.
void DereferenceObject(kernel::Event* event);

// The process whose context this thread runs in (nullptr: none, a system thread).
UserProcess* CurrentProcess();

// Runs the caller in process's context for its lifetime (the I/O manager's dispatch).
class ScopedProcessContext {
 public:
  explicit ScopedProcessContext(UserProcess* process);
  ~ScopedProcessContext();
  ScopedProcessContext(const ScopedProcessContext&) = delete;
  ScopedProcessContext& operator=(const ScopedProcessContext&) = delete;

 private:
  UserProcess* m_previous;
};

// Pages a user range spans.
constexpr uint64_t PagesSpanned(uint64_t address, uint64_t length) {
  return length == 0 ? 0 : ((address & (PAGE_SIZE - 1)) + length + PAGE_SIZE - 1) / PAGE_SIZE;
}

}  // namespace ks
