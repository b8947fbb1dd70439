// TrellinkLibraryTest.cpp: the device-control library through the whole stack, as its two
// programs use it: the control panel's communication object (wide build) and the ASIO
// driver's calls (narrow build) against the driver's control filter on the simulated
// controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cadrel/driver/ControlFilterRecords.h"
#include "devicecontrol/LDeviceCommunicationInterfaceT.h"
#include "devicecontrol/TrellinkInterface.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/registry/Constants.h"
#include "platform/win32/KsUser.h"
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

}  // namespace
}  // namespace trellink
