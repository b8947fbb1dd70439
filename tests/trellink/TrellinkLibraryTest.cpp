// TrellinkLibraryTest.cpp: the device-control library through the whole stack, as its two
// programs use it: the control panel's communication object (wide build) and the ASIO
// driver's calls (narrow build) against the driver's control filter on the simulated
// controller.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cadrel/interface/ControlFilterRecords.h"
#include "devicecontrol/LDeviceCommunicationInterfaceT.h"
#include "devicecontrol/TrellinkInterface.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/registry/Constants.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/Module.h"
#include "tests/devicecontrol/CollectingReceiver.h"
#include "tests/trellink/LibraryFixture.h"
#include "trellink/PackageRegistry.h"
#include "trellink/TrellinkTestControl.h"

namespace trellink {
namespace {

using ZQ::CollectingReceiver;
using ZQ::VariantFast;
using ZQ::VariantType;
using Communication = ZQ::LDeviceCommunicationInterfaceT<1>;

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

bool IsTrue(const VariantFast& value) { return value.GetType() == VariantType::Bool && value.GetBool(); }
bool IsFalse(const VariantFast& value) { return value.GetType() == VariantType::Bool && !value.GetBool(); }

class TrellinkLibraryTest : public LibraryFixture {
 protected:
  // The control panel's side: the communication object, opened from the installer's values
  // and connected to the first device found.
  void ConnectPanel() {
    ASSERT_EQ(m_panel->Open(), ZQ::S_OK);
    m_panel->SetReceiver(&m_receiver);
    m_panel->SetDeliveryEnabled(true);
    ZQ::Array<ZQ::VariantBase> devices;
    ASSERT_EQ(m_panel->FindDevices(ZQ::Array<kernel::Guid>(), devices), ZQ::S_OK);
    ASSERT_EQ(devices.GetCount(), 1u);
    m_device = devices.GetAt(0);
    ASSERT_EQ(m_panel->ConnectDevice(m_device), kQoriOk);
    ASSERT_TRUE(m_receiver.WaitForValue(kQoriParamAttached, IsTrue));
  }

  VariantFast Get(int32_t id) {
    VariantFast value;
    EXPECT_EQ(m_panel->GetParamValue({id, VariantFast()}, value), ZQ::S_OK) << "parameter " << id;
    return value;
  }

