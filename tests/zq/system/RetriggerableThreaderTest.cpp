// RetriggerableThreader as the root-module engine uses it: one job at a time, polled with
// IsBusy. Hand-offs wait on events with bounded waits, never on time.
#include "zq/system/RetriggerableThreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ThreaderTestSupport.h"
#include "zq/base/Holder.h"

namespace ZQ {
namespace {

using test::kBoundMs;
using test::RecordingWorker;

TEST(RetriggerableThreaderTest, RefusesATriggerWhileBusyAndTakesOneRightAfter) {
  RetriggerableThreader threader(WideString(u"engine"));
  EXPECT_TRUE(threader.ToString().Equals(u"engine"));
  EXPECT_FALSE(threader.IsBusy());
  const RCPtr<RecordingWorker> first(new RecordingWorker);
  const RCPtr<RecordingWorker> second(new RecordingWorker);
  const RCPtr<LHolder<int>> parameter(new LHolder<int>(1));
  first->hold = true;
  ASSERT_EQ(threader.Trigger(first, parameter, THREAD_PRIORITY_NORMAL), S_OK);
  ASSERT_EQ(first->inRun.Wait(kBoundMs), WAIT_OBJECT_0);
  EXPECT_TRUE(threader.IsBusy());

  EXPECT_EQ(threader.Trigger(second, parameter, 2), E_FAIL);
  EXPECT_EQ(second->GetRefCount(), 1) << "a refused job is not kept";
  EXPECT_EQ(threader.GetThread().GetPriority(), THREAD_PRIORITY_NORMAL);

  first->release.Set();
  // The engine's way: poll IsBusy until the worker goes idle.
  while (threader.IsBusy()) std::this_thread::yield();
  EXPECT_EQ(first->GetRefCount(), 1) << "released on the threader's thread before busy cleared";
  EXPECT_EQ(parameter->GetRefCount(), 1);
  EXPECT_EQ(threader.GetLastResult(), 10);

  ASSERT_EQ(threader.Trigger(second, ConstRCPtr<LRefCountedObject>(), 2), S_OK);
  ASSERT_TRUE(test::WaitForRun(*second));
  EXPECT_EQ(second->lastParameter.load(), nullptr);
  EXPECT_TRUE(second->onOwnThread.load());
  EXPECT_EQ(threader.GetThread().GetPriority(), 2);
  EXPECT_EQ(first->starts.load(), 0) << "a job's worker gets no thread hooks";
}

TEST(RetriggerableThreaderTest, WithoutAThreadTriggersAreTakenButNoJobRuns) {
  Thread::FailCreationsForTesting(1);
  const RCPtr<RecordingWorker> first(new RecordingWorker);
  const RCPtr<RecordingWorker> second(new RecordingWorker);
  const RCPtr<LHolder<int>> parameter(new LHolder<int>(1));
  {
    RetriggerableThreader threader;
    EXPECT_EQ(threader.Trigger(first, parameter, THREAD_PRIORITY_NORMAL), S_OK);
    EXPECT_FALSE(threader.IsBusy()) << "the thread reports exited, which frees the threader";
    EXPECT_EQ(threader.Trigger(second, parameter, THREAD_PRIORITY_NORMAL), S_OK);
    EXPECT_EQ(first->GetRefCount(), 1) << "the job the second trigger replaced";
  }
  EXPECT_EQ(first->runs.load() + second->runs.load(), 0);
  EXPECT_EQ(second->GetRefCount(), 1);
  EXPECT_EQ(parameter->GetRefCount(), 1);
}

// Counts the hooks a derived threader sees while it is alive.
class HookedThreader : public RetriggerableThreader {
 public:
  void OnThreadStart() override {
    started.fetch_add(1);
    startSeen.Set();
  }
  std::atomic<int> started{0};
  Event startSeen{false};
};

TEST(RetriggerableThreaderTest, DestroyingAThreaderReturnsWhetherOrNotItWasEverTriggered) {
  const uint32_t abandoned = Thread::GetAbandonedCount();
  { RetriggerableThreader untriggered; }
  {
    HookedThreader triggered;
    const RCPtr<RecordingWorker> worker(new RecordingWorker);
    ASSERT_EQ(triggered.Trigger(worker, {}, THREAD_PRIORITY_NORMAL), S_OK);
    ASSERT_EQ(triggered.startSeen.Wait(kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(triggered.started.load(), 1);
    ASSERT_TRUE(test::WaitForRun(*worker));
  }
  // Neither thread needed the exit wait's limit.
  EXPECT_EQ(Thread::GetAbandonedCount(), abandoned);
}

// An owner that embeds its threader, as the root-module engine does.
struct Engine {
  RetriggerableThreader threader{WideString(u"engine")};
};

// A job that destroys its engine, and with it the threader that runs the job.
class EngineDestroyingJob : public LThreadWorker {
 public:
  EngineDestroyingJob(Engine* engine, test::WorkerReport& report)
      : m_engine(engine), m_report(report) {}
  ~EngineDestroyingJob() override { m_report.freed.Set(); }
  int32_t Run(const ConstRCPtr<LRefCountedObject>&) override {
    m_report.runs.fetch_add(1);
    delete m_engine;
    return 5;
  }

 private:
  Engine* const m_engine;
  test::WorkerReport& m_report;
};

TEST(RetriggerableThreaderTest, AJobThatDestroysItsThreadersOwnerEndsTheLoopSafely) {
  test::WorkerReport report;
  auto* engine = new Engine;
  {
    const RCPtr<EngineDestroyingJob> job(new EngineDestroyingJob(engine, report));
    ASSERT_EQ(engine->threader.Trigger(job, {}, THREAD_PRIORITY_NORMAL), S_OK);
  }
  // The loop stores the job's result, releases the job and ends, all on a record of its own.
  ASSERT_EQ(report.freed.Wait(kBoundMs), WAIT_OBJECT_0);
  EXPECT_EQ(report.runs.load(), 1);
}

}  // namespace
}  // namespace ZQ
