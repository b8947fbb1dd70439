// Fuzz target for the configuration-descriptor helpers and the simulated host controller's
// select requests, which both walk a configuration descriptor set that came from a device.
//
// The input is a configuration descriptor set (its wTotalLength is cut to the bytes given,
// as a client guarantees that many bytes behind the descriptor). Properties:
//   - every interface descriptor ParseConfigurationDescriptorEx returns lies wholly inside
//     the set and matches the filters asked for;
//   - the select-configuration request built from the alternate-setting-0 interfaces keeps
//     every interface record inside the URB's Length;
//   - the host controller either selects it, filling a valid pipe handle for every pipe, or
//     refuses it with an error status; selecting each alternate setting afterwards does the
//     same; nothing is left allocated.
// Rejecting input is fine; crashes, over-reads, leaks and property failures are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/Pool.h"
#include "platform/usb/ConfigurationRequest.h"
#include "platform/usb/SimulatedHostController.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A device that accepts every standard request.
class AcceptingDevice final : public usb::ISimulatedDevice {
 public:
  bool IsHighSpeed() const override { return true; }
  usb::DeviceReply ControlTransfer(const usb::SetupPacket&, uint8_t*) override {
    return usb::DeviceReply::Data(0);
  }
  usb::DeviceReply IsochronousIn(uint8_t, const usb::PacketTime&, uint8_t*, uint32_t) override {
    return usb::DeviceReply::Data(0);
  }
  void IsochronousOut(uint8_t, const usb::PacketTime&, const uint8_t*, uint32_t) override {}
  usb::DeviceReply BulkIn(uint8_t, uint32_t, uint8_t*, uint32_t) override {
    return usb::DeviceReply::Nak();
  }
  usb::DeviceReply BulkOut(uint8_t, uint32_t, const uint8_t*, uint32_t) override {
    return usb::DeviceReply::Nak();
  }
  void OnBusReset() override {}
};

class NullSink final : public usb::ICompletionSink {
 public:
  void CompleteRequest(void*, NTSTATUS) override {}
};

bool Inside(const void* p, size_t bytes, const uint8_t* base, size_t size) {
  const auto* at = static_cast<const uint8_t*>(p);
  return at >= base && size_t(at - base) + bytes <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(usb::ConfigurationDescriptor) || size > 0xFFFF) return 0;
  std::vector<uint8_t> set(data, data + size);
  auto* config = reinterpret_cast<usb::ConfigurationDescriptor*>(set.data());
  if (config->wTotalLength > size) config->wTotalLength = uint16_t(size);
  const size_t total = config->wTotalLength;

  std::vector<usb::InterfaceListEntry> list;
  struct Setting {
    uint8_t number, alternate, endpoints;
  };
  std::vector<Setting> settings;
  for (const void* at = config;;) {
    const usb::InterfaceDescriptor* found = usb::ParseConfigurationDescriptorEx(
        config, at, usb::kAnyValue, usb::kAnyValue, usb::kAnyValue, usb::kAnyValue,
        usb::kAnyValue);
    if (found == nullptr) break;
    Check(Inside(found, sizeof *found, set.data(), total));
    Check(found->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE);
    settings.push_back({found->bInterfaceNumber, found->bAlternateSetting, found->bNumEndpoints});
    at = reinterpret_cast<const uint8_t*>(found) + found->bLength;
  }
  for (const Setting& s : settings) {
    const usb::InterfaceDescriptor* exact = usb::ParseConfigurationDescriptorEx(
        config, config, s.number, s.alternate, usb::kAnyValue, usb::kAnyValue, usb::kAnyValue);
    Check(exact != nullptr && exact->bInterfaceNumber == s.number &&
          exact->bAlternateSetting == s.alternate);
    if (s.alternate == 0 && list.size() < 32) list.push_back({exact, nullptr});
  }
  list.push_back({nullptr, nullptr});

  AcceptingDevice device;
  NullSink sink;
  {
    usb::SimulatedHostController controller(device, sink, {}, 0);
    int request = 0;
    usb::Urb* urb = usb::CreateConfigurationRequestEx(config, list.data());
    usb::ConfigurationHandle handle = nullptr;
    if (urb != nullptr) {
      const auto* base = reinterpret_cast<const uint8_t*>(urb);
      for (const usb::InterfaceListEntry& entry : list) {
        if (entry.Interface == nullptr) continue;
        Check(Inside(entry.Interface, entry.Interface->Length, base, urb->UrbHeader.Length));
      }
      const NTSTATUS status = controller.Submit(urb, &request, 0);
      Check(status != STATUS_PENDING);
      if (NT_SUCCESS(status)) {
        handle = urb->UrbSelectConfiguration.ConfigurationHandle;
        for (const usb::InterfaceListEntry& entry : list) {
          if (entry.Interface == nullptr) continue;
          for (uint32_t p = 0; p < entry.Interface->NumberOfPipes; ++p) {
            Check(entry.Interface->Pipes[p].PipeHandle != nullptr);
          }
        }
      }
      kernel::FreePool(urb, usb::kUsbdRequestTag);
    }
    for (const Setting& s : settings) {
      std::vector<uint64_t> storage((usb::SelectInterfaceUrbSize(s.endpoints) + 7) / 8);
      auto* select = reinterpret_cast<usb::Urb*>(storage.data());
      usb::BuildSelectInterfaceRequest(*select, handle, s.number, s.alternate, s.endpoints,
                                       0xFFFFFFFF);
      Check(controller.Submit(select, &request, 0) != STATUS_PENDING);
    }
  }
  Check(kernel::GetPoolTagStats(usb::kHostControllerTag).liveBlocks == 0);
  return 0;
}
