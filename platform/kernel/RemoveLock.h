// RemoveLock.h: the I/O manager's remove lock, which keeps a device from being removed
// while requests, timers or work items still use it.
// Implements: acquire (fails with STATUS_DELETE_PENDING once removal has started), release,
// and release-and-wait, which starts removal, gives back the caller's acquisition and blocks
// until every other acquisition has been released. Acquire and release work at any IRQL up
// to DISPATCH_LEVEL; release-and-wait at PASSIVE_LEVEL (in virtual time it drives the
// executive, so timers and work items that hold acquisitions run to their release).
// Enforces (Violation::RemoveLock): a release without an acquisition, release-and-wait
// twice, more acquisitions outstanding than the high watermark given to Initialize.
// Adds: the number of outstanding acquisitions, for tests.
// Leaves out: per-tag tracking and the locked-too-long check of checked builds (tags and the
// time limit are accepted and ignored).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Event.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Status.h"

namespace kernel {

class RemoveLock {
 public:
  RemoveLock() = default;
  RemoveLock(const RemoveLock&) = delete;
  RemoveLock& operator=(const RemoveLock&) = delete;

  // highWatermark 0: no limit.
  void Initialize(PoolTag allocateTag, uint32_t maxLockedMinutes, uint32_t highWatermark);

  // Inline: the checks, the count and the removal flag; what is rare is out of line.
  [[nodiscard]] NTSTATUS Acquire(const void* tag = nullptr) {
    AssertIrqlAtMost(DISPATCH_LEVEL, "remove lock acquisition");
    const int32_t count = m_ioCount.fetch_add(1) + 1;
    if (m_removed.load()) [[unlikely]] return Refuse();
    if (m_highWatermark != 0 && uint32_t(count - 1) > m_highWatermark) [[unlikely]] {
      ReportAboveWatermark(count - 1);
    }
    return STATUS_SUCCESS;
  }
  void Release(const void* tag = nullptr) {
    AssertIrqlAtMost(DISPATCH_LEVEL, "remove lock release");
    const int32_t count = m_ioCount.fetch_sub(1) - 1;
    if (count <= 0) [[unlikely]] LastReleased(count);
  }
  // The caller holds one acquisition, which this gives back.
  void ReleaseAndWait(const void* tag = nullptr);

  // Acquisitions not yet released.
  int32_t OutstandingAcquisitions() const;
  bool RemovalStarted() const { return m_removed.load(); }

 private:
  // An acquisition after removal started: given back, STATUS_DELETE_PENDING.
  [[gnu::cold]] NTSTATUS Refuse();
  [[gnu::cold]] void ReportAboveWatermark(int32_t outstanding) const;
  // The count reached count (0 or below) on a release.
  void LastReleased(int32_t count);

  // Acquisitions plus 1 until removal starts (the lock's own bias, so the count reaches 0
  // only once removal has started and everything is released).
  std::atomic<int32_t> m_ioCount{1};
  std::atomic<bool> m_removed{false};
  uint32_t m_highWatermark = 0;
  Event m_removeEvent{NotificationEvent, false};
};

}  // namespace kernel
