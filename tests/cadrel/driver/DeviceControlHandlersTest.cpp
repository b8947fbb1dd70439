// The device-control handlers through the whole stack: golden records answered to 64- and
// 32-bit callers, the sample-rate SET and TEST rules with clients streaming, the rate
// information's snapshot, channel information groups, mix-matrix blocks and their bounds,
// passthrough class requests as the bus sees them, and the direct MIDI port names.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DriverEntry.h"
#include "cadrel/engine/StreamClient.h"
#include "devices/DescriptorFixtures.h"
#include "platform/kernel/Executive.h"
#include "tests/cadrel/driver/ControlFilterFixture.h"

namespace cadrel {
namespace {

using ks::Bitness;
namespace fx = devices::fixtures;

constexpr uint32_t kTagLine = 0x6C696E65;   // 'line'
constexpr uint32_t kTagSpdif = 0x73706466;  // 'spdf'

class DeviceControlHandlersTest : public ControlFilterFixture {
 protected:
  USBAudioDevice& Model() { return *Context().Model(); }
  uint32_t ConfigurationId() { return Model().GetAudioConfiguration()->ConfigurationID(); }
};

// A capture client of the device's hub that streams until it is dropped.
class StreamingCapture : public IStreamClientOwner {
 public:
  explicit StreamingCapture(ClientHub& hub) : m_hub(hub) {
    m_client = hub.AddCaptureClient(*this);
    EXPECT_NE(m_client, nullptr);
    EXPECT_EQ(m_client->Configure(*hub.GetAudioConfiguration(), kFrames, 4, 2, 0), kResultOk);
    EXPECT_EQ(m_client->SubmitBuffer(m_buffer, kFrames), kResultOk);
    EXPECT_GE(hub.SetClientActive(*m_client, true), 0);
  }
  ~StreamingCapture() {
    (void)m_hub.SetClientActive(*m_client, false);
    m_hub.RemoveCaptureClient(m_client);
  }
  void BufferComplete(StreamClientState&) override { (void)m_client->SubmitBuffer(m_buffer, 0); }
  void ConfigurationChanged(StreamClientState&, uint32_t) override {}
  void AddStatus(StreamClientState&, uint32_t) override {}

