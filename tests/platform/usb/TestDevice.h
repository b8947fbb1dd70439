// TestDevice.h: a small simulated device for the bus tests, its descriptors written as typed
// records, and helpers that fill URBs.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/usb/ISimulatedDevice.h"
#include "platform/usb/Urb.h"
#include "platform/usb/UsbDescriptors.h"

namespace usb::fakes {

// A device with one audio interface (alternate setting 1: isochronous OUT 0x01 and IN 0x82)
// and one MIDI-like interface (bulk OUT 0x03, bulk IN 0x84), written as typed records.
#pragma pack(push, 1)
struct TestConfiguration {
  ConfigurationDescriptor config;
  InterfaceDescriptor audioAlt0;
  InterfaceDescriptor audioAlt1;
  EndpointDescriptor isoOut;
  EndpointDescriptor isoIn;
  InterfaceDescriptor bulk;
  EndpointDescriptor bulkOut;
  EndpointDescriptor bulkIn;
};
#pragma pack(pop)

inline constexpr uint8_t kIsoOut = 0x01, kIsoIn = 0x82, kBulkOut = 0x03, kBulkIn = 0x84;
inline constexpr uint16_t kIsoPacketBytes = 24;

inline TestConfiguration MakeConfiguration() {
  TestConfiguration c{};
  c.config = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, sizeof(TestConfiguration), 2, 1, 0, 0x80, 50};
  c.audioAlt0 = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 0, 1, 2, 0x20, 0};
  c.audioAlt1 = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 1, 2, 1, 2, 0x20, 0};
  c.isoOut = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kIsoOut, 0x05, kIsoPacketBytes, 1};
  c.isoIn = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kIsoIn, 0x25, kIsoPacketBytes, 1};
  c.bulk = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 1, 0, 2, 1, 3, 0, 0};
  c.bulkOut = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kBulkOut, 0x02, 512, 0};
  c.bulkIn = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, kBulkIn, 0x02, 512, 0};
  return c;
}

struct OutPacket {
  uint8_t endpoint;
  uint32_t frame;
  uint32_t packet;
  std::vector<uint8_t> bytes;
};

class TestDevice final : public ISimulatedDevice {
 public:
  bool highSpeed = true;
  TestConfiguration configuration = MakeConfiguration();
  std::vector<SetupPacket> requests;       // every control request seen
  std::vector<OutPacket> out;              // isochronous and bulk OUT
  std::deque<std::vector<uint8_t>> bulkIn;  // what bulk IN will send
  std::map<uint32_t, DeviceReply> inAnswers;  // IN packet index in its ms: answer, no data
  uint8_t classValue[4] = {0x44, 0xAC, 0, 0};
  int resets = 0;

  bool IsHighSpeed() const override { return highSpeed; }

  DeviceReply ControlTransfer(const SetupPacket& setup, uint8_t* data) override {
    requests.push_back(setup);
    const uint8_t type = setup.bmRequestType & USB_REQUEST_TYPE_MASK;
    if (type == USB_REQUEST_TYPE_STANDARD) {
      switch (setup.bRequest) {
        case USB_REQUEST_GET_DESCRIPTOR: {
          if (setup.wValue >> 8 != USB_CONFIGURATION_DESCRIPTOR_TYPE) return DeviceReply::Stall();
          const uint32_t n = std::min<uint32_t>(setup.wLength, sizeof configuration);
          std::memcpy(data, &configuration, n);
          return DeviceReply::Data(n);
        }
        case USB_REQUEST_SET_CONFIGURATION:
        case USB_REQUEST_SET_INTERFACE:
        case USB_REQUEST_CLEAR_FEATURE:
          return DeviceReply::Data(0);
      }
      return DeviceReply::Stall();
    }
    if (type == USB_REQUEST_TYPE_CLASS && setup.bRequest == 1 && setup.wLength == 4) {
      if (setup.bmRequestType & USB_REQUEST_TYPE_DIRECTION_IN) {
        std::memcpy(data, classValue, 4);
      } else {
        std::memcpy(classValue, data, 4);
      }
      return DeviceReply::Data(4);
    }
    return DeviceReply::Stall();
  }

  // IN packets: 6 bytes, each the low byte of the frame plus the packet index.
  DeviceReply IsochronousIn(uint8_t, const PacketTime& when, uint8_t* buffer,
                            uint32_t capacity) override {
    if (auto answer = inAnswers.find(when.packet); answer != inAnswers.end()) {
      return answer->second;
    }
    const uint32_t n = std::min<uint32_t>(capacity, 6);
    std::memset(buffer, int((when.frame + when.packet) & 0xFF), n);
    return DeviceReply::Data(n);
  }
  void IsochronousOut(uint8_t endpoint, const PacketTime& when, const uint8_t* data,
                      uint32_t length) override {
    out.push_back({endpoint, when.frame, when.packet, {data, data + length}});
  }
  DeviceReply BulkIn(uint8_t, uint32_t, uint8_t* buffer, uint32_t capacity) override {
    if (bulkIn.empty()) return DeviceReply::Nak();
    std::vector<uint8_t> next = std::move(bulkIn.front());
    bulkIn.pop_front();
    const uint32_t n = std::min<uint32_t>(capacity, uint32_t(next.size()));
    std::memcpy(buffer, next.data(), n);
    return DeviceReply::Data(n);
  }
  DeviceReply BulkOut(uint8_t endpoint, uint32_t frame, const uint8_t* data,
                      uint32_t length) override {
    out.push_back({endpoint, frame, 0, {data, data + length}});
    return DeviceReply::Data(length);
  }
  void OnBusReset() override { ++resets; }
};

// A URB with room for many packets, aligned like pool memory.
struct UrbBuffer {
  alignas(16) uint8_t bytes[2048] = {};
  Urb* operator->() { return reinterpret_cast<Urb*>(bytes); }
  Urb* get() { return reinterpret_cast<Urb*>(bytes); }
};

// Fills an isochronous URB of `packets` packets of packetBytes each, back to back.
inline void BuildIsoUrb(UrbBuffer& urb, PipeHandle pipe, bool in, uint32_t packets,
                        uint32_t startFrame, uint8_t* buffer, uint32_t packetBytes) {
  std::memset(urb.bytes, 0, sizeof urb.bytes);
  urb->UrbHeader.Length = uint16_t(IsoUrbSize(packets));
  urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
  auto& iso = urb->UrbIsochronousTransfer;
  iso.PipeHandle = pipe;
  iso.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
  iso.TransferBuffer = buffer;
  iso.TransferBufferLength = packets * packetBytes;
  iso.NumberOfPackets = packets;
  iso.StartFrame = startFrame;
  for (uint32_t k = 0; k < packets; ++k) {
    iso.IsoPacket[k].Offset = k * packetBytes;
    iso.IsoPacket[k].Length = in ? 0 : packetBytes;
  }
}

}  // namespace usb::fakes
