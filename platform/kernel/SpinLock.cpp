// SpinLock.cpp: spin locks with recursion and order checks; see SpinLock.h.
//
// Order check: lock classes are numbered on first use (by name, so one literal in several
// files is one class). A bit matrix records "class A was held while class B was taken".
// Taking B while holding A is fine when that edge is known; a new edge is accepted only
// when no path B -> ... -> A exists, else it is an inversion. A try-acquisition adds no
// edge and is not checked (it cannot wait), but counts as held for what is taken under it.
// The fast path, inline in SpinLock.h, is one relaxed bit test per lock of another class the
// thread holds.
#include "platform/kernel/SpinLock.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/kernel/Verifier.h"

namespace kernel {

namespace detail {
constinit std::atomic<uint64_t> g_lockOrderAfter[kLockOrderWords][kMaxLockClasses] = {};
constinit thread_local ThreadLocks t_locks;
}  // namespace detail

namespace {

using detail::kMaxLockClasses;
using detail::LockOrderKnown;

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
  if (g_classes.count == kMaxLockClasses) return -1;
  g_classes.names[g_classes.count] = name;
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
    if (!inverted) {
      detail::g_lockOrderAfter[newClass / 64][heldClass].fetch_or(uint64_t(1) << (newClass % 64),
                                                                  std::memory_order_relaxed);
    }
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

void SpinLock::Spin(const void* self) {
  const void* expected = nullptr;
  while (!m_owner.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
    expected = nullptr;
    std::this_thread::yield();
  }
}

// Released out of order (or not on the list, past its bound): removed where it is.
void SpinLock::ForgetHeld(detail::ThreadLocks& t) const {
  for (int i = t.count - 1; i >= 0; --i) {
    if (t.held[i].lock == this) {
      for (int j = i; j + 1 < t.count; ++j) t.held[j] = t.held[j + 1];
      --t.count;
      return;
    }
  }
}

int SpinLock::ClassId() const {
  const int id = m_classId.load(std::memory_order_relaxed);
  return id != -2 ? id : LookUpClassId();
}

int SpinLock::LookUpClassId() const {
  const int id = ClassIdOf(m_className);
  m_classId.store(id, std::memory_order_relaxed);
  return id;
}

void ResetLockOrderHistory() {
  std::lock_guard<std::mutex> guard(g_classes.lock);
  for (auto& row : detail::g_lockOrderAfter) {
    for (auto& word : row) word.store(0, std::memory_order_relaxed);
  }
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
  if (t.count < detail::kMaxHeldLocks) t.held[t.count++] = detail::HeldLock{this, ClassId()};
  return true;
}

void SpinLock::ReportNotHeldHere() const {
  ReportViolation(Violation::LockNotHeld, "'%s' expected to be held", m_className);
}

}  // namespace kernel
