// A long session of the streaming engine in virtual time: a drifting device clock, a fault
// on the bus every half minute, MIDI both ways all along. The demonstration runs the same
// session for an hour (demo --soak).
#include <gtest/gtest.h>

#include "tools/session/EngineSession.h"
#include "tools/session/Soak.h"

namespace cadrel {
namespace {

TEST(StreamingEngineSoakTest, ThreeMinutesWithDriftAndFaultsLoseOnlyWhatTheFaultsCost) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  demo::PrepareRegistry();
  demo::SoakPlan plan;
  plan.durationMs = 3 * 60 * 1000;
  plan.faultEveryMs = 30 * 1000;
  const demo::SoakReport report = demo::RunSoak(plan);

  ASSERT_EQ(report.durationMs, plan.durationMs) << report.poolReport;
  EXPECT_EQ(report.faultsInjected, 5u);
  // Faults that lose the schedule restart streaming once each, and nothing else does.
  EXPECT_EQ(report.streamErrors, report.faultsThatRestart);
  EXPECT_EQ(report.captureRestarts, report.faultsThatRestart);
  // Every frame follows the one before but where a fault cost frames.
  EXPECT_LE(report.capture.discontinuities, report.faultsInjected);
  EXPECT_EQ(report.capture.inconsistentFrames, 0u);
  EXPECT_LE(report.render.discontinuities, report.faultsThatRestart);
  EXPECT_EQ(report.render.inconsistentFrames, 0u);
  // 50 ppm fast: the device delivers slightly more than 44100 frames a second.
  EXPECT_GT(report.capture.rampFrames, 180 * 44100u * 95 / 100);
  // Latency: steady between faults; the engine's figures follow the round trip of each
  // restart (a late completion may also deepen the ring), nothing else moves them.
  EXPECT_EQ(report.lateFaults, 2u);
  EXPECT_LE(report.latencyChanges, report.faultsThatRestart);
  EXPECT_GE(report.callbackDelayMin, kDefaultCallbackDelayMs);
  EXPECT_LE(report.callbackDelayMax, kMaxCallbackDelayMs);
  EXPECT_LE(report.renderLeadSpread, 2 * 64 + 46);
  // MIDI both ways.
  EXPECT_EQ(report.midiDelivered, report.midiSent);
  EXPECT_GT(report.midiReceived, 100u);
  // Nothing of the driver is left in the pool.
  EXPECT_EQ(report.poolBlocksLeft, 0u) << report.poolReport;
}

}  // namespace
}  // namespace cadrel
