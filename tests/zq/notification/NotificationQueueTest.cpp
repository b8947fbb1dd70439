// Posting, processing and shutting down notification queues.
#include "zq/notification/NotificationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "NotificationTestSupport.h"
#include "zq/base/Holder.h"
#include "zq/base/Wrapper.h"
#include "zq/notification/NotificationCenterManager.h"

namespace ZQ {
namespace {

using test::Delivery;
using test::Names;
using test::RecordingClient;

using Strings = std::vector<std::string>;

class NotificationQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center = LNotificationCenterManager::CreateNotificationCenter(WideString(u"test"));
  }
  void TearDown() override {
    // The centre is released before the fixture's references to the clients. A client still
    // counted after both steps is being held by something else.
    center = nullptr;
    clients.clear();
    EXPECT_EQ(test::g_liveClients, 0) << "clients leaked";
  }

  // A client of `name` at the centre, held by the fixture.
  RecordingClient* Subscribe(const std::string& client, const char16_t* name, uint32_t flags = 0) {
    // The client gets the address of the fixture's log and appends to it, so the log has to
    // outlive the client. The returned plain pointer stays good until TearDown clears the list.
    clients.push_back(RecordingClient::Make(client, &log));
    clients.back()->RegisterForNotification(center, name, flags);
    return clients.back().Get();
  }

  RCPtr<LNotificationCenter> center;
  std::vector<RCPtr<RecordingClient>> clients;
  // A delivery keeps a reference to its notification, so tests can read parameters after
  // processing. It also delays the release of that notification until the log is cleared.
  std::vector<Delivery> log;
};

// Reads the number that Numbered put in. A missing parameter or one of another type gives -1,
// which no test here posts as a number.
int ValueOf(const LNotification* notification) {
  const auto* holder = dynamic_cast<const LHolder<int>*>(notification->GetParameter().Get());
  return holder == nullptr ? -1 : holder->GetValue();
}

ZQRESULT g_result = S_OK;  // what a parameter's destructor got from its post

ConstNotificationRCPtr Numbered(const char16_t* name, int value) {
  return LNotification::Create(name, RCPtr<LHolder<int>>(new LHolder<int>(value)));
}

TEST_F(NotificationQueueTest, DeliversFarMoreThan256PostsInPostingOrderOnce) {
  Subscribe("A", NID_VALUE_CHANGE);
  constexpr int kPosts = 700;
  for (int i = 0; i < kPosts; ++i) {
    // A successful post returns the queue length including itself: the first gives 1, the last of
    // the 700 gives 700.
    ASSERT_EQ(center->PostNotification(Numbered(NID_VALUE_CHANGE, i)), i + 1);
  }
  EXPECT_TRUE(log.empty()) << "posting delivers nothing by itself";
  // The result tells whether something is still queued afterwards, so false here means that a
  // single call emptied all 700.
  EXPECT_FALSE(center->ProcessNotifications(false));
  ASSERT_EQ(log.size(), size_t(kPosts));
  for (int i = 0; i < kPosts; ++i) {
    EXPECT_EQ(ValueOf(log[size_t(i)].notification.Get()), i);
  }
  EXPECT_EQ(center->GetQueuedCount(), 0u);
}

