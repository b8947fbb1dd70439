// SpinLock.cpp: spin locks with recursion and order checks; see SpinLock.h.
//
// Order check: lock classes are numbered on first use (by name, so one literal in several
// files is one class). A bit matrix records "class A was held while class B was taken".
// Taking B while holding A is fine when that edge is known; a new edge is accepted only
// when no path B -> ... -> A exists, else it is an inversion. A try-acquisition adds no
// edge and is not checked (it cannot wait), but counts as held for what is taken under it.
// The fast path, inline in SpinLock.h, tests the classes of every lock held at once: the
// thread keeps a mask of them, and each class a word of the classes known to come before it
// (g_lockOrderBefore, the transpose of the matrix for the first 63 classes). Only an
// acquisition under a lock whose order to this one was never seen runs the full check,
// which learns the new order or reports the inversion, exactly as the first time.
#include "platform/kernel/SpinLock.h"

#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

namespace detail {
constinit std::atomic<uint64_t> g_lockOrderAfter[kLockOrderWords][kMaxLockClasses] = {};
constinit std::atomic<uint64_t> g_lockOrderBefore[kMaxLockClasses + 2] = {};
constinit thread_local ThreadLocks t_locks;
}  // namespace detail

namespace {

using detail::kMaskedClasses;
using detail::kMaxLockClasses;
using detail::kNotLookedUp;
using detail::kUnclassed;
using detail::LockOrderKnown;

uint64_t MaskBitOf(int classId) {
  return classId < kMaskedClasses ? uint64_t(1) << classId : detail::kUnmaskedClassBit;
}

// Records "from held while to taken" in the matrix and in the fast path's word. Called
// with the class lock held.
void LearnOrder(int from, int to) {
  detail::g_lockOrderAfter[to / 64][from].fetch_or(uint64_t(1) << (to % 64),
                                                   std::memory_order_relaxed);
  if (from < kMaskedClasses) {
    detail::g_lockOrderBefore[to].fetch_or(uint64_t(1) << from, std::memory_order_relaxed);
  }
}

// A class's own bit in its word: two instances of one class may nest.
void AllowNesting(int classId) {
  if (classId < kMaskedClasses) {
    detail::g_lockOrderBefore[classId].fetch_or(uint64_t(1) << classId,
                                               std::memory_order_relaxed);
  }
}

// The class names, numbered on first use. Constant-initialised and trivially destructible,
// so that it is there for every static constructor and destructor that takes a lock.
struct ClassNames {
  std::mutex lock;
  const char* names[kMaxLockClasses] = {};
  int count = 0;
};
constinit ClassNames g_classes;
static_assert(std::is_trivially_destructible_v<ClassNames>);

int ClassIdOf(const char* name) {
  std::lock_guard<std::mutex> guard(g_classes.lock);
  for (int i = 0; i < g_classes.count; ++i) {
    if (g_classes.names[i] == name || strcmp(g_classes.names[i], name) == 0) return i;
  }
  if (g_classes.count == kMaxLockClasses) return kUnclassed;
  g_classes.names[g_classes.count] = name;
  AllowNesting(g_classes.count);
  return g_classes.count++;
}

// Depth-first search for a path from -> to. Called with the class lock held.
bool Reachable(int from, int to) {
  bool seen[kMaxLockClasses] = {};
  int stack[kMaxLockClasses];
  int top = 0;
  stack[top++] = from;
  seen[from] = true;
  while (top > 0) {
    int node = stack[--top];
    if (node == to) return true;
    for (int next = 0; next < g_classes.count; ++next) {
      if (!seen[next] && LockOrderKnown(node, next)) {
        seen[next] = true;
        stack[top++] = next;
      }
    }
  }
  return false;
}

}  // namespace

void SpinLock::CheckOrder(int heldClass, int newClass, const SpinLock& held) const {
  bool inverted;
  {
    std::lock_guard<std::mutex> guard(g_classes.lock);
    inverted = Reachable(newClass, heldClass);
    if (!inverted) LearnOrder(heldClass, newClass);
  }
  if (inverted) {
    ReportViolation(Violation::LockOrder, "'%s' taken while holding '%s'; earlier '%s' was held "
                    "while taking '%s'", m_className, held.ClassName(), m_className,
                    held.ClassName());
  }
}

void SpinLock::ReportRecursion() const {
  ReportViolation(Violation::LockRecursion, "'%s' acquired again by its holder", m_className);
}

