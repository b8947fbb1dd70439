// The WDM MIDI filter factories: which ports pair into one filter (by group id), each kind's
// descriptor as an application reads it, the reference strings made from the port names,
// the data intersection of the MIDI pins, and the factories of the product and of a MIDI
// fixture device after their start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cadrel/driver/DriverGuids.h"
#include "cadrel/driver/FactoryPublishing.h"
#include "cadrel/driver/MidiFactory.h"
#include "platform/ks/Guids.h"
#include "tests/cadrel/driver/DriverFixture.h"

namespace cadrel {
namespace {

using ks::KsPinDataFlow;
// Stands in a connection where a node number would be and means the filter itself, so the number
// beside it is one of the filter's pins.
constexpr uint32_t kFilter = ks::KSFILTER_NODE;

// A position in either list is the port index and the value there is its group id. All ports of
// one direction share one name. The lists must fit the view's arrays, as nothing here checks their
// length.
MidiConfigurationView View(std::vector<int32_t> render, std::vector<int32_t> capture,
                           const char16_t* renderName = u"Out", const char16_t* captureName = u"In") {
  MidiConfigurationView view;
  view.configurationId = 1;
  view.numRenderPorts = uint32_t(render.size());
  view.numCapturePorts = uint32_t(capture.size());
  for (size_t i = 0; i < render.size(); ++i) {
    view.renderGroupIds[i] = render[i];
    view.renderNames[i] = renderName;
  }
  for (size_t i = 0; i < capture.size(); ++i) {
    view.captureGroupIds[i] = capture[i];
    view.captureNames[i] = captureName;
  }
  return view;
}

// Turns the plans into one string, so that a single comparison covers their number, order, kinds
// and port indices. Each entry ends in a space, so the expected strings do too, and no plans give
// an empty string.
std::string Describe(const std::vector<MidiFactoryPlan>& plans) {
  std::string text;
  for (const MidiFactoryPlan& p : plans) {
    // Indexed by the numeric value of the kind, so the words must stay in the order of the enum's
    // values.
    static const char* const kKinds[] = {"capture", "render", "both"};
    text += std::string(kKinds[uint32_t(p.kind)]) + "(" + std::to_string(p.captureIndex) + "," +
            std::to_string(p.renderIndex) + ") ";
  }
  return text;
}

TEST(MidiFactoryPlanTest, PortsOfOneGroupShareAFilterAndDirectPortsGetNone) {
  struct Case {
    const char* what;
    std::vector<int32_t> render;
    std::vector<int32_t> capture;
    const char* plans;  // kind(capture index, render index), in the order they are made
  };
  // The expected order is a walk over the render ports, then the capture ports left without a
  // partner. In the crossed case render port 0 has group 0, which is capture port 1, giving
  // both(1,0); render port 1 then finds capture port 0. A capture port may serve two render ports,
  // but a second capture port of a group already paired gets no filter. Negative ids mark the
  // direct client's ports, and -1 in a plan marks a missing side.
  const Case cases[] = {
      {"one pair", {0}, {0}, "both(0,0) "},
      {"different groups", {0}, {1}, "render(-1,0) capture(0,-1) "},
      {"crossed pairs", {0, 1}, {1, 0}, "both(1,0) both(0,1) "},
      {"two render ports on one capture port", {2, 2}, {2}, "both(0,0) both(0,1) "},
      {"the first capture port of the group", {5}, {5, 5}, "both(0,0) "},
      {"ports for the direct client only", {-1}, {-1}, ""},
      {"a direct port beside a WDM one", {-1, 0}, {0, -2}, "both(0,1) "},
      {"capture ports alone", {}, {3, 4}, "capture(0,-1) capture(1,-1) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MidiFactoryPlan plans[kMaxMidiFactoryPlans];
    // Only the first `count` entries are compared; the rest of the array is not part of the
    // result.
    const uint32_t count = PlanMidiFactories(View(c.render, c.capture), plans, kMaxMidiFactoryPlans);
    EXPECT_EQ(Describe(std::vector<MidiFactoryPlan>(plans, plans + count)), c.plans);
  }
}

class MidiFactoryTest : public DriverFixture {
 protected:
  NTSTATUS Make(const MidiConfigurationView& view, const MidiFactoryPlan& plan) {
    // The factory is created with the KS device held. The status goes through a local so that the
    // device is released on failure as well as on success.
    ks::AcquireDevice(Device());
    const NTSTATUS status = MidiFactoryContext::Create(Context(), view, plan);
    ks::ReleaseDevice(Device());
    return status;
  }
};

TEST_F(MidiFactoryTest, EachKindDescribesItsPinsNodesAndConnections) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  struct PinExpect {
    KsPinDataFlow flow;
    // A bridge pin stands for the wire to the hardware: applications cannot open it, so it is
    // expected to have no communication, no possible instances and no name.
    bool bridge;
    std::optional<kernel::Guid> name;
    std::vector<kernel::Guid> subFormats;
  };
  // Flow is seen from the filter, so a pin that plays takes data In and a pin that records gives
  // data Out.
  const PinExpect midiOut = {KsPinDataFlow::In, false, kMidiRenderPinName, {KSDATAFORMAT_SUBTYPE_MIDI}};
  const PinExpect musicOut = {KsPinDataFlow::In, false, kDirectMusicRenderPinName,
                              {KSDATAFORMAT_SUBTYPE_DIRECTMUSIC}};
  const PinExpect renderBridge = {KsPinDataFlow::Out, true, std::nullopt, {KSDATAFORMAT_SUBTYPE_MIDI_BUS}};
  const PinExpect captureBridge = {KsPinDataFlow::In, true, std::nullopt, {KSDATAFORMAT_SUBTYPE_MIDI_BUS}};
  // The one capture pin offers both forms. Ranges are compared by position, so MIDI has to come
  // before DirectMusic.
  const PinExpect midiIn = {KsPinDataFlow::Out, false, kMidiCapturePinName,
                            {KSDATAFORMAT_SUBTYPE_MIDI, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC}};
  struct Case {
    const char* what;
    MidiFactoryPlan plan;
    // The port name in capitals without its spaces, plus a letter for a one-way filter: "Keys in"
    // becomes KEYSIN and then KEYSINI, "Lights out" becomes LIGHTSOUTO. A filter of both
    // directions takes the render name and no letter.
    const char16_t* reference;
    std::vector<kernel::Guid> categories;
    size_t nodes;
    // Each entry reads from node, from pin, to node, to pin. For render, MIDI pin 0 goes straight
    // to bridge pin 2, while DirectMusic pin 1 enters node 0 at its pin 1 and leaves at its pin 0
    // for the same bridge. The two-way filter adds the path from bridge pin 3 through node 1 to
    // pin 4.
    std::vector<ks::KsTopologyConnection> connections;
    std::vector<PinExpect> pins;
  };
  const Case cases[] = {
      {"capture", {MidiFilterKind::Capture, 0, -1}, u"KEYSINI",
       {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_CAPTURE}, 1,
       {{kFilter, 0, 0, 1}, {0, 0, kFilter, 1}}, {captureBridge, midiIn}},
      {"render", {MidiFilterKind::Render, -1, 0}, u"LIGHTSOUTO",
       {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_RENDER}, 1,
       {{kFilter, 0, kFilter, 2}, {kFilter, 1, 0, 1}, {0, 0, kFilter, 2}}, {midiOut, musicOut, renderBridge}},
      {"both", {MidiFilterKind::Both, 0, 0}, u"LIGHTSOUT",
       {ks::KSCATEGORY_AUDIO, ks::KSCATEGORY_CAPTURE, ks::KSCATEGORY_RENDER}, 2,
       {{kFilter, 0, kFilter, 2}, {kFilter, 1, 0, 1}, {0, 0, kFilter, 2}, {kFilter, 3, 1, 1}, {1, 0, kFilter, 4}},
       {midiOut, musicOut, renderBridge, captureBridge, midiIn}},
  };
  // The plans are written by hand, so this one view serves all three kinds. The two names differ
  // to show which port a filter was named after.
  const MidiConfigurationView view = View({7}, {7}, u"Lights out", u"Keys in");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Make(view, c.plan), STATUS_SUCCESS);
    const win32::Handle filter = OpenFilter(c.reference);
    ASSERT_NE(filter, 0u);
    const FilterView read = ReadFilter(Process(), filter);
    EXPECT_EQ(read.categories, c.categories);
    EXPECT_EQ(read.nodes, std::vector<kernel::Guid>(c.nodes, KSNODETYPE_SYNTHESIZER));
    // The sizes are asserted, not just expected, because the loop indexes both lists.
    ASSERT_EQ(read.connections.size(), c.connections.size());
    for (size_t i = 0; i < c.connections.size(); ++i) {
      EXPECT_EQ(memcmp(&read.connections[i], &c.connections[i], sizeof c.connections[i]), 0) << i;
    }
    ASSERT_EQ(read.pins.size(), c.pins.size());
    for (size_t p = 0; p < c.pins.size(); ++p) {
      SCOPED_TRACE(p);
      const PinView& pin = read.pins[p];
      EXPECT_EQ(pin.flow, c.pins[p].flow);
      EXPECT_EQ(pin.communication, c.pins[p].bridge ? ks::KsPinCommunication::None : ks::KsPinCommunication::Sink);
      EXPECT_EQ(pin.possibleInstances, c.pins[p].bridge ? 0u : 4u);
      EXPECT_EQ(pin.name, c.pins[p].name);
      ASSERT_EQ(pin.ranges.size(), c.pins[p].subFormats.size());
      for (size_t r = 0; r < pin.ranges.size(); ++r) {
        ks::KsDataRange range;
        // The range arrives as raw bytes, so it is copied into a typed variable before its fields
        // are read.
        memcpy(&range, pin.ranges[r].data(), sizeof range);
        EXPECT_EQ(range.MajorFormat, KSDATAFORMAT_TYPE_MUSIC);
        EXPECT_EQ(range.SubFormat, c.pins[p].subFormats[r]);
        EXPECT_EQ(range.Specifier, ks::KSDATAFORMAT_SPECIFIER_NONE);
        // Only the pins an application can open must carry the longer music range; for a bridge
        // the common header is enough.
        if (!c.pins[p].bridge) {
          KsDataRangeMusic music;
          ASSERT_EQ(pin.ranges[r].size(), sizeof music);
          memcpy(&music, pin.ranges[r].data(), sizeof music);
          EXPECT_EQ(music.Technology, KSMUSIC_TECHNOLOGY_PORT);
          // One bit for each of the 16 MIDI channels.
          EXPECT_EQ(music.ChannelMask, 0xFFFFu);
        }
      }
    }
    EXPECT_EQ(Process().Close(filter), STATUS_SUCCESS);
  }
  // The names go with the interfaces.
  std::vector<std::u16string> names;
  // All three kinds are registered under the audio category, so this one list shows every filter
  // made above.
  for (const PublishedInterface& entry : Interfaces(ks::KSCATEGORY_AUDIO)) names.push_back(entry.friendlyName);
  // The filters made by the loop are the newest entries, after those the device published at its
  // start. They follow the order of the cases: the capture name, then the render name twice.
  EXPECT_EQ(std::vector<std::u16string>(names.end() - 3, names.end()),
            (std::vector<std::u16string>{u"Keys in", u"Lights out", u"Lights out"}));
  // A plan without ports makes nothing; a long name keeps 26 characters and the letter.
  EXPECT_EQ(Make(view, {MidiFilterKind::Render, -1, -1}), STATUS_SUCCESS);
  const MidiConfigurationView longName = View({0}, {}, u"abcdefghijklmnopqrstuvwxyz0123");
  ASSERT_EQ(Make(longName, {MidiFilterKind::Render, -1, 0}), STATUS_SUCCESS);
  // The name has 30 characters, 26 letters and 4 digits. The digits are cut before the O is added,
  // so the string has 27. The plan without ports succeeded but published nothing, so the last
  // entry belongs to this filter.
  EXPECT_EQ(Interfaces(ks::KSCATEGORY_RENDER).back().referenceString, u"ABCDEFGHIJKLMNOPQRSTUVWXYZO");
}