TEST_F(NotificationQueueTest, ANotificationIsQueuedOnceAtATime) {
  Subscribe("A", NID_VALUE_CHANGE);
  const ConstNotificationRCPtr notification = LNotification::Create(NID_VALUE_CHANGE);
  EXPECT_EQ(center->PostNotification(notification), 1);
  EXPECT_TRUE(notification->IsPosted());
  // The posted mark sits on the notification, not in the queue. That is why a second post is
  // refused here and also by the other centre below, until delivery or a discard clears the mark.
  EXPECT_EQ(center->PostNotification(notification), E_INVALIDARG);
  const RCPtr<LNotificationCenter> other =
      LNotificationCenterManager::CreateNotificationCenter(WideString(u"other"));
  EXPECT_EQ(other->PostNotification(notification), E_INVALIDARG) << "not even into another queue";
  EXPECT_EQ(center->PostNotification(ConstNotificationRCPtr()), E_INVALIDARG);
  center->ProcessNotifications(false);
  EXPECT_FALSE(notification->IsPosted());
  EXPECT_EQ(log.size(), 1u);
  // Delivery cleared the mark, so the same object is accepted again and is once more the only one
  // queued.
  EXPECT_EQ(center->PostNotification(notification), 1);
  // Discarding clears the mark as well but serves no client: the log stays at one entry.
  EXPECT_FALSE(center->DiscardNotifications());
  EXPECT_FALSE(notification->IsPosted());
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(NotificationQueueTest, APostedNotificationIsNeverRecycledWhileTheQueueHoldsIt) {
  LNotification::EnablePooling(true);
  Subscribe("A", NID_VALUE_CHANGE);
  ConstNotificationRCPtr posted = Numbered(NID_VALUE_CHANGE, 1);
  // Kept only to compare addresses. A plain pointer adds no reference and so cannot keep the block
  // from being recycled.
  const LNotification* block = posted.Get();
  center->PostNotification(posted);
  posted = nullptr;  // the sender lets go; the queue still holds it
  EXPECT_EQ(LNotification::GetPooledCount(), 0u);
  // If the block had wrongly gone to the pool, this creation would take it and overwrite the
  // notification still waiting in the queue.
  const ConstNotificationRCPtr next = Numbered(NID_MOUSE_MOVE, 2);
  EXPECT_NE(next.Get(), block);
  center->ProcessNotifications(false);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, LNotification::GetNotificationID(NID_VALUE_CHANGE));
  EXPECT_EQ(ValueOf(log[0].notification.Get()), 1);
  log.clear();  // the last reference: now it is recycled
  EXPECT_EQ(LNotification::GetPooledCount(), 1u);
  // Pooling is a setting of the whole process, so it is switched off again for the tests that
  // follow.
  LNotification::EnablePooling(false);
}

TEST_F(NotificationQueueTest, AQueueWithoutTargetRefusesPostsAndAShutDownOneTakesNoTarget) {
  const RCPtr<LNotificationQueue> queue(new LNotificationQueue);
  const ConstNotificationRCPtr notification = LNotification::Create(NID_VALUE_CHANGE);
  // With no distributor to deliver to, the post fails before the notification is marked, so the
  // sender may still use it elsewhere.
  EXPECT_EQ(queue->PostNotification(notification), E_FAIL);
  EXPECT_FALSE(notification->IsPosted());
  EXPECT_FALSE(queue->ProcessNotifications(true));

  EXPECT_EQ(queue->SetDistributor(center), S_OK);
  // A target can be set once. Even the same one is refused the second time, and after Shutdown a
  // new one is refused too.
  EXPECT_EQ(queue->SetDistributor(center), E_FAIL);
  EXPECT_EQ(queue->PostNotification(notification), 1);
  queue->Shutdown();
  EXPECT_FALSE(notification->IsPosted()) << "discarded";
  EXPECT_TRUE(queue->GetPostingReceiver().IsNull());
  EXPECT_TRUE(queue->GetDistributor().IsNull());
  EXPECT_EQ(queue->SetDistributor(center), E_FAIL);
  EXPECT_EQ(queue->PostNotification(notification), E_FAIL);
  // The test's own reference is the only one left, so dropping it will free the queue.
  EXPECT_EQ(queue->GetRefCount(), 1) << "the posting receiver let go of the queue";
}

