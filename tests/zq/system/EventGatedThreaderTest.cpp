// LEventGatedThreader as the device-communication object uses it: a worker woken by an
// auto-reset event. Hand-offs wait on events with bounded waits, never on time.
#include "zq/system/EventGatedThreader.h"

#include <gtest/gtest.h>

#include "ThreaderTestSupport.h"
#include "zq/base/Holder.h"

namespace ZQ {
namespace {

using test::kBoundMs;
using test::RecordingWorker;

TEST(EventGatedThreaderTest, ThreeSignalsDuringARunGiveOneFurtherRun) {
  const RCPtr<LEvent> gate(new LEvent);
  const RCPtr<RecordingWorker> worker(new RecordingWorker);
  const RCPtr<LHolder<int>> parameter(new LHolder<int>(5));
  worker->hold = true;
  RCPtr<LEventGatedThreader> threader(
      new LEventGatedThreader(gate, worker, parameter, THREAD_PRIORITY_NORMAL));
  EXPECT_FALSE(threader->GetThread().IsPriorityBoostEnabled());

  gate->Set();
  ASSERT_EQ(worker->inRun.Wait(kBoundMs), WAIT_OBJECT_0);
  EXPECT_TRUE(threader->IsInRun());
  gate->Set();
  gate->Set();
  gate->Set();
  worker->hold = false;
  worker->release.Set();
  // The three signals let the loop through once more; then it waits again.
  ASSERT_TRUE(test::WaitForRun(*worker));
  ASSERT_TRUE(test::WaitForRun(*worker));
  EXPECT_EQ(worker->lastParameter.load(), parameter.Get());
  EXPECT_TRUE(worker->onOwnThread.load());
  EXPECT_EQ(threader->GetLastWaitResult(), WAIT_OBJECT_0);

  // Stopping wakes the loop without another run; the hooks ran once each.
  threader = nullptr;
  EXPECT_EQ(worker->runs.load(), 2);
  EXPECT_EQ(worker->starts.load(), 1);
  EXPECT_EQ(worker->stops.load(), 1);
  EXPECT_EQ(worker->GetRefCount(), 1) << "the threader let go of its worker";
  EXPECT_EQ(gate->GetRefCount(), 1);
}

TEST(EventGatedThreaderTest, WithoutAThreadNothingRunsAndDestructionLetsGoOfEverything) {
  const RCPtr<LEvent> gate(new LEvent);
  const RCPtr<RecordingWorker> worker(new RecordingWorker);
  const RCPtr<LHolder<int>> parameter(new LHolder<int>(5));
  Thread::FailCreationsForTesting(1);
  {
    const RCPtr<LEventGatedThreader> threader(
        new LEventGatedThreader(gate, worker, parameter, THREAD_PRIORITY_NORMAL));
    gate->Set();
  }
  EXPECT_EQ(worker->starts.load() + worker->runs.load() + worker->stops.load(), 0);
  EXPECT_EQ(worker->GetRefCount(), 1);
  EXPECT_EQ(parameter->GetRefCount(), 1);
  EXPECT_EQ(gate->GetRefCount(), 1);
}

// A worker that holds its threader and lets go of it from inside Run: the threader is then
// released on its own thread, as when the device-communication object's last reference goes
// on its worker thread.
class ThreaderReleasingWorker : public LThreadWorker {
 public:
  explicit ThreaderReleasingWorker(test::WorkerReport& report) : m_report(report) {}
  ~ThreaderReleasingWorker() override { m_report.freed.Set(); }
  int32_t Run(const ConstRCPtr<LRefCountedObject>&) override {
    m_report.runs.fetch_add(1);
    threader = nullptr;
    return 0;
  }
  void OnThreadStop() override { m_report.stops.fetch_add(1); }

  RCPtr<LEventGatedThreader> threader;

 private:
  test::WorkerReport& m_report;
};

TEST(EventGatedThreaderTest, AWorkerReleasingItsThreaderFromRunEndsTheLoopSafely) {
  test::WorkerReport report;
  const uint32_t abandoned = Thread::GetAbandonedCount();
  const RCPtr<LEvent> gate(new LEvent);
  {
    const RCPtr<ThreaderReleasingWorker> worker(new ThreaderReleasingWorker(report));
    worker->threader = RCPtr<LEventGatedThreader>(
        new LEventGatedThreader(gate, worker, {}, THREAD_PRIORITY_NORMAL));
  }
  gate->Set();
  // The loop ends after that run, calls OnThreadStop and releases the worker on its thread.
  ASSERT_EQ(report.freed.Wait(kBoundMs), WAIT_OBJECT_0);
  EXPECT_EQ(report.runs.load(), 1);
  EXPECT_EQ(report.stops.load(), 1);
  EXPECT_EQ(Thread::GetAbandonedCount(), abandoned + 1)
      << "reported as a release on its own thread";
}

}  // namespace
}  // namespace ZQ
