// The streaming engine on the simulated product controller when the bus misbehaves, in
// virtual time: a fault at every frame of the start, the warm-up and the first steady
// milliseconds, of each kind the bus can show, and then the device's removal. Whatever the
// bus did, the removal must finish and leave no block of the driver's pool.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

using demo::EngineSession;
namespace product = demo::product;

struct BusFault {
  const char* what;
  usb::FaultKind kind;
  uint8_t endpoint;
  int32_t value;
};

const BusFault kBusFaults[] = {
    {"the device leaves the bus", usb::FaultKind::Removal, usb::kAnyEndpoint, 0},
    {"the capture endpoint stalls", usb::FaultKind::Stall, product::kCaptureEndpoint, 0},
    {"the render endpoint stalls", usb::FaultKind::Stall, product::kRenderEndpoint, 0},
    {"capture packets fail", usb::FaultKind::PacketError, product::kCaptureEndpoint, 0},
    {"a render request never completes", usb::FaultKind::NeverComplete, product::kRenderEndpoint,
     0},
    {"a capture request never completes", usb::FaultKind::NeverComplete,
     product::kCaptureEndpoint, 0},
    {"a capture completion comes 30 ms late", usb::FaultKind::LateCompletion,
     product::kCaptureEndpoint, 30},
    {"a render request completes inside its submission", usb::FaultKind::CompleteInSubmit,
     product::kRenderEndpoint, 0},
    {"the MIDI IN endpoint stalls", usb::FaultKind::Stall, product::kMidiInEndpoint, 0},
    {"a MIDI OUT transfer never completes", usb::FaultKind::NeverComplete,
     product::kMidiOutEndpoint, 0},
};

class StreamingEngineFaultTest : public ::testing::TestWithParam<BusFault> {
 protected:
  StreamingEngineFaultTest() { demo::PrepareRegistry(); }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
};

// Frames after the rings started at which the fault comes: every one of the first 64, so
// the fault meets each first completion (the first request goes out 8 frames ahead), the
// companions' warm-up (30 master completions), their first requests and steady streaming.
constexpr uint32_t kFaultFrames = 64;

