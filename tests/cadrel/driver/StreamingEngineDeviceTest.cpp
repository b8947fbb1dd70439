// The streaming engine's questions to the device and the requests it passes through, against
// the simulated product controller: rate list, clock status, latencies, device version,
// passthrough requests, the callback delay kept in the registry, and MIDI input and MIDI
// configuration changes on a running engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "tests/cadrel/engine/ForwardingMidiListener.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

using demo::EngineSession;

// The MIDI configuration the device's hub holds.
MidiConfigurationView HubConfiguration(EngineSession& session) {
  MidiConfigurationView view;
  session.Context()->Midi()->GetMidiConfiguration(view);
  return view;
}

// An active capture port of `index` for `listener`; nullptr when it could not be had.
MidiPort* ListenOn(EngineSession& session, demo::MidiListener& listener, uint32_t index) {
  MidiHub& hub = *session.Context()->Midi();
  MidiPort* port = hub.OpenCapturePort(&listener, index);
  if (port != nullptr && hub.SetCapturePortActive(port, true) != 1) {
    hub.CloseCapturePort(port);
    port = nullptr;
  }
  return port;
}

class StreamingEngineDeviceTest : public ::testing::Test {
 protected:
  StreamingEngineDeviceTest() { demo::PrepareRegistry(); }

