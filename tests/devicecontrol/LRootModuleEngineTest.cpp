// LRootModuleEngineTest.cpp: the root-module engine over a communication object without a
// library, its loop on a virtual clock whose pauses the test hands out one at a time: wait
// passes and full searches, device-list changes, connecting with retry and reconnecting,
// a device that goes away, the forms of the value notifications, change requests and the
// request throttle.
#include "devicecontrol/LRootModuleEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/devicecontrol/FakeCommunication.h"
#include "zq/notification/NotificationCenterManager.h"

namespace ZQ {
namespace {

using State = LRootModuleEngine::DeviceConnectionState;
using Answer = FakeCommunication::SearchAnswer;

// The loop's clock: every pause is logged, then waits until the test allows one (or the loop
// is asked to stop), and moves the virtual time on by its length.
class Pacer {
 public:
  void Pause(uint32_t ms, FakeCommunication& log, const std::function<bool()>& stopped) {
    log.Log("sleep " + std::to_string(ms));
    std::unique_lock<std::mutex> held(m_lock);
    while (m_allowed == 0 && !stopped()) m_wake.wait_for(held, std::chrono::milliseconds(1));
    if (m_allowed > 0) --m_allowed;
    now += ms;
  }
  void Allow(int pauses) {
    std::lock_guard<std::mutex> held(m_lock);
    m_allowed += pauses;
    m_wake.notify_all();
  }
  std::atomic<uint32_t> now{100000};

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  int m_allowed = 0;
};

class TestEngine : public LRootModuleEngine {
 public:
  TestEngine(const RCPtr<FakeCommunication>& fake, Pacer& pacer)
      : LRootModuleEngine(EngineTiming{[&pacer] { return pacer.now.load(); },
                                       [this, &pacer](uint32_t ms) {
                                         pacer.Pause(ms, *m_fake, [this] { return IsStopRequested(); });
                                       }}),
        m_fake(fake) {}
  // The pause uses this object: the loop ends before it goes.
  ~TestEngine() override { Shutdown(); }
  using LRootModuleEngine::IsWorkerRunning;
  using LRootModuleEngine::StopWorker;
  using LRootModuleEngine::Root;
  // Called on the posting thread before each post of values goes out.
  std::function<void()> beforePost;
  void PostParamModuleStateChanges(const ParamValueArray& values) override {
    if (beforePost) beforePost();
    LRootModuleEngine::PostParamModuleStateChanges(values);
  }

 protected:
  RCPtr<LDeviceCommunicationBase> CreateDeviceCommunication() override { return m_fake; }

 private:
  RCPtr<FakeCommunication> m_fake;
};

// Keeps what the application centre delivers.
class Collector : public LNotificationClient {
 public:
  struct Entry {
    NotificationID id;
    ConstRCPtr<LRefCountedObject> parameter;
  };
  NHRESULT OnNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override {
    entries.push_back({notification->GetID(), notification->GetParameter()});
    return NH_HANDLED;
  }
  std::vector<Entry> entries;
};

class LRootModuleEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    m_collector = new Collector;
    for (const char16_t* name : {NID_DEVICE_CONNECTION_STATE_CHANGE, NID_REMOTE_DEVICE_LIST_CHANGE,
                                 NID_PARAM_MODULE_STATE_CHANGE}) {
      m_collector->RegisterForNotification(GetAppNotificationCenter(), name);
    }
  }
  void TearDown() override {
    m_engine = nullptr;  // stops the loop
    m_collector->UnregisterFromAllNotifications();
    m_collector = nullptr;
    LNotificationCenterManager::ReleaseInstance();
  }

