// SpinLock.cpp: spin locks with recursion and order checks; see SpinLock.h.
//
// Order check: lock classes are numbered on first use (by name, so one literal in several
// files is one class). A bit matrix records "class A was held while class B was taken".
// Taking B while holding A is fine when that edge is known; a new edge is accepted only
// when no path B -> ... -> A exists, else it is an inversion. A try-acquisition adds no
// edge and is not checked (it cannot wait), but counts as held for what is taken under it.
// The fast path is one relaxed bit test per lock of another class the thread holds.
#include "platform/kernel/SpinLock.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {

constexpr int kMaxClasses = 256;
constexpr int kMaxHeld = 32;
constexpr int kWords = kMaxClasses / 64;

struct OrderGraph {
  std::mutex lock;
  const char* names[kMaxClasses] = {};
  int count = 0;
  std::atomic<uint64_t> after[kMaxClasses][kWords] = {};  // after[a] has bit b: a then b
};

// Constant-initialised and trivially destructible, so that it is there for every static
// constructor and destructor that takes a lock, and reached without a guard check.
constinit OrderGraph g_graph;
static_assert(std::is_trivially_destructible_v<OrderGraph>);

OrderGraph& Graph() { return g_graph; }

struct HeldLock {
  const SpinLock* lock;
  int classId;
};

// The locks the current thread holds; its address is the thread's token. Programs link the
// kernel layer statically, so the initial-exec model applies.
struct ThreadLocks {
  HeldLock held[kMaxHeld];
  int count = 0;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadLocks t_locks;

int ClassIdOf(const char* name) {
  OrderGraph& g = Graph();
  std::lock_guard<std::mutex> guard(g.lock);
  for (int i = 0; i < g.count; ++i) {
    if (g.names[i] == name || strcmp(g.names[i], name) == 0) return i;
  }
  if (g.count == kMaxClasses) return -1;
  g.names[g.count] = name;
  return g.count++;
}

inline bool HasEdge(int from, int to) {
  return (g_graph.after[from][to / 64].load(std::memory_order_relaxed) >> (to % 64)) & 1;
}

// Depth-first search for a path from -> to. Called with the graph lock held.
bool Reachable(int from, int to) {
  bool seen[kMaxClasses] = {};
  int stack[kMaxClasses];
  int top = 0;
  stack[top++] = from;
  seen[from] = true;
  while (top > 0) {
    int node = stack[--top];
    if (node == to) return true;
    for (int next = 0; next < Graph().count; ++next) {
      if (!seen[next] && HasEdge(node, next)) {
        seen[next] = true;
        stack[top++] = next;
      }
    }
  }
  return false;
}

void CheckOrder(int heldClass, int newClass, const SpinLock& newLock, const char* heldName) {
  if (heldClass < 0 || newClass < 0 || heldClass == newClass) return;
  if (HasEdge(heldClass, newClass)) return;
  OrderGraph& g = Graph();
  bool inverted;
  {
    std::lock_guard<std::mutex> guard(g.lock);
    inverted = Reachable(newClass, heldClass);
    if (!inverted) {
      g.after[heldClass][newClass / 64].fetch_or(uint64_t(1) << (newClass % 64),
                                                 std::memory_order_relaxed);
    }
  }
  if (inverted) {
    ReportViolation(Violation::LockOrder, "'%s' taken while holding '%s'; earlier '%s' was held "
                    "while taking '%s'", newLock.ClassName(), heldName, newLock.ClassName(),
                    heldName);
  }
}

}  // namespace

const void* CurrentThreadToken() { return &t_locks; }

inline int SpinLock::ClassId() const {
  const int id = m_classId.load(std::memory_order_relaxed);
  return id != -2 ? id : LookUpClassId();
}

int SpinLock::LookUpClassId() const {
  const int id = ClassIdOf(m_className);
  m_classId.store(id, std::memory_order_relaxed);
  return id;
}

int HeldSpinLockCount() { return t_locks.count; }

void ResetLockOrderHistory() {
  OrderGraph& g = Graph();
  std::lock_guard<std::mutex> guard(g.lock);
  for (auto& row : g.after) {
    for (auto& word : row) word.store(0, std::memory_order_relaxed);
  }
}

// The fast path: one relaxed bit test per held lock of another class (an order already
// learned), then the acquisition itself.
void SpinLock::Take() {
  ThreadLocks& t = t_locks;
  const void* self = &t;
  if (m_owner.load(std::memory_order_relaxed) == self) [[unlikely]] {
    ReportViolation(Violation::LockRecursion, "'%s' acquired again by its holder", m_className);
    return;  // only reached under a capture; the lock stays held once
  }
  const int classId = ClassId();
  for (int i = 0; i < t.count; ++i) {
    const int heldClass = t.held[i].classId;
    if (heldClass == classId || heldClass < 0 || classId < 0) continue;
    if (!HasEdge(heldClass, classId)) [[unlikely]] {
      CheckOrder(heldClass, classId, *this, t.held[i].lock->ClassName());
    }
  }
  const void* expected = nullptr;
  while (!m_owner.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                        std::memory_order_relaxed)) [[unlikely]] {
    expected = nullptr;
    std::this_thread::yield();
  }
  if (t.count < kMaxHeld) t.held[t.count++] = HeldLock{this, classId};
}

void SpinLock::Give() {
  ThreadLocks& t = t_locks;
  if (m_owner.load(std::memory_order_relaxed) != &t) [[unlikely]] {
    ReportViolation(Violation::LockNotHeld, "'%s' released by a thread that does not hold it",
                    m_className);
    return;
  }
  for (int i = t.count - 1; i >= 0; --i) {
    if (t.held[i].lock == this) {
      for (int j = i; j + 1 < t.count; ++j) t.held[j] = t.held[j + 1];
      --t.count;
      break;
    }
  }
  m_owner.store(nullptr, std::memory_order_release);
}

bool SpinLock::TryAcquireAtDpcLevel() {
  AssertIrqlDispatch("spin lock try-acquisition at DPC level");
  ThreadLocks& t = t_locks;
  const void* expected = nullptr;
  if (!m_owner.compare_exchange_strong(expected, &t, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
    return false;
  }
  // A try never waits, so it cannot close a deadlock cycle: it is not checked against the
  // locks held and teaches no order. Locks taken while it is held still learn theirs.
  if (t.count < kMaxHeld) t.held[t.count++] = HeldLock{this, ClassId()};
  return true;
}

bool SpinLock::IsHeldByCurrentThread() const {
  return m_owner.load(std::memory_order_relaxed) == CurrentThreadToken();
}

void SpinLock::AssertHeld() const {
  if (!IsHeldByCurrentThread()) {
    ReportViolation(Violation::LockNotHeld, "'%s' expected to be held", m_className);
  }
}

}  // namespace kernel