  size_t ControlRequests(EngineSession& session) {
    return session.Device().ControlRequests().size();
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
};

TEST_F(StreamingEngineDeviceTest, TheClockAnswersRatesStatusAndTheEngineItsLatencies) {
  demo::SessionOptions options;
  options.clockRates = {44100, 48000, 96000};
  EngineSession session(options);
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  StreamingEngine& engine = session.Engine();

  PoolArray<uint32_t> rates = engine.GetSampleRateList();
  EXPECT_EQ(std::vector<uint32_t>(rates.Data(), rates.Data() + rates.Count()),
            (std::vector<uint32_t>{44100, 48000, 96000}));

  bool locked = false;
  uint32_t rate = 0;
  EXPECT_EQ(engine.GetClockStatus(locked, rate), STATUS_SUCCESS);
  EXPECT_TRUE(locked);
  EXPECT_EQ(rate, 44100u);
  session.Device().SetClockValid(false);
  EXPECT_EQ(engine.GetClockStatus(locked, rate), STATUS_SUCCESS);
  EXPECT_FALSE(locked);
  EXPECT_EQ(rate, 0u);
  EXPECT_EQ(engine.GetHardwareRate(), 44100u);  // no clock change pending: the mix engine's

  // Before audio ran, the round trip is the render lead delay x P + P, P being the
  // configuration's 46 packet frames at 44100 Hz, rate / 1000 + 2 at another rate; the input
  // side has P + P / 2 of it, at most the whole.
  uint32_t first = 0, second = 0;
  engine.GetLatencies(44100, first, second);
  EXPECT_EQ(first, 46u + 46 / 2);
  EXPECT_EQ(second, 3 * 46u + 46 - (46 + 46 / 2));
  engine.GetLatencies(192000, first, second);
  EXPECT_EQ(first, 194u + 194 / 2);
  EXPECT_EQ(first + second, 3 * 194u + 194);
  engine.SetCallbackDelay(0);
  engine.GetLatencies(44100, first, second);
  EXPECT_EQ(first, 46u);  // no delay: one packet of lead in all
  EXPECT_EQ(second, 0u);

  uint32_t deviceRate = 0;
  EXPECT_TRUE(engine.GetDeviceRate(deviceRate));
  EXPECT_EQ(deviceRate, 44100u);
  bool audio = false, midi = false;
  EXPECT_EQ(engine.QueryStreamKinds(audio, midi), STATUS_SUCCESS);
  EXPECT_TRUE(audio);
  EXPECT_TRUE(midi);
  engine.Close(kCloseStop);
  EXPECT_EQ(engine.QueryStreamKinds(audio, midi), STATUS_UNSUCCESSFUL);
}

TEST_F(StreamingEngineDeviceTest, TheDeviceVersionIsReadPackedOrNot) {
  struct Case {
    uint16_t bcdDevice;
    bool packed;
    DeviceVersion expected;
  };
  const Case cases[] = {
      {0x1234, true, {12, 3, 4, 0}},   // major 10 x 1 + 2
      {0x1234, false, {1, 23, 4, 0}},  // minor 10 x 2 + 3
      {0x0100, true, {1, 0, 0, 0}},
      {0xFFFF, false, {15, 165, 15, 0}},
  };
  for (const Case& c : cases) {
    const DeviceVersion v = DecodeDeviceVersion(c.bcdDevice, c.packed);
    EXPECT_EQ(v.major, c.expected.major) << std::hex << c.bcdDevice << " " << c.packed;
    EXPECT_EQ(v.minor, c.expected.minor);
    EXPECT_EQ(v.sub, c.expected.sub);
    EXPECT_EQ(v.reserved, 0u);
  }
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  const DeviceVersion product = session.Engine().GetDeviceVersion(true);
  EXPECT_EQ(product.major, 1u);  // the fixture's bcdDevice 0x0100
  EXPECT_EQ(session.Engine().GetVendorId(), demo::product::kVendorId);
  EXPECT_EQ(session.Engine().GetProductId(), demo::product::kProductId);
}

TEST_F(StreamingEngineDeviceTest, PassthroughRequestsAreCheckedBeforeAnythingIsSent) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  StreamingEngine& engine = session.Engine();
  // CUR of the clock source's validity control, read: one byte.
  PassthroughRequestFields request{kPassthroughTag, 0x01, 0, 0x0200,
                                   demo::product::kClockSourceRequestIndex, 0, 1};
  uint8_t buffer[128] = {};
  const size_t before = ControlRequests(session);
  EXPECT_EQ(engine.PassthroughIn(nullptr, buffer, sizeof buffer, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(engine.PassthroughIn(&request, nullptr, sizeof buffer, nullptr), STATUS_INVALID_PARAMETER);
  PassthroughRequestFields wrongTag = request;
  wrongTag.tag = 0x1001;
  EXPECT_EQ(engine.PassthroughOut(&wrongTag, buffer, sizeof buffer), STATUS_UNSUCCESSFUL);
  PassthroughRequestFields tooLong = request;
  tooLong.length = sizeof buffer + 1;  // more than the caller's buffer holds
  EXPECT_EQ(engine.PassthroughIn(&tooLong, buffer, sizeof buffer, nullptr), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(ControlRequests(session), before);  // none of them reached the device

  // Asked for up to 4 bytes, the device sends its one.
  request.length = 4;
  uint32_t received = 99;
  ASSERT_EQ(engine.PassthroughIn(&request, buffer, sizeof buffer, &received), STATUS_SUCCESS);
  EXPECT_EQ(received, 1u);
  EXPECT_EQ(buffer[0], 1u);  // the clock is valid
  const usb::SetupPacket last = session.Device().ControlRequests().back();
  EXPECT_EQ(last.bmRequestType, 0xA1);  // class, interface, device to host
  EXPECT_EQ(last.wIndex, demo::product::kClockSourceRequestIndex);
}

TEST_F(StreamingEngineDeviceTest, TheCallbackDelayComesFromTheRegistryClampedTo10) {
  registry::Value stored;
  stored.type = REG_DWORD;
  stored.data = {25, 0, 0, 0};
  ASSERT_EQ(registry::MachineStore().CreateKey(
                registry::Root::LocalMachine,
                u"System\\CurrentControlSet\\Services\\Cadrel\\010203043C1F0000270A0000DECAFBAD",
                registry::View::Bits64, registry::CreateMode::AllComponents, nullptr),
            registry::Status::Ok);
  ASSERT_EQ(registry::MachineStore().SetValue(
                registry::Root::LocalMachine,
                u"System\\CurrentControlSet\\Services\\Cadrel\\010203043C1F0000270A0000DECAFBAD",
                registry::View::Bits64, u"CallbackDelay.01.0.20.0.3.0.0.0.0.0", REG_DWORD,
                stored.data),
            registry::Status::Ok);
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  EXPECT_EQ(session.Engine().GetCallbackDelay(), kMaxCallbackDelayMs);
  // The transport takes the stored value up to its own maximum.
  EXPECT_EQ(session.Engine().GetTransport().GetLatency(), session.Engine().GetTransport().GetMaxLatency());

  // Another port path has nothing stored: the default.
  session.Close();
  demo::SessionOptions options;
  options.bus.topology.RootHubPortNumber = 4;
  EngineSession other(options);
  ASSERT_EQ(other.Start(), STATUS_SUCCESS);
  EXPECT_EQ(other.Engine().GetCallbackDelay(), kDefaultCallbackDelayMs);
}

TEST_F(StreamingEngineDeviceTest, MidiInputIsTakenInWholePacketsAndStamped2msEarly) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenMidi());
  demo::Wait(5);
  // A control change, then half a packet.
  const uint64_t queued = kernel::QueryInterruptTime();
  session.Device().QueueMidiInBytes({0x0B, 0xB0, 0x07, 0x64, 0x09, 0x90});
  demo::Wait(10);
  EXPECT_EQ(session.MidiIn().Bytes(), (std::vector<uint8_t>{0xB0, 0x07, 0x64}));
  EXPECT_EQ(session.Engine().GetStatistics().midiInFragmentBytes, 2u);
  // The read that brought it completed in the next millisecond; the stamp is 2 ms earlier.
  const uint64_t stamp = session.MidiIn().LastTimeStamp();
  EXPECT_GT(stamp + kMidiInputOffset100ns, queued);
  EXPECT_LE(stamp + kMidiInputOffset100ns, queued + 10'000);
}

// The product's second capture port is the spy port of its render port: what the device
// sends on a cable it has no MIDI IN for must not show there as if the host had sent it.
TEST_F(StreamingEngineDeviceTest, MidiInputOnACableTheDeviceDoesNotHaveReachesNoPort) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenMidi());
  const MidiConfigurationView view = HubConfiguration(session);
  ASSERT_TRUE(view.hasSpyPorts);
  ASSERT_EQ(view.numCapturePorts, 2u);
  demo::MidiListener spy;
  MidiPort* spyPort = ListenOn(session, spy, 1);
  ASSERT_NE(spyPort, nullptr);
  demo::Wait(5);

