/*
 * Tests the driver's channel names in two stages: first the table and its lookups in both
 * directions, then the registry keys made from it. The published text is parsed into entries whose
 * position must equal their key, and the table is compared with them field by field. The registry
 * tests then take LookupChannelName as the expected value, so they rest on the table tests having
 * passed. GuidText serves both stages, giving the text to compare in the first and the subkey name
 * in the second.
 */
#include "cadrel/driver/ChannelNameTable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cadrel/driver/MediaCategoryNames.h"
#include "platform/kernel/Registry.h"
#include "platform/registry/MachineState.h"

namespace cadrel {
namespace {

// The table as published, one entry per line: key, GUID in registry form, name. Kept apart
// from the binary table in the driver so that a slip in either shows up here.
constexpr char kPublishedTable[] = R"(
0 {00000000-0000-0000-0000-000000000000} INVALID
1 {6E7982E0-055C-4684-808A-6E481F5FA041} Multichannel
2 {6E7982E1-055C-4684-808A-6E481F5FA041} Line 1/2
3 {6E7982E2-055C-4684-808A-6E481F5FA041} Line 3/4
4 {6E7982E3-055C-4684-808A-6E481F5FA041} Line 5/6
5 {6E7982E4-055C-4684-808A-6E481F5FA041} Line 7/8
6 {6E7982EC-055C-4684-808A-6E481F5FA041} Line 9/10
7 {6E7982F0-055C-4684-808A-6E481F5FA041} Line 01/02
8 {6E7982F1-055C-4684-808A-6E481F5FA041} Line 03/04
9 {6E7982F2-055C-4684-808A-6E481F5FA041} Line 05/06
10 {6E7982F3-055C-4684-808A-6E481F5FA041} Line 07/08
11 {6E7982F4-055C-4684-808A-6E481F5FA041} Line 09/10
12 {6E7982ED-055C-4684-808A-6E481F5FA041} Line 11/12
13 {6E7982EE-055C-4684-808A-6E481F5FA041} Line 13/14
14 {6E7982EF-055C-4684-808A-6E481F5FA041} Line 15/16
15 {6E7982F4-055C-4684-808A-6E481F5FA042} Line 17/18
16 {6E7982ED-055C-4684-808A-6E481F5FA042} Line 19/20
17 {6E7982EE-055C-4684-808A-6E481F5FA042} Line 21/22
18 {6E7982EF-055C-4684-808A-6E481F5FA042} Line 23/24
19 {6E7982E5-055C-4684-808A-6E481F5FA041} ADAT
20 {6E7982E6-055C-4684-808A-6E481F5FA041} S/PDIF
21 {6E7982E7-055C-4684-808A-6E481F5FA041} Monitor
22 {6E7982E8-055C-4684-808A-6E481F5FA041} ADAT (1)
23 {6E7982E9-055C-4684-808A-6E481F5FA041} ADAT (2)
24 {6E7982EA-055C-4684-808A-6E481F5FA041} ADAT (3)
25 {6E7982EB-055C-4684-808A-6E481F5FA041} ADAT (4)
26 {6E7982EB-155C-4684-808A-6E481F5FA041} Output
27 {6E7982EB-255C-4684-808A-6E481F5FA041} Input
28 {6E7982E0-2550-4684-808A-6E481F5FA041} Reamp Out 1/2
29 {6E7982E1-2550-4684-808A-6E481F5FA041} Main Out 1/2
30 {6E7982E2-2550-4684-808A-6E481F5FA041} Guitar In
31 {6E7982E3-2550-4684-808A-6E481F5FA041} Mic In
32 {6E7982E4-2550-4684-808A-6E481F5FA041} Rig In
33 {6E7982E5-2550-4684-808A-6E481F5FA041} Line In
34 {39EFF344-D8D4-4385-9813-718A92D51189} Record (L/R)
35 {0885EC73-1B81-49AD-9DD0-41551D616EBC} Send 1 (L/R)
36 {D795CA2F-8BB3-423A-870D-CEAEF151615A} Send 2 (L/R)
37 {42232687-5326-49C4-8144-ADDF6866B3F5} Deck 1 (L/R)
38 {0C2ED73E-5BB9-4460-986F-C613796EBAD8} Deck 2 (L/R)
39 {CC8F33A2-1391-4B1F-A3D0-E9C3D20BCFD0} Deck 3 (L/R)
40 {5F2D3BB5-BE7F-4E34-8F77-47DC6E86E915} Deck 4 (L/R)
41 {BA443F9A-A3AF-4B77-A158-13460486E471} Sampler (L/R)
42 {B6A82F7E-B01A-4690-972D-A60B0736F406} Return (L/R)
43 {D14C6924-D294-4615-8FF6-08D151069BE9} MICROPHONE
44 {E571B392-9F2D-438B-A91F-EB4CCD623F27} MAIN / SPEAKERS
45 {06DD6814-A7D3-4CAC-8704-1E67095B6CD9} HEADPHONE
)";

// Both strings are UTF-16 so that they compare directly with the driver's text. The guid keeps its
// braces.
struct PublishedEntry {
  uint32_t key;
  std::u16string guid;
  std::u16string name;
};

// Converts unit by unit, which is correct only while the published text stays ASCII.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Splits at the first space and the first closing brace, so a name may itself contain spaces, as
// "MAIN / SPEAKERS" does.
std::vector<PublishedEntry> ReadPublishedTable() {
  std::vector<PublishedEntry> entries;
  std::istringstream lines(kPublishedTable);
  std::string line;
  while (std::getline(lines, line)) {
    // The raw string begins with a line break, so the first line read is empty.
    if (line.empty()) continue;
    size_t space = line.find(' ');
    size_t close = line.find('}');
    // For "1 {6E79...A041} Multichannel", space is 1 and close is 39: the GUID is the 38
    // characters from index 2, braces included, and the name starts at 41, past the brace and the
    // space after it.
    entries.push_back({uint32_t(std::stoul(line.substr(0, space))),
                       Widen(line.substr(space + 1, close - space)), Widen(line.substr(close + 2))});
  }
  return entries;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. Callers compare the
// text exactly, so the braces and upper-case hex digits matter.
std::u16string GuidText(const kernel::Guid& guid) {
  char16_t text[kGuidTextCapacity];
  EXPECT_EQ(FormatGuidText(guid, text, kGuidTextCapacity), STATUS_SUCCESS);
  return text;
}

TEST(ChannelNameTableTest, EveryEntryMatchesThePublishedTable) {
  std::vector<PublishedEntry> published = ReadPublishedTable();
  // Must stop the test on a mismatch, since the loop indexes published by key up to
  // kChannelNameCount.
  ASSERT_EQ(published.size(), kChannelNameCount);
  for (uint32_t key = 0; key < kChannelNameCount; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    // A line dropped from or swapped in the text stops here, before the wrong pair is compared.
    ASSERT_EQ(published[key].key, key);
    const ChannelName& entry = LookupChannelName(key);
    EXPECT_EQ(GuidText(entry.guid), published[key].guid) << Narrow(published[key].guid);
    EXPECT_EQ(std::u16string(entry.name), published[key].name) << Narrow(published[key].name);
    // No two entries share a GUID, so the search from the top finds each entry's own key.
    EXPECT_EQ(FindChannelNameKey(entry.guid), key == 0 ? kChannelNameInvalid : key);
  }
}

TEST(ChannelNameTableTest, LookupsOutsideTheTableGiveTheInvalidEntry) {
  EXPECT_EQ(std::u16string(LookupChannelName(kChannelNameCount).name), u"INVALID");
  EXPECT_EQ(std::u16string(LookupChannelName(UINT32_MAX).name), u"INVALID");
  kernel::Guid unknown = LookupChannelName(kChannelNameMultichannel).guid;
  // Inverts only the last byte, so 41 becomes BE, an ending that no published GUID has. The search
  // must therefore compare all the way to the end, as it must to tell key 11 from key 15.
  unknown.Data4[7] ^= 0xFF;
  EXPECT_EQ(FindChannelNameKey(unknown), kChannelNameInvalid);
  // One unit short must be refused, while GuidText shows that the full capacity is enough.
  char16_t small[kGuidTextCapacity - 1];
  EXPECT_EQ(FormatGuidText(unknown, small, kGuidTextCapacity - 1), STATUS_BUFFER_TOO_SMALL);
}

// gtest builds a new fixture for each test, so m_store is constructed before each body and
// destroyed after it.
class MediaCategoryNamesTest : public ::testing::Test {
 protected:
  static constexpr std::u16string_view kCategories =
      u"System\\CurrentControlSet\\Control\\MediaCategories";
  registry::ScopedTemporaryStore m_store;
};

TEST_F(MediaCategoryNamesTest, EveryNamedEntryIsRegisteredUnderItsGuid) {
  // The parent key has to exist first: without it nothing is registered, as the last test shows.
  ASSERT_EQ(registry::MachineStore().CreateKey(registry::Root::LocalMachine, kCategories,
                                               registry::View::Bits64,
                                               registry::CreateMode::AllComponents, nullptr),
            registry::Status::Ok);
  // Keys 0 to 45 make 46 entries, so 45 are expected.
  EXPECT_EQ(RegisterMediaCategoryNames(), kChannelNameCount - 1);

  std::vector<std::u16string> keys;
  ASSERT_EQ(registry::MachineStore().EnumSubKeys(registry::Root::LocalMachine, kCategories,
                                                 registry::View::Bits64, &keys),
            registry::Status::Ok);
  EXPECT_EQ(keys.size(), kChannelNameCount - 1);  // "INVALID" is not registered
  // Samples the table, including its last key. The suffix in 45u matters because a braced list in
  // a range-for needs elements of one type.
  for (uint32_t key : {kChannelNameMultichannel, kChannelNameLine12, 45u}) {
    const ChannelName& entry = LookupChannelName(key);
    std::vector<registry::Value> values;
    ASSERT_EQ(registry::MachineStore().EnumValues(
                  registry::Root::LocalMachine,
                  std::u16string(kCategories) + u"\\" + GuidText(entry.guid),
                  registry::View::Bits64, &values),
              registry::Status::Ok);
    // Guards the indexing below, which also expects Name to be enumerated before Display.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, u"Name");
    EXPECT_EQ(values[0].type, REG_SZ);
    std::u16string name(entry.name);
    // Sizes are in bytes: "Multichannel" has 12 characters, so (12 + 1) * 2 = 26.
    EXPECT_EQ(values[0].data.size(), (name.size() + 1) * 2);  // the NUL is part of the value
    EXPECT_EQ(values[1].name, u"Display");
    EXPECT_EQ(values[1].type, REG_DWORD);
    // Four zero bytes, a DWORD of 0. The parentheses matter: braces would make a vector of the two
    // bytes 4 and 0.
    EXPECT_EQ(values[1].data, std::vector<uint8_t>(4, 0));
  }
}

// The categories key is deliberately not created here, so the call must return a count of 0.
TEST_F(MediaCategoryNamesTest, AMissingSystemKeyIsNotAnError) {
  EXPECT_EQ(RegisterMediaCategoryNames(), 0u);
}

}  // namespace
}  // namespace cadrel
