// LLeafModuleTest.cpp: the parameter-module tree below the root: routing of the 12 ids, the
// leaves' defaults, the checks of FirstParamID and of ids, and built-ins sent straight to the
// device.
#include "devicecontrol/LLeafModule.h"

#include <gtest/gtest.h>

#include <string>

#include "devicecontrol/LRootModule.h"
#include "tests/devicecontrol/FakeCommunication.h"

namespace ZQ {
namespace {

using Descriptor = LParameterizedModule::Descriptor;

// Short form for the integer arguments below; the int32_t parameter keeps each value at the 32-bit
// type that the type checks compare.
VariantFast Int(int32_t value) { return VariantFast(value); }

// Runs `call` and returns the message of the logic error it throws ("" when none).
template <class Call>
std::string LogicError(Call call) {
  // Only std::logic_error and types derived from it are turned into text. Any other exception
  // leaves this helper and fails the test, so a wrong exception type can't pass as a message.
  try {
    call();
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own tree, a cache
// that no other test wrote to, and an empty call log.
class LLeafModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    // Attaching joins the tree to the cache and the fake device. Both are members with
    // initializers, so they exist before SetUp runs.
    m_root->Attach(nullptr, nullptr, m_cache, m_communication, 0);
  }
  RCPtr<IDevice> Device() { return m_root->GetDevice(); }

  RCPtr<LRootModule> m_root = LRootModule::Create(true);
  RCPtr<LParamCache> m_cache{new LParamCache};
  RCPtr<FakeCommunication> m_communication{new FakeCommunication};
};

TEST_F(LLeafModuleTest, TheTreeRoutesEachIdToItsLeafWithItsDefault) {
  const RCPtr<IDevice> device = Device();
  struct Case {
    int32_t id;
    LParameterizedModule* owner;
    VariantType type;
    const char* text;  // the default, as VariantFast text
  };
  // The owners are kept as raw pointers only to compare identity. The tree has to keep the leaves
  // alive, since the pointers returned by the getters are not held here.
  LParameterizedModule* versions = device->GetVersions().Get();
  LParameterizedModule* properties = device->GetDriverStandardProperties().Get();
  LParameterizedModule* status = device->GetAudioStatus().Get();
  LParameterizedModule* hardware = device->GetHardwareConfig().Get();
  const Case cases[] = {
      {0, versions, VariantType::Empty, nullptr},
      {1, versions, VariantType::Empty, nullptr},
      {2, properties, VariantType::Int32, "256"},
      {3, properties, VariantType::Array, nullptr},
      {4, properties, VariantType::Double, nullptr},
      {5, properties, VariantType::Array, nullptr},
      {6, properties, VariantType::Int32, "0"},
      {7, properties, VariantType::Array, nullptr},
      {8, properties, VariantType::Bool, nullptr},
      {9, status, VariantType::Bool, nullptr},
      {10, status, VariantType::Bool, nullptr},
      {11, hardware, VariantType::Int32, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Routing must give the same leaf object whether the search starts at the root or at the
    // device one level below.
    EXPECT_EQ(m_root->GetParamModule(c.id).Get(), c.owner);
    EXPECT_EQ(device->GetParamModule(c.id).Get(), c.owner);
    const VariantFast value = c.owner->GetParamValueDefault(c.id);
    EXPECT_EQ(value.GetType(), c.type);
    VariantFast cached;
    // Nothing has been written yet, so this read shows that attaching filled the cache: slot 2,
    // for example, already reads as the Int32 default of properties.
    EXPECT_EQ(m_root->GetParamValue({c.id, VariantFast()}, cached), S_OK);
    EXPECT_TRUE(cached.IsEqual(value)) << "the cache starts with the default";
  }
  // The valid ids are 0 to 11, so 12 is the first one past the end and -1 the first one below.
  // Both must give a null module rather than the nearest leaf.
  for (int32_t id : {12, -1, 100}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(m_root->GetParamModule(id).IsNull());
    EXPECT_TRUE(device->GetParamModule(id).IsNull());
  }

  // The array defaults, item by item.
  const VariantFast range = properties->GetParamValueDefault(3);
  // The count is asserted, not just expected, because the item reads below rely on it.
  ASSERT_EQ(range.GetArrayCount(), 3u);
  EXPECT_EQ(range.GetItem(0).GetInt32(), 64);
  EXPECT_EQ(range.GetItem(1).GetInt32(), 4096);
  EXPECT_EQ(range.GetItem(2).GetInt32(), 32);
  EXPECT_EQ(properties->GetParamValueDefault(4).GetDouble(), 44100.0);
  const VariantFast rates = properties->GetParamValueDefault(5);
  ASSERT_EQ(rates.GetArrayCount(), 3u);
  EXPECT_EQ(rates.GetItem(0).GetType(), VariantType::Int32);
  EXPECT_EQ(rates.GetItem(1).GetType(), VariantType::Bool);
  EXPECT_EQ(rates.GetItem(2).GetDouble(), 44100.0);
  const VariantFast clocks = properties->GetParamValueDefault(7);
  ASSERT_EQ(clocks.GetArrayCount(), 1u);
  // This default is a list of lists: one outer item, itself a pair, so the value checked next sits
  // at item 0, then item 1.
  ASSERT_EQ(clocks.GetItem(0).GetArrayCount(), 2u);
  EXPECT_EQ(clocks.GetItem(0).GetItem(1).GetInt32(), 0x73706466);
  EXPECT_TRUE(properties->GetParamValueDefault(8).GetBool());
  EXPECT_FALSE(status->GetParamValueDefault(9).GetBool());
}

TEST_F(LLeafModuleTest, WrongIdsAndFirstIdsAreLogicErrorsOrRefusedWrites) {
  const RCPtr<IDevice> device = Device();
  const RCPtr<IAudioStatus> status = device->GetAudioStatus();
  // Each call is wrapped in a function so that it runs inside LogicError, where its exception can
  // be caught, and not while the table is being built.
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;  // a part of the message
  };
  const Case cases[] = {
      {"a leaf's read of another leaf's id",
       [&] { status->GetParamValueLocal({11, VariantFast()}); }, "ZQ::LAudioStatus::GetParamValueLocal"},
      {"a leaf's default of another leaf's id", [&] { status->GetParamValueDefault(8); },
       "ZQ::LAudioStatus::GetParamValueDefault"},
      {"a leaf given the wrong first id",
       [&] { device->GetDriverStandardProperties()->SetFirstParamID(device.Get(), 3); },
       "Invalid FirstParamID : ZQ::LDriverStandardProperties::SetFirstParamID"},
      {"the device given the wrong first id", [&] { device->SetFirstParamID(m_root.Get(), 1); },
       "Invalid FirstParamID : ZQ::LDevice::SetFirstParamID"},
      {"a container's write of a module id",
       [&] { device->SetParamValueLocal({5, VariantFast()}, Int(1), false); },
       "LParameterizedModule::SetParamValueLocal"},
      {"a container's read of a module id", [&] { device->GetParamValueLocal({5, VariantFast()}); },
       "LParameterizedModule::GetParamValueLocal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = LogicError(c.call);
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix; the next check accepts its text anywhere in the message.
    EXPECT_EQ(message.rfind("Logic Error : ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // Writes outside a leaf's block are refused, not thrown.
  EXPECT_EQ(status->SetParamValueLocal({11, VariantFast()}, Int(1), false), -1);
  // Being negative is not enough to count as a built-in: -2 is refused with -1, while the next
  // test has -200 accepted by the same leaf.
  EXPECT_EQ(status->SetParamValueLocal({-2, VariantFast()}, Int(1), false), -1);
  // Refused writes must stop at the leaf, so the fake device has logged nothing.
  EXPECT_TRUE(m_communication->TakeLog().empty());
}

// The last argument of SetParamValueLocal tells whether the value came from the device. It decides
// whether a built-in is sent on, which prevents a value the device reported from being echoed back
// to it.
TEST_F(LLeafModuleTest, DeviceBuiltInsGoStraightToTheDeviceUnlessTheyCameFromIt) {
  const RCPtr<IAudioStatus> status = Device()->GetAudioStatus();
  EXPECT_EQ(status->SetParamValueLocal({-200, VariantFast()}, Int(3), false), 1);
  // Taking the log also empties it, so each check sees only the calls made since the previous one.
  EXPECT_EQ(m_communication->TakeLog(), std::vector<std::string>{"set -200 3"});
  // The result is 1 as before, so the caller can't tell from it that nothing was sent; only the
  // empty log shows it.
  EXPECT_EQ(status->SetParamValueLocal({-200, VariantFast()}, Int(3), true), 1);
  EXPECT_TRUE(m_communication->TakeLog().empty());
  // A write the device refused is no success.
  m_communication->setResult = -5;
  // The device's own code comes back unchanged in place of 1. The log line that follows shows that
  // the write was attempted and not refused beforehand.
  EXPECT_EQ(status->SetParamValueLocal({-200, VariantFast()}, Int(4), false), -5);
  EXPECT_EQ(m_communication->TakeLog(), std::vector<std::string>{"set -200 4"});
  // The container passes a built-in up instead of refusing it.
  EXPECT_EQ(Device()->SetParamValueLocal({-200, VariantFast()}, Int(3), true), -1)
      << "the root does not cache a built-in";
}

}  // namespace
}  // namespace ZQ
