// RootModuleEngineRoadTest.cpp: the control panel's root-module engine through the whole
// stack: the real Trellink.so and communication object over the driver on the simulated
// controller (with a clock offering three rates). One parameter value travels both ways: a
// rate set by another client of the driver arrives as NID_PARAM_MODULE_STATE_CHANGE and in
// the engine's cache, and a rate set through the engine reaches the driver; unplugging the
// controller moves the engine to Disconnected, and plugging it back connects it again. What
// the engine shows is what the device does: a controller of another interface version is not
// connected, and a write the controller refused or never received leaves the rate in effect.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DriverEntry.h"
#include "devicecontrol/LRootModuleEngine.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/Module.h"
#include "tests/trellink/LibraryFixture.h"
#include "trellink/TrellinkTestControl.h"
#include "zq/notification/NotificationCenterManager.h"

namespace trellink {
namespace {

using State = ZQ::LRootModuleEngine::DeviceConnectionState;

// The communication object with its 250 ms poll of the device list shortened.
class QuickPollCommunication : public ZQ::LDeviceCommunicationInterfaceT<1> {
 protected:
  void PollPause(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

// The engine on a virtual clock: each pause of its loop moves the clock on by its length
// and yields for a millisecond. A test may hold the loop in a pause, so that the engine does
// not look at the device while the test changes it.
class RoadEngine : public ZQ::LRootModuleEngine {
 public:
  RoadEngine()
      : LRootModuleEngine(ZQ::EngineTiming{[this] { return m_now.load(); },
                                           [this](uint32_t ms) { Pause(ms); }}) {}
  ~RoadEngine() override {
    LetLoopGo();
    Shutdown();
  }

  // The loop stays in its next pause until LetLoopGo; whether it got there (within 10 s).
  bool HoldLoop() {
    std::unique_lock<std::mutex> held(m_holdLock);
    m_hold = true;
    m_inHold = false;
    return m_holdChanged.wait_for(held, std::chrono::seconds(10), [&] { return m_inHold; });
  }
  void LetLoopGo() {
    std::lock_guard<std::mutex> held(m_holdLock);
    m_hold = false;
    m_holdChanged.notify_all();
  }

 protected:
  ZQ::RCPtr<ZQ::LDeviceCommunicationBase> CreateDeviceCommunication() override {
    return ZQ::RCPtr<ZQ::LDeviceCommunicationBase>(new QuickPollCommunication);
  }

 private:
  void Pause(uint32_t ms) {
    m_now += ms;
    std::unique_lock<std::mutex> held(m_holdLock);
    if (m_hold) {
      m_inHold = true;
      m_holdChanged.notify_all();
      while (m_hold && !IsStopRequested()) {
        m_holdChanged.wait_for(held, std::chrono::milliseconds(1));
      }
      return;
    }
    held.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::atomic<uint32_t> m_now{0};
  std::mutex m_holdLock;
  std::condition_variable m_holdChanged;
  bool m_hold = false;
  bool m_inHold = false;
};

// What the application centre delivers on this (the user-interface) thread.
class Views : public ZQ::LNotificationClient {
 public:
  ZQ::NHRESULT OnNotification(const ZQ::NotificationDistributorRCPtr&,
                              const ZQ::ConstNotificationRCPtr& notification) override {
    const ZQ::LRefCountedObject* parameter = notification->GetParameter().Get();
    if (const auto* state = dynamic_cast<const ZQ::LHolder<State>*>(parameter)) {
      states.push_back(state->GetValue());
    } else if (const auto* count = dynamic_cast<const ZQ::LHolder<unsigned int>*>(parameter)) {
      deviceCounts.push_back(count->GetValue());
    } else if (const auto* change = dynamic_cast<const ZQ::ParamChange*>(parameter)) {
      if (change->first.id == 4) rates.push_back(change->second.GetDouble());
    } else if (const auto* set = dynamic_cast<const ZQ::ParamValuesSet*>(parameter)) {
      for (uint32_t i = 0; i < set->GetArrayCount(); ++i) {
        const ZQ::VariantFast entry = set->GetItem(i);
        if (entry.GetItem(1).GetInt32() == 4) rates.push_back(entry.GetItem(0).GetDouble());
      }
    }
    return ZQ::NH_HANDLED;
  }
  std::vector<State> states;
  std::vector<unsigned int> deviceCounts;
  std::vector<double> rates;  // every value of parameter 4 posted
};

class RootModuleEngineRoadTest : public LibraryFixture {
 protected:
  RootModuleEngineRoadTest() : LibraryFixture({44100, 48000, 96000}) {
    m_views = new Views;
    for (const char16_t* name : {ZQ::NID_DEVICE_CONNECTION_STATE_CHANGE, ZQ::NID_REMOTE_DEVICE_LIST_CHANGE,
                                 ZQ::NID_PARAM_MODULE_STATE_CHANGE}) {
      m_views->RegisterForNotification(ZQ::GetAppNotificationCenter(), name);
    }
  }
  ~RootModuleEngineRoadTest() override {
    m_views->UnregisterFromAllNotifications();
    m_views = nullptr;
    ZQ::LNotificationCenterManager::ReleaseInstance();
    // The rate asked for is the driver's, and outlives its devices.
    cadrel::SetRequestedSampleRate(cadrel::kInitialRequestedSampleRate);
  }

  // Delivers posted notifications, as the user-interface thread does at idle time, until
  // `done` holds (up to 10 s of real time, far beyond any run).
  bool DeliverUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      ZQ::LNotificationCenterManager::GetInstance()->ProcessNotifications(false);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool RatePosted(double rate) {
    return DeliverUntil([&] {
      for (double posted : m_views->rates) {
        if (posted == rate) return true;
      }
      return false;
    });
  }
  bool LastState(State state) {
    return DeliverUntil([&] { return !m_views->states.empty() && m_views->states.back() == state; });
  }
  // The engine connected to the controller, its values arrived, and 48000 Hz set through it
  // (a value other than the default).
  ZQ::RCPtr<RoadEngine> ConnectedAt48000() {
    ZQ::RCPtr<RoadEngine> engine(new RoadEngine);
    engine->Initialize(0);
    EXPECT_EQ(engine->GetDeviceConnectionState(), State::Connected);
    EXPECT_TRUE(DeliverUntil([&] {
      ZQ::VariantFast rates;
      engine->GetParamValue({5, ZQ::VariantFast()}, rates);
      return rates.GetArrayCount() == 5;
    }));
    EXPECT_EQ(engine->SetParamValue({4, ZQ::VariantFast()}, Rate(48000.0)), ZQ::S_OK);
    EXPECT_TRUE(RatePosted(48000.0));
    return engine;
  }
  static ZQ::VariantFast Rate(double hz) {
    ZQ::VariantFast rate;
    rate.SetDouble(hz);
    return rate;
  }
  // The rate the driver runs at, asked by another client.
  uint32_t DriverRate() {
    const win32::Handle other = OpenControlFilter(ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE);
    uint32_t rate = 0;
    EXPECT_EQ(win32::KsGetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                   cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, &rate),
              STATUS_SUCCESS);
    EXPECT_EQ(m_process->Close(other), STATUS_SUCCESS);
    return rate;
  }
  // Every posted notification delivered.
  void DeliverAll() {
    while (ZQ::LNotificationCenterManager::GetInstance()->ProcessNotifications(false)) {
    }
  }
  double CachedRate(ZQ::LRootModuleEngine& engine) {
    ZQ::VariantFast value;
    EXPECT_EQ(engine.GetParamValue({4, ZQ::VariantFast()}, value), ZQ::S_OK);
    return value.GetDouble();
  }

  ZQ::RCPtr<Views> m_views;
};

TEST_F(RootModuleEngineRoadTest, ARateTravelsBothWaysAndTheConnectionFollowsThePlug) {
  ZQ::RCPtr<RoadEngine> engine(new RoadEngine);
  engine->Initialize(0);
  EXPECT_EQ(engine->GetDeviceConnectionState(), State::Connected);
  ASSERT_EQ(engine->SetDeviceSearchEnabled(true), ZQ::S_OK);
  // The search loop lists the controller. Its list starts empty and it posts a count only
  // when the list changes: an unplug before its first look (a slow thread on a loaded host)
  // would leave nothing to post.
  ASSERT_TRUE(DeliverUntil([&] { return !m_views->deviceCounts.empty() && m_views->deviceCounts.back() == 1; }));
  // The device's values arrive: its rate list names the clock's three rates.
  ASSERT_TRUE(DeliverUntil([&] {
    ZQ::VariantFast rates;
    engine->GetParamValue({5, ZQ::VariantFast()}, rates);
    return rates.GetArrayCount() == 5;
  }));

  // Another program changes the rate through the driver.
  const win32::Handle other = OpenControlFilter(ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE);
  ASSERT_EQ(win32::KsSetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                 cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, uint32_t(48000)),
            STATUS_SUCCESS);
  EXPECT_TRUE(RatePosted(48000.0));
  EXPECT_EQ(CachedRate(*engine), 48000.0);

  // The control panel sets one: the driver runs at it.
  ZQ::VariantFast rate;
  rate.SetDouble(96000.0);
  EXPECT_EQ(engine->SetParamValue({4, ZQ::VariantFast()}, rate), ZQ::S_OK);
  uint32_t driverRate = 0;
  EXPECT_EQ(win32::KsGetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                 cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, &driverRate),
            STATUS_SUCCESS);
  EXPECT_EQ(driverRate, 96000u);
  EXPECT_TRUE(RatePosted(96000.0));
  EXPECT_EQ(CachedRate(*engine), 96000.0);
  EXPECT_EQ(m_process->Close(other), STATUS_SUCCESS);

