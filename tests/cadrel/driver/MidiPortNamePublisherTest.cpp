#include "cadrel/driver/MidiPortNamePublisher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadrel/engine/USBDescriptorsToDriverConfigs.h"
#include "devices/DescriptorBuilder.h"
#include "devices/DescriptorFixtures.h"
#include "platform/kernel/Executive.h"
#include "platform/registry/MachineState.h"

namespace cadrel {
namespace {

using devices::fixtures::DescriptorSet;

// The installer's key, as the store names it, and the device's key below it for the
// product's ids 0x1F3C / 0x0A27.
constexpr std::u16string_view kDriversKey =
    u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}";
// The ids are the two middle groups of eight digits, 32 bits each with the low byte first: 0x1F3C
// becomes 3C1F0000 and 0x0A27 becomes 270A0000.
constexpr std::u16string_view kProductDeviceKeyName = u"010203043C1F0000270A0000DECAFBAD";

// A MIDI-only device with `renderPorts` embedded MIDI IN jacks (render ports, named
// "Out 0", "Out 1", ...) and one capture port.
DescriptorSet ManyRenderPorts(uint8_t renderPorts) {
  devices::ConfigurationBuilder b;
  b.Interface({0, 0, devices::kClassAudio, devices::kSubclassAudioControl, 0})
      .Uac1Header({1})
      .Interface({1, 0, devices::kClassAudio, devices::kSubclassMidiStreaming, 0})
      .MidiHeader();
  std::vector<uint8_t> jacks;
  DescriptorSet set;
  // Port i gets jack id i + 1, string index 10 + i and a letter counted from A, so port 10 has id
  // 11, string 20 and the name "Out K". Ids must stay below 100, which the capture jack takes.
  for (uint8_t i = 0; i < renderPorts; ++i) {
    uint8_t id = uint8_t(i + 1);
    b.MidiInJack(devices::kJackEmbedded, id, uint8_t(10 + i));
    set.strings.Set(uint8_t(10 + i), u"Out " + std::u16string(1, char16_t(u'A' + i)));
    jacks.push_back(id);
  }
  // The capture jack names jack 1 as its source, so at least one render port is needed. Endpoint
  // 0x02 carries data to the render jacks collected above, 0x81 brings data from jack 100.
  b.MidiOutJack(devices::kJackEmbedded, 100, {{1, 1}})
      .Endpoint({0x02, devices::kEndpointBulk, 64, 0, true})
      .MidiEndpointGeneral(jacks)
      .Endpoint({0x81, devices::kEndpointBulk, 64, 0, true})
      .MidiEndpointGeneral({100});
  devices::DeviceFields device;
  device.idVendor = 0x1234;
  device.idProduct = 0xABCD;
  set.device = devices::BuildDeviceDescriptor(device);
  set.configurations.push_back(b.Build());
  return set;
}

class MidiPortNamePublisherTest : public ::testing::Test {
 protected:
  // The fixture's members exist before SetUp runs, so the key lands in the temporary store.
  void SetUp() override { CreateDriversKey(); }

