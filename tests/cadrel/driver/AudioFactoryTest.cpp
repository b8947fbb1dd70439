// The WDM audio filter factories as applications read them: per topology kind the
// categories, nodes, connections, pins and data ranges (with the bridge's name and category
// before and from Vista on), the reference strings and interface values made from the
// group's name, and the rate range taken from the model's list.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "cadrel/driver/AudioFactory.h"
#include "cadrel/driver/ChannelNameTable.h"
#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/FactoryPublishing.h"
#include "platform/kernel/Registry.h"
#include "platform/kernel/Version.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/ks/Guids.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {
namespace {

using ks::KsPinCommunication;
using ks::KsPinDataFlow;
// In a connection this node number stands for the filter itself, so the pin number beside it is a
// filter pin and not a node pin: {kFilter, 1, 0, 1} runs from filter pin 1 to pin 1 of node 0.
constexpr uint32_t kFilter = ks::KSFILTER_NODE;

struct RangeExpect {
  kernel::Guid subFormat;
  kernel::Guid specifier;
};
// One expected pin. An empty range list marks it as a bridge: the test then checks a single analog
// range and skips the audio fields, maximumBits included.
struct PinExpect {
  KsPinDataFlow flow;
  KsPinCommunication communication;
  kernel::Guid category;
  // No value means that the pin must report no name, as the streaming pins do; a bridge is
  // expected with a name GUID.
  std::optional<kernel::Guid> name;
  uint32_t instances;
  std::vector<RangeExpect> ranges;  // audio ranges; a bridge's one analog range is checked apart
  uint32_t maximumBits;
};

// Ranges are compared by index, so the WAVEFORMATEX form has to come before the DirectSound form
// here as on the pin.
const RangeExpect kPcm[] = {{ks::KSDATAFORMAT_SUBTYPE_PCM, ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
                            {ks::KSDATAFORMAT_SUBTYPE_PCM, ks::KSDATAFORMAT_SPECIFIER_DSOUND}};
const RangeExpect kSpdif[] = {{kSubtypeSpdif0092, ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
                              {kSubtypeSpdif0092, ks::KSDATAFORMAT_SPECIFIER_DSOUND},
                              {kSubtypeSpdif0164, ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
                              {kSubtypeSpdif0164, ks::KSDATAFORMAT_SPECIFIER_DSOUND}};

// A pin that a client can open once. It is a sink in both directions, because the client sends it
// requests whether data flows into the filter (render) or out of it (capture).
PinExpect Streaming(KsPinDataFlow flow, std::vector<RangeExpect> ranges, uint32_t maximumBits) {
  return {flow, KsPinCommunication::Sink, ks::KSCATEGORY_AUDIO, std::nullopt, 1, std::move(ranges), maximumBits};
}
// No communication and zero possible instances: a bridge describes the connector and cannot be
// opened by a client.
PinExpect Bridge(KsPinDataFlow flow, const kernel::Guid& category, const kernel::Guid& name) {
  return {flow, KsPinCommunication::None, category, name, 0, {}, 0};
}

class AudioFactoryTest : public DriverFixture {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a plugged
  // device and its context.
  void SetUp() override { ASSERT_EQ(Plug(), STATUS_SUCCESS); }

  // Makes a factory as the refresh does, under the device mutex.
  NTSTATUS Make(const AudioFactoryParams& params, AudioFactoryContext** created = nullptr) {
    // Starts as null and is handed out whatever the status, so a caller can tell a created factory
    // from a group that was passed over with success.
    AudioFactoryContext* made = nullptr;
    ks::AcquireDevice(Device());
    const NTSTATUS status = AudioFactoryContext::Create(Context(), params, &made);
    ks::ReleaseDevice(Device());
    if (created != nullptr) *created = made;
    return status;
  }
};

// Parameters of one group. The multichannel and S/PDIF flags are derived from the key and the
// terminal kind, and for render only, so a capture group keeps both false whatever its kind.
AudioFactoryParams Group(const char16_t* name, uint32_t channels, bool capture, uint32_t key,
                         uint32_t terminalKind = kTerminalLine, uint32_t ddi = kernel::NTDDI_WIN8) {
  AudioFactoryParams params;
  // copy writes at most kFactoryNameCharacters characters and adds no terminator, so a longer name
  // is cut without an error.
  std::u16string(name).copy(params.name, kFactoryNameCharacters);
  params.channelCount = channels;
  params.capture = capture;
  params.terminalKind = terminalKind;
  params.multichannel = !capture && key == kChannelNameMultichannel;
  params.spdifRender = !capture && terminalKind == kTerminalSpdif;
  params.nameGuid = LookupChannelName(key).guid;
  params.ddiVersion = ddi;
  params.minimumRateHz = 44100;
  params.maximumRateHz = 48000;
  return params;
}

// Each case goes the whole way round: it makes a factory, opens the filter by the expected
// reference string and compares what a client reads there with the table.
TEST_F(AudioFactoryTest, EachTopologyKindDescribesItsPinsNodesAndConnections) {
  const kernel::Guid line56 = LookupChannelName(kChannelNameLine12 + 2).guid;
  const kernel::Guid multichannel = LookupChannelName(kChannelNameMultichannel).guid;
  const kernel::Guid spdif = LookupChannelName(kChannelNameSpdif).guid;
  struct Case {
    const char* what;
    AudioFactoryParams params;
    const char16_t* reference;
    std::vector<kernel::Guid> categories;
    std::vector<kernel::Guid> nodes;
    std::vector<ks::KsTopologyConnection> connections;
    std::vector<PinExpect> pins;
  };
  const std::vector<kernel::Guid> capture = {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_CAPTURE};
  const std::vector<kernel::Guid> render = {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_RENDER};
  // In both lists node 0 takes data at its pin 1 and gives it at its pin 0. Capture runs from the
  // bridge, filter pin 1, through the converter to streaming pin 0; render runs from filter pin 0
  // to filter pin 1.
  const std::vector<ks::KsTopologyConnection> captureLine = {{kFilter, 1, 0, 1}, {0, 0, kFilter, 0}};
  const std::vector<ks::KsTopologyConnection> renderLine = {{kFilter, 0, 0, 1}, {0, 0, kFilter, 1}};
  const std::vector<RangeExpect> pcm(std::begin(kPcm), std::end(kPcm));
  // Pins stand in filter order, streaming pins first and the bridge last. Before Vista a bridge
  // carries a fixed name; from Vista on it carries the group's own GUID, and a plain render line
  // also changes its category from speaker to line connector. In the S/PDIF render case two
  // streaming pins each pass through a node of their own into filter pin 2.
  const Case cases[] = {
      {"capture line before Vista",
       Group(u"Line 5/6I", 2, true, kChannelNameLine12 + 2, kTerminalLine, kernel::NTDDI_WS03),
       u"LINE56I", capture, {KSNODETYPE_ADC}, captureLine,
       {Streaming(KsPinDataFlow::Out, pcm, 32),
        Bridge(KsPinDataFlow::In, KSNODETYPE_LINE_CONNECTOR, kCaptureBridgeName)}},
      {"capture line from Vista on: the group's own name",
       Group(u"Line 5/6I", 2, true, kChannelNameLine12 + 2), u"LINE56I", capture, {KSNODETYPE_ADC},
       captureLine,
       {Streaming(KsPinDataFlow::Out, pcm, 32), Bridge(KsPinDataFlow::In, KSNODETYPE_LINE_CONNECTOR, line56)}},
      {"capture S/PDIF is drawn as a capture line",
       Group(u"S/PDIFI", 2, true, kChannelNameSpdif, kTerminalSpdif), u"SPDIFI", capture,
       {KSNODETYPE_ADC}, captureLine,
       {Streaming(KsPinDataFlow::Out, pcm, 32), Bridge(KsPinDataFlow::In, KSNODETYPE_LINE_CONNECTOR, spdif)}},
      {"render line before Vista",
       Group(u"Line 5/6O", 2, false, kChannelNameLine12 + 2, kTerminalLine, kernel::NTDDI_WINXP),
       u"LINE56O", render, {KSNODETYPE_DAC}, renderLine,
       {Streaming(KsPinDataFlow::In, pcm, 32), Bridge(KsPinDataFlow::Out, KSNODETYPE_SPEAKER, kRenderBridgeName)}},
      {"render line from Vista on", Group(u"Line 5/6O", 2, false, kChannelNameLine12 + 2), u"LINE56O",
       render, {KSNODETYPE_DAC}, renderLine,
       {Streaming(KsPinDataFlow::In, pcm, 32), Bridge(KsPinDataFlow::Out, KSNODETYPE_LINE_CONNECTOR, line56)}},
      {"render multichannel: speakers", Group(u"All OutputsO", 4, false, kChannelNameMultichannel),
       u"ALLOUTPUTSO", render, {KSNODETYPE_DAC}, renderLine,
       {Streaming(KsPinDataFlow::In, pcm, 32), Bridge(KsPinDataFlow::Out, KSNODETYPE_SPEAKER, multichannel)}},
      {"render line of kind 3 marked S/PDIF: an S/PDIF bridge",
       [&] {
         // Kind 3 does not make Group set spdifRender, so the flag is set by hand. The flag alone
         // turns the bridge into an S/PDIF interface, while the filter keeps one PCM pin and one
         // node.
         AudioFactoryParams p = Group(u"Line 5/6O", 2, false, kChannelNameLine12 + 2, 3);
         p.spdifRender = true;
         return p;
       }(),
       u"LINE56O", render, {KSNODETYPE_DAC}, renderLine,
       {Streaming(KsPinDataFlow::In, pcm, 32), Bridge(KsPinDataFlow::Out, KSNODETYPE_SPDIF_INTERFACE, line56)}},
      {"render S/PDIF: a PCM and an S/PDIF pin into one bridge",
       Group(u"S/PDIFO", 2, false, kChannelNameSpdif, kTerminalSpdif), u"SPDIFO", render,
       {KSNODETYPE_DAC, KSNODETYPE_SPDIF_INTERFACE},
       {{kFilter, 0, 0, 1}, {0, 0, kFilter, 2}, {kFilter, 1, 1, 1}, {1, 0, kFilter, 2}},
       {Streaming(KsPinDataFlow::In, pcm, 32),
        Streaming(KsPinDataFlow::In, std::vector<RangeExpect>(std::begin(kSpdif), std::end(kSpdif)), 16),
        Bridge(KsPinDataFlow::Out, KSNODETYPE_SPDIF_INTERFACE, spdif)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioFactoryContext* made = nullptr;
    ASSERT_EQ(Make(c.params, &made), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(made->ReferenceString()), c.reference);
    const win32::Handle filter = OpenFilter(c.reference);
    ASSERT_NE(filter, 0u);
    const FilterView view = ReadFilter(Process(), filter);
    EXPECT_EQ(view.categories, c.categories);
    EXPECT_EQ(view.nodes, c.nodes);
    // A differing count ends the test here, because the loop indexes both lists with the same i.
    ASSERT_EQ(view.connections.size(), c.connections.size());
    for (size_t i = 0; i < c.connections.size(); ++i) {
      EXPECT_EQ(memcmp(&view.connections[i], &c.connections[i], sizeof c.connections[i]), 0) << i;
    }
    ASSERT_EQ(view.pins.size(), c.pins.size());
    for (size_t p = 0; p < c.pins.size(); ++p) {
      SCOPED_TRACE(p);
      const PinExpect& expect = c.pins[p];
      const PinView& pin = view.pins[p];
      EXPECT_EQ(pin.flow, expect.flow);
      EXPECT_EQ(pin.communication, expect.communication);
      EXPECT_EQ(pin.category, expect.category);
      EXPECT_EQ(pin.name, expect.name);
      EXPECT_EQ(pin.possibleInstances, expect.instances);
      if (expect.ranges.empty()) {  // a bridge: analog audio, no specifier
        ASSERT_EQ(pin.ranges.size(), 1u);
        ks::KsDataRange range;
        memcpy(&range, pin.ranges[0].data(), sizeof range);
        EXPECT_EQ(range.SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG);
        EXPECT_EQ(range.Specifier, ks::KSDATAFORMAT_SPECIFIER_NONE);
        continue;
      }
      ASSERT_EQ(pin.ranges.size(), expect.ranges.size());
      for (size_t r = 0; r < expect.ranges.size(); ++r) {
        // The size must be exact before the copy below, which reads a whole KsDataRangeAudio from
        // the bytes.
        ASSERT_EQ(pin.ranges[r].size(), sizeof(ks::KsDataRangeAudio));
        ks::KsDataRangeAudio range;
        memcpy(&range, pin.ranges[r].data(), sizeof range);
        EXPECT_EQ(range.DataRange.MajorFormat, ks::KSDATAFORMAT_TYPE_AUDIO);
        EXPECT_EQ(range.DataRange.SubFormat, expect.ranges[r].subFormat);
        EXPECT_EQ(range.DataRange.Specifier, expect.ranges[r].specifier);
        EXPECT_EQ(range.MaximumChannels, c.params.channelCount);
        EXPECT_EQ(range.MinimumBitsPerSample, 16u);
        EXPECT_EQ(range.MaximumBitsPerSample, expect.maximumBits);
        EXPECT_EQ(range.MinimumSampleFrequency, 44100u);
        EXPECT_EQ(range.MaximumSampleFrequency, 48000u);
      }
    }
    EXPECT_EQ(Process().Close(filter), STATUS_SUCCESS);
    // The next case uses the same reference strings: this factory goes.
    ks::AcquireDevice(Device());
    // The filter handle is closed before this, and the factory goes under the same mutex under
    // which Make created it.
    ks::DestroyFilterFactory(made->Factory());
    ks::ReleaseDevice(Device());
  }
}

TEST_F(AudioFactoryTest, NamesBecomeReferenceStringsAndTheInterfacesValues) {
  struct Case {
    const char16_t* name;
    const char16_t* reference;
  };
  const Case cases[] = {
      {u"Line 1/2O", u"LINE12O"},
      {u"line 1/2i", u"LINE12I"},
      {u"mix\u00A0bus_2 O", u"MIX_BUS_2O"},
      {u"\u00DCber-Line O", u"BERLINEO"},  // letters beyond ASCII go
      {u"+++", u""},
      {u"abcdefghijklmnopqrstuvwxyz0123", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},  // 27 characters
  };
  for (const Case& c : cases) {
    char16_t reference[kFactoryNameCharacters + 1];
    MakeReferenceString(c.name, kFactoryNameCharacters, reference);
    EXPECT_EQ(std::u16string(reference), c.reference);
  }

  AudioFactoryParams params = Group(u"mix\u00A0bus 5/6O", 2, false, 4);
  ASSERT_EQ(Make(params), STATUS_SUCCESS);
  // The values go with the factory's first interface, its audio one.
  const std::vector<PublishedInterface> audio = Interfaces(ks::KSCATEGORY_AUDIO);
  // The plugged device's own factories are in the list as well; the one just made is taken from
  // the end.
  const PublishedInterface& published = audio.back();
  EXPECT_EQ(published.referenceString, u"MIX_BUS56O");
  // The friendly name keeps the no-break space and the slash that the reference string has
  // replaced or lost.
  EXPECT_EQ(published.friendlyName, u"mix\u00A0bus 5/6O");
  kernel::ScopedKey key;
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_RENDER).back().referenceString, u"MIX_BUS56O");
  ASSERT_EQ(ks::OpenDeviceInterfaceRegistryKey(published.path, KEY_READ,
                                               key.Receive()),
            STATUS_SUCCESS);
  // The zero fill guarantees an end to the string read below. The 38 characters and their
  // terminator take 78 bytes, which fit behind the 12-byte header.
  uint8_t buffer[128] = {};
  uint32_t length = 0;
  ASSERT_EQ(kernel::QueryValueKey(key.Get(), u"CLSID", KeyValuePartialInformation, buffer, sizeof buffer, &length),
            STATUS_SUCCESS);
  const auto* clsid = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  EXPECT_EQ(clsid->Type, REG_SZ);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(clsid->Data)),
            u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}");

  // A name that leaves no reference string gets no factory; a group of no channels neither.
  const size_t before = Interfaces(ks::KSCATEGORY_AUDIO).size();
  // The two refusals look different to the caller: an unusable name is a failure, while a group of
  // no channels returns success with a null factory. Testing the status alone is therefore not
  // enough before using the pointer.
  AudioFactoryContext* made = nullptr;
  EXPECT_EQ(Make(Group(u"+++", 2, false, 4), &made), kFactoryFailed);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(Make(Group(u"Line 7/8O", 0, false, 5), &made), STATUS_SUCCESS);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_AUDIO).size(), before);
}

