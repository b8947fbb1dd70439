// The streaming engine end to end on the simulated product controller, in virtual time: audio
// both ways through the client hub, automatic restarts, the minimum run, sample-rate changes
// and MIDI both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadrel/driver/DriverEntry.h"
#include "cadrel/engine/MidiTables.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

using demo::EngineSession;
using demo::RampCheck;

constexpr uint32_t kPacketFrames = 46;  // the product's packet frames at 44100 Hz

class StreamingEngineEndToEndTest : public ::testing::Test {
 protected:
  StreamingEngineEndToEndTest() { demo::PrepareRegistry(); }

  // A stall of the capture endpoint stops the stream, and the restart's start fails: the
  // pool refuses the new rings while it is tried. False when the stall could not be set.
  static bool FailARestart(EngineSession& session) {
    usb::Fault fault{usb::FaultKind::Stall, session.Frame() + 1};
    fault.endpoint = demo::product::kCaptureEndpoint;
    fault.times = 1;
    if (!session.Pdo().Controller().AddFault(fault)) return false;
    kernel::FailEveryAllocation(kTransportObjectTag);
    demo::Wait(30);
    kernel::ClearPoolFaults();
    return true;
  }

  static void ExpectCleanRamp(const RampCheck::Figures& f, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_GT(f.rampFrames, 0u);
    EXPECT_EQ(f.discontinuities, 0u);
    EXPECT_EQ(f.inconsistentFrames, 0u);
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
};

TEST_F(StreamingEngineEndToEndTest, RampsCrossTheEngineInOrderAndTheRenderRampArrivesAtTheLead) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(3000);

  // Capture: the device's ramp, every frame, none twice.
  const RampCheck::Figures capture = session.Capture().Check().Get();
  ExpectCleanRamp(capture, "capture");
  EXPECT_EQ(capture.silentFrames, 0u);
  EXPECT_NEAR(double(capture.frames), 3 * 44100.0, 44100.0 * 0.1);

  // Render: silence up to the render lead, then the client's ramp from its first frame.
  // The lead is the callback delay in packets plus one packet, from where the device read
  // when the client was placed: one captured packet (44 frames) had arrived by then.
  const RampCheck::Figures render = session.Controller().Render().Get();
  ExpectCleanRamp(render, "render");
  EXPECT_EQ(render.firstValue, 1u);
  const uint32_t delay = session.Engine().GetCallbackDelay();
  EXPECT_EQ(delay, kDefaultCallbackDelayMs);
  EXPECT_EQ(render.leadingSilence, (delay + 1) * kPacketFrames + 44);
  EXPECT_EQ(render.silentFrames, render.leadingSilence);
  EXPECT_EQ(session.Render().Underruns(), 0u);

  // The callback delay is kept for this device, configuration and port.
  session.CloseAudio();
  demo::Wait(500);
  EXPECT_FALSE(session.Engine().IsAudioRunning());
  registry::Value value;
  ASSERT_EQ(registry::MachineStore().GetValue(
                registry::Root::LocalMachine,
                u"System\\CurrentControlSet\\Services\\Cadrel\\010203043C1F0000270A0000DECAFBAD",
                registry::View::Bits64, u"CallbackDelay.01.0.20.0.3.0.0.0.0.0", &value),
            registry::Status::Ok);
  EXPECT_EQ(value.type, REG_DWORD);
}

