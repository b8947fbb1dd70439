// SpinLock.h: the kernel's spin locks, classic and in-stack queued.
// Implements: acquire (raising to DISPATCH_LEVEL), release (restoring the saved level),
// acquire and release at DISPATCH_LEVEL, try-acquire at DISPATCH_LEVEL, and the in-stack
// queued form with its handle. Locks are not recursive, as on the platform.
// Enforces (every build, every test run): a thread that takes a lock it already holds is
// reported (Violation::LockRecursion) instead of deadlocking; each lock has a class name,
// and taking class B while holding class A after B was once held while taking A is
// reported (Violation::LockOrder), lockdep-style; a try-acquisition, which never waits, is
// neither checked nor recorded as an order; releasing a lock the thread does not hold is
// reported (Violation::LockNotHeld). Two instances of one class may nest.
// Leaves out: interrupt spin locks, queued spin locks by number.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Irql.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace kernel {

class SpinLock;

namespace detail {
// The order check's classes and the matrix of orders learned: bit b % 64 of
// g_lockOrderAfter[b / 64][a] says class a was held while class b was taken. Word-major, so
// that the first 64 classes' words (every class a program of this size has) share a few cache
// lines: the check touches little memory that a cold cache must fetch.
inline constexpr int kMaxLockClasses = 256;
inline constexpr int kLockOrderWords = kMaxLockClasses / 64;
extern std::atomic<uint64_t> g_lockOrderAfter[kLockOrderWords][kMaxLockClasses];
inline bool LockOrderKnown(int from, int to) {
  return (g_lockOrderAfter[to / 64][from].load(std::memory_order_relaxed) >> (to % 64)) & 1;
}

// The locks the current thread holds, innermost last; its address is the thread's token.
// Every program links the kernel layer statically, so the initial-exec model reaches it with
// one segment-relative address, and it needs no initialisation check.
inline constexpr int kMaxHeldLocks = 32;
struct HeldLock {
  const SpinLock* lock = nullptr;
  int classId = 0;
};
struct ThreadLocks {
  HeldLock held[kMaxHeldLocks] = {};
  int count = 0;
};
__attribute__((tls_model("initial-exec"))) extern constinit thread_local ThreadLocks t_locks;
}  // namespace detail

class CAPABILITY("spin lock") SpinLock {
 public:
  // className names the lock's class in reports and in the order check; it must outlive
  // the lock (a string literal).
  explicit constexpr SpinLock(const char* className = "spin lock") : m_className(className) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Raises to DISPATCH_LEVEL and takes the lock; returns the level to restore.
  [[nodiscard]] KIRQL Acquire() ACQUIRE() {
    const KIRQL old = RaiseToDispatch();
    Take();
    return old;
  }
  void Release(KIRQL oldIrql) RELEASE() {
    Give();
    LowerIrql(oldIrql);
  }

  // For callers already at DISPATCH_LEVEL.
  void AcquireAtDpcLevel() ACQUIRE() {
    AssertIrqlDispatch("spin lock acquisition at DPC level");
    Take();
  }
  void ReleaseFromDpcLevel() RELEASE() { Give(); }
  // Takes the lock if it is free; never spins. Caller is at DISPATCH_LEVEL.
  [[nodiscard]] bool TryAcquireAtDpcLevel() TRY_ACQUIRE(true);

