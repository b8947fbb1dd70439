// Event.h: the kernel's event objects, notification and synchronization.
// Implements: initialise, set (returning the previous state), clear, reset, read state, and
// waits with time-outs (DispatcherObject.h). A notification event stays signalled and
// releases every waiter; a synchronization event releases one waiter and resets itself.
// Set, clear and read work at any IRQL up to DISPATCH_LEVEL; a wait with a time-out is
// PASSIVE_LEVEL (or APC_LEVEL) only.
// Leaves out: priority increments, the "wait follows" form of set, pulse.
// Adds, for tests that must show a race deterministically: ScopedEventSetInterceptor, called
// on the setting thread at the start of every Set, before the event changes state. It may
// block that thread while another one runs, which stands for a thread preempted right before
// it signals: the moment when code that does not wait for the signal gets ahead of it.
#pragma once

#include <cstdint>

#include "platform/kernel/DispatcherObject.h"

namespace kernel {

// The platform's EVENT_TYPE values.
enum EventType : uint32_t {
  NotificationEvent = 0,
  SynchronizationEvent = 1,
};

class Event : public DispatcherObject {
 public:
  explicit Event(EventType type = NotificationEvent, bool signalled = false)
      : DispatcherObject(KindOf(type), signalled ? 1 : 0) {}

  // Re-initialises an event that no thread waits on.
  void Initialize(EventType type, bool signalled) {
    Reinitialize(KindOf(type), signalled ? 1 : 0);
  }

  // Signals the event and returns the state it had before (0 or 1).
  int32_t Set();
  // Makes the event not signalled.
  void Clear();
  // Clear, returning the state it had before.
  int32_t Reset();
  int32_t ReadState() const;

  // Called after every Set (signalled true) and every Clear or Reset (false), outside the
  // dispatcher lock, at the caller's IRQL (up to DISPATCH_LEVEL): how an event's owner passes
  // the state on beyond this process (a kernel host relays a user event to its client, where
  // a signal the driver cleared must not stay). Set it before the event is shared; an event
  // with a hook must outlive every call (a counted object whose callers hold a reference).
  using SignalHook = void (*)(Event* event, bool signalled);
  void SetSignalHook(SignalHook hook) { m_signalHook = hook; }

  // WaitForSingleObject(*this, timeout, clock).
  NTSTATUS Wait(const int64_t* timeout = nullptr, WaitClock clock = WaitClock::Moves) {
    return WaitForSingleObject(*this, timeout, clock);
  }

 private:
  static Kind KindOf(EventType type) {
    return type == SynchronizationEvent ? Kind::SynchronizationEvent : Kind::NotificationEvent;
  }

  SignalHook m_signalHook = nullptr;
};

// Installs an interceptor for its lifetime (one at a time; install and remove it while no
// other thread sets events). The interceptor runs at the setter's IRQL with no kernel lock
// held by the kernel layer; it must not set events itself.
class ScopedEventSetInterceptor {
 public:
  using Interceptor = void (*)(Event* event, void* context);
  ScopedEventSetInterceptor(Interceptor interceptor, void* context);
  ~ScopedEventSetInterceptor();
  ScopedEventSetInterceptor(const ScopedEventSetInterceptor&) = delete;
  ScopedEventSetInterceptor& operator=(const ScopedEventSetInterceptor&) = delete;
};

}  // namespace kernel