TEST_F(StreamingEngineEndToEndTest, AStreamErrorRestartsStreamingOnItsOwn) {
  struct Case {
    const char* what;
    usb::FaultKind kind;
    int32_t value;
  };
  const Case cases[] = {
      {"a completion 30 ms late: the schedule is lost", usb::FaultKind::LateCompletion, 30},
      {"a request completed inside its submission", usb::FaultKind::CompleteInSubmit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSession session;
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    ASSERT_TRUE(session.OpenAudio());
    demo::Wait(1000);
    usb::Fault fault{c.kind, session.Frame() + 100};
    fault.endpoint = demo::product::kCaptureEndpoint;
    fault.value = c.value;
    fault.times = 1;
    ASSERT_TRUE(session.Pdo().Controller().AddFault(fault));
    demo::Wait(2000);

    EXPECT_EQ(session.Engine().GetStatistics().streamErrors, 1u);
    EXPECT_TRUE(session.Engine().IsAudioRunning());
    // The capture stream jumps over what the restart missed, once, and goes on; the render
    // stream resumes with the chunk its client waited with.
    const RampCheck::Figures capture = session.Capture().Check().Get();
    EXPECT_EQ(capture.discontinuities, 1u);
    EXPECT_EQ(capture.inconsistentFrames, 0u);
    EXPECT_EQ(session.Capture().Restarts(), 1u);
    // The restart resumes the rings at the bus's frame instead of warming up again: it
    // costs what the fault held back and a few milliseconds (the warm-up cost 74 ms more).
    EXPECT_EQ(session.Engine().GetTransport().GetLastStartKind(), USBTransport::StartKind::Resume);
    EXPECT_LE(capture.skippedFrames, uint64_t(44.1 * (c.value + 10)));
    EXPECT_NEAR(double(capture.frames), 3 * 44100.0, 44100.0 * 0.15);
    // No frame is mixed twice (a sum breaks the channels' offsets) or repeated (a jump
    // back); the jump forward is at most what had been rendered ahead of the device.
    const RampCheck::Figures render = session.Controller().Render().Get();
    EXPECT_EQ(render.inconsistentFrames, 0u);
    EXPECT_LE(render.discontinuities, 1u);
    const uint32_t delay = session.Engine().GetCallbackDelay();
    EXPECT_LE(render.skippedFrames, (delay + 1) * kPacketFrames + 44 + demo::RenderClient::kFrames);
    EXPECT_GT(render.rampFrames, 2 * 44100u);
    EXPECT_EQ(session.Render().Underruns(), 0u);
  }
}

// A client that stops and at once starts again queues a stop and a start, which worker
// threads may run in either order. A stop that comes after the start, while the client
// streams, is dropped: audio runs on and the client's stream with it.
TEST_F(StreamingEngineEndToEndTest, AStopThatComesWhileAClientStreamsLeavesAudioRunning) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(1000);  // past the minimum run, when a stop takes effect at once
  const uint64_t before = session.Capture().Check().Get().frames;
  session.Engine().SetEngineRun(0);
  demo::Wait(500);
  EXPECT_TRUE(session.Engine().IsAudioRunning());
  EXPECT_GT(session.Capture().Check().Get().frames, before + 44100 / 4);
}

// A restart after a stream error whose start fails (here the pool refuses the new rings) is
// tried again while the clients still want audio: the stream comes back once a start can
// succeed, and the clients see one restart, as after any other stream error.
TEST_F(StreamingEngineEndToEndTest, ARestartWhoseStartFailsIsTriedAgainUntilAudioRuns) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(500);
  ASSERT_TRUE(FailARestart(session));
  EXPECT_EQ(session.Engine().GetStatistics().streamErrors, 1u);
  EXPECT_FALSE(session.Engine().IsAudioRunning());  // the restart's start failed
  const uint64_t packets = session.Engine().GetStatistics().capturePackets;

  demo::Wait(1000);
  EXPECT_TRUE(session.Engine().IsAudioRunning());
  EXPECT_GT(session.Engine().GetStatistics().capturePackets, packets + 800);
  const RampCheck::Figures capture = session.Capture().Check().Get();
  EXPECT_EQ(capture.discontinuities, 1u);
  EXPECT_EQ(capture.inconsistentFrames, 0u);
  EXPECT_EQ(session.Capture().Restarts(), 1u);
  EXPECT_GT(session.Controller().Render().Get().rampFrames, 44100u);
}

