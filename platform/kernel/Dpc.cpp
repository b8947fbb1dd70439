// Dpc.cpp: DPC objects over the executive's DPC queue; see Dpc.h.
#include "platform/kernel/Dpc.h"

#include "platform/kernel/ExecutiveCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

using detail::Core;
using detail::TheCore;

Dpc::~Dpc() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  if (core.RemoveDpc(*this)) {
    ReportViolation(Violation::ObjectInUse, "DPC %p destroyed while queued",
                    static_cast<void*>(this));
  }
}

void Dpc::Initialize(Routine routine, void* context) {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // Taking the DPC off the queue comes before the new routine and context are stored, all under
  // one lock, so a queued entry can't run the new routine with arguments meant for the old one.
  if (core.RemoveDpc(*this)) {
    ReportViolation(Violation::ObjectInUse, "DPC %p initialised while queued",
                    static_cast<void*>(this));
  }
  m_routine = routine;
  m_context = context;
}

bool Dpc::Insert(void* argument1, void* argument2) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "DPC insertion");
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  return core.InsertDpc(*this, argument1, argument2);
}

bool Dpc::Remove() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  return core.RemoveDpc(*this);
}

bool Dpc::IsQueued() const {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // The lock orders this read against inserts and removals, but the answer can be out of date once
  // the lock drops.
  return m_queued;
}

void FlushQueuedDpcs() {
  AssertIrqlPassive("FlushQueuedDpcs");
  // Reached above PASSIVE_LEVEL only if the assertion returns; the flush then gives up without
  // waiting.
  if (CurrentIrql() != PASSIVE_LEVEL) return;
  Core& core = TheCore();
  detail::DispatcherHeld held(core.lock);
  if (core.FlushDone(core.dpcSequence)) return;
  detail::Waiter waiter;
  waiter.isFlush = true;
  // Fixed under the same lock hold as the check above, so later inserts don't extend the wait:
  // with dpcSequence at 7, the target stays 7 even if more DPCs are queued meanwhile.
  waiter.flushTarget = core.dpcSequence;
  waiter.thread = CurrentThreadToken();
  ++core.flushWaiters;
  core.Block(held, waiter);
  --core.flushWaiters;
}

}  // namespace kernel