// The product with the rate list of the model replaced.
std::vector<uint32_t>& ListedRates() {
  // A function-local static lets the test set the list before the product object exists; the
  // object reads it whenever its rates are asked for.
  static std::vector<uint32_t> rates;
  return rates;
}
class ListedRatesProduct : public QuietProductDevice {
 public:
  using QuietProductDevice::QuietProductDevice;
  // Fills no more than capacity entries but returns the full count, so a result above capacity
  // tells the caller that the list was cut.
  uint32_t GetSampleRateList(uint32_t* rates, uint32_t capacity) override {
    for (uint32_t i = 0; i < ListedRates().size() && i < capacity; ++i) rates[i] = ListedRates()[i];
    return uint32_t(ListedRates().size());
  }
};

TEST_F(AudioFactoryTest, NewFactoriesTakeTheirRateRangeFromTheModelsList) {
  struct Case {
    std::vector<uint32_t> rates;
    uint32_t minimum;
    uint32_t maximum;
  };
  // An empty list gives 44100 for both ends. The third list is unsorted: its first and last
  // entries, 48000 and 44100, are not its limits, so the range has to come from the smallest and
  // largest entry, 32000 and 96000.
  for (const Case& c : {Case{{}, 44100, 44100}, Case{{32000, 44100, 96000}, 32000, 96000},
                       Case{{48000, 96000, 32000, 44100}, 32000, 96000}}) {
    SCOPED_TRACE(c.rates.size());
    // The list has to be in place before Plug, because the factories take their range from it when
    // they are made.
    ListedRates() = c.rates;
    ASSERT_EQ(Plug({}, FactoryOf<ListedRatesProduct>()), STATUS_SUCCESS);
    const win32::Handle filter = OpenFilter(u"LINE12I");
    const FilterView view = ReadFilter(Process(), filter);
    ks::KsDataRangeAudio range;
    memcpy(&range, view.pins[0].ranges[0].data(), sizeof range);
    EXPECT_EQ(range.MinimumSampleFrequency, c.minimum);
    EXPECT_EQ(range.MaximumSampleFrequency, c.maximum);
    EXPECT_EQ(Process().Close(filter), STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace cadrel
