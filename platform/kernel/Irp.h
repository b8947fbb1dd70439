// Irp.h: I/O request packets and the I/O manager's routines around them.
// Implements: allocation with a number of stack locations (pool, tag 'Irp ', so allocation
// can fail and be injected to fail), or an IRP made in the caller's own memory; the current
// and next stack location (major and minor function, I/O control code, arguments, interface
// queries); completion routines invoked on success, on error and on cancel, as the caller
// of SetCompletionRoutine asks; CallDriver, which hands the IRP to the next lower device's
// dispatch routine (which may complete it inside the call); CompleteRequest, which climbs
// the stack calling completion routines and stops at one that answers
// STATUS_MORE_PROCESSING_REQUIRED (the IRP then belongs to that driver again); cancel, with
// the cancel spin lock and cancel routines (which may complete the IRP inside the cancel
// call); mark pending and PendingReturned; reuse of a completed IRP; free.
// When completion climbs past the top stack location the I/O manager finishes the request:
// it copies IoStatus to UserIosb and sets UserEvent when they are given. An IRP allocated
// with AllocateIrp and completed to the top without them was lost by its driver (the
// platform would crash), which is reported.
// The stack location's layout is the platform's 64-bit one (72 bytes, parameters at offset
// 8), so Parameters.Others.Argument1 and Parameters.DeviceIoControl.IoControlCode can both be
// set on one location, as USB requests do.
// Enforces (Violation::IrpMisuse): completing an IRP that no driver holds (twice), completing
// with STATUS_PENDING, calling a driver with no stack location left, freeing or reusing an IRP
// that a driver still holds, and completion to the top of a driver-allocated IRP without a
// user event or status block.
// Leaves out: threaded IRPs and their APCs, associated IRPs, buffered-I/O copies, MDLs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Guid.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace kernel {

class Event;

struct IoStatusBlock {
  NTSTATUS Status = STATUS_SUCCESS;
  uintptr_t Information = 0;
};

struct FileObject {
  kernel::DeviceObject* DeviceObject = nullptr;
  void* FsContext = nullptr;
  void* FsContext2 = nullptr;
  FileObject* RelatedFileObject = nullptr;
};

// Control bits of a stack location.
inline constexpr uint8_t SL_PENDING_RETURNED = 0x01;
inline constexpr uint8_t SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr uint8_t SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr uint8_t SL_INVOKE_ON_ERROR = 0x80;

using IoCompletionRoutine = NTSTATUS (*)(DeviceObject* device, Irp* irp, void* context);
// Called with the cancel spin lock held (at DISPATCH_LEVEL); must release it with
// ReleaseCancelSpinLock(irp->CancelIrql).
using DriverCancelRoutine = void (*)(DeviceObject* device, Irp* irp);

struct IoStackLocation {
  uint8_t MajorFunction;
  uint8_t MinorFunction;
  uint8_t Flags;
  uint8_t Control;
  union {
    struct {
      alignas(8) uint32_t OutputBufferLength;
      alignas(8) uint32_t InputBufferLength;
      alignas(8) uint32_t IoControlCode;
      void* Type3InputBuffer;
    } DeviceIoControl;
    struct {
      const Guid* InterfaceType;
      uint16_t Size;
      uint16_t Version;
      void* Interface;
      void* InterfaceSpecificData;
    } QueryInterface;
    struct {
      void* Capabilities;
    } DeviceCapabilities;
    struct {
      alignas(8) uint32_t Type;
    } QueryDeviceRelations;
    struct {
      alignas(8) uint32_t SystemContext;
      alignas(8) uint32_t Type;    // 0 system power state, 1 device power state
      alignas(8) uint32_t State;
      alignas(8) uint32_t ShutdownType;
    } Power;
    struct {
      alignas(8) uint32_t Length;
      alignas(8) uint32_t Key;
      int64_t ByteOffset;
    } Read, Write;
    struct {
      void* Argument1;
      void* Argument2;
      void* Argument3;
      void* Argument4;
    } Others;
  } Parameters;
  kernel::DeviceObject* DeviceObject;
  kernel::FileObject* FileObject;
  IoCompletionRoutine CompletionRoutine;
  void* Context;
};
static_assert(sizeof(IoStackLocation) == 72);
static_assert(offsetof(IoStackLocation, Parameters) == 8);
static_assert(offsetof(IoStackLocation, Parameters.DeviceIoControl.IoControlCode) == 24);
static_assert(offsetof(IoStackLocation, DeviceObject) == 40);
static_assert(offsetof(IoStackLocation, CompletionRoutine) == 56);