 private:
  static constexpr uint32_t kFrames = 64;
  ClientHub& m_hub;
  StreamClient* m_client = nullptr;
  uint8_t m_buffer[kFrames * 2 * 4] = {};
};

// ----- Golden records ----------------------------------------------------------------------------

// The product's answers, byte for byte, to either bitness. Each GET gets a buffer 8 bytes
// longer than its record, filled with 0xA5: the record is answered whole (its unused parts
// zero) and the bytes past it stay the caller's.
TEST_F(DeviceControlHandlersTest, GetsAnswerGoldenRecordsToBothBitnesses) {
  fx::DescriptorSet set = fx::ProductController();
  set.device.at(12) = 0x34;  // bcdDevice 0x1234: firmware 12.3.4
  set.device.at(13) = 0x12;
  ASSERT_EQ(Plug(set), STATUS_SUCCESS);
  const Bytes id = U32(ConfigurationId());
  uint32_t latencyIn = 0;
  uint32_t latencyOut = 0;
  ASSERT_EQ(Model().GetLatencies(44100, 512, latencyIn, latencyOut), STATUS_SUCCESS);
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* what;
    const kernel::Guid* set;
    uint32_t item;
    std::optional<uint32_t> index;
    Bytes expected;
  };
  const Case cases[] = {
      {"description: 2 in, 4 out, product 0x0A27, 1, 512 frames, name, 'line' keys, 0",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_DESCRIPTION,
       {},
       join({Hex("02000000 04000000 270A0000 01000000 00020000 5A4156524F20474F202B", 22),
             Hex("656E696C 656E696C", 34 * 4), Hex("656E696C 656E696C 656E696C 656E696C", 32 * 4),
             Hex("00000000")})},
      {"version: 7, 0, 0, 3503, 0, firmware 12.3.4, 0",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_VERSION,
       {},
       Hex("07000000 00000000 00000000 AF0D0000 00000000 0C000000 03000000 04000000 00000000")},
      {"sample rate 44100",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_SAMPLE_RATE,
       {},
       Hex("44AC0000")},
      {"buffer size: the shared 512",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_BUFFER_SIZE,
       {},
       Hex("00020000")},
      {"not streaming",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_STREAMING,
       {},
       Hex("00000000")},
      {"clock locked",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLOCK_STATUS,
       {},
       Hex("01000000")},
      {"clock selection {0, 1, 0}",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION,
       {},
       Hex("00000000 01000000 00000000")},
      {"clock source 0's identifier", &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID, 0, Hex("", 16)},
      {"rate info: one rate, 44100 selected, nothing streams",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO,
       {},
       join({id, Hex("01000000 00000000 FFFFFFFF")})},
      {"rate entry 0", &KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY, 0,
       join({id, Hex("00000000 44AC0000")})},
      {"flag 17",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_MODEL_FLAG_17,
       {},
       Hex("00000000")},
      {"flag 18: high speed",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_MODEL_FLAG_18,
       {},
       Hex("01000000")},
      {"block 19",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_MODEL_BLOCK_19,
       {},
       Hex("", 1024)},
      {"value 20",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_MODEL_VALUE_20,
       {},
       Hex("00000000")},
      {"capture peaks, idle",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CAPTURE_PEAKS,
       {},
       Hex("", 256)},
      {"render peaks, idle",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_RENDER_PEAKS,
       {},
       Hex("", 256)},
      {"engine run off",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_ENGINE_RUN,
       {},
       Hex("00000000")},
      {"clock sources: one, 'Internal', current",
       &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES,
       {},
       Hex("01000000 00000000 00000000 00000000 01000000 496E7465726E616C", 24 + 11 * 48)},
      {"input channel 1: 'In 2', group 0", &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO, 1,
       join({Hex("49006E0020003200", 120), Hex("00000000")})},
      {"output channel 3: 'Out 4', group 0", &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO, 3,
       join({Hex("4F007500740020003400", 118), Hex("00000000")})},
      {"latencies at 44100 with the 512-frame buffer",
       &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_LATENCIES,
       {},
       join({U32(latencyIn), U32(latencyOut)})},
  };
  for (Bitness bitness : {Bitness::Bits64, Bitness::Bits32}) {
    ControlClient& client = Client(bitness);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bitness == Bitness::Bits32 ? " (32-bit)" : ""));
      const uint32_t length = uint32_t(c.expected.size()) + 8;
      const auto reply = client.Get(*c.set, c.item, length, c.index, Bytes(length, 0xA5));
      ASSERT_EQ(reply.status, STATUS_SUCCESS);
      EXPECT_EQ(reply.bytes, c.expected.size());
      EXPECT_EQ(Bytes(reply.data.begin(), reply.data.begin() + c.expected.size()), c.expected);
      EXPECT_EQ(Bytes(reply.data.begin() + c.expected.size(), reply.data.end()), Bytes(8, 0xA5));
    }
  }
}

// The product that Plug and Play stops right after a control client's question has found it
// started, as a stop on another thread can.
class StoppedWhileAskedProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  bool IsStarted() const override {
    const bool started = QuietProductDevice::IsStarted();
    if (std::function<void()> stop = std::exchange(s_stop, nullptr)) stop();
    return started;
  }
  static inline std::function<void()> s_stop;
};

// A stop frees the transport's device descriptor: a version asked meanwhile answers the
// firmware the start read, and neither reads freed memory nor sends the stopped device a
// request of its own.
TEST_F(DeviceControlHandlersTest, AVersionAskedAsTheDeviceStopsAnswersTheFirmwareReadAtStart) {
  fx::DescriptorSet set = fx::ProductController();
  set.device.at(12) = 0x34;  // bcdDevice 0x1234: firmware 12.3.4
  set.device.at(13) = 0x12;
  ASSERT_EQ(Plug(set, FactoryOf<StoppedWhileAskedProduct>()), STATUS_SUCCESS);
  ControlClient& client = Client();
  const ControlClient::Reply before =
      client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, 36);
  ASSERT_EQ(before.status, STATUS_SUCCESS);
  const size_t sent = m_device->ControlRequests().size();
  bool stopped = false;
  StoppedWhileAskedProduct::s_stop = [&] {
    ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
    stopped = true;
  };
  const ControlClient::Reply during =
      client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, 36);
  StoppedWhileAskedProduct::s_stop = nullptr;
  ASSERT_TRUE(stopped);
  EXPECT_EQ(during.status, STATUS_SUCCESS);
  EXPECT_EQ(during.data, before.data);
  const std::vector<usb::SetupPacket> requests = m_device->ControlRequests();
  for (size_t i = sent; i < requests.size(); ++i) {
    EXPECT_FALSE(requests[i].bmRequestType == 0x80 && requests[i].bRequest == 6)
        << "a descriptor was read from the stopped device";
  }
}

