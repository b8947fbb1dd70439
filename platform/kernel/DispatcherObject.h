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

#include <atomic>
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

  DispatcherObject(Kind kind, int32_t signalState) : m_kind(kind), m_word(uint32_t(signalState)) {}
  ~DispatcherObject();

  // Re-initialisation of an object nobody waits on.
  void Reinitialize(Kind kind, int32_t signalState);

  // The signal state: > 0 signalled. A mutex: 1 free, 1 - n when its owner holds n
  // acquisitions.
  int32_t SignalState() const { return StateOf(m_word.load(std::memory_order_acquire)); }
  // Changes the signal state, keeping the count of waits. Under the dispatcher lock.
  void StoreSignalState(int32_t state) {
    uint64_t word = m_word.load(std::memory_order_relaxed);
    while (!m_word.compare_exchange_weak(word, WithState(word, state))) {
    }
  }
  // Sets the signal state without the dispatcher lock when no thread waits on the object
  // (nor is about to), so nobody can need waking; returns false, changing nothing, when one
  // does. previous receives the state before.
  bool StoreSignalStateUnwaited(int32_t state, int32_t& previous) {
    uint64_t word = m_word.load(std::memory_order_relaxed);
    do {
      if (WaitsOf(word) != 0) return false;
      previous = StateOf(word);
    } while (!m_word.compare_exchange_weak(word, WithState(word, state)));
    return true;
  }

  Kind m_kind;
  const void* m_owner = nullptr;  // mutex: owning thread

 private:
  friend struct detail::Core;
  friend struct detail::ExecutiveAccess;
  friend NTSTATUS WaitForSingleObject(DispatcherObject& object, const int64_t* timeout,
                                      WaitClock clock);
  static int32_t StateOf(uint64_t word) { return int32_t(uint32_t(word)); }
  static uint32_t WaitsOf(uint64_t word) { return uint32_t(word >> 32); }
  static uint64_t WithState(uint64_t word, int32_t state) {
    return (word & ~uint64_t(0xFFFFFFFF)) | uint32_t(state);
  }
  static constexpr uint64_t kOneWait = uint64_t(1) << 32;

  // The signal state (low half, signed) and the number of waits on the object, counted from
  // before a waiting thread's last look at the state until its wait is over (high half), in
  // one word: an event that nobody waits on is set and cleared by one atomic operation
  // without the dispatcher lock, and a wait that begins meanwhile sees the new state in its
  // second look, or the setter sees the wait and takes the lock to wake it.
  std::atomic<uint64_t> m_word;
  ListEntry m_waitList;  // detail::Waiter::objectLink, FIFO
};

// Waits until object is signalled. timeout: nullptr waits forever; otherwise 100 ns units,
// negative relative, positive an absolute system time, zero a poll (allowed at
// DISPATCH_LEVEL). Returns STATUS_SUCCESS or STATUS_TIMEOUT. A synchronization event is reset
// by the satisfied wait; a mutex becomes the caller's (again, if it already was).
NTSTATUS WaitForSingleObject(DispatcherObject& object, const int64_t* timeout = nullptr,
                             WaitClock clock = WaitClock::Moves);

}  // namespace kernel