struct Irp {
  IoStatusBlock IoStatus;
  // Set under the cancel spin lock; read without it by a driver that has just set its cancel
  // routine (the routine's exchange and this flag's store and load order a cancel that came
  // first against the routine, so it is not lost), hence atomic.
  std::atomic<bool> Cancel{false};
  KIRQL CancelIrql = PASSIVE_LEVEL;
  bool PendingReturned = false;
  uint8_t RequestorMode = 0;  // 0 kernel, 1 user
  int8_t StackCount = 0;
  int8_t CurrentLocation = 0;  // StackCount + 1 when no driver holds the IRP
  uint32_t Flags = 0;
  union {
    Irp* MasterIrp;
    void* SystemBuffer;
  } AssociatedIrp = {nullptr};
  void* UserBuffer = nullptr;
  void* MdlAddress = nullptr;
  IoStatusBlock* UserIosb = nullptr;  // filled when completion reaches the top
  Event* UserEvent = nullptr;         // set when completion reaches the top
  std::atomic<DriverCancelRoutine> CancelRoutine{nullptr};
  struct {
    struct {
      kernel::ListEntry ListEntry;  // for the driver that holds the IRP (its queues)
      void* DriverContext[4] = {};
      void* Thread = nullptr;  // the requesting user process (platform/ks), null for kernel IRPs
      IoStackLocation* CurrentStackLocation = nullptr;
    } Overlay;
  } Tail;

  // The stack locations follow the record; location 1 is the lowest driver's.
  IoStackLocation* StackLocations() { return reinterpret_cast<IoStackLocation*>(this + 1); }
};
static_assert(sizeof(Irp) % alignof(IoStackLocation) == 0);

// An IRP with stackSize locations (1 to 127), or nullptr when the pool refuses.
Irp* AllocateIrp(int8_t stackSize);
// Makes an IRP with stackSize locations in memory the caller owns (SizeOfIrp(stackSize)
// bytes, aligned as Irp), outside the pool; nullptr for a bad stack size. The caller lets the
// memory go once no driver holds the IRP, never through FreeIrp.
Irp* InitializeIrp(void* memory, int8_t stackSize);
// Frees an IRP that no driver holds (completed, or never sent). nullptr is ignored.
void FreeIrp(Irp* irp);
// Makes a completed IRP as new: every stack location zeroed, no driver holding it, not
// cancelled, IoStatus.Status = status.
void ReuseIrp(Irp* irp, NTSTATUS status);
// Allocated size of an IRP with stackSize locations.
constexpr size_t SizeOfIrp(int8_t stackSize) {
  return sizeof(Irp) + size_t(stackSize) * sizeof(IoStackLocation);
}

inline IoStackLocation* GetCurrentIrpStackLocation(Irp* irp) {
  return irp->Tail.Overlay.CurrentStackLocation;
}
inline IoStackLocation* GetNextIrpStackLocation(Irp* irp) {
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Copies the current location to the next, leaving out the completion routine.
void CopyCurrentIrpStackLocationToNext(Irp* irp);
// Lets the next lower driver use the current location (no completion routine of ours).
void SkipCurrentIrpStackLocation(Irp* irp);
// Sets the completion routine in the next location; it runs when the IRP completes with
// success / error, or after cancellation, as asked.
inline void SetCompletionRoutine(Irp* irp, IoCompletionRoutine routine, void* context,
                                 bool invokeOnSuccess, bool invokeOnError, bool invokeOnCancel) {
  IoStackLocation* next = GetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = uint8_t((invokeOnSuccess ? SL_INVOKE_ON_SUCCESS : 0) |
                          (invokeOnError ? SL_INVOKE_ON_ERROR : 0) |
                          (invokeOnCancel ? SL_INVOKE_ON_CANCEL : 0));
}
// Marks the current location pending: the dispatch routine will return STATUS_PENDING.
inline void MarkIrpPending(Irp* irp) {
  GetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

// Moves to the next location and calls device's dispatch routine for its major function.
// Returns what the routine returns. Up to DISPATCH_LEVEL.
NTSTATUS CallDriver(DeviceObject* device, Irp* irp);
// Completes the IRP held at its current location: climbs the stack, calling completion
// routines. Up to DISPATCH_LEVEL.
void CompleteRequest(Irp* irp, int8_t priorityBoost = 0);

// Marks the IRP cancelled and calls its cancel routine, if one is set, with the cancel spin
// lock held; true when a routine was called. Up to DISPATCH_LEVEL.
bool CancelIrp(Irp* irp);
// Sets (or clears, with nullptr) the cancel routine; returns the previous one. A driver about
// to complete an IRP it queued clears the routine first: nullptr back means a cancel is
// already under way and the cancel routine will complete it.
inline DriverCancelRoutine SetCancelRoutine(Irp* irp, DriverCancelRoutine routine) {
  return irp->CancelRoutine.exchange(routine);
}

namespace detail {
// Guards cancel routines against completion, as the platform's one global cancel lock does.
extern constinit SpinLock g_cancelLock;
}  // namespace detail
// The lock is taken here and given back by another function (a cancel routine, usually).
inline void AcquireCancelSpinLock(KIRQL* oldIrql) NO_THREAD_SAFETY_ANALYSIS {
  *oldIrql = detail::g_cancelLock.Acquire();
}
inline void ReleaseCancelSpinLock(KIRQL oldIrql) NO_THREAD_SAFETY_ANALYSIS {
  detail::g_cancelLock.Release(oldIrql);
}

}  // namespace kernel
