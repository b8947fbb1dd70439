/*
 * Checks how USBDescriptorsToDriverConfigs turns a device's descriptors into audio and MIDI
 * configuration records and how these change afterwards. Initialize attaches the descriptors; a
 * record is built when it is first asked for and handed out by reference. A setter publishes a
 * changed copy under the same id, so an earlier snapshot keeps its values, and a refused setter
 * leaves the current record in place. Render ports may be mirrored by spy ports, which are
 * appended to the capture ports and count towards their number. The tests compare records, names,
 * status codes, dumped text and live pool blocks.
 */
#include "cadrel/engine/USBDescriptorsToDriverConfigs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiTypes.h"
#include "devices/CrowdedFixtures.h"
#include "devices/DescriptorBuilder.h"
#include "devices/DescriptorFixtures.h"
#include "platform/kernel/DebugPrintCapture.h"
#include "platform/kernel/Pool.h"
#include "tests/cadrel/engine/DescriptorFixtureSupport.h"

namespace cadrel {
namespace {

namespace fx = devices::fixtures;
using testing::Initialize;
using testing::Narrow;

// Lists the names in port order, spy ports included, since NumCapturePorts counts them too. A
// device with one capture and two render ports gives three names, the last two being the spies.
std::vector<std::string> CaptureNames(const MidiStreamerConfiguration& midi) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < midi.NumCapturePorts(); ++i) {
    names.push_back(Narrow(midi.CaptureFriendlyName(i)));
  }
  return names;
}

std::vector<std::string> RenderChannelNames(const AudioStreamerConfiguration& audio) {
  std::vector<std::string> names;
  // Runs to NameCount and not to the number of hardware channels, because the two can differ:
  // after six names are set for a device with four channels, this returns six.
  for (uint64_t i = 0; i < audio.RenderChannels().NameCount(); ++i) {
    names.push_back(Narrow(audio.RenderChannels().FriendlyName(i)));
  }
  return names;
}

// Pins what a fresh record takes from the descriptors and what it has by default. Four render
// channels fit in one group, so count is 1 with channelCount 4; the 4096 client frames and 512
// block frames are there before any setter has run.
TEST(USBDescriptorsToDriverConfigsTest, ProductControllerConfigurations) {
  fx::DescriptorSet set = fx::ProductController();
  USBDescriptorsToDriverConfigs builder;
  Initialize(builder, set);
  ASSERT_TRUE(builder.HasAudio());
  ASSERT_TRUE(builder.HasMidi());
  EXPECT_EQ(builder.GetConfigurationCount(kConfigurationKindAudio), 1u);

  PoolRef<const AudioStreamerConfiguration> audio = builder.GetCurrentAudioConfiguration();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->ConfigurationID(), 1u);
  EXPECT_EQ(audio->NumHardwareRenderChannels(), 4u);
  EXPECT_EQ(audio->NumHardwareCaptureChannels(), 2u);
  ASSERT_EQ(audio->RenderFormats().count, 1u);
  EXPECT_EQ(audio->RenderFormats().groups[0].format, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN);
  EXPECT_EQ(audio->RenderFormats().groups[0].channelCount, 4u);
  ASSERT_EQ(audio->CaptureFormats().count, 1u);
  EXPECT_EQ(audio->CaptureFormats().groups[0].format, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN);
  EXPECT_EQ(audio->CaptureFormats().groups[0].channelCount, 2u);
  EXPECT_EQ(audio->RateCount(), 0u);  // class 2: read from the clock later
  EXPECT_EQ(audio->MaxClientBufferFrames(), 4096u);
  EXPECT_EQ(audio->EngineBlockFrames(), 512u);
  EXPECT_EQ(builder.GetBitsPerSample(0), 24u);
  EXPECT_FALSE(builder.HasFeedbackEndpoint(0));

  PoolRef<const MidiStreamerConfiguration> midi = builder.GetCurrentMidiConfiguration();
  ASSERT_TRUE(midi);
  EXPECT_EQ(midi->NumRenderPorts(), 1u);
  // No jack name enters here, so the port is called after the product, followed by Port and a
  // number from 1. The spy port takes over the render port's name, which is why the capture list
  // below repeats it.
  EXPECT_EQ(Narrow(midi->RenderFriendlyName(0)), "ZAVRO GO + Port 1");
  // The capture port, then the spy port of the render port.
  EXPECT_EQ(CaptureNames(*midi),
            (std::vector<std::string>{"ZAVRO GO + Port 1", "ZAVRO GO + Port 1"}));
  EXPECT_TRUE(midi->HasSpyPorts());
}

