/*
 * Tests the builder that assembles a configuration descriptor set, and the string table that goes
 * with it. Calls append descriptors in order, and Build fills in the lengths, counts and totals
 * that depend on what came later. The damage calls then override such fields on purpose, so that
 * parsers can be given malformed input. Expected offsets are counted by hand from the descriptor
 * sizes, so a change to a chain of calls moves the ones after it.
 */
#include "devices/DescriptorBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "devices/StringTable.h"
#include "platform/usb/LittleEndian.h"

namespace devices {
namespace {

// Start offsets of the descriptors after the configuration descriptor.
std::vector<size_t> Chain(const Bytes& set) {
  std::vector<size_t> offsets;
  // Steps by each descriptor's own bLength. A length below 2 ends the walk, since zero would
  // otherwise repeat the same offset forever.
  for (size_t offset = 9; offset + 2 <= set.size() && set[offset] >= 2; offset += set[offset]) {
    offsets.push_back(offset);
  }
  return offsets;
}

TEST(DescriptorBuilderTest, FillsInLengthsCountsAndTotals) {
  ConfigurationBuilder b({2, 0, 0xC0, 10});
  b.InterfaceAssociation(0, 2, kClassAudio, 0, kProtocolAudio20)
      .Interface({0, 0, kClassAudio, kSubclassAudioControl, kProtocolAudio20})
      .Uac2Header(0x08)
      .Uac2ClockSource(0x29, 0x03, 0x07)
      .Uac2InputTerminal(1, kTerminalUsbStreaming, 0x29, 2)
      .Interface({1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Interface({1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Uac2StreamingGeneral(1, 2, 7)
      .Uac2FormatTypeI(3, 24)
      .Endpoint({0x01, kEndpointIsochronous | kSyncAsynchronous, 42, 1})
      .Uac2EndpointGeneral()
      .Endpoint({0x81, kEndpointIsochronous | kUsageFeedback, 4, 4})
      .Interface({2, 0, kClassAudio, kSubclassMidiStreaming, 0})
      .MidiHeader()
      .MidiInJack(kJackEmbedded, 1, 5)
      .MidiOutJack(kJackEmbedded, 2, {{1, 1}, {1, 2}}, 6)
      .Endpoint({0x02, kEndpointBulk, 64, 0, true})
      .MidiEndpointGeneral({1});
  Bytes set = b.Build();

  EXPECT_EQ(usb::ReadLe16(&set[2]), set.size());
  // Four Interface calls but three interfaces, because settings 0 and 1 of interface 1 count once.
  EXPECT_EQ(set[4], 3);  // interfaces 0, 1, 2
  EXPECT_EQ(set[5], 2);  // bConfigurationValue
  std::vector<size_t> chain = Chain(set);
  ASSERT_FALSE(chain.empty());
  // The last descriptor must end exactly at the end of the set, so no stray bytes follow it.
  EXPECT_EQ(chain.back() + set[chain.back()], set.size());

  // Expected (bLength, type, subtype or field) along the chain.
  struct Step {
    uint8_t length;
    uint8_t type;
  };
  // One entry per builder call, in the same order. The endpoint given `true` takes the 9-byte
  // audio form instead of 7, and the OUT jack with two sources takes 7 + 2 * 2 = 11.
  const std::vector<Step> steps = {{8, 0x0B},  {9, 0x04},  {9, 0x24},  {8, 0x24},  {17, 0x24},
                                   {9, 0x04},  {9, 0x04},  {16, 0x24}, {6, 0x24},  {7, 0x05},
                                   {8, 0x25},  {7, 0x05},  {9, 0x04},  {7, 0x24},  {6, 0x24},
                                   {11, 0x24}, {9, 0x05},  {5, 0x25}};
  ASSERT_EQ(chain.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set[chain[i]], steps[i].length);
    EXPECT_EQ(set[chain[i] + 1], steps[i].type);
  }
  EXPECT_EQ(set[chain[1] + 4], 0);                      // Audio Control: no endpoints
  EXPECT_EQ(set[chain[6] + 4], 2);                      // streaming setting 1: data + feedback
  EXPECT_EQ(usb::ReadLe16(&set[chain[2] + 6]), 9 + 8 + 17);  // AC block: header, clock, terminal
  // The MIDI Streaming block runs up to the next interface.
  EXPECT_EQ(usb::ReadLe16(&set[chain[13] + 5]), 7 + 6 + 11 + 9 + 5);
  EXPECT_EQ(set[chain[15] + 10], 6);                    // MIDI OUT jack: iJack last
  EXPECT_EQ(set[chain[7] + 10], 2);                     // AS_GENERAL bNrChannels
  EXPECT_EQ(set[chain[7] + 15], 7);                     // iChannelNames
}

// Each damage call applies to what was added just before it. The header with three interfaces is 8
// + 3 = 11 bytes until Truncate cuts it to 9, so the next interface starts at 9 + 18 = 27 and the
// format descriptor at 36.
TEST(DescriptorBuilderTest, DeliberateDamageIsWhatItSays) {
  ConfigurationBuilder b;
  b.Interface({0, 0, kClassAudio, kSubclassAudioControl, 0})
      .Uac1Header({1, 2, 3})
      .Truncate(9)
      .ClaimBlockLength(300)
      .Interface({1, 1, kClassAudio, kSubclassAudioStreaming, 0})
      .ClaimEndpointCount(4)
      .Uac1FormatTypeI(2, 2, 16, {44100})
      .ClaimLength(0)
      .ClaimTotalLength(12);
  Bytes set = b.Build();
  EXPECT_EQ(usb::ReadLe16(&set[2]), 12);
  EXPECT_EQ(set[9 + 9], 9);            // header cut to 9 bytes...
  EXPECT_EQ(set[9 + 9 + 7], 3);        // ...still saying bInCollection 3
  EXPECT_EQ(usb::ReadLe16(&set[9 + 9 + 5]), 300);
  EXPECT_EQ(set[9 + 18 + 4], 4);       // claimed endpoints
  // Only the length byte changes; the descriptor keeps its 11 bytes, as the total size below
  // shows.
  EXPECT_EQ(set[9 + 18 + 9], 0);       // claimed bLength
  EXPECT_EQ(set.size(), 9u + 9 + 9 + 9 + 11);

  // Damage needs a descriptor to act on, and Truncate cannot lengthen one: the MIDI header has
  // only 7 bytes.
  EXPECT_THROW(ConfigurationBuilder().ClaimLength(1), std::logic_error);
  EXPECT_THROW(ConfigurationBuilder().MidiHeader().Truncate(9), std::logic_error);
}

TEST(DescriptorBuilderTest, StringTableAnswersLikeADevice) {
  StringTable strings;
  strings.Set(2, u"ZAVRO GO +");
  uint8_t buffer[256] = {};
  // Two header bytes plus ten UTF-16 characters make 2 + 20 = 22.
  ASSERT_EQ(StringTable::Fetch(&strings, 2, buffer, sizeof buffer), 22u);
  EXPECT_EQ(buffer[0], 22);
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(buffer[2], 'Z');
  EXPECT_EQ(strings.Text(2), u"ZAVRO GO +");
  EXPECT_EQ(StringTable::Fetch(&strings, 2, buffer, 4), 4u);  // a short read
  // An index that was not set yields no bytes.
  EXPECT_EQ(StringTable::Fetch(&strings, 9, buffer, sizeof buffer), 0u);
  // Index 0 is the language list and is answered although the test has not set it.
  EXPECT_EQ(strings.Descriptor(0), (Bytes{4, 3, 0x09, 0x04}));  // US English

  strings.Set(3, std::u16string(200, u'x'));  // longer than a descriptor can carry
  // bLength is a single byte and characters take two, so the limit is 2 + 126 * 2 = 254 and the
  // rest of the 200 characters is cut.
  EXPECT_EQ(strings.Descriptor(3)[0], 254);
  // Raw bytes are kept as given, even though this length byte says 7 and only 3 are there.
  strings.SetRaw(4, {7, 3, 'a'});
  EXPECT_EQ(strings.Descriptor(4), (Bytes{7, 3, 'a'}));
}

}  // namespace
}  // namespace devices