TEST_F(StreamingEngineEndToEndTest, AStopWithinTheMinimumRunIsRepeatedUntilItIsCarriedOut) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(50);
  ASSERT_TRUE(session.Engine().IsAudioRunning());
  session.CloseAudio();  // the last client stops: the engine is asked to stop, too soon
  demo::Wait(20);
  EXPECT_TRUE(session.Engine().IsAudioRunning());
  EXPECT_GE(session.Engine().GetAudioRequests().RefusedStops(), 1u);
  // Packets nobody takes keep asking; once the minimum run is over the stop goes through.
  demo::Wait(300);
  EXPECT_FALSE(session.Engine().IsAudioRunning());
  EXPECT_FALSE(session.Engine().GetAudioRequests().IsStopPending());
}

// The run switch turned off within the minimum run: the stop is refused then, and must be
// carried out once the minimum run is over, with no client streaming to ask again later and
// whatever the refused stop's work item waits for. A switch turned on again meanwhile keeps
// audio running.
TEST_F(StreamingEngineEndToEndTest, TheRunSwitchTurnedOffWithinTheMinimumRunStopsAudioAfterIt) {
  struct Case {
    const char* what;
    uint64_t offAfterMs;
    bool onAgain;
  };
  const Case cases[] = {
      {"off at once", 0, false},
      {"off after 50 ms", 50, false},
      {"off after 50 ms and on again 10 ms later", 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSession session;
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    ASSERT_EQ(session.Model().SetEngineRun(true), STATUS_SUCCESS);
    demo::Wait(c.offAfterMs);
    ASSERT_EQ(session.Model().SetEngineRun(false), STATUS_SUCCESS);
    uint64_t waited = c.offAfterMs;
    if (c.onAgain) {
      demo::Wait(10);
      waited += 10;
      ASSERT_EQ(session.Model().SetEngineRun(true), STATUS_SUCCESS);
    }
    // The minimum run (100 ms, on the 15.625 ms clock tick) is over, with a packet to spare.
    demo::Wait(140 - waited);
    EXPECT_EQ(session.Engine().IsAudioRunning(), c.onAgain);
    demo::Wait(200);
    EXPECT_EQ(session.Engine().IsAudioRunning(), c.onAgain);
    EXPECT_FALSE(session.Engine().GetAudioRequests().IsStopPending());
    const uint64_t frames = session.Engine().GetTotalFrames();
    demo::Wait(100);
    EXPECT_EQ(session.Engine().GetTotalFrames() > frames, c.onAgain);
  }
}

// A sleep and a wake while clients stream: the engine closes for the power-down and opens
// again at the wake, and both audio and MIDI go on without anyone asking.
TEST_F(StreamingEngineEndToEndTest, AudioAndMidiGoOnAfterTheDeviceSleepsAndWakes) {
  EngineSession session;
  session.Device().SetMidiEcho(true);
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  ASSERT_TRUE(session.OpenMidi());
  demo::Wait(500);
  ASSERT_TRUE(session.Engine().IsAudioRunning());

  ASSERT_EQ(session.Host().SetPower(ks::DevicePowerState::D3), STATUS_SUCCESS);
  demo::Wait(200);
  EXPECT_FALSE(session.Engine().IsOpen());
  ASSERT_EQ(session.Host().SetPower(ks::DevicePowerState::D0), STATUS_SUCCESS);
  demo::Wait(1000);

  EXPECT_TRUE(session.Engine().IsAudioRunning());
  const uint64_t capturedBefore = session.Capture().Check().Get().rampFrames;
  const uint64_t renderedBefore = session.Controller().Render().Get().rampFrames;
  const size_t midiBefore = session.MidiIn().Bytes().size();
  ASSERT_TRUE(session.WriteMidi({0x90, 0x3C, 0x40}));
  demo::Wait(1000);
  // A second of both streams after the wake, and the echoed note.
  EXPECT_GT(session.Capture().Check().Get().rampFrames, capturedBefore + 40000);
  EXPECT_GT(session.Controller().Render().Get().rampFrames, renderedBefore + 40000);
  EXPECT_EQ(session.MidiIn().Bytes().size(), midiBefore + 3);
}

// A sleep that comes while a restart whose start failed is still owed: nothing runs to be
// resumed, but the clients still stream, and audio starts again at the wake.
TEST_F(StreamingEngineEndToEndTest, AudioOwedARestartStartsAgainAfterTheDeviceSleepsAndWakes) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(500);
  ASSERT_TRUE(FailARestart(session));
  ASSERT_FALSE(session.Engine().IsAudioRunning());  // the restart's start failed

  ASSERT_EQ(session.Host().SetPower(ks::DevicePowerState::D3), STATUS_SUCCESS);
  demo::Wait(200);
  ASSERT_EQ(session.Host().SetPower(ks::DevicePowerState::D0), STATUS_SUCCESS);
  demo::Wait(1000);
  EXPECT_TRUE(session.Engine().IsAudioRunning());
  const uint64_t capturedBefore = session.Capture().Check().Get().rampFrames;
  demo::Wait(1000);
  EXPECT_GT(session.Capture().Check().Get().rampFrames, capturedBefore + 40000);
  // The clients hear of the break as of a restart's.
  EXPECT_EQ(session.Capture().Restarts(), 1u);
  EXPECT_EQ(session.Capture().Check().Get().inconsistentFrames, 0u);
}

