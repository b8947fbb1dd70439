/*
 * Exercises the store that keeps a callback delay per device configuration in the registry, here a
 * temporary one. Prepare builds the key path and the value names that Write and Read depend on,
 * and calling it again replaces the earlier names. Where Read finds no usable value it returns the
 * default and no error, whereas Write reports its failure.
 */
#include "cadrel/engine/CallbackDelayStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/Registry.h"
#include "platform/registry/MachineState.h"

namespace cadrel {
namespace {

constexpr char16_t kServiceKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Cadrel";

class CallbackDelayStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the key that kServiceKey names in native form, where \Registry\Machine stands for
    // the local machine root, so that the store's own subkey has a parent.
    ASSERT_EQ(registry::MachineStore().CreateKey(
                  registry::Root::LocalMachine, u"System\\CurrentControlSet\\Services\\Cadrel",
                  registry::View::Bits64, registry::CreateMode::AllComponents, nullptr),
              registry::Status::Ok);
  }
  std::u16string Name(const CallbackDelayStore& store, uint8_t configurationValue) {
    char16_t name[CallbackDelayStore::kValueNameCapacity];
    store.ValueName(configurationValue, name);
    return name;
  }

  registry::ScopedTemporaryStore m_store;
  // Bus 0, device 20, function 0, root hub port 3, no hubs.
  usb::TopologyAddress m_topology = {0, 20, 0, 0, 3, {0, 0, 0, 0, 0}, 0};
};

TEST_F(CallbackDelayStoreTest, NamesFollowTheDeviceTheConfigurationAndThePort) {
  CallbackDelayStore store;
  ASSERT_EQ(store.Prepare(kServiceKey, 0x1234, 0x5678, &m_topology), STATUS_SUCCESS);
  // The two ids appear low byte first, in four bytes each: 0x1234 as 34120000 and 0x5678 as
  // 78560000.
  EXPECT_EQ(std::u16string(store.KeyPath()),
            std::u16string(kServiceKey) + u"\\010203043412000078560000DECAFBAD");
  // The configuration value is written as two hexadecimal digits, the topology in decimal: 0x1A
  // gives 1A, but device 20 stays 20. Without a topology the name ends after the configuration.
  EXPECT_EQ(Name(store, 0x1A), u"CallbackDelay.1A.0.20.0.3.0.0.0.0.0");
  EXPECT_EQ(Name(store, 0x01), u"CallbackDelay.01.0.20.0.3.0.0.0.0.0");

  usb::TopologyAddress behindHubs = {1, 2, 3, 0, 4, {5, 6, 7, 0, 0}, 0};
  ASSERT_EQ(store.Prepare(kServiceKey, 0x1234, 0x5678, &behindHubs), STATUS_SUCCESS);
  EXPECT_EQ(Name(store, 0xFF), u"CallbackDelay.FF.1.2.3.4.5.6.7.0.0");
  ASSERT_EQ(store.Prepare(kServiceKey, 0x1234, 0x5678, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Name(store, 0x1A), u"CallbackDelay.1A");
}

TEST_F(CallbackDelayStoreTest, ReadsWhatWasWrittenPerConfigurationAndFallsBackTo3) {
  CallbackDelayStore store;
  ASSERT_EQ(store.Prepare(kServiceKey, 0x1234, 0x5678, &m_topology), STATUS_SUCCESS);
  EXPECT_EQ(store.Read(1), kDefaultCallbackDelayMs);  // no key yet
  ASSERT_EQ(store.Write(7, 1), STATUS_SUCCESS);
  EXPECT_EQ(store.Read(1), 7u);
  EXPECT_EQ(store.Read(2), kDefaultCallbackDelayMs);  // another configuration's value
  ASSERT_EQ(store.Write(25, 2), STATUS_SUCCESS);
  EXPECT_EQ(store.Read(2), 25u);  // stored as it is; the engine clamps it to 10

  // A value of another size is not a delay.
  kernel::ScopedKey key;
  // The key can be opened because the writes above created it. The two bytes are stored as
  // REG_DWORD, so it is their size and not their type that rules them out.
  ASSERT_EQ(kernel::OpenKey(key.Receive(), KEY_SET_VALUE, store.KeyPath()), STATUS_SUCCESS);
  const uint16_t shortValue = 9;
  ASSERT_EQ(kernel::SetValueKey(key.Get(), u"CallbackDelay.03.0.20.0.3.0.0.0.0.0", REG_DWORD,
                                &shortValue, sizeof shortValue),
            STATUS_SUCCESS);
  EXPECT_EQ(store.Read(3), kDefaultCallbackDelayMs);
}

TEST_F(CallbackDelayStoreTest, WithoutUsableNamesNothingIsStored) {
  CallbackDelayStore store;
  std::u16string tooLong = u"\\Registry\\Machine\\" + std::u16string(300, u'k');
  // The path has 18 + 300 = 318 characters even before the subkey is added.
  EXPECT_EQ(store.Prepare(tooLong.c_str(), 1, 2, nullptr), STATUS_BUFFER_OVERFLOW);
  EXPECT_FALSE(store.IsPrepared());
  EXPECT_EQ(store.Write(5, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(store.Read(1), kDefaultCallbackDelayMs);

  // An empty service key path (too long for the driver to keep) names no key.
  ASSERT_EQ(store.Prepare(u"", 1, 2, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(NT_SUCCESS(store.Write(5, 1)));
  EXPECT_EQ(store.Read(1), kDefaultCallbackDelayMs);
}

}  // namespace
}  // namespace cadrel
