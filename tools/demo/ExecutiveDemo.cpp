// ExecutiveDemo.cpp: the kernel executive at work. In virtual time: the driver's 1 ms
// DPC timer for one second, a work item that waits five seconds, and a device removal that
// waits for its timers. Then the same timer on real threads for a quarter of a second.
#include "tools/demo/ExecutiveDemo.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "cadrel/driver/DpcTimer.h"
#include "cadrel/driver/KsTimer.h"
#include "cadrel/driver/RemoveLockHolder.h"
#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/WorkItem.h"

namespace demo {
namespace {

// The four parts run in turn: each passes the address of a local object as context to a timer
// callback or work item routine, lets time pass, then prints what that object gathered. The first
// three share one device and drive the virtual clock themselves; the last has its own device and
// switches to real time while it runs. Spans are differences of interrupt time in 100 ns units,
// while the real cost of virtual time comes from the steady clock. As the contexts live on the
// stack, a part must stop its timer or let its routine finish before it returns.
constexpr uint64_t kMs = 10'000;  // 100 ns units

using DemoDevice = cadrel::StandInDevice;

// Statistics of a 1 ms timer's firings: how many, at which IRQL, how late.
struct Firings {
  std::atomic<uint32_t> count{0};
  std::atomic<uint32_t> notAtDispatch{0};
  uint64_t first = 0;
  uint64_t previous = 0;
  uint64_t longestGap = 0;
  // The first firing has no predecessor, so it only sets the starting point, and gaps count from
  // the second on. Firings at 1.0, 2.0 and 3.5 ms leave longestGap at 15,000 units, which is 1.5
  // ms; with a single firing it stays 0.
  static void Callback(void* context) {
    auto* self = static_cast<Firings*>(context);
    uint64_t now = kernel::QueryInterruptTime();
    if (kernel::CurrentIrql() != DISPATCH_LEVEL) ++self->notAtDispatch;
    if (self->count++ == 0) {
      self->first = now;
    } else if (now - self->previous > self->longestGap) {
      self->longestGap = now - self->previous;
    }
    self->previous = now;
  }
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void VirtualSecond(DemoDevice& device) {
  printf("   a) the driver's 1 ms DPC timer for one virtual second\n");
  Firings firings;
  cadrel::DpcTimer timer(&device, &Firings::Callback, &firings);
  // Taken before the timer is armed, so that first minus start is the whole initial delay.
  uint64_t start = kernel::QueryInterruptTime();
  auto realStart = std::chrono::steady_clock::now();
  timer.Start(-10'000, true, true);  // 1 ms, relative, periodic
  kernel::Executive::AdvanceMilliseconds(1000);
  timer.Cancel();
  double real = Seconds(std::chrono::steady_clock::now() - realStart);
  printf("      %u firings, %u of them not at DISPATCH_LEVEL, first after %.3f ms, longest "
         "gap %.3f ms\n",
         firings.count.load(), firings.notAtDispatch.load(), double(firings.first - start) / kMs,
         double(firings.longestGap) / kMs);
  printf("      virtual time passed: %.3f s; real time spent: %.1f ms\n",
         double(kernel::QueryInterruptTime() - start) / kernel::kHundredNsPerSecond,
         real * 1000);
}

void LongWait(DemoDevice& device) {
  printf("   b) a work item that waits 5 s for an event nobody sets\n");
  struct Wait {
    kernel::Event never;
    // STATUS_PENDING (0x00000103) stays in the printed result if the routine never gets past its
    // wait; a timeout gives 0x00000102.
    NTSTATUS result = STATUS_PENDING;
    uint64_t waited = 0;
    static void Routine(kernel::DeviceObject*, void* context) {
      auto* self = static_cast<Wait*>(context);
      uint64_t start = kernel::QueryInterruptTime();
      int64_t timeout = kernel::RelativeMilliseconds(5000);
      self->result = self->never.Wait(&timeout);
      self->waited = kernel::QueryInterruptTime() - start;
    }
  } wait;
  kernel::WorkItem* item = kernel::AllocateWorkItem(device.FunctionalDeviceObject());
  if (item == nullptr) return;
  auto realStart = std::chrono::steady_clock::now();
  kernel::QueueWorkItem(item, &Wait::Routine, kernel::DelayedWorkQueue, &wait);
  // The 6 s must exceed the routine's 5 s wait: the routine has to be done before the item is
  // freed and wait leaves scope.
  kernel::Executive::AdvanceMilliseconds(6000);
  kernel::FreeWorkItem(item);
  printf("      result 0x%08X (STATUS_TIMEOUT) after %.3f virtual s, in %.1f real ms\n",
         uint32_t(wait.result), double(wait.waited) / kernel::kHundredNsPerSecond,
         Seconds(std::chrono::steady_clock::now() - realStart) * 1000);
}

void RemoveWaitsForTimers(DemoDevice& device) {
  printf("   c) device removal waits for an armed 750 ms timer until its owner stops it\n");
  struct Count {
    uint32_t calls = 0;
    static void Callback(void* context) { ++static_cast<Count*>(context)->calls; }
  } count;
  cadrel::KsTimer timer(&device, 750, &Count::Callback, &count);
  timer.Start(0);
  kernel::Executive::AdvanceMilliseconds(1600);
  // Splits the count at the start of the removal; the report subtracts it from the final count to
  // get the later callbacks.
  uint32_t before = count.calls;
  // Plays the timer's owner: it lets the removal wait for 400 ms, then stops the timer, so the
  // removal should take about 0.4 virtual s.
  struct Stopper {
    cadrel::KsTimer* timer;
    DemoDevice* device;
    static void Routine(kernel::DeviceObject*, void* context) {
      auto* self = static_cast<Stopper*>(context);
      (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(400));
      self->device->SetStarted(false);
      self->timer->Stop();
    }
  } stopper{&timer, &device};
  kernel::WorkItem* item = kernel::AllocateWorkItem(device.FunctionalDeviceObject());
  if (item == nullptr) return;
  // Queued before the removal begins, because the wait below blocks this thread and only this
  // routine stops the timer.
  kernel::QueueWorkItem(item, &Stopper::Routine, kernel::DelayedWorkQueue, &stopper);
  uint64_t start = kernel::QueryInterruptTime();
  // ReleaseAndWait gives up the caller's own acquisition and waits for the others, so one must be
  // acquired first.
  if (NT_SUCCESS(device.DeviceRemoveLock().Acquire())) device.DeviceRemoveLock().ReleaseAndWait();
  // Lets the routine run to its end, also when the lock was not acquired and nothing waited,
  // before the item is freed and the objects it points to go out of scope.
  kernel::Executive::RunUntilIdle();
  kernel::FreeWorkItem(item);
  printf("      %u callbacks in the first 1.6 s, %u once removal had begun; removal returned "
         "%.3f virtual s later, when the owner stopped the timer; acquisitions left: %d\n",
         before, count.calls - before,
         double(kernel::QueryInterruptTime() - start) / kernel::kHundredNsPerSecond,
         device.DeviceRemoveLock().OutstandingAcquisitions());
}

void RealTimeRun() {
  printf("   d) the same 1 ms DPC timer on real threads for 250 ms\n");
  DemoDevice device;
  Firings firings;
  // Declared before the timer, so the timer is destroyed while real time is still in force.
  kernel::ScopedRealTime real;
  cadrel::DpcTimer timer(&device, &Firings::Callback, &firings);
  uint64_t start = kernel::QueryInterruptTime();
  timer.Start(-10'000, true, true);
  (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(250));
  timer.Cancel();
  // A real delay can overrun 250 ms, so the measured span is printed beside the firings: 251.3 ms
  // would suit about 251 of them.
  uint64_t elapsed = kernel::QueryInterruptTime() - start;
  printf("      %u firings in %.1f ms, %u of them not at DISPATCH_LEVEL, longest gap %.3f ms\n",
         firings.count.load(), double(elapsed) / kMs, firings.notAtDispatch.load(),
         double(firings.longestGap) / kMs);
}

}  // namespace

void RunExecutiveDemo() {
  kernel::ScopedVirtualTime time;
  {
    DemoDevice device;
    VirtualSecond(device);
    LongWait(device);
    // Comes last in this block because it begins the removal of the device that the two parts
    // before it use.
    RemoveWaitsForTimers(device);
  }
  RealTimeRun();
}

}  // namespace demo