TEST_F(DeviceControlHandlersTest, RefusalsAndPreconditions) {
  PlugProduct();
  ControlClient& client = Client();
  struct Case {
    const char* what;
    const kernel::Guid* set;
    uint32_t item;
    uint32_t verb;
    Bytes data;
    std::optional<uint32_t> index;
    NTSTATUS status;
  };
  const auto get = ks::KSPROPERTY_TYPE_GET;
  const auto put = ks::KSPROPERTY_TYPE_SET;
  const Case started[] = {
      {"rate entry at the rate count", &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY, get, Bytes(12), 1, STATUS_UNSUCCESSFUL},
      {"clock source 1 has no identifier", &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID, get, Bytes(16), 1, STATUS_UNSUCCESSFUL},
      {"input channel at the channel count", &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO, get, Bytes(132), 2, STATUS_UNSUCCESSFUL},
      {"output channel at the channel count", &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO, get, Bytes(132), 4, STATUS_UNSUCCESSFUL},
      {"the unsupported item, GET",
       &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_UNSUPPORTED_2,
       get,
       Bytes(4),
       {},
       STATUS_UNSUCCESSFUL},
      {"the unsupported item, SET",
       &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_UNSUPPORTED_2,
       put,
       Bytes(4),
       {},
       STATUS_UNSUCCESSFUL},
      {"select clock source 0",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION,
       put,
       Hex("00000000 01000000 00000000"),
       {},
       STATUS_SUCCESS},
      {"select clock source 1",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION,
       put,
       Hex("00000000 01000000 01000000"),
       {},
       STATUS_UNSUCCESSFUL},
      {"another selector's selection changes nothing",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION,
       put,
       Hex("07000000 01000000 05000000"),
       {},
       STATUS_SUCCESS},
      {"clock sources: select the first entry's 0",
       &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES,
       put,
       Bytes(580),
       {},
       STATUS_SUCCESS},
      {"clock sources: select 1",
       &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES,
       put,
       Hex("01000000 01000000", 572),
       {},
       STATUS_UNSUCCESSFUL},
      {"option 11 is taken whatever the model says",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_MODEL_OPTION_11,
       put,
       Hex("0100 3412"),
       {},
       STATUS_SUCCESS},
      {"option 16 is refused by this product",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_MODEL_OPTION_16,
       put,
       U32(1),
       {},
       STATUS_UNSUCCESSFUL},
      {"client option",
       &KSPROPSETID_DeviceControl,
       KSPROPERTY_DEVICECONTROL_CLIENT_OPTION,
       put,
       U32(1),
       {},
       STATUS_SUCCESS},
      {"the direct client starts only with its buffer tables",
       &KSPROPSETID_DirectStream,
       KSPROPERTY_DIRECTSTREAM_START,
       put,
       U32(1),
       {},
       STATUS_UNSUCCESSFUL},
      {"the product keeps no render port for the direct MIDI client",
       &KSPROPSETID_DirectMidi,
       KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT,
       put,
       U32(0),
       {},
       STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : started) {
    SCOPED_TRACE(c.what);
    IndexedProperty property{{*c.set, c.item, c.verb}, c.index.value_or(0), 0};
    Bytes bytes = BytesOf(property);
    if (!c.index) bytes.resize(sizeof(ks::KsProperty));
    EXPECT_EQ(client.Request(bytes, c.data).status, c.status);
  }
  // The engine's run switch, set and read back.
  EXPECT_EQ(client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_ENGINE_RUN, U32(7)),
            STATUS_SUCCESS);
  EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_ENGINE_RUN, 4).data,
            U32(1));
  EXPECT_EQ(client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_ENGINE_RUN, U32(0)),
            STATUS_SUCCESS);
  EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_ENGINE_RUN, 4).data,
            U32(0));

  // Stopped: what needs a started device refuses, what needs only the model answers, and
  // the items that always succeed answer 0.
  ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  for (uint32_t item :
       {KSPROPERTY_DEVICECONTROL_VERSION, KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION,
        KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, KSPROPERTY_DEVICECONTROL_ENGINE_RUN,
        KSPROPERTY_DEVICECONTROL_CAPTURE_PEAKS, KSPROPERTY_DEVICECONTROL_MODEL_BLOCK_19}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, item, 1024).status, STATUS_UNSUCCESSFUL);
  }
  EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_DESCRIPTION, 344).status,
            STATUS_SUCCESS);
  for (uint32_t item :
       {KSPROPERTY_DEVICECONTROL_MODEL_FLAG_18, KSPROPERTY_DEVICECONTROL_MODEL_VALUE_20}) {
    const auto reply = client.Get(KSPROPSETID_DeviceControl, item, 4, {}, U32(0xA5A5A5A5));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.data, U32(0));
  }
}