TEST_F(MidiFactoryTest, MidiPinsIntersectWithTheCallersOwnFormat) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  const ks::KsDataRange bytes = {sizeof(ks::KsDataRange), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                 KSDATAFORMAT_SUBTYPE_MIDI, ks::KSDATAFORMAT_SPECIFIER_NONE};
  uint8_t answer[64] = {};
  uint32_t size = 0;
  // A size of 0 with no buffer asks for the length: the call reports overflow and writes the 64
  // bytes needed, four 32-bit fields and three GUIDs.
  EXPECT_EQ(IntersectMidiRange(nullptr, nullptr, nullptr, &bytes, &bytes, 0, nullptr, &size),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 64u);
  // A buffer that is there but too short, 32 of 64 bytes, gets a different status from the length
  // query.
  EXPECT_EQ(IntersectMidiRange(nullptr, nullptr, nullptr, &bytes, &bytes, 32, answer, &size),
            STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(IntersectMidiRange(nullptr, nullptr, nullptr, &bytes, &bytes, 64, answer, &size), STATUS_SUCCESS);
  EXPECT_EQ(memcmp(answer, &bytes, sizeof bytes), 0);
  ks::KsDataRange audio = bytes;
  audio.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  audio.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // The buffer is large enough here, so the refusal comes from the caller's audio range and not
  // from the size.
  EXPECT_EQ(IntersectMidiRange(nullptr, nullptr, nullptr, &audio, &bytes, 64, answer, &size),
            STATUS_INVALID_PARAMETER);
}

