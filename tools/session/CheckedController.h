// CheckedController.h: the product controller as the session's bus sees it, with the render
// stream checked on its way out and, in loopback, sent back on the capture endpoint.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/usb/ISimulatedDevice.h"
#include "tools/session/RampCheck.h"

namespace demo {

namespace product = devices::fixtures::product;

// The product controller as the bus sees it, with the render stream checked as it goes out:
// every packet of the render endpoint is checked frame by frame and, in loopback, queued for
// the capture endpoint. The controller itself never sees the render packets, so it records
// none: an hour of recorded frames would fill memory, and in real time the recording's growth
// would stall the bus's frames.
class CheckedController final : public usb::ISimulatedDevice {
 public:
  // The product controller; with `clockRates`, the product's descriptors (or `descriptors`)
  // on a device whose clock accepts those rates. Only the product's render stream is checked.
  explicit CheckedController(std::vector<uint32_t> clockRates = {},
                             std::optional<devices::fixtures::DescriptorSet> descriptors = {});
  devices::SimulatedDevice& Device() { return *m_owned; }
  RampCheck& Render() { return m_render; }
  // Frames the loopback holds: sent by the host, not yet captured.
  size_t LoopbackQueuedFrames() const { return m_loopback ? m_loopback->QueuedFrames() : 0; }
  // The capture endpoint sends what the render endpoint receives, capture channel c taking
  // render channel channelMap[c]: the product's endpoints, or another device's.
  void LoopBack(std::vector<uint32_t> channelMap);
  void LoopBack(std::vector<uint32_t> channelMap, uint8_t renderEndpoint, uint8_t captureEndpoint,
                const devices::AudioFormat& renderFormat);
  // Sees every packet the render endpoint receives as it goes out (on the bus's thread).
  using RenderWatch = std::function<void(const uint8_t* data, uint32_t length)>;
  void WatchRender(uint8_t endpoint, RenderWatch watch);

  bool IsHighSpeed() const override;
  usb::DeviceReply ControlTransfer(const usb::SetupPacket& setup, uint8_t* data) override;
  void OnFrame(uint32_t frame, uint64_t ms) override;
  usb::DeviceReply IsochronousIn(uint8_t endpoint, const usb::PacketTime& when, uint8_t* buffer,
                                 uint32_t capacity) override;
  void IsochronousOut(uint8_t endpoint, const usb::PacketTime& when, const uint8_t* data,
                      uint32_t length) override;
  void IsochronousInPackets(uint8_t endpoint, const usb::PacketTime& when,
                            usb::IsoPacketIo* packets, uint32_t count) override;
  void IsochronousOutPackets(uint8_t endpoint, const usb::PacketTime& when,
                             const usb::IsoPacketIo* packets, uint32_t count) override;
  void IsochronousOutLost(uint8_t endpoint, const usb::PacketTime& when,
                          uint32_t length) override;
  usb::DeviceReply BulkIn(uint8_t endpoint, uint32_t frame, uint8_t* buffer,
                          uint32_t capacity) override;
  usb::DeviceReply BulkOut(uint8_t endpoint, uint32_t frame, const uint8_t* data,
                           uint32_t length) override;
  void OnBusReset() override;

 private:
  // The render packets to the watch and the loopback (apart from the check's common path),
  // the loopback's stamped with where the capture stream stood when they arrived.
  [[gnu::noinline]] void PassOn(const usb::IsoPacketIo* packets, uint32_t count, bool watched,
                                bool loopedBack, uint64_t arrival);

  static constexpr devices::AudioFormat kRenderFormat{
      product::kRenderChannels, product::kSubslotBytes, product::kBitResolution};

  std::unique_ptr<devices::SimulatedDevice> m_owned;
  RampCheck m_render;
  bool m_checkRender = true;
  std::shared_ptr<devices::LoopbackSource> m_loopback;
  uint8_t m_loopbackRender = product::kRenderEndpoint;
  uint8_t m_loopbackCapture = product::kCaptureEndpoint;
  devices::AudioFormat m_loopbackFormat = kRenderFormat;
  uint8_t m_watchedEndpoint = 0;
  RenderWatch m_watch;
};

}  // namespace demo