TEST_F(StreamingEngineEndToEndTest, SampleRateChangesGoThroughTheEngineToTheDeviceClock) {
  demo::SessionOptions options;
  options.clockRates = {44100, 48000};
  options.product.clockRates = true;  // keep the rates the clock reports
  EngineSession session(options);
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  AudioConfigurationRef configuration = session.Configuration();
  ASSERT_EQ(configuration->RateCount(), 2u);
  EXPECT_EQ(session.Device().SampleRate(), 44100u);

  // The hub asks at DISPATCH_LEVEL (under the mix engine's lock): the change is queued.
  uint32_t id = configuration->ConfigurationID();
  EXPECT_EQ(session.Hub().SelectSampleRate(id, 1), 48000u);
  EXPECT_EQ(session.Device().SampleRate(), 44100u);
  demo::Wait(10);  // the work item's control request takes a frame or two
  EXPECT_EQ(session.Device().SampleRate(), 48000u);
  // A switch (the control filter's) has the device take the rate before it answers.
  EXPECT_EQ(session.Hub().SwitchSampleRate(id, 0), 44100u);
  EXPECT_EQ(session.Device().SampleRate(), 44100u);
  EXPECT_EQ(session.Hub().SwitchSampleRate(id, 1), 48000u);
  EXPECT_EQ(session.Device().SampleRate(), 48000u);

  // Streaming at the new rate: 48 frames a millisecond.
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(1000);
  const RampCheck::Figures capture = session.Capture().Check().Get();
  ExpectCleanRamp(capture, "capture at 48000 Hz");
  EXPECT_NEAR(double(capture.frames), 48000.0, 48000.0 * 0.1);
  // While clients stream the rate stays.
  EXPECT_EQ(session.Hub().SelectSampleRate(id, 0), 48000u);

  // A rate for another configuration is refused; one at PASSIVE_LEVEL is carried out at once.
  EXPECT_EQ(session.Engine().SetSampleRate(id + 1, 0), STATUS_UNSUCCESSFUL);
  session.CloseAudio();
  demo::Wait(500);
  EXPECT_EQ(session.Engine().SetSampleRate(id, 0), STATUS_SUCCESS);
  EXPECT_EQ(session.Device().SampleRate(), 44100u);
}

