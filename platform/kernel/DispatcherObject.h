// DispatcherObject.h: what the kernel's waitable objects share, and the wait itself.
// Implements: the signal state and wait list of events and mutexes (Event.h, KMutex.h) and
// WaitForSingleObject with an optional time-out whose result tells a satisfied wait
// (STATUS_SUCCESS) from a timed-out one (STATUS_TIMEOUT).
// Enforces: a wait with a time-out other than zero (an infinite one included) above
// APC_LEVEL is Violation::IrqlTooHigh, and is then turned into a poll; destroying an object
// that a thread waits on is Violation::ObjectInUse.
// In virtual time (Executive.h) a waiting thread drives the executive itself until the
// object is signalled or the virtual time-out has passed, so a 5 s time-out costs
// microseconds. Leaves out: wait reasons, alertable waits, APCs, waits on several objects,
// waits on timers.
#pragma once

#include <cstdint>

#include "platform/kernel/ListEntry.h"
#include "platform/kernel/Status.h"

namespace kernel {

namespace detail {
struct Core;
struct ExecutiveAccess;
}  // namespace detail

// What a wait's time-out does to the virtual clock (Executive.h); in real time both kinds are
// the same wait.
//   Moves: the waiting thread drives the executive, and the clock jumps to the time-out when
//     nothing else is due before it.
//   Follows: while some thread paces the clock (Executive::BeginPacing), the time-out never
//     moves the clock; the wait ends when the object is signalled or when other threads' waits
//     have brought the clock to the time-out. For a service thread's idle wait between
//     passes, so that it does not make time pass while a streaming thread is busy outside any
//     wait. With no pacer, and for a work item, it moves the clock as Moves does.
enum class WaitClock : uint8_t { Moves, Follows };

class DispatcherObject {
 public:
  DispatcherObject(const DispatcherObject&) = delete;
  DispatcherObject& operator=(const DispatcherObject&) = delete;

 protected:
  enum class Kind : uint8_t { NotificationEvent, SynchronizationEvent, Mutex };

  DispatcherObject(Kind kind, int32_t signalState) : m_kind(kind), m_signalState(signalState) {}
  ~DispatcherObject();

  // Re-initialisation of an object nobody waits on.
  void Reinitialize(Kind kind, int32_t signalState);

  Kind m_kind;
  // > 0 signalled. A mutex: 1 free, 1 - n when its owner holds n acquisitions.
  int32_t m_signalState;
  const void* m_owner = nullptr;  // mutex: owning thread

 private:
  friend struct detail::Core;
  friend struct detail::ExecutiveAccess;
  friend NTSTATUS WaitForSingleObject(DispatcherObject& object, const int64_t* timeout,
                                      WaitClock clock);
  ListEntry m_waitList;  // detail::Waiter::objectLink, FIFO
};

// Waits until object is signalled. timeout: nullptr waits forever; otherwise 100 ns units,
// negative relative, positive an absolute system time, zero a poll (allowed at
// DISPATCH_LEVEL). Returns STATUS_SUCCESS or STATUS_TIMEOUT. A synchronization event is reset
// by the satisfied wait; a mutex becomes the caller's (again, if it already was).
NTSTATUS WaitForSingleObject(DispatcherObject& object, const int64_t* timeout = nullptr,
                             WaitClock clock = WaitClock::Moves);

}  // namespace kernel