TEST_F(MidiFactoryTest, EveryStartPublishesTheFactoriesOfTheMidiConfiguration) {
  struct Case {
    const char* what;
    // Without a set, Plug brings up the product itself.
    std::optional<devices::fixtures::DescriptorSet> set;
    std::vector<std::u16string> render;
    std::vector<std::u16string> capture;
  };
  const Case cases[] = {
      {"the product: its port pair in one filter", std::nullopt, {u"ZAVROGO"}, {u"ZAVROGO"}},
      // Its port carries the product's port name too; its spy capture port is the direct
      // client's.
      {"a MIDI adapter", devices::fixtures::MidiAdapter(), {u"ZAVROGO"}, {u"ZAVROGO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Plug(c.set), STATUS_SUCCESS);
    // The MIDI filters among the published ones.
    auto midi = [&](const kernel::Guid& category) {
      std::vector<std::u16string> names;
      for (const PublishedInterface& e : Interfaces(category)) {
        // The category lists hold other filters as well. Each entry's factory is looked up by its
        // reference string, and only those with a MIDI context are kept.
        if (MidiFactoryContext::FromFactory(ks::FilterFactoryFromReferenceString(Device(), e.referenceString))) {
          names.push_back(e.referenceString);
        }
      }
      return names;
    };
    const std::vector<std::u16string> render = midi(ks::KSCATEGORY_RENDER);
    const std::vector<std::u16string> capture = midi(ks::KSCATEGORY_CAPTURE);
    // A one-way filter is registered for its own direction only, so the same string in both lists
    // means one filter that serves both.
    EXPECT_EQ(render, c.render);
    EXPECT_EQ(capture, c.capture);
    // A stop takes them away, the next start makes them again.
    ASSERT_EQ(m_host->Stop(), STATUS_SUCCESS);
    // The lambda queries the interfaces afresh on each call, so the same check works after the
    // stop and after the new start.
    EXPECT_TRUE(midi(ks::KSCATEGORY_RENDER).empty());
    ASSERT_EQ(m_host->Start(), STATUS_SUCCESS);
    EXPECT_EQ(midi(ks::KSCATEGORY_RENDER), c.render);
  }
}

}  // namespace
}  // namespace cadrel
