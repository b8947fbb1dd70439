// The product stream in real time, as the engine demonstration runs it: render looped back to
// capture on the simulated controller, the executive on real threads. A smoke test: the host
// may stall this process now and then (a busy CI machine, a virtual machine's pauses), which
// no driver survives once a stall outlasts the requests it keeps queued on the bus, so the
// stream restarts. What it asks holds however often that happens: the stream still runs after
// its restarts (waited for with a generous bound, since each restart costs the loop's round
// trip before the signal comes back) and stays bit-exact between them. How often it restarted
// and how late timers and DPCs were is the machine's, printed with a failure and measured by
// the benchmarks, never asserted: a host that holds up a thread holding a lock the bus's DPC
// spins on costs a restart that no stall count of the executive sees.
#include <gtest/gtest.h>

#include "platform/kernel/Executive.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

namespace product = devices::fixtures::product;

TEST(RealTimeStreamingTest, TheProductStreamGoesOnThroughHostStalls) {
  registry::ScopedTemporaryStore store;
  demo::PrepareRegistry();
  kernel::ScopedVirtualTime time;
  kernel::ExecutiveStats stats;
  uint64_t restarts = 0, abandoned = 0, badStartFrames = 0, recorded = 0;
  uint64_t underruns = 0, overruns = 0;
  bool running = false;
  demo::RampCheck::Figures capture, halfway;
  {
    kernel::ScopedRealTime real;
    demo::SessionOptions options;
    options.loopback = true;
    demo::EngineSession session(options);
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    ASSERT_TRUE(session.OpenAudio());
    demo::Wait(1000);
    halfway = session.Capture().Check().Get();
    demo::Wait(1000);
    // Restarts late in the second second may leave the signal on its way back: it is waited
    // for, up to ten seconds more.
    for (int waited = 0; waited < 1000; ++waited) {
      if (session.Capture().Check().Get().rampFrames > halfway.rampFrames) break;
      demo::Wait(10);
    }
    stats = kernel::Executive::Stats();
    // Stream errors restart the stream, and so does a longer callback delay the transport
    // asks for when the bus ran late.
    const auto engine = session.Engine().GetStatistics();
    restarts = engine.streamErrors + engine.delayRestarts;
    underruns = session.Render().Underruns();
    overruns = session.Capture().Overruns();
    abandoned = session.Engine().GetAudioRequests().AbandonedRestarts();
    running = session.Engine().IsAudioRunning();
    badStartFrames = session.Pdo().Controller().Stats().badStartFrames;
    capture = session.Capture().Check().Get();
    recorded = session.Device().Recording(product::kRenderEndpoint).Frames();
    session.Close();
  }
  const std::string figures =
      std::string(running ? "running" : "stopped") + ", restarts " + std::to_string(restarts) +
      ", render underruns " + std::to_string(underruns) +
      ", capture overruns " + std::to_string(overruns) + ", bad start frames " +
      std::to_string(badStartFrames) + ", host stalls " + std::to_string(stats.hostStalls) +
      " (longest " + std::to_string(stats.longestHostStall / 10) + " us), latest tick " +
      std::to_string(stats.tickLateness.longest / 10) + " us, latest DPC start " +
      std::to_string(stats.dpcLatency.longest / 10) + " us, longest DPC " +
      std::to_string(stats.dpcRunTime.longest / 10) + " us";
  SCOPED_TRACE(figures);

  // The executive's tick thread ran the timers on real threads.
  EXPECT_GT(stats.tickLateness.Events(), 0u);

  // The stream still ran after the first second, bit-exact between restarts: a stream that
  // stopped for good (its restarts given up, or never asked for) fails here, however busy
  // the machine.
  EXPECT_EQ(abandoned, 0u);
  EXPECT_GT(capture.rampFrames, halfway.rampFrames);
  EXPECT_LE(capture.discontinuities, restarts);
  EXPECT_EQ(capture.inconsistentFrames, 0u);
  // The loopback rig keeps nothing of what it plays: a recording growing in the bus's frame
  // DPC stalls the bus for milliseconds whenever it reallocates.
  EXPECT_EQ(recorded, 0u);
}

}  // namespace
}  // namespace cadrel
