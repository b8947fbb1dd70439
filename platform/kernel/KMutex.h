// KMutex.h: the kernel's dispatcher mutex (not the fast or guarded mutex).
// Implements: initialise, acquire through a wait (with a time-out), release returning the
// previous state. The owning thread may acquire it again; it is free once every
// acquisition is released.
// Enforces: acquisition above APC_LEVEL (other than a poll) is Violation::IrqlTooHigh;
// releasing a mutex the thread does not own is Violation::Other (the platform stops with
// MUTEX_LEVEL_NUMBER / THREAD_NOT_MUTEX_OWNER); a work item or DPC that returns holding a
// mutex is reported by the executive.
// Leaves out: mutex levels (accepted and ignored), abandonment.
#pragma once

#include <cstdint>

#include "platform/kernel/DispatcherObject.h"

namespace kernel {

class KMutex : public DispatcherObject {
 public:
  KMutex() : DispatcherObject(Kind::Mutex, 1) {}

  // Re-initialises a mutex that nobody owns or waits on. level is ignored.
  void Initialize(uint32_t level = 0);

  // WaitForSingleObject(*this, timeout): STATUS_SUCCESS once the caller owns it.
  NTSTATUS Acquire(const int64_t* timeout = nullptr) { return WaitForSingleObject(*this, timeout); }
  // Gives back one acquisition; returns the state before (0 or less: owned). Up to
  // DISPATCH_LEVEL.
  int32_t Release();

  bool IsOwnedByCurrentThread() const;
  // Acquisitions held by the owner (0 when free).
  uint32_t RecursionCount() const;
};

// Holds a KMutex for a scope (acquired without time-out).
class KMutexGuard {
 public:
  explicit KMutexGuard(KMutex& mutex) : m_mutex(mutex) { (void)m_mutex.Acquire(); }
  ~KMutexGuard() { m_mutex.Release(); }
  KMutexGuard(const KMutexGuard&) = delete;
  KMutexGuard& operator=(const KMutexGuard&) = delete;

 private:
  KMutex& m_mutex;
};

}  // namespace kernel