  CollectingReceiver m_receiver;
  ZQ::RCPtr<Communication> m_panel{new Communication};
  ZQ::VariantBase m_device;
};

TEST_F(TrellinkLibraryTest, TheAsioDriverFindsTheDeviceByItsLastPathKey) {
  QORI::TrellinkInterface binding(LibraryPath());
  QORI::VariantBase found;
  ASSERT_EQ(binding.FindDevices(nullptr, 0, found), kQoriOk);
  ASSERT_EQ(found.GetArrayCount(), 1u);
  QORI::VariantBase device;
  ASSERT_EQ(found.GetArrayItem(0, device), 0);
  ZQ::DeviceInfo info{};
  ASSERT_EQ(binding.GetDeviceInfo(device, info, false), kQoriOk);
  EXPECT_EQ(Hex(info.bytes + kDeviceInfoDeviceIdOffset, 16), "010203043C1F0000270A0000DECAFBAD");
  EXPECT_EQ(info.bytes[kDeviceInfoPresentOffset], 1);

  // The key the ASIO driver builds from the record holds the control filter's path.
  const std::string key = "\\" + Hex(info.bytes + kDeviceInfoDeviceIdOffset, 16) + "\\Instances\\" +
                          Hex(info.bytes + kDeviceInfoInstanceIdOffset, 16);
  registry::Value lastPath;
  ASSERT_EQ(registry::MachineStore().GetValue(registry::Root::LocalMachine,
                                              package::kDriverKeyPath + std::u16string(key.begin(), key.end()),
                                              registry::View::Bits32, package::kLastPathValue, &lastPath),
            registry::Status::Ok);
  EXPECT_EQ(lastPath.type, REG_SZ);

  // It opens the filter for itself alone, then connects: the library cannot share the filter
  // now, yet reports the device attached and keeps the monitor values it is given.
  const win32::Handle exclusive = OpenControlFilter(0);
  CollectingReceiver receiver;
  auto callback = [](void* context, const ZQ::IVariant*, const ZQ::IVariant* values) -> int32_t {
    ZQ::ParamValuesEx set;
    set.Assign(*values);
    return static_cast<CollectingReceiver*>(context)->OnParamValues(set);
  };
  ASSERT_EQ(binding.ConnectDevice(device, callback, &receiver), kQoriOk);
  EXPECT_TRUE(receiver.WaitForValue(kQoriParamAttached, IsTrue));
  QORI::VariantBase on;
  on.SetBool(true);
  EXPECT_EQ(binding.SetParamValue(device, {kQoriParamInputMonitor, {}}, on), kQoriOk);
  EXPECT_TRUE(receiver.WaitForValue(kQoriParamInputMonitor, IsTrue));
  EXPECT_EQ(m_process->Close(exclusive), STATUS_SUCCESS);
}

// One process may attach the library through two loaders (every module links its own: the
// panel's program loads the library, and so does an ASIO driver loaded in the same process).
// The other loader's detach leaves the library serving this one, with the program's
// services: it found no device at all before, a library made again without them.
TEST_F(TrellinkLibraryTest, AnotherLoadersDetachLeavesTheLibraryServing) {
  QORI::TrellinkInterface binding(LibraryPath());
  QORI::VariantBase found;
  ASSERT_EQ(binding.FindDevices(nullptr, 0, found), kQoriOk);
  ASSERT_EQ(found.GetArrayCount(), 1u);
  void* library = dlopen(LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  const auto entry = reinterpret_cast<win32::ModuleEntryPoint>(dlsym(library, win32::kModuleEntryPointName));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(nullptr, win32::DLL_PROCESS_ATTACH, &win32::ProcessServices()), 1);
  EXPECT_EQ(entry(nullptr, win32::DLL_PROCESS_DETACH, nullptr), 1);
  dlclose(library);
  QORI::VariantBase again;
  ASSERT_EQ(binding.FindDevices(nullptr, 0, again), kQoriOk);
  EXPECT_EQ(again.GetArrayCount(), 1u);
}

TEST_F(TrellinkLibraryTest, ThePanelConnectsAndReceivesTheValuesItAsksFor) {
  ConnectPanel();
  EXPECT_EQ(Get(kQoriParamInterfaceVersion).GetUInt32(), 1u);
  ZQ::ParamRangesT<VariantFast> ranges;
  const ZQ::ParamRange all{kQoriParamFirstDeviceId, kQoriParamDeviceCount};
  ranges.SetRanges(&all, 1);
  ASSERT_EQ(m_panel->RequestParamRanges(ranges), kQoriOk);

  // The types the views read. Id 3 comes from the direct client's buffer sizes, which the
  // driver does not answer yet: it is not reported.
  struct Case {
    int32_t id;
    VariantType type;
  };
  const Case cases[] = {{0, VariantType::String}, {1, VariantType::String}, {2, VariantType::Int32},
                        {4, VariantType::Double}, {5, VariantType::Array},  {6, VariantType::Int32},
                        {7, VariantType::Array},  {8, VariantType::Int32},  {9, VariantType::Bool},
                        {10, VariantType::Bool},  {11, VariantType::Int32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(m_receiver.WaitForValue(c.id, [&](const VariantFast& value) { return value.GetType() == c.type; }));
  }
  EXPECT_STREQ(Get(0).GetString(), "7.0.0.3503");
  EXPECT_EQ(Get(2).GetInt32(), 512);
  EXPECT_EQ(Get(4).GetDouble(), 44100.0);
  const VariantFast rates = Get(5);  // the product runs at 44100 Hz only
  ASSERT_EQ(rates.GetArrayCount(), 3u);
  EXPECT_EQ(rates.GetItem(0).GetInt32(), 0) << "the selected rate";
  EXPECT_EQ(rates.GetItem(1).GetInt32(), -1) << "nothing streams: the choice is free";
  EXPECT_EQ(rates.GetItem(2).GetDouble(), 44100.0);
  const VariantFast clocks = Get(7);
  ASSERT_EQ(clocks.GetArrayCount(), 1u);
  EXPECT_EQ(clocks.GetItem(0).GetItem(0).GetInt32(), 0) << "the internal clock";
  const VariantFast latencies = Get(kQoriParamLatencies);
  EXPECT_EQ(latencies.GetType(), VariantType::Buffer);
  uint32_t size = 0;
  latencies.GetData(size);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(Get(kQoriParamProductName).GetString(), "ZAVRO GO +");
  EXPECT_STREQ(Get(kQoriParamManufacturerName).GetString(), "Corvel DJ");

  // The connect sequence's last steps: -3 read, then -8 asked for with it as data.
  const VariantFast key = Get(kQoriParamDeviceKey);
  EXPECT_EQ(key.GetType(), VariantType::String);
  ASSERT_EQ(m_panel->RequestParamValuesFromArray({kQoriParamReserved, key}), kQoriOk);
  EXPECT_TRUE(m_receiver.WaitForValue(kQoriParamReserved, [](const VariantFast& value) {
    return value.GetString() != nullptr && std::string(value.GetString()) == "ZAVRO GO +";
  }));
}

TEST_F(TrellinkLibraryTest, EverySetReportsTheValueInEffect) {
  ConnectPanel();
  ASSERT_TRUE(m_receiver.WaitForValue(4, [](const VariantFast& value) { return value.GetDouble() == 44100.0; }));
  size_t before = m_receiver.Sets().size();
  VariantFast rate;
  rate.SetDouble(44100.0);
  EXPECT_EQ(m_panel->SetParamValue({4, VariantFast()}, rate), kQoriOk);
  EXPECT_TRUE(m_receiver.WaitForValue(4, [](const VariantFast& value) { return value.GetDouble() == 44100.0; },
                                      before));

  // A rate the product does not list is refused, and the rate in effect is reported again.
  before = m_receiver.Sets().size();
  rate.SetDouble(48000.0);
  EXPECT_EQ(m_panel->SetParamValue({4, VariantFast()}, rate), kQoriFailed);
  EXPECT_TRUE(m_receiver.WaitForValue(4, [](const VariantFast& value) { return value.GetDouble() == 44100.0; },
                                      before));
  EXPECT_EQ(Get(4).GetDouble(), 44100.0);

  // A buffer size the driver takes is reported back as the size in effect.
  before = m_receiver.Sets().size();
  VariantFast frames;
  frames.SetInt32(256);
  EXPECT_EQ(m_panel->SetParamValue({2, VariantFast()}, frames), kQoriOk);
  EXPECT_TRUE(m_receiver.WaitForValue(2, [](const VariantFast& value) { return value.GetInt32() == 256; }, before));

  // A value the library keeps is taken as it is.
  before = m_receiver.Sets().size();
  VariantFast on;
  on.SetBool(true);
  EXPECT_EQ(m_panel->SetParamValue({kQoriParamInputMonitor2, VariantFast()}, on), kQoriOk);
  EXPECT_TRUE(m_receiver.WaitForValue(kQoriParamInputMonitor2, IsTrue, before));
}

TEST_F(TrellinkLibraryTest, AChangeByAnotherClientArrivesThroughTheCallback) {
  ConnectPanel();
  ASSERT_TRUE(m_receiver.WaitForValue(10, IsFalse));
  // Another program switches the mix engine on through a handle of its own: the driver raises
  // its change event on every control filter of the device, and the library reads the
  // switch again.
  const win32::Handle other = OpenControlFilter(ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE);
  EXPECT_EQ(win32::KsSetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                 cadrel::KSPROPERTY_DEVICECONTROL_ENGINE_RUN, uint32_t(1)),
            STATUS_SUCCESS);
  EXPECT_TRUE(m_receiver.WaitForValue(10, IsTrue));
  EXPECT_EQ(win32::KsSetProperty(*m_process, other, cadrel::KSPROPSETID_DeviceControl,
                                 cadrel::KSPROPERTY_DEVICECONTROL_ENGINE_RUN, uint32_t(0)),
            STATUS_SUCCESS);
  EXPECT_EQ(m_process->Close(other), STATUS_SUCCESS);
}

TEST_F(TrellinkLibraryTest, UnplugAndPlugAgainReportDetachAndAttach) {
  ConnectPanel();
  Unplug();
  EXPECT_TRUE(m_receiver.WaitForValue(kQoriParamAttached, IsFalse));
  EXPECT_FALSE(m_panel->IsDeviceConnected(true, 500));
  const size_t before = m_receiver.Sets().size();
  Plug();
  EXPECT_TRUE(m_receiver.WaitForValue(kQoriParamAttached, IsTrue, before));
  EXPECT_TRUE(m_receiver.WaitForValue(4, [](const VariantFast& value) { return value.GetDouble() == 44100.0; },
                                      before))
      << "the values come again after an attach";
  EXPECT_TRUE(m_panel->IsDeviceConnected(true, 500));
}

// A caller asking about ids that name no device, in every way the library takes an id: the
// library keeps no record for them, so such questions cannot grow its memory, and a value it
// would keep for the program is refused for them. The device that exists keeps its record
// and its kept value across a disconnect.
TEST_F(TrellinkLibraryTest, IdsThatNameNoDeviceLeaveNoRecordBehind) {
  QORI::TrellinkInterface binding(LibraryPath());
  const auto records = reinterpret_cast<uint32_t (*)()>(
      win32::GetProcAddress(win32::GetModuleHandleA(LibraryPath()), kTrellinkTestDeviceRecords));
  ASSERT_NE(records, nullptr);
  auto noCallback = [](void*, const ZQ::IVariant*, const ZQ::IVariant*) -> int32_t { return 0; };
  QORI::VariantBase on;
  on.SetBool(true);
  for (uint32_t n = 0; n < 200; ++n) {
    uint8_t bytes[kQoriDeviceIdValueBytes] = {};
    memcpy(bytes, &n, sizeof n);
    QORI::VariantBase id;
    id.SetBuffer(bytes, sizeof bytes);
    QORI::VariantBase value;
    EXPECT_EQ(binding.GetParamValue(id, {kQoriParamInputMonitor, {}}, value), kQoriOk);
    EXPECT_EQ(binding.GetParamValue(id, {4, {}}, value), kQoriDeviceNotConnected);
    EXPECT_EQ(binding.SetParamValue(id, {kQoriParamInputMonitor, {}}, on), kQoriDeviceNotConnected);
    EXPECT_EQ(binding.SetParamValue(id, {4, {}}, on), kQoriDeviceNotConnected);
    EXPECT_EQ(binding.RequestParamValuesFromArray(id, {4, {}}), kQoriOk);
    EXPECT_EQ(binding.ConnectDevice(id, noCallback, nullptr), kQoriOk);
    EXPECT_EQ(binding.DisconnectDevice(id), kQoriOk);
  }
  EXPECT_EQ(records(), 0u);

  QORI::VariantBase found, device;
  ASSERT_EQ(binding.FindDevices(nullptr, 0, found), kQoriOk);
  ASSERT_EQ(found.GetArrayItem(0, device), 0);
  EXPECT_EQ(binding.SetParamValue(device, {kQoriParamInputMonitor, {}}, on), kQoriOk);
  EXPECT_EQ(binding.ConnectDevice(device, noCallback, nullptr), kQoriOk);
  EXPECT_EQ(binding.DisconnectDevice(device), kQoriOk);
  EXPECT_EQ(records(), 1u);
  QORI::VariantBase kept;
  EXPECT_EQ(binding.GetParamValue(device, {kQoriParamInputMonitor, {}}, kept), kQoriOk);
  EXPECT_TRUE(kept.GetBool());
}

// A program's view of the buffer size (parameter 2) through the library's callback, with a
// record of what happened in which order, and a way to hold the service thread in one
// delivery.
class SizeWatch {
 public:
  static int32_t Callback(void* context, const ZQ::IVariant*, const ZQ::IVariant* values) {
    ZQ::ParamValuesEx set;
    set.Assign(*values);
    auto* self = static_cast<SizeWatch*>(context);
    std::unique_lock<std::mutex> held(self->m_lock);
    bool size = false;
    for (uint32_t i = 0; i < set.GetArrayCount(); ++i) {
      const VariantFast entry = set.GetItem(i);
      if (entry.GetItem(1).GetInt32() == kQoriParamAttached) self->m_attached = true;
      if (entry.GetItem(1).GetInt32() != 2) continue;
      self->m_events.push_back("size " + std::to_string(entry.GetItem(0).GetInt32()));
      size = true;
    }
    if (size && self->m_hold) {
      self->m_hold = false;
      self->m_events.push_back("held");
      self->m_changed.notify_all();
      self->m_changed.wait(held, [&] { return self->m_released; });
      self->m_events.push_back("delivery returns");
    }
    self->m_changed.notify_all();
    return 0;
  }
  static void Step(void* context, const char* step) {
    auto* self = static_cast<SizeWatch*>(context);
    if (std::string(step) != "write waits") return;
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_events.push_back(step);
    self->m_changed.notify_all();
  }

