// RenderRecorder.h: what a simulated device received on an audio OUT endpoint.
// Keeps every received frame (samples unpacked to 32-bit left-justified values, channel-
// interleaved) and one record per packet (USB frame, microframe, length), and counts what
// a real device would choke on: packets longer than the endpoint's maximum and packets that
// are not a whole number of frames (their partial frame is dropped).
// Test equipment: fed by its device on the bus's thread, read by tests afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devices/SignalSource.h"

namespace devices {

class RenderRecorder {
 public:
  struct Packet {
    uint32_t frameNumber;
    uint32_t microframe;
    uint32_t bytes;
  };

  explicit RenderRecorder(AudioFormat format = {}, uint32_t maximumPacketBytes = 0)
      : m_format(format), m_maximumPacketBytes(maximumPacketBytes) {}

  void SetFormat(AudioFormat format, uint32_t maximumPacketBytes);
  const AudioFormat& Format() const { return m_format; }

  void Record(uint32_t frameNumber, uint32_t microframe, std::span<const uint8_t> bytes);

  uint64_t Frames() const {
    return m_format.channels == 0 ? 0 : m_samples.size() / m_format.channels;
  }
  int32_t Sample(uint64_t frame, uint32_t channel) const {
    return m_samples[frame * m_format.channels + channel];
  }
  // Channel c of every frame, in order.
  std::vector<int32_t> Channel(uint32_t channel) const;
  const std::vector<Packet>& Packets() const { return m_packets; }
  uint64_t OversizedPackets() const { return m_oversizedPackets; }
  uint64_t PartialFramePackets() const { return m_partialFramePackets; }
  void Clear();

 private:
  AudioFormat m_format;
  uint32_t m_maximumPacketBytes;  // 0: unchecked
  std::vector<int32_t> m_samples;
  std::vector<Packet> m_packets;
  uint64_t m_oversizedPackets = 0;
  uint64_t m_partialFramePackets = 0;
};

}  // namespace devices
