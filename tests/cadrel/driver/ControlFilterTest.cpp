// The control filter as its clients see it: published under the driver identifier where
// the ASIO driver looks, one open filter per client, the minimum sizes of every item of
// the four sets, the events of the three event sets, and the notification event's life.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cadrel/driver/ControlFilter.h"
#include "cadrel/interface/ControlFilterRecords.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/ks/Guids.h"
#include "platform/win32/KsUser.h"
#include "tests/cadrel/driver/BackgroundCall.h"
#include "tests/cadrel/driver/ControlFilterFixture.h"

namespace cadrel {
namespace {

using ks::Bitness;

// The product, which holds its next start at the rebuild of its configurations once a test
// arms the gate, until the test opens it.
struct RebuildGate {
  std::atomic<bool> armed{false};
  std::atomic<bool> reached{false};
  kernel::Event open;
};
RebuildGate& Gate() {
  static RebuildGate gate;
  return gate;
}
class HeldRebuildProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  NTSTATUS BuildConfigurations() override {
    if (Gate().armed.exchange(false)) {
      Gate().reached.store(true);
      (void)Gate().open.Wait();
    }
    return QuietProductDevice::BuildConfigurations();
  }
};

class ControlFilterTest : public ControlFilterFixture {
 protected:
  // The plugged device's control filter answers what its model holds (see the test).
  // Returns whether the device has audio.
  bool CheckAnswers(uint16_t vendorId, uint16_t productId) {
    const std::u16string path = LastPath(vendorId, productId);
    EXPECT_EQ(path, ControlInterfacePath());
    ControlClient& client = Client(Bitness::Bits32, path);
    const AudioConfigurationRef configuration = Context().Model()->GetAudioConfiguration();
    const uint32_t inputs =
        configuration ? uint32_t(configuration->NumHardwareCaptureChannels()) : 0;
    const uint32_t outputs =
        configuration ? uint32_t(configuration->NumHardwareRenderChannels()) : 0;
    const uint32_t rates = configuration ? configuration->RateCount() : 0;

    const auto description =
        client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_DESCRIPTION, 344);
    EXPECT_EQ(description.status, STATUS_SUCCESS);
    DeviceDescription record;
    std::memcpy(&record, description.data.data(), sizeof record);
    EXPECT_EQ(record.inputChannels, inputs);
    EXPECT_EQ(record.outputChannels, outputs);
    EXPECT_EQ(record.productId, productId);
    EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, 36).status,
              STATUS_SUCCESS);

    const auto info =
        client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO, 16);
    EXPECT_EQ(info.status, STATUS_SUCCESS);
    SampleRateInfo rateInfo;
    std::memcpy(&rateInfo, info.data.data(), sizeof rateInfo);
    EXPECT_EQ(rateInfo.rateCount, rates);
    for (uint32_t index = 0; index <= rates; ++index) {
      const auto entry = client.Get(KSPROPSETID_DeviceControl,
                                    KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY, 12, index);
      EXPECT_EQ(entry.status, index < rates ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL)
          << "rate " << index;
    }
    EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID, 16, 0)
                  .status,
              configuration ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);

    for (const bool input : {true, false}) {
      const uint32_t count = input ? inputs : outputs;
      const uint32_t item = input ? KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO
                                  : KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO;
      for (uint32_t channel = 0; channel <= count; ++channel) {
        SCOPED_TRACE((input ? "input " : "output ") + std::to_string(channel));
        const auto reply = client.Get(KSPROPSETID_DirectStream, item, 132, channel);
        if (channel == count) {
          EXPECT_EQ(reply.status, STATUS_UNSUCCESSFUL);
          continue;
        }
        if (reply.status != STATUS_SUCCESS) {
          ADD_FAILURE() << "status 0x" << std::hex << uint32_t(reply.status);
          continue;
        }
        ChannelInfoRecord channelInfo;
        std::memcpy(&channelInfo, reply.data.data(), sizeof channelInfo);
        const ChannelList& list =
            input ? configuration->CaptureChannels() : configuration->RenderChannels();
        EXPECT_EQ(std::u16string(channelInfo.name),
                  std::u16string(list.FriendlyName(channel)).substr(0, 32));
      }
    }
    return bool(configuration);
  }
};