  void Initialize() {
    m_engine = new TestEngine(m_fake, m_pacer);
    m_engine->Initialize(0);
    Delivered();
    m_fake->TakeLog();
  }
  // Connects device 1, present; the loop then runs (search off) and stops in its first pause.
  void Connect() {
    m_fake->presentDevices = {1};
    ASSERT_EQ(m_engine->ConnectDevice(FakeCommunication::Device(1), false), S_OK);
    ASSERT_TRUE(m_fake->WaitForLog(1 + 6 + 1));  // disconnect, the connect sequence, a pause
    EXPECT_EQ(m_fake->TakeLog().back(), "sleep 1500");
    EXPECT_EQ(States(), std::vector<State>{State::Connected});
  }
  // What the centre delivers now.
  std::vector<Collector::Entry> Delivered() {
    // What a handler posts while it runs is delivered by a later pass.
    while (LNotificationCenterManager::GetInstance()->ProcessNotifications(false)) {
    }
    std::vector<Collector::Entry> entries;
    entries.swap(m_collector->entries);
    return entries;
  }
  static bool Is(const Collector::Entry& entry, const char16_t* name) {
    return entry.id == LNotification::GetNotificationID(name);
  }
  std::vector<State> States() {
    std::vector<State> states;
    for (const Collector::Entry& entry : Delivered()) {
      if (!Is(entry, NID_DEVICE_CONNECTION_STATE_CHANGE)) continue;
      states.push_back(dynamic_cast<const LHolder<State>&>(*entry.parameter).GetValue());
    }
    return states;
  }
  void WaitForLog(size_t lines) { ASSERT_TRUE(m_fake->WaitForLog(lines)) << lines << " lines"; }
  static std::vector<std::string> Lines(std::initializer_list<std::pair<const char*, int>> runs) {
    std::vector<std::string> lines;
    for (const auto& [line, count] : runs) lines.insert(lines.end(), size_t(count), line);
    return lines;
  }

  RCPtr<FakeCommunication> m_fake{new FakeCommunication};
  Pacer m_pacer;
  RCPtr<Collector> m_collector;
  RCPtr<TestEngine> m_engine;
};

TEST_F(LRootModuleEngineTest, InitializePostsEveryValueAndConnectsTheFirstDeviceFound) {
  m_fake->foundDevices = {7, 8};
  m_engine = new TestEngine(m_fake, m_pacer);
  m_engine->Initialize(0);
  EXPECT_EQ(m_fake->TakeLog(), (std::vector<std::string>{"open", "find", "disconnect", "disconnect", "connect 7",
                                                         "get -11", "ranges 0 12", "get -3",
                                                         "request -8 device key"}));
  const std::vector<Collector::Entry> delivered = Delivered();
  ASSERT_EQ(delivered.size(), 2u);
  const auto* all = dynamic_cast<const ParamValuesSet*>(delivered[0].parameter.Get());
  ASSERT_NE(all, nullptr) << "the 12 values in one set";
  ASSERT_EQ(all->GetArrayCount(), 12u);
  EXPECT_EQ(all->GetItem(2).GetItem(0).GetInt32(), 256);
  EXPECT_EQ(all->GetItem(2).GetItem(1).GetInt32(), 2);
  EXPECT_EQ(dynamic_cast<const LHolder<State>&>(*delivered[1].parameter).GetValue(), State::Connected);
  EXPECT_FALSE(m_engine->IsWorkerRunning()) << "device 7 is not present: nothing to watch";

  // A library that does not open is no failure: the engine answers from the defaults.
  m_fake = new FakeCommunication;
  m_fake->openResult = E_FAIL;
  m_fake->foundDevices = {7};
  m_engine = new TestEngine(m_fake, m_pacer);
  m_engine->Initialize(0);
  EXPECT_EQ(m_fake->TakeLog(), std::vector<std::string>{"open"});
  VariantFast value;
  EXPECT_EQ(m_engine->GetParamValue({4, VariantFast()}, value), S_OK);
  EXPECT_EQ(value.GetDouble(), 44100.0);
}

