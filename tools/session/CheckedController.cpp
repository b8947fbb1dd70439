/*
 * Wraps a controller, forwarding control, bulk and capture traffic to it and using up the render
 * stream itself. Render packets can go to the ramp check, to a watch callback and to a loopback
 * source that feeds the capture endpoint; each use has its own endpoint test and may be off. The
 * batch path gives the same uses as the single packet path, but joins packets that lie back to
 * back in memory, so the check takes its lock less often.
 */
#include "tools/session/CheckedController.h"

#include <utility>

namespace demo {

namespace {

// Packets of the render stream checked as runs: those back to back in memory after a packet
// of whole frames continue its run. Apart from the common case (one run), which then needs
// no room for the runs.
[[gnu::noinline]] void CheckRuns(RampCheck& check, const usb::IsoPacketIo* packets, uint32_t count) {
  // Runs are gathered in a fixed array and handed over whenever it is full, so the packet count
  // has no limit here.
  constexpr uint32_t kMaxRuns = 8;
  constexpr uint32_t frameBytes = product::kRenderChannels * product::kSubslotBytes;
  RampCheck::Run runs[kMaxRuns];
  uint32_t n = 0;
  const uint8_t* end = nullptr;  // where the last run ends, when a packet there continues it
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* data = packets[k].data;
    const uint32_t bytes = packets[k].bytes;
    const uint32_t frames = bytes / frameBytes;
    // A non-null end means a run was stored after the last hand-over, so n is at least 1 and
    // runs[n - 1] exists.
    if (end != nullptr && data == end) {
      runs[n - 1].count += frames;
    } else {
      if (n == kMaxRuns) {
        check.Runs(runs, n, product::kRenderChannels);
        n = 0;
      }
      runs[n++] = {data, frames};
    }
    // A packet with a part of a frame at its end closes its run, since the next packet's first
    // byte would not continue a frame count. With 6-byte frames, 20 bytes give 3 frames, 18
    // differs from 20, and end becomes null.
    end = bytes == frames * frameBytes ? data + bytes : nullptr;
  }
  if (n != 0) check.Runs(runs, n, product::kRenderChannels);
}

}  // namespace

CheckedController::CheckedController(std::vector<uint32_t> clockRates,
                                     std::optional<devices::fixtures::DescriptorSet> descriptors) {
  // The render check uses the product's endpoint, channel count and sample size, so it is off for
  // a device with other descriptors.
  m_checkRender = !descriptors.has_value();
  // With neither argument the product's own controller is built. Clock rates alone give a
  // simulated device with the product's descriptors at high speed; given descriptors are used as
  // they are, with the rates applied if there are some.
  if (clockRates.empty() && !descriptors) {
    m_owned = std::make_unique<devices::ProductController>();
  } else {
    devices::SimulatedDeviceOptions options;
    if (!descriptors) options.highSpeed = true;  // as the product; others by their descriptors
    if (!clockRates.empty()) options.clockRates = std::move(clockRates);
    m_owned = std::make_unique<devices::SimulatedDevice>(
        descriptors ? std::move(*descriptors) : devices::fixtures::ProductController(), options);
  }
}

void CheckedController::LoopBack(std::vector<uint32_t> channelMap) {
  LoopBack(std::move(channelMap), product::kRenderEndpoint, product::kCaptureEndpoint,
           kRenderFormat);
}

void CheckedController::LoopBack(std::vector<uint32_t> channelMap, uint8_t renderEndpoint,
                                 uint8_t captureEndpoint,
                                 const devices::AudioFormat& renderFormat) {
  // The source has two ends: this object pushes render data into it, and the owned device reads it
  // for the capture endpoint. A second call replaces the source, endpoints and format together.
  m_loopback = std::make_shared<devices::LoopbackSource>(std::move(channelMap));
  m_loopbackRender = renderEndpoint;
  m_loopbackCapture = captureEndpoint;
  m_loopbackFormat = renderFormat;
  m_owned->SetSource(captureEndpoint, m_loopback);
}

// Holds one watch at a time; a new call replaces the endpoint and the callback, and an empty
// callback turns watching off.
void CheckedController::WatchRender(uint8_t endpoint, RenderWatch watch) {
  m_watchedEndpoint = endpoint;
  m_watch = std::move(watch);
}

bool CheckedController::IsHighSpeed() const { return m_owned->IsHighSpeed(); }

usb::DeviceReply CheckedController::ControlTransfer(const usb::SetupPacket& setup, uint8_t* data) {
  return m_owned->ControlTransfer(setup, data);
}

void CheckedController::OnFrame(uint32_t frame, uint64_t ms) { m_owned->OnFrame(frame, ms); }

usb::DeviceReply CheckedController::IsochronousIn(uint8_t endpoint, const usb::PacketTime& when,
                                                  uint8_t* buffer, uint32_t capacity) {
  return m_owned->IsochronousIn(endpoint, when, buffer, capacity);
}

