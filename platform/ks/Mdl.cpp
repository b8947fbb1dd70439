// Mdl.cpp: MDLs over user address spaces; see Mdl.h.
#include "platform/ks/Mdl.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"

namespace ks {

namespace {
// Describes a range of a user process's memory and gives a driver a host pointer to it. The order
// is allocate, lock with the owning process current, use the system address, unlock, free.
// MDL_PAGES_LOCKED records whether the lock is held, and each later step tests it. While it is
// set, the MDL holds a reference on the process and its pages count as locked there.
constexpr kernel::PoolTag kMdlTag = kernel::MakePoolTag("KsMd");
}  // namespace

Mdl* AllocateMdl(uint64_t virtualAddress, uint32_t length) {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  if (length == 0) return nullptr;
  auto* mdl = kernel::PoolNew<Mdl>(kMdlTag);
  if (mdl == nullptr) return nullptr;
  // With 4096-byte pages, address 0x12345 splits into StartVa 0x12000 and ByteOffset 0x345.
  mdl->StartVa = virtualAddress & ~uint64_t(PAGE_SIZE - 1);
  mdl->ByteOffset = uint32_t(virtualAddress & (PAGE_SIZE - 1));
  mdl->ByteCount = length;
  return mdl;
}

NTSTATUS ProbeAndLockPages(Mdl* mdl, ProcessorMode mode, LockOperation operation) {
  kernel::AssertIrqlAtMost(APC_LEVEL, "MmProbeAndLockPages");
  if ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0) {
    kernel::ReportViolation(kernel::Violation::ObjectInUse, "MDL %p locked twice",
                            static_cast<void*>(mdl));
    return STATUS_INVALID_DEVICE_STATE;
  }
  UserProcess* process = CurrentProcess();
  if (mode != ProcessorMode::UserMode || process == nullptr) return STATUS_ACCESS_VIOLATION;
  // IoReadAccess only takes data out of the buffer, so read access is enough; other operations may
  // store into it and need write access too.
  const uint32_t access =
      operation == LockOperation::IoReadAccess ? kAccessRead : kAccessRead | kAccessWrite;
  void* host = process->Translate(MdlVirtualAddress(mdl), mdl->ByteCount, access | kAccessLock);
  if (host == nullptr) return STATUS_ACCESS_VIOLATION;
  // Taken only after the translation succeeds, so a failed lock leaves nothing to undo.
  process->Reference();
  process->AddLockedPages(int64_t(PagesSpanned(MdlVirtualAddress(mdl), mdl->ByteCount)));
  mdl->Process = process;
  mdl->MappedSystemVa = host;
  mdl->MdlFlags |= MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA;
  return STATUS_SUCCESS;
}

void* GetSystemAddressForMdlSafe(Mdl* mdl) {
  return (mdl->MdlFlags & MDL_PAGES_LOCKED) != 0 ? mdl->MappedSystemVa : nullptr;
}

void UnlockPages(Mdl* mdl) {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages");
  if ((mdl->MdlFlags & MDL_PAGES_LOCKED) == 0) {
    kernel::ReportViolation(kernel::Violation::ObjectInUse, "MDL %p unlocked while not locked",
                            static_cast<void*>(mdl));
    return;
  }
  // Recomputed from the MDL, so its address and length must not change while locked, or the
  // process's count drifts. The count is adjusted before the reference that keeps the process is
  // dropped.
  mdl->Process->AddLockedPages(-int64_t(PagesSpanned(MdlVirtualAddress(mdl), mdl->ByteCount)));
  mdl->Process->Dereference();
  mdl->Process = nullptr;
  mdl->MappedSystemVa = nullptr;
  mdl->MdlFlags &= uint16_t(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
}

void FreeMdl(Mdl* mdl) {
  if (mdl == nullptr) return;
  // A locked MDL stays allocated, since UnlockPages still needs its Process and range to give back
  // the reference and the count.
  if ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0) {
    kernel::ReportViolation(kernel::Violation::ObjectInUse, "MDL %p freed with its pages locked",
                            static_cast<void*>(mdl));
    return;
  }
  kernel::PoolDelete(mdl, kMdlTag);
}

}  // namespace ks