TEST_F(LRootModuleEngineTest, EightWaitPassesAlternateWithAFullSearchAndListChangesArePosted) {
  Initialize();
  {
    std::lock_guard<std::mutex> held(m_fake->Lock());
    m_fake->searches = {Answer{1, {1, 2}}, Answer{0, {2, 1}}, Answer{0, {3}}};
  }
  ASSERT_EQ(m_engine->SetDeviceSearchEnabled(true), S_OK);
  constexpr int kConnect = 7;  // the first list's first device, found while nothing is connected
  WaitForLog(1 + 8 + 1 + kConnect + 1);
  {
    std::lock_guard<std::mutex> held(m_fake->Lock());
    m_fake->waits = {Answer{0, {3}}};  // the first wait pass after the next search sees device 3 only
  }
  m_pacer.Allow(1);  // the first search answered 1: the next pass searches again
  WaitForLog(1 + 8 + 1 + kConnect + 1 + 2);
  m_pacer.Allow(1);
  WaitForLog(1 + 8 + 1 + kConnect + 1 + 2 + 8 + 2);
  EXPECT_EQ(m_fake->TakeLog(), Lines({{"wait 0", 1},
                                      {"wait 1500", 8},
                                      {"search", 1},
                                      {"disconnect", 2},
                                      {"connect 1", 1},
                                      {"get -11", 1},
                                      {"ranges 0 12", 1},
                                      {"get -3", 1},
                                      {"request -8 device key", 1},
                                      {"sleep 1500", 1},
                                      {"search", 1},
                                      {"sleep 1500", 1},
                                      {"wait 1500", 8},
                                      {"search", 1},
                                      {"sleep 1500", 1}}));
  // Found 2; the same two in another order; a wait pass saw a change to one; the last search
  // found that one again and posted nothing.
  std::vector<unsigned int> counts;
  for (const Collector::Entry& entry : Delivered()) {
    if (!Is(entry, NID_REMOTE_DEVICE_LIST_CHANGE)) continue;
    counts.push_back(dynamic_cast<const LHolder<unsigned int>&>(*entry.parameter).GetValue());
  }
  EXPECT_EQ(counts, (std::vector<unsigned int>{2, 2, 1}));
  Array<VariantBase> list;
  ASSERT_EQ(m_engine->GetDeviceList(list), S_OK);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetAt(0).GetInt32(), 3);
}

// A device that appears while nothing is connected is connected, as the first device found
// at start-up is: plugged after the start, and plugged after the connected one went. One that
// appears beside a connected device is not.
TEST_F(LRootModuleEngineTest, ADeviceThatAppearsWhileNothingIsConnectedIsConnected) {
  Initialize();
  {
    std::lock_guard<std::mutex> held(m_fake->Lock());
    m_fake->presentDevices = {5};
    m_fake->waits = {Answer{1, {}}, Answer{0, {5}}};  // the probe finds nothing; the first pass 5
    m_fake->searches = {Answer{0, {5, 6}}};
  }
  constexpr int kConnect = 7;  // disconnects, the connect, its requests
  ASSERT_EQ(m_engine->SetDeviceSearchEnabled(true), S_OK);
  WaitForLog(1 + 1 + kConnect + 7 + 2);  // the probe, a wait pass, the connect, passes, a search
  std::vector<std::string> log = m_fake->TakeLog();
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2 + kConnect),
            Lines({{"wait 0", 1}, {"wait 1500", 1}, {"disconnect", 2}, {"connect 5", 1}, {"get -11", 1},
                   {"ranges 0 12", 1}, {"get -3", 1}, {"request -8 device key", 1}}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "connect 6"), 0) << "device 6 came beside a connected one";
  EXPECT_EQ(States(), std::vector<State>{State::Connected});

  // Device 5 goes; device 6 alone is found: connected in its turn.
  {
    std::lock_guard<std::mutex> held(m_fake->Lock());
    m_fake->presentDevices = {6};
    m_fake->connected = false;
    m_fake->waits = {Answer{0, {6}}};
  }
  m_pacer.Allow(1);
  WaitForLog(1 + kConnect);
  log = m_fake->TakeLog();
  EXPECT_EQ(log.at(3), "connect 6");
  EXPECT_EQ(States(), (std::vector<State>{State::Disconnected, State::Connected}));
  VariantBase connected;
  m_engine->GetConnectedDeviceId(connected);
  EXPECT_EQ(connected.GetInt32(), 6);
}