// The run switch keeps audio running without clients; a rate chosen then (the control
// panel's) must not move the device's clock under the running stream: the stream starts
// again at the new rate.
TEST_F(StreamingEngineEndToEndTest, ARateChangeWhileTheRunSwitchHoldsAudioRestartsItAtTheNewRate) {
  demo::SessionOptions options;
  options.clockRates = {44100, 48000};
  options.product.clockRates = true;
  EngineSession session(options);
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_EQ(session.Model().SetEngineRun(true), STATUS_SUCCESS);
  demo::Wait(300);
  ASSERT_TRUE(session.Engine().IsAudioRunning());

  // As the control panel's rate property does it: the rate asked for is kept for the
  // driver, then selected.
  SetRequestedSampleRate(48000);
  uint32_t id = session.Configuration()->ConfigurationID();
  EXPECT_EQ(session.Hub().SelectSampleRate(id, 1), 48000u);
  demo::Wait(300);
  SetRequestedSampleRate(kInitialRequestedSampleRate);
  EXPECT_EQ(session.Device().SampleRate(), 48000u);
  EXPECT_TRUE(session.Engine().IsAudioRunning());

  // A client that joins the held stream captures the device's ramp at 48 frames a
  // millisecond, not packets found implausible at the old rate and replaced by silence.
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(1000);
  const RampCheck::Figures capture = session.Capture().Check().Get();
  ExpectCleanRamp(capture, "capture after the rate change");
  EXPECT_EQ(capture.silentFrames, 0u);
  EXPECT_NEAR(double(capture.frames), 48000.0, 1000.0);
}

// A host that changes the rate stops, sets the rate and starts at one instant: the engine,
// which stops only when a captured packet finds no client, still runs for nobody when the
// set comes. The set stops it before it answers, so the device keeps the new rate, and a
// client started after the set receives capture of the new rate only, from its first packet.
TEST_F(StreamingEngineEndToEndTest, ARateSetWhileTheEngineRunsForNobodyStopsItBeforeItAnswers) {
  demo::SessionOptions options;
  options.clockRates = {44100, 48000};
  options.product.clockRates = true;
  EngineSession session(options);
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(500);
  session.CloseAudio();
  ASSERT_TRUE(session.Engine().IsAudioRunning()) << "no packet has found the clients gone yet";
  const RampCheck::Figures before = session.Capture().Check().Get();

  uint32_t id = session.Configuration()->ConfigurationID();
  EXPECT_EQ(session.Hub().SwitchSampleRate(id, 1), 48000u);
  EXPECT_FALSE(session.Engine().IsAudioRunning()) << "the stream nobody wanted ran on";
  EXPECT_EQ(session.Device().SampleRate(), 48000u) << "the rate in force once the set answered";

  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(500);
  const uint64_t started = session.Capture().Check().Get().frames;
  demo::Wait(1000);
  EXPECT_EQ(session.Device().SampleRate(), 48000u);
  // The capture client checks both streams: one break between them, and 48 frames a
  // millisecond of the device's ramp after it.
  const RampCheck::Figures capture = session.Capture().Check().Get();
  EXPECT_EQ(capture.discontinuities, before.discontinuities + 1);
  EXPECT_EQ(capture.inconsistentFrames, 0u);
  EXPECT_EQ(capture.silentFrames, 0u);
  EXPECT_EQ(session.Capture().Restarts(), 0u) << "a new stream, not one restarted under it";
  EXPECT_NEAR(double(capture.frames - started), 48000.0, 441.0);
}

TEST_F(StreamingEngineEndToEndTest, AReopenedEngineSetsTheRateAgainBeforeItStarts) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  const auto rateRequests = [&] {
    size_t n = 0;
    for (const usb::SetupPacket& setup : session.Device().ControlRequests()) {
      n += setup.bmRequestType == 0x21 && setup.bRequest == 0x01 && setup.wValue == 0x0100 &&
           setup.wIndex == demo::product::kClockSourceRequestIndex;
    }
    return n;
  };
  EXPECT_EQ(rateRequests(), 1u);
  session.Engine().Close(kCloseStop);
  ASSERT_EQ(session.Engine().Open(kTransportModeClockSource, 0,
                                  demo::product::kAudioControlInterface),
            STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenAudio());
  demo::Wait(500);
  // The start found the rate to be set again, set it, and started in a work item of its own.
  EXPECT_EQ(rateRequests(), 2u);
  EXPECT_TRUE(session.Engine().IsAudioRunning());
  ExpectCleanRamp(session.Capture().Check().Get(), "capture after reopening");
}