void SpinLock::ReportNotHeld() const {
  ReportViolation(Violation::LockNotHeld, "'%s' released by a thread that does not hold it",
                  m_className);
}

bool SpinLock::CheckHeldLocks(detail::ThreadLocks& t) const {
  if (m_owner.load(std::memory_order_relaxed) == &t) {
    ReportRecursion();
    return false;
  }
  const int classId = ClassId();
  for (int i = 1; i <= t.count; ++i) {
    const SpinLock& held = *t.locks[i];
    const int heldClass = held.ClassId();
    if (heldClass == classId || heldClass == kUnclassed || classId == kUnclassed) continue;
    if (!LockOrderKnown(heldClass, classId)) CheckOrder(heldClass, classId, held);
  }
  return true;
}

namespace {

struct SpinWaitObservation {
  std::atomic<ScopedSpinWaitObserver::Observer> observer{nullptr};
  std::atomic<void*> context{nullptr};
};

SpinWaitObservation& Observation() {
  static SpinWaitObservation observation;  // trivially destructible
  return observation;
}

}  // namespace

ScopedSpinWaitObserver::ScopedSpinWaitObserver(Observer observer, void* context) {
  Observation().context.store(context);
  Observation().observer.store(observer);
}

ScopedSpinWaitObserver::~ScopedSpinWaitObserver() {
  Observation().observer.store(nullptr);
  Observation().context.store(nullptr);
}

bool SpinLock::Spin(const void* self) {
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ReportRecursion();
    return false;
  }
  // A real-time DPC thread that preempted an ordinary holder on this processor, or a holder
  // of a lower rank kept to it, must let the holder run (SpinBackoff).
  SpinBackoff backoff;
  const void* expected = nullptr;
  bool told = false;
  while (!m_owner.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
    // Told once the lock is seen held by another thread (a weak exchange may also fail on
    // a free lock).
    if (expected != nullptr && !told) {
      told = true;
      if (auto observer = Observation().observer.load(std::memory_order_acquire)) {
        observer(this, Observation().context.load());
      }
    }
    expected = nullptr;
    backoff.Pause();
  }
  return true;
}

// Released out of order (or not on the list, past its bound): removed where it is, and the
// masks of the entries above it taken again from the list, so that a class another lock
// still holds keeps its bit.
bool SpinLock::GiveUnlisted(detail::ThreadLocks& t) const {
  if (m_owner.load(std::memory_order_relaxed) != &t) {
    ReportNotHeld();
    return false;
  }
  for (int i = t.count; i >= 1; --i) {
    if (t.locks[i] != this) continue;
    for (int j = i; j < t.count; ++j) {
      t.locks[j] = t.locks[j + 1];
      t.masks[j] = t.masks[j - 1] | t.locks[j]->ClassBit();
    }
    --t.count;
    break;
  }
  return true;
}

int SpinLock::ClassId() const {
  const int id = int(m_orderBefore.load(std::memory_order_relaxed) - detail::g_lockOrderBefore);
  if (id != kNotLookedUp) return id;
  const int found = ClassIdOf(m_className);
  m_classBit.store(MaskBitOf(found), std::memory_order_relaxed);
  m_orderBefore.store(&detail::g_lockOrderBefore[found], std::memory_order_relaxed);
  return found;
}

void ResetLockOrderHistory() {
  std::lock_guard<std::mutex> guard(g_classes.lock);
  for (auto& row : detail::g_lockOrderAfter) {
    for (auto& word : row) word.store(0, std::memory_order_relaxed);
  }
  for (auto& word : detail::g_lockOrderBefore) word.store(0, std::memory_order_relaxed);
  for (int id = 0; id < g_classes.count; ++id) AllowNesting(id);
}

bool SpinLock::TryAcquireAtDpcLevel() {
  AssertIrqlDispatch("spin lock try-acquisition at DPC level");
  detail::ThreadLocks& t = detail::t_locks;
  const void* expected = nullptr;
  if (!m_owner.compare_exchange_strong(expected, &t, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    return false;
  }
  // A try never waits, so it cannot close a deadlock cycle: it is not checked against the
  // locks held and teaches no order. Locks taken while it is held still learn theirs.
  Push(t, t.count, t.masks[t.count] | ClassBit());
  return true;
}

void SpinLock::ReportNotHeldHere() const {
  ReportViolation(Violation::LockNotHeld, "'%s' expected to be held", m_className);
}

}  // namespace kernel
