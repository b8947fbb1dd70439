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
// Adds, for tests that must show a race deterministically: ScopedSpinWaitObserver, told on
// a thread that finds a spin lock held by another thread, once per acquisition, before it
// spins: a test then knows that thread waits for the holder, without a time-out.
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
// The class of locks whose name found no room in the table (neither checked nor recorded),
// and the class of a lock not looked up yet.
inline constexpr int kUnclassed = kMaxLockClasses;
inline constexpr int kNotLookedUp = kMaxLockClasses + 1;
extern std::atomic<uint64_t> g_lockOrderAfter[kLockOrderWords][kMaxLockClasses];
inline bool LockOrderKnown(int from, int to) {
  return (g_lockOrderAfter[to / 64][from].load(std::memory_order_relaxed) >> (to % 64)) & 1;
}

// The same knowledge by the class taken, for the fast path: bit a of g_lockOrderBefore[b]
// says class a may be held while class b is taken (an order learned, or a == b: instances
// of one class may nest). Only the first kMaskedClasses classes have a bit of their own;
// every other class, and a lock not looked up yet, has the top bit, which no word ever has,
// so that whatever is taken under it gets the full check. The words of kUnclassed and
// kNotLookedUp stay 0.
inline constexpr int kMaskedClasses = 63;
inline constexpr uint64_t kUnmaskedClassBit = uint64_t(1) << kMaskedClasses;
extern std::atomic<uint64_t> g_lockOrderBefore[kMaxLockClasses + 2];

// The locks the current thread holds, innermost last, at 1..count (entry 0 holds nothing);
// its address is the thread's token. masks[i] has the class bits of the locks at 1..i, so
// the innermost entry's is the mask of everything held, and releasing it restores the mask
// with it.
// Every program links the kernel layer statically, so the initial-exec model reaches it with
// one segment-relative address, and it needs no initialisation check.
inline constexpr int kMaxHeldLocks = 32;
struct ThreadLocks {
  int count = 0;
  const SpinLock* locks[kMaxHeldLocks + 1] = {};
  uint64_t masks[kMaxHeldLocks + 1] = {};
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
  // The checks and the acquisition inline: one test of the held locks' classes against the
  // orders known for this lock's class (any lock held whose order to this one was never
  // seen sends the acquisition to the full check), the compare-exchange, the push on the
  // thread's held list; releasing the innermost lock pops it. Whatever else (a first use,
  // a new order, a recursion, a wait, a report) is out of line.
  void Take() {
    detail::ThreadLocks& t = detail::t_locks;
    const uint64_t bit = m_classBit.load(std::memory_order_relaxed);
    const int count = t.count;
    const uint64_t held = t.masks[count];
    const uint64_t known = m_orderBefore.load(std::memory_order_relaxed)->load(
        std::memory_order_relaxed);
    if ((held & ~known) != 0) [[unlikely]] {
      if (!CheckHeldLocks(t)) return;  // a recursion, reported: the lock stays held once
    }
    const void* expected = nullptr;
    if (!m_owner.compare_exchange_weak(expected, &t, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[unlikely]] {
      if (!Spin(&t)) return;
    }
    Push(t, count, held | bit);
  }
  // Past the list's bound a lock is held unrecorded, as an overflowing record would drop it.
  void Push(detail::ThreadLocks& t, int count, uint64_t mask) {
    if (count < detail::kMaxHeldLocks) {
      t.locks[count + 1] = this;
      t.masks[count + 1] = mask;
      t.count = count + 1;
    }
  }
  void Give() {
    detail::ThreadLocks& t = detail::t_locks;
    const int count = t.count;
    // The innermost lock on the list was pushed by this thread after it took it, so it is
    // this thread's; anything else is checked out of line. Entry 0 is never a lock.
    if (t.locks[count] == this) [[likely]] {
      t.count = count - 1;
    } else if (!GiveUnlisted(t)) {
      return;
    }
    m_owner.store(nullptr, std::memory_order_release);
  }
  // The class's bit in a held mask (the top bit until it is looked up).
  uint64_t ClassBit() const { return m_classBit.load(std::memory_order_relaxed); }
  // The order-check class, looked up on first use.
  int ClassId() const;
  // The order check against every lock held, learning new orders and reporting an
  // inversion; false when the thread holds this very lock (reported as a recursion).
  bool CheckHeldLocks(detail::ThreadLocks& t) const;
  // Release of a lock that is not the innermost one held: false (reported) when the thread
  // does not hold it.
  bool GiveUnlisted(detail::ThreadLocks& t) const;
  [[gnu::cold]] void ReportRecursion() const;
  [[gnu::cold]] void ReportNotHeld() const;
  [[gnu::cold]] void ReportNotHeldHere() const;
  [[gnu::cold]] void CheckOrder(int heldClass, int newClass, const SpinLock& held) const;
  // Waits for the lock; false when the thread holds it already (reported as a recursion).
  bool Spin(const void* self);

  std::atomic<const void*> m_owner{nullptr};  // token of the holding thread, or nullptr
  const char* m_className;
  // The class, looked up the first time the full check meets the lock: its bit in a held
  // mask and its word of orders known (&g_lockOrderBefore[class], which also names it).
  mutable std::atomic<uint64_t> m_classBit{detail::kUnmaskedClassBit};
  mutable std::atomic<const std::atomic<uint64_t>*> m_orderBefore{
      &detail::g_lockOrderBefore[detail::kNotLookedUp]};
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

// Installs an observer for its lifetime (one at a time; install and remove it while no other
// thread waits for a spin lock). The observer runs on the waiting thread at DISPATCH_LEVEL,
// holding nothing more than that thread held before; it must not take spin locks.
class ScopedSpinWaitObserver {
 public:
  using Observer = void (*)(const SpinLock* lock, void* context);
  ScopedSpinWaitObserver(Observer observer, void* context);
  ~ScopedSpinWaitObserver();
  ScopedSpinWaitObserver(const ScopedSpinWaitObserver&) = delete;
  ScopedSpinWaitObserver& operator=(const ScopedSpinWaitObserver&) = delete;
};

// Forgets every lock order learned so far (tests that provoke an inversion on purpose).
void ResetLockOrderHistory();

}  // namespace kernel
