// LDeviceCommunicationInterfaceTest.cpp: the device communication object: its built-in
// answers without a binding, opening the library the installer named, the device-list poll,
// connecting, and the worker with its bounded queue, its drain lock and its teardown order.
// The library is the real one, without device I/O (no device is attached).
#include "devicecontrol/LDeviceCommunicationInterfaceT.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/MachineState.h"
#include "tests/devicecontrol/CollectingReceiver.h"
#include "tools/installer/PackageInstaller.h"
#include "trellink/TrellinkTestControl.h"

namespace ZQ {
namespace {

namespace fs = std::filesystem;
using Communication = LDeviceCommunicationInterfaceT<1>;
using ParamDescriptor = LDeviceCommunicationBase::ParamDescriptor;

const char kLibrary[] = TRELLINK_LIBRARY_PATH;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class CommunicationTest : public testing::Test {
 protected:
  // Installs the package with the library's folder as its software path (and `folder32` as
  // the folder of its 32-bit libraries, when given).
  void Install(const std::u16string& library = u"Trellink.so", const std::u16string& folder32 = {}) {
    installer::PackageSettings settings;
    settings.softwarePath = Wide(fs::path(kLibrary).parent_path().string());
    settings.softwarePath32 = folder32;
    settings.deviceInterfaceLib = library;
    ASSERT_EQ(installer::PackageInstaller::Standard().Install(registry::MachineStore(), settings),
              registry::Status::Ok);
  }

  // A set of one value for parameter `id`, as the library reports it.
  static ParamValuesT<VariantFast> Set(int32_t id, int32_t value) {
    VariantFast number;
    number.SetInt32(value);
    ParamValuesT<VariantFast> values;
    values.SetSingleValue({id, VariantFast()}, number);
    return values;
  }

  template <class Function>
  static Function Export(const char* name) {
    return reinterpret_cast<Function>(
        win32::GetProcAddress(win32::GetModuleHandleA(kLibrary), name));
  }

  registry::ScopedTemporaryStore m_store;
  RCPtr<Communication> m_communication{new Communication};
};

TEST_F(CommunicationTest, AnswersItsBuiltInParametersWithoutABinding) {
  struct Case {
    int32_t id;
    ZQRESULT result;
    VariantType type;
    const char* text;
    uint64_t number;
  };
  const Case cases[] = {
      {kParamProductName, S_OK, VariantType::String, "ZAVRO GO +", 0},
      {kParamManufacturerName, S_OK, VariantType::String, "Corvel DJ", 0},
      {kParamInterfaceVersion, S_OK, VariantType::UInt32, nullptr, 1},
      {kParamDeviceAttached, S_OK, VariantType::Bool, nullptr, 1},
      {kParamReserved, kTrellinkMissing, VariantType::Empty, nullptr, 0},
      {4, E_FAIL, VariantType::Empty, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    VariantFast value;
    EXPECT_EQ(m_communication->GetParamValue({c.id, VariantFast()}, value), c.result);
    EXPECT_EQ(value.GetType(), c.type);
    if (c.text != nullptr) {
      EXPECT_STREQ(value.ToNarrowString().GetString(), c.text);
    }
    if (c.number != 0) {
      EXPECT_EQ(value.GetUInt64(), c.number);
    }
  }
  VariantFast value;
  value.SetInt32(1);
  EXPECT_EQ(m_communication->SetParamValue({kParamReserved, VariantFast()}, value), kTrellinkMissing);
  EXPECT_EQ(m_communication->SetParamValue({4, VariantFast()}, value), E_FAIL);
  Array<VariantBase> devices;
  EXPECT_EQ(m_communication->FindDevices(Array<kernel::Guid>(), devices), kTrellinkMissing);
  EXPECT_EQ(m_communication->ConnectDevice(VariantBase()), kTrellinkMissing);
  EXPECT_FALSE(m_communication->IsDeviceConnected(true, 500));
  EXPECT_EQ(m_communication->GetInterfaceKind(), 1);
}

TEST_F(CommunicationTest, DeviceStatusGoesToTheReceiverNeverToTheLibrary) {
  VariantFast five;
  five.SetInt32(5);
  EXPECT_EQ(m_communication->SetParamValue({kParamDeviceStatus, VariantFast()}, five), E_FAIL);

  CollectingReceiver receiver;
  m_communication->SetReceiver(&receiver);
  EXPECT_EQ(m_communication->SetParamValue({kParamDeviceStatus, VariantFast()}, five), S_OK);
  const auto sets = receiver.Sets();
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].size(), 1u);
  EXPECT_EQ(sets[0][0].id, kParamDeviceStatus);
  const VariantFast& status = sets[0][0].value;
  ASSERT_EQ(status.GetArrayCount(), 2u);
  EXPECT_EQ(status.GetItem(0).GetType(), VariantType::Int64);
  EXPECT_EQ(status.GetItem(0).GetInt64(), 5);
  EXPECT_EQ(status.GetItem(1).GetType(), VariantType::Bool);
  EXPECT_TRUE(status.GetItem(1).GetBool());
  m_communication->SetReceiver(nullptr);
}

// The library of this build's own view: with a package that also has 32-bit libraries, the
// 32-bit view names their folder, which a 64-bit program cannot load from.
TEST_F(CommunicationTest, OpensTheLibraryTheInstallerNamed) {
  Install(u"Trellink.so", sizeof(void*) == 8 ? u"/nonexistent/x86" : u"");
  EXPECT_EQ(m_communication->Open(), S_OK);
  EXPECT_EQ(m_communication->Open(), S_FALSE) << "already open";
  ASSERT_NE(win32::GetModuleHandleA(kLibrary), nullptr) << "SoftwarePath\\DeviceInterfaceLib";
  // Now the library answers, also for the built-ins the object knew by itself, about the
  // device connected last.
  VariantFast value;
  EXPECT_EQ(m_communication->GetParamValue({kParamInterfaceVersion, VariantFast()}, value),
            kQoriInvalidArgument) << "no device was connected";
  uint8_t bytes[kQoriDeviceIdValueBytes] = {1, 2, 3, 4};
  VariantBase device;
  device.SetBuffer(bytes, sizeof bytes);
  ASSERT_EQ(m_communication->ConnectDevice(device), kQoriOk);
  EXPECT_EQ(m_communication->GetParamValue({kParamInterfaceVersion, VariantFast()}, value), S_OK);
  EXPECT_EQ(value.GetUInt32(), 1u);
  EXPECT_EQ(m_communication->GetParamValue({kParamProductName, VariantFast()}, value),
            kQoriDeviceNotConnected) << "the device is not attached";
}

TEST_F(CommunicationTest, ALibraryThatDoesNotLoadStillGivesABinding) {
  Install(u"Missing.so");
  EXPECT_EQ(m_communication->Open(), S_OK);
  EXPECT_TRUE(m_communication->HasBinding());
  VariantFast value;
  EXPECT_EQ(m_communication->GetParamValue({kParamProductName, VariantFast()}, value), kTrellinkMissing);
  // The list is reported as a failure of the library, not of the binding.
  Array<VariantBase> devices;
  EXPECT_EQ(m_communication->FindDevices(Array<kernel::Guid>(), devices), E_FAIL);
}

TEST_F(CommunicationTest, DeviceListPollWithoutTimeOutAsksOnce) {
  Install();
  ASSERT_EQ(m_communication->Open(), S_OK);
  std::atomic<int> searches{0};
  auto setObserver = Export<decltype(&TrellinkTest_SetObserver)>(kTrellinkTestSetObserver);
  setObserver(
      [](void* context, const char* function) {
        if (std::string(function) == "QORI_FindRemoteDevices") ++*static_cast<std::atomic<int>*>(context);
      },
      &searches);

  Array<VariantBase> devices;  // the library finds none, as before: unchanged
  EXPECT_EQ(m_communication->WaitForDeviceListChange(Array<kernel::Guid>(), devices, 0, 0, 1, 1, 0, 0),
            S_FALSE);
  EXPECT_EQ(searches.load(), 1);

  VariantBase gone;
  gone.SetInt32(1);
  devices.Add(gone);  // a device the list had: it went, a change
  EXPECT_EQ(m_communication->WaitForDeviceListChange(Array<kernel::Guid>(), devices, 1500, 0, 1, 1, 0, 0),
            S_OK);
  EXPECT_EQ(devices.GetCount(), 0u);
  EXPECT_EQ(searches.load(), 2);
  setObserver(nullptr, nullptr);
}

TEST_F(CommunicationTest, ConnectRemembersTheDeviceEvenWhenRefusedAndReportsItsState) {
  Install();
  ASSERT_EQ(m_communication->Open(), S_OK);
  CollectingReceiver receiver;
  m_communication->SetReceiver(&receiver);
  m_communication->SetDeliveryEnabled(true);

  uint8_t bytes[kQoriDeviceIdValueBytes] = {1, 2, 3, 4};
  VariantBase deviceA, deviceB;
  deviceA.SetBuffer(bytes, sizeof bytes);
  bytes[31] = 1;
  deviceB.SetBuffer(bytes, sizeof bytes);
  EXPECT_EQ(m_communication->ConnectDevice(deviceA), kQoriOk);
  // The library reports the attached state at connect: this device is not attached.
  EXPECT_TRUE(receiver.WaitForValue(kParamDeviceAttached,
                                    [](const VariantFast& value) { return !value.GetBool(); }));

  auto setResult = Export<decltype(&TrellinkTest_SetResult)>(kTrellinkTestSetResult);
  setResult("QORI_ConnectDevice", -5);
  EXPECT_EQ(m_communication->ConnectDevice(deviceB), -5);
  setResult(nullptr, 0);
  VariantBase connected;
  EXPECT_EQ(m_communication->GetConnectedDevice(connected), kDeviceNotConnected);
  EXPECT_TRUE(connected.IsEqual(deviceB));
  EXPECT_EQ(m_communication->DisconnectDevice(), kQoriOk);
  EXPECT_EQ(m_communication->GetConnectedDevice(connected), kDeviceNotConnected);
  EXPECT_TRUE(connected.IsEqual(deviceB)) << "the id stays after a disconnect";
  m_communication = nullptr;  // disconnects device A before the receiver goes
}

TEST_F(CommunicationTest, QueueKeepsTheNewest255SetsWhileDeliveryIsOff) {
  CollectingReceiver receiver;
  m_communication->SetReceiver(&receiver);
  for (int32_t i = 0; i < 300; ++i) {
    const ParamValuesT<VariantFast> set = Set(4, i);
    Communication::OnParamValuesCallback(m_communication.Address(), nullptr, &set);
  }
  EXPECT_EQ(m_communication->GetQueuedCount(), kMaxQueuedSets);
  EXPECT_TRUE(receiver.Sets().empty());

  // The next set wakes the worker for all of them. A worker still waking from one of the
  // earlier sets may drain the 255 first and then the new one: either way the sets come in
  // order, end with the new one, and nothing older than the newest 255 is delivered.
  m_communication->SetDeliveryEnabled(true);
  const ParamValuesT<VariantFast> last = Set(4, 300);
  Communication::OnParamValuesCallback(m_communication.Address(), nullptr, &last);
  ASSERT_TRUE(receiver.WaitUntil([](const auto& sets) {
    return !sets.empty() && sets.back().size() == 1 && sets.back()[0].value.GetInt32() == 300;
  }));
  const auto sets = receiver.Sets();
  ASSERT_GE(sets.size(), size_t(kMaxQueuedSets));
  ASSERT_LE(sets.size(), size_t(kMaxQueuedSets) + 1);
  const int32_t first = 300 - int32_t(sets.size()) + 1;
  EXPECT_GE(first, 300 - int32_t(kMaxQueuedSets));  // 45: the oldest of the newest 255
  for (uint32_t i = 0; i < sets.size(); ++i) {
    ASSERT_EQ(sets[i].size(), 1u);
    EXPECT_EQ(sets[i][0].value.GetInt32(), first + int32_t(i)) << "set " << i;
  }
  m_communication->SetDeliveryEnabled(false);
  m_communication->SetReceiver(nullptr);
}

TEST_F(CommunicationTest, DisablingDeliveryWaitsForTheDrainInProgress) {
  CollectingReceiver receiver;
  std::mutex orderLock;
  std::vector<std::string> order;
  std::mutex gate;
  gate.lock();  // the receiver waits on it inside its first set
  std::atomic<bool> inDrain{false};
  receiver.OnEachSet([&] {
    inDrain.store(true);
    std::lock_guard<std::mutex> wait(gate);
    std::lock_guard<std::mutex> guard(orderLock);
    order.push_back("set delivered");
  });
  m_communication->SetReceiver(&receiver);
  m_communication->SetDeliveryEnabled(true);
  for (int32_t i = 0; i < 2; ++i) {
    const ParamValuesT<VariantFast> set = Set(4, i);
    Communication::OnParamValuesCallback(m_communication.Address(), nullptr, &set);
  }
  while (!inDrain.load()) std::this_thread::yield();

  std::thread disable([&] {
    m_communication->SetDeliveryEnabled(false);
    std::lock_guard<std::mutex> guard(orderLock);
    order.push_back("delivery off");
  });
  // The disabling call has turned delivery off (it then waits for the drain) before the drain
  // may end; whenever it gets there, it returns only after the set in hand.
  while (m_communication->IsDeliveryEnabled()) std::this_thread::yield();
  gate.unlock();
  disable.join();
  // The drain ends after the set in hand: the second set stays queued, not delivered.
  EXPECT_EQ(order, (std::vector<std::string>{"set delivered", "delivery off"}));
  EXPECT_EQ(receiver.Sets().size(), 1u);
  m_communication->SetReceiver(nullptr);
}

// The receiver turns delivery off from inside its first set: the call returns at once (it
// waited for the very drain it runs in), the drain stops after that set, and the others stay
// queued until delivery is on again and a set wakes the worker.
TEST_F(CommunicationTest, DeliveryTurnedOffByTheReceiverStopsAfterItsSet) {
  CollectingReceiver receiver;
  std::atomic<int> calls{0};
  receiver.OnEachSet([&] {
    if (calls.fetch_add(1) == 0) m_communication->SetDeliveryEnabled(false);
  });
  m_communication->SetReceiver(&receiver);
  for (int32_t i = 0; i < 3; ++i) {
    const ParamValuesT<VariantFast> set = Set(4, i);
    Communication::OnParamValuesCallback(m_communication.Address(), nullptr, &set);
  }
  m_communication->SetDeliveryEnabled(true);
  const ParamValuesT<VariantFast> wake = Set(4, 3);
  Communication::OnParamValuesCallback(m_communication.Address(), nullptr, &wake);
  ASSERT_TRUE(receiver.WaitUntil([](const auto& sets) { return sets.size() == 1; }));
  m_communication->SetDeliveryEnabled(false);  // returns once the drain is over
  EXPECT_EQ(receiver.Sets().size(), 1u);
  EXPECT_EQ(m_communication->GetQueuedCount(), 3u);

  m_communication->SetDeliveryEnabled(true);
  const ParamValuesT<VariantFast> last = Set(4, 4);
  Communication::OnParamValuesCallback(m_communication.Address(), nullptr, &last);
  ASSERT_TRUE(receiver.WaitUntil([](const auto& sets) { return sets.size() == 5; }));
  const auto sets = receiver.Sets();
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(sets[size_t(i)][0].value.GetInt32(), i) << "set " << i;
  m_communication->SetDeliveryEnabled(false);
  m_communication->SetReceiver(nullptr);
}

TEST_F(CommunicationTest, ReleasedWhileTheLibraryReportsLeavesNoCallbackBehind) {
  Install();
  ASSERT_EQ(m_communication->Open(), S_OK);
  CollectingReceiver receiver;
  m_communication->SetReceiver(&receiver);
  m_communication->SetDeliveryEnabled(true);
  uint8_t bytes[kQoriDeviceIdValueBytes] = {9};
  VariantBase device;
  device.SetBuffer(bytes, sizeof bytes);
  ASSERT_EQ(m_communication->ConnectDevice(device), kQoriOk);
  // The library answers requests on its own thread while the object goes away: the object
  // disconnects first, so no answer reaches a freed queue (AddressSanitizer would see it).
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(m_communication->RequestParamValuesFromArray({kParamInterfaceVersion, VariantFast()}),
              kQoriOk);
  }
  m_communication = nullptr;
  const size_t delivered = receiver.Sets().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(receiver.Sets().size(), delivered) << "nothing arrives after the object went";
}

}  // namespace
}  // namespace ZQ
