// RenderRecorder.cpp: recording of received render packets.
#include "devices/RenderRecorder.h"

namespace devices {

// Unpacks received packets into one interleaved sample list, from which Frames, Sample and Channel
// work by the format's channel count. A new format therefore empties the samples, since old ones
// would be split wrongly, while packet records and counters stay until Clear.
void RenderRecorder::SetFormat(AudioFormat format, uint32_t maximumPacketBytes) {
  m_format = format;
  m_maximumPacketBytes = maximumPacketBytes;
  m_samples.clear();
}

void RenderRecorder::Record(uint32_t frameNumber, uint32_t microframe,
                            std::span<const uint8_t> bytes) {
  // Logged before any check, so dropped and partial packets also appear in Packets().
  m_packets.push_back({frameNumber, microframe, uint32_t(bytes.size())});
  if (m_maximumPacketBytes != 0 && bytes.size() > m_maximumPacketBytes) {
    // A real device drops a babbling packet; so does this one.
    ++m_oversizedPackets;
    return;
  }
  const uint32_t frameBytes = m_format.FrameBytes();
  // Without a frame size the divisions below would be by zero.
  if (frameBytes == 0) return;
  if (bytes.size() % frameBytes != 0) ++m_partialFramePackets;
  // Rounds down: 14 bytes at 6 a frame keep 2 frames and drop 2 bytes.
  const size_t frames = bytes.size() / frameBytes;
  for (size_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < m_format.channels; ++c) {
      m_samples.push_back(
          UnpackSample(bytes.data() + f * frameBytes + c * m_format.subslotBytes, m_format));
    }
  }
}

std::vector<int32_t> RenderRecorder::Channel(uint32_t channel) const {
  std::vector<int32_t> out;
  out.reserve(Frames());
  for (uint64_t f = 0; f < Frames(); ++f) out.push_back(Sample(f, channel));
  return out;
}

// The format and packet limit stay, so recording can go on at once.
void RenderRecorder::Clear() {
  m_samples.clear();
  m_packets.clear();
  m_oversizedPackets = 0;
  m_partialFramePackets = 0;
}

}  // namespace devices
