/*
 * Checks how the remove lock counts acquisitions, waits for the last release and reports misuse,
 * on virtual time so that waits can be measured exactly.
 */
#include "platform/kernel/RemoveLock.h"

#include <gtest/gtest.h>

#include "platform/kernel/Dpc.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {

TEST(RemoveLockTest, AcquireFailsOnceRemovalStartedAndWaitEndsAtTheLastRelease) {
  ScopedVirtualTime time;
  RemoveLock lock;
  lock.Initialize(MakePoolTag("EDQZ"), 0, 1000);
  ASSERT_EQ(lock.Acquire(), STATUS_SUCCESS);  // the remover's own
  ASSERT_EQ(lock.Acquire(), STATUS_SUCCESS);  // held by a timer that releases in 40 ms
  EXPECT_EQ(lock.OutstandingAcquisitions(), 2);

  struct Holder {
    explicit Holder(RemoveLock* l) : lock(l) {}
    RemoveLock* lock;
    Timer timer;
    // Gives back the timer's acquisition. ReleaseAndWait gives back the remover's own, so the
    // count falls from 2 to 0 and the wait ends at 40 ms.
    Dpc dpc{[](Dpc*, void* context, void*, void*) { static_cast<Holder*>(context)->lock->Release(); },
            this};
  } holder(&lock);
  holder.timer.Set(RelativeMilliseconds(40), &holder.dpc);
  uint64_t start = QueryInterruptTime();
  lock.ReleaseAndWait();
  // Interrupt time counts units of 100 ns, 10,000 to the millisecond, so 40 ms is 400,000.
  EXPECT_EQ(QueryInterruptTime() - start, 40u * 10'000);
  EXPECT_TRUE(lock.RemovalStarted());
  EXPECT_EQ(lock.OutstandingAcquisitions(), 0);
  EXPECT_EQ(lock.Acquire(), STATUS_DELETE_PENDING);
  EXPECT_EQ(lock.OutstandingAcquisitions(), 0);
}

TEST(RemoveLockTest, MisuseIsReported) {
  ScopedVirtualTime time;
  ScopedViolationCapture capture;
  RemoveLock lock;
  lock.Initialize(MakePoolTag("EDQZ"), 0, 2);
  lock.Release();  // never acquired
  EXPECT_EQ(capture.Count(Violation::RemoveLock), 1u);
  EXPECT_EQ(lock.OutstandingAcquisitions(), 0);
  for (int i = 0; i < 3; ++i) (void)lock.Acquire();  // one past the high watermark
  EXPECT_EQ(capture.Count(Violation::RemoveLock), 2u);
  // The acquisition past the watermark was reported but still counted: 3 - 2 leaves one, which the
  // first ReleaseAndWait gives back. Only the second call is misuse.
  for (int i = 0; i < 2; ++i) lock.Release();
  lock.ReleaseAndWait();
  lock.ReleaseAndWait();
  EXPECT_EQ(capture.Count(Violation::RemoveLock), 3u);
}

}  // namespace
}  // namespace kernel