  // A control change on cable 1, one on cable 15, then a note on cable 0.
  session.Device().QueueMidiInBytes(
      {0x1B, 0xB0, 0x07, 0x64, 0xFB, 0xB0, 0x08, 0x01, 0x09, 0x90, 0x40, 0x7F});
  demo::Wait(10);
  EXPECT_EQ(session.MidiIn().Bytes(), (std::vector<uint8_t>{0x90, 0x40, 0x7F}));
  EXPECT_TRUE(spy.Bytes().empty());
  EXPECT_EQ(session.Engine().GetStatistics().midiInOtherCables, 2u);
  EXPECT_EQ(session.Engine().GetMidiState(), kMidiRunning);
  session.Context()->Midi()->CloseCapturePort(spyPort);
}

// Without render ports the output tick sends nothing, yet it still stops MIDI once the last
// capture port goes, as with a device that has MIDI OUT.
TEST_F(StreamingEngineDeviceTest, MidiOfADeviceWithoutMidiOutStopsWithItsLastPort) {
  demo::SessionOptions options;
  options.descriptors = devices::fixtures::MidiAdapter({.render = false});
  options.product.mediaCategoryNames = false;
  EngineSession session(options);
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  const MidiConfigurationView view = HubConfiguration(session);
  ASSERT_EQ(view.numRenderPorts, 0u);
  ASSERT_EQ(view.numCapturePorts, 1u);
  demo::MidiListener listener;
  MidiPort* port = ListenOn(session, listener, 0);
  ASSERT_NE(port, nullptr);
  MidiHub& hub = *session.Context()->Midi();
  demo::Wait(20);
  ASSERT_EQ(session.Engine().GetMidiState(), kMidiRunning);
  session.Device().QueueMidiInBytes({0x09, 0x90, 0x40, 0x7F});
  demo::Wait(5);
  EXPECT_EQ(listener.Bytes(), (std::vector<uint8_t>{0x90, 0x40, 0x7F}));

  ASSERT_EQ(hub.SetCapturePortActive(port, false), 1);
  demo::Wait(10);
  EXPECT_EQ(session.Engine().GetMidiState(), kMidiStopped);
  EXPECT_EQ(kernel::GetTimerResolutionStats().outstanding, 0);
  hub.CloseCapturePort(port);
}