TEST_F(ControlFilterTest, IsPublishedUnderTheDriverIdentifierAndOpenedThroughLastPath) {
  PlugProduct();
  const std::vector<PublishedInterface> topology = Interfaces(ks::KSCATEGORY_TOPOLOGY);
  ASSERT_EQ(topology.size(), 1u);
  EXPECT_EQ(topology[0].referenceString, u"{C0A31541-E0D5-422E-8F10-3D81B522EAB1}");
  EXPECT_EQ(LastPath(), topology[0].path);

  // The ASIO driver opens it without sharing, and the control panel's library opens it
  // beside it: the filter leaves share modes alone, so both programs reach the device.
  win32::InProcessTransport asio;
  win32::Handle exclusive = 0;
  ASSERT_EQ(asio.Open(LastPath(), ks::GENERIC_READ | ks::GENERIC_WRITE, 0, &exclusive),
            STATUS_SUCCESS);
  win32::InProcessTransport other;
  win32::Handle second = 0;
  EXPECT_EQ(other.Open(LastPath(), ks::GENERIC_READ, ks::FILE_SHARE_READ, &second),
            STATUS_SUCCESS);
  EXPECT_EQ(other.Close(second), STATUS_SUCCESS);
  EXPECT_EQ(asio.Close(exclusive), STATUS_SUCCESS);
  ControlClient& client = Client();

  // One pin type that is never instantiated: out, no communication, audio category, one
  // plain analog range.
  uint32_t count = 0;
  EXPECT_EQ(win32::KsGetProperty(*client.process, client.filter, ks::KSPROPSETID_Pin,
                                 ks::KSPROPERTY_PIN_CTYPES, &count),
            STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  ks::KsPinCInstances instances{9, 9};
  EXPECT_EQ(win32::KsGetPinProperty(*client.process, client.filter, 0,
                                    ks::KSPROPERTY_PIN_CINSTANCES, &instances, sizeof instances),
            STATUS_SUCCESS);
  EXPECT_EQ(instances.PossibleCount, 0u);
  uint32_t flow = 0;
  uint32_t communication = 9;
  kernel::Guid category{};
  EXPECT_EQ(win32::KsGetPinProperty(*client.process, client.filter, 0, ks::KSPROPERTY_PIN_DATAFLOW,
                                    &flow, sizeof flow),
            STATUS_SUCCESS);
  EXPECT_EQ(
      win32::KsGetPinProperty(*client.process, client.filter, 0, ks::KSPROPERTY_PIN_COMMUNICATION,
                              &communication, sizeof communication),
      STATUS_SUCCESS);
  EXPECT_EQ(win32::KsGetPinProperty(*client.process, client.filter, 0, ks::KSPROPERTY_PIN_CATEGORY,
                                    &category, sizeof category),
            STATUS_SUCCESS);
  EXPECT_EQ(flow, uint32_t(ks::KsPinDataFlow::Out));
  EXPECT_EQ(communication, uint32_t(ks::KsPinCommunication::None));
  EXPECT_EQ(category, ks::KSCATEGORY_AUDIO);
  uint8_t ranges[128] = {};
  uint64_t bytes = 0;
  EXPECT_EQ(win32::KsGetPinProperty(*client.process, client.filter, 0,
                                    ks::KSPROPERTY_PIN_DATARANGES, ranges, sizeof ranges, &bytes),
            STATUS_SUCCESS);
  // KSMULTIPLE_ITEM {72, 1}, then the 64-byte range: format size, flags, sample size,
  // reserved, major format audio, subformat analog, specifier none.
  EXPECT_EQ(Bytes(ranges, ranges + bytes), Hex("48000000 01000000"
                                               "40000000 00000000 00000000 00000000"
                                               "61756473 0000 1000 800000AA00389B71"
                                               "9031BA6D BD67 CF11 A0F70020AFD156E4"
                                               "D617640F 18C3 D011 A43F00A0C9223196"));

  // The component id: maker, the driver identifier as product, version 7.0, revision 3503.
  uint8_t component[72] = {};
  const ks::KsProperty componentId{ks::KSPROPSETID_General, ks::KSPROPERTY_GENERAL_COMPONENTID,
                                   ks::KSPROPERTY_TYPE_GET};
  EXPECT_EQ(win32::KsProperty(*client.process, client.filter, &componentId, sizeof componentId,
                              component, sizeof component, &bytes),
            STATUS_SUCCESS);
  EXPECT_EQ(Bytes(component, component + bytes),
            Hex("9680A4D5 986D D111 A21A00A0C9223196"  // manufacturer
                "4115A3C0 D5E0 2E42 8F103D81B522EAB1"  // product: the driver identifier
                "00000000 0000 0000 0000000000000000"  // component
                "00000000 0000 0000 0000000000000000"  // name
                "00000700 AF0D0000"));                 // version 0x70000, revision 3503
}

// Every item of the four sets with its verbs and minimum sizes, as the sets are published.
struct ItemSizes {
  const char* name;
  const kernel::Guid* set;
  uint32_t id;
  bool get, set_;
  uint32_t minProperty, minData;
};
const ItemSizes kItems[] = {
    {"DESCRIPTION", &KSPROPSETID_DeviceControl, 0, true, false, 24, 344},
    {"VERSION", &KSPROPSETID_DeviceControl, 1, true, false, 24, 36},
    {"CLIENT_OPTION", &KSPROPSETID_DeviceControl, 2, false, true, 24, 4},
    {"SAMPLE_RATE", &KSPROPSETID_DeviceControl, 4, true, true, 24, 4},
    {"BUFFER_SIZE", &KSPROPSETID_DeviceControl, 5, true, true, 24, 4},
    {"NOTIFICATION_EVENT", &KSPROPSETID_DeviceControl, 7, false, true, 24, 8},
    {"RELEASE_NOTIFICATION_EVENT", &KSPROPSETID_DeviceControl, 8, false, true, 24, 4},
    {"STREAMING", &KSPROPSETID_DeviceControl, 9, true, false, 24, 4},
    {"CLOCK_STATUS", &KSPROPSETID_DeviceControl, 10, true, false, 24, 4},
    {"MODEL_OPTION_11", &KSPROPSETID_DeviceControl, 11, false, true, 24, 4},
    {"CLOCK_SELECTION", &KSPROPSETID_DeviceControl, 12, true, true, 24, 12},
    {"CLOCK_SOURCE_ID", &KSPROPSETID_DeviceControl, 13, true, false, 32, 16},
    {"SAMPLE_RATE_INFO", &KSPROPSETID_DeviceControl, 14, true, false, 24, 16},
    {"SAMPLE_RATE_ENTRY", &KSPROPSETID_DeviceControl, 15, true, false, 32, 12},
    {"MODEL_OPTION_16", &KSPROPSETID_DeviceControl, 16, false, true, 24, 4},
    {"MODEL_FLAG_17", &KSPROPSETID_DeviceControl, 17, true, false, 24, 4},
    {"MODEL_FLAG_18", &KSPROPSETID_DeviceControl, 18, true, false, 24, 4},
    {"MODEL_BLOCK_19", &KSPROPSETID_DeviceControl, 19, true, false, 24, 1024},
    {"MODEL_VALUE_20", &KSPROPSETID_DeviceControl, 20, true, false, 24, 4},
    {"MIX_MATRIX", &KSPROPSETID_DeviceControl, 21, true, true, 24, 32784},
    {"CAPTURE_PEAKS", &KSPROPSETID_DeviceControl, 22, true, false, 24, 256},
    {"RENDER_PEAKS", &KSPROPSETID_DeviceControl, 23, true, false, 24, 256},
    {"ENGINE_RUN", &KSPROPSETID_DeviceControl, 24, true, true, 24, 4},
    {"CLOCK_SOURCES", &KSPROPSETID_DirectStream, 0, true, true, 24, 580},
    {"RUNNING", &KSPROPSETID_DirectStream, 1, true, false, 24, 4},
    {"UNSUPPORTED_2", &KSPROPSETID_DirectStream, 2, true, true, 24, 4},
    {"INPUT_BUFFERS", &KSPROPSETID_DirectStream, 3, false, true, 24, 260},
    {"OUTPUT_BUFFERS", &KSPROPSETID_DirectStream, 4, false, true, 24, 260},
    {"EVENTS", &KSPROPSETID_DirectStream, 5, false, true, 24, 16},
    {"RELEASE_EVENTS", &KSPROPSETID_DirectStream, 6, false, true, 24, 4},
    {"RELEASE_INPUT_BUFFERS", &KSPROPSETID_DirectStream, 7, false, true, 24, 4},
    {"RELEASE_OUTPUT_BUFFERS", &KSPROPSETID_DirectStream, 8, false, true, 24, 4},
    {"BUFFER_DONE", &KSPROPSETID_DirectStream, 9, false, true, 24, 4},
    {"START", &KSPROPSETID_DirectStream, 10, false, true, 24, 4},
    {"STOP", &KSPROPSETID_DirectStream, 11, false, true, 24, 4},
    {"STATUS", &KSPROPSETID_DirectStream, 12, true, false, 24, 4},
    {"WAIT_NOTIFICATION", &KSPROPSETID_DirectStream, 13, true, false, 24, 24},
    {"COMPLETE_NOTIFICATION", &KSPROPSETID_DirectStream, 14, false, true, 24, 4},
    {"POSITION", &KSPROPSETID_DirectStream, 15, true, false, 24, 16},
    {"INPUT_CHANNEL_INFO", &KSPROPSETID_DirectStream, 16, true, false, 32, 132},
    {"OUTPUT_CHANNEL_INFO", &KSPROPSETID_DirectStream, 17, true, false, 32, 132},
    {"TEST_SAMPLE_RATE", &KSPROPSETID_DirectStream, 18, false, true, 24, 4},
    {"LATENCIES", &KSPROPSETID_DirectStream, 19, true, false, 24, 8},
    {"BUFFER_SIZES", &KSPROPSETID_DirectStream, 20, true, false, 24, 16},
    {"PASSTHROUGH_REQUEST", &KSPROPSETID_DevicePassthrough, 0, true, true, 96, 128},
    {"RENDER_PORT_COUNT", &KSPROPSETID_DirectMidi, 0, true, false, 24, 4},
    {"CAPTURE_PORT_COUNT", &KSPROPSETID_DirectMidi, 1, true, false, 24, 4},
    {"MIDI_EVENT", &KSPROPSETID_DirectMidi, 2, false, true, 24, 8},
    {"MIDI_RELEASE_EVENT", &KSPROPSETID_DirectMidi, 3, false, true, 24, 4},
    {"OPEN_RENDER_PORT", &KSPROPSETID_DirectMidi, 4, false, true, 24, 4},
    {"OPEN_CAPTURE_PORT", &KSPROPSETID_DirectMidi, 5, false, true, 24, 4},
    {"CLOSE_RENDER_PORT", &KSPROPSETID_DirectMidi, 6, false, true, 24, 4},
    {"CLOSE_CAPTURE_PORT", &KSPROPSETID_DirectMidi, 7, false, true, 24, 4},
    {"CLOSE_ALL_PORTS", &KSPROPSETID_DirectMidi, 8, false, true, 24, 4},
    {"OPEN_RENDER_PORTS", &KSPROPSETID_DirectMidi, 9, true, false, 24, 4},
    {"OPEN_CAPTURE_PORTS", &KSPROPSETID_DirectMidi, 10, true, false, 24, 4},
    {"CAPTURE_DATA_READY", &KSPROPSETID_DirectMidi, 11, true, false, 24, 4},
    {"READ", &KSPROPSETID_DirectMidi, 12, true, false, 48, 16},
    {"WRITE", &KSPROPSETID_DirectMidi, 13, false, true, 24, 24},
    {"RENDER_PORT_NAME", &KSPROPSETID_DirectMidi, 14, true, false, 32, 132},
    {"CAPTURE_PORT_NAME", &KSPROPSETID_DirectMidi, 15, true, false, 32, 132},
};

Bytes Property(const ItemSizes& item, uint32_t flags, uint32_t length) {
  Bytes property(length, 0);
  const ks::KsProperty header{*item.set, item.id, flags};
  std::memcpy(property.data(), &header, std::min<size_t>(length, sizeof header));
  return property;
}

TEST_F(ControlFilterTest, EveryItemRefusesRequestsBelowItsMinimumSizesBeforeItsHandler) {
  PlugProduct();
  // The tables published are exactly these items.
  uint32_t published = 0;
  for (uint32_t s = 0; s < kControlFilterAutomation.PropertySetsCount; ++s) {
    published += kControlFilterAutomation.PropertySets[s].PropertiesCount;
  }
  EXPECT_EQ(published, std::size(kItems));
  for (Bitness bitness : {Bitness::Bits64, Bitness::Bits32}) {
    ControlClient& client = Client(bitness);
    for (const ItemSizes& item : kItems) {
      SCOPED_TRACE(std::string(item.name) + (bitness == Bitness::Bits32 ? " (32-bit)" : ""));
      for (uint32_t verb : {ks::KSPROPERTY_TYPE_GET, ks::KSPROPERTY_TYPE_SET}) {
        const bool supported = verb == ks::KSPROPERTY_TYPE_GET ? item.get : item.set_;
        // A wait for a notification pends by design: it is cancelled.
        const bool waits = supported && item.set == &KSPROPSETID_DirectStream &&
                           item.id == KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION;
        ControlClient::Reply reply{};
        if (waits) {
          auto pending = client.Begin(Property(item, verb, item.minProperty), Bytes(item.minData));
          EXPECT_EQ(pending->submitted, STATUS_PENDING);
          EXPECT_EQ(client.process->Cancel(client.filter), STATUS_SUCCESS);
          reply.status = client.Finish(*pending);
          EXPECT_EQ(reply.status, STATUS_CANCELLED);
        } else {
          reply = client.Request(Property(item, verb, item.minProperty), Bytes(item.minData));
        }
        if (!supported) {
          EXPECT_EQ(reply.status, STATUS_INVALID_DEVICE_REQUEST);
          continue;
        }
        // At the minimum the handler answers (whatever it answers, it is not a size).
        const bool refusedByHandler = bitness == Bitness::Bits64 &&
                                      (item.id == 3 || item.id == 4) &&
                                      item.set == &KSPROPSETID_DirectStream;
        if (!refusedByHandler) {
          EXPECT_NE(reply.status, STATUS_BUFFER_TOO_SMALL);
        }
        EXPECT_EQ(
            client.Request(Property(item, verb, item.minProperty - 1), Bytes(item.minData)).status,
            STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(
            client.Request(Property(item, verb, item.minProperty), Bytes(item.minData - 1)).status,
            STATUS_BUFFER_TOO_SMALL);
        if (verb == ks::KSPROPERTY_TYPE_GET) {
          // No data buffer at all asks for the size.
          const auto size = client.Request(Property(item, verb, item.minProperty), Bytes());
          EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
          EXPECT_EQ(size.bytes, item.minData);
        }
      }
    }
  }
  // Ids that no set has.
  ControlClient& client = *m_clients.front();
  for (uint32_t id : {3u, 6u, 25u}) {
    EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, id, 4).status, STATUS_NOT_FOUND);
  }
  EXPECT_EQ(client.Get(KSPROPSETID_DirectStream, 21, 64).status, STATUS_NOT_FOUND);
  EXPECT_EQ(client.Get(KSPROPSETID_DevicePassthrough, 1, 128).status, STATUS_NOT_FOUND);
  EXPECT_EQ(client.Get(KSPROPSETID_DirectMidi, 16, 132).status, STATUS_NOT_FOUND);
}