// ----- The sample rate ---------------------------------------------------------------------------

TEST_F(DeviceControlHandlersTest, SampleRateSetAndTestRules) {
  PlugWithRates({44100, 48000});
  ControlClient& asker = Client(Bitness::Bits32);
  ControlClient& other = Client(Bitness::Bits64);
  const win32::Handle changed = other.NewEvent();
  ASSERT_EQ(other.EnableEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED, changed),
            STATUS_SUCCESS);
  auto rate = [&] {
    return asker.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, 4).data;
  };
  auto info = [&] {
    return asker.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, 16).data;
  };
  auto setRate = [&](uint32_t hz) {
    return asker.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, U32(hz));
  };
  auto test = [&](ControlClient& client, uint32_t hz) {
    return client.Set(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_TEST_SAMPLE_RATE, U32(hz));
  };
  const Bytes id = U32(ConfigurationId());
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  // Nothing streams: any listed rate is usable and a SET switches to it.
  EXPECT_EQ(test(asker, 48000), STATUS_SUCCESS);
  EXPECT_EQ(test(asker, 96000), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(setRate(48000), STATUS_SUCCESS);
  EXPECT_TRUE(other.Signalled(changed));
  EXPECT_EQ(RequestedSampleRate(), 48000u);
  EXPECT_EQ(rate(), U32(48000));
  EXPECT_EQ(info(), join(id, Hex("02000000 01000000 FFFFFFFF")));

  // A rate that is not listed is refused and not kept, and still raises the event.
  EXPECT_EQ(setRate(96000), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(other.Signalled(changed));
  EXPECT_EQ(RequestedSampleRate(), 48000u);

  EXPECT_EQ(setRate(44100), STATUS_SUCCESS);
  {
    // A client streams at 44100: only that rate is usable, for any filter.
    StreamingCapture capture(*Context().Hub());
    kernel::Executive::AdvanceMilliseconds(20);  // streaming
    EXPECT_EQ(asker.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_STREAMING, 4).data,
              U32(1));
    EXPECT_EQ(test(asker, 44100), STATUS_SUCCESS);
    EXPECT_EQ(test(other, 48000), STATUS_UNSUCCESSFUL);
    // The same rate succeeds; another fails, yet is kept as the rate asked for.
    EXPECT_EQ(setRate(44100), STATUS_SUCCESS);
    (void)other.Signalled(changed);
    EXPECT_EQ(setRate(48000), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(other.Signalled(changed));
    EXPECT_EQ(RequestedSampleRate(), 48000u);
    EXPECT_EQ(rate(), U32(44100));
    // Streaming at index 0; 48000 is not usable now, so the current rate is the selected one.
    EXPECT_EQ(info(), join(id, Hex("02000000 00000000 00000000")));
  }
  // Once nothing streams, the rate asked for last is usable again and reported as selected.
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(info(), join(id, Hex("02000000 01000000 FFFFFFFF")));
}

// The rate the filter reports is the one the controller runs at: a set the controller stalls
// fails, and the rate in force and the controller's clock stay. Before,
// the set answered success and the filter reported the new rate at once, the controller being
// asked later from a work item whose failure nobody saw.
TEST_F(DeviceControlHandlersTest, ARateTheControllerStallsIsNotReportedInEffect) {
  PlugWithRates({44100, 96000});
  ControlClient& asker = Client();
  std::atomic<bool> stall{true};
  m_device->SetRequestHandler(
      [&stall](const usb::SetupPacket& setup, uint8_t*) -> std::optional<usb::DeviceReply> {
        // SET_CUR of the clock source's sampling frequency.
        const bool rateSet = setup.bmRequestType == 0x21 && setup.bRequest == 0x01 &&
                             setup.wValue == 0x0100;
        if (rateSet && stall.load()) return usb::DeviceReply::Stall();
        return std::nullopt;
      });
  auto rate = [&] {
    return AsU32(asker.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, 4).data);
  };
  auto setRate = [&](uint32_t hz) {
    return asker.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, U32(hz));
  };
  ASSERT_EQ(rate(), 44100u);

  EXPECT_EQ(setRate(96000), STATUS_UNSUCCESSFUL);
  kernel::Executive::AdvanceMilliseconds(100);  // whatever the driver left for later
  EXPECT_EQ(rate(), 44100u);
  EXPECT_EQ(m_device->SampleRate(), 44100u);
  EXPECT_EQ(RequestedSampleRate(), 96000u);  // the request is kept, as for any refused set

  // Once the controller takes it, the set succeeds and the rate is in force at its return.
  stall.store(false);
  EXPECT_EQ(setRate(96000), STATUS_SUCCESS);
  EXPECT_EQ(rate(), 96000u);
  EXPECT_EQ(m_device->SampleRate(), 96000u);
}