  bool IsHeldByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == &detail::t_locks;
  }
  // Reports Violation::LockNotHeld unless the current thread holds the lock.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
    if (!IsHeldByCurrentThread()) [[unlikely]] ReportNotHeldHere();
  }
  const char* ClassName() const { return m_className; }

 private:
  // The checks and the acquisition inline: the recursion check, one relaxed bit test per
  // held lock of another class (an order already learned), the compare-exchange, the push on
  // the thread's held list; releasing the innermost lock pops it. Whatever else (a first
  // use, a new order, a wait, a report) is out of line.
  void Take() {
    detail::ThreadLocks& t = detail::t_locks;
    if (m_owner.load(std::memory_order_relaxed) == &t) [[unlikely]] {
      ReportRecursion();
      return;  // only reached under a capture; the lock stays held once
    }
    int classId = m_classId.load(std::memory_order_relaxed);
    if (classId == -2) [[unlikely]] classId = LookUpClassId();
    for (int i = 0; i < t.count; ++i) {
      const int heldClass = t.held[i].classId;
      if (heldClass == classId || heldClass < 0 || classId < 0) continue;
      if (!detail::LockOrderKnown(heldClass, classId)) [[unlikely]] {
        CheckOrder(heldClass, classId, *t.held[i].lock);
      }
    }
    const void* expected = nullptr;
    if (!m_owner.compare_exchange_weak(expected, &t, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[unlikely]] {
      Spin(&t);
    }
    if (t.count < detail::kMaxHeldLocks) t.held[t.count++] = detail::HeldLock{this, classId};
  }
  void Give() {
    detail::ThreadLocks& t = detail::t_locks;
    if (m_owner.load(std::memory_order_relaxed) != &t) [[unlikely]] {
      ReportNotHeld();
      return;
    }
    if (t.count > 0 && t.held[t.count - 1].lock == this) {
      --t.count;
    } else {
      ForgetHeld(t);
    }
    m_owner.store(nullptr, std::memory_order_release);
  }
  int ClassId() const;
  [[gnu::cold]] int LookUpClassId() const;
  [[gnu::cold]] void ReportRecursion() const;
  [[gnu::cold]] void ReportNotHeld() const;
  [[gnu::cold]] void ReportNotHeldHere() const;
  [[gnu::cold]] void CheckOrder(int heldClass, int newClass, const SpinLock& held) const;
  void Spin(const void* self);
  void ForgetHeld(detail::ThreadLocks& t) const;

  std::atomic<const void*> m_owner{nullptr};  // token of the holding thread, or nullptr
  const char* m_className;
  mutable std::atomic<int> m_classId{-2};  // order-check class, looked up on first use
};

// The in-stack queue handle: where the caller keeps the saved level while it holds the
// lock.
struct LockQueueHandle {
  SpinLock* lock = nullptr;
  KIRQL oldIrql = PASSIVE_LEVEL;
};

inline void AcquireInStackQueuedSpinLock(SpinLock& lock, LockQueueHandle& handle)
    ACQUIRE(lock) {
  handle.lock = &lock;
  handle.oldIrql = lock.Acquire();
}
inline void ReleaseInStackQueuedSpinLock(LockQueueHandle& handle) NO_THREAD_SAFETY_ANALYSIS {
  handle.lock->Release(handle.oldIrql);
  handle.lock = nullptr;
}
inline void AcquireInStackQueuedSpinLockAtDpcLevel(SpinLock& lock, LockQueueHandle& handle)
    ACQUIRE(lock) {
  handle.lock = &lock;
  handle.oldIrql = DISPATCH_LEVEL;
  lock.AcquireAtDpcLevel();
}
inline void ReleaseInStackQueuedSpinLockFromDpcLevel(LockQueueHandle& handle)
    NO_THREAD_SAFETY_ANALYSIS {
  handle.lock->ReleaseFromDpcLevel();
  handle.lock = nullptr;
}

// Holds a lock for a scope, raising to DISPATCH_LEVEL (in-stack queued acquisition).
class SCOPED_CAPABILITY SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock& lock) ACQUIRE(lock) {
    AcquireInStackQueuedSpinLock(lock, m_handle);
  }
  ~SpinLockGuard() RELEASE() { ReleaseInStackQueuedSpinLock(m_handle); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  LockQueueHandle m_handle;
};

// Holds a lock for a scope; the caller is already at DISPATCH_LEVEL.
class SCOPED_CAPABILITY SpinLockGuardAtDpcLevel {
 public:
  explicit SpinLockGuardAtDpcLevel(SpinLock& lock) ACQUIRE(lock) : m_lock(lock) {
    m_lock.AcquireAtDpcLevel();
  }
  ~SpinLockGuardAtDpcLevel() RELEASE() { m_lock.ReleaseFromDpcLevel(); }
  SpinLockGuardAtDpcLevel(const SpinLockGuardAtDpcLevel&) = delete;
  SpinLockGuardAtDpcLevel& operator=(const SpinLockGuardAtDpcLevel&) = delete;

 private:
  SpinLock& m_lock;
};

// Identity of the current thread, comparable across threads (the platform's current
// thread pointer).
inline const void* CurrentThreadToken() { return &detail::t_locks; }

// Number of spin locks the current thread holds (tests check nothing leaks a lock).
inline int HeldSpinLockCount() { return detail::t_locks.count; }

// Forgets every lock order learned so far (tests that provoke an inversion on purpose).
void ResetLockOrderHistory();

}  // namespace kernel