TEST_F(NotificationQueueTest, WhatHandlersPostWaitsForTheNextCall) {
  RecordingClient* client = Subscribe("A", NID_VALUE_CHANGE);
  int reposts = 0;
  // The first two deliveries post a successor and the third does not. Each call serves only what
  // was queued when it began: the first two calls return true with one left over, and the third
  // returns false. Without that limit a handler that always reposts would keep the call from
  // returning.
  client->action = [&](RecordingClient&, const ConstNotificationRCPtr&) {
    if (reposts++ < 2) center->PostNotification(LNotification::Create(NID_VALUE_CHANGE));
  };
  center->PostNotification(LNotification::Create(NID_VALUE_CHANGE));
  EXPECT_TRUE(center->ProcessNotifications(false));
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(center->ProcessNotifications(false));
  EXPECT_EQ(log.size(), 2u);
  EXPECT_FALSE(center->ProcessNotifications(false));
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(NotificationQueueTest, ANestedProcessingCallDeliversNothingButStillSendsIdle) {
  RecordingClient* values = Subscribe("values", NID_VALUE_CHANGE);
  Subscribe("idle", NID_IDLE);
  bool nestedResult = false;
  // The log shows the order. The outer call delivers 1, whose handler makes the nested call; that
  // one sends idle only. Then the outer call delivers 2 and sends its own idle. Delivering 2 in
  // the nested call would run handlers out of turn.
  values->action = [&](RecordingClient&, const ConstNotificationRCPtr& notification) {
    if (ValueOf(notification.Get()) == 1) nestedResult = center->ProcessNotifications(true);
  };
  center->PostNotification(Numbered(NID_VALUE_CHANGE, 1));
  center->PostNotification(Numbered(NID_VALUE_CHANGE, 2));
  EXPECT_FALSE(center->ProcessNotifications(true));
  EXPECT_TRUE(nestedResult) << "the second notification was still queued";
  EXPECT_EQ(Names(log), (Strings{"values", "idle", "values", "idle"}));
  // With false as the argument no idle notification is sent, so the log keeps its four entries.
  EXPECT_FALSE(center->ProcessNotifications(false));
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(NotificationQueueTest, AHandlerThatDiscardsDropsWhatTheCallHasNotDeliveredYet) {
  RecordingClient* client = Subscribe("A", NID_VALUE_CHANGE);
  // The discard comes while the call is already working through 1, 2 and 3. It must reach the two
  // not yet served, not just posts that arrived later.
  client->action = [&](RecordingClient&, const ConstNotificationRCPtr& notification) {
    if (ValueOf(notification.Get()) == 1) center->DiscardNotifications();
  };
  const ConstNotificationRCPtr posts[] = {
      Numbered(NID_VALUE_CHANGE, 1), Numbered(NID_VALUE_CHANGE, 2), Numbered(NID_VALUE_CHANGE, 3)};
  for (const auto& post : posts) center->PostNotification(post);
  EXPECT_FALSE(center->ProcessNotifications(false));
  ASSERT_EQ(log.size(), 1u);
  // Both ways of leaving the queue clear the mark: 1 was delivered, 2 and 3 were dropped.
  for (const auto& post : posts) EXPECT_FALSE(post->IsPosted());
  EXPECT_EQ(center->PostNotification(posts[2]), 1) << "dropped, so it may be posted again";
}

// The conversion that StatusText takes as a template argument, so that ToString on the parameter
// gives back the wrapped text.
WideString TextOf(const WideString& text) {
  return text;
}
using StatusText = LWrapperStringable<WideString, &TextOf>;

TEST_F(NotificationQueueTest, ACoalescingClientIsServedOnlyTheLastPostedCopy) {
  Subscribe("every", NID_SET_STATUS_TEXT);
  Subscribe("latest", NID_SET_STATUS_TEXT, kNotificationCoalesce);
  // Each post replaces the pending notification of the coalescing registration. When the three are
  // delivered, "latest" is passed over for the first two, because only the third is still its
  // pending one.
  for (const char16_t* text : {u"one", u"two", u"three"}) {
    center->PostNotification(LNotification::Create(
        NID_SET_STATUS_TEXT, RCPtr<StatusText>(new StatusText(WideString(text)))));
  }
  center->ProcessNotifications(false);
  Strings seen;
  for (const Delivery& delivery : log) {
    seen.push_back(delivery.client + ":" +
                   delivery.notification->GetParameter()->ToString().ToOther().GetString());
  }
  // The coalescing client registered last, so the third pass serves it first.
  EXPECT_EQ(seen, (Strings{"every:one", "every:two", "latest:three", "every:three"}));
  // Nothing stays pending once delivered: the next post is served again.
  log.clear();
  // Delivery must clear the pending notification. A stale one would make this later post look
  // replaced, and the coalescing client would miss it.
  center->PostNotification(LNotification::Create(NID_SET_STATUS_TEXT));
  center->ProcessNotifications(false);
  EXPECT_EQ(Names(log), (Strings{"latest", "every"}));
}

TEST_F(NotificationQueueTest, ThePostingReceiverPostsACopyWithTheSameParameter) {
  Subscribe("A", NID_APP_EXIT_REQ);
  const RCPtr<LNotificationQueue::LPostingReceiver> receiver = center->GetPostingReceiver();
  ASSERT_FALSE(receiver.IsNull());
  const ConstNotificationRCPtr original = Numbered(NID_APP_EXIT_REQ, 4);
  // The receiver answers like a post, with the queue length. It queues a new notification, because
  // the original may be in the middle of its own distribution and must keep its unposted state.
  // The distributor argument may be null here.
  EXPECT_EQ(receiver->OnNotification(NotificationDistributorRCPtr(), original), 1);
  EXPECT_FALSE(original->IsPosted());
  center->ProcessNotifications(false);
  ASSERT_EQ(log.size(), 1u);
  // A different object with the same identifier and the same parameter value.
  EXPECT_NE(log[0].notification.Get(), original.Get());
  EXPECT_EQ(log[0].id, original->GetID());
  EXPECT_EQ(ValueOf(log[0].notification.Get()), 4);
  EXPECT_EQ(receiver->OnDistributorDetached(center, original->GetID()), E_FAIL);

  center->Shutdown();
  // The receiver held by the test outlives the shutdown as an object, but it has no queue to post
  // to any more and answers E_FAIL.
  EXPECT_EQ(receiver->OnNotification(NotificationDistributorRCPtr(), original), E_FAIL);
  EXPECT_EQ(center->GetQueuedCount(), 0u);
}

TEST_F(NotificationQueueTest, APlainQueueIsFreedWithItsLastReference) {
  // Counted through a parameter that lives as long as the queued notification.
  static int liveParameters = 0;
  // The counter is static because a local class cannot use the ordinary variables of its function.
  struct Parameter : LHolder<int> {
    Parameter() { ++liveParameters; }
    ~Parameter() override { --liveParameters; }
  };
  RCPtr<LNotificationQueue> queue(new LNotificationQueue);
  queue->SetDistributor(center);
  queue->PostNotification(LNotification::Create(NID_VALUE_CHANGE, RCPtr<Parameter>(new Parameter)));
  EXPECT_EQ(liveParameters, 1);
  // The fixture, the centre's posting receiver, the centre's own target, this queue's target.
  EXPECT_EQ(center->GetRefCount(), 4);
  // This was the last reference, so the queue is destroyed with one notification still inside. Its
  // parameter going away proves the discard, and the centre loses the reference the queue held as
  // its target, 4 to 3.
  queue = nullptr;
  EXPECT_EQ(liveParameters, 0) << "the queued notification was discarded";
  EXPECT_EQ(center->GetRefCount(), 3);
}

TEST_F(NotificationQueueTest, PostsFromFourThreadsArriveOnceEachInEveryThreadsOrder) {
  // Four producers post while the owner drains; every notification carries its producer and
  // sequence number. The run ends when everything posted has been delivered.
  Subscribe("owner", NID_PARAM_MODULE_STATE_CHANGE);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<int> finished{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied, since the loop changes it while threads are running. The other
    // variables are shared by reference and stay alive until the join.
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // One number carries both producer and position. Producer 3 at position 5 posts 3 * 2000 +
        // 5 = 6005; dividing by 2000 gives 3 back and the remainder gives 5.
        const ConstNotificationRCPtr notification =
            Numbered(NID_PARAM_MODULE_STATE_CHANGE, t * kPerThread + i);
        EXPECT_GT(center->PostNotification(notification), 0);
      }
      finished.fetch_add(1);
    });
  }
  // The order of the two conditions matters. Once every producer has finished, no further post can
  // come, so a count of zero read after that is final. Reading the count first could miss a post
  // made in between. The clients are served on this thread alone, so the log needs no lock.
  while (finished.load() < kThreads || center->GetQueuedCount() > 0) {
    center->ProcessNotifications(false);
  }
  for (std::thread& producer : producers) producer.join();
  ASSERT_EQ(log.size(), size_t(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const Delivery& delivery : log) {
    const int value = ValueOf(delivery.notification.Get());
    const int thread = value / kPerThread;
    // Order is promised per producer, not between them. Each producer's positions must come as 0,
    // 1, 2 and so on, which rules out losses and repeats as well.
    ASSERT_EQ(value % kPerThread, next[size_t(thread)]) << "thread " << thread;
    ++next[size_t(thread)];
  }
}