TEST_F(StreamingEngineDeviceTest, AMidiConfigurationChangeWaitsForTheOutputTimerToStop) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenMidi());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(session.WriteMidi({0x90, uint8_t(i), 0x40}));
  demo::Wait(3);
  ASSERT_EQ(session.Engine().GetMidiState(), kMidiRunning);
  ASSERT_EQ(session.Engine().GetMidiPacer().RenderPorts(), 1u);

  // As the device model hands a new configuration over, under its spin lock: the engine may
  // not touch the tables the running timer reads, so it stops MIDI and swaps them then.
  MidiConfigurationView view;
  view.configurationId = 77;
  view.numRenderPorts = view.numCapturePorts = 2;
  view.maxBytesPerSec[1] = 3125;
  {
    kernel::ScopedDispatchLevel dispatch;
    session.Engine().SetMidiConfiguration(view);
  }
  EXPECT_EQ(session.Engine().GetMidiPacer().RenderPorts(), 1u);  // still in use
  demo::Wait(5);
  EXPECT_EQ(session.Engine().GetMidiState(), kMidiStopped);
  EXPECT_EQ(session.Engine().GetMidiPacer().RenderPorts(), 2u);
  EXPECT_EQ(kernel::GetTimerResolutionStats().outstanding, 0);

  // Unchanged ids are not taken again; a stopped engine takes a new one at once.
  session.Engine().SetMidiConfiguration(view);
  view.configurationId = 78;
  view.numRenderPorts = 3;
  session.Engine().SetMidiConfiguration(view);
  EXPECT_EQ(session.Engine().GetMidiPacer().RenderPorts(), 3u);
}

