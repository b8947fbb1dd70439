#include "platform/ks/IoManager.h"

#include <gtest/gtest.h>

#include "platform/kernel/Pool.h"
#include "tests/platform/ks/KsFixture.h"

namespace kstest {
namespace {

// The I/O manager's record of a request in flight.
constexpr kernel::PoolTag kRequestTag = kernel::MakePoolTag("KsRq");

class IoManagerTest : public KsFixture {};

// One thread closes a pin's handle, which cancels the frame the driver holds; the driver's
// cancel only marks the frame, and a thread of the driver's own gives the frame back while
// the close is still inside that cancel. The request then completes on the driver's thread,
// and the close returns while the request's sink is still being told. The request, and the
// pin's file it holds, stay with that completion until the sink has been told: meanwhile the
// request's record is not freed and the driver is not asked to close the pin; both happen
// once the completion is done. Before, the completion marked the request completed before it
// told the sink, and the close, back from the cancel, freed the request and closed the pin
// while the completion was still at work on it (it read the request after marking it, and a
// close that freed it first made that a read of freed memory).
//
// The handshakes: the close waits in the driver's cancel callback until the sink has been
// entered; the sink waits until the close has returned.
TEST_F(IoManagerTest, ACloseCancellingARequestThatCompletesMeanwhileLeavesItToItsCompletion) {
  const uint64_t filter = OpenFilter();
  const uint64_t pin = CreateSinkPin(filter);
  ASSERT_EQ(SetState(pin, ks::KsState::Run), STATUS_SUCCESS);
  Log().releaseCancelledLater = true;

  kernel::Event sinkEntered, closeReturned;
  // Told on the driver's thread: it lets the close on, and waits until the close returned.
  struct HeldSink final : ks::ICompletionSink {
    void OnRequestComplete(NTSTATUS s, uint64_t) override {
      status = s;
      ++calls;
      sinkEntered->Set();
      const int64_t timeout = -10'000'000;  // 1 s of virtual time: the close is not held
      closeWait = closeReturned->Wait(&timeout);
      requestsWhileTold = kernel::GetPoolTagStats(kRequestTag).liveBlocks;
      pinClosedWhileTold = Log().Saw("PinClose 0");
    }
    kernel::Event* sinkEntered;
    kernel::Event* closeReturned;
    NTSTATUS status = STATUS_PENDING;
    int calls = 0;
    NTSTATUS closeWait = STATUS_PENDING;
    size_t requestsWhileTold = 0;
    bool pinClosedWhileTold = false;
  } sink;
  sink.sinkEntered = &sinkEntered;
  sink.closeReturned = &closeReturned;

  ks::KsStreamHeader64 header{};
  header.Size = sizeof header;
  header.FrameExtent = header.DataUsed = 128;
  header.Data = m_arena->Allocate(128).address;
  ASSERT_EQ(ks::DeviceIoControl(m_process, pin, ks::IOCTL_KS_WRITE_STREAM, 0, 0,
                                m_arena->Put(header).address, sizeof header, &sink),
            STATUS_PENDING);
  ASSERT_EQ(Log().clones.size(), 1u);  // the driver holds the frame
  const size_t requests = kernel::GetPoolTagStats(kRequestTag).liveBlocks;
  ASSERT_EQ(requests, 1u);

  Log().gates = {{"CloneCancelled", &sinkEntered}};
  NTSTATUS closed = STATUS_PENDING;
  Worker close(m_pdo->DeviceObject(), [&] {
    closed = ks::CloseFile(m_process, pin);
    closeReturned.Set();
  });
  kernel::Executive::RunUntilIdle();  // the close is in the driver's cancel callback
  EXPECT_FALSE(close.Done());
  EXPECT_EQ(Log().cloneCancels, 1);

  // The driver's thread gives the frame back: the request completes here, and its sink lets
  // the close go on and waits for it to return.
  ReleaseClones(1, PASSIVE_LEVEL);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.status, STATUS_CANCELLED);
  EXPECT_EQ(sink.closeWait, STATUS_SUCCESS);
  EXPECT_TRUE(close.Done());
  EXPECT_EQ(closed, STATUS_SUCCESS);
  EXPECT_EQ(sink.requestsWhileTold, requests) << "the request was freed while its sink was told";
  EXPECT_FALSE(sink.pinClosedWhileTold) << "the pin closed while a request of it was completing";

  // Once the completion is done, the request goes and the pin closes.
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(kernel::GetPoolTagStats(kRequestTag).liveBlocks, 0u);
  EXPECT_TRUE(Log().Saw("PinClose 0"));
  Log().gates.clear();
  EXPECT_EQ(ks::CloseFile(m_process, filter), STATUS_SUCCESS);
}

}  // namespace
}  // namespace kstest
