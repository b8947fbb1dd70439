// NotificationQueue.h: LNotificationQueue, which defers notifications to the thread that owns
// the user interface.
//
// Any thread may post: PostNotification marks the notification posted and queues it. The
// owner's thread, when it is idle, calls ProcessNotifications, which hands each queued
// notification, oldest first, to the queue's target distributor, as if it were sent then.
// One call delivers only what was queued when it began; what handlers or other threads post
// meanwhile waits for the next call. The queue never refuses a notification for lack of room.
//
// Coalescing: posting marks the notification as the pending one of every coalescing
// registration of its identifier at the target (under that pool's lock), in the same hold of
// the queue lock that queues it, so such a client is served only by the last notification of
// the identifier that the queue delivers.
//
// Re-entrancy: a handler may run a modal loop whose idle processing calls ProcessNotifications
// again; the nested call delivers nothing (it still sends NID_IDLE when asked).
//
// The posting receiver (GetPostingReceiver) is a receiver whose OnNotification posts a copy of
// what it receives into this queue: the hot-key managers deliver the notifications that key
// bindings produce through it.
//
// Life: a queue starts without a target; SetDistributor sets it once. Shutdown ends the queue's
// life as a queue (it drops the target and the posting receiver, then discards what is queued),
// after which SetDistributor and PostNotification fail; a post racing it is refused or
// discarded, never left queued. The posting receiver's reference to the queue,
// and the target when it is the queue's own object (a centre, a root window), are references
// the queue holds on itself and counts as internal; the queue's ReleaseInternalReferences shuts
// it down, so a queue is freed when its last outside reference goes. Subclasses that are also
// distributors detach their clients first.
//
// Locks: one process-wide recursive lock (the queue lock) guards every queue's ring, target and
// posting receiver. It is never held while a target distributes, nor while a distributor's
// lock is taken; posting takes a pool's lock under it to mark coalescing registrations (a pool
// lock is never held while the queue lock is taken).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "zq/base/Mutex.h"
#include "zq/base/RCPtrQueue.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationDistributor.h"
#include "zq/notification/NotificationReceiver.h"

namespace ZQ {

class LNotificationQueue : public virtual LRefCountedObject {
 public:
  class LPostingReceiver;

  // No target yet; creates the posting receiver and the NID_IDLE notification.
  LNotificationQueue();
  LNotificationQueue(const LNotificationQueue&) = delete;
  LNotificationQueue& operator=(const LNotificationQueue&) = delete;
  // Discards what is still queued (clearing the posted flags).
  ~LNotificationQueue() override;

  // E_FAIL when a target is set already or the queue was shut down; otherwise the target
  // becomes `distributor` (an empty one leaves it empty) and S_OK.
  ZQRESULT SetDistributor(const NotificationDistributorRCPtr& distributor);
  // E_INVALIDARG for an empty notification or one that is posted already; E_FAIL when the
  // queue has no target. Otherwise the number of notifications queued after this one. Any
  // thread.
  ZQRESULT PostNotification(const ConstNotificationRCPtr& notification);
  // Delivers what is queued, then, when `sendIdle` is set, sends NID_IDLE to the target.
  // Returns whether notifications remain queued. The owner's thread only.
  bool ProcessNotifications(bool sendIdle);
  // Empties the queue without delivering; returns whether notifications remain (posted
  // meanwhile by another thread).
  bool DiscardNotifications();
  // Discards, drops the target and the posting receiver. Further calls do nothing.
  void Shutdown();
  // Shuts the queue down; S_OK when no internal reference remains and this is the only
  // reference, else E_FAIL.
  ZQRESULT ReleaseInternalReferences() override;

  // Empty after Shutdown.
  RCPtr<LPostingReceiver> GetPostingReceiver() const;
  NotificationDistributorRCPtr GetDistributor() const;
  uint32_t GetQueuedCount() const { return m_ring.GetCount(); }

  // The lock every queue's ring shares.
  static Mutex& GetQueueLock();

 private:
  // Queues a claimed notification (the queue lock is held); a failure un-claims it.
  ZQRESULT EnqueueLocked(const ConstNotificationRCPtr& notification);

  std::atomic<bool> m_processing{false};         // set while ProcessNotifications delivers
  RCPtrQueue<LNotification, 256, Mutex> m_ring;  // oldest first; the queue lock
  NotificationDistributorRCPtr m_target;         // queue lock
  bool m_targetIsSelf = false;                   // queue lock; the target counts as internal
  RCPtr<LPostingReceiver> m_postingReceiver;     // queue lock; empty after Shutdown
  const ConstNotificationRCPtr m_idle;           // NID_IDLE, no parameter
  uint64_t m_discards = 0;                       // queue lock; DiscardNotifications calls so far
  std::atomic<uint64_t> m_discardCount{0};       // the same, for the processing loop to read
  std::vector<ConstNotificationRCPtr> m_batch;   // the call being processed; processing flag
  std::atomic<uint32_t> m_undelivered{0};        // of m_batch, still to deliver
};

// Posts a copy of every notification it receives into its queue (a different object with the
// same identifier and the same parameter object); the distributor argument is ignored and may
// be empty. Does nothing once the queue was shut down.
class LNotificationQueue::LPostingReceiver final : public LNotificationReceiver {
 public:
  // The queue's PostNotification result for the copy, or E_FAIL after Shutdown.
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  // Does nothing; E_FAIL.
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

 private:
  friend class LNotificationQueue;
  explicit LPostingReceiver(LNotificationQueue* queue) : m_queue(queue) {}

  ConstRCPtr<LNotificationQueue> m_queue;  // queue lock; counted as the queue's internal reference
};

}  // namespace ZQ