  void CreateDriversKey() {
    // The path spells out Wow6432Node itself, so it goes with the 64-bit view, where that is an
    // ordinary key name.
    ASSERT_EQ(registry::MachineStore().CreateKey(registry::Root::LocalMachine, kDriversKey,
                                                 registry::View::Bits64,
                                                 registry::CreateMode::AllComponents, nullptr),
              registry::Status::Ok);
  }
  void Attach(const DescriptorSet& set) {
    // Initialize receives a pointer to the string table, and the tests pass temporaries, so the
    // set is kept in the fixture first.
    m_set = set;
    std::vector<ClassOverride> none;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(m_configs.Initialize(m_set.device, m_set.Configuration(),
                                   &devices::StringTable::Fetch, &m_set.strings,
                                   kMidiPortNamesJack, true, none),
              STATUS_SUCCESS);
  }
  // The device key's values, in the order they were written.
  std::vector<registry::Value> DeviceValues(std::u16string_view deviceKeyName) {
    // The status is dropped: callers take an empty vector to mean that nothing was published,
    // whether or not the key exists.
    std::vector<registry::Value> values;
    (void)registry::MachineStore().EnumValues(
        registry::Root::LocalMachine, std::u16string(kDriversKey) + u"\\" +
                                          std::u16string(deviceKeyName),
        registry::View::Bits64, &values);
    return values;
  }
  // Stops at the first NUL, so it cannot tell whether a terminator was stored; a test that cares
  // must check the data size as well.
  static std::u16string Text(const registry::Value& value) {
    std::u16string text;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
      // The shift binds tighter than the OR: bytes 44 00 give 0x0044, the letter D.
      char16_t unit = char16_t(value.data[i] | value.data[i + 1] << 8);
      if (unit == 0) break;
      text.push_back(unit);
    }
    return text;
  }
  static uint32_t Dword(const registry::Value& value) {
    uint32_t result = 0;
    // Low byte first: 0B 00 00 00 gives 11. Missing bytes count as zero and extra ones are
    // ignored.
    for (size_t i = 0; i < 4 && i < value.data.size(); ++i) result |= uint32_t(value.data[i]) << (8 * i);
    return result;
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  StandInDevice m_device;
  DescriptorSet m_set;
  // Declared after m_set and so destroyed before it, since it was given a pointer to that set's
  // strings.
  USBDescriptorsToDriverConfigs m_configs;
};

TEST_F(MidiPortNamePublisherTest, PublishesOnceASecondAfterTheIdsArriveAndThenStops) {
  Attach(devices::fixtures::ProductController());
  MidiPortNamePublisher publisher(&m_device, u"\\Registry\\Machine\\System\\Services\\Cadrel",
                                  &m_configs);
  publisher.SetDeviceIds(devices::fixtures::product::kVendorId,
                         devices::fixtures::product::kProductId);
  EXPECT_TRUE(publisher.IsTimerArmed());
  // Stopping at 999 ms and then adding one pins the delay from both sides.
  kernel::Executive::AdvanceMilliseconds(999);
  EXPECT_TRUE(DeviceValues(kProductDeviceKeyName).empty());

  kernel::Executive::AdvanceMilliseconds(1);
  std::vector<registry::Value> values = DeviceValues(kProductDeviceKeyName);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, u"MidiRenderPortCount");
  EXPECT_EQ(values[0].type, REG_DWORD);
  EXPECT_EQ(Dword(values[0]), 1u);
  EXPECT_EQ(values[1].name, u"RenderPort0");
  EXPECT_EQ(values[1].type, REG_SZ);
  std::u16string expected = m_configs.GetCurrentMidiConfiguration()->RenderFriendlyName(0);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(values[1].data.size(), (expected.size() + 1) * 2);  // NUL included
  EXPECT_EQ(Text(values[1]), expected);
  EXPECT_TRUE(publisher.IsPublished());
  EXPECT_FALSE(publisher.IsTimerArmed());
  // The timer's hold on the remove lock is returned once it has published.
  EXPECT_EQ(m_device.Acquisitions(), 0);

  // Published once for these ids: nothing more is written until new ids come.
  ASSERT_EQ(registry::MachineStore().DeleteValue(
                registry::Root::LocalMachine,
                std::u16string(kDriversKey) + u"\\" + std::u16string(kProductDeviceKeyName),
                registry::View::Bits64, u"RenderPort0"),
            registry::Status::Ok);
  // With the name deleted, a further write would show. Three more periods pass and only the count
  // remains.
  kernel::Executive::AdvanceMilliseconds(3000);
  EXPECT_EQ(DeviceValues(kProductDeviceKeyName).size(), 1u);
}

