// DispatcherObject.cpp: waits, events and kernel mutexes over the executive's dispatcher
// lock; see DispatcherObject.h, Event.h and KMutex.h.
#include "platform/kernel/DispatcherObject.h"

#include <atomic>

#include "platform/kernel/Event.h"
#include "platform/kernel/ExecutiveCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

using detail::Core;
using detail::TheCore;

DispatcherObject::~DispatcherObject() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  if (!IsListEmpty(&m_waitList)) {
    ReportViolation(Violation::ObjectInUse, "dispatcher object %p destroyed while threads wait "
                    "on it", static_cast<void*>(this));
    core.AbandonWaiters(*this);
  }
}

void DispatcherObject::Reinitialize(Kind kind, int32_t signalState) {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  if (!IsListEmpty(&m_waitList)) {
    ReportViolation(Violation::ObjectInUse, "dispatcher object %p initialised while threads "
                    "wait on it", static_cast<void*>(this));
    core.AbandonWaiters(*this);
  }
  m_kind = kind;
  StoreSignalState(signalState);
  m_owner = nullptr;
}

NTSTATUS WaitForSingleObject(DispatcherObject& object, const int64_t* timeout, WaitClock clock) {
  bool poll = timeout != nullptr && *timeout == 0;
  if (!poll && CurrentIrql() > APC_LEVEL) {
    AssertIrqlAtMost(APC_LEVEL, "a wait with a time-out on a dispatcher object");
    poll = true;  // only reached under a violation capture: answer as a poll would
  }
  Core& core = TheCore();
  const void* self = CurrentThreadToken();
  NTSTATUS result;
  {
    detail::DispatcherHeld held(core.lock);
    if (core.TrySatisfy(object, self)) {
      result = STATUS_SUCCESS;
    } else if (poll) {
      result = STATUS_TIMEOUT;
    } else {
      // Counted as a wait before the second look: an event set without the lock between the
      // two looks is seen now, and one set later sees the wait and wakes it under the lock.
      // The count goes when the wait leaves the object's wait list (Core::Resolve), since
      // the object may be gone once the waiter runs again.
      object.m_word.fetch_add(DispatcherObject::kOneWait);
      if (core.TrySatisfy(object, self)) {
        object.m_word.fetch_sub(DispatcherObject::kOneWait);
        result = STATUS_SUCCESS;
      } else {
        detail::Waiter waiter;
        waiter.object = &object;
        waiter.thread = self;
        waiter.deadline = timeout == nullptr ? detail::kNever : core.DeadlineOf(*timeout);
        waiter.followsClock = clock == WaitClock::Follows;
        result = core.Block(held, waiter);
      }
    }
  }
  if (result == STATUS_SUCCESS && object.m_kind == DispatcherObject::Kind::Mutex) {
    ++detail::MutexAcquisitionsOfThisThread();
  }
  return result;
}

namespace {

struct SetInterception {
  std::atomic<ScopedEventSetInterceptor::Interceptor> interceptor{nullptr};
  std::atomic<void*> context{nullptr};
};

SetInterception& Interception() {
  static SetInterception interception;  // trivially destructible
  return interception;
}

}  // namespace

ScopedEventSetInterceptor::ScopedEventSetInterceptor(Interceptor interceptor, void* context) {
  Interception().context.store(context);
  Interception().interceptor.store(interceptor);
}

ScopedEventSetInterceptor::~ScopedEventSetInterceptor() {
  Interception().interceptor.store(nullptr);
  Interception().context.store(nullptr);
}

int32_t Event::Set() {
  if (auto interceptor = Interception().interceptor.load(std::memory_order_acquire)) {
    interceptor(this, Interception().context.load());
  }
  // Read before waking anyone: a waiter may free an event of its own (on its stack, say) as
  // soon as it wakes. An event with a hook is a counted object its setter holds.
  const SignalHook hook = m_signalHook;
  int32_t previous;
  // Nobody waits: the state changes in one step, after which the event is not touched.
  if (!StoreSignalStateUnwaited(1, previous)) {
    Core& core = TheCore();
    std::lock_guard<detail::DispatcherLock> guard(core.lock);
    previous = SignalState();
    StoreSignalState(1);
    core.SignalWaiters(*this);
  }
  if (hook != nullptr) hook(this, true);
  return previous;
}

void Event::Clear() { (void)Reset(); }

int32_t Event::Reset() {
  const SignalHook hook = m_signalHook;
  int32_t previous;
  if (!StoreSignalStateUnwaited(0, previous)) {
    Core& core = TheCore();
    std::lock_guard<detail::DispatcherLock> guard(core.lock);
    previous = SignalState();
    StoreSignalState(0);
  }
  if (hook != nullptr) hook(this, false);
  return previous;
}

int32_t Event::ReadState() const { return SignalState(); }

void KMutex::Initialize(uint32_t /*level*/) { Reinitialize(Kind::Mutex, 1); }

int32_t KMutex::Release() {
  AssertIrqlAtMost(DISPATCH_LEVEL, "release of a kernel mutex");
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  int32_t previous = SignalState();
  if (previous > 0 || m_owner != CurrentThreadToken()) {
    ReportViolation(Violation::Other, "kernel mutex %p released by a thread that does not own it",
                    static_cast<void*>(this));
    return previous;
  }
  --detail::MutexAcquisitionsOfThisThread();
  StoreSignalState(previous + 1);
  if (previous + 1 == 1) {
    m_owner = nullptr;
    core.SignalWaiters(*this);  // the first waiter, if any, becomes the owner
  }
  return previous;
}

bool KMutex::IsOwnedByCurrentThread() const {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  return SignalState() <= 0 && m_owner == CurrentThreadToken();
}

uint32_t KMutex::RecursionCount() const {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  const int32_t state = SignalState();
  return state > 0 ? 0 : uint32_t(1 - state);
}

}  // namespace kernel
