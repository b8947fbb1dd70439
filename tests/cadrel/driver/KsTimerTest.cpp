#include "cadrel/driver/KsTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "KernelTimerGate.h"
#include "OverlappingDevice.h"

#include "platform/kernel/Dpc.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Verifier.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {
namespace {

constexpr kernel::PoolTag kWorkBlockTag = kernel::MakePoolTag("PTwk");
constexpr uint64_t kMs = 10'000;

// Notes each callback: when, at which IRQL, and the remove-lock count it ran under.
struct Calls {
  StandInDevice* device = nullptr;
  std::vector<uint64_t> times;
  std::vector<KIRQL> irqls;
  std::vector<int32_t> acquisitions;
  static void Callback(void* context) {
    auto* self = static_cast<Calls*>(context);
    self->times.push_back(kernel::QueryInterruptTime());
    self->irqls.push_back(kernel::CurrentIrql());
    self->acquisitions.push_back(self->device->Acquisitions());
  }
};

class KsTimerTest : public ::testing::Test {
 protected:
  kernel::ScopedVirtualTime m_time;
  StandInDevice m_device;
  Calls m_calls;
  uint64_t m_start = kernel::QueryInterruptTime();

  KsTimerTest() { m_calls.device = &m_device; }
  uint64_t Since() const { return kernel::QueryInterruptTime() - m_start; }
};

TEST_F(KsTimerTest, StartWithZeroKeepsTheConstructedPeriodAndRunsAtPassiveLevel) {
  KsTimer timer(&m_device, 1000, &Calls::Callback, &m_calls);
  timer.Start(0);
  EXPECT_TRUE(timer.IsArmed());
  EXPECT_EQ(timer.PeriodMs(), 1000u);
  EXPECT_EQ(m_device.Acquisitions(), 1);  // the armed timer's
  kernel::Executive::AdvanceMilliseconds(3500);
  ASSERT_EQ(m_calls.times.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m_calls.times[i], m_start + (i + 1) * 1000 * kMs);
    EXPECT_EQ(m_calls.irqls[i], PASSIVE_LEVEL);
    EXPECT_EQ(m_calls.acquisitions[i], 2);  // armed + this firing
  }
  EXPECT_EQ(m_device.Acquisitions(), 1);  // each firing gave its acquisition back
  timer.Stop();
  EXPECT_EQ(m_device.Acquisitions(), 0);
  EXPECT_EQ(kernel::GetPoolTagStats(kWorkBlockTag).liveBlocks, 0u);
}

TEST_F(KsTimerTest, StartingTwiceAndStoppingOnceReleasesTheRemoveLockOnce) {
  KsTimer timer(&m_device, 10, &Calls::Callback, &m_calls);
  timer.Start(0);
  kernel::Executive::AdvanceMilliseconds(5);
  timer.Start(20);  // re-set: first firing 20 ms from now, no second acquisition
  EXPECT_EQ(m_device.Acquisitions(), 1);
  kernel::Executive::AdvanceMilliseconds(50);
  ASSERT_EQ(m_calls.times.size(), 2u);
  EXPECT_EQ(m_calls.times[0], m_start + 25 * kMs);
  timer.Stop();
  timer.Stop();
  EXPECT_EQ(m_device.Acquisitions(), 0);
  kernel::Executive::AdvanceMilliseconds(50);
  EXPECT_EQ(m_calls.times.size(), 2u);
}

TEST_F(KsTimerTest, NoCallbackWhileTheDeviceIsNotStarted) {
  KsTimer timer(&m_device, 10, &Calls::Callback, &m_calls);
  m_device.SetStarted(false);
  timer.Start(0);
  kernel::Executive::AdvanceMilliseconds(35);
  EXPECT_TRUE(m_calls.times.empty());
  EXPECT_EQ(m_device.Acquisitions(), 1);  // firings took nothing

  // A firing queued while Started whose work item runs after the device stopped.
  m_device.SetStarted(true);
  struct Stopper {
    StandInDevice* device;
    kernel::Timer timer;
    kernel::Dpc dpc;
    explicit Stopper(StandInDevice* d)
        : device(d),
          dpc([](kernel::Dpc*, void* context, void*, void*) {
                static_cast<Stopper*>(context)->device->SetStarted(false);
              },
              this) {}
  } stopper(&m_device);
  // Both due at 40 ms: the firing's DPC runs first and queues its work item, then the
  // stopper's DPC stops the device before any work item runs.
  stopper.timer.Set(kernel::QuerySystemTime() + 5 * kMs, &stopper.dpc);
  kernel::Executive::AdvanceMilliseconds(5);
  EXPECT_TRUE(m_calls.times.empty());
  EXPECT_EQ(m_device.Acquisitions(), 1);
  timer.Stop();
}