TEST_F(ControlFilterTest, A64BitBufferTableShorterThanItsOwnFormIsRefusedBeforeTheClientSeesIt) {
  PlugProduct();
  ControlClient& client64 = Client(Bitness::Bits64);
  ControlClient& client32 = Client(Bitness::Bits32);
  for (uint32_t id :
       {KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS, KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS}) {
    EXPECT_EQ(client64.Set(KSPROPSETID_DirectStream, id, Bytes(sizeof(DirectBufferTable) - 1)),
              STATUS_BUFFER_TOO_SMALL);
    // The full forms reach the direct audio client, which refuses a half of 0 bytes.
    EXPECT_EQ(client64.Set(KSPROPSETID_DirectStream, id, Bytes(sizeof(DirectBufferTable))),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(client32.Set(KSPROPSETID_DirectStream, id, Bytes(sizeof(DirectBufferTable32))),
              STATUS_INVALID_PARAMETER);
  }
}

TEST_F(ControlFilterTest, ChangesRaiseTheDeviceControlEventOnEveryControlFilterOfTheDevice) {
  PlugProduct();
  ControlClient& watcher = Client(Bitness::Bits32);
  ControlClient& asker = Client(Bitness::Bits64);
  const win32::Handle changed = watcher.NewEvent();
  const win32::Handle passthrough = watcher.NewEvent();
  const win32::Handle midi = watcher.NewEvent();
  ASSERT_EQ(watcher.EnableEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED, changed),
            STATUS_SUCCESS);
  ASSERT_EQ(watcher.EnableEvent(KSPROPSETID_DevicePassthrough, KSEVENT_DEVICEPASSTHROUGH_CHANGED,
                                passthrough),
            STATUS_SUCCESS);
  ASSERT_EQ(watcher.EnableEvent(KSPROPSETID_DirectMidi, KSEVENT_DIRECTMIDI_CHANGED, midi),
            STATUS_SUCCESS);
  EXPECT_FALSE(watcher.Signalled(changed));

  // A rate request raises it, granted or not.
  EXPECT_EQ(asker.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, U32(44100)),
            STATUS_SUCCESS);
  EXPECT_TRUE(watcher.Signalled(changed));
  EXPECT_EQ(asker.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, U32(48000)),
            STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(watcher.Signalled(changed));

  // A filter that closes tells the others.
  ASSERT_EQ(asker.process->Close(asker.filter), STATUS_SUCCESS);
  asker.filter = 0;
  EXPECT_TRUE(watcher.Signalled(changed));

  // The model's start announces the passthrough: stop and start the device.
  ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  EXPECT_FALSE(watcher.Signalled(passthrough));
  ASSERT_EQ(m_host->Start(), STATUS_SUCCESS);
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(watcher.Signalled(passthrough));
  EXPECT_TRUE(watcher.Signalled(changed));  // the factories were refreshed
  // The direct MIDI event set exists to be enabled; nothing raises it.
  EXPECT_FALSE(watcher.Signalled(midi));

  // A rate request on a device that is not started raises nothing.
  ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  (void)watcher.Signalled(changed);
  EXPECT_EQ(
      watcher.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, U32(44100)),
      STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(watcher.Signalled(changed));
}