// The product with a rate list of its own, and configurations read stale a number of times.
class RateViewProduct : public ClockRatesProduct {
 public:
  using ClockRatesProduct::ClockRatesProduct;
  bool IsSampleRateSupported(uint32_t rateHz) override {
    return usableRate != 0 ? rateHz == usableRate
                           : ClockRatesProduct::IsSampleRateSupported(rateHz);
  }
  AudioConfigurationRef GetAudioConfiguration() override {
    AudioConfigurationRef current = ClockRatesProduct::GetAudioConfiguration();
    if (hideConfiguration) return {};
    if (staleReads == 0 || !current) return current;
    --staleReads;
    // A copy that claims another id: what a reader sees when the configuration changes
    // between its two reads.
    PoolRef<AudioStreamerConfiguration> stale = current->Clone();
    EXPECT_EQ(stale->SetConfigurationId(current->ConfigurationID() + 1), STATUS_SUCCESS);
    return stale;
  }
  static inline uint32_t usableRate = 0;
  static inline uint32_t staleReads = 0;
  static inline bool hideConfiguration = false;
};

TEST_F(DeviceControlHandlersTest, SampleRateInfoIsAConsistentSnapshot) {
  RateViewProduct::usableRate = 0;
  RateViewProduct::staleReads = 0;
  RateViewProduct::hideConfiguration = false;
  m_device = std::make_unique<devices::SimulatedDevice>(fx::ProductController(), [] {
    devices::SimulatedDeviceOptions options;
    options.highSpeed = true;
    options.clockRates = {44100, 48000, 96000};
    return options;
  }());
  m_pdo = std::make_unique<usb::SimulatedPdo>(*m_device);
  m_host = std::make_unique<demo::DriverHost>(FactoryOf<RateViewProduct>());
  ASSERT_EQ(
      m_host->Plug(m_pdo->DeviceObject(), {fx::product::kVendorId, fx::product::kProductId, 1}),
      STATUS_SUCCESS);
  ControlClient& client = Client();
  const Bytes id = U32(ConfigurationId());
  auto info = [&] {
    return client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, 16);
  };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(info().data, join(id, Hex("03000000 00000000 FFFFFFFF")));

  // The configuration changes between the reads a few times: the answer waits for a pair
  // that belongs together.
  RateViewProduct::staleReads = 5;
  EXPECT_EQ(info().data, join(id, Hex("03000000 00000000 FFFFFFFF")));
  // It never settles: refused, rather than a mixed answer.
  RateViewProduct::staleReads = 1000;
  EXPECT_EQ(info().status, STATUS_UNSUCCESSFUL);
  RateViewProduct::staleReads = 0;

  // Nothing streams and exactly one rate of the three is usable: that is the one to stream
  // at. The rate asked for (44100) is not usable, so the current one stays selected.
  RateViewProduct::usableRate = 96000;
  EXPECT_EQ(info().data, join(id, Hex("03000000 00000000 02000000")));
  RateViewProduct::usableRate = 0;

  // No configuration with rates.
  RateViewProduct::hideConfiguration = true;
  EXPECT_EQ(info().data, Hex("00000000 00000000 00000000 FFFFFFFF"));
  RateViewProduct::hideConfiguration = false;
}

