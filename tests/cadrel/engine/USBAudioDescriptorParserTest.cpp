/*
 * Attaches descriptor sets to USBAudioDescriptorParser and compares the answers of its queries
 * with known values. Prepared sets stand for whole devices, while ConfigurationBuilder assembles
 * small ones for a single rule, such as where a channel name comes from. The queries build on one
 * another: a configuration leads to an audio control function, the function to a streaming
 * position, and the position to the descriptor that holds the format. A failed lookup shows as -1,
 * null, 0 or 255, depending on the query. Attaching again replaces what the parser knew, including
 * strings already fetched.
 */
#include "cadrel/engine/USBAudioDescriptorParser.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "devices/DescriptorBuilder.h"
#include "devices/DescriptorFixtures.h"
#include "platform/kernel/Pool.h"
#include "tests/cadrel/engine/DescriptorFixtureSupport.h"

namespace cadrel {
namespace {

namespace fx = devices::fixtures;
using devices::Bytes;
using devices::ConfigurationBuilder;
using testing::Attach;
using testing::Narrow;
using testing::Text;

// What the parser reads from a fixture, at audio configuration 0 (alternate setting 1).
struct Summary {
  // The case table in ReadsEveryFixture fills these members by position, so their order is part of
  // its meaning. Two neighbouring uint32_t members could be swapped here without a compile error,
  // and expected values would then land in the wrong ones.
  uint32_t audioConfigurations = 0;
  uint32_t midiConfigurations = 0;
  uint32_t classVersion = 0;
  uint32_t renderChannels = 0;
  uint32_t captureChannels = 0;
  uint32_t renderFormat = 0;
  uint32_t captureFormat = 0;
  std::vector<uint32_t> rates;
  bool feedback = false;
  uint32_t bitsPerSample = 0;
  std::vector<uint32_t> collection;  // interface numbers of function 0
  uint32_t midiRenderPorts = 0;
  uint32_t midiCapturePorts = 0;
};

// Collects the answers in one pass so that a device fits on one table row. Class version,
// feedback, bits per sample and the collection are asked with index 0 directly, while channels,
// formats and rates go through the function that audio configuration 0 belongs to.
Summary Summarize(USBAudioDescriptorParser& p) {
  Summary s;
  s.audioConfigurations = p.GetConfigurationCount(kConfigurationKindAudio);
  s.midiConfigurations = p.GetConfigurationCount(kConfigurationKindMidi);
  s.classVersion = p.GetAudioControlVersion(0);
  int32_t function = p.GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, 0);
  // A device without an audio configuration answers -1 here. Function 0 is asked in its place and
  // must give zeros: MidiAdapter expects no channels, formats or rates although its function 0
  // exists and has the collection {1}.
  uint32_t f = function < 0 ? 0 : uint32_t(function);
  s.renderChannels = p.GetChannelCount(f, kDirectionRender, 1);
  s.captureChannels = p.GetChannelCount(f, kDirectionCapture, 1);
  // Three lookups are chained without a check in between. Where a direction has no streaming
  // interface, as for capture in AsyncRenderWithFeedback, the failure has to pass through the
  // position and the descriptor and come out as format 0.
  s.renderFormat =
      p.GetSampleFormat(p.GetFormatTypeDescriptor(p.FindAudioStreaming(f, kDirectionRender, 1)));
  s.captureFormat =
      p.GetSampleFormat(p.GetFormatTypeDescriptor(p.FindAudioStreaming(f, kDirectionCapture, 1)));
  for (uint32_t k = 0; k < p.GetDiscreteRateCount(f, 1); ++k) {
    s.rates.push_back(p.GetDiscreteRate(f, 1, k));
  }
  s.feedback = p.HasFeedbackEndpoint(0);
  s.bitsPerSample = p.GetBitsPerSample(0);
  for (uint32_t k = 0; k < p.GetCollectionSize(0); ++k) {
    s.collection.push_back(p.GetCollectionInterfaceNumber(0, k));
  }
  int32_t midi = p.GetAudioControlIndexOfConfiguration(kConfigurationKindMidi, 0);
  // Without this check a -1 would be cast to 4294967295 and asked for as a function number. When
  // there is no MIDI configuration, both port counts keep their 0.
  if (midi >= 0) {
    s.midiRenderPorts = p.GetMidiPortCount(uint32_t(midi), kDirectionRender);
    s.midiCapturePorts = p.GetMidiPortCount(uint32_t(midi), kDirectionCapture);
  }
  return s;
}

void ExpectSummary(const Summary& actual, const Summary& expected) {
  EXPECT_EQ(actual.audioConfigurations, expected.audioConfigurations);
  EXPECT_EQ(actual.midiConfigurations, expected.midiConfigurations);
  EXPECT_EQ(actual.classVersion, expected.classVersion);
  EXPECT_EQ(actual.renderChannels, expected.renderChannels);
  EXPECT_EQ(actual.captureChannels, expected.captureChannels);
  EXPECT_EQ(actual.renderFormat, expected.renderFormat) << std::hex << actual.renderFormat;
  EXPECT_EQ(actual.captureFormat, expected.captureFormat) << std::hex << actual.captureFormat;
  EXPECT_EQ(actual.rates, expected.rates);
  EXPECT_EQ(actual.feedback, expected.feedback);
  EXPECT_EQ(actual.bitsPerSample, expected.bitsPerSample);
  EXPECT_EQ(actual.collection, expected.collection);
  EXPECT_EQ(actual.midiRenderPorts, expected.midiRenderPorts);
  EXPECT_EQ(actual.midiCapturePorts, expected.midiCapturePorts);
}

// The code follows from subslot size and resolution together. 24 bits in 3 bytes give k24, the
// same 24 bits in 4 bytes give k32, and 20 bits in 3 bytes give 0, the answer for an unsupported
// layout.
constexpr uint32_t k16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
constexpr uint32_t k24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
constexpr uint32_t k32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;

TEST(USBAudioDescriptorParserTest, ReadsEveryFixture) {
  struct Case {
    fx::DescriptorSet set;
    Summary expected;
  };
  // Columns: audio and MIDI configurations, class version, render and capture channels and
  // formats, discrete rates, explicit feedback, bits per sample, collection of function 0,
  // MIDI render and capture ports.
  const Case cases[] = {
      {fx::ProductController(), {1, 1, 2, 4, 2, k24, k24, {}, false, 24, {1, 2, 3, 4}, 1, 1}},
      {fx::Uac1SpeakerMicrophone(),
       {1, 0, 1, 2, 1, k16, k16, {32000, 44100, 48000}, false, 16, {1, 2}, 0, 0}},
      // Without an association the function ends at the vendor-specific interface 3, so the
      // MIDI interface 4 after it belongs to no function.
      {fx::Uac2WithoutAssociation(), {1, 0, 2, 2, 2, k16, k16, {}, false, 16, {0, 1, 2}, 0, 0}},
      // 24 bits in 4-byte subslots are 32-bit little-endian samples.
      {fx::AsyncRenderWithFeedback(), {1, 0, 2, 2, 0, k32, 0, {}, true, 32, {0, 1}, 0, 0}},
      // Alternate setting 1 of 1 and 2: 24-bit at 44100 and 48000 Hz.
      {fx::TwoAlternateSettings(),
       {1, 0, 1, 2, 2, k24, k24, {44100, 48000}, false, 24, {1, 2}, 0, 0}},
      {fx::MidiAdapter(), {0, 1, 1, 0, 0, 0, 0, {}, false, 0, {1}, 1, 1}},
      {fx::VendorClassMidi(), {0, 1, 1, 0, 0, 0, 0, {}, false, 0, {1}, 2, 1}},
      // The chain ends at the zero-length FORMAT_TYPE: its interface keeps no channels.
      {fx::MalformedZeroLength(), {1, 0, 1, 0, 0, 0, 0, {}, false, 0, {1, 2}, 0, 0}},
      // The capture FORMAT_TYPE runs past the set and is not read.
      {fx::MalformedOverrun(), {1, 0, 1, 2, 0, k16, 0, {44100}, false, 16, {1, 2}, 0, 0}},
      // Render AS_GENERAL ends before bNrChannels; capture FORMAT_TYPE before the resolution.
      {fx::MalformedTruncatedAudio(), {1, 0, 2, 0, 2, k24, 0, {}, false, 24, {0, 1, 2}, 0, 0}},
      // One interface number fits the header; the MIDI OUT jack is too short for its pins;
      // the render endpoint's jack list is cut to its first id.
      {fx::MalformedTruncatedMidi(), {0, 1, 1, 0, 0, 0, 0, {}, false, 0, {1}, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.name);
    USBAudioDescriptorParser parser;
    Attach(parser, c.set);
    ExpectSummary(Summarize(parser), c.expected);
  }
}

// Looks at the end of a chain that breaks early. The count must stop in front of the descriptor
// with the bad length, since stepping on by that length would either stay in place, at length 0,
// or leave the buffer.
TEST(USBAudioDescriptorParserTest, MalformedChainsEndBeforeTheBadDescriptor) {
  for (const fx::DescriptorSet& set : {fx::MalformedZeroLength(), fx::MalformedOverrun()}) {
    SCOPED_TRACE(set.name);
    USBAudioDescriptorParser parser;
    Attach(parser, set);
    uint32_t count = parser.GetDescriptorCount();
    // The next lines use count - 1 and read through the pointer. With a count of 0 the unsigned
    // subtraction would wrap to 4294967295, so the test has to stop here.
    ASSERT_GT(count, 1u);
    // The last descriptor counted is the AS_GENERAL before the FORMAT_TYPE that breaks the
    // chain, and nothing after it is reachable.
    const uint8_t* last = parser.GetDescriptor(count - 1);
    EXPECT_EQ(last[1], 0x24);
    EXPECT_EQ(last[2], 0x01);
    EXPECT_EQ(parser.GetDescriptor(count), nullptr);
    // The render interface's FORMAT_TYPE is gone with the zero-length one, intact when the
    // chain breaks only at the capture interface.
    EXPECT_EQ(parser.GetFormatTypeDescriptor(parser.GetRenderStreamingIndex(0)) != nullptr,
              set.name == "malformed_overrun");
  }
}

TEST(USBAudioDescriptorParserTest, CollectionsAndStreamingPositions) {
  fx::DescriptorSet product = fx::ProductController();
  USBAudioDescriptorParser parser;
  Attach(parser, product);
  EXPECT_NE(parser.GetInterfaceAssociation(0), nullptr);
  EXPECT_EQ(parser.GetAudioControlInterfaceNumber(0), fx::product::kAudioControlInterface);
  // The collection of function 0 is {1, 2, 3, 4}, so index 4 is one past its end, and 255 stands
  // for no interface. Those four are the control interface and the three streaming interfaces
  // counted next.
  EXPECT_EQ(parser.GetCollectionInterfaceNumber(0, 4), 255u);
  EXPECT_EQ(parser.GetAudioStreamingCount(0), 2u);
  EXPECT_EQ(parser.GetMidiStreamingCount(0), 1u);

  // Positions point at the AS_GENERAL after alternate setting 1; setting 2 does not exist.
  int32_t render = parser.GetRenderStreamingIndex(0);
  int32_t capture = parser.GetCaptureStreamingIndex(0);
  ASSERT_GT(render, 0);
  ASSERT_GT(capture, 0);
  EXPECT_EQ(parser.GetDescriptor(uint32_t(render))[2], 0x01);
  // Byte 2 is the interface number in an interface descriptor, but the subtype in the
  // class-specific one tested just before. The lookup goes back from a streaming position to the
  // interface it belongs to.
  EXPECT_EQ(parser.GetInterfaceOfDescriptor(uint32_t(render))[2], fx::product::kRenderInterface);
  EXPECT_EQ(parser.GetInterfaceOfDescriptor(uint32_t(capture))[2], fx::product::kCaptureInterface);
  EXPECT_EQ(parser.GetStreamingDirection(render), kDirectionRender);
  EXPECT_EQ(parser.GetStreamingDirection(capture), kDirectionCapture);
  EXPECT_EQ(parser.GetAudioStreamingIndex(0, 0, 2), -1);
  EXPECT_EQ(parser.GetAlternateSettingCount(fx::product::kRenderInterface), 2u);
  EXPECT_EQ(parser.GetAlternateSettingDescriptor(fx::product::kRenderInterface, 2), nullptr);
  // The low byte carries the class, here 0xFF for vendor specific. A descriptor of another type,
  // such as the device descriptor on the next line, gives kClassPairMissing although its pointer
  // is valid.
  EXPECT_EQ(parser.GetInterfaceClass(parser.GetInterfaceDescriptor(0)), 0x00FFu);
  EXPECT_EQ(parser.GetInterfaceClass(product.device.data()), kClassPairMissing);

  // Endpoint texts and counts.
  EXPECT_EQ(std::string(parser.FormatEndpoint(fx::product::kCaptureInterface, 1, 0).Get()),
            "Endpoint - Address 129, Attributes 37, MaxPacketSize 42, Interval 1\n");
  EXPECT_FALSE(parser.FormatEndpoint(fx::product::kCaptureInterface, 1, 1));
  int32_t midi = parser.GetMidiStreamingIndex(0, 0);
  ASSERT_GT(midi, 0);
  EXPECT_EQ(parser.GetMidiEndpointCount(uint32_t(midi), kDirectionRender), 1u);
  EXPECT_EQ(parser.GetMidiEndpointCount(uint32_t(midi), kDirectionCapture), 1u);
  // Ports are counted by position, jacks are found by id. Render port 0 leads to the MIDI IN jack
  // with id 1 and capture port 0 to the MIDI OUT jack with id 3, since jacks are named from the
  // device's side: what the host renders goes into the device.
  EXPECT_EQ(parser.GetRenderJack(uint32_t(midi), 0), parser.FindMidiInJack(uint32_t(midi), 1));
  EXPECT_EQ(parser.GetCaptureJack(uint32_t(midi), 0), parser.FindMidiOutJack(uint32_t(midi), 3));
}

TEST(USBAudioDescriptorParserTest, ExplicitFeedbackEndpointIsTheIsochronousInFeedbackEndpoint) {
  fx::DescriptorSet set = fx::AsyncRenderWithFeedback();
  USBAudioDescriptorParser parser;
  Attach(parser, set);
  uint32_t index = parser.GetFeedbackEndpointIndex(0, 1);
  ASSERT_NE(index, kNoDescriptorIndex);
  const uint8_t* endpoint = parser.GetDescriptor(index);
  // 0x81 has bit 7 set, which makes it an IN endpoint, with number 1. In the attributes 0x11 the
  // low two bits, 01, mean isochronous, and bits 4 and 5, also 01, mean feedback; a plain data
  // endpoint has 00 there.
  EXPECT_EQ(endpoint[2], 0x81);
  EXPECT_EQ(endpoint[3], 0x11);
  EXPECT_EQ(parser.GetDescriptorIndex(endpoint), index);
}

TEST(USBAudioDescriptorParserTest, VendorClassInterfaceCountsOnlyWithAnOverride) {
  fx::DescriptorSet set = fx::VendorClassMidi();
  USBAudioDescriptorParser parser;
  Attach(parser, set, /*withOverrides=*/false);
  EXPECT_EQ(parser.GetConfigurationCount(kConfigurationKindMidi), 0u);
  EXPECT_EQ(parser.GetMidiStreamingCount(0), 0u);

  Attach(parser, set, /*withOverrides=*/true);
  EXPECT_EQ(parser.GetConfigurationCount(kConfigurationKindMidi), 1u);
  // The class pair is reported as the override has it and not as the bytes of the interface
  // descriptor have it, so code that asks for the class need not know about overrides.
  EXPECT_EQ(parser.GetInterfaceClass(parser.GetInterfaceDescriptor(1)), kClassPairMidiStreaming);
}

// Puts the FORMAT_TYPE descriptor of each row under the same streaming interface and asks for its
// code. No class header is present and the interface is identical for the rows, so the class 1 and
// class 2 layouts have to be told apart from the format descriptor itself.
TEST(USBAudioDescriptorParserTest, SampleFormatCodes) {
  struct Case {
    const char* what;
    uint32_t expected;
    void (*add)(ConfigurationBuilder&);
  };
  // In the class 1 layout the resolution is byte 6, after the channel count at byte 4 and the
  // subframe size at byte 5. Truncating to six bytes leaves bytes 0 to 5, so the last row has no
  // resolution to read and must give 0.
  const Case cases[] = {
      {"class 2, 16 in 2", k16, [](ConfigurationBuilder& b) { b.Uac2FormatTypeI(2, 16); }},
      {"class 2, 24 in 3", k24, [](ConfigurationBuilder& b) { b.Uac2FormatTypeI(3, 24); }},
      {"class 2, 32 in 4", k32, [](ConfigurationBuilder& b) { b.Uac2FormatTypeI(4, 32); }},
      {"class 2, 24 in 4 is PCM, not AM824", k32,
       [](ConfigurationBuilder& b) { b.Uac2FormatTypeI(4, 24); }},
      {"class 2, 20 in 3", 0, [](ConfigurationBuilder& b) { b.Uac2FormatTypeI(3, 20); }},
      {"class 1, 16 in 2", k16,
       [](ConfigurationBuilder& b) { b.Uac1FormatTypeI(2, 2, 16, {48000}); }},
      {"class 1, 24 in 3", k24,
       [](ConfigurationBuilder& b) { b.Uac1FormatTypeI(2, 3, 24, {48000}); }},
      {"class 1, 24 in 4", k32,
       [](ConfigurationBuilder& b) { b.Uac1FormatTypeI(2, 4, 24, {48000}); }},
      {"class 1, continuous range", k16,
       [](ConfigurationBuilder& b) { b.Uac1FormatTypeIContinuous(2, 2, 16, 8000, 48000); }},
      {"type III (non-PCM) is unsupported", 0,
       [](ConfigurationBuilder& b) { b.Uac1FormatTypeIII(2, 4, 32, {48000}); }},
      {"type II is unsupported", 0,
       [](ConfigurationBuilder& b) { b.Uac1FormatTypeII(384, 1152, {48000}); }},
      {"class 1 layout cut before the resolution", 0,
       [](ConfigurationBuilder& b) { b.Uac1FormatTypeI(2, 2, 16, {}).Truncate(6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigurationBuilder b;
    b.Interface({0, 1, devices::kClassAudio, devices::kSubclassAudioStreaming, 0});
    c.add(b);
    Bytes device = devices::BuildDeviceDescriptor({});
    Bytes set = b.Build();
    USBAudioDescriptorParser parser;
    ASSERT_EQ(parser.SetDescriptors(device, set, nullptr, nullptr, {}), STATUS_SUCCESS);
    // The search key packs the type in the low byte and the subtype in the high byte: 0x0224 is
    // type 0x24 with subtype 0x02, the FORMAT_TYPE.
    const uint8_t* format = parser.FindDescriptor(1, 0x0224);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(parser.GetSampleFormat(format), c.expected) << std::hex << c.expected;
  }
}

TEST(USBAudioDescriptorParserTest, StreamingInterfaceSettings) {
  struct Case {
    const char* what;
    fx::DescriptorSet set;
    uint32_t configuration;
    uint32_t rate;
    StreamingInterfaceSettings expected;
  };
  // Bit n of a mask stands for interface number n. For TwoCaptureInterfaces, capture interfaces 2
  // and 3 give 1 << 2 | 1 << 3 = 4 + 8 = 12, while the interface number names just the first, 2.
  // An interface number of -1 with setting 0 means that the direction is not available. Rate 0
  // asks for no particular rate.
  const Case cases[] = {
      {"class 2, rate 0: the configuration's interfaces", fx::ProductController(), 0, 0,
       {2, 1, 3, 1, 1u << 2, 1u << 3}},
      {"class 2 lists no rates", fx::ProductController(), 0, 44100, {-1, 0, -1, 0}},
      {"class 1, listed rate", fx::TwoAlternateSettings(), 0, 48000,
       {1, 1, 2, 1, 1u << 1, 1u << 2}},
      {"class 1, rate only at setting 2", fx::TwoAlternateSettings(), 0, 96000, {-1, 0, -1, 0}},
      {"render-only device", fx::AsyncRenderWithFeedback(), 0, 0, {1, 1, -1, 0, 1u << 1, 0}},
      {"no such configuration", fx::ProductController(), 1, 0, {-1, 0, -1, 0}},
      {"rate picks the second function", fx::TwoAudioFunctions(), 0, 32000,
       {-1, 0, 3, 2, 0, 1u << 3}},
      {"two capture interfaces: the first of each direction, every one in the masks",
       fx::TwoCaptureInterfaces(), 0, 0, {1, 1, 2, 1, 1u << 1, 1u << 2 | 1u << 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    USBAudioDescriptorParser parser;
    Attach(parser, c.set);
    StreamingInterfaceSettings s = parser.GetStreamingInterfaceSettings(c.configuration, c.rate);
    EXPECT_EQ(s.renderInterfaceNumber, c.expected.renderInterfaceNumber);
    EXPECT_EQ(s.renderAlternateSetting, c.expected.renderAlternateSetting);
    EXPECT_EQ(s.captureInterfaceNumber, c.expected.captureInterfaceNumber);
    EXPECT_EQ(s.captureAlternateSetting, c.expected.captureAlternateSetting);
    EXPECT_EQ(s.renderInterfaceMask, c.expected.renderInterfaceMask);
    EXPECT_EQ(s.captureInterfaceMask, c.expected.captureInterfaceMask);
  }
}

// Names come from consecutive string indices, starting at the one in the streaming descriptor; a
// missing string falls back to Channel and a number from 1. Two sets are assembled for the end of
// the index range and for capture on two interfaces.
TEST(USBAudioDescriptorParserTest, ChannelNames) {
  fx::DescriptorSet named = fx::Uac2WithoutAssociation();  // render 4, 5; capture 10 only
  fx::DescriptorSet product = fx::ProductController();     // no channel-name strings
  fx::DescriptorSet uac1 = fx::Uac1SpeakerMicrophone();    // class 1 has none
  // Names from string 254 on: channels past string 255 have none (string 1, two past it,
  // is the manufacturer's name).
  fx::DescriptorSet late;
  {
    ConfigurationBuilder b;
    // The association covers two interfaces from number 0 on. Four channels with names from 254
    // would need strings 254, 255, 256 and 257, but a string index is one byte.
    b.InterfaceAssociation(0, 2, devices::kClassAudio, 0, devices::kProtocolAudio20)
        .Interface({0, 0, devices::kClassAudio, devices::kSubclassAudioControl, 0x20})
        .Uac2Header(0x08)
        .Interface({1, 0, devices::kClassAudio, devices::kSubclassAudioStreaming, 0x20})
        .Interface({1, 1, devices::kClassAudio, devices::kSubclassAudioStreaming, 0x20})
        .Uac2StreamingGeneral(1, 4, 254)
        .Uac2FormatTypeI(3, 24)
        .Endpoint({0x01, devices::kEndpointIsochronous | devices::kSyncAsynchronous, 512, 1});
    late.name = "late channel names";
    late.device = devices::BuildDeviceDescriptor({.iManufacturer = 1});
    late.configurations.push_back(b.Build());
    // Cut to a byte, 257 becomes 1, which is this string. If the index wrapped, channel 3 would be
    // called Maker; the expected answer is Channel 4.
    late.strings.Set(1, u"Maker");
    late.strings.Set(254, u"Left");
    late.strings.Set(255, u"Right");
  }
  // Capture on two interfaces, listed out of order: interface 2 (one channel) names its
  // channel from string 20, interface 1 (two) from string 10. Channels run through the
  // interfaces in order of number, each named by its own interface.
  fx::DescriptorSet split;
  {
    ConfigurationBuilder b;
    b.InterfaceAssociation(0, 3, devices::kClassAudio, 0, devices::kProtocolAudio20)
        .Interface({0, 0, devices::kClassAudio, devices::kSubclassAudioControl, 0x20})
        .Uac2Header(0x08);
    for (const auto& [number, channels, names] : {std::tuple{2, 1, 20}, std::tuple{1, 2, 10}}) {
      b.Interface(
           {uint8_t(number), 0, devices::kClassAudio, devices::kSubclassAudioStreaming, 0x20})
          .Interface(
              {uint8_t(number), 1, devices::kClassAudio, devices::kSubclassAudioStreaming, 0x20})
          .Uac2StreamingGeneral(1, uint8_t(channels), uint8_t(names))
          .Uac2FormatTypeI(3, 24)
          .Endpoint({uint8_t(0x80 | number),
                     devices::kEndpointIsochronous | devices::kSyncAsynchronous, 512, 1});
    }
    split.name = "capture on two interfaces";
    split.device = devices::BuildDeviceDescriptor({});
    split.configurations.push_back(b.Build());
    split.strings.Set(10, u"In L");
    split.strings.Set(11, u"In R");
    split.strings.Set(20, u"Mic");
  }
  struct Case {
    const fx::DescriptorSet* set;
    uint32_t direction;
    uint32_t channel;
    std::u16string expected;
  };
  // For split, channels 0 and 1 take strings 10 and 11 of interface 1, and channel 2 is the first
  // channel of interface 2, so string 20; running on from 10 would have asked for 12. For product
  // the fallback goes by the channel number and not by the device's four channels: 31 still gives
  // Channel 32, and 32 gives an empty text.
  const Case cases[] = {
      {&split, kDirectionCapture, 0, u"In L"},
      {&split, kDirectionCapture, 1, u"In R"},
      {&split, kDirectionCapture, 2, u"Mic"},
      {&named, kDirectionRender, 0, u"Left"},
      {&named, kDirectionRender, 1, u"Right"},
      {&named, kDirectionCapture, 0, u"Mic"},
      {&named, kDirectionCapture, 1, u"Channel 2"},  // string 11 is missing
      {&product, kDirectionRender, 0, u"Channel 1"},
      {&product, kDirectionRender, 31, u"Channel 32"},
      {&product, kDirectionRender, 32, u""},
      {&uac1, kDirectionRender, 1, u"Channel 2"},
      {&late, kDirectionRender, 1, u"Right"},
      {&late, kDirectionRender, 2, u"Channel 3"},
      {&late, kDirectionRender, 3, u"Channel 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set->name + " channel " + std::to_string(c.channel));
    USBAudioDescriptorParser parser;
    Attach(parser, *c.set);
    EXPECT_EQ(Narrow(Text(parser.GetChannelName(0, c.direction, 1, c.channel))),
              Narrow(c.expected));
  }
  USBAudioDescriptorParser parser;
  Attach(parser, split);
  EXPECT_EQ(parser.GetChannelCount(0, kDirectionCapture, 1), 3u);
}

TEST(USBAudioDescriptorParserTest, MidiPortsAndJackNames) {
  // A MIDI OUT jack with two input pins keeps iJack in its last byte (byte 10), not byte 8.
  ConfigurationBuilder b;
  // The OUT jack has two pins of two bytes each from byte 6 on, so iJack is at 6 + 2 x 2 = 10.
  // Byte 8 holds the second source id, 1, which a reader with a fixed offset would take for a
  // string index.
  b.Interface({0, 0, devices::kClassAudio, devices::kSubclassAudioControl, 0})
      .Uac1Header({1})
      .Interface({1, 0, devices::kClassAudio, devices::kSubclassMidiStreaming, 0})
      .MidiHeader()
      .MidiInJack(devices::kJackEmbedded, 1, 5)
      .MidiInJack(devices::kJackExternal, 2)
      .MidiOutJack(devices::kJackEmbedded, 3, {{2, 1}, {1, 1}}, 6)
      .Endpoint({0x01, devices::kEndpointBulk, 64, 0, true})
      .MidiEndpointGeneral({1, 7})  // 7 names no jack: skipped
      .Endpoint({0x81, devices::kEndpointBulk, 64, 0, true})
      .MidiEndpointGeneral({3});
  fx::DescriptorSet set;
  set.device = devices::BuildDeviceDescriptor({});
  set.configurations.push_back(b.Build());
  set.strings.Set(5, u"Synth Out");
  set.strings.Set(6, u"Keys In");
  USBAudioDescriptorParser parser;
  Attach(parser, set);
  // The OUT endpoint lists jacks 1 and 7. An id that leads to no jack makes no port, hence 1 and
  // not 2.
  EXPECT_EQ(parser.GetMidiPortCount(0, kDirectionRender), 1u);
  EXPECT_EQ(parser.GetMidiPortCount(0, kDirectionCapture), 1u);
  EXPECT_EQ(Narrow(Text(parser.GetMidiPortName(0, kDirectionRender, 0))), "Synth Out");
  EXPECT_EQ(Narrow(Text(parser.GetMidiPortName(0, kDirectionCapture, 0))), "Keys In");
  EXPECT_EQ(Narrow(Text(parser.GetMidiPortName(0, kDirectionCapture, 1))), "");

  // A header of another MIDI Streaming revision gives no endpoints and no ports.
  fx::DescriptorSet revision2 = fx::MidiAdapter({.bcdMSC = 0x0200});
  Attach(parser, revision2);
  EXPECT_EQ(parser.GetMidiStreamingCount(0), 1u);
  EXPECT_EQ(parser.GetMidiPortCount(0, kDirectionRender), 0u);
  EXPECT_EQ(parser.GetMidiPortCount(0, kDirectionCapture), 0u);
  EXPECT_EQ(parser.GetMidiEndpointCount(uint32_t(parser.GetMidiStreamingIndex(0, 0)), 0), 0u);
}

// The usable length is the smaller of bLength and the bytes received, less the two header bytes,
// halved and rounded down. Thus 8 gives 3 units, 40 with 6 bytes sent gives 2, 7 gives 2, and 2
// gives 0. With fewer than 2 bytes, or a type other than 3, there is no string, which is a
// different result from an empty one.
TEST(USBAudioDescriptorParserTest, StringDescriptorsAreBoundedByWhatArrived) {
  struct Case {
    const char* what;
    Bytes descriptor;  // as the device sends it
    const char16_t* expected;  // nullptr: no string
  };
  const Case cases[] = {
      {"well formed", {8, 3, 'D', 0, 'J', 0, '1', 0}, u"DJ1"},
      {"bLength beyond the bytes sent", {40, 3, 'D', 0, 'J', 0}, u"DJ"},
      {"odd bLength drops the half unit", {7, 3, 'D', 0, 'J', 0, '1', 0}, u"DJ"},
      {"empty", {2, 3}, u""},
      {"bLength 1", {1, 3, 'D', 0}, nullptr},
      {"not a string descriptor", {6, 2, 'D', 0, 'J', 0}, nullptr},
      {"one byte sent", {6}, nullptr},
      {"nothing sent", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::DescriptorSet set = fx::ProductController();
    set.strings.SetRaw(fx::product::kProductString, c.descriptor);
    // An empty byte list stands for a device that has nothing to send for this index, so the
    // string is taken out altogether rather than stored with no bytes.
    if (c.descriptor.empty()) set.strings.Remove(fx::product::kProductString);
    USBAudioDescriptorParser parser;
    Attach(parser, set);
    PoolString text = parser.GetString(fx::product::kProductString);
    if (c.expected == nullptr) {
      EXPECT_FALSE(text);
      EXPECT_EQ(Text(parser.GetProduct()), u"");  // kept as empty, never null
    } else {
      EXPECT_EQ(Narrow(Text(text)), Narrow(c.expected));
    }
  }
}

// The first GetProduct fetches the string and later calls return the kept text, so a change on the
// device's side stays unseen until the parser is attached again.
TEST(USBAudioDescriptorParserTest, IdentityStringsAreFetchedOnceAndReattachingForgetsThem) {
  fx::DescriptorSet product = fx::ProductController();
  USBAudioDescriptorParser parser;
  Attach(parser, product);
  EXPECT_EQ(Narrow(Text(parser.GetProduct())), "ZAVRO GO +");
  EXPECT_EQ(Narrow(Text(parser.GetManufacturer())), "Corvel DJ");
  EXPECT_EQ(Narrow(Text(parser.GetHardwareId())), "USB\\VID_1F3C&PID_0A27");
  product.strings.Set(fx::product::kProductString, u"changed");
  EXPECT_EQ(Narrow(Text(parser.GetProduct())), "ZAVRO GO +");  // kept

  // Another device's descriptors replace the counts and strings.
  uint32_t productDescriptors = parser.GetDescriptorCount();
  uint32_t productInterfaces = parser.GetInterfaceDescriptorCount();
  fx::DescriptorSet adapter = fx::MidiAdapter();
  Attach(parser, adapter);
  EXPECT_NE(parser.GetDescriptorCount(), productDescriptors);
  EXPECT_NE(parser.GetInterfaceDescriptorCount(), productInterfaces);
  EXPECT_EQ(Narrow(Text(parser.GetProduct())), "MIDI Adapter");
  EXPECT_EQ(Narrow(Text(parser.GetManufacturer())), "");  // iManufacturer 0
  EXPECT_EQ(Narrow(Text(parser.GetHardwareId())), "USB\\VID_1F3C&PID_0B05");
}

TEST(USBAudioDescriptorParserTest, WithoutDescriptorsEveryQueryAnswersNothing) {
  USBAudioDescriptorParser parser;
  EXPECT_EQ(parser.GetDescriptorCount(), 0u);
  EXPECT_EQ(parser.GetConfigurationCount(kConfigurationKindAudio), 0u);
  EXPECT_EQ(parser.FindInterfaceDescriptor(0, 0), -1);
  EXPECT_EQ(parser.GetCollectionInterfaceNumber(0, 0), 255u);
  EXPECT_EQ(parser.GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, 0), -1);
  EXPECT_FALSE(parser.GetString(1));
  EXPECT_EQ(Text(parser.GetProduct()), u"");
  EXPECT_EQ(Narrow(Text(parser.GetHardwareId())), "USB\\VID_0000&PID_0000");
  EXPECT_EQ(parser.GetVendorId(), 0);

  // A configuration set without a device descriptor is not attached either.
  fx::DescriptorSet set = fx::ProductController();
  // Half a pair is accepted with success, yet HasBothDescriptors stays false and the queries find
  // nothing. The status alone does not tell a caller that the parser is usable.
  ASSERT_EQ(parser.SetDescriptors({}, set.Configuration(), nullptr, nullptr, {}), STATUS_SUCCESS);
  EXPECT_FALSE(parser.HasBothDescriptors());
  EXPECT_EQ(parser.GetAudioControlCount(), 0u);
}

TEST(USBAudioDescriptorParserTest, PoolRefusalLeavesTheParserEmpty) {
  fx::DescriptorSet set = fx::ProductController();
  USBAudioDescriptorParser parser;
  // Refusing the second allocation lets the first succeed, so SetDescriptors fails with one buffer
  // already in hand and must still end up holding no descriptors.
  kernel::FailNthAllocation(kDescriptorDataTag, 2);
  EXPECT_EQ(parser.SetDescriptors(set.device, set.Configuration(), nullptr, nullptr, {}),
            STATUS_INSUFFICIENT_RESOURCES);
  // The fault setting lives in the pool and not in the parser, so it is cleared before anything
  // else allocates.
  kernel::ClearPoolFaults();
  EXPECT_FALSE(parser.HasBothDescriptors());
  EXPECT_EQ(parser.GetAudioControlCount(), 0u);
}

}  // namespace
}  // namespace cadrel