TEST_F(ControlFilterTest, TheNotificationEventIsHeldOncePerFilterAndSignalledWhenTheDeviceStops) {
  PlugProduct();
  std::vector<std::pair<ControlClient*, win32::Handle>> registered;
  for (Bitness bitness : {Bitness::Bits64, Bitness::Bits32}) {
    SCOPED_TRACE(bitness == Bitness::Bits32 ? "32-bit" : "64-bit");
    ControlClient& client = Client(bitness);
    const win32::Handle event = client.NewEvent(true);
    // A 32-bit caller puts its 4-byte handle first in the 8-byte record.
    Bytes record = bitness == Bitness::Bits32 ? U32(uint32_t(event)) : BytesOf(uint64_t(event));
    record.resize(8, 0);
    // A handle that names no event is refused and not kept: the client may try again.
    Bytes bad = record;
    bad[0] ^= 0x40;
    EXPECT_EQ(
        client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT, bad),
        STATUS_INVALID_HANDLE);
    EXPECT_EQ(
        client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT, record),
        STATUS_SUCCESS);
    // One per filter: a second fails until the first is released.
    EXPECT_EQ(
        client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT, record),
        STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPSETID_DeviceControl,
                         KSPROPERTY_DEVICECONTROL_RELEASE_NOTIFICATION_EVENT, U32(1)),
              STATUS_SUCCESS);
    EXPECT_EQ(
        client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT, record),
        STATUS_SUCCESS);
    EXPECT_FALSE(client.Signalled(event));
    registered.emplace_back(&client, event);
  }
  // The device stops: every registered event is set.
  ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
  for (auto& [client, event] : registered) EXPECT_TRUE(client->Signalled(event));
}