// ----- Channels ----------------------------------------------------------------------------------

// The product whose render channels are tagged line, digital, line, line.
class TaggedProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  NTSTATUS ApplyProductChannelDefaults(uint32_t flag) override {
    const NTSTATUS status = QuietProductDevice::ApplyProductChannelDefaults(flag);
    const uint32_t tags[] = {kTagLine, kTagSpdif, kTagLine, kTagLine};
    EXPECT_EQ(ConfigOverrideRenderChannelTags(tags, 4), STATUS_SUCCESS);
    return status;
  }
};

TEST_F(DeviceControlHandlersTest, ChannelGroupsCountChangesOfTheGroupKey) {
  ASSERT_EQ(Plug({}, FactoryOf<TaggedProduct>()), STATUS_SUCCESS);
  ControlClient& client = Client();
  // Keys line, spdf, line, line: groups 0, 1, 2, 2 (a key seen before still starts a group).
  const int32_t groups[] = {0, 1, 2, 2};
  for (uint32_t channel = 0; channel < 4; ++channel) {
    const auto reply = client.Get(KSPROPSETID_DirectStream,
                                  KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO, 132, channel);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    ChannelInfoRecord record;
    std::memcpy(&record, reply.data.data(), sizeof record);
    EXPECT_EQ(record.group, groups[channel]) << "channel " << channel;
    EXPECT_EQ(std::u16string(record.name), u"Out " + std::u16string(1, char16_t(u'1' + channel)));
  }
  // The description carries the same keys.
  const auto description =
      client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_DESCRIPTION, 344);
  EXPECT_EQ(Bytes(description.data.begin() + 196, description.data.begin() + 212),
            Hex("656E696C 66647073 656E696C 656E696C"));
}

// ----- Mix matrix --------------------------------------------------------------------------------

Bytes Block(uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn, uint32_t columnCount,
            uint8_t fill) {
  Bytes block(sizeof(MixMatrixBlock), fill);
  const uint32_t header[4] = {firstRow, rowCount, firstColumn, columnCount};
  std::memcpy(block.data(), header, sizeof header);
  return block;
}
uint64_t Gain(const Bytes& block, uint32_t row, uint32_t column) {
  uint64_t gain;
  std::memcpy(&gain, block.data() + 16 + 512 * row + 8 * column, sizeof gain);
  return gain;
}
void PutGain(Bytes& block, uint32_t row, uint32_t column, uint64_t gain) {
  std::memcpy(block.data() + 16 + 512 * row + 8 * column, &gain, sizeof gain);
}

