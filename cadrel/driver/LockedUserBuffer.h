// LockedUserBuffer.h: a range of a user process's memory that the driver keeps locked and
// mapped, so that it can read or write it later from any thread, at DISPATCH_LEVEL too (the
// direct clients' half buffers, MIDI read buffers and MIDI write buffers).
//
// Lock runs in the caller's process context (a property handler) at PASSIVE_LEVEL: it
// describes the range with an MDL, probes and locks it as user memory for the access
// asked for, and takes its system address. The range must lie wholly in the process's
// user memory with that access; anything else (a kernel address, an unmapped or read-only
// page for a write, a range that wraps) fails and keeps nothing. Unlock gives the pages
// back and frees the MDL, up to DISPATCH_LEVEL; an unlocked buffer is all zeros.
// The record is plain: its owner guards it with its own lock where several threads reach it.
#pragma once

#include <cstdint>

#include "platform/kernel/Status.h"
#include "platform/ks/Mdl.h"

namespace cadrel {

struct LockedUserBuffer {
  ks::Mdl* mdl = nullptr;
  uint8_t* address = nullptr;  // the system address while locked

  bool IsLocked() const { return mdl != nullptr; }
  // STATUS_INSUFFICIENT_RESOURCES when no MDL can be had; the probe's status
  // (STATUS_ACCESS_VIOLATION) when the range cannot be locked. A buffer already locked is
  // STATUS_INVALID_DEVICE_STATE. PASSIVE_LEVEL, in the owning process's context.
  [[nodiscard]] NTSTATUS Lock(uint64_t userAddress, uint32_t bytes, ks::LockOperation operation);
  // Nothing when not locked. Up to DISPATCH_LEVEL.
  void Unlock();
};

}  // namespace cadrel