TEST_F(NotificationQueueTest, APostThatTheQueueShutsDownUnderIsDiscardedNotLeftPosted) {
  // The post marks the coalescing registration, which releases the notification it replaces
  // once the post is queued; that one's parameter shuts the queue down then, as another
  // thread could: the post is discarded with the rest, and the next one refused.
  struct ShuttingDown : LRefCountedObject {
    explicit ShuttingDown(LNotificationQueue* queue) : queue(queue) {}
    ~ShuttingDown() override { queue->Shutdown(); }
    // A plain pointer, so the parameter adds no reference of its own to the queue.
    LNotificationQueue* queue;
  };
  Subscribe("status", NID_SET_STATUS_TEXT, kNotificationCoalesce);
  ConstNotificationRCPtr replaced = LNotification::Create(
      NID_SET_STATUS_TEXT, RCPtr<ShuttingDown>(new ShuttingDown(center.Address())));
  center->PostNotification(replaced);
  center->DiscardNotifications();  // the registration still holds it as its pending one
  // Now the registration has the last reference, so the next post that replaces the pending
  // notification runs the parameter's destructor.
  replaced = nullptr;
  const ConstNotificationRCPtr next = LNotification::Create(NID_SET_STATUS_TEXT);
  // Within this one call the notification is queued, the registration takes it as pending and lets
  // go of the old one, and that release shuts the queue down. No return value is checked; what
  // matters is that the notification is not left marked.
  center->PostNotification(next);
  EXPECT_FALSE(next->IsPosted());
  EXPECT_EQ(center->GetQueuedCount(), 0u);
  // From now on the refusal comes before queueing, so the mark is not set at all.
  EXPECT_EQ(center->PostNotification(next), E_FAIL);
  EXPECT_FALSE(next->IsPosted());
}