TEST_P(StreamingEngineFaultTest, RemovalAfterTheFaultAtAnyFrameFinishesAndLeavesNothing) {
  const BusFault& c = GetParam();
  const size_t blocksBefore = kernel::PoolLiveBlocks();
  for (uint32_t k = 0; k < kFaultFrames; ++k) {
    SCOPED_TRACE(std::string(c.what) + " at frame " + std::to_string(k));
    {
      demo::SessionOptions options;
      options.product.mediaCategoryNames = false;  // 90 registry writes this test never reads
      EngineSession session(options);
      ASSERT_EQ(session.Start(), STATUS_SUCCESS);
      ASSERT_TRUE(session.OpenAudio());
      ASSERT_TRUE(session.OpenMidi());
      // The clients' first pull asks the engine to run; the rings start in a work item.
      for (int ms = 0; ms < 100 && !session.Engine().IsAudioRunning(); ++ms) demo::Wait(1);
      ASSERT_TRUE(session.Engine().IsAudioRunning());
      usb::Fault fault{c.kind, session.Frame() + k};
      fault.endpoint = c.endpoint;
      fault.value = c.value;
      fault.times = 1;
      ASSERT_TRUE(session.Pdo().Controller().AddFault(fault));
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(session.WriteMidi({0x90, 0x40, 0x7F}));
      demo::Wait(150);
      const uint64_t before = kernel::QueryInterruptTime();
      session.Close();  // the model stops and the removal waits for every holder
      // Stopping cancels whatever the bus holds, so nothing waits for a time-out (but a MIDI
      // OUT transfer sent from the output timer, which gets a second and then an abort).
      EXPECT_LE(kernel::QueryInterruptTime() - before,
                (c.endpoint == product::kMidiOutEndpoint ? 1100 : 100) * uint64_t(10'000));
    }
    ASSERT_EQ(kernel::PoolLiveBlocks(), blocksBefore) << [] {
      char text[1024];
      kernel::FormatPoolLeakReport(text, sizeof text);
      return std::string(text);
    }();
  }
}

INSTANTIATE_TEST_SUITE_P(BusFaults, StreamingEngineFaultTest, ::testing::ValuesIn(kBusFaults),
                         [](const ::testing::TestParamInfo<BusFault>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != 0; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// Opens MIDI on a started session, lets the bus show `kind` on `endpoint` while a message
// goes each way, and expects the engine to recover: the pipes are reset and MIDI then flows
// both ways again.
void ExpectMidiRecoversFrom(EngineSession& session, usb::FaultKind kind, uint8_t endpoint) {
  ASSERT_TRUE(session.OpenMidi());
  demo::Wait(5);
  usb::Fault fault{kind, session.Frame() + 1};
  fault.frames = 10;
  fault.endpoint = endpoint;
  fault.times = 1;
  ASSERT_TRUE(session.Pdo().Controller().AddFault(fault));
  // What meets the fault: a message each way.
  session.Device().QueueMidiInBytes({0x09, 0x90, 0x3C, 0x40});
  ASSERT_TRUE(session.WriteMidi({0xB0, 0x07, 0x01}));
  demo::Wait(3000);
  EXPECT_GE(session.Engine().GetStatistics().midiRecoveries, 1u);

  // Afterwards MIDI flows both ways again.
  session.MidiIn().Clear();
  const size_t outBefore = session.Device().MidiOut().size();
  session.Device().QueueMidiInBytes({0x09, 0x90, 0x3D, 0x40});
  ASSERT_TRUE(session.WriteMidi({0xB0, 0x07, 0x02}));
  demo::Wait(100);
  EXPECT_EQ(session.MidiIn().Bytes(), (std::vector<uint8_t>{0x90, 0x3D, 0x40}));
  const auto out = session.Device().MidiOut();
  ASSERT_GT(out.size(), outBefore);
  EXPECT_EQ(out.back().packet[3], 0x02);
  EXPECT_EQ(session.Engine().GetMidiState(), kMidiRunning);
}

// A MIDI pipe that stalls, or a MIDI OUT transfer the bus sits on, costs what was in flight
// and no more: the pipes are reset and MIDI goes on both ways, as the audio rings restart
// after a stream error.
TEST(StreamingEngineMidiFaultTest, MidiGoesOnAfterAStallOrAStuckTransfer) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  demo::PrepareRegistry();
  struct Case {
    const char* what;
    usb::FaultKind kind;
    uint8_t endpoint;
  };
  const Case cases[] = {
      {"the MIDI IN endpoint stalls", usb::FaultKind::Stall, product::kMidiInEndpoint},
      {"the MIDI OUT endpoint stalls", usb::FaultKind::Stall, product::kMidiOutEndpoint},
      {"a MIDI OUT transfer never completes", usb::FaultKind::NeverComplete,
       product::kMidiOutEndpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    demo::SessionOptions options;
    options.product.mediaCategoryNames = false;
    EngineSession session(options);
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    ExpectMidiRecoversFrom(session, c.kind, c.endpoint);
    session.Close();
  }
}

// Every allocation of the product's start, of opening audio and MIDI clients and of the first
// streaming fails in turn. Each gives a clear failure (a start that fails with its status, a
// client that does not open, a write refused) or a device that works: the capture client
// receives the device's ramp, the device receives the render client's ramp, and MIDI written
// arrives at the device. Never success with nothing moving, and nothing left in the pool.
TEST(StreamingEngineAllocationTest, AFailedAllocationAnywhereFailsCleanlyOrStreams) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  demo::PrepareRegistry();
  const size_t blocksBefore = kernel::PoolLiveBlocks();
  uint32_t failedStarts = 0, failedOpens = 0;
  for (size_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const size_t failuresBefore = kernel::PoolFailures();
    bool faultFired = false;
    {
      demo::SessionOptions options;
      options.product.mediaCategoryNames = false;
      EngineSession session(options);
      kernel::FailNthAllocationOfAnyTag(n);
      const NTSTATUS status = session.Start();
      if (!NT_SUCCESS(status)) {
        ++failedStarts;
        EXPECT_TRUE(NT_ERROR(status)) << std::hex << status;
        EXPECT_EQ(session.Context(), nullptr);  // the manager removed the device
      } else {
        const bool audio = session.OpenAudio();
        const bool midi = session.OpenMidi() && session.WriteMidi({0x90, 0x3C, 0x40});
        failedOpens += !audio + !midi;
        demo::Wait(300);
        faultFired = kernel::PoolFailures() != failuresBefore;
        kernel::ClearPoolFaults();
        if (audio) {
          EXPECT_TRUE(session.Engine().IsAudioRunning());
          EXPECT_GT(session.Capture().Check().Get().rampFrames, 100 * 44u);
          EXPECT_GT(session.Controller().Render().Get().rampFrames, 100 * 44u);
        }
        if (midi) {
          const auto out = session.Device().MidiOut();
          ASSERT_EQ(out.size(), 1u);
          EXPECT_EQ(out[0].packet[1], 0x90);
        }
      }
      faultFired = faultFired || kernel::PoolFailures() != failuresBefore;
      kernel::ClearPoolFaults();
      session.Close();
    }
    char report[1024];
    kernel::FormatPoolLeakReport(report, sizeof report);
    ASSERT_EQ(kernel::PoolLiveBlocks(), blocksBefore) << report;
    if (!faultFired) break;  // past the last allocation of the path
  }
  EXPECT_GT(failedStarts, 10u);
  EXPECT_GT(failedOpens, 0u);
}

// The engine's deferred calls take the work items it made when it opened: with the pool
// refusing every work item from then on, each kind still runs and does its work (a MIDI start
// or stop asked at DISPATCH_LEVEL, a MIDI recovery after a pipe fault, a MIDI start tried
// again, the run switch, the stop repeated after the minimum run, a rate chosen at
// DISPATCH_LEVEL). Before, each was lost to the refusal.
TEST(StreamingEngineAllocationTest, DeferredCallsRunWithThePoolRefusingWorkItems) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  demo::PrepareRegistry();
  const kernel::PoolTag workItemTag = kernel::MakePoolTag("IoWk");
  auto refuseWorkItems = [workItemTag] { kernel::FailEveryAllocation(workItemTag); };
  struct Case {
    const char* what;
    std::function<void(EngineSession&)> run;  // the session started, work items refused
  };
  const Case cases[] = {
      {"a MIDI start at DISPATCH_LEVEL, and the stop the output tick asks for",
       [&](EngineSession& session) {
         MidiHub& hub = *session.Context()->Midi();
         demo::MidiListener listener;
         MidiPort* port = hub.OpenCapturePort(&listener, 0);
         ASSERT_NE(port, nullptr);
         {
           kernel::ScopedDispatchLevel dispatch;
           EXPECT_EQ(hub.SetCapturePortActive(port, true), 1);
         }
         demo::Wait(20);  // the start lets MIDI input settle for 10 ms
         EXPECT_EQ(session.Engine().GetMidiState(), kMidiRunning);
         session.Device().QueueMidiInBytes({0x0B, 0xB0, 0x07, 0x64});
         demo::Wait(5);
         EXPECT_EQ(listener.Bytes(), (std::vector<uint8_t>{0xB0, 0x07, 0x64}));
         ASSERT_EQ(hub.SetCapturePortActive(port, false), 1);
         demo::Wait(10);
         EXPECT_EQ(session.Engine().GetMidiState(), kMidiStopped);
         EXPECT_EQ(kernel::GetTimerResolutionStats().outstanding, 0);
         hub.CloseCapturePort(port);
       }},
      {"the MIDI IN endpoint stalls: its read's completion asks for a recovery",
       [&](EngineSession& session) {
         ExpectMidiRecoversFrom(session, usb::FaultKind::Stall, product::kMidiInEndpoint);
       }},
      {"a MIDI OUT transfer never completes: the output tick asks for a recovery",
       [&](EngineSession& session) {
         ExpectMidiRecoversFrom(session, usb::FaultKind::NeverComplete,
                                product::kMidiOutEndpoint);
       }},
      {"a MIDI start at DISPATCH_LEVEL that the pool refused is tried again",
       [&](EngineSession& session) {
         MidiHub& hub = *session.Context()->Midi();
         demo::MidiListener listener;
         MidiPort* port = hub.OpenCapturePort(&listener, 0);
         ASSERT_NE(port, nullptr);
         kernel::FailEveryAllocation(kTransportObjectTag);  // the MIDI OUT transfers
         {
           kernel::ScopedDispatchLevel dispatch;
           EXPECT_EQ(hub.SetCapturePortActive(port, true), 1);
         }
         demo::Wait(3 * kMidiStartRetryMs);
         EXPECT_EQ(session.Engine().GetMidiState(), kMidiStopped);  // between two tries
         kernel::ClearPoolFaults();
         refuseWorkItems();
         demo::Wait(3 * kMidiStartRetryMs);
         EXPECT_EQ(session.Engine().GetMidiState(), kMidiRunning);
         session.Device().QueueMidiInBytes({0x09, 0x90, 0x40, 0x7F});
         demo::Wait(5);
         EXPECT_EQ(listener.Bytes(), (std::vector<uint8_t>{0x90, 0x40, 0x7F}));
         hub.CloseCapturePort(port);
       }},
      {"the run switch starts audio; turned off too soon, the stop comes after the minimum run",
       [&](EngineSession& session) {
         MixEngine& mix = session.Engine().GetMixEngine();
         ASSERT_EQ(mix.SetRunSwitch(true), kResultOk);  // under its spin lock
         for (int ms = 0; ms < 100 && !session.Engine().IsAudioRunning(); ++ms) demo::Wait(1);
         ASSERT_TRUE(session.Engine().IsAudioRunning());
         ASSERT_EQ(mix.SetRunSwitch(false), kResultOk);
         demo::Wait(10);
         EXPECT_TRUE(session.Engine().IsAudioRunning());
         EXPECT_GE(session.Engine().GetAudioRequests().RefusedStops(), 1u);
         demo::Wait(AudioRequests::kMinimumRunMs + 50);
         EXPECT_FALSE(session.Engine().IsAudioRunning());
       }},
      {"a rate chosen at DISPATCH_LEVEL reaches the device", [&](EngineSession& session) {
         const AudioConfigurationRef configuration = session.Configuration();
         ASSERT_TRUE(configuration);
         ASSERT_EQ(configuration->RateCount(), 2u);
         ASSERT_EQ(session.Device().SampleRate(), 44100u);
         // The hub asks under the mix engine's lock: the change is queued.
         uint32_t id = configuration->ConfigurationID();
         EXPECT_EQ(session.Hub().SelectSampleRate(id, 1), 48000u);
         demo::Wait(10);
         EXPECT_EQ(session.Device().SampleRate(), 48000u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    demo::SessionOptions options;
    options.product.mediaCategoryNames = false;
    options.clockRates = {44100, 48000};
    options.product.clockRates = true;  // keep the rates the clock reports
    EngineSession session(options);
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    refuseWorkItems();
    c.run(session);
    kernel::ClearPoolFaults();
    session.Close();
  }
}

}  // namespace
}  // namespace cadrel