  void Note(const std::string& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  // Waits (up to 10 s of real time, far beyond any run) until `event` happened.
  bool WaitFor(const std::string& event, const std::string& orEvent = "") {
    std::unique_lock<std::mutex> held(m_lock);
    return m_changed.wait_for(held, std::chrono::seconds(10), [&] {
      return std::find(m_events.begin(), m_events.end(), event) != m_events.end() ||
             (!orEvent.empty() &&
              std::find(m_events.begin(), m_events.end(), orEvent) != m_events.end());
    });
  }
  bool WaitForAttach() {
    std::unique_lock<std::mutex> held(m_lock);
    return m_changed.wait_for(held, std::chrono::seconds(10), [&] { return m_attached; });
  }
  void HoldNextSize() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_released = true;
    m_changed.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  bool m_attached = false;
  bool m_hold = false;
  bool m_released = false;
};

// The buffer size in effect (another test may have changed it), and another one the driver
// takes.
std::pair<int32_t, int32_t> SizeAndAnother(QORI::TrellinkInterface& binding,
                                           const QORI::VariantBase& device) {
  QORI::VariantBase size;
  EXPECT_EQ(binding.GetParamValue(device, {2, {}}, size), kQoriOk);
  return {size.GetInt32(), size.GetInt32() == 256 ? 512 : 256};
}

// Sets the library's step hook while it lives.
class StepHook {
 public:
  // `library`: the loaded library's path.
  StepHook(const char* library, TrellinkTest_Observer hook, void* context)
      : m_set(reinterpret_cast<decltype(&TrellinkTest_SetStepHook)>(
            win32::GetProcAddress(win32::GetModuleHandleA(library), kTrellinkTestSetStepHook))) {
    if (m_set != nullptr) m_set(hook, context);
  }
  ~StepHook() {
    if (m_set != nullptr) m_set(nullptr, nullptr);
  }
  bool Set() const { return m_set != nullptr; }