TEST_F(LRootModuleEngineTest, AFailedProbeKeepsTheSearchOff) {
  Initialize();
  m_fake->waits = {Answer{-3, {}}};
  EXPECT_EQ(m_engine->SetDeviceSearchEnabled(true), -3);
  EXPECT_EQ(m_engine->SetDeviceSearchEnabled(true), -3) << "the probe is not taken again";
  EXPECT_EQ(m_fake->TakeLog(), std::vector<std::string>{"wait 0"});
  EXPECT_FALSE(m_engine->IsWorkerRunning());
}

TEST_F(LRootModuleEngineTest, ARetriedConnectIsCompletedByTheLoopAndAnAbsentDeviceIsNotRetried) {
  Initialize();
  VariantFast rate;
  rate.SetDouble(48000.0);
  EXPECT_EQ(m_engine->SetParamValue({4, VariantFast()}, rate), E_FAIL) << "not connected";

  m_fake->presentDevices = {1};
  m_fake->connectResults = {-5};
  EXPECT_EQ(m_engine->ConnectDevice(FakeCommunication::Device(1), true), -5);
  WaitForLog(1 + 2 + 6 + 1);  // disconnect; the refused connect; the loop's connect; a pause
  EXPECT_EQ(States(), (std::vector<State>{State::ConnectPending, State::Connected}));
  EXPECT_EQ(m_engine->GetDeviceConnectionState(), State::Connected);
  m_fake->TakeLog();
  EXPECT_EQ(m_engine->SetParamValue({4, VariantFast()}, rate), S_OK);
  EXPECT_EQ(m_fake->TakeLog(), (std::vector<std::string>{"set 4 48000", "request 4 empty"}));

  // Device 2 is absent: no retry; with the search off the loop is asked to end.
  m_fake->connectResults = {-5};
  EXPECT_EQ(m_engine->ConnectDevice(FakeCommunication::Device(2), true), -5);
  EXPECT_EQ(States(), std::vector<State>{State::Disconnected});
  EXPECT_TRUE(m_engine->StopWorker());
  VariantBase connected = FakeCommunication::Device(9);
  m_engine->GetConnectedDeviceId(connected);
  EXPECT_TRUE(connected.IsEmpty());
}

// A device refused for its interface version is not connected: the engine does not show it
// Connected, and a write to it fails without reaching the device or the cache.
TEST_F(LRootModuleEngineTest, ADeviceRefusedForItsInterfaceIsNotConnectedAndTakesNoWrite) {
  Initialize();
  m_fake->presentDevices = {1};
  m_fake->interfaceVersion = 2;
  EXPECT_EQ(m_engine->ConnectDevice(FakeCommunication::Device(1), false), E_INVALIDARG);
  EXPECT_EQ(m_engine->GetDeviceConnectionState(), State::Disconnected);
  EXPECT_TRUE(States().empty());
  m_fake->TakeLog();
  VariantFast rate;
  rate.SetDouble(96000.0);
  EXPECT_EQ(m_engine->SetParamValue({4, VariantFast()}, rate), E_FAIL);
  EXPECT_TRUE(m_fake->TakeLog().empty());
  VariantFast value;
  EXPECT_EQ(m_engine->GetParamValue({4, VariantFast()}, value), S_OK);
  EXPECT_EQ(value.GetDouble(), 44100.0);
  EXPECT_TRUE(Delivered().empty());

  // Also when the library goes on calling the refused device connected.
  m_fake->keepsConnection = true;
  EXPECT_EQ(m_engine->ConnectDevice(FakeCommunication::Device(1), false), E_INVALIDARG);
  EXPECT_TRUE(m_fake->IsDeviceConnected(true, 500));
  EXPECT_EQ(m_engine->GetDeviceConnectionState(), State::Disconnected);
  EXPECT_EQ(m_engine->SetParamValue({4, VariantFast()}, rate), E_FAIL);
}

