// NotificationQueue.cpp: posting, processing, discarding and shutting down a queue.
#include "zq/notification/NotificationQueue.h"

#include <utility>
#include <vector>

namespace ZQ {
namespace {

// Identity of a counted object, whichever base it is reached through.
const LRefCountedObject* Identity(const LRefCountedObject* object) {
  return object;
}

}  // namespace

Mutex& LNotificationQueue::GetQueueLock() {
  // Never destroyed: queues released by other statics at exit still lock it.
  static Mutex* lock = new Mutex;
  return *lock;
}

LNotificationQueue::LNotificationQueue()
    : m_ring(&GetQueueLock()), m_idle(LNotification::Create(NID_IDLE)) {
  m_postingReceiver = RCPtr<LPostingReceiver>(new LPostingReceiver(this));
  IncrementInternalCount();  // the receiver's reference to this queue
}

LNotificationQueue::~LNotificationQueue() {
  DiscardNotifications();
}

ZQRESULT LNotificationQueue::SetDistributor(const NotificationDistributorRCPtr& distributor) {
  CAutoLock<Mutex> guard(&GetQueueLock());
  if (!m_target.IsNull() || m_postingReceiver.IsNull()) return E_FAIL;
  m_target = distributor;
  if (!distributor.IsNull() && Identity(distributor.Get()) == Identity(this)) {
    m_targetIsSelf = true;
    IncrementInternalCount();
  }
  return S_OK;
}

ZQRESULT LNotificationQueue::PostNotification(const ConstNotificationRCPtr& notification) {
  if (notification.IsNull() || !notification->MarkPosted()) return E_INVALIDARG;
  NotificationDistributorRCPtr target;  // released after the lock is left
  {
    CAutoLock<Mutex> guard(&GetQueueLock());
    if (m_target.IsNull()) {
      notification->ClearPosted();
      return E_FAIL;
    }
    // The common case takes the queue lock once and nothing else.
    if (!m_target->MayCoalesce()) return EnqueueLocked(notification);
    target = m_target;
  }
  // The pool is found outside the queue lock (the distributor lock is never taken under it);
  // marking and enqueueing happen in one hold of the queue lock, so notifications are marked
  // in the order they are queued and a coalescing client is served the last one delivered.
  // The pending notifications that marking replaces are released after the lock is left.
  const auto pool = target->FindClientPool(notification->GetID());
  std::vector<ConstNotificationRCPtr> replaced;
  CAutoLock<Mutex> guard(&GetQueueLock());
  if (m_target != target) {  // shut down meanwhile
    notification->ClearPosted();
    return E_FAIL;
  }
  if (!pool.IsNull()) pool->MarkPending(notification, replaced);
  return EnqueueLocked(notification);
}

ZQRESULT LNotificationQueue::EnqueueLocked(const ConstNotificationRCPtr& notification) {
  try {
    return m_ring.Enqueue(notification);
  } catch (...) {
    notification->ClearPosted();  // not queued after all
    throw;
  }
}

bool LNotificationQueue::ProcessNotifications(bool sendIdle) {
  const NotificationDistributorRCPtr target = GetDistributor();
  if (!m_processing.exchange(true, std::memory_order_acquire)) {
    // What is queued now, taken in one hold of the lock; what handlers or other threads post
    // from here on waits for the next call. A discard while this runs (a handler shutting the
    // queue down) drops what was taken and not yet delivered, as it would have dropped it
    // from the ring. Delivered or dropped, a notification is no longer posted, also when a
    // handler throws.
    struct EndProcessing {
      LNotificationQueue& queue;
      size_t next = 0;
      ~EndProcessing() {
        for (size_t i = next; i < queue.m_batch.size(); ++i) {
          if (!queue.m_batch[i].IsNull()) queue.m_batch[i]->ClearPosted();
        }
        queue.m_batch.clear();
        queue.m_undelivered.store(0, std::memory_order_relaxed);
        queue.m_processing.store(false, std::memory_order_release);
      }
    } end{*this};
    uint64_t discards;
    {
      CAutoLock<Mutex> guard(&GetQueueLock());
      discards = m_discards;
      for (uint32_t n = m_ring.GetCount(); n > 0; --n) m_batch.push_back(m_ring.Dequeue());
    }
    for (; end.next < m_batch.size(); ++end.next) {
      if (m_discardCount.load(std::memory_order_acquire) != discards) break;
      const ConstNotificationRCPtr notification = std::move(m_batch[end.next]);
      m_undelivered.store(uint32_t(m_batch.size() - end.next - 1), std::memory_order_relaxed);
      struct ClearPosted {
        const ConstNotificationRCPtr& notification;
        ~ClearPosted() { notification->ClearPosted(); }
      } clearPosted{notification};
      if (!target.IsNull()) target->DistributeNotification(notification);
    }
  }
  if (sendIdle && !target.IsNull()) target->DistributeNotification(m_idle);
  // A nested call counts what the outer call has taken and not yet delivered as queued.
  return m_ring.GetCount() > 0 || m_undelivered.load(std::memory_order_relaxed) > 0;
}

bool LNotificationQueue::DiscardNotifications() {
  // Released after the lock is left: a parameter's destructor may post.
  std::vector<ConstNotificationRCPtr> discarded;
  {
    CAutoLock<Mutex> guard(&GetQueueLock());
    m_discards = m_discards + 1;
    m_discardCount.store(m_discards, std::memory_order_release);
    for (uint32_t n = m_ring.GetCount(); n > 0; --n) {
      discarded.push_back(m_ring.Dequeue());
      discarded.back()->ClearPosted();
    }
  }
  discarded.clear();
  return m_ring.GetCount() > 0;
}

void LNotificationQueue::Shutdown() {
  NotificationDistributorRCPtr target;
  RCPtr<LPostingReceiver> receiver;
  ConstRCPtr<LNotificationQueue> receiverReference;
  bool targetWasSelf = false;
  {
    // The target goes first, so every post from here on is refused; then what is queued is
    // discarded (a post could otherwise land between the two, accepted and never delivered,
    // for instance from the destructor of a discarded notification's parameter).
    CAutoLock<Mutex> guard(&GetQueueLock());
    target = std::move(m_target);
    targetWasSelf = std::exchange(m_targetIsSelf, false);
    receiver = std::move(m_postingReceiver);
    if (!receiver.IsNull()) receiverReference = std::move(receiver->m_queue);
  }
  DiscardNotifications();
  // Each reference on this queue is uncounted before it goes.
  if (!receiverReference.IsNull()) {
    DecrementInternalCount();
    receiverReference = nullptr;
  }
  receiver = nullptr;
  if (targetWasSelf) DecrementInternalCount();
  target = nullptr;
}

ZQRESULT LNotificationQueue::ReleaseInternalReferences() {
  Shutdown();
  return GetInternalCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

RCPtr<LNotificationQueue::LPostingReceiver> LNotificationQueue::GetPostingReceiver() const {
  CAutoLock<Mutex> guard(&GetQueueLock());
  return m_postingReceiver;
}

NotificationDistributorRCPtr LNotificationQueue::GetDistributor() const {
  CAutoLock<Mutex> guard(&GetQueueLock());
  return m_target;
}

NHRESULT LNotificationQueue::LPostingReceiver::OnNotification(
    const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) {
  ConstRCPtr<LNotificationQueue> queue;
  {
    CAutoLock<Mutex> guard(&GetQueueLock());
    queue = m_queue;
  }
  if (queue.IsNull() || notification.IsNull()) return E_FAIL;
  const ConstNotificationRCPtr copy =
      LNotification::Create(notification->GetID(), notification->GetParameter());
  if (copy.IsNull()) return E_FAIL;
  return queue.Address()->PostNotification(copy);
}

ZQRESULT LNotificationQueue::LPostingReceiver::OnDistributorDetached(
    const NotificationDistributorRCPtr&, NotificationID) {
  return E_FAIL;
}

}  // namespace ZQ