// Compares the whole text of Dump, so a changed blank, line or order of sections fails the test.
// The MIDI record comes before the audio record, and a device without MIDI has no MIDI part at
// all.
TEST(USBDescriptorsToDriverConfigsTest, GoldenDumps) {
  struct Case {
    fx::DescriptorSet set;
    const char* expected;
  };
  // Numbers in the text can be traced to the descriptors. The first device has interfaces 0 to 4,
  // and 2 and 3 have two alternate settings each, hence 7 interface descriptors for 5 interfaces.
  // Endpoint fields print in decimal: address 129 is 0x81, IN endpoint 1, and 130 is 0x82. The spy
  // port appears as capture port 1 with group id -201.
  const Case cases[] = {
      {fx::ProductController(), R"(
-----------------------------USBAudioDescriptorParser-------------------------------
Corvel DJ
ZAVRO GO +
Device USB Version 02.00
USB\VID_1F3C&PID_0A27
DeviceClass = 0xEF  DeviceSubClass = 0x02  DeviceProtocol = 0x01

Descriptor Count = 33
Interface descriptor 0 is for Interface number 0, Alt Setting 0
Interface descriptor 1 is for Interface number 1, Alt Setting 0
Interface descriptor 2 is for Interface number 2, Alt Setting 0
Interface descriptor 3 is for Interface number 2, Alt Setting 1
Interface descriptor 4 is for Interface number 3, Alt Setting 0
Interface descriptor 5 is for Interface number 3, Alt Setting 1
Interface descriptor 6 is for Interface number 4, Alt Setting 0
Interface Descriptor Count = 7. Interface Count = 5.

Interface 0 Alternate Setting 0
     UNKNOWN INTERFACE CLASS!
     This Alternate Setting has 0 endpoints:

Interface 1 Alternate Setting 0
     INTERFACE_CLASS_AUDIO_CONTROL
     This Alternate Setting has 0 endpoints:

Interface 2 Alternate Setting 0
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 0 endpoints:

Interface 2 Alternate Setting 1
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 1 endpoints:

     EndPoint 0:
Endpoint - Address 1, Attributes 5, MaxPacketSize 84, Interval 1

Interface 3 Alternate Setting 0
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 0 endpoints:

Interface 3 Alternate Setting 1
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 1 endpoints:

     EndPoint 0:
Endpoint - Address 129, Attributes 37, MaxPacketSize 42, Interval 1

Interface 4 Alternate Setting 0
     INTERFACE_CLASS_MIDI_STREAMING
     This Alternate Setting has 2 endpoints:

     EndPoint 0:
Endpoint - Address 2, Attributes 2, MaxPacketSize 512, Interval 0

     EndPoint 1:
Endpoint - Address 130, Attributes 2, MaxPacketSize 512, Interval 0

There are 1 Audio Control Interfaces
Audio Control Interface 0 uses USB Audio Spec 02.00
 and has 2 Audio Streaming Interfaces and 1 Midi Streaming Interfaces
---------------------------------------------------------------------
-----------------------------USBDescriptorsToDriverConfigs-------------------------------


MidiStreamerConfiguration: 0
ConfigurationID: 1
HasSpyPorts: True
NumCapturePorts: 2
CapturePort 0 FriendlyName: ZAVRO GO + Port 1
CapturePort 0 GroupID: 1
CapturePort 1 FriendlyName: ZAVRO GO + Port 1
CapturePort 1 GroupID: -201
NumRenderPorts: 1
RenderPort 0 FriendlyName: ZAVRO GO + Port 1
RenderPort 0 GroupID: 1
RenderPort 0 MaxBytesPerSec: Unlimited


AudioStreamerConfiguration: 0
ConfigurationID: 1
NumHardwareCaptureChannels: 2
Capture Sample Format: SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN
Capture Channel 0 FriendlyName: Channel 1
Capture Channel 1 FriendlyName: Channel 2
NumHardwareRenderChannels: 4
Render Sample Format: SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN
Render Channel 0 FriendlyName: Channel 1
Render Channel 1 FriendlyName: Channel 2
Render Channel 2 FriendlyName: Channel 3
Render Channel 3 FriendlyName: Channel 4
The Audio Control Interface number for this Configuration is: 1
---------------------------------------------------------------------
)"},
      {fx::Uac1SpeakerMicrophone(), R"(
-----------------------------USBAudioDescriptorParser-------------------------------
Fixture Audio
USB Speaker Microphone
Device USB Version 01.10
USB\VID_1F3C&PID_0B01
DeviceClass = 0x00  DeviceSubClass = 0x00  DeviceProtocol = 0x00

Descriptor Count = 19
Interface descriptor 0 is for Interface number 0, Alt Setting 0
Interface descriptor 1 is for Interface number 1, Alt Setting 0
Interface descriptor 2 is for Interface number 1, Alt Setting 1
Interface descriptor 3 is for Interface number 2, Alt Setting 0
Interface descriptor 4 is for Interface number 2, Alt Setting 1
Interface Descriptor Count = 5. Interface Count = 3.

Interface 0 Alternate Setting 0
     INTERFACE_CLASS_AUDIO_CONTROL
     This Alternate Setting has 0 endpoints:

Interface 1 Alternate Setting 0
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 0 endpoints:

Interface 1 Alternate Setting 1
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 1 endpoints:

     EndPoint 0:
Endpoint - Address 1, Attributes 9, MaxPacketSize 192, Interval 1

Interface 2 Alternate Setting 0
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 0 endpoints:

Interface 2 Alternate Setting 1
     INTERFACE_CLASS_AUDIO_STREAMING
     This Alternate Setting has 1 endpoints:

     EndPoint 0:
Endpoint - Address 130, Attributes 5, MaxPacketSize 96, Interval 1

There are 1 Audio Control Interfaces
Audio Control Interface 0 uses USB Audio Spec 01.00
 and has 2 Audio Streaming Interfaces and 0 Midi Streaming Interfaces
---------------------------------------------------------------------
-----------------------------USBDescriptorsToDriverConfigs-------------------------------


AudioStreamerConfiguration: 0
ConfigurationID: 1
NumHardwareCaptureChannels: 1
Capture Sample Format: SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN
Capture Channel 0 FriendlyName: Channel 1
NumHardwareRenderChannels: 2
Render Sample Format: SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN
Render Channel 0 FriendlyName: Channel 1
Render Channel 1 FriendlyName: Channel 2
The Audio Control Interface number for this Configuration is: 0
---------------------------------------------------------------------
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.name);
    USBDescriptorsToDriverConfigs builder;
    Initialize(builder, c.set);
    // Created after Initialize, so that anything printed during set-up stays out of the compared
    // text. Dump needs no configuration to be asked for first; it builds the records it prints.
    kernel::DebugPrintCapture capture;
    builder.Dump();
    EXPECT_EQ(capture.Text(), std::string(c.expected).substr(1));  // skip the leading newline
  }
}

