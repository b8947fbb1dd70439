// LRootModuleTest.cpp: the root module over a communication object without a library: the
// connect sequence and its interface-version check, the routing of received sets, user
// writes online and offline, the device status and the reports that reach the engine.
#include "devicecontrol/LRootModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/devicecontrol/FakeCommunication.h"
#include "tests/devicecontrol/Values.h"

namespace ZQ {
namespace {

using Descriptor = LParameterizedModule::Descriptor;

using test::Bool;
using test::Double;

// A received set of [value, id, descriptor] entries.
ParamValuesEx Set(std::initializer_list<std::pair<int32_t, VariantFast>> values) {
  std::vector<VariantFast> entries;
  for (const auto& [id, value] : values) {
    const VariantFast items[] = {value, VariantFast(id), VariantFast()};
    entries.emplace_back().SetArray(items, 3);
  }
  ParamValuesEx set;
  set.SetArray(entries.data(), uint32_t(entries.size()));
  return set;
}

class LRootModuleTest : public testing::Test {
 protected:
  struct Report {
    int32_t id;
    VariantFast value;
    uint32_t flags;
  };

  void Attach(bool offline) {
    m_root = LRootModule::Create(offline);
    ASSERT_EQ(m_root->Attach(&Collect, this, m_cache, m_communication, 0), S_OK);
    m_communication->TakeLog();
  }
  static void Collect(void* context, const ParamValueArray& values, uint32_t flags) {
    auto* self = static_cast<LRootModuleTest*>(context);
    for (uint32_t i = 0; i < values.GetCount(); ++i) {
      self->m_reports.push_back({values.GetAt(i).id, values.GetAt(i).value, flags});
    }
  }
  std::vector<int32_t> ReportedIds() {
    std::vector<int32_t> ids;
    for (const Report& report : m_reports) ids.push_back(report.id);
    m_reports.clear();
    return ids;
  }
  VariantFast Get(int32_t id) {
    VariantFast value;
    EXPECT_EQ(m_root->GetParamValue({id, VariantFast()}, value), S_OK);
    return value;
  }

