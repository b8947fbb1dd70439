// The views' module tree over a fake engine: values reach the right view, the driver standard
// properties apply them (pending values, clock kinds, clock state, latencies), user choices
// are written as ids 2, 4 and 6 with their types, and pushed-in values are never written back.
#include "panel/views/ViewTree.h"

#include "devicecontrol/LDeviceCommunicationInterfaceT.h"
#include "devicecontrol/LRootModuleEngine.h"
#include "panel/views/DeviceStatus.h"
#include "panel/views/StandardProperties.h"
#include "tests/panel/ViewFakes.h"

namespace ZQ::test {
namespace {

using Descriptor = ParamDescriptorT<VariantFast>;

const std::map<std::u16string, std::string> kStrings = {
    {u"CLOCK_SOURCE_INTERNAL", "Internal"},
    {u"CLOCK_SOURCE_ADAT", "ADAT"},
    {u"CLOCK_SOURCE_SPDIF", "S/PDIF Coax"},
    {u"ATTACHED_STATE_ATTACHED", "Hardware Connected"},
    {u"ATTACHED_STATE_NOT_ATTACHED", "Hardware Not Connected"},
    {u"DRIVER_SERVICE_NOT_RUNNING", "Driver Service Not Running"},
    {u"STREAMING_STATUS_STREAMING", "Streaming"},
    {u"STREAMING_STATUS_NOT_STREAMING", "Not Streaming"},
    {u"SAMPLE_RATE_LABEL_STREAMING", "1"},
    {u"SAMPLE_RATE_LABEL_NOT_STREAMING", "1"},
};

WideString Lookup(const char16_t* id) {
  const auto found = kStrings.find(id);
  return found == kStrings.end() ? WideString() : FromUtf8(found->second);
}

// The views' tree as the controls build it, over fakes.
class ViewTreeTest : public ::testing::Test {
 protected:
  ViewTreeTest() {
    StandardPropertiesParts parts;
    parts.bufferSize = &buffer.model;
    parts.sampleRate = &rate;
    parts.clockSources = &clocks;
    parts.getString = Lookup;
    parts.setSampleRateEnabled = [this](bool on) { rateEnabled = on; };
    parts.setBufferSizeEnabled = [this](bool on) { bufferEnabled = on; };
    parts.showClockExternalAbsent = [this](bool on) { absentShown = on; };
    parts.showClockRateMismatch = [this](bool on) { mismatchShown = on; };
    parts.setLatencies = [this](const WideString& in, const WideString& out, const WideString& sum) {
      latencies = Utf8(in) + " " + Utf8(out) + " " + Utf8(sum);
    };
    properties = StandardPropertiesModule::Create(&engine, std::move(parts));
    device = ViewDevice::Create(properties);
    root = ViewRoot::Create(&engine);
    root->SetDevice(device);
    status = std::make_unique<DeviceStatusModel>(DeviceStatusParts{
        Lookup, [this](const WideString& text, double value) { attached = {Utf8(text), value}; },
        [this](const WideString& text, double value) { streaming = {Utf8(text), value}; },
        [this](const WideString& text) { rateCaption = Utf8(text); },
        [this](bool on) { properties->SetDeviceAttached(on); }});
    root->onAttachedState = [this](bool on) { status->SetAttachedState(on); };
    root->onFatalError = [this] { ++fatal; };
    device->onStreaming = [this](bool on) { status->SetStreaming(on); };
  }

  void Push(int32_t id, const VariantFast& value) { root->HandleValue(Descriptor{id, {}}, value); }