TEST(USBDescriptorsToDriverConfigsTest, MidiPortNaming) {
  struct Case {
    uint32_t mode;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string jack;  // empty: the jack has no name
    std::string expected;
  };
  // In mode 2 the product name goes in front unless the jack name already begins with it as whole
  // words, whatever the case and with an underscore as good as a blank: foo_controller (2) stays
  // as it is, while Foo ControllerX gets the prefix because its last word goes on. Without a
  // product the manufacturer is the prefix, and without both a fixed text is. Runs of white space
  // shrink to one blank and vanish at the ends. Mode 1 takes the jack name alone if there is one,
  // and mode 0 ignores it.
  const Case cases[] = {
      {2, u"", u"Foo Controller", u"Foo Controller MIDI", "Foo Controller MIDI"},
      {2, u"", u"Foo Controller", u"foo_controller (2)", "foo_controller (2)"},
      {2, u"", u"Foo Controller", u"DIN", "Foo Controller DIN"},
      {2, u"", u"Foo Controller", u"", "Foo Controller Port 1"},
      {2, u"", u"Foo Controller", u"Foo ControllerX", "Foo Controller Foo ControllerX"},
      {2, u"", u"", u"", "USB MIDI Device Port 1"},
      {2, u"Acme", u"", u"DIN", "Acme DIN"},
      {2, u"Acme", u"Foo", u"Acme Foo: Out", "Acme Foo: Out"},
      {2, u"", u"  Foo \t Controller ", u" DIN\r\n", "Foo Controller DIN"},
      {0, u"", u"Foo Controller", u"DIN", "MIDIOUT1 (Foo Controller)"},
      {1, u"", u"Foo Controller", u"DIN", "DIN"},
      {1, u"", u"Foo Controller", u"", "Foo Controller Port 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", jack '" + Narrow(c.jack) + "'");
    fx::DescriptorSet set = fx::MidiAdapter({.renderJackString = 4});
    devices::DeviceFields device;
    // Index 0 means no string in a USB descriptor. An empty name in a row is therefore tested as
    // one the device does not declare, even though strings 1 and 2 are filled in below in either
    // case.
    device.iManufacturer = c.manufacturer.empty() ? 0 : 1;
    device.iProduct = c.product.empty() ? 0 : 2;
    set.device = devices::BuildDeviceDescriptor(device);
    set.strings.Set(1, c.manufacturer);
    set.strings.Set(2, c.product);
    if (c.jack.empty()) {
      // The jack keeps its index 4 while the string behind it is missing, so the name has to fall
      // back on the port number after the lookup fails.
      set.strings.Remove(4);
    } else {
      set.strings.Set(4, c.jack);
    }
    USBDescriptorsToDriverConfigs builder;
    Initialize(builder, set, c.mode);
    PoolRef<const MidiStreamerConfiguration> midi = builder.GetMidiConfiguration(0);
    ASSERT_TRUE(midi);
    EXPECT_EQ(Narrow(midi->RenderFriendlyName(0)), c.expected);
    if (c.mode == 0) {
      EXPECT_EQ(Narrow(midi->CaptureFriendlyName(0)), "MIDIIN1 (Foo Controller)");
    }
  }
}

// One device port and two render ports give three capture ports: the device's own first, then a
// spy for each render port in the same order. Spy k, counted from 0, has the group id -201 - k, so
// -201 and -202, apart from the positive 100 of the device's port.
TEST(USBDescriptorsToDriverConfigsTest, SpyPortsMirrorTheRenderPorts) {
  fx::DescriptorSet set = fx::VendorClassMidi();  // 2 render ports, 1 capture port
  USBDescriptorsToDriverConfigs withSpies;
  Initialize(withSpies, set);
  PoolRef<const MidiStreamerConfiguration> midi = withSpies.GetMidiConfiguration(0);
  ASSERT_TRUE(midi);
  EXPECT_EQ(CaptureNames(*midi), (std::vector<std::string>{"Vendor MIDI Box In A",
                                                           "Vendor MIDI Box Out A",
                                                           "Vendor MIDI Box Out B"}));
  EXPECT_EQ(std::vector<int32_t>(midi->CaptureGroupIDs().begin(), midi->CaptureGroupIDs().end()),
            (std::vector<int32_t>{100, -201, -202}));

  USBDescriptorsToDriverConfigs withoutSpies;
  Initialize(withoutSpies, set, kMidiPortNamesComposed, /*spyPorts=*/false);
  EXPECT_EQ(withoutSpies.GetMidiConfiguration(0)->NumCapturePorts(), 1u);
}

// The MIDI hub, the engine and the direct client address 32 capture ports and find the spy
// ports as the last capture ports, one per render port. Where the device's own ports and the
// spies would not all fit, the spies go: the device's MIDI IN ports keep their places and
// their input.
TEST(USBDescriptorsToDriverConfigsTest, SpyPortsOnlyWhereTheyFitBesideTheDevicePorts) {
  struct Case {
    uint8_t capture;
    uint8_t render;
    uint32_t spies;
  };
  // The limit is 32 capture ports in sum. 1 + 31 and 16 + 16 are exactly 32 and keep their spies;
  // 1 + 32 and 16 + 17 are 33, and then every spy goes, not just the one that is too many.
  for (const Case& c : {Case{1, 31, 31}, Case{1, 32, 0}, Case{16, 17, 0}, Case{16, 16, 16}}) {
    SCOPED_TRACE(::testing::Message() << int(c.capture) << " in, " << int(c.render) << " out");
    devices::ConfigurationBuilder b;
    b.Interface({0, 0, devices::kClassAudio, devices::kSubclassAudioControl, 0}).Uac1Header({1});
    b.Interface({1, 0, devices::kClassAudio, devices::kSubclassMidiStreaming, 0}).MidiHeader();
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    for (uint8_t k = 0; k < c.render; ++k) {
      b.MidiInJack(devices::kJackEmbedded, uint8_t(1 + k));
      in.push_back(uint8_t(1 + k));
    }
    for (uint8_t k = 0; k < c.capture; ++k) {
      b.MidiOutJack(devices::kJackEmbedded, uint8_t(100 + k), {});
      out.push_back(uint8_t(100 + k));
    }
    // Cables are four bits: the ports spread over endpoints of at most 16 jacks each.
    for (size_t first = 0; first < in.size(); first += 16) {
      // With 31 render ports the first pass puts 16 jacks on endpoint 0x01 and the second the
      // remaining 15 on 0x02. std::min keeps the last slice from running past the vector.
      b.Endpoint({uint8_t(0x01 + first / 16), devices::kEndpointBulk, 64, 0, true})
          .MidiEndpointGeneral({in.begin() + first, in.begin() + std::min(first + 16, in.size())});
    }
    for (size_t first = 0; first < out.size(); first += 16) {
      b.Endpoint({uint8_t(0x81 + first / 16), devices::kEndpointBulk, 64, 0, true})
          .MidiEndpointGeneral({out.begin() + first, out.begin() + std::min(first + 16, out.size())});
    }
    fx::DescriptorSet set;
    set.device = devices::BuildDeviceDescriptor({});
    set.configurations.push_back(b.Build());
    USBDescriptorsToDriverConfigs builder;
    Initialize(builder, set);
    PoolRef<const MidiStreamerConfiguration> midi = builder.GetCurrentMidiConfiguration();
    ASSERT_TRUE(midi);
    EXPECT_EQ(midi->NumRenderPorts(), c.render);
    EXPECT_EQ(midi->NumCapturePorts(), c.capture + c.spies);
    EXPECT_EQ(midi->HasSpyPorts(), c.spies != 0);
    // What the hub and the engine work from: the device's capture ports first, as they are.
    MidiConfigurationView view = MidiConfigurationView::FromRecord(midi);
    // Taking off the render ports is right only while the spies are there. For 16 in and 16 out
    // that is 32 - 16 = 16; for 16 in and 17 out the flag is off and the count is 16 already.
    // Without the test of the flag, 16 - 17 would wrap around as an unsigned number.
    EXPECT_EQ(view.numCapturePorts - (view.hasSpyPorts ? view.numRenderPorts : 0), c.capture);
    // Capture names with a spy name per render port are taken only where the spies are.
    std::vector<const char16_t*> names(c.capture + c.render, u"Port");
    // The list holds a name for each device port and each render port. Without spies it is longer
    // than the number of capture ports and is refused, and the port count checked afterwards must
    // be unchanged in both cases.
    EXPECT_EQ(builder.SetCapturePorts(uint32_t(names.size()), names.data(), 0, nullptr),
              c.spies != 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    EXPECT_EQ(builder.GetCurrentMidiConfiguration()->NumCapturePorts(), c.capture + c.spies);
  }
}

// Attaching descriptors again does not discard a record that still fits: it stays current together
// with the values set on it, so a device that comes back keeps its rates. A different layout gets
// a new record.
TEST(USBDescriptorsToDriverConfigsTest, ReinitialisingKeepsUnchangedConfigurations) {
  fx::DescriptorSet product = fx::ProductController();
  USBDescriptorsToDriverConfigs builder;
  Initialize(builder, product);
  const uint32_t rates[] = {44100};
  ASSERT_EQ(builder.SetRates(1, rates), STATUS_SUCCESS);
  PoolRef<const AudioStreamerConfiguration> first = builder.GetCurrentAudioConfiguration();
  PoolRef<const MidiStreamerConfiguration> firstMidi = builder.GetCurrentMidiConfiguration();
  ASSERT_TRUE(first && firstMidi);

  // The same device again: the same records, with the rates the device model set.
  Initialize(builder, product);
  EXPECT_EQ(builder.GetCurrentAudioConfiguration(), first);
  EXPECT_EQ(builder.GetCurrentMidiConfiguration(), firstMidi);
  EXPECT_EQ(builder.GetRate(0), 44100u);

  // Other channel counts and ports: rebuilt with the next ids. The old snapshots stay whole.
  fx::DescriptorSet other = fx::Uac2WithoutAssociation();
  Initialize(builder, other);
  PoolRef<const AudioStreamerConfiguration> rebuilt = builder.GetCurrentAudioConfiguration();
  ASSERT_TRUE(rebuilt);
  // The id tells a rebuilt record from a changed one: rebuilding for another device moves it from
  // 1 to 2, whereas a setter keeps it.
  EXPECT_EQ(rebuilt->ConfigurationID(), 2u);
  EXPECT_EQ(rebuilt->NumHardwareRenderChannels(), 2u);
  EXPECT_EQ(first->ConfigurationID(), 1u);
  EXPECT_EQ(first->NumHardwareRenderChannels(), 4u);
  EXPECT_EQ(first->Rate(0), 44100u);
  EXPECT_FALSE(builder.GetCurrentMidiConfiguration());  // that device has no MIDI function

  fx::DescriptorSet vendor = fx::VendorClassMidi();
  Initialize(builder, vendor);
  ASSERT_TRUE(builder.GetCurrentMidiConfiguration());
  // MIDI ids are counted apart from audio ids and go on across a device without MIDI: the first
  // device had 1, the second had none, and this one gets 2.
  EXPECT_EQ(builder.GetCurrentMidiConfiguration()->ConfigurationID(), 2u);
}

// A setter leaves the published record alone and makes a changed copy current. Holders of the old
// reference go on seeing the old names, so a reader does not meet a half-changed record.
TEST(USBDescriptorsToDriverConfigsTest, ChangesPublishNewSnapshotsWithTheSameId) {
  fx::DescriptorSet set = fx::ProductController();
  USBDescriptorsToDriverConfigs builder;
  Initialize(builder, set);
  PoolRef<const AudioStreamerConfiguration> before = builder.GetCurrentAudioConfiguration();
  ASSERT_TRUE(before);

  const char16_t* outputs[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
  ASSERT_EQ(builder.SetRenderChannelNames(4, outputs), STATUS_SUCCESS);
  PoolRef<const AudioStreamerConfiguration> after = builder.GetCurrentAudioConfiguration();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->ConfigurationID(), before->ConfigurationID());
  EXPECT_EQ(RenderChannelNames(*after),
            (std::vector<std::string>{"Out 1", "Out 2", "Out 3", "Out 4"}));
  EXPECT_EQ(RenderChannelNames(*before),
            (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3", "Channel 4"}));

  // A refused change publishes nothing.
  const uint32_t tags[] = {1, 2, 3};
  // The device has four render channels, so three tags do not cover them. A list that is too short
  // fails as a whole instead of being filled up, and the current record stays the very same one.
  EXPECT_EQ(builder.SetRenderChannelTags(3, tags), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(builder.GetCurrentAudioConfiguration(), after);

  // Fewer names than the device has channels are refused; more are kept while the channel
  // count goes back to the device's.
  EXPECT_EQ(builder.SetRenderChannelNames(3, outputs), STATUS_INVALID_PARAMETER);
  const char16_t* six[] = {u"A", u"B", u"C", u"D", u"E", u"F"};
  EXPECT_EQ(builder.SetRenderChannelNames(6, six), STATUS_SUCCESS);
  // The name count follows the list, the hardware channel count follows the descriptors: 6 and 4.
  // Code that loops over channels must not take one for the other.
  EXPECT_EQ(builder.GetCurrentAudioConfiguration()->RenderChannels().NameCount(), 6u);
  EXPECT_EQ(builder.GetCurrentAudioConfiguration()->NumHardwareRenderChannels(), 4u);
  const char16_t* inputs[] = {u"In 1", u"In 2", u"In 3"};
  EXPECT_EQ(builder.SetCaptureChannelNames(3, inputs), STATUS_SUCCESS);
  EXPECT_EQ(builder.GetCurrentAudioConfiguration()->NumHardwareCaptureChannels(), 2u);
}

TEST(USBDescriptorsToDriverConfigsTest, CapturePortOverrides) {
  // The product: one capture port C, one render port e (spy ports on).
  struct Case {
    const char* what;
    std::vector<const char16_t*> names;
    // With 0 here, names beyond the device's own ports are taken as spy names, and without such
    // names the spies copy the render ports. A count other than 0 has to equal the number of
    // render ports.
    uint32_t spyCount;
    std::vector<const char16_t*> spyNames;
    NTSTATUS expected;
    std::vector<std::string> captureNames;
  };
  const std::string render = "ZAVRO GO + Port 1";
  // With one device port and one spy, a list may have at most 1 + 1 = 2 names, so X, S, T is
  // refused. An empty list is accepted and takes the device's own port away: what remains is the
  // spy, called like the render port. The last row asks for 2 spies where there is 1 render port.
  const Case cases[] = {
      {"capture names, spies like the render ports", {u"X"}, 0, {}, STATUS_SUCCESS, {"X", render}},
      {"capture and spy names in one list", {u"X", u"S"}, 0, {}, STATUS_SUCCESS, {"X", "S"}},
      {"spy names apart", {u"X"}, 1, {u"Q"}, STATUS_SUCCESS, {"X", "Q"}},
      {"no capture names", {}, 0, {}, STATUS_SUCCESS, {render}},
      {"more names than ports", {u"X", u"S", u"T"}, 0, {}, STATUS_INVALID_PARAMETER, {}},
      {"spy count not the render ports'", {u"X"}, 2, {u"Q", u"R"}, STATUS_INVALID_PARAMETER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::DescriptorSet set = fx::ProductController();
    USBDescriptorsToDriverConfigs builder;
    Initialize(builder, set);
    PoolRef<const MidiStreamerConfiguration> before = builder.GetCurrentMidiConfiguration();
    // An empty vector may give a null or a non-null data pointer, so the absence of spy names is
    // passed as a plain nullptr.
    EXPECT_EQ(builder.SetCapturePorts(uint32_t(c.names.size()), c.names.data(), c.spyCount,
                                      c.spyNames.empty() ? nullptr : c.spyNames.data()),
              c.expected);
    PoolRef<const MidiStreamerConfiguration> after = builder.GetCurrentMidiConfiguration();
    if (NT_SUCCESS(c.expected)) {
      EXPECT_EQ(CaptureNames(*after), c.captureNames);
    } else {
      EXPECT_EQ(after, before);
    }
  }
  fx::DescriptorSet set = fx::ProductController();
  USBDescriptorsToDriverConfigs builder;
  Initialize(builder, set);
  const char16_t* two[] = {u"A", u"B"};
  EXPECT_EQ(builder.SetRenderPorts(2, two), STATUS_INVALID_PARAMETER);  // the device has one
  EXPECT_EQ(builder.SetRenderPorts(1, two), STATUS_SUCCESS);
  const uint32_t hide[] = {0};
  // The values are port indices, not group ids. A hidden port stays in the record, marked by the
  // group id -1, so code that walks the ports has to look at the id as well.
  EXPECT_EQ(builder.HideRenderPorts(1, hide), STATUS_SUCCESS);
  EXPECT_EQ(builder.GetCurrentMidiConfiguration()->RenderGroupIDs()[0], -1);
  const int32_t ids[] = {7, 8};
  // The success value here is 2 and not STATUS_SUCCESS, which is 0, so the result has to be tested
  // with NT_SUCCESS or by its sign. The two ids belong to the device's capture port and its spy.
  EXPECT_EQ(builder.SetCaptureGroupIds(2, ids), 2);
}

TEST(USBDescriptorsToDriverConfigsTest, RatesAndBufferSizes) {
  // Several class 1 configurations offer all their rates, in configuration order.
  fx::DescriptorSet two = fx::TwoAudioFunctions();
  USBDescriptorsToDriverConfigs several;
  Initialize(several, two);
  ASSERT_EQ(several.GetConfigurationCount(kConfigurationKindAudio), 2u);
  std::vector<uint32_t> rates;
  // The list is not sorted over the whole device, so 8000 can follow 48000. Index 4, checked
  // below, is one past the end and gives 0, which is no valid rate.
  for (uint32_t i = 0; i < several.GetRateCount(); ++i) rates.push_back(several.GetRate(i));
  EXPECT_EQ(rates, (std::vector<uint32_t>{44100, 48000, 8000, 32000}));
  EXPECT_EQ(several.GetRate(4), 0u);
  EXPECT_EQ(several.GetMaxMinimumBufferFrames(), 16u);
  ASSERT_EQ(several.SelectAudioConfiguration(1), STATUS_SUCCESS);
  EXPECT_EQ(several.GetCurrentAudioConfiguration()->NumHardwareCaptureChannels(), 1u);
  EXPECT_EQ(several.GetCurrentAudioConfiguration()->ConfigurationID(), 2u);
  EXPECT_EQ(several.GetAudioControlInterfaceNumber(1), 2u);

  // A class 2 device offers the current configuration's rates, once they are set.
  fx::DescriptorSet product = fx::ProductController();
  USBDescriptorsToDriverConfigs builder;
  Initialize(builder, product);
  EXPECT_EQ(builder.GetRateCount(), 0u);
  EXPECT_EQ(builder.GetMaxMinimumBufferFrames(), 0u);
  // The device has one audio configuration, so index 1 does not exist. A failed selection must
  // leave the current index at 0, or later setters would find no configuration to work on.
  EXPECT_EQ(builder.SelectAudioConfiguration(1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(builder.CurrentAudioConfigurationIndex(), 0u);
  EXPECT_EQ(builder.SetRates(0, nullptr), STATUS_INVALID_PARAMETER);
  const uint32_t productRates[] = {44100, 96000};
  ASSERT_EQ(builder.SetRates(2, productRates), STATUS_SUCCESS);
  EXPECT_EQ(builder.GetRateCount(), 2u);
  EXPECT_EQ(builder.GetRate(1), 96000u);
  EXPECT_EQ(builder.GetSecondBufferFrames(1), 32u);
  EXPECT_EQ(builder.GetSecondBufferFrames(2), 32u);  // beyond the list
  const uint32_t sixteen[] = {16};
  // One value is given for two rates, and index 1 reads 16 as well. The largest minimum buffer
  // stays at 32 in the last check, because the second buffer sizes are a list of their own.
  ASSERT_EQ(builder.SetSecondBufferFrames(1, sixteen), STATUS_SUCCESS);
  EXPECT_EQ(builder.GetSecondBufferFrames(1), 16u);
  EXPECT_EQ(builder.GetMaxMinimumBufferFrames(), 32u);
}

TEST(USBDescriptorsToDriverConfigsTest, ChangesWithoutACurrentConfigurationFail) {
  using Change = std::function<NTSTATUS(IDriverConfigs&)>;
  const uint32_t values[] = {1};
  const int32_t ids[] = {1};
  const char16_t* names[] = {u"x"};
  const ChannelGroup group = {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 1, 0, 0};
  const ChannelGrouping grouping = {0, 1};
  struct Case {
    const char* what;
    Change change;
    NTSTATUS expected;
  };
  // Two status codes are in use for the same cause: the option word and the two format setters
  // answer STATUS_UNSUCCESSFUL, the others STATUS_INVALID_PARAMETER. The table fixes which setter
  // gives which, so that merging their checks cannot change an answer unnoticed.
  const Case audioCases[] = {
      {"SetRates", [&](IDriverConfigs& c) { return c.SetRates(1, values); },
       STATUS_INVALID_PARAMETER},
      {"SetPacketFrames", [&](IDriverConfigs& c) { return c.SetPacketFrames(1, values); },
       STATUS_INVALID_PARAMETER},
      {"SetMinimumBufferFrames",
       [&](IDriverConfigs& c) { return c.SetMinimumBufferFrames(1, values); },
       STATUS_INVALID_PARAMETER},
      {"SetSecondBufferFrames",
       [&](IDriverConfigs& c) { return c.SetSecondBufferFrames(1, values); },
       STATUS_INVALID_PARAMETER},
      {"SetCaptureGroupings",
       [&](IDriverConfigs& c) { return c.SetCaptureGroupings(1, &grouping, names, nullptr); },
       STATUS_INVALID_PARAMETER},
      {"SetRenderGroupings",
       [&](IDriverConfigs& c) { return c.SetRenderGroupings(1, &grouping, names, nullptr); },
       STATUS_INVALID_PARAMETER},
      {"SetCaptureChannelNames",
       [&](IDriverConfigs& c) { return c.SetCaptureChannelNames(1, names); },
       STATUS_INVALID_PARAMETER},
      {"SetCaptureChannelTags",
       [&](IDriverConfigs& c) { return c.SetCaptureChannelTags(1, values); },
       STATUS_INVALID_PARAMETER},
      {"SetRenderChannelNames",
       [&](IDriverConfigs& c) { return c.SetRenderChannelNames(1, names); },
       STATUS_INVALID_PARAMETER},
      {"SetRenderChannelTags",
       [&](IDriverConfigs& c) { return c.SetRenderChannelTags(1, values); },
       STATUS_INVALID_PARAMETER},
      {"SetEngineBlockFrames", [&](IDriverConfigs& c) { return c.SetEngineBlockFrames(256); },
       STATUS_INVALID_PARAMETER},
      {"SetMaxClientBufferFrames",
       [&](IDriverConfigs& c) { return c.SetMaxClientBufferFrames(2048); },
       STATUS_INVALID_PARAMETER},
      {"SetOptionWord", [&](IDriverConfigs& c) { return c.SetOptionWord(1); },
       STATUS_UNSUCCESSFUL},
      {"SetCaptureFormats", [&](IDriverConfigs& c) { return c.SetCaptureFormats(1, &group); },
       STATUS_UNSUCCESSFUL},
      {"SetRenderFormats", [&](IDriverConfigs& c) { return c.SetRenderFormats(1, &group); },
       STATUS_UNSUCCESSFUL},
  };
  // An empty list is no fault in itself: SetCapturePorts with a count of 0 succeeds on the product
  // in CapturePortOverrides, so its refusal here comes from the missing MIDI configuration.
  const Case midiCases[] = {
      {"SetRenderPorts", [&](IDriverConfigs& c) { return c.SetRenderPorts(0, nullptr); },
       STATUS_INVALID_PARAMETER},
      {"SetCapturePorts",
       [&](IDriverConfigs& c) { return c.SetCapturePorts(0, nullptr, 0, nullptr); },
       STATUS_INVALID_PARAMETER},
      {"SetRenderGroupIds", [&](IDriverConfigs& c) { return c.SetRenderGroupIds(1, ids); },
       STATUS_INVALID_PARAMETER},
      {"SetCaptureGroupIds", [&](IDriverConfigs& c) { return c.SetCaptureGroupIds(1, ids); },
       STATUS_INVALID_PARAMETER},
      {"SetMaxBytesPerSec", [&](IDriverConfigs& c) { return c.SetMaxBytesPerSec(1, values); },
       STATUS_INVALID_PARAMETER},
      {"HideRenderPorts", [&](IDriverConfigs& c) { return c.HideRenderPorts(1, values); },
       STATUS_INVALID_PARAMETER},
      {"HideCapturePorts", [&](IDriverConfigs& c) { return c.HideCapturePorts(1, values); },
       STATUS_INVALID_PARAMETER},
  };

  fx::DescriptorSet midiOnly = fx::MidiAdapter();
  USBDescriptorsToDriverConfigs noAudio;
  Initialize(noAudio, midiOnly);
  IDriverConfigs& configs = noAudio;
  EXPECT_FALSE(configs.HasAudio());
  EXPECT_FALSE(configs.GetCurrentAudioConfiguration());
  // 32 is the answer without any configuration, the same that the product gives before its second
  // buffer sizes are set, so callers get a usable size rather than 0.
  EXPECT_EQ(configs.GetSecondBufferFrames(0), 32u);
  EXPECT_EQ(configs.GetRateCount(), 0u);
  for (const Case& c : audioCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.change(configs), c.expected);
  }

  fx::DescriptorSet audioOnly = fx::Uac1SpeakerMicrophone();
  USBDescriptorsToDriverConfigs noMidi;
  Initialize(noMidi, audioOnly);
  EXPECT_FALSE(noMidi.HasMidi());
  for (const Case& c : midiCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.change(noMidi), c.expected);
  }
}

// A group holds at most 32 channels, so 40 become 32 + 8, and the second group carries the
// interface's format too. The generated names stop at 32 as well: index 31 is Channel 32, and
// index 32 gives an empty text although the channel exists.
TEST(USBDescriptorsToDriverConfigsTest, MoreThan32ChannelsAreSplitIntoGroups) {
  devices::ConfigurationBuilder b;
  b.InterfaceAssociation(0, 2, devices::kClassAudio, 0, devices::kProtocolAudio20)
      .Interface({0, 0, devices::kClassAudio, devices::kSubclassAudioControl, 0x20})
      .Uac2Header(0x08)
      .Interface({1, 0, devices::kClassAudio, devices::kSubclassAudioStreaming, 0x20})
      .Interface({1, 1, devices::kClassAudio, devices::kSubclassAudioStreaming, 0x20})
      .Uac2StreamingGeneral(1, 40)
      .Uac2FormatTypeI(4, 32)
      .Endpoint({0x01, devices::kEndpointIsochronous | devices::kSyncAsynchronous, 1024, 1});
  fx::DescriptorSet set;
  set.device = devices::BuildDeviceDescriptor({});
  set.configurations.push_back(b.Build());
  USBDescriptorsToDriverConfigs builder;
  Initialize(builder, set);
  PoolRef<const AudioStreamerConfiguration> audio = builder.GetCurrentAudioConfiguration();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->NumHardwareRenderChannels(), 40u);
  ASSERT_EQ(audio->RenderFormats().count, 2u);
  EXPECT_EQ(audio->RenderFormats().groups[0].channelCount, 32u);
  EXPECT_EQ(audio->RenderFormats().groups[1].channelCount, 8u);
  EXPECT_EQ(audio->RenderFormats().groups[1].format, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN);
  EXPECT_EQ(Narrow(audio->RenderChannels().FriendlyName(31)), "Channel 32");
  EXPECT_EQ(Narrow(audio->RenderChannels().FriendlyName(32)), "");
}

// The channel groups of a direction follow its streaming interfaces as the transport
// numbers their pipes: a direction streamed on several interfaces has each interface's
// channels in groups of their own, in order of interface number and in that interface's
// format; a direction on one interface keeps its channels together, split at 32.
TEST(USBDescriptorsToDriverConfigsTest, ChannelGroupsFollowTheStreamingInterfaces) {
  using Groups = std::vector<std::pair<uint64_t, uint32_t>>;  // channels, format
  constexpr uint32_t k16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
  constexpr uint32_t k24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
  auto groupsOf = [](ChannelGroupList list) {
    Groups groups;
    for (uint64_t g = 0; g < list.count; ++g) {
      groups.emplace_back(list.groups[g].channelCount, list.groups[g].format);
    }
    return groups;
  };
  // Class 1, the header listing capture interface 3 (four channels, 24-bit) before capture
  // interface 2 (two, 16-bit).
  fx::DescriptorSet listedOutOfOrder;
  {
    using devices::kClassAudio;
    using devices::kSubclassAudioStreaming;
    devices::ConfigurationBuilder b;
    b.Interface({0, 0, kClassAudio, devices::kSubclassAudioControl, 0}).Uac1Header({3, 2});
    // The number serves as interface number and as sample size in bytes: interface 2 has 2
    // channels of 2 bytes and 8 x 2 = 16 bits, interface 3 has 4 channels of 3 bytes and 24 bits.
    // Addresses 0x82 and 0x83 make both of them capture.
    for (uint8_t number : {2, 3}) {
      b.Interface({number, 0, kClassAudio, kSubclassAudioStreaming, 0})
          .Interface({number, 1, kClassAudio, kSubclassAudioStreaming, 0})
          .Uac1StreamingGeneral(1)
          .Uac1FormatTypeI(uint8_t(number == 3 ? 4 : 2), number, uint8_t(8 * number), {44100})
          .Endpoint({uint8_t(0x80 | number),
                     devices::kEndpointIsochronous | devices::kSyncAsynchronous, 192, 1, true});
    }
    listedOutOfOrder.name = "listed_out_of_order";
    listedOutOfOrder.device = devices::BuildDeviceDescriptor({});
    listedOutOfOrder.configurations.push_back(b.Build());
  }
  // Parentheses call the constructor that takes a count, giving seven equal groups of 32. With the
  // last one the device has 7 x 32 + 2 = 226 render channels in eight groups.
  Groups eightGroups(7, {32, k16});
  eightGroups.emplace_back(2, k16);
  struct Case {
    fx::DescriptorSet set;
    Groups render;
    Groups capture;
  };
  // The first two rows keep 2 + 2 and 2 + 4 channels in separate groups although each sum would
  // fit in one, since the groups have to match the interfaces. In the third row the header names 3
  // before 2, and the groups still come out as 2, then 3. A single interface of 34 channels is
  // split into 32 + 2.
  const Case cases[] = {
      {fx::TwoCaptureInterfaces(), {{2, k24}}, {{2, k24}, {2, k24}}},
      {fx::TwoCaptureInterfaces(4), {{2, k24}}, {{2, k24}, {4, k24}}},
      {listedOutOfOrder, {}, {{2, k16}, {4, k24}}},
      {fx::ProductController(), {{4, k24}}, {{2, k24}}},
      {fx::WideInterface(), {{32, k24}, {2, k24}}, {{32, k24}, {2, k24}}},
      {fx::EightGroupRender(), eightGroups, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.name);
    USBDescriptorsToDriverConfigs builder;
    Initialize(builder, c.set);
    PoolRef<const AudioStreamerConfiguration> audio = builder.GetCurrentAudioConfiguration();
    ASSERT_TRUE(audio);
    EXPECT_EQ(groupsOf(audio->RenderFormats()), c.render);
    EXPECT_EQ(groupsOf(audio->CaptureFormats()), c.capture);
  }
}

// Shapes only a hostile device sends. Both once cost a walk of the whole set per member,
// per jack id or per port (building these took minutes); now they build like the distinct
// parts they repeat.
TEST(USBDescriptorsToDriverConfigsTest, HostileShapesBuildLikeTheirDistinctParts) {
  using devices::kClassAudio;
  fx::DescriptorSet set;
  set.device = devices::BuildDeviceDescriptor({});
  {
    // A class 1 header that lists its capture interface 246 times, a capture interface whose
    // alternate setting claims 255 endpoints before some 9000 class-specific descriptors,
    // then the render interface.
    devices::ConfigurationBuilder b;
    // With the 6 the header has 247 members. A class 1 header takes 8 bytes plus one per member,
    // so this makes 255, the largest length that its one-byte bLength can hold.
    std::vector<uint8_t> members(246, 5);
    members.push_back(6);
    b.Interface({0, 0, kClassAudio, devices::kSubclassAudioControl, 0}).Uac1Header(members);
    b.Interface({6, 0, kClassAudio, devices::kSubclassAudioStreaming, 0})
        .Interface({6, 1, kClassAudio, devices::kSubclassAudioStreaming, 0})
        .Uac1StreamingGeneral(1)
        .Uac1FormatTypeI(2, 2, 16, {44100})
        .Endpoint({0x01, devices::kEndpointIsochronous | devices::kSyncAdaptive, 192, 1, true});
    b.Interface({5, 0, kClassAudio, devices::kSubclassAudioStreaming, 0})
        .Interface({5, 1, kClassAudio, devices::kSubclassAudioStreaming, 0})
        .ClaimEndpointCount(255)
        .Uac1StreamingGeneral(4)
        .Uac1FormatTypeI(2, 2, 16, {44100});
    // 9000 x 7 = 63000 bytes, close to the 65535 that the 16-bit total length of a configuration
    // can state. No endpoint descriptor is among them, so a search for the claimed 255 endpoints
    // has all of these to pass.
    for (int i = 0; i < 9000; ++i) b.Uac1EndpointGeneral();  // 7 bytes each
    set.configurations.push_back(b.Build());
  }
  USBDescriptorsToDriverConfigs audio;
  Initialize(audio, set);
  // The 246 repeats count once, which leaves 5 and 6 in the order of first mention. Index 1 is
  // therefore 6 and not another 5.
  EXPECT_EQ(audio.GetCollectionSize(0), 2u);
  EXPECT_EQ(audio.GetCollectionInterfaceNumber(0, 1), 6u);
  PoolRef<const AudioStreamerConfiguration> record = audio.GetCurrentAudioConfiguration();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->NumHardwareRenderChannels(), 2u);
  EXPECT_EQ(record->NumHardwareCaptureChannels(), 2u);

  {
    // One MIDI endpoint naming 40 jacks, 200 times over.
    devices::ConfigurationBuilder b;
    b.Interface({0, 0, kClassAudio, devices::kSubclassAudioControl, 0}).Uac1Header({1});
    b.Interface({1, 0, kClassAudio, devices::kSubclassMidiStreaming, 0}).MidiHeader();
    std::vector<uint8_t> jacks;
    for (uint8_t id = 1; id <= 40; ++id) {
      b.MidiInJack(devices::kJackEmbedded, id);
      jacks.push_back(id);
    }
    for (int repeat = 0; repeat < 200; ++repeat) {
      b.Endpoint({0x01, devices::kEndpointBulk, 64, 0, true}).MidiEndpointGeneral(jacks);
    }
    set.configurations[0] = b.Build();
  }
  USBDescriptorsToDriverConfigs midi;
  Initialize(midi, set);
  // The parser counts each mention of a jack: 40 jacks x 200 endpoints = 8000. The record cuts
  // that down to kMaxMidiPorts, so the parser's count must not be used as a bound for the record's
  // ports.
  EXPECT_EQ(midi.GetMidiPortCount(0, kDirectionRender), 8000u);
  PoolRef<const MidiStreamerConfiguration> ports = midi.GetCurrentMidiConfiguration();
  ASSERT_TRUE(ports);
  // The MIDI hub addresses 32 ports each way; the configuration offers no more.
  EXPECT_EQ(ports->NumRenderPorts(), kMaxMidiPorts);
  EXPECT_EQ(ports->NumCapturePorts(), kMaxMidiPorts);  // the spy ports of the render ports
  std::vector<const char16_t*> names(kMaxMidiPorts + 1, u"Out");
  EXPECT_EQ(midi.SetRenderPorts(kMaxMidiPorts + 1, names.data()), STATUS_INVALID_PARAMETER);
}

TEST(USBDescriptorsToDriverConfigsTest, PoolRefusalsAreOrdinaryFailures) {
  kernel::PoolTagStats records = kernel::GetPoolTagStats(kConfigurationRecordTag);
  kernel::PoolTagStats arrays = kernel::GetPoolTagStats(kDescriptorDataTag);
  {
    // The inner block destroys the builder and the reference named built before the live blocks
    // are compared; a reference that lived on would look like a leak.
    fx::DescriptorSet set = fx::ProductController();
    USBDescriptorsToDriverConfigs builder;
    Initialize(builder, set);
    kernel::FailNthAllocation(kConfigurationRecordTag, 1);
    // The record is built by this call and not by Initialize, so this is where the refusal shows:
    // the reference is empty, and nothing of the failed attempt may keep the next call from
    // building it.
    EXPECT_FALSE(builder.GetCurrentAudioConfiguration());
    kernel::ClearPoolFaults();
    PoolRef<const AudioStreamerConfiguration> built = builder.GetCurrentAudioConfiguration();
    ASSERT_TRUE(built);  // tried again

    // The copy for a change is refused: nothing changes.
    kernel::FailNthAllocation(kConfigurationRecordTag, 1);
    EXPECT_EQ(builder.SetEngineBlockFrames(256), STATUS_INSUFFICIENT_RESOURCES);
    kernel::ClearPoolFaults();
    EXPECT_EQ(builder.GetCurrentAudioConfiguration(), built);
    // Letting two arrays through and refusing the third makes the copy fail halfway. What had been
    // allocated for it by then must be released, which the live block counts at the end confirm.
    kernel::FailNthAllocation(kDescriptorDataTag, 3);
    EXPECT_EQ(builder.SetEngineBlockFrames(256), STATUS_INSUFFICIENT_RESOURCES);
    kernel::ClearPoolFaults();
    EXPECT_EQ(builder.GetCurrentAudioConfiguration()->EngineBlockFrames(), 512u);
    builder.Dump();  // builds the MIDI configuration too
  }
  EXPECT_EQ(kernel::GetPoolTagStats(kConfigurationRecordTag).liveBlocks, records.liveBlocks);
  EXPECT_EQ(kernel::GetPoolTagStats(kDescriptorDataTag).liveBlocks, arrays.liveBlocks);
}

}  // namespace
}  // namespace cadrel