TEST_F(ControlFilterTest, ANotificationEventNeverReleasedGoesWithItsFilterWhenTheProcessExits) {
  PlugProduct();
  for (Bitness bitness : {Bitness::Bits64, Bitness::Bits32}) {
    ControlClient& client = Client(bitness);
    const win32::Handle event = client.NewEvent();
    Bytes record = BytesOf(uint64_t(event));
    ASSERT_EQ(
        client.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT, record),
        STATUS_SUCCESS);
    // The process ends without releasing it: its handles close, the filter with them, and
    // the driver holds no reference to the event afterwards.
    const ks::ProcessExitReport report = client.process->Exit();
    EXPECT_EQ(report.referencedObjects, 0u);
    EXPECT_EQ(report.lockedPages, 0u);
  }
  m_clients.clear();
}

// A power-up rebuilds the model's configurations from the descriptors while the device is
// already Started again: a control client's question meanwhile waits until the rebuild is
// whole, and then answers as before the power cycle.
TEST_F(ControlFilterTest, AQuestionDuringAPowerUpWaitsForTheConfigurationsToBeRebuilt) {
  ASSERT_EQ(Plug({}, FactoryOf<HeldRebuildProduct>()), STATUS_SUCCESS);
  ControlClient& client = Client();
  const auto before =
      client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_DESCRIPTION, 344);
  ASSERT_EQ(before.status, STATUS_SUCCESS);

  Context().SetPower(ks::DevicePowerState::D3, ks::DevicePowerState::D0);
  Gate().reached = false;
  Gate().open.Clear();
  Gate().armed = true;
  {
    kernel::ScopedDispatchLevel dispatch;  // the power-up runs in a work item
    Context().SetPower(ks::DevicePowerState::D0, ks::DevicePowerState::D3);
  }
  for (int i = 0; i < 100 && !Gate().reached; ++i) kernel::Executive::AdvanceMilliseconds(10);
  ASSERT_TRUE(Gate().reached);
  EXPECT_EQ(Context().CurrentState(), PnpState::Started);

  ControlClient::Reply during{};
  {
    BackgroundCall ask(Device()->FunctionalDeviceObject, [&] {
      during = client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_DESCRIPTION, 344);
    });
    kernel::Executive::RunUntilIdle();
    EXPECT_FALSE(ask.Done());  // it waits for the rebuild
    Gate().open.Set();
    kernel::Executive::AdvanceMilliseconds(1000);
    ASSERT_TRUE(ask.Done());
  }
  EXPECT_EQ(during.status, STATUS_SUCCESS);
  EXPECT_EQ(during.data, before.data);
  EXPECT_TRUE(Context().IsModelStarted());
}