  RCPtr<LParamCache> m_cache{new LParamCache};
  RCPtr<FakeCommunication> m_communication{new FakeCommunication};
  RCPtr<LRootModule> m_root;
  std::vector<Report> m_reports;
};

TEST_F(LRootModuleTest, ConnectChecksTheInterfaceVersionBeforeAskingForValues) {
  Attach(true);
  EXPECT_TRUE(m_communication->IsDeliveryEnabled());
  EXPECT_EQ(m_communication->GetReceiver(), static_cast<DeviceCommunicationReceiver*>(m_root.Get()));

  EXPECT_EQ(m_root->ConnectDevice(FakeCommunication::Device(1)), S_OK);
  EXPECT_FALSE(m_root->IsOffline());
  EXPECT_EQ(m_communication->TakeLog(),
            (std::vector<std::string>{"disconnect", "connect 1", "get -11", "ranges 0 12", "get -3",
                                      "request -8 device key"}));

  m_communication->interfaceVersion = 2;
  EXPECT_EQ(m_root->ConnectDevice(FakeCommunication::Device(1)), E_INVALIDARG);
  EXPECT_TRUE(m_root->IsOffline());
  EXPECT_EQ(m_communication->TakeLog(),
            (std::vector<std::string>{"disconnect", "connect 1", "get -11", "disconnect"}))
      << "no ranges and no values are asked for, and the refused device's connection ends";
  EXPECT_FALSE(m_communication->IsDeviceConnected(true, 500));
  // What the library delivered before the connection ended is not the connected device's.
  m_reports.clear();
  m_communication->Deliver(Set({{kParamDeviceAttached, Bool(true)}, {4, Double(96000.0)}}));
  EXPECT_TRUE(ReportedIds().empty());
  EXPECT_EQ(Get(4).GetDouble(), 44100.0);
  // The device status the program writes is the communication object's own report.
  VariantFast status;
  status.SetInt64(5);
  EXPECT_EQ(m_root->SetParamValue({kParamDeviceStatus, VariantFast()}, status), S_OK);
  EXPECT_EQ(ReportedIds(), std::vector<int32_t>{kParamDeviceStatus});

  m_communication->interfaceVersion = 1;
  m_communication->connectResults = {-7};
  EXPECT_EQ(m_root->ConnectDevice(FakeCommunication::Device(2)), -7);
  EXPECT_TRUE(m_root->IsOffline());
  EXPECT_EQ(m_communication->TakeLog(), (std::vector<std::string>{"disconnect", "connect 2"}));
}

TEST_F(LRootModuleTest, ReceivedValuesAreRoutedCachedAndReportedOnlyWhenTheyChange) {
  Attach(false);
  m_communication->Deliver(Set({{4, Double(48000.0)}, {9, Bool(true)}}));
  EXPECT_EQ(ReportedIds(), (std::vector<int32_t>{4, 9}));
  EXPECT_EQ(Get(4).GetDouble(), 48000.0);
  EXPECT_TRUE(Get(9).GetBool());
  m_communication->Deliver(Set({{4, Double(48000.0)}}));
  EXPECT_TRUE(ReportedIds().empty()) << "the same value again is no change";

  // Entries without a module reach the engine as they came: built-ins, ids past the root's,
  // and a malformed entry as id -1 with an empty value.
  ParamValuesEx malformed;
  {
    const VariantFast items[] = {Double(1.0), VariantFast(4)};
    VariantFast entry;
    entry.SetArray(items, 2);
    malformed.SetArray(&entry, 1);
  }
  m_communication->Deliver(Set({{-2, Bool(true)}, {12, Bool(true)}, {-244, Bool(true)}}));
  m_communication->Deliver(malformed);
  ASSERT_EQ(m_reports.size(), 4u);
  EXPECT_EQ(m_reports[3].id, -1);
  EXPECT_TRUE(m_reports[3].value.IsEmpty());
  EXPECT_EQ(ReportedIds(), (std::vector<int32_t>{-2, 12, -244, -1}));
  EXPECT_EQ(Get(4).GetDouble(), 48000.0) << "the malformed entry changed nothing";
  EXPECT_TRUE(m_communication->TakeLog().empty()) << "nothing received goes back to the device";
}

TEST_F(LRootModuleTest, UserWritesAreCachedReportedAndAlwaysSent) {
  Attach(false);
  ASSERT_EQ(m_root->SetParamValue({4, VariantFast()}, Double(96000.0)), S_OK);
  EXPECT_EQ(ReportedIds(), std::vector<int32_t>{4}) << "the views receive their own change";
  EXPECT_EQ(m_root->SetParamValue({4, VariantFast()}, Double(96000.0)), S_OK);
  EXPECT_TRUE(ReportedIds().empty());
  EXPECT_EQ(m_communication->TakeLog(),
            (std::vector<std::string>{"set 4 96000", "request 4 empty", "set 4 96000",
                                      "request 4 empty"}))
      << "the value already cached is sent again, and asked for again after each write";
  EXPECT_EQ(Get(4).GetDouble(), 96000.0);

  EXPECT_EQ(m_root->SetParamValue({12, VariantFast()}, Double(1.0)), E_FAIL);
  VariantFast value = Double(1.0);
  EXPECT_EQ(m_root->GetParamValue({12, VariantFast()}, value), E_FAIL);
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_TRUE(m_communication->TakeLog().empty());

  // The device status goes out through the communication object, which reports it back to
  // this root on the same thread while the root lock is held.
  VariantFast status;
  status.SetInt64(5);
  EXPECT_EQ(m_root->SetParamValue({kParamDeviceStatus, VariantFast()}, status), S_OK);
  ASSERT_EQ(m_reports.size(), 1u);
  EXPECT_EQ(m_reports[0].id, kParamDeviceStatus);
  EXPECT_EQ(m_reports[0].value.GetItem(0).GetInt64(), 5);
}

// A write the device did not take leaves the value in effect in the cache, and that value is
// reported, so that a view which shows what it asked for shows the device's value again.
TEST_F(LRootModuleTest, AWriteTheDeviceRefusedIsNeitherCachedNorReportedAsInEffect) {
  Attach(false);
  m_communication->Deliver(Set({{4, Double(48000.0)}}));
  m_reports.clear();
  m_communication->setResult = -5;
  EXPECT_EQ(m_root->SetParamValue({4, VariantFast()}, Double(96000.0)), -5);
  EXPECT_EQ(m_communication->TakeLog(),
            (std::vector<std::string>{"set 4 96000", "request 4 empty"}));
  EXPECT_EQ(Get(4).GetDouble(), 48000.0);
  ASSERT_EQ(m_reports.size(), 1u);
  EXPECT_EQ(m_reports[0].id, 4);
  EXPECT_EQ(m_reports[0].value.GetDouble(), 48000.0)
      << "the value in effect, not the one asked for";
  m_reports.clear();

  m_communication->setResult = 0;
  EXPECT_EQ(m_root->SetParamValue({4, VariantFast()}, Double(96000.0)), S_OK);
  EXPECT_EQ(Get(4).GetDouble(), 96000.0) << "a value the device took is cached";
  ASSERT_EQ(m_reports.size(), 1u);
  EXPECT_EQ(m_reports[0].value.GetDouble(), 96000.0);
}

// Sets received before a write returned wait in the delivery queue and are applied after it;
// a value of the written parameter in them may have been read before the write, so it is left
// out (the rest of the set is applied), and the parameter is asked for again. A set received
// after the write is applied whole, whether the device took the write or refused it.
TEST_F(LRootModuleTest, AValueReceivedBeforeAWriteIsNotAppliedAfterIt) {
  Attach(false);
  m_communication->Deliver(Set({{4, Double(44100.0)}}));
  for (const ZQRESULT written : {S_OK, ZQRESULT(-5)}) {
    SCOPED_TRACE(written);
    m_communication->setResult = written;
    m_communication->Receive(Set({{4, Double(22050.0)}, {6, Bool(true)}}));  // read before
    const double inEffect = written >= 0 ? 48000.0 : Get(4).GetDouble();
    EXPECT_EQ(m_root->SetParamValue({4, VariantFast()}, Double(48000.0)), written);
    EXPECT_EQ(m_communication->TakeLog(),
              (std::vector<std::string>{"set 4 48000", "request 4 empty"}));
    m_reports.clear();
    m_communication->DeliverReceived();
    EXPECT_EQ(Get(4).GetDouble(), inEffect) << "the older value is not applied";
    EXPECT_EQ(ReportedIds(), std::vector<int32_t>{6}) << "the rest of the set is";
    // The answer to the request, and any later set, are applied.
    m_communication->Receive(Set({{4, Double(96000.0)}}));
    m_communication->DeliverReceived();
    EXPECT_EQ(Get(4).GetDouble(), 96000.0);
    m_communication->Deliver(Set({{4, Double(44100.0)}, {6, Bool(false)}}));
  }
}

// A read of a built-in id the library fails leaves nothing behind that could pass for its
// answer.
TEST_F(LRootModuleTest, AFailedReadOfABuiltInIdEmptiesTheValue) {
  Attach(false);
  m_communication->failingGetId = -244;
  VariantFast value = Double(5.0);
  EXPECT_EQ(m_root->GetParamValue({-244, VariantFast()}, value), E_FAIL);
  EXPECT_TRUE(value.IsEmpty());
}

TEST_F(LRootModuleTest, OfflineReadsAndWritesWorkOnTheCacheAlone) {
  Attach(true);  // the library is missing
  EXPECT_EQ(Get(2).GetInt32(), 256);
  VariantFast frames(int32_t(512));
  EXPECT_EQ(m_root->SetParamValue({2, VariantFast()}, frames), S_OK);
  EXPECT_EQ(ReportedIds(), std::vector<int32_t>{2});
  EXPECT_EQ(Get(2).GetInt32(), 512);
  EXPECT_EQ(m_root->SetParamValue({2, VariantFast()}, frames), S_FALSE);
  EXPECT_TRUE(m_communication->TakeLog().empty()) << "nothing reaches the device";
  EXPECT_EQ(m_root->SetParamValue({20, VariantFast()}, frames), -1);
  EXPECT_TRUE(ReportedIds().empty());
}

}  // namespace
}  // namespace ZQ
