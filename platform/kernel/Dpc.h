// Dpc.h: deferred procedure calls, the kernel's way to run a routine soon at
// DISPATCH_LEVEL.
// Implements: initialise (routine and context), insert into the DPC queue with two
// arguments (refused while already queued), remove from the queue, and FlushQueuedDpcs,
// which returns once every DPC queued before the call has run, including those running on
// other threads.
// The record is the caller's (embedded in its owner, as a KDPC is); the executive links it
// into its queue and never allocates. The executive runs each DPC at DISPATCH_LEVEL, in
// queue order: in virtual time on a thread that waits or advances the clock, in real time on
// a DPC thread (Executive.h).
// Enforces: destroying or re-initialising a queued DPC is Violation::ObjectInUse (the DPC is
// taken off the queue so nothing runs on freed memory); a routine that returns at another
// IRQL or holding a spin lock is reported by the executive.
// Leaves out: importance, target processors, threaded DPCs.
#pragma once

#include <cstdint>

#include "platform/kernel/ListEntry.h"

namespace kernel {

namespace detail {
struct Core;
struct ExecutiveAccess;
}  // namespace detail

class Dpc {
 public:
  // Runs at DISPATCH_LEVEL. arguments 1 and 2 are those given to Insert (for a timer's DPC,
  // the low and high halves of the system time at expiry).
  using Routine = void (*)(Dpc* dpc, void* context, void* argument1, void* argument2);

  Dpc() = default;
  Dpc(Routine routine, void* context) : m_routine(routine), m_context(context) {}
  ~Dpc();
  Dpc(const Dpc&) = delete;
  Dpc& operator=(const Dpc&) = delete;

  void Initialize(Routine routine, void* context);

  // Queues the DPC; false (and nothing changes) when it is already queued. Any IRQL up to
  // DISPATCH_LEVEL. A DPC may insert itself again from its own routine.
  bool Insert(void* argument1 = nullptr, void* argument2 = nullptr);
  // Takes the DPC off the queue; false when it was not queued. A DPC already running is not
  // affected.
  bool Remove();
  bool IsQueued() const;

 private:
  friend struct detail::Core;
  friend struct detail::ExecutiveAccess;

  ListEntry m_link;  // in the executive's DPC queue
  Routine m_routine = nullptr;
  void* m_context = nullptr;
  void* m_argument1 = nullptr;
  void* m_argument2 = nullptr;
  uint64_t m_sequence = 0;  // insertion order, for FlushQueuedDpcs
  uint64_t m_insertedAt = 0;  // interrupt time of the insertion (real time only)
  bool m_queued = false;
};

// Waits until every DPC queued before the call has finished running. PASSIVE_LEVEL.
void FlushQueuedDpcs();

}  // namespace kernel
