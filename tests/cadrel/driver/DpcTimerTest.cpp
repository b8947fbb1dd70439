#include "cadrel/driver/DpcTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "KernelTimerGate.h"
#include "OverlappingDevice.h"

#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Verifier.h"

namespace cadrel {
namespace {

constexpr uint64_t kMs = 10'000;

struct Calls {
  StandInDevice* device = nullptr;
  std::vector<uint64_t> times;
  std::atomic<size_t> fired{0};  // read while callbacks run on real threads
  int notAtDispatch = 0;
  int lockNotHeld = 0;
  // Acquisitions the callback runs under: the armed timer's and this firing's. On real
  // threads the owner may cancel (releasing the armed one) while a callback runs, so there
  // only the firing's own is certain.
  int32_t fewestHeld = 2;
  static void Callback(void* context) {
    auto* self = static_cast<Calls*>(context);
    self->times.push_back(kernel::QueryInterruptTime());
    ++self->fired;
    if (kernel::CurrentIrql() != DISPATCH_LEVEL) ++self->notAtDispatch;
    int32_t held = self->device->Acquisitions();
    if (held < self->fewestHeld || held > 2) ++self->lockNotHeld;
  }
};

class DpcTimerTest : public ::testing::Test {
 protected:
  // An hour of uptime, so that a start time read from the counter is not 0.
  kernel::ScopedVirtualTime m_time{{3600 * uint64_t(kernel::kHundredNsPerSecond)}};
  StandInDevice m_device;
  Calls m_calls;
  uint64_t m_start = kernel::QueryInterruptTime();