 private:
  decltype(&TrellinkTest_SetStepHook) m_set;
};

// The buffer size is written between the service thread's reading of it and the delivery of
// that reading: the reading is not handed on, and the size is read again, so the
// program never receives a size older than its write once the write is made.
TEST_F(TrellinkLibraryTest, AReadingAWriteOvertookIsNotDelivered) {
  QORI::TrellinkInterface binding(LibraryPath());
  QORI::VariantBase found, device;
  ASSERT_EQ(binding.FindDevices(nullptr, 0, found), kQoriOk);
  ASSERT_EQ(found.GetArrayItem(0, device), 0);
  SizeWatch watch;
  ASSERT_EQ(binding.ConnectDevice(device, &SizeWatch::Callback, &watch), kQoriOk);
  ASSERT_TRUE(watch.WaitForAttach());
  const auto [size, another] = SizeAndAnother(binding, device);
  const std::string before = "size " + std::to_string(size);
  const std::string after = "size " + std::to_string(another);
  ASSERT_EQ(binding.RequestParamValuesFromArray(device, {2, {}}), kQoriOk);
  ASSERT_TRUE(watch.WaitFor(before));

  struct Writer {
    QORI::TrellinkInterface* binding;
    QORI::VariantBase* device;
    SizeWatch* watch;
    int32_t frames;
    std::atomic<bool> armed{false};
    int32_t result = 1;
  } writer{&binding, &device, &watch, another};
  const StepHook hook(
      LibraryPath(),
      [](void* context, const char* step) {
        auto* self = static_cast<Writer*>(context);
        if (std::string(step) != "deliver" || !self->armed.exchange(false)) return;
        QORI::VariantBase frames;
        frames.SetInt32(self->frames);
        self->result = self->binding->SetParamValue(*self->device, {2, {}}, frames);
        self->watch->Note("written");
      },
      &writer);
  ASSERT_TRUE(hook.Set());
  writer.armed = true;
  ASSERT_EQ(binding.RequestParamValuesFromArray(device, {2, {}}),
            kQoriOk);  // read: the size before
  ASSERT_TRUE(watch.WaitFor(after));
  EXPECT_EQ(writer.result, kQoriOk);
  const std::vector<std::string> events = watch.Events();
  const auto written = std::find(events.begin(), events.end(), "written");
  ASSERT_NE(written, events.end());
  EXPECT_EQ(std::count(written, events.end(), before), 0) << "the reading the write overtook";
  EXPECT_EQ(binding.DisconnectDevice(device), kQoriOk);
}

// A delivery of a reading older than a write is in progress while the write is made: the
// write returns only once that delivery has, so the program has every older reading before
// its write returns, and none after.
TEST_F(TrellinkLibraryTest, AWriteReturnsAfterADeliveryOfAnOlderReading) {
  QORI::TrellinkInterface binding(LibraryPath());
  QORI::VariantBase found, device;
  ASSERT_EQ(binding.FindDevices(nullptr, 0, found), kQoriOk);
  ASSERT_EQ(found.GetArrayItem(0, device), 0);
  SizeWatch watch;
  const StepHook hook(LibraryPath(), &SizeWatch::Step, &watch);
  ASSERT_TRUE(hook.Set());
  ASSERT_EQ(binding.ConnectDevice(device, &SizeWatch::Callback, &watch), kQoriOk);
  ASSERT_TRUE(watch.WaitForAttach());
  const int32_t another = SizeAndAnother(binding, device).second;
  watch.HoldNextSize();
  ASSERT_EQ(binding.RequestParamValuesFromArray(device, {2, {}}), kQoriOk);
  ASSERT_TRUE(watch.WaitFor("held"));  // the service thread is in the delivery of the size

  int32_t result = 1;
  std::thread write([&] {
    QORI::VariantBase frames;
    frames.SetInt32(another);
    result = binding.SetParamValue(device, {2, {}}, frames);
    watch.Note("write returns");
  });
  // The write waits for the delivery (or, were it not to, returns).
  EXPECT_TRUE(watch.WaitFor("write waits", "write returns"));
  watch.Release();
  write.join();
  EXPECT_EQ(result, kQoriOk);
  const std::vector<std::string> events = watch.Events();
  const auto at = [&](const char* event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  EXPECT_LT(at("write waits"), at("delivery returns"));
  EXPECT_LT(at("delivery returns"), at("write returns"));
  EXPECT_EQ(binding.DisconnectDevice(device), kQoriOk);
}

}  // namespace
}  // namespace trellink
