// RemoveLock.cpp: the remove lock; see RemoveLock.h.
#include "platform/kernel/RemoveLock.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

void RemoveLock::Initialize(PoolTag /*allocateTag*/, uint32_t /*maxLockedMinutes*/,
                            uint32_t highWatermark) {
  m_ioCount.store(1);
  m_removed.store(false);
  m_highWatermark = highWatermark;
  // A notification event stays signalled, so a final release that comes before the wait in
  // ReleaseAndWait is not missed.
  m_removeEvent.Initialize(NotificationEvent, false);
}

// Acquire counts before it reads the removal flag, so the count is undone here through Release,
// which wakes the remover if this was the last one out.
NTSTATUS RemoveLock::Refuse() {
  Release();
  return STATUS_DELETE_PENDING;
}

void RemoveLock::ReportAboveWatermark(int32_t outstanding) const {
  ReportViolation(Violation::RemoveLock, "remove lock %p: %d acquisitions outstanding, more "
                  "than the high watermark %u", static_cast<const void*>(this), outstanding,
                  m_highWatermark);
}

void RemoveLock::LastReleased(int32_t count) {
  // On a fresh lock a stray release takes the count from 1 to 0 with removal not started; adding 1
  // restores the bias.
  if (count < 0 || !m_removed.load()) {
    m_ioCount.fetch_add(1);
    ReportViolation(Violation::RemoveLock, "remove lock %p released more often than acquired",
                    static_cast<void*>(this));
    return;
  }
  if (count == 0) m_removeEvent.Set();
}

void RemoveLock::ReleaseAndWait(const void* /*tag*/) {
  AssertIrqlPassive("remove lock release-and-wait");
  // The flag is set before the count drops, or a last release reaching 0 would be reported as
  // unmatched.
  if (m_removed.exchange(true)) {
    ReportViolation(Violation::RemoveLock, "remove lock %p: release-and-wait called twice",
                    static_cast<void*>(this));
    return;
  }
  // Give back the caller's acquisition, then the lock's own bias; the count reaches 0 once
  // every other holder has released.
  m_ioCount.fetch_sub(1);
  // With one other holder the count goes 3, 2, 1 and the wait follows; with none it ends at 0.
  int32_t left = m_ioCount.fetch_sub(1) - 1;
  if (left < 0) {
    m_ioCount.fetch_add(-left);
    ReportViolation(Violation::RemoveLock, "remove lock %p: release-and-wait by a caller that "
                    "holds no acquisition", static_cast<void*>(this));
    return;
  }
  if (left > 0) (void)m_removeEvent.Wait();
}

int32_t RemoveLock::OutstandingAcquisitions() const {
  return m_ioCount.load() - (m_removed.load() ? 0 : 1);
}

}  // namespace kernel
