// LockedUserBuffer.cpp: see LockedUserBuffer.h.
#include "cadrel/driver/LockedUserBuffer.h"

#include "platform/kernel/Irql.h"

namespace cadrel {

// Pins a range of user memory and maps it for the driver through an MDL. Lock undoes its finished
// steps in reverse when a later one fails, and fills the record only at the end, so a failed call
// leaves it unlocked.
NTSTATUS LockedUserBuffer::Lock(uint64_t userAddress, uint32_t bytes,
                                ks::LockOperation operation) {
  kernel::AssertIrqlPassive("LockedUserBuffer::Lock");
  if (IsLocked()) return STATUS_INVALID_DEVICE_STATE;
  ks::Mdl* described = ks::AllocateMdl(userAddress, bytes);
  if (described == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status =
      ks::ProbeAndLockPages(described, ks::ProcessorMode::UserMode, operation);
  if (!NT_SUCCESS(status)) {
    ks::FreeMdl(described);
    return status;
  }
  // The MDL's own system address when it has one, else a mapping of the locked pages.
  auto* mapped = static_cast<uint8_t*>(ks::GetSystemAddressForMdlSafe(described));
  if (mapped == nullptr) {
    ks::UnlockPages(described);
    ks::FreeMdl(described);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  mdl = described;
  address = mapped;
  return STATUS_SUCCESS;
}

void LockedUserBuffer::Unlock() {
  if (mdl == nullptr) return;
  // The pages are unlocked first because the MDL describes them; clearing both fields then makes a
  // repeated Unlock harmless.
  ks::UnlockPages(mdl);
  ks::FreeMdl(mdl);
  mdl = nullptr;
  address = nullptr;
}

}  // namespace cadrel
