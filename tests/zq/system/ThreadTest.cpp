// Thread: the suspended start, the finished gate, and what destruction does with a thread
// that does not end. Hand-offs wait on events with bounded waits, never on time.
#include "zq/system/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "zq/base/Event.h"
#include "zq/system/LEvent.h"
#include "zq/system/TrafficLight.h"

namespace ZQ {
namespace {

// Long enough for any scheduler; a wait that hits it is a failure, not a delay.
constexpr uint32_t kBoundMs = 10000;

// A body that signals when it begins, waits to be released, and signals when it ends.
struct Body {
  Event began{false};
  Event release{false};
  Event ended{false};
  std::atomic<int> runs{0};

  static uint32_t Run(void* userData) {
    auto& body = *static_cast<Body*>(userData);
    body.runs.fetch_add(1);
    body.began.Set();
    body.release.Wait(kBoundMs);
    body.ended.Set();
    return 7;
  }
};

TEST(ThreadTest, RunsItsBodyOnlyOnceStartedAndReportsItsEnd) {
  Body body;
  Thread thread(&Body::Run, &body);
  EXPECT_FALSE(thread.HasExited()) << "created, never started";
  EXPECT_EQ(body.began.Wait(0), WAIT_TIMEOUT) << "suspended until started";
  EXPECT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  ASSERT_EQ(body.began.Wait(kBoundMs), WAIT_OBJECT_0);
  EXPECT_FALSE(thread.HasExited());
  EXPECT_FALSE(thread.WaitForExit(0));
  body.release.Set();
  EXPECT_TRUE(thread.WaitForExit(kBoundMs));
  EXPECT_TRUE(thread.HasExited());
  EXPECT_TRUE(thread.WaitForExit(0));
  EXPECT_EQ(body.runs.load(), 1);
  EXPECT_FALSE(thread.IsCurrentThread());
}

TEST(ThreadTest, WaitingForAThreadNobodyStartedRunsItsBodyNow) {
  Body body;
  Thread thread(&Body::Run, &body);
  // The body cannot finish while it is held, so a zero wait answers false, but it has begun.
  EXPECT_FALSE(thread.WaitForExit(0));
  EXPECT_FALSE(thread.Start()) << "resumed by the wait";
  ASSERT_EQ(body.began.Wait(kBoundMs), WAIT_OBJECT_0);
  body.release.Set();
  EXPECT_TRUE(thread.WaitForExit(kBoundMs));

  // Destroying a thread nobody started runs its body once before it returns.
  Body unstarted;
  unstarted.release.Set();
  { Thread never(&Body::Run, &unstarted); }
  EXPECT_EQ(unstarted.runs.load(), 1);
}

TEST(ThreadTest, AThreadThatCouldNotBeCreatedNeverRunsAndCountsAsExited) {
  Body body;
  body.release.Set();
  Thread::FailCreationsForTesting(1);
  {
    Thread thread(&Body::Run, &body);
    EXPECT_TRUE(thread.HasExited());
    EXPECT_FALSE(thread.Start());
    EXPECT_TRUE(thread.WaitForExit(0));
    EXPECT_TRUE(thread.WaitForExit(INFINITE)) << "nothing to wait for";
    EXPECT_FALSE(thread.SetPriority(2));
    EXPECT_FALSE(thread.SetPriorityBoost(false));
  }
  EXPECT_EQ(body.runs.load(), 0) << "not even when the object goes";
  Thread next(&Body::Run, &body);
  EXPECT_FALSE(next.HasExited()) << "only one creation was refused";
}

TEST(ThreadTest, RecordsPriorityAndBoost) {
  Body body;
  body.release.Set();
  Thread thread(&Body::Run, &body);
  EXPECT_TRUE(thread.SetPriority(2));
  EXPECT_EQ(thread.GetPriority(), 2);
  EXPECT_TRUE(thread.IsPriorityBoostEnabled());
  EXPECT_TRUE(thread.SetPriorityBoost(false));
  EXPECT_FALSE(thread.IsPriorityBoostEnabled());
}

TEST(ThreadTest, AThreadThatDoesNotEndIsReportedAndAbandonedNotWaitedForEver) {
  Body body;
  const uint32_t abandoned = Thread::GetAbandonedCount();
  {
    Thread thread(&Body::Run, &body);
    thread.Start();
    ASSERT_EQ(body.began.Wait(kBoundMs), WAIT_OBJECT_0);
    thread.SetExitWait(1);
  }
  EXPECT_EQ(Thread::GetAbandonedCount(), abandoned + 1);
  // The abandoned body still runs on memory of its own and ends normally.
  body.release.Set();
  EXPECT_EQ(body.ended.Wait(kBoundMs), WAIT_OBJECT_0);
}

// A body that destroys its own thread object, as a worker releasing its owner's last
// reference would.
struct SelfDestroying {
  Thread* thread = nullptr;
  Event destroyed{false};

  static uint32_t Run(void* userData) {
    auto& self = *static_cast<SelfDestroying*>(userData);
    delete self.thread;
    self.destroyed.Set();
    return 0;
  }
};

TEST(ThreadTest, AThreadObjectDestroyedOnItsOwnThreadIsReportedAtOnce) {
  SelfDestroying self;
  const uint32_t abandoned = Thread::GetAbandonedCount();
  self.thread = new Thread(&SelfDestroying::Run, &self);
  self.thread->Start();
  EXPECT_EQ(self.destroyed.Wait(kBoundMs), WAIT_OBJECT_0) << "no wait on itself";
  EXPECT_EQ(Thread::GetAbandonedCount(), abandoned + 1);
}

TEST(ThreadTest, EventsKeepOrConsumeTheirSignalByKind) {
  TrafficLight gate;
  EXPECT_FALSE(gate.IsSet());
  gate.Set();
  EXPECT_TRUE(gate.IsSet());
  EXPECT_TRUE(gate.IsSet()) << "manual reset: stays open";
  gate.Reset();
  EXPECT_FALSE(gate.IsSet());

  const RCPtr<LEvent> shared(new LEvent);
  shared->Set();
  shared->Set();  // not counted
  EXPECT_TRUE(shared->IsSet());
  EXPECT_FALSE(shared->IsSet()) << "auto reset: one pass per signal run";
}

}  // namespace
}  // namespace ZQ