TEST_F(DeviceControlHandlersTest, MixMatrixBlocksMoveTheRowsAskedForAndNothingOutsideTheBlock) {
  PlugProduct();
  ControlClient& client = Client(Bitness::Bits32);
  constexpr uint64_t kHalf = 0x80000000;
  // Set rows 2 and 3, columns 1 and 2.
  Bytes in = Block(2, 2, 1, 2, 0);
  PutGain(in, 2, 1, kHalf);
  PutGain(in, 2, 2, 3 * kHalf);
  PutGain(in, 3, 1, 5);
  PutGain(in, 3, 2, 0);
  ASSERT_EQ(client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_MIX_MATRIX, in),
            STATUS_SUCCESS);

  // A GET of the same stretch fills it in the caller's block and leaves every other byte
  // as the caller had it.
  const auto out = client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_MIX_MATRIX,
                              sizeof(MixMatrixBlock), {}, Block(2, 2, 1, 2, 0xA5));
  ASSERT_EQ(out.status, STATUS_SUCCESS);
  EXPECT_EQ(out.bytes, sizeof(MixMatrixBlock));
  EXPECT_EQ(Gain(out.data, 2, 1), kHalf);
  EXPECT_EQ(Gain(out.data, 2, 2), 3 * kHalf);
  EXPECT_EQ(Gain(out.data, 3, 1), 5u);
  EXPECT_EQ(Gain(out.data, 3, 2), 0u);
  EXPECT_EQ(Gain(out.data, 2, 0), 0xA5A5A5A5A5A5A5A5u);
  EXPECT_EQ(Gain(out.data, 3, 3), 0xA5A5A5A5A5A5A5A5u);
  EXPECT_EQ(Gain(out.data, 1, 1), 0xA5A5A5A5A5A5A5A5u);
  EXPECT_EQ(Gain(out.data, 4, 1), 0xA5A5A5A5A5A5A5A5u);

  // Ranges outside the 64 x 64 block, counted in 64 bits: refused without touching a row
  // (a 32-bit sum would wrap to row or column 0), and huge counts end at once.
  struct Case {
    const char* what;
    uint32_t firstRow, rowCount, firstColumn, columnCount;
  } const outside[] = {
      {"first row past the block", 64, 1, 0, 1},
      {"first row wraps in 32 bits", 0xFFFFFFFF, 2, 0, 1},
      {"columns past the block", 0, 1, 60, 5},
      {"column range wraps in 32 bits", 0, 1, 0xFFFFFFFF, 2},
  };
  for (const Case& c : outside) {
    SCOPED_TRACE(c.what);
    Bytes block = Block(c.firstRow, c.rowCount, c.firstColumn, c.columnCount, 0);
    for (uint32_t column = 0; column < 64; ++column) PutGain(block, 0, column, 0x1234);
    EXPECT_EQ(client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_MIX_MATRIX, block),
              STATUS_UNSUCCESSFUL);
    const auto row0 = client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_MIX_MATRIX,
                                 sizeof(MixMatrixBlock), {}, Block(0, 1, 0, 1, 0));
    EXPECT_NE(Gain(row0.data, 0, 0), 0x1234u);
  }
  // Rows inside the block but beyond the engine's matrix fail their own rows; the rows
  // before them are still moved, and a row count of 2^32 - 1 costs no more than the rows
  // there are.
  Bytes many = Block(2, 0xFFFFFFFF, 1, 1, 0);
  PutGain(many, 2, 1, 7);
  EXPECT_EQ(client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_MIX_MATRIX, many),
            STATUS_UNSUCCESSFUL);
  const auto after = client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_MIX_MATRIX,
                                sizeof(MixMatrixBlock), {}, Block(2, 1, 1, 1, 0));
  EXPECT_EQ(Gain(after.data, 2, 1), 7u);
}

// ----- Passthrough -------------------------------------------------------------------------------

Bytes PassthroughProperty(uint32_t verb, uint32_t tag, uint8_t request, uint16_t value,
                          uint16_t index, uint32_t length) {
  PassthroughRequest record{};
  record.property = {KSPROPSETID_DevicePassthrough, KSPROPERTY_DEVICEPASSTHROUGH_REQUEST, verb};
  record.tag = tag;
  record.bRequest = request;
  record.wValue = value;
  record.wIndex = index;
  record.transferBytes = length;
  return BytesOf(record);
}