TEST_F(KsTimerTest, FiringWithoutMemoryIsSkippedAndGivesTheLockBack) {
  KsTimer timer(&m_device, 10, &Calls::Callback, &m_calls);
  timer.Start(0);
  const kernel::PoolTag tags[] = {kWorkBlockTag, kernel::MakePoolTag("IoWk")};
  for (kernel::PoolTag tag : tags) {
    kernel::FailNthAllocation(tag, 1);
    kernel::Executive::AdvanceMilliseconds(10);
    EXPECT_TRUE(m_calls.times.empty());
    EXPECT_EQ(m_device.Acquisitions(), 1);
    EXPECT_EQ(kernel::GetPoolTagStats(kWorkBlockTag).liveBlocks, 0u);
  }
  kernel::Executive::AdvanceMilliseconds(10);  // memory again: the next firing runs
  EXPECT_EQ(m_calls.times.size(), 1u);
  timer.Stop();
}

TEST_F(KsTimerTest, StartFailsQuietlyOnceRemovalHasStarted) {
  KsTimer timer(&m_device, 10, &Calls::Callback, &m_calls);
  ASSERT_EQ(m_device.DeviceRemoveLock().Acquire(), STATUS_SUCCESS);
  m_device.DeviceRemoveLock().ReleaseAndWait();
  timer.Start(0);
  EXPECT_FALSE(timer.IsArmed());
  kernel::Executive::AdvanceMilliseconds(30);
  EXPECT_TRUE(m_calls.times.empty());
}

TEST_F(KsTimerTest, RemoveWaitsForArmedTimersAndFiringsInFlight) {
  // Timer `slow` has a firing whose callback takes 50 ms; timer `armed` stays armed until its
  // owner stops it from a DPC at 30 ms. Remove must return only when both have let go.
  struct Slow {
    bool finished = false;
    static void Callback(void* context) {
      (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(50));
      static_cast<Slow*>(context)->finished = true;
    }
  } slow;
  KsTimer slowTimer(&m_device, 5, &Slow::Callback, &slow);
  KsTimer armed(&m_device, 1000, &Calls::Callback, &m_calls);
  struct Owner {
    KsTimer* armed;
    kernel::Timer timer;
    kernel::Dpc dpc;
    explicit Owner(KsTimer* t)
        : armed(t),
          dpc([](kernel::Dpc*, void* context, void*, void*) {
                static_cast<Owner*>(context)->armed->Stop();
              },
              this) {}
  } owner(&armed);
  slowTimer.Start(0);
  armed.Start(0);
  kernel::Executive::AdvanceMilliseconds(5);  // slow's first firing is now in its callback
  slowTimer.Stop();
  EXPECT_EQ(m_device.Acquisitions(), 2);  // `armed` + slow's firing in flight
  owner.timer.Set(kernel::RelativeMilliseconds(30), &owner.dpc);

  ASSERT_EQ(m_device.DeviceRemoveLock().Acquire(), STATUS_SUCCESS);  // the remover's own
  m_device.DeviceRemoveLock().ReleaseAndWait();
  EXPECT_TRUE(slow.finished);
  EXPECT_FALSE(armed.IsArmed());
  EXPECT_EQ(Since(), 55 * kMs);  // the slow callback ended last, at 5 + 50 ms
  EXPECT_EQ(m_device.Acquisitions(), 0);
}

TEST_F(KsTimerTest, DestructionWaitsForAFiringStillQueued) {
  // At 10 ms two DPCs run: the helper's, which queues work item W0, and the KsTimer's, which
  // queues its firing's work item W1 behind W0. W0 destroys the timer before W1 has run: the
  // destructor must wait for W1, which then finds the timer stopped and only lets go.
  struct Destroyer {
    KsTimer* timer;
    kernel::WorkItem* item = nullptr;
    bool destroyed = false;
    kernel::Timer helper;
    kernel::Dpc dpc;
    explicit Destroyer(KsTimer* t)
        : timer(t),
          dpc([](kernel::Dpc*, void* context, void*, void*) {
                auto* self = static_cast<Destroyer*>(context);
                kernel::QueueWorkItem(self->item, &Destroy, kernel::DelayedWorkQueue, self);
              },
              this) {}
    static void Destroy(kernel::DeviceObject*, void* context) {
      auto* self = static_cast<Destroyer*>(context);
      delete self->timer;
      self->destroyed = true;
    }
  };
  auto* timer = new KsTimer(&m_device, 10, &Calls::Callback, &m_calls);
  Destroyer destroyer(timer);
  destroyer.item = kernel::AllocateWorkItem(m_device.FunctionalDeviceObject());
  ASSERT_NE(destroyer.item, nullptr);
  destroyer.helper.Set(kernel::RelativeMilliseconds(10), &destroyer.dpc);  // set first: runs first
  timer->Start(0);
  kernel::Executive::AdvanceMilliseconds(10);
  EXPECT_TRUE(destroyer.destroyed);
  EXPECT_TRUE(m_calls.times.empty());  // W1 saw the timer stopped
  EXPECT_EQ(m_device.Acquisitions(), 0);
  EXPECT_EQ(kernel::GetPoolTagStats(kWorkBlockTag).liveBlocks, 0u);
  kernel::FreeWorkItem(destroyer.item);
}

