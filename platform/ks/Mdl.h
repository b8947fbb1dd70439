// Mdl.h: memory descriptor lists, the way a driver reaches a user buffer outside the
// caller's context.
// Implements: allocate for a user range, probe and lock it in the current process
// (UserProcess.h) for read, write or modify access, map it to a system address, unlock,
// free. Probing succeeds only when the whole range lies inside the process's regions with
// the access asked for: an unmapped, read-only (for write), kernel or wrapping range fails
// with STATUS_ACCESS_VIOLATION, where the platform raises an exception that the driver's
// try/except turns into the same status. Locked pages are counted against the process
// until the MDL is unlocked, and the MDL holds a reference on the process meanwhile.
// Enforces: probing at most at APC_LEVEL and only in a process context (a DPC or work item
// has none), locking an MDL twice, freeing a locked MDL (Violation::ObjectInUse), the pool
// (tag 'KsMd').
// Leaves out: chained MDLs, partial MDLs, kernel-mode probes (a kernel buffer needs no
// MDL here), page frame numbers, mapping into user space.
#pragma once

#include <cstdint>

#include "platform/kernel/Status.h"
#include "platform/ks/UserProcess.h"

namespace ks {

// LOCK_OPERATION.
enum class LockOperation : uint8_t { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };

inline constexpr uint16_t MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr uint16_t MDL_PAGES_LOCKED = 0x0002;

struct Mdl {
  Mdl* Next;
  uint16_t MdlFlags;
  uint64_t StartVa;         // user address, page aligned
  uint32_t ByteOffset;      // offset of the buffer in its first page
  uint32_t ByteCount;
  void* MappedSystemVa;     // once locked
  UserProcess* Process;     // referenced while locked
};

// An MDL for the user range, or nullptr when the pool refuses or length is 0. Up to
// DISPATCH_LEVEL.
Mdl* AllocateMdl(uint64_t virtualAddress, uint32_t length);
// Locks the range in the current process. STATUS_ACCESS_VIOLATION as above; STATUS_INVALID
// _DEVICE_STATE for an MDL already locked.
[[nodiscard]] NTSTATUS ProbeAndLockPages(Mdl* mdl, ProcessorMode mode, LockOperation operation);
// The system address of a locked MDL (nullptr when it is not locked).
void* GetSystemAddressForMdlSafe(Mdl* mdl);
void UnlockPages(Mdl* mdl);
void FreeMdl(Mdl* mdl);

inline uint64_t MdlVirtualAddress(const Mdl* mdl) { return mdl->StartVa + mdl->ByteOffset; }

}  // namespace ks