TEST_F(DeviceControlHandlersTest, PassthroughSendsOneClassRequestThatTheBusSees) {
  PlugProduct();
  ControlClient& client = Client(Bitness::Bits32);
  const uint16_t clockSource = fx::product::kClockSourceRequestIndex;  // 0x2901
  const size_t before = m_device->ControlRequests().size();

  // GET RANGE of the clock's sampling frequency, into a 128-byte buffer: the reply is
  // shorter than asked: the answer is the 14 bytes received, and only they come back into
  // the caller's buffer.
  const auto range = client.Request(
      PassthroughProperty(ks::KSPROPERTY_TYPE_GET, 4096, 2, 0x0100, clockSource, 128),
      Bytes(128, 0xA5));
  ASSERT_EQ(range.status, STATUS_SUCCESS);
  EXPECT_EQ(range.bytes, 14u);
  Bytes expected = Hex("0100 44AC0000 44AC0000 00000000");
  expected.resize(128, 0xA5);
  EXPECT_EQ(range.data, expected);
  // SET CUR of the same control, 44100.
  Bytes rate = Hex("44AC0000", 124);
  EXPECT_EQ(
      client
          .Request(PassthroughProperty(ks::KSPROPERTY_TYPE_SET, 4096, 1, 0x0100, clockSource, 4),
                   rate)
          .status,
      STATUS_SUCCESS);

  std::vector<usb::SetupPacket> requests = m_device->ControlRequests();
  ASSERT_EQ(requests.size(), before + 2);
  // Class requests to an interface: device-to-host for the GET, host-to-device for the SET.
  EXPECT_EQ(requests[before].bmRequestType, 0xA1);
  EXPECT_EQ(requests[before].bRequest, 2);
  EXPECT_EQ(requests[before].wValue, 0x0100);
  EXPECT_EQ(requests[before].wIndex, clockSource);
  EXPECT_EQ(requests[before].wLength, 128);
  EXPECT_EQ(requests[before + 1].bmRequestType, 0x21);
  EXPECT_EQ(requests[before + 1].bRequest, 1);
  EXPECT_EQ(requests[before + 1].wLength, 4);

  // Refused without any traffic: another tag, and a transfer longer than the data buffer.
  EXPECT_EQ(
      client
          .Request(PassthroughProperty(ks::KSPROPERTY_TYPE_GET, 4095, 2, 0x0100, clockSource, 14),
                   Bytes(128))
          .status,
      STATUS_UNSUCCESSFUL);
  EXPECT_EQ(
      client
          .Request(PassthroughProperty(ks::KSPROPERTY_TYPE_SET, 4096, 1, 0x0100, clockSource, 129),
                   Bytes(128))
          .status,
      STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(m_device->ControlRequests().size(), before + 2);
}

// ----- MIDI port names ---------------------------------------------------------------------------

struct PortName {
  std::u16string name;
  int32_t group;
  bool operator==(const PortName&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PortName& port) {
  return out << std::string(port.name.begin(), port.name.end()) << " " << port.group;
}
// The names answered for indexes 0, 1, ... until one is refused.
std::vector<PortName> PortNames(ControlClient& client, uint32_t item) {
  std::vector<PortName> names;
  for (uint32_t index = 0; index < 8; ++index) {
    const auto reply = client.Get(KSPROPSETID_DirectMidi, item, 132, index);
    if (reply.status != STATUS_SUCCESS) {
      EXPECT_EQ(reply.status, STATUS_UNSUCCESSFUL);
      break;
    }
    ChannelInfoRecord record;
    std::memcpy(&record, reply.data.data(), sizeof record);
    names.push_back({record.name, record.group});
  }
  return names;
}

TEST_F(DeviceControlHandlersTest, MidiPortNamesCountOnlyThePortsKeptForDirectClients) {
  {
    // The product: render port GroupID 1 (a WDM port); capture ports: the real one (1,
    // shared with the render port) and the render port's spy, which is direct (-201).
    PlugProduct();
    ControlClient& client = Client();
    const std::u16string name = fx::product::kProductName;
    EXPECT_EQ(PortNames(client, KSPROPERTY_DIRECTMIDI_RENDER_PORT_NAME), std::vector<PortName>{});
    EXPECT_EQ(PortNames(client, KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_NAME),
              (std::vector<PortName>{{name, -201}}));
  }
  TearDown();
  {
    ASSERT_EQ(Plug({}, FactoryOf<DirectMidiProduct>()), STATUS_SUCCESS);
    ControlClient& client = Client();
    const std::u16string name = fx::product::kProductName;
    EXPECT_EQ(PortNames(client, KSPROPERTY_DIRECTMIDI_RENDER_PORT_NAME),
              (std::vector<PortName>{{name, -2}}));
    EXPECT_EQ(PortNames(client, KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_NAME),
              (std::vector<PortName>{{name, -3}, {name, -201}}));
  }
}

}  // namespace
}  // namespace cadrel