  FakeEngine engine;
  BufferSizeBench buffer;
  FakeSelector rateList;
  SampleRateModel rate{&rateList, nullptr};
  FakeSelector clocks;
  bool rateEnabled = true;
  bool bufferEnabled = true;
  bool absentShown = false;
  bool mismatchShown = false;
  std::string latencies;
  std::pair<std::string, double> attached{"", -1.0};
  std::pair<std::string, double> streaming{"", -1.0};
  std::string rateCaption;
  int fatal = 0;
  RCPtr<StandardPropertiesModule> properties;
  RCPtr<ViewDevice> device;
  RCPtr<ViewRoot> root;
  std::unique_ptr<DeviceStatusModel> status;
};

TEST_F(ViewTreeTest, ValuesReachTheirViews) {
  // One and batch notifications, in batch order: the rate list before the rate it selects.
  VariantFast entries[3];
  const VariantFast items[3][3] = {
      {ArrayOf({Int(0), Int(-1), Double(44100.0), Double(48000.0)}), Int(5), VariantFast()},
      {Double(48000.0), Int(4), VariantFast()},
      {Bool(true), Int(9), VariantFast()}};
  for (int i = 0; i < 3; ++i) entries[i].SetArray(items[i], 3);
  RCPtr<ParamValuesSet> set(new ParamValuesSet);
  set->SetArray(entries, 3);
  root->HandleNotificationParameter(set.Get());
  EXPECT_EQ(rateList.items, (std::vector<std::string>{"44100", "48000"}));
  EXPECT_EQ(rateList.text, "48000");
  EXPECT_EQ(streaming, (std::pair<std::string, double>{"Streaming", 1.0}));
  EXPECT_EQ(rateCaption, "1");

  RCPtr<ParamChange> one(new ParamChange({9, VariantFast()}, Bool(false)));
  root->HandleNotificationParameter(one.Get());
  EXPECT_EQ(streaming, (std::pair<std::string, double>{"Not Streaming", 0.0}));
  root->HandleNotificationParameter(nullptr);

  // Versions, the second status flag, hardware configuration, other built-ins, ids past the
  // twelve and empty values change nothing.
  for (int32_t id : {0, 1, 10, 11, 12, -3, -244}) Push(id, Int(5));
  Push(9, VariantFast());
  Push(2, VariantFast());
  EXPECT_EQ(streaming.first, "Not Streaming");
  EXPECT_TRUE(engine.writes.empty());
}

TEST_F(ViewTreeTest, AttachedStateAndTheFatalError) {
  // Every device control is live only while the device is attached, from the start.
  const auto live = [&] { return std::vector<bool>{clocks.enabled, rateEnabled, bufferEnabled}; };
  EXPECT_EQ(live(), std::vector<bool>(3, false));
  Push(kParamDeviceAttached, Bool(true));
  EXPECT_EQ(attached, (std::pair<std::string, double>{"Hardware Connected", 1.0}));
  EXPECT_EQ(live(), std::vector<bool>(3, true));
  Push(kParamDeviceAttached, Bool(false));
  EXPECT_EQ(attached, (std::pair<std::string, double>{"Hardware Not Connected", 0.0}));
  EXPECT_EQ(live(), std::vector<bool>(3, false));
  // Device status: element 1 is the flag; a malformed status is ignored.
  Push(kParamDeviceStatus, ArrayOf({Int(77), Bool(true)}));
  EXPECT_EQ(attached.second, 1.0);
  Push(kParamDeviceStatus, ArrayOf({Bool(false)}));
  EXPECT_EQ(attached.second, 1.0);
  // Empty attached value: the device list decides between not attached and the fatal error.
  Push(kParamDeviceAttached, VariantFast());
  EXPECT_EQ(attached.second, 0.0);
  EXPECT_EQ(fatal, 0);
  engine.deviceListResult = E_FAIL;
  Push(kParamDeviceAttached, VariantFast());
  EXPECT_EQ(fatal, 1);
}

// While the driver's service is away the attached state reads so, whatever the device
// reports meanwhile, and the device controls are off; back, the state last reported shows.
TEST_F(ViewTreeTest, TheDriverServiceAwayShowsInTheAttachedStateUntilItIsBack) {
  Push(kParamDeviceAttached, Bool(true));
  const auto live = [&] { return std::vector<bool>{clocks.enabled, rateEnabled, bufferEnabled}; };
  status->SetServiceRunning(false);
  EXPECT_EQ(attached, (std::pair<std::string, double>{"Driver Service Not Running", 0.0}));
  EXPECT_EQ(live(), std::vector<bool>(3, false));
  Push(kParamDeviceAttached, Bool(false));
  Push(kParamDeviceAttached, Bool(true));
  EXPECT_EQ(attached.first, "Driver Service Not Running");
  EXPECT_EQ(live(), std::vector<bool>(3, false));
  status->SetServiceRunning(true);
  EXPECT_EQ(attached, (std::pair<std::string, double>{"Hardware Connected", 1.0}));
  EXPECT_EQ(live(), std::vector<bool>(3, true));
}

TEST_F(ViewTreeTest, PendingBufferSizeWaitsForTheRange) {
  Push(2, Int(256));
  EXPECT_EQ(buffer.list.items, std::vector<std::string>{"0"});
  Push(3, ArrayOf({Int(64), Int(4096)}));  // refused: still pending
  Push(3, ArrayOf({Int(64), Int(4096), Int(-1)}));
  EXPECT_EQ(buffer.list.items.size(), 7u);
  EXPECT_EQ(buffer.list.selected, 2);
  Push(2, Int(1024));
  EXPECT_EQ(buffer.list.selected, 4);
  EXPECT_TRUE(buffer.announced.empty());
  EXPECT_TRUE(engine.writes.empty());

  // A pending size of 0 is never applied.
  BufferSizeBench other;
  StandardPropertiesParts parts;
  parts.bufferSize = &other.model;
  const RCPtr<StandardPropertiesModule> module = StandardPropertiesModule::Create(&engine, parts);
  const RCPtr<ViewRoot> otherRoot = ViewRoot::Create(&engine);
  otherRoot->SetDevice(ViewDevice::Create(module));
  otherRoot->HandleValue(Descriptor{3, {}}, ArrayOf({Int(64), Int(4096), Int(-1)}));
  otherRoot->HandleValue(Descriptor{2, {}}, Int(512));
  otherRoot->HandleValue(Descriptor{3, {}}, ArrayOf({Int(128), Int(4096), Int(-1)}));
  EXPECT_EQ(other.model.SizeAtPosition(other.model.CurrentPosition()), 512u);
}

TEST_F(ViewTreeTest, RateListsLockedAndFree) {
  struct Case {
    VariantFast list;
    int32_t selected;
    bool enabled;
    size_t items;
  };
  const Case cases[] = {
      {ArrayOf({Int(1), Int(-1), Double(44100.0), Double(48000.0)}), 1, true, 2},
      {ArrayOf({Int(0), Int(1), Double(44100.0), Double(48000.0)}), 1, false, 2},
      // The engine's default marks "b" as a boolean false: index 0, locked.
      {ArrayOf({Int(0), Bool(false), Double(44100.0), Double(48000.0)}), 0, false, 2},
      // Too short, or a rate that is no number: ignored.
      {ArrayOf({Int(0), Int(-1)}), 0, false, 2},
      {ArrayOf({Int(0), Int(-1), Double(44100.0), ArrayOf({})}), 0, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.list.ToString()));
    Push(5, c.list);
    EXPECT_EQ(rateList.selected, c.selected);
    EXPECT_EQ(rateList.enabled, c.enabled);
    EXPECT_EQ(rateList.items.size(), c.items);
  }
}

TEST_F(ViewTreeTest, ClockSourcesKindsAndPendingIndex) {
  Push(kParamDeviceAttached, Bool(true));
  // An index before the list that fits it: selected when the list arrives, not written back.
  clocks.reportsProgrammaticChanges = true;
  Push(6, Int(1));
  Push(7, ArrayOf({ArrayOf({Int(0), Int(0)}), ArrayOf({Int(ClockKindCode("adto")), Int(1)})}));
  EXPECT_EQ(clocks.items, (std::vector<std::string>{"Internal", "ADAT"}));
  EXPECT_EQ(clocks.selected, 1);
  EXPECT_TRUE(rate.IsFollowingDeviceRate());
  EXPECT_FALSE(rateEnabled);
  EXPECT_TRUE(engine.writes.empty());

  // The device reports the internal clock: the rate choice is free while attached.
  Push(6, Int(0));
  EXPECT_EQ(clocks.selected, 0);
  EXPECT_FALSE(rate.IsFollowingDeviceRate());
  EXPECT_TRUE(rateEnabled);
  EXPECT_TRUE(engine.writes.empty());
  Push(kParamDeviceAttached, Bool(false));
  EXPECT_FALSE(rateEnabled);

  // An unknown kind shows its four characters; a malformed entry reads "????"; an index
  // beyond the list or below it is dropped.
  Push(7, ArrayOf({ArrayOf({Int(ClockKindCode("xyzw")), Int(0)}), Int(3)}));
  EXPECT_EQ(clocks.items, (std::vector<std::string>{"xyzw", "????"}));
  EXPECT_EQ(properties->GetClockKinds().size(), 2u);
  Push(6, Int(2));
  EXPECT_EQ(clocks.selected, 0);
  Push(6, Int(-1));
  EXPECT_EQ(clocks.selected, 0);
}

TEST_F(ViewTreeTest, PendingIndexBeyondTheListIsDropped) {
  Push(6, Int(2));
  Push(7, ArrayOf({ArrayOf({Int(0), Int(0)}), ArrayOf({Int(ClockKindCode("spdf")), Int(1)})}));
  EXPECT_EQ(clocks.items, (std::vector<std::string>{"Internal", "S/PDIF Coax"}));
  EXPECT_EQ(clocks.selected, -1);
}

TEST_F(ViewTreeTest, UserChoicesAreWrittenWithTheirTypes) {
  Push(kParamDeviceAttached, Bool(true));
  Push(3, ArrayOf({Int(64), Int(4096), Int(-1)}));
  Push(5, ArrayOf({Int(0), Int(-1), Double(44100.0), Double(48000.0)}));
  Push(7, ArrayOf({ArrayOf({Int(0), Int(0)}), ArrayOf({Int(ClockKindCode("adto")), Int(1)})}));
  buffer.list.Choose(4);
  rateList.Choose(1);
  clocks.Choose(1);
  ASSERT_EQ(engine.writes.size(), 3u);
  EXPECT_EQ(engine.writes[0].id, 2);
  EXPECT_EQ(engine.writes[0].type, VariantType::Int32);
  EXPECT_EQ(engine.writes[0].value, 1024.0);
  EXPECT_EQ(engine.writes[1].id, 4);
  EXPECT_EQ(engine.writes[1].type, VariantType::Double);
  EXPECT_EQ(engine.writes[1].value, 48000.0);
  EXPECT_EQ(engine.writes[2].id, 6);
  EXPECT_EQ(engine.writes[2].type, VariantType::Int32);
  EXPECT_EQ(engine.writes[2].value, 1.0);
  // The choice changes nothing shown until the device reports it.
  EXPECT_EQ(rateList.text, "44100");
}

TEST_F(ViewTreeTest, EchoOfAPushedValueIsNotWritten) {
  // While id 6 is pushed in, a change of id 6 is its echo; another id is written.
  RCPtr<ViewRoot> echoRoot = root;
  int32_t reportedDuring = 0;
  clocks.onChosen = [&](int32_t index) {
    reportedDuring = echoRoot->ReportParamValue(Descriptor{6, {}}, Int(index), 0);
    echoRoot->ReportParamValue(Descriptor{2, {}}, Int(128), 0);
  };
  clocks.reportsProgrammaticChanges = true;
  Push(7, ArrayOf({ArrayOf({Int(0), Int(0)}), ArrayOf({Int(0), Int(1)})}));
  Push(6, Int(1));
  EXPECT_EQ(reportedDuring, 1);
  ASSERT_EQ(engine.writes.size(), 1u);
  EXPECT_EQ(engine.writes[0].id, 2);
  // Outside a push every change is written, also one with a descriptor's data.
  engine.writes.clear();
  root->ReportParamValue(Descriptor{6, Int(9)}, Int(1), 0);
  EXPECT_EQ(engine.writes.size(), 1u);
}

TEST_F(ViewTreeTest, ClockStateAndLatencies) {
  const std::pair<int32_t, std::pair<bool, bool>> states[] = {
      {0, {true, false}}, {1, {false, false}}, {2, {false, true}}, {3, {false, true}}};
  for (const auto& [state, shown] : states) {
    Push(8, Int(state));
    EXPECT_EQ(absentShown, shown.first) << state;
    EXPECT_EQ(mismatchShown, shown.second) << state;
  }
  engine.values[-244] = Bytes({0x00, 0x01, 0, 0, 0x20, 0x01, 0, 0});  // 256, 288
  Push(4, Double(44100.0));
  EXPECT_EQ(latencies, "0 0 0");  // not attached
  Push(kParamDeviceAttached, Bool(true));
  EXPECT_EQ(latencies, "256 288 544");
  engine.values[-244] = Bytes({1, 2, 3});
  Push(2, Int(64));
  EXPECT_EQ(latencies, "0 0 0");
}

// Every 10 s the check lists the devices: the first of several is connected when the engine
// remembers another (every 2 s from then on), and one alone when the engine remembers none (it
// was plugged after the start).
TEST(DeviceCheckTest, ChecksAndConnectsTheFirstOfSeveralDevicesAndOneThatCameAfterTheStart) {
  struct Case {
    std::vector<int32_t> present;
    int32_t connected;
    ZQRESULT findResult;
    double interval;
    std::vector<std::pair<int32_t, bool>> connects;
  };
  const Case cases[] = {
      {{7}, 7, 0, 10.0, {}},
      {{7, 8}, 7, 0, 2.0, {}},
      {{8, 7}, 7, 0, 2.0, {{8, false}}},
      {{8, 7}, 7, E_FAIL, 10.0, {}},
      {{7}, 0, 0, 10.0, {{7, false}}},
      {{8, 7}, 0, 0, 2.0, {{8, false}}},
      {{}, 0, 0, 10.0, {}},
  };
  for (const Case& c : cases) {
    FakeEngine engine;
    engine.present = c.present;
    engine.connectedId = c.connected;
    engine.findResult = c.findResult;
    DeviceCheck check(&engine);
    check.OnIdle(5.0);
    EXPECT_EQ(engine.findCalls, 0);
    check.OnIdle(10.5);
    EXPECT_EQ(engine.findCalls, 1);
    EXPECT_EQ(check.GetInterval(), c.interval);
    EXPECT_EQ(engine.connects, c.connects);
    check.OnIdle(12.0);
    EXPECT_EQ(engine.findCalls, 1);
    check.OnIdle(10.5 + c.interval + 0.1);
    EXPECT_EQ(engine.findCalls, 2);
  }
}

}  // namespace
}  // namespace ZQ::test