void CheckedController::IsochronousOut(uint8_t endpoint, const usb::PacketTime& when,
                                       const uint8_t* data, uint32_t length) {
  if (m_checkRender && endpoint == product::kRenderEndpoint) {
    const uint32_t frameBytes = product::kRenderChannels * product::kSubslotBytes;
    // The division rounds down, so bytes after the last whole frame are not checked.
    m_render.Frames(data, length / frameBytes, product::kRenderChannels);
  }
  if (m_watch && endpoint == m_watchedEndpoint) m_watch(data, length);
  // The bus calls the device under its own lock, so the capture endpoint's reads of the
  // loopback queue never overlap these writes.
  if (m_loopback && endpoint == m_loopbackRender) {
    m_loopback->Push({data, length}, m_loopbackFormat, m_owned->CaptureFrameAt(m_loopbackCapture, when.ms));
  }
}

void CheckedController::IsochronousInPackets(uint8_t endpoint, const usb::PacketTime& when,
                                             usb::IsoPacketIo* packets, uint32_t count) {
  m_owned->IsochronousInPackets(endpoint, when, packets, count);
}

void CheckedController::IsochronousOutPackets(uint8_t endpoint, const usb::PacketTime& when,
                                              const usb::IsoPacketIo* packets, uint32_t count) {
  if (m_checkRender && endpoint == product::kRenderEndpoint) {
    // The millisecond's packets are checked as one stretch of the stream, under one lock.
    // Most milliseconds are one run: packets back to back in memory (as a transfer's are),
    // each of whole frames.
    constexpr uint32_t frameBytes = product::kRenderChannels * product::kSubslotBytes;
    const usb::IsoPacketIo* packet = packets;
    const usb::IsoPacketIo* const end = packets + count;
    // Walks the packets, moving next past each one, and stops at the first that lies elsewhere or
    // holds a part of a frame.
    const uint8_t* next = count != 0 ? packets[0].data : nullptr;  // where the run goes on
    for (; packet != end; ++packet) {
      if (packet->data != next || packet->bytes % frameBytes != 0) break;
      next += packet->bytes;
    }
    // Reaching the end means the packets form one run: eight of 36 bytes with 6-byte frames make
    // 288 bytes, checked as 48 frames in one call. A count of zero also lands here, and the zero
    // length keeps packets[0] from being read.
    if (packet == end) {
      const uint32_t whole = count != 0 ? uint32_t(next - packets[0].data) : 0;
      if (whole != 0) {
        m_render.Frames(packets[0].data, whole / frameBytes, product::kRenderChannels);
      }
    } else {
      // Starts again from the first packet, as the walk above has checked nothing yet.
      CheckRuns(m_render, packets, count);
    }
  }
  const bool watched = m_watch && endpoint == m_watchedEndpoint;
  const bool loopedBack = m_loopback && endpoint == m_loopbackRender;
  if (watched || loopedBack) {
    // The packets share one time, so the capture frame they arrive at is worked out once, and not
    // at all when only the watch wants them.
    const uint64_t arrival = loopedBack ? m_owned->CaptureFrameAt(m_loopbackCapture, when.ms) : 0;
    PassOn(packets, count, watched, loopedBack, arrival);
  }
}

// Hands packets on one by one, in order and with their own lengths, even where the check saw them
// joined; the watch sees a packet before the loopback gets it.
void CheckedController::PassOn(const usb::IsoPacketIo* packets, uint32_t count, bool watched,
                               bool loopedBack, uint64_t arrival) {
  for (uint32_t k = 0; k < count; ++k) {
    if (watched) m_watch(packets[k].data, packets[k].bytes);
    if (loopedBack) m_loopback->Push({packets[k].data, packets[k].bytes}, m_loopbackFormat, arrival);
  }
}

void CheckedController::IsochronousOutLost(uint8_t endpoint, const usb::PacketTime& when,
                                           uint32_t length) {
  // A lost packet enters the loopback as silence of its length, placed at the capture frame a
  // received one would have had. The ramp check and the watch are not told of it.
  if (m_loopback && endpoint == m_loopbackRender) {
    m_loopback->PushSilence(length, m_loopbackFormat, m_owned->CaptureFrameAt(m_loopbackCapture, when.ms));
  }
  m_owned->IsochronousOutLost(endpoint, when, length);
}

usb::DeviceReply CheckedController::BulkIn(uint8_t endpoint, uint32_t frame, uint8_t* buffer,
                                           uint32_t capacity) {
  return m_owned->BulkIn(endpoint, frame, buffer, capacity);
}

usb::DeviceReply CheckedController::BulkOut(uint8_t endpoint, uint32_t frame, const uint8_t* data,
                                            uint32_t length) {
  return m_owned->BulkOut(endpoint, frame, data, length);
}

void CheckedController::OnBusReset() { m_owned->OnBusReset(); }

}  // namespace demo
