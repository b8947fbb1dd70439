// Verifier.h: reports of rule violations by driver code, as the platform's driver
// verifier would raise them: a wait or a paged allocation at DISPATCH_LEVEL, a spin lock
// taken twice by one thread or in an order that inverts an earlier one, a pool block freed
// with the wrong tag, and the like.
//
// By default a violation prints its text to stderr and aborts the process, so any test
// that provokes one fails. A test that means to provoke one installs a
// ScopedViolationCapture and reads what was reported instead.
#pragma once

#include <cstddef>

namespace kernel {

enum class Violation {
  IrqlTooHigh,        // waiting, blocking, paged memory or registry at DISPATCH_LEVEL
  IrqlNotLowered,     // lowering to a level above the current one, or a leaked raise
  LockRecursion,      // a thread acquires a spin lock it already holds
  LockOrder,          // two lock classes taken in both orders
  LockNotHeld,        // release or AssertHeld of a lock the thread does not hold
  PoolCorruption,     // a free of a block the pool does not know, or with another tag
  RemoveLock,         // a remove-lock rule broken (release without acquire, ...)
  ObjectInUse,        // a timer, DPC, work item, IRP or waited-on object freed or reused
                      // while the kernel still holds it
  IrpMisuse,          // an IRP completed twice, with STATUS_PENDING, or past its stack
  Deadlock,           // a wait that nothing can ever satisfy (virtual time cannot move)
  Other,
};

const char* ViolationName(Violation kind);

// Reports a violation. Does not return when no capture is installed.
void ReportViolation(Violation kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Collects violations on every thread while it lives instead of aborting.
class ScopedViolationCapture {
 public:
  ScopedViolationCapture();
  ~ScopedViolationCapture();
  ScopedViolationCapture(const ScopedViolationCapture&) = delete;
  ScopedViolationCapture& operator=(const ScopedViolationCapture&) = delete;

  size_t Count() const;
  size_t Count(Violation kind) const;
  // Text of the most recent violation ("" when none).
  const char* LastText() const;
  void Clear();

 private:
  ScopedViolationCapture* m_previous;
};

}  // namespace kernel
