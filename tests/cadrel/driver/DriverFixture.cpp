// DriverFixture.cpp: see DriverFixture.h.
#include "tests/cadrel/driver/DriverFixture.h"

#include "devices/ProductController.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Registry.h"
#include "platform/ks/DeviceInterface.h"

namespace cadrel {

std::vector<PublishedInterface> Interfaces(const kernel::Guid& category) {
  std::vector<PublishedInterface> found;
  ks::EnumerateDeviceInterfaces(
      category,
      [](void* context, std::u16string_view link) {
        static_cast<std::vector<PublishedInterface>*>(context)->push_back({std::u16string(link), {}, {}});
        return true;
      },
      &found);
  for (PublishedInterface& entry : found) {
    entry.referenceString = entry.path.substr(entry.path.rfind(u'\\') + 1);
    kernel::ScopedKey key;
    if (!NT_SUCCESS(ks::OpenDeviceInterfaceRegistryKey(entry.path, KEY_READ, key.Receive()))) continue;
    uint8_t buffer[256] = {};
    uint32_t length = 0;
    if (NT_SUCCESS(kernel::QueryValueKey(key.Get(), u"FriendlyName", KeyValuePartialInformation,
                                         buffer, sizeof buffer, &length))) {
      const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
      entry.friendlyName = reinterpret_cast<const char16_t*>(info->Data);
    }
  }
  return found;
}

NTSTATUS DriverFixture::Plug(std::optional<devices::fixtures::DescriptorSet> set,
                             DeviceModelFactory factory) {
  uint16_t vendorId = devices::fixtures::product::kVendorId;
  uint16_t productId = devices::fixtures::product::kProductId;
  if (set) {
    // idVendor and idProduct of the device descriptor.
    vendorId = uint16_t(set->device.at(8) | set->device.at(9) << 8);
    productId = uint16_t(set->device.at(10) | set->device.at(11) << 8);
    m_device = std::make_unique<devices::SimulatedDevice>(std::move(*set));
  } else {
    m_device = std::make_unique<devices::ProductController>();
  }
  m_pdo = std::make_unique<usb::SimulatedPdo>(*m_device);
  m_host = std::make_unique<demo::DriverHost>(factory);
  EXPECT_EQ(m_host->Loaded(), STATUS_SUCCESS);
  return m_host->Plug(m_pdo->DeviceObject(), {vendorId, productId, 1});
}

void DriverFixture::TearDown() {
  m_process.reset();
  m_host.reset();
  kernel::Executive::RunUntilIdle();
  m_pdo.reset();
  m_device.reset();
  EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
}

}  // namespace cadrel
