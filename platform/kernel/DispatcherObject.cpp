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
  std::lock_guard<std::mutex> guard(core.lock);
  if (!IsListEmpty(&m_waitList)) {
    ReportViolation(Violation::ObjectInUse, "dispatcher object %p destroyed while threads wait "
                    "on it", static_cast<void*>(this));
    core.AbandonWaiters(*this);
  }
}

void DispatcherObject::Reinitialize(Kind kind, int32_t signalState) {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  if (!IsListEmpty(&m_waitList)) {
    ReportViolation(Violation::ObjectInUse, "dispatcher object %p initialised while threads "
                    "wait on it", static_cast<void*>(this));
    core.AbandonWaiters(*this);
  }
  m_kind = kind;
  m_signalState = signalState;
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
    std::unique_lock<std::mutex> held(core.lock);
    if (core.TrySatisfy(object, self)) {
      result = STATUS_SUCCESS;
    } else if (poll) {
      result = STATUS_TIMEOUT;
    } else {
      detail::Waiter waiter;
      waiter.object = &object;
      waiter.thread = self;
      waiter.deadline = timeout == nullptr ? detail::kNever : core.DeadlineOf(*timeout);
      waiter.followsClock = clock == WaitClock::Follows;
      result = core.Block(held, waiter);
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
  Core& core = TheCore();
  // Read before waking anyone: a waiter may free an event of its own (on its stack, say) as
  // soon as it wakes. An event with a hook is a counted object its setter holds.
  const SignalHook hook = m_signalHook;
  int32_t previous;
  {
    std::lock_guard<std::mutex> guard(core.lock);
    previous = m_signalState;
    m_signalState = 1;
    core.SignalWaiters(*this);
  }
  if (hook != nullptr) hook(this);
  return previous;
}

void Event::Clear() {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  m_signalState = 0;
}

int32_t Event::Reset() {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  int32_t previous = m_signalState;
  m_signalState = 0;
  return previous;
}

int32_t Event::ReadState() const {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  return m_signalState;
}

void KMutex::Initialize(uint32_t /*level*/) { Reinitialize(Kind::Mutex, 1); }

int32_t KMutex::Release() {
  AssertIrqlAtMost(DISPATCH_LEVEL, "release of a kernel mutex");
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  int32_t previous = m_signalState;
  if (m_signalState > 0 || m_owner != CurrentThreadToken()) {
    ReportViolation(Violation::Other, "kernel mutex %p released by a thread that does not own it",
                    static_cast<void*>(this));
    return previous;
  }
  --detail::MutexAcquisitionsOfThisThread();
  if (++m_signalState == 1) {
    m_owner = nullptr;
    core.SignalWaiters(*this);  // the first waiter, if any, becomes the owner
  }
  return previous;
}

bool KMutex::IsOwnedByCurrentThread() const {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  return m_signalState <= 0 && m_owner == CurrentThreadToken();
}

uint32_t KMutex::RecursionCount() const {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  return m_signalState > 0 ? 0 : uint32_t(1 - m_signalState);
}

}  // namespace kernel