TEST_F(LRootModuleEngineTest, ALostConnectionIsReconnectedWithAutoConnectAndAGoneDeviceIsDisconnected) {
  Initialize();
  Connect();
  m_engine->SetAutoConnect(true);
  {
    std::lock_guard<std::mutex> held(m_fake->Lock());
    m_fake->connected = false;  // the connection drops; the device stays
  }
  m_pacer.Allow(1);
  WaitForLog(6 + 1);  // the reconnect's sequence, a pause
  EXPECT_EQ(States(), (std::vector<State>{State::DeviceAvailable, State::Connected}));
  m_fake->TakeLog();

  {
    std::lock_guard<std::mutex> held(m_fake->Lock());
    m_fake->presentDevices.clear();  // unplugged
    m_fake->connected = false;
  }
  m_pacer.Allow(1);
  WaitForLog(1);
  EXPECT_EQ(States(), std::vector<State>{State::Disconnected});
  EXPECT_EQ(m_fake->TakeLog(), std::vector<std::string>{"sleep 1500"}) << "no reconnect to a gone device";
}

// A value written while the engine publishes the values it read is posted after them, never
// before, so the last value a view is given is the one in effect. The write is made on another
// thread from inside the publication, between its read and its post: it waits for the root
// lock the publication holds (the observer tells the test so), where it used to go through
// whole and post the new value before the publication posted the old one.
TEST_F(LRootModuleEngineTest, AValueWrittenWhileValuesArePublishedIsPostedAfterThem) {
  Initialize();
  Connect();
  struct Writer {
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id id;
    const Mutex* rootLock = nullptr;
    bool done = false;
    bool waits = false;
  } writer;
  writer.rootLock = &m_engine->Root()->RootLock();
  ScopedMutexWaitObserver observer(
      [](const Mutex* mutex, void* context) {
        auto* w = static_cast<Writer*>(context);
        std::lock_guard<std::mutex> held(w->lock);
        if (std::this_thread::get_id() != w->id || mutex != w->rootLock) return;
        w->waits = true;
        w->changed.notify_all();
      },
      &writer);
  std::thread thread;
  bool armed = true;
  m_engine->beforePost = [&] {
    if (std::this_thread::get_id() == thread.get_id() || !armed) return;
    armed = false;
    thread = std::thread([&] {
      {
        std::lock_guard<std::mutex> held(writer.lock);
        writer.id = std::this_thread::get_id();
      }
      VariantFast rate;
      rate.SetDouble(96000.0);
      EXPECT_EQ(m_engine->SetParamValue({4, VariantFast()}, rate), S_OK);
      std::lock_guard<std::mutex> held(writer.lock);
      writer.done = true;
      writer.changed.notify_all();
    });
    std::unique_lock<std::mutex> held(writer.lock);
    EXPECT_TRUE(writer.changed.wait_for(held, std::chrono::seconds(20),
                                        [&] { return writer.done || writer.waits; }));
  };
  std::vector<ParamDescriptorT<VariantFast>> records = {{4, VariantFast()}};
  ParamDescriptorsT<VariantFast> descriptors;
  descriptors.SetDescriptors(records.data(), uint32_t(records.size()));
  EXPECT_EQ(m_engine->PublishParamValues(descriptors), S_OK);
  thread.join();
  m_engine->beforePost = nullptr;
  std::vector<double> posted;
  for (const Collector::Entry& entry : Delivered()) {
    const auto* change = dynamic_cast<const ParamChange*>(entry.parameter.Get());
    if (change != nullptr && change->first.id == 4) posted.push_back(change->second.GetDouble());
  }
  EXPECT_EQ(posted, (std::vector<double>{44100.0, 96000.0}));
}

