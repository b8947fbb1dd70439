// The latencies the streaming engine reports against the round trip measured in loopback on
// the simulated product controller, in virtual time: cold starts at several bus phases and
// callback delays, a hundred stop/start cycles, and every kind of bus fault. The measured
// round trip is the reported one, to the frame, wherever a start falls in the 44/45-frame
// pattern of 44.1 kHz.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tools/session/EngineSession.h"
#include "tools/session/RoundTripLog.h"

namespace cadrel {
namespace {

using demo::EngineSession;

class StreamingEngineLatencyTest : public ::testing::Test {
 protected:
  StreamingEngineLatencyTest() { demo::PrepareRegistry(); }

  static demo::SessionOptions Loopback() {
    demo::SessionOptions options;
    options.loopback = true;
    return options;
  }

  // Measures one round trip and compares it with the engine's figures.
  static void ExpectReportedRoundTrip(EngineSession& session, const std::string& what,
                                      int64_t* measured = nullptr) {
    SCOPED_TRACE(what);
    session.ArmRoundTrip();
    demo::Wait(100);
    const int64_t trip = session.RoundTripFrames();
    uint32_t input = 0, output = 0;
    session.Engine().GetLatencies(44100, input, output);
    ASSERT_GE(trip, 0) << "the frame did not come back";
    EXPECT_EQ(trip, int64_t(input + output))
        << "measured " << trip << ", reported " << input << " + " << output;
    if (measured != nullptr) *measured = trip;
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
};

TEST_F(StreamingEngineLatencyTest, ColdStartsAtAnyBusPhaseReportTheRoundTrip) {
  struct Case {
    uint32_t startFrame;
    uint64_t phase100ns;  // time passed on the bus before the driver starts
    uint32_t callbackDelayMs;
  };
  std::vector<Case> cases = {{4242, 12'345, 1}, {4242, 3'333, 6}, {4242, 9'999, 10}};
  // At the default delay, a start at every millisecond of the pattern; in one of them the
  // frame counter wraps during the session.
  const uint32_t startFrames[] = {0, 1000, 77'777, 0xFFFFF000};
  for (uint32_t ms = 0; ms < 10; ++ms) {
    cases.push_back({startFrames[ms % 4], ms * 10'000 + (ms % 4) * 2'500, 3});
  }
  int64_t withDelay3 = -1;
  for (const Case& c : cases) {
    const std::string what = "start frame " + std::to_string(c.startFrame) + ", phase " +
                             std::to_string(c.phase100ns) + ", delay " +
                             std::to_string(c.callbackDelayMs);
    demo::SessionOptions options = Loopback();
    options.bus.startFrame = c.startFrame;
    EngineSession session(options);
    kernel::Executive::Advance(c.phase100ns);
    ASSERT_TRUE(NT_SUCCESS(session.Start()));
    session.Engine().SetCallbackDelay(c.callbackDelayMs);
    ASSERT_TRUE(session.OpenAudio());
    demo::Wait(1000);
    int64_t trip = -1;
    ExpectReportedRoundTrip(session, what, &trip);
    if (c.callbackDelayMs == 3) {
      // The same configuration gives the same round trip whatever the phase.
      if (withDelay3 < 0) withDelay3 = trip;
      EXPECT_EQ(trip, withDelay3) << what;
    }
  }
}

TEST_F(StreamingEngineLatencyTest, AHundredStopsAndStartsKeepTheReportedRoundTrip) {
  EngineSession session(Loopback());
  ASSERT_TRUE(NT_SUCCESS(session.Start()));
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(1000);
  int64_t first = -1;
  ExpectReportedRoundTrip(session, "first start", &first);
  for (int cycle = 0; cycle < 100; ++cycle) {
    session.CloseAudio();
    demo::Wait(150 + cycle % 7);  // the stop waits out the minimum run; phases vary
    ASSERT_FALSE(session.Engine().IsAudioRunning()) << "cycle " << cycle;
    ASSERT_TRUE(session.OpenAudio()) << "cycle " << cycle;
    demo::Wait(300 + cycle % 5);
    int64_t trip = -1;
    ExpectReportedRoundTrip(session, "cycle " + std::to_string(cycle), &trip);
    EXPECT_EQ(trip, first) << "cycle " << cycle;
    if (HasFailure()) return;
  }
}

TEST_F(StreamingEngineLatencyTest, BusFaultsCostTheirFramesAndTheReportFollowsTheRoundTrip) {
  struct Case {
    usb::FaultKind kind;
    uint8_t endpoint;
    const char* what;
  };
  const Case cases[] = {
      {usb::FaultKind::LateCompletion, demo::product::kCaptureEndpoint, "late capture completion"},
      {usb::FaultKind::LateCompletion, demo::product::kRenderEndpoint, "late render completion"},
      {usb::FaultKind::ZeroLengthPacket, demo::product::kCaptureEndpoint, "empty capture packet"},
      {usb::FaultKind::CompleteInSubmit, demo::product::kCaptureEndpoint,
       "capture completed in its submission"},
      {usb::FaultKind::PacketError, demo::product::kCaptureEndpoint, "capture packet error"},
      {usb::FaultKind::PacketError, demo::product::kRenderEndpoint, "render packet error"},
  };
  for (const Case& c : cases) {
    EngineSession session(Loopback());
    ASSERT_TRUE(NT_SUCCESS(session.Start()));
    ASSERT_TRUE(session.OpenAudio());
    demo::Wait(1000);
    int64_t before = -1;
    ExpectReportedRoundTrip(session, std::string(c.what) + ", before", &before);
    usb::Fault fault{c.kind, session.Frame() + 10};
    fault.endpoint = c.endpoint;
    fault.times = 1;
    if (c.kind == usb::FaultKind::LateCompletion) fault.value = 30;
    ASSERT_TRUE(session.Pdo().Controller().AddFault(fault));
    const uint64_t skippedBefore = session.Capture().Check().Get().skippedFrames;
    demo::Wait(1000);
    int64_t after = -1;
    ExpectReportedRoundTrip(session, std::string(c.what) + ", after", &after);
    EXPECT_EQ(after, before) << c.what;
    // A packet that only loses data costs its millisecond's frames and nothing more.
    if (c.kind == usb::FaultKind::ZeroLengthPacket ||
        (c.kind == usb::FaultKind::PacketError && c.endpoint == demo::product::kCaptureEndpoint)) {
      const uint64_t skipped = session.Capture().Check().Get().skippedFrames - skippedBefore;
      EXPECT_GE(skipped, 44u) << c.what;
      EXPECT_LE(skipped, 45u) << c.what;
      EXPECT_EQ(session.Engine().GetStatistics().streamErrors, 0u) << c.what;
    }
  }
}

// Clients that keep the latencies hear of a change: the first packet of a start whose round
// trip differs from the one reported before carries the latency-changed status, and a start
// that keeps it does not.
TEST_F(StreamingEngineLatencyTest, AStartThatChangesTheLatenciesTellsTheClients) {
  EngineSession session(Loopback());
  ASSERT_TRUE(NT_SUCCESS(session.Start()));
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(1000);
  ExpectReportedRoundTrip(session, "first start");
  uint32_t input = 0, output = 0;
  session.Engine().GetLatencies(44100, input, output);
  const uint64_t afterFirst = session.Capture().LatencyChanges();
  EXPECT_LE(afterFirst, 1u);

  // The callback delay is taken while audio is stopped.
  const auto restart = [&session](uint32_t callbackDelayMs) {
    session.CloseAudio();
    demo::Wait(200);
    ASSERT_FALSE(session.Engine().IsAudioRunning());
    session.Engine().SetCallbackDelay(callbackDelayMs);
    ASSERT_TRUE(session.OpenAudio());
    demo::Wait(500);
  };
  restart(3);
  EXPECT_EQ(session.Capture().LatencyChanges(), afterFirst)
      << "same configuration, same round trip";

  restart(6);
  ExpectReportedRoundTrip(session, "longer callback delay");
  uint32_t input2 = 0, output2 = 0;
  session.Engine().GetLatencies(44100, input2, output2);
  EXPECT_GT(input2 + output2, input + output);
  EXPECT_EQ(session.Capture().LatencyChanges(), afterFirst + 1);
}

// The transport raises its latency while streaming (a master completion came late once the
// tracking began) without restarting the stream: the stream runs on at the delay it started
// with, and so do the figures reported, through the stop. The next start applies the raised
// delay, reports it and flags its first packet.
TEST_F(StreamingEngineLatencyTest, ADelayRaisedWhileStreamingIsReportedFromTheStartThatAppliesIt) {
  EngineSession session(Loopback());
  ASSERT_TRUE(NT_SUCCESS(session.Start()));
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(6000);  // the tracking of completions begins 5 s after the start
  int64_t before = -1;
  ExpectReportedRoundTrip(session, "before the raise", &before);
  const uint32_t delayBefore = session.Engine().GetCallbackDelay();
  usb::Fault fault{usb::FaultKind::LateCompletion, session.Frame() + 10};
  fault.endpoint = demo::product::kCaptureEndpoint;
  fault.times = 1;
  fault.value = 2;  // ms: a lateness the transport takes without restarting the stream
  ASSERT_TRUE(session.Pdo().Controller().AddFault(fault));
  demo::Wait(1000);
  ASSERT_GT(session.Engine().GetTransport().GetLatency(), delayBefore)
      << "the transport raised its latency";
  ASSERT_TRUE(session.Engine().IsAudioRunning());
  ASSERT_EQ(session.Engine().GetStatistics().delayRestarts, 0u) << "the stream ran on";
  ASSERT_EQ(session.Engine().GetStatistics().streamErrors, 0u);
  const uint64_t changes = session.Capture().LatencyChanges();
  int64_t running = -1;
  ExpectReportedRoundTrip(session, "streaming on after the raise", &running);
  EXPECT_EQ(running, before);

  session.CloseAudio();
  demo::Wait(300);
  ASSERT_FALSE(session.Engine().IsAudioRunning());
  uint32_t input = 0, output = 0;
  session.Engine().GetLatencies(44100, input, output);
  EXPECT_EQ(int64_t(input + output), before) << "stopped: the figures of the stream that ran";

  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(500);
  int64_t after = -1;
  ExpectReportedRoundTrip(session, "the start that applies the raise", &after);
  EXPECT_GT(after, before);
  EXPECT_EQ(session.Capture().LatencyChanges(), changes + 1);
}

// In real time the demonstration takes a round trip whenever its timer says, which may fall
// between the transport counting a packet's frames and the capture client receiving them
// (here: inside the capture fan-out, after the render client's chunk was written). The
// figure must not depend on it.
EngineSession* g_inFlightSession = nullptr;
std::atomic<int64_t> g_inFlightTrip{-1};

TEST_F(StreamingEngineLatencyTest, ARoundTripTakenWhileAPacketIsOnItsWayIsTheSame) {
  EngineSession session(Loopback());
  ASSERT_TRUE(NT_SUCCESS(session.Start()));
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(1000);
  int64_t trip = -1;
  ExpectReportedRoundTrip(session, "between waits", &trip);
  g_inFlightSession = &session;
  g_renderChunkWrittenHook.store(
      [](RenderStreamClient&) { g_inFlightTrip.store(g_inFlightSession->RoundTripFrames()); });
  demo::Wait(10);
  g_renderChunkWrittenHook.store(nullptr);
  g_inFlightSession = nullptr;
  EXPECT_EQ(g_inFlightTrip.load(), trip);
}

// A session probed every 250 ms, as the demonstration probes it, while the transport raises
// its latency after a late capture completion: by a little, which the stream runs on with,
// or past what the running stream can take, which restarts it to apply the raise. Each
// probe pairs its round trip with the figures the engine reported when its frame was written
// and when it came back, and with those the capture client holds (read at the start and
// again when a packet says they changed); a probe whose frame crossed a restart is lost.
TEST_F(StreamingEngineLatencyTest, EveryProbeAcrossARaisedDelayMeasuresTheFiguresOfItsStream) {
  struct Case {
    const char* what;
    uint32_t lateMs;    // how late the one capture completion comes
    uint64_t restarts;  // the engine's restarts to apply the raise
  };
  const Case cases[] = {{"a raise the stream runs on with", 2, 0},
                        {"a raise that restarts the stream", 6, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSession session(Loopback());
    ASSERT_TRUE(NT_SUCCESS(session.Start()));
    ASSERT_TRUE(session.OpenAudio());
    demo::RoundTripLog log;
    const uint32_t delayBefore = session.Engine().GetCallbackDelay();
    for (uint64_t ms = 500; ms <= 9000; ms += 250) {
      if (ms > 500) session.TakeRoundTrip(log, ms);
      if (ms == 6000) {  // the tracking of completions begins 5 s after the start
        usb::Fault fault{usb::FaultKind::LateCompletion, session.Frame() + 10};
        fault.endpoint = demo::product::kCaptureEndpoint;
        fault.times = 1;
        fault.value = c.lateMs;
        ASSERT_TRUE(session.Pdo().Controller().AddFault(fault));
      }
      session.ArmRoundTrip();
      demo::Wait(250);
    }
    ASSERT_GT(session.Engine().GetTransport().GetLatency(), delayBefore) << "no raise";
    EXPECT_EQ(session.Engine().GetStatistics().delayRestarts, c.restarts);
    EXPECT_EQ(session.Engine().GetStatistics().streamErrors, 0u);
    const std::vector<size_t> differing = log.Differing();
    for (size_t i : differing) {
      const demo::RoundTripLog::Measurement& m = log.Measurements()[i];
      ADD_FAILURE() << "at " << m.atMs << " ms: measured " << m.frames << ", reported "
                    << m.reported.Total() << " (" << m.written.Total()
                    << " when written), the client holding " << m.held.Total();
    }
    EXPECT_LE(log.Lost(), c.restarts) << "only the probe across the restart is lost";
    const std::vector<demo::RoundTripLog::Change> changes = log.Changes();
    ASSERT_EQ(changes.size(), c.restarts) << "the figures change with the restart alone";
    EXPECT_EQ(session.Capture().Restarts(), c.restarts);
    EXPECT_EQ(session.Capture().LatencyChanges(), c.restarts);
    // On the restarted stream's first packet, which also tells of the restart.
    EXPECT_EQ(session.Capture().LatencyChangesOnRestart(), c.restarts);
    if (c.restarts != 0) {
      EXPECT_GT(changes[0].to.Total(), changes[0].from.Total());
      EXPECT_GT(log.Measurements()[changes[0].index].atMs, 6000u);
    }
  }
}

}  // namespace
}  // namespace cadrel