  // Unplugged: Disconnected, and the device list is empty.
  Unplug();
  EXPECT_TRUE(LastState(State::Disconnected));
  EXPECT_TRUE(DeliverUntil([&] { return !m_views->deviceCounts.empty() && m_views->deviceCounts.back() == 0; }));
  rate.SetDouble(44100.0);
  EXPECT_EQ(engine->SetParamValue({4, ZQ::VariantFast()}, rate), ZQ::E_FAIL);

  // Plugged back: the engine is connected again and writes reach the device.
  Plug();
  EXPECT_TRUE(LastState(State::Connected));
  rate.SetDouble(48000.0);
  EXPECT_EQ(engine->SetParamValue({4, ZQ::VariantFast()}, rate), ZQ::S_OK);
  const win32::Handle again = OpenControlFilter(ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE);
  EXPECT_EQ(win32::KsGetProperty(*m_process, again, cadrel::KSPROPSETID_DeviceControl,
                                 cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, &driverRate),
            STATUS_SUCCESS);
  EXPECT_EQ(driverRate, 48000u);
  EXPECT_EQ(m_process->Close(again), STATUS_SUCCESS);
  engine = nullptr;
}

// A controller the library reports with another interface version (its test control, as a
// library of another version would) is refused: the engine does not show it connected, and a
// write to it fails and reaches neither the driver nor the cache.
TEST_F(RootModuleEngineRoadTest, AControllerOfAnotherInterfaceIsNotConnectedAndTakesNoWrite) {
  // Loaded here first, so that the setting lives as long as the engine's binding.
  const win32::ModuleHandle library = win32::LoadLibraryA(LibraryPath());
  ASSERT_NE(library, nullptr);
  const auto setVersion = reinterpret_cast<decltype(&TrellinkTest_SetInterfaceVersion)>(
      win32::GetProcAddress(library, kTrellinkTestSetInterfaceVersion));
  ASSERT_NE(setVersion, nullptr);
  setVersion(2);
  ZQ::RCPtr<RoadEngine> engine(new RoadEngine);
  engine->Initialize(0);
  EXPECT_EQ(engine->GetDeviceConnectionState(), State::Disconnected);
  EXPECT_EQ(engine->SetParamValue({4, ZQ::VariantFast()}, Rate(96000.0)), ZQ::E_FAIL);
  EXPECT_EQ(DriverRate(), 44100u);
  EXPECT_EQ(CachedRate(*engine), 44100.0);
  DeliverAll();
  EXPECT_TRUE(m_views->states.empty()) << "never shown connected";
  for (double posted : m_views->rates) EXPECT_NE(posted, 96000.0);
  engine = nullptr;
  setVersion(1);
  EXPECT_TRUE(win32::FreeLibrary(library));
}

// The controller is unplugged while the panel writes, before the engine has seen it go: the
// write fails, and the rate asked for is never cached nor shown; the views are shown the rate
// in effect. (What the library reports while the device goes is its own.)
TEST_F(RootModuleEngineRoadTest, AWriteThatMeetsAnUnpluggedControllerLeavesTheRateInEffect) {
  ZQ::RCPtr<RoadEngine> engine = ConnectedAt48000();
  ASSERT_TRUE(engine->HoldLoop());
  Unplug();
  DeliverAll();
  m_views->rates.clear();
  EXPECT_LT(engine->SetParamValue({4, ZQ::VariantFast()}, Rate(96000.0)), 0);
  EXPECT_NE(CachedRate(*engine), 96000.0);
  engine->LetLoopGo();
  EXPECT_TRUE(LastState(State::Disconnected));
  ASSERT_FALSE(m_views->rates.empty()) << "the rate in effect is shown after the failed write";
  for (double posted : m_views->rates) EXPECT_NE(posted, 96000.0);
  EXPECT_EQ(CachedRate(*engine), m_views->rates.back()) << "the views show what the engine holds";
  engine = nullptr;
}

// The controller does not offer 22050 Hz, so the driver's control filter refuses it: the
// write fails, and the engine's cache and the views hold the last rate that succeeded
// (48000 Hz): neither the refused rate nor a value read before the write to 48000 Hz.
TEST_F(RootModuleEngineRoadTest, ARateTheControllerRefusesIsNeverShownAsInEffect) {
  ZQ::RCPtr<RoadEngine> engine = ConnectedAt48000();
  DeliverAll();
  m_views->rates.clear();
  EXPECT_LT(engine->SetParamValue({4, ZQ::VariantFast()}, Rate(22050.0)), 0);
  EXPECT_EQ(CachedRate(*engine), 48000.0);
  EXPECT_EQ(DriverRate(), 48000u);
  // The library reports the rate in effect after the refusal; nothing changes with it.
  ASSERT_TRUE(DeliverUntil([&] { return !m_views->rates.empty(); }));
  DeliverAll();
  EXPECT_EQ(m_views->rates, std::vector<double>{48000.0})
      << "the rate in effect, not the refused one";
  EXPECT_EQ(CachedRate(*engine), 48000.0);
  EXPECT_EQ(engine->GetDeviceConnectionState(), State::Connected);
  engine = nullptr;
}

}  // namespace
}  // namespace trellink