// Each MIDI configuration change that brings the ids (every start) is a publication of its
// own: port names changed since the last one are written, once, a second later.
TEST_F(MidiPortNamePublisherTest, EachNewConfigurationIsPublishedAgainWithItsNames) {
  Attach(devices::fixtures::ProductController());
  MidiPortNamePublisher publisher(&m_device, nullptr, &m_configs);
  publisher.SetDeviceIds(devices::fixtures::product::kVendorId,
                         devices::fixtures::product::kProductId);
  kernel::Executive::AdvanceMilliseconds(1000);
  ASSERT_TRUE(publisher.IsPublished());

  const char16_t* renamed[] = {u"Deck Out"};
  ASSERT_EQ(m_configs.SetRenderPorts(1, renamed), STATUS_SUCCESS);
  // The ids are the same as before, yet the call clears the published state and arms the timer
  // again.
  publisher.SetDeviceIds(devices::fixtures::product::kVendorId,
                         devices::fixtures::product::kProductId);
  EXPECT_FALSE(publisher.IsPublished());
  EXPECT_TRUE(publisher.IsTimerArmed());
  kernel::Executive::AdvanceMilliseconds(1000);
  std::vector<registry::Value> values = DeviceValues(kProductDeviceKeyName);
  // Still two values: the second publication replaces the first under the same names.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(Text(values[1]), u"Deck Out");
  EXPECT_TRUE(publisher.IsPublished());
  EXPECT_FALSE(publisher.IsTimerArmed());
  EXPECT_EQ(m_device.Acquisitions(), 0);
}

// The tick runs later, in a work item, when the next start may be rebuilding the
// configurations: it publishes the configuration that was current when the ids came.
TEST_F(MidiPortNamePublisherTest, TheTickPublishesTheConfigurationOfTheIdsNotALaterOne) {
  Attach(devices::fixtures::ProductController());
  MidiPortNamePublisher publisher(&m_device, nullptr, &m_configs);
  publisher.SetDeviceIds(devices::fixtures::product::kVendorId,
                         devices::fixtures::product::kProductId);
  // Changed after the ids arrived, so the tick must still write the earlier count of 1.
  ASSERT_EQ(m_configs.SetRenderPorts(0, nullptr), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(1000);
  std::vector<registry::Value> values = DeviceValues(kProductDeviceKeyName);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(Dword(values[0]), 1u);
  EXPECT_TRUE(publisher.IsPublished());
}

TEST_F(MidiPortNamePublisherTest, RetriesEverySecondUntilTheInstallersKeyExists) {
  ASSERT_EQ(registry::MachineStore().DeleteKey(registry::Root::LocalMachine, kDriversKey,
                                               registry::View::Bits64, true),
            registry::Status::Ok);
  Attach(devices::fixtures::ProductController());
  MidiPortNamePublisher publisher(&m_device, nullptr, &m_configs);
  publisher.SetDeviceIds(devices::fixtures::product::kVendorId,
                         devices::fixtures::product::kProductId);
  // Ticks at 1000 to 5000 ms all fail, and the next is due at 6000, which the 500 ms further down
  // reaches.
  kernel::Executive::AdvanceMilliseconds(5500);
  EXPECT_FALSE(publisher.IsPublished());
  EXPECT_TRUE(publisher.IsTimerArmed());
  // Five failed tries still leave a single hold: retrying does not take the lock again.
  EXPECT_EQ(m_device.Acquisitions(), 1);  // the armed timer's

  CreateDriversKey();
  kernel::Executive::AdvanceMilliseconds(500);
  EXPECT_TRUE(publisher.IsPublished());
  EXPECT_EQ(DeviceValues(kProductDeviceKeyName).size(), 2u);
  EXPECT_EQ(m_device.Acquisitions(), 0);
}

TEST_F(MidiPortNamePublisherTest, NoRenderPortsWritesACountOfZeroAndCountsAsPublished) {
  Attach(devices::fixtures::ProductController());
  // Changed before the ids arrive, so here the empty port list is the one published.
  ASSERT_EQ(m_configs.SetRenderPorts(0, nullptr), STATUS_SUCCESS);
  MidiPortNamePublisher publisher(&m_device, nullptr, &m_configs);
  publisher.SetDeviceIds(devices::fixtures::product::kVendorId,
                         devices::fixtures::product::kProductId);
  kernel::Executive::AdvanceMilliseconds(1000);
  std::vector<registry::Value> values = DeviceValues(kProductDeviceKeyName);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, u"MidiRenderPortCount");
  EXPECT_EQ(Dword(values[0]), 0u);
  EXPECT_TRUE(publisher.IsPublished());
}