  DpcTimerTest() { m_calls.device = &m_device; }
};

TEST_F(DpcTimerTest, OneMillisecondPeriodicFiresExactlyAThousandTimesASecond) {
  // 10,000 as given, and -10,000 in the kernel's own relative convention: both mean 1 ms.
  for (int64_t due : {int64_t(10'000), int64_t(-10'000)}) {
    SCOPED_TRACE(due);
    kernel::ScopedViolationCapture capture;  // a negative period would be reported
    m_calls.times.clear();
    uint64_t start = kernel::QueryInterruptTime();
    DpcTimer timer(&m_device, &Calls::Callback, &m_calls);
    EXPECT_FALSE(timer.Start(due, true, true));
    EXPECT_EQ(timer.Interval100ns(), 10'000u);
    EXPECT_EQ(m_device.Acquisitions(), 1);
    kernel::Executive::AdvanceMilliseconds(1000);
    ASSERT_EQ(m_calls.times.size(), 1000u);
    EXPECT_EQ(m_calls.times.front(), start + 1 * kMs);
    EXPECT_EQ(m_calls.times.back(), start + 1000 * kMs);
    EXPECT_EQ(m_calls.notAtDispatch, 0);
    EXPECT_EQ(m_calls.lockNotHeld, 0);
    EXPECT_EQ(m_device.Acquisitions(), 1);  // released once per firing
    EXPECT_TRUE(timer.Cancel());
    EXPECT_EQ(m_device.Acquisitions(), 0);
    EXPECT_EQ(capture.Count(), 0u) << capture.LastText();
  }
}

TEST_F(DpcTimerTest, CancelAnswersWhetherQueuedAndReleasesOnlyWhenArmed) {
  DpcTimer timer(&m_device, &Calls::Callback, &m_calls);
  EXPECT_FALSE(timer.Cancel());  // unarmed: nothing to release
  EXPECT_EQ(m_device.Acquisitions(), 0);

  EXPECT_FALSE(timer.Start(50 * kMs, true, false));
  EXPECT_NE(timer.StartTime100ns(), 0u);
  EXPECT_TRUE(timer.Start(20 * kMs, true, false));  // re-set: it was queued
  EXPECT_EQ(m_device.Acquisitions(), 1);
  EXPECT_TRUE(timer.Cancel());
  EXPECT_EQ(timer.StartTime100ns(), 0u);
  EXPECT_EQ(m_device.Acquisitions(), 0);
  kernel::Executive::AdvanceMilliseconds(100);
  EXPECT_TRUE(m_calls.times.empty());

  // One-shot, absolute: fires once at that system time; the start time is cleared by the
  // firing; the timer stays armed (holding its acquisition) until cancelled.
  int64_t at = kernel::QuerySystemTime() + 7 * kMs;
  EXPECT_FALSE(timer.Start(at, false, false));
  kernel::Executive::AdvanceMilliseconds(20);
  ASSERT_EQ(m_calls.times.size(), 1u);
  EXPECT_EQ(int64_t(m_calls.times[0]) + kernel::kBootSystemTime, at);
  EXPECT_EQ(timer.StartTime100ns(), 0u);
  EXPECT_EQ(m_device.Acquisitions(), 1);
  EXPECT_FALSE(timer.Cancel());  // expired: no longer queued
  EXPECT_EQ(m_device.Acquisitions(), 0);
}

TEST_F(DpcTimerTest, FiringsSkipTheCallbackUnlessStartedAndStartFailsAfterRemoval) {
  DpcTimer timer(&m_device, &Calls::Callback, &m_calls);
  m_device.SetStarted(false);
  timer.Start(10'000, true, true);
  kernel::Executive::AdvanceMilliseconds(10);
  EXPECT_TRUE(m_calls.times.empty());
  EXPECT_EQ(m_device.Acquisitions(), 1);
  m_device.SetStarted(true);
  kernel::Executive::AdvanceMilliseconds(2);
  EXPECT_EQ(m_calls.times.size(), 2u);
  timer.Cancel();

  ASSERT_EQ(m_device.DeviceRemoveLock().Acquire(), STATUS_SUCCESS);
  m_device.DeviceRemoveLock().ReleaseAndWait();
  EXPECT_FALSE(timer.Start(10'000, true, true));
  EXPECT_FALSE(timer.IsArmed());
}

TEST(DpcTimerRealTimeTest, OneMillisecondPeriodicTimerOnRealThreads) {
  // The scenario above on the real clock, until ten callbacks came (at least 100 ms). The
  // host may hold the timer's threads back for tens of milliseconds at any time, so the wait
  // is bounded generously and only the count against the time that passed is checked.
  kernel::ScopedVirtualTime time;
  StandInDevice device;
  Calls calls;
  calls.device = &device;
  calls.fewestHeld = 1;
  uint64_t elapsed = 0;
  {
    kernel::ScopedRealTime real;
    DpcTimer timer(&device, &Calls::Callback, &calls);
    uint64_t start = kernel::QueryInterruptTime();
    timer.Start(-10'000, true, true);
    (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(100));
    for (int waited = 0; calls.fired < 10 && waited < 1000; ++waited) {
      (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(10));
    }
    timer.Cancel();
    kernel::FlushQueuedDpcs();
    elapsed = kernel::QueryInterruptTime() - start;
  }
  EXPECT_GE(calls.times.size(), 10u);
  EXPECT_LE(calls.times.size(), elapsed / kMs + 2);
  EXPECT_EQ(calls.notAtDispatch, 0);
  EXPECT_EQ(calls.lockNotHeld, 0);
  EXPECT_EQ(device.Acquisitions(), 0);
}

// Starts and cancels from two contexts at once: the armed timer holds exactly one
// remove-lock acquisition and the cancelled one none (see KsTimerOverlapTest).
TEST(DpcTimerOverlapTest, OverlappingStartsAndCancelsTakeAndGiveTheRemoveLockOncePerArming) {
  kernel::ScopedVirtualTime time;
  struct Case {
    const char* what;
    bool armedBefore;
    bool firstStarts, secondStarts;
    bool armedAfter;
  };
  const Case cases[] = {
      {"two starts", false, true, true, true},
      {"two cancels", true, false, false, false},
      {"a cancel inside a start", false, true, false, true},
      {"a start inside a cancel", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OverlappingDevice device;
    DpcTimer timer(&device, nullptr, nullptr);
    if (c.armedBefore) (void)timer.Start(-10 * int64_t(kMs), true, true);
    const auto call = [&timer](bool start) {
      return [&timer, start] {
        if (start) {
          (void)timer.Start(-10 * int64_t(kMs), true, true);
        } else {
          (void)timer.Cancel();
        }
      };
    };
    ASSERT_TRUE(device.Overlap(call(c.firstStarts), call(c.secondStarts)));
    EXPECT_EQ(timer.IsArmed(), c.armedAfter);
    EXPECT_EQ(device.Acquisitions(), c.armedAfter ? 1 : 0);
    (void)timer.Cancel();
    EXPECT_EQ(device.Acquisitions(), 0);
  }
}

// A cancel or a start that lands while another call on the same timer is between its look
// at the armed flag and its setting or cancelling of the kernel timer (held there): the
// timer ends queued exactly while it counts itself armed (see KsTimerOverlapTest).
TEST(DpcTimerOverlapTest, ACallLandingInsideAnothersWindowLeavesTheTimerQueuedExactlyWhileArmed) {
  kernel::ScopedVirtualTime time;
  struct Case {
    const char* what;
    bool armedBefore;
    bool firstStarts;  // the held call; the other one does the opposite
    bool armedAfter;
  };
  const Case cases[] = {
      {"a cancel while a start re-sets the armed timer", true, true, false},
      {"a cancel while a start sets the timer it has just armed", false, true, false},
      {"a start while a cancel takes the timer off", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel::ScopedViolationCapture violations;  // a timer freed while queued is reported
    StandInDevice device;
    {
      DpcTimer timer(&device, nullptr, nullptr);
      const auto call = [&timer](bool start) {
        return [&timer, start] {
          if (start) {
            (void)timer.Start(-10 * int64_t(kMs), true, true);
          } else {
            (void)timer.Cancel();
          }
        };
      };
      if (c.armedBefore) call(true)();
      KernelTimerGate gate;
      ASSERT_TRUE(gate.Overlap(call(c.firstStarts), call(!c.firstStarts)));
      EXPECT_EQ(timer.IsArmed(), c.armedAfter);
      EXPECT_EQ(device.Acquisitions(), c.armedAfter ? 1 : 0);
      const uint64_t expiredBefore = kernel::Executive::Stats().timersExpired;
      kernel::Executive::AdvanceMilliseconds(35);
      EXPECT_EQ(kernel::Executive::Stats().timersExpired - expiredBefore, c.armedAfter ? 3u : 0u);
      (void)timer.Cancel();
    }
    EXPECT_EQ(violations.Count(), 0u) << violations.LastText();
    EXPECT_EQ(device.Acquisitions(), 0);
  }
}

}  // namespace
}  // namespace cadrel