TEST_F(LRootModuleEngineTest, ValuesArePostedOneByOneBelowThreeAndAsOneSetFromThree) {
  Initialize();
  Connect();
  auto publish = [&](std::vector<int32_t> ids) {
    std::vector<ParamDescriptorT<VariantFast>> records;
    for (int32_t id : ids) records.push_back({id, VariantFast()});
    ParamDescriptorsT<VariantFast> descriptors;
    descriptors.SetDescriptors(records.data(), uint32_t(records.size()));
    EXPECT_EQ(m_engine->PublishParamValues(descriptors), S_OK);
    return Delivered();
  };
  const std::vector<Collector::Entry> two = publish({2, 4});
  ASSERT_EQ(two.size(), 2u);
  const auto* first = dynamic_cast<const ParamChange*>(two[0].parameter.Get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->first.id, 2);
  EXPECT_EQ(first->second.GetInt32(), 256);
  const std::vector<Collector::Entry> three = publish({2, 4, 9});
  ASSERT_EQ(three.size(), 1u);
  const auto* set = dynamic_cast<const ParamValuesSet*>(three[0].parameter.Get());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetArrayCount(), 3u);
  EXPECT_EQ(set->GetItem(1).GetItem(0).GetDouble(), 44100.0);

  // A view asks for a change through the centre; the engine writes it, and the change comes
  // back to the views.
  VariantFast rate;
  rate.SetDouble(96000.0);
  GetAppNotificationCenter()->PostNotification(LNotification::Create(
      NID_PARAM_MODULE_CHANGE_REQ, RCPtr<ParamChange>(new ParamChange({4, VariantFast()}, rate))));
  const std::vector<Collector::Entry> back = Delivered();
  ASSERT_EQ(back.size(), 1u);
  const auto* change = dynamic_cast<const ParamChange*>(back[0].parameter.Get());
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->second.GetDouble(), 96000.0);
  EXPECT_EQ(m_fake->TakeLog(), (std::vector<std::string>{"set 4 96000", "request 4 empty"}));
}

TEST_F(LRootModuleEngineTest, ARangeOfValuesIsReadIntoAnArrayFromAnIndex) {
  Initialize();
  ParamValueArray values;
  values.Add(ParamValueT<VariantFast>{99, VariantFast(int32_t(1)), VariantFast()});
  ASSERT_EQ(m_engine->GetParamValues({2, 3}, values, 1), S_OK);
  ASSERT_EQ(values.GetCount(), 4u) << "grown to the index plus the range";
  EXPECT_EQ(values.GetAt(0).id, 99) << "elements before the index stay";
  const int32_t ids[] = {2, 3, 4};
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(values.GetAt(1 + k).id, ids[k]);
  EXPECT_EQ(values.GetAt(1).value.GetInt32(), 256);
  EXPECT_EQ(values.GetAt(3).value.GetDouble(), 44100.0);
  ASSERT_EQ(m_engine->GetParamValues({11, 1}, values, -1), S_OK);
  ASSERT_EQ(values.GetCount(), 1u) << "a negative index starts over";
  EXPECT_EQ(values.GetAt(0).id, 11);
}

TEST_F(LRootModuleEngineTest, ValueRequestsGoOutAtMostOncePerIntervalWithEveryRecordedDescriptor) {
  Initialize();
  EXPECT_EQ(m_engine->UpdateParamDescriptor({4, VariantFast()}), S_FALSE) << "not connected";
  Connect();
  m_pacer.now += 1000;
  EXPECT_EQ(m_engine->UpdateParamDescriptor({9, VariantFast()}), S_OK);
  m_pacer.now += 67;
  EXPECT_EQ(m_engine->UpdateParamDescriptor({-244, VariantFast()}), S_FALSE) << "67 ms is not more than 67";
  EXPECT_EQ(m_engine->UpdateParamDescriptor({2, VariantFast()}), S_FALSE);
  m_pacer.now += 1;
  EXPECT_EQ(m_engine->UpdateParamDescriptor({9, VariantFast()}), S_OK);
  EXPECT_EQ(m_fake->TakeLog(), (std::vector<std::string>{"request 4 9", "request 2 4 9 -244"}))
      << "sorted by id as unsigned numbers, each once";
  m_fake->requestResult = -9;
  m_pacer.now += 100;
  EXPECT_EQ(m_engine->UpdateParamDescriptor({2, VariantFast()}), -9);
}

}  // namespace
}  // namespace ZQ