TEST_F(StreamingEngineEndToEndTest, MidiGoesBothWaysPacedAtThePortsByteRate) {
  demo::SessionOptions options;
  options.product.midiMaxBytesPerSec = 3125;  // a DIN MIDI cable's rate
  EngineSession session(options);
  session.Device().SetMidiEcho(true);
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenMidi());

  // A SysEx dump with real-time clock bytes in it, notes, and a tune request.
  std::vector<uint8_t> sysex = {0xF0, 0x7D};
  for (int i = 0; i < 200; ++i) sysex.push_back(uint8_t(i & 0x7F));
  sysex.push_back(0xF7);
  std::vector<uint8_t> expected;
  ASSERT_TRUE(session.WriteMidi(sysex));
  expected.insert(expected.end(), sysex.begin(), sysex.end());
  for (int n = 0; n < 100; ++n) {
    std::vector<uint8_t> note = {0x90, uint8_t(0x30 + n % 24), 0x40};
    ASSERT_TRUE(session.WriteMidi(note));
    expected.insert(expected.end(), note.begin(), note.end());
  }
  ASSERT_TRUE(session.WriteMidi({0xF8}));
  ASSERT_TRUE(session.WriteMidi({0xF6}));
  expected.push_back(0xF6);
  demo::Wait(2000);

  // Everything came back, the clock byte among it (it may pass queued messages).
  std::vector<uint8_t> received = session.MidiIn().Bytes();
  const auto clock = std::find(received.begin(), received.end(), uint8_t(0xF8));
  ASSERT_NE(clock, received.end());
  received.erase(clock);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(session.Engine().GetStatistics().midiInFragmentBytes, 0u);

  // Paced: 3125 bytes a second with 12 bytes of burst, over whole 1 ms ticks.
  const auto out = session.Device().MidiOut();
  ASSERT_FALSE(out.empty());
  uint64_t bytes = 0;
  for (const auto& packet : out) bytes += MidiPacketByteCount(uint8_t(packet.packet[0] & 0x0F));
  const double seconds = double(out.back().ms - out.front().ms + 1) / 1000.0;
  EXPECT_EQ(bytes, expected.size() + 1);
  EXPECT_LE(double(bytes) / seconds, 3125.0 * 1.05 + 12 / seconds);
  EXPECT_GT(session.Engine().GetMidiPacer().Statistics().throttledTicks, 0u);
}

TEST_F(StreamingEngineEndToEndTest, AControllerGestureArrivesAsControlChanges) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenMidi());
  devices::ProductController::Gestures gestures;
  gestures.Crossfader(10, 0, 127, 100).Jog(devices::ProductController::Deck::A, 200, 8, 40);
  session.Play(gestures);
  demo::Wait(1000);
  const std::vector<uint8_t> bytes = session.MidiIn().Bytes();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.size() % 3, 0u);
  for (size_t i = 0; i < bytes.size(); i += 3) EXPECT_EQ(bytes[i] & 0xF0, 0xB0) << i;
  EXPECT_GE(session.MidiIn().ShortMessages(), 10u);
  EXPECT_EQ(session.Engine().GetMidiState(), kMidiRunning);

  // With every port closed the output tick finds nothing active and MIDI stops.
  session.CloseMidi();
  demo::Wait(50);
  EXPECT_EQ(session.Engine().GetMidiState(), kMidiStopped);
  EXPECT_EQ(kernel::GetTimerResolutionStats().outstanding, 0);
}

}  // namespace
}  // namespace cadrel