// A write that asks for MIDI while a stop asked at DISPATCH_LEVEL still waits for its work
// item finds the output timer running: its start stops MIDI first, so the configuration that
// waits is taken only once no tick reads the pacing tables.
TEST_F(StreamingEngineDeviceTest, AStartThatOvertakesAPendingStopWaitsForTheOutputTick) {
  EngineSession session;
  ASSERT_EQ(session.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(session.OpenMidi());
  ASSERT_TRUE(session.WriteMidi({0x90, 0x40, 0x7F}));
  demo::Wait(3);
  StreamingEngine& engine = session.Engine();
  ASSERT_EQ(engine.GetMidiState(), kMidiRunning);
  ASSERT_EQ(engine.GetMidiPacer().RenderPorts(), 1u);

  // Stands between the manager and the hub; the armed tick is held inside the pacer, where it
  // asks whether any port is active, while `held` runs.
  struct TickGate final : ForwardingMidiListener {
    using ForwardingMidiListener::ForwardingMidiListener;
    bool AnyPortActive() override {
      if (armed.exchange(false)) held();
      return ForwardingMidiListener::AnyPortActive();
    }
    std::atomic<bool> armed{false};
    std::function<void()> held;
  } gate(*session.Context()->Midi());

  std::thread other;
  std::atomic<bool> otherDone{false};
  uint32_t portsUnderTheTick = 0;
  gate.held = [&] {
    other = std::thread([&] {
      // As the device model hands a new configuration over, under its spin lock: the stop
      // goes to a work item, which cannot run while the tick holds the executive.
      MidiConfigurationView view;
      view.configurationId = 77;
      view.numRenderPorts = view.numCapturePorts = 2;
      {
        kernel::ScopedDispatchLevel dispatch;
        engine.SetMidiConfiguration(view);
      }
      EXPECT_EQ(engine.GetMidiState(), kMidiStopping);
      EXPECT_TRUE(session.WriteMidi({0x80, 0x40, 0x00}));  // asks for the start
      otherDone = true;
    });
    // A start that does not wait for the tick is done within microseconds.
    for (int i = 0; i < 200 && !otherDone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    portsUnderTheTick = engine.GetMidiPacer().RenderPorts();
  };
  engine.GetMidiManager().SetListener(&gate);
  gate.armed = true;
  demo::Wait(2);
  ASSERT_TRUE(other.joinable());
  other.join();
  engine.GetMidiManager().SetListener(session.Context()->Midi());
  EXPECT_EQ(portsUnderTheTick, 1u);  // the tables the held tick read stayed in place

  demo::Wait(5);
  EXPECT_EQ(engine.GetMidiState(), kMidiRunning);
  EXPECT_EQ(engine.GetMidiPacer().RenderPorts(), 2u);
}

// The transport modes other than the product's, as far as a simulated device answers them.
TEST_F(StreamingEngineDeviceTest, OtherTransportModesUseTheirOwnRequests) {
  {
    SCOPED_TRACE("mode 0: a class 1 device gets its rate through its endpoints");
    demo::SessionOptions options;
    options.descriptors = devices::fixtures::Uac1SpeakerMicrophone();
    options.product.transportMode = kTransportModeUac1;
    options.product.rates = {48000};
    EngineSession session(options);
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    EXPECT_EQ(session.Device().SampleRate(0x01), 48000u);  // the speaker's endpoint
    EXPECT_EQ(session.Device().SampleRate(0x82), 48000u);  // the microphone's
    bool locked = false;
    uint32_t rate = 0;
    EXPECT_EQ(session.Engine().GetClockStatus(locked, rate), NTSTATUS(0x80004001));  // E_NOTIMPL
  }
  {
    SCOPED_TRACE("mode 2: the clock status comes from a vendor status request");
    demo::SessionOptions options;
    options.product.transportMode = kTransportModeUac1Status;
    EngineSession session(options);
    session.Device().SetRequestHandler(
        [](const usb::SetupPacket& setup, uint8_t* data) -> std::optional<usb::DeviceReply> {
          if (setup.bRequest != 0x85 || setup.wIndex != 0x0504 || setup.wLength != 54) {
            return std::nullopt;
          }
          std::memset(data, 0, 54);
          data[53] = 0x01;  // bits 9-8: 48000 Hz; bit 12 clear: locked
          return usb::DeviceReply::Data(54);
        });
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    bool locked = false;
    uint32_t rate = 0;
    EXPECT_EQ(session.Engine().GetClockStatus(locked, rate), STATUS_SUCCESS);
    EXPECT_TRUE(locked);
    EXPECT_EQ(rate, 48000u);
  }
  {
    SCOPED_TRACE("mode 5: the host announces itself at open; the rate is what the device says");
    demo::SessionOptions options;
    options.product.transportMode = kTransportModeReportedRate;
    EngineSession session(options);
    std::vector<uint8_t> report;
    session.Device().SetRequestHandler(
        [&report](const usb::SetupPacket& setup, uint8_t* data) -> std::optional<usb::DeviceReply> {
          if (setup.bmRequestType != 0x21 || setup.bRequest != 9) return std::nullopt;
          report.assign(data, data + setup.wLength);
          return usb::DeviceReply::Data(setup.wLength);
        });
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    ASSERT_EQ(report.size(), 32u);
    EXPECT_EQ(report[8], 0xFF);
    EXPECT_EQ(report[9], 0xF1);
    EXPECT_EQ(report[10], 0x21);
    bool locked = true;
    uint32_t rate = 1;
    EXPECT_EQ(session.Engine().GetClockStatus(locked, rate), STATUS_SUCCESS);
    EXPECT_FALSE(locked);  // the device has not reported a rate
    EXPECT_EQ(rate, 0u);
  }
}

}  // namespace
}  // namespace cadrel