TEST_F(MidiPortNamePublisherTest, PortNamesAreNumberedInDecimal) {
  // Eleven ports are the fewest that reach index 10, the first number with two digits.
  Attach(ManyRenderPorts(11));
  MidiPortNamePublisher publisher(&m_device, nullptr, &m_configs);
  publisher.SetDeviceIds(0x1234, 0xABCD);
  kernel::Executive::AdvanceMilliseconds(1000);
  std::vector<registry::Value> values = DeviceValues(u"0102030434120000CDAB0000DECAFBAD");
  // The count comes first, so port i is at values[i + 1].
  ASSERT_EQ(values.size(), 12u);
  EXPECT_EQ(Dword(values[0]), 11u);
  EXPECT_EQ(values[10].name, u"RenderPort9");
  EXPECT_EQ(values[11].name, u"RenderPort10");
  EXPECT_EQ(Text(values[11]), u"Out K");
}

TEST_F(MidiPortNamePublisherTest, WithoutMidiTheTimerNeverStarts) {
  Attach(devices::fixtures::Uac1SpeakerMicrophone());
  MidiPortNamePublisher publisher(&m_device, nullptr, &m_configs);
  publisher.SetDeviceIds(0x1234, 0xABCD);
  EXPECT_FALSE(publisher.IsTimerArmed());
  EXPECT_EQ(m_device.Acquisitions(), 0);
  // Three periods pass to show that no tick comes later either.
  kernel::Executive::AdvanceMilliseconds(3000);
  EXPECT_TRUE(DeviceValues(u"0102030434120000CDAB0000DECAFBAD").empty());
}

TEST_F(MidiPortNamePublisherTest, StopAndDestructionGiveTheRemoveLockBack) {
  Attach(devices::fixtures::ProductController());
  {
    MidiPortNamePublisher publisher(&m_device, nullptr, &m_configs);
    publisher.SetDeviceIds(1, 2);
    publisher.Stop();
    // Stop gives the hold back at once, without time having to advance.
    EXPECT_EQ(m_device.Acquisitions(), 0);
    // A stopped publisher can be armed again, and takes exactly one new hold.
    publisher.SetDeviceIds(1, 2);
    EXPECT_EQ(m_device.Acquisitions(), 1);
  }
  EXPECT_EQ(m_device.Acquisitions(), 0);
  // Time moves on with the publisher gone; a timer left queued would fire on a destroyed object.
  kernel::Executive::AdvanceMilliseconds(2000);
  EXPECT_TRUE(DeviceValues(u"0102030401000000020000000DECAFBAD").empty());
}

TEST_F(MidiPortNamePublisherTest, KeepsTheServiceKeyPathUpTo255Units) {
  // No ids are set here: the path is kept by the constructor, which cuts 300 units to 255 without
  // an error.
  std::u16string longPath(300, u'x');
  MidiPortNamePublisher publisher(&m_device, longPath.c_str(), &m_configs);
  EXPECT_EQ(std::u16string(publisher.RegistryPath()), longPath.substr(0, 255));
  // A null path reads back as an empty string, not as a null pointer.
  MidiPortNamePublisher none(&m_device, nullptr, &m_configs);
  EXPECT_EQ(std::u16string(none.RegistryPath()), u"");
}

}  // namespace
}  // namespace cadrel
