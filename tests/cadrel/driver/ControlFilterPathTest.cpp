// Where user mode finds the control filter: the LastPath value the driver writes when the
// device starts, in the machine's registry under the 32-bit view, one instance key per USB
// port, kept after the device is gone.
#include "cadrel/driver/ControlFilterPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/ProductController.h"
#include "platform/ks/Guids.h"
#include "platform/registry/MachineState.h"
#include "tests/cadrel/driver/ControlFilterFixture.h"

namespace cadrel {
namespace {

// The driver key as the ASIO driver (a 32-bit program) names it, and the product's device key.
const std::u16string kDeviceKey =
    u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}"
    u"\\010203043C1F0000270A0000DECAFBAD";

std::vector<std::u16string> InstanceKeys() {
  std::vector<std::u16string> names;
  (void)registry::MachineStore().EnumSubKeys(
      registry::Root::LocalMachine, kDeviceKey + u"\\Instances", registry::View::Bits32, &names);
  return names;
}

std::u16string LastPathOf(const std::u16string& instance) {
  registry::Value value;
  if (registry::MachineStore().GetValue(
          registry::Root::LocalMachine, kDeviceKey + u"\\Instances\\" + instance,
          registry::View::Bits32, u"LastPath", &value) != registry::Status::Ok) {
    return {};
  }
  EXPECT_EQ(value.type, REG_SZ);
  std::u16string text(value.data.size() / 2, 0);
  std::memcpy(text.data(), value.data.data(), text.size() * 2);
  EXPECT_EQ(text.back(), u'\0');  // the terminator is stored, as a REG_SZ holds it
  text.pop_back();
  return text;
}

class ControlFilterPathTest : public ControlFilterFixture {
 protected:
  // Plugs the product on the port of `topology`.
  NTSTATUS PlugOn(const usb::TopologyAddress& topology) {
    usb::HostControllerOptions options;
    options.topology = topology;
    m_device = std::make_unique<devices::ProductController>();
    m_pdo = std::make_unique<usb::SimulatedPdo>(*m_device, options);
    if (!m_host) m_host = std::make_unique<demo::DriverHost>(FactoryOf<QuietProductDevice>());
    return m_host->Plug(m_pdo->DeviceObject(), {devices::fixtures::product::kVendorId,
                                                devices::fixtures::product::kProductId, 1});
  }
};

TEST_F(ControlFilterPathTest, IsWrittenAtStartPerUsbPortAndKeptAfterRemoval) {
  // Root hub port 3 of the controller at PCI 0:20.0, then port 2 of a hub behind root port 4.
  const usb::TopologyAddress first = {0, 20, 0, 0, 3, {0, 0, 0, 0, 0}, 0};
  const usb::TopologyAddress second = {0, 20, 0, 0, 4, {2, 0, 0, 0, 0}, 0};
  ASSERT_EQ(PlugOn(first), STATUS_SUCCESS);
  EXPECT_EQ(InstanceKeys(), std::vector<std::u16string>{u"00140003000000000000000000000000"});
  const std::u16string path = LastPathOf(u"00140003000000000000000000000000");
  EXPECT_EQ(path, ControlInterfacePath());
  EXPECT_NE(path.find(u"\\{C0A31541-E0D5-422E-8F10-3D81B522EAB1}"), std::u16string::npos);
  // The ASIO driver opens the path it read.
  ControlClient& client = Client();
  EXPECT_EQ(client.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, 36).status,
            STATUS_SUCCESS);
  ASSERT_EQ(client.process->Close(client.filter), STATUS_SUCCESS);

  // Removed: the value stays, the path it names is gone.
  m_host->Unplug();
  EXPECT_EQ(LastPathOf(u"00140003000000000000000000000000"), path);
  EXPECT_TRUE(ControlInterfacePath().empty());

  // The same model on another port is another instance; the first keeps its value.
  ASSERT_EQ(PlugOn(second), STATUS_SUCCESS);
  EXPECT_EQ(InstanceKeys(), (std::vector<std::u16string>{u"00140003000000000000000000000000",
                                                         u"00140004020000000000000000000000"}));
  EXPECT_EQ(LastPathOf(u"00140004020000000000000000000000"), ControlInterfacePath());
  EXPECT_EQ(LastPathOf(u"00140003000000000000000000000000"), path);
}

TEST_F(ControlFilterPathTest, WithoutTheInstallersKeyNothingIsWrittenAndTheDeviceStarts) {
  ASSERT_EQ(registry::MachineStore().DeleteKey(
                registry::Root::LocalMachine,
                u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}",
                registry::View::Bits32, true),
            registry::Status::Ok);
  ASSERT_EQ(PlugOn({0, 20, 0, 0, 3, {0, 0, 0, 0, 0}, 0}), STATUS_SUCCESS);
  EXPECT_TRUE(InstanceKeys().empty());
  EXPECT_FALSE(ControlInterfacePath().empty());
}

TEST(ControlFilterInstanceIdTest, NamesThePortByItsTopologyAddress) {
  struct Case {
    const char* what;
    std::optional<usb::TopologyAddress> topology;
    const char* expected;
  } const cases[] = {
      {"root hub port 3", usb::TopologyAddress{0, 20, 0, 0, 3, {0, 0, 0, 0, 0}, 0},
       "00 14 00 03 0000 0000 0000 0000 0000 0000"},
      {"five hubs deep, wide port numbers",
       usb::TopologyAddress{2, 31, 7, 0, 12, {1, 0x0102, 3, 4, 0xFFFF}, 0},
       "02 1F 07 0C 0100 0201 0300 0400 FFFF 0000"},
      {"unknown", std::nullopt, "00 00 00 00 0000 0000 0000 0000 0000 0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t id[kKeyIdBytes];
    MakeInstanceId(c.topology ? &*c.topology : nullptr, id);
    EXPECT_EQ(Bytes(id, id + kKeyIdBytes), Hex(c.expected));
  }
}

}  // namespace
}  // namespace cadrel