TEST_F(NotificationQueueTest, APostDuringShutdownIsRefused) {
  // Shutting down discards what is queued; a discarded notification's parameter posts again
  // as it goes (as another thread could at that moment): that post is refused.
  struct PostingOnRelease : LRefCountedObject {
    PostingOnRelease(LNotificationQueue* queue, ConstNotificationRCPtr next)
        : queue(queue), next(std::move(next)) {}
    ~PostingOnRelease() override { result = queue->PostNotification(next); }
    LNotificationQueue* queue;
    ConstNotificationRCPtr next;
    // Bound to the global variable, because the object is gone by the time the test wants to read
    // the result.
    ZQRESULT& result = g_result;
  };
  Subscribe("values", NID_VALUE_CHANGE);
  const ConstNotificationRCPtr late = LNotification::Create(NID_VALUE_CHANGE);
  // Reset first, so that E_FAIL below can only come from the post made in the destructor.
  g_result = S_OK;
  // No local variable keeps this notification. The queue has the only reference, so the discard
  // inside Shutdown destroys the parameter at that very moment.
  ASSERT_EQ(center->PostNotification(LNotification::Create(
                NID_VALUE_CHANGE,
                RCPtr<PostingOnRelease>(new PostingOnRelease(center.Address(), late)))),
            1);
  // The queue must already count as closed when it starts to release its contents. Otherwise the
  // late post would be accepted after the discard and stay marked for good.
  center->Shutdown();
  EXPECT_EQ(g_result, E_FAIL);
  EXPECT_FALSE(late->IsPosted());
  EXPECT_EQ(center->GetQueuedCount(), 0u);
}