// Starts and stops from two contexts at once (the owner's, and the timer's own work item,
// which stops it once its work is done): whatever the overlap, the armed timer holds exactly
// one remove-lock acquisition and the stopped one none. The first call of each row is held
// where it reaches for the remove lock while the second runs whole.
TEST(KsTimerOverlapTest, OverlappingStartsAndStopsTakeAndGiveTheRemoveLockOncePerArming) {
  kernel::ScopedVirtualTime time;
  struct Case {
    const char* what;
    bool armedBefore;
    bool firstStarts, secondStarts;
    bool armedAfter;
  };
  const Case cases[] = {
      {"two starts", false, true, true, true},
      {"two stops", true, false, false, false},
      {"a stop inside a start", false, true, false, true},
      {"a start inside a stop", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OverlappingDevice device;
    KsTimer timer(&device, 1000, nullptr, nullptr);
    if (c.armedBefore) timer.Start(0);
    const auto call = [&timer](bool start) {
      return [&timer, start] { start ? timer.Start(0) : timer.Stop(); };
    };
    ASSERT_TRUE(device.Overlap(call(c.firstStarts), call(c.secondStarts)));
    EXPECT_EQ(timer.IsArmed(), c.armedAfter);
    EXPECT_EQ(device.Acquisitions(), c.armedAfter ? 1 : 0);
    timer.Stop();
    EXPECT_EQ(device.Acquisitions(), 0);
  }
}

// A stop or a start that lands while another call on the same timer is between its look at
// the armed flag and its setting or cancelling of the kernel timer (held there): the timer
// ends queued exactly while it counts itself armed, holding the remove lock exactly then. A
// timer queued while stopped fires every period with no acquisition behind it and is freed
// queued; one cancelled while armed never fires again.
TEST(KsTimerOverlapTest, ACallLandingInsideAnothersWindowLeavesTheTimerQueuedExactlyWhileArmed) {
  kernel::ScopedVirtualTime time;
  struct Case {
    const char* what;
    bool armedBefore;
    bool firstStarts;  // the held call; the other one does the opposite
    bool armedAfter;
  };
  const Case cases[] = {
      {"a stop while a start re-sets the armed timer", true, true, false},
      {"a stop while a start sets the timer it has just armed", false, true, false},
      {"a start while a stop cancels the timer", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel::ScopedViolationCapture violations;  // a timer freed while queued is reported
    StandInDevice device;
    {
      KsTimer timer(&device, 10, nullptr, nullptr);
      if (c.armedBefore) timer.Start(0);
      const auto call = [&timer](bool start) {
        return [&timer, start] { start ? timer.Start(0) : timer.Stop(); };
      };
      KernelTimerGate gate;
      ASSERT_TRUE(gate.Overlap(call(c.firstStarts), call(!c.firstStarts)));
      EXPECT_EQ(timer.IsArmed(), c.armedAfter);
      EXPECT_EQ(device.Acquisitions(), c.armedAfter ? 1 : 0);
      const uint64_t expiredBefore = kernel::Executive::Stats().timersExpired;
      kernel::Executive::AdvanceMilliseconds(35);
      EXPECT_EQ(kernel::Executive::Stats().timersExpired - expiredBefore, c.armedAfter ? 3u : 0u);
      EXPECT_EQ(device.Acquisitions(), c.armedAfter ? 1 : 0);
      timer.Stop();
    }
    EXPECT_EQ(violations.Count(), 0u) << violations.LastText();
    EXPECT_EQ(device.Acquisitions(), 0);
  }
}

}  // namespace
}  // namespace cadrel