// Every fixture device the driver starts publishes its control filter and its LastPath,
// and the filter describes that device: its channels, names, rates and clock, from a 32-bit
// caller. Devices without audio answer with empty records (or STATUS_NOT_IMPLEMENTED for a
// clock identifier); devices that do not start publish nothing.
TEST_F(ControlFilterTest, EveryFixtureDeviceAnswersThroughItsOwnControlFilter) {
  int withAudio = 0;
  int withoutAudio = 0;
  for (devices::fixtures::DescriptorSet& set : devices::fixtures::All()) {
    SCOPED_TRACE(set.name);
    const uint16_t vendorId = uint16_t(set.device.at(8) | set.device.at(9) << 8);
    const uint16_t productId = uint16_t(set.device.at(10) | set.device.at(11) << 8);
    if (!NT_SUCCESS(Plug(std::move(set)))) {
      EXPECT_TRUE(ControlInterfacePath().empty());
      TearDown();
      continue;
    }
    ++(CheckAnswers(vendorId, productId) ? withAudio : withoutAudio);
    TearDown();
  }
  EXPECT_GE(withAudio, 5);     // the product and the other audio fixtures
  EXPECT_GE(withoutAudio, 1);  // the MIDI-only ones
}

}  // namespace
}  // namespace cadrel