TEST_F(NotificationQueueTest, ACoalescingClientEndsOnTheLastNotificationDelivered) {
  // A post lands while another is being posted: the second post's marking releases the
  // notification it replaces, whose parameter posts 2 at that moment (as another thread could).
  // Whatever order the queue takes 1 and 2 in, the coalescing client ends on the notification
  // every other client saw last.
  struct PostingOnRelease : LRefCountedObject {
    PostingOnRelease(LNotificationQueue* queue, ConstNotificationRCPtr next)
        : queue(queue), next(std::move(next)) {}
    ~PostingOnRelease() override { queue->PostNotification(next); }
    LNotificationQueue* queue;
    ConstNotificationRCPtr next;
  };
  Subscribe("every", NID_VALUE_CHANGE);
  Subscribe("latest", NID_VALUE_CHANGE, kNotificationCoalesce);
  center->PostNotification(LNotification::Create(
      NID_VALUE_CHANGE, RCPtr<PostingOnRelease>(new PostingOnRelease(
                            center.Address(), Numbered(NID_VALUE_CHANGE, 2)))));
  center->DiscardNotifications();  // held now only as the registration's pending one
  ASSERT_EQ(center->GetQueuedCount(), 0u);
  // Marking this post releases the old pending notification, whose parameter posts 2 from within
  // the call. That makes two queued from one visible post.
  center->PostNotification(Numbered(NID_VALUE_CHANGE, 1));
  ASSERT_EQ(center->GetQueuedCount(), 2u);
  center->ProcessNotifications(false);
  int lastEvery = -1;
  int lastLatest = -1;
  int servedLatest = 0;
  for (const Delivery& delivery : log) {
    const bool isLatest = delivery.client == "latest";
    (isLatest ? lastLatest : lastEvery) = ValueOf(delivery.notification.Get());
    servedLatest += isLatest ? 1 : 0;
  }
  // Compared with each other rather than with 1 or 2, since either order is allowed. The pending
  // notification must simply agree with the queue's own order; if the two differed, the coalescing
  // client would end on an outdated value.
  EXPECT_EQ(lastLatest, lastEvery);
  EXPECT_EQ(servedLatest, 1);
}

TEST_F(NotificationQueueTest, PostsRacingShutdownAreDeliveredOnceOrDroppedNeverLeftPosted) {
  // Three threads post (one of them through the coalescing marking step) while the owner
  // processes and then shuts the centre down, as at exit while the engine still reports.
  Subscribe("values", NID_VALUE_CHANGE);
  Subscribe("status", NID_SET_STATUS_TEXT, kNotificationCoalesce);
  constexpr int kThreads = 3;
  constexpr int kPerThread = 400;
  // Sized before the threads start, and each thread appends only to its own inner list, so no lock
  // is needed. Keeping the references also keeps the addresses distinct, which the count by
  // address below relies on.
  std::vector<std::vector<ConstNotificationRCPtr>> posted(kThreads);
  std::vector<std::vector<ZQRESULT>> results(kThreads);
  std::atomic<int> started{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread copies the centre's reference, so its target stays alive through the shutdown
    // whatever the fixture does.
    producers.emplace_back([&, t, target = center] {
      // The main thread waits for this count, so the processing and the shutdown overlap with the
      // posting instead of running before it.
      started.fetch_add(1);
      for (int i = 0; i < kPerThread; ++i) {
        posted[size_t(t)].push_back(
            LNotification::Create(t == 0 ? NID_SET_STATUS_TEXT : NID_VALUE_CHANGE));
        results[size_t(t)].push_back(target->PostNotification(posted[size_t(t)].back()));
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) center->ProcessNotifications(true);
  // Posts that got in earlier are discarded here and later ones are refused. Which posts fall on
  // which side differs from run to run, so the checks below hold for either.
  center->Shutdown();
  for (std::thread& producer : producers) producer.join();
  EXPECT_FALSE(center->ProcessNotifications(true)) << "a shut-down queue holds nothing";

  std::map<const LNotification*, int> deliveries;
  for (const Delivery& delivery : log) ++deliveries[delivery.notification.Get()];
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const LNotification* notification = posted[size_t(t)][size_t(i)].Get();
      const ZQRESULT result = results[size_t(t)][size_t(i)];
      EXPECT_FALSE(notification->IsPosted()) << t << "/" << i;
      EXPECT_TRUE(result > 0 || result == E_FAIL) << result;
      const auto found = deliveries.find(notification);
      const int times = found == deliveries.end() ? 0 : found->second;
      // An accepted post may have been delivered, dropped by the shutdown or passed over by
      // coalescing, so at most one delivery is required. A refused one must not have been
      // delivered.
      EXPECT_LE(times, result > 0 ? 1 : 0) << t << "/" << i;
    }
  }
}

}  // namespace
}  // namespace ZQ
