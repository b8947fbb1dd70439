// DriverFixture.h: the driver as the Plug and Play manager brings it up, for the tests of
// the driver's front end: a simulated device (the product's controller unless a test gives
// another descriptor set) on its bus, the driver loaded through DriverEntry, the device
// plugged, and a user process (through the in-process transport) for what applications do.
// Ends with the device unplugged, the driver unloaded and no pool block left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/ProductDevice.h"
#include "devices/DescriptorFixtures.h"
#include "devices/SimulatedDevice.h"
#include "platform/kernel/Executive.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedHostController.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "tools/session/DriverHost.h"

namespace cadrel {

// The product without its media-category names: every start would write 90 registry values
// through to disk.
class QuietProductDevice : public ProductDevice {
 public:
  using ProductDevice::ProductDevice;
  void RegisterMediaCategoryNames() override {}
};

// A factory that makes Product devices.
template <class Product>
DeviceModelFactory FactoryOf() {
  return {[](void*, IDeviceModelOwner& owner, const char16_t* path, DeviceListener* listener,
             IEngineListener* hubListener, DeviceModelObjects& objects) {
            return USBAudioDevice::Create<Product>(owner, path, listener, hubListener, objects);
          },
          nullptr};
}

// A control filter as the device context sees it, on a filter object of its own, listed
// for its lifetime.
class FakeControlFilter : public IControlFilterClient {
 public:
  explicit FakeControlFilter(DeviceContext& context) : m_context(context) {
    m_link.filter = &m_filter;
    m_link.client = this;
    m_context.AddControlFilter(&m_link);
  }
  ~FakeControlFilter() { m_context.RemoveControlFilter(&m_link); }

  void SignalNotificationEvent() override { ++notifications; }
  void AddDirectStatus(uint32_t bits) override { status |= bits; }
  BufferSizeChange OnSampleRateBroadcast(uint32_t rateHz) override {
    rate = rateHz;
    return BufferSizeChange::kNone;
  }
  bool IsDirectClientRunning() override { return running; }
  void OnStreamFailed() override { ++streamFailures; }

  int notifications = 0;
  int streamFailures = 0;
  uint32_t status = 0;
  uint32_t rate = 0;
  bool running = false;

 private:
  DeviceContext& m_context;
  ks::Filter m_filter;
  ControlFilterLink m_link;
};

using demo::PublishedInterface;
// The enabled interfaces of a category, in the order the system lists them.
inline std::vector<PublishedInterface> Interfaces(const kernel::Guid& category) {
  return demo::PublishedInterfaces(category);
}

// A filter as an application reads it through the standard topology and pin properties.
struct PinView {
  ks::KsPinDataFlow flow = ks::KsPinDataFlow::In;
  ks::KsPinCommunication communication = ks::KsPinCommunication::None;
  std::optional<kernel::Guid> category;
  std::optional<kernel::Guid> name;
  uint32_t possibleInstances = 0;
  std::vector<std::vector<uint8_t>> ranges;  // each whole, as answered
};
struct FilterView {
  std::vector<kernel::Guid> categories;
  std::vector<kernel::Guid> nodes;
  std::vector<ks::KsTopologyConnection> connections;
  std::vector<PinView> pins;
};
FilterView ReadFilter(win32::IDeviceIoTransport& process, win32::Handle filter);

// One stream frame a test makes by hand, for the shapes the WDM pin client does not make (an
// extent of its own, 0 included): submitted to the pin at construction (a read, or a write of
// `used` bytes), from a 64-bit process.
class HandMadeFrame {
 public:
  HandMadeFrame(win32::IDeviceIoTransport& process, win32::Handle pin, bool write, uint32_t extent,
                uint32_t used = 0);
  ~HandMadeFrame();
  HandMadeFrame(const HandMadeFrame&) = delete;
  HandMadeFrame& operator=(const HandMadeFrame&) = delete;

  // What Submit answered (STATUS_PENDING once queued).
  NTSTATUS Submitted() const { return m_submitted; }
  // The request's status once it completed within the time, else STATUS_TIMEOUT.
  NTSTATUS Wait(uint32_t timeoutMs);
  // The frame's DataUsed as the driver gave it back.
  uint32_t DataUsed() const;

 private:
  win32::IDeviceIoTransport& m_process;
  void* m_header = nullptr;
  void* m_data = nullptr;
  win32::Overlapped m_overlapped;
  NTSTATUS m_submitted = STATUS_UNSUCCESSFUL;
};

class DriverFixture : public ::testing::Test {
 protected:
  DriverFixture() { demo::PrepareRegistry(); }
  void TearDown() override;

  // Loads the driver and plugs the device (the product's controller without a set).
  NTSTATUS Plug(std::optional<devices::fixtures::DescriptorSet> set = {},
                DeviceModelFactory factory = FactoryOf<QuietProductDevice>());
  // Unplugs the device, unloads the driver and ends the user process (before another Plug).
  void Unplug();
  DeviceContext& Context() { return *m_host->Context(); }
  ks::Device* Device() { return m_host->Device(); }
  // The user process (made on first use).
  win32::InProcessTransport& Process();
  // Opens the filter of the audio-category interface named `reference`, shared; 0 when there
  // is none.
  win32::Handle OpenFilter(std::u16string_view reference);
  // One fault of the product's capture endpoint, `framesAhead` frames from now.
  bool AddCaptureFault(usb::FaultKind kind, uint32_t framesAhead, int32_t value = 0);

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  std::unique_ptr<devices::SimulatedDevice> m_device;
  std::unique_ptr<usb::SimulatedPdo> m_pdo;
  std::unique_ptr<demo::DriverHost> m_host;
  std::unique_ptr<win32::InProcessTransport> m_process;
};

}  // namespace cadrel
