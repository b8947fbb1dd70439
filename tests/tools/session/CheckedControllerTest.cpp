#include "tools/session/CheckedController.h"

#include <gtest/gtest.h>

#include <vector>

namespace demo {
namespace {

constexpr uint32_t kChannels = product::kRenderChannels;
constexpr uint32_t kFrameBytes = kChannels * 3;

std::vector<uint8_t> Ramp(uint32_t first, uint32_t frames) {
  std::vector<uint8_t> bytes(size_t(frames) * kFrameBytes);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < kChannels; ++c) {
      Write24(&bytes[(size_t(f) * kChannels + c) * 3],
              (first + f + c * kChannelOffset) & kRampMask);
    }
  }
  return bytes;
}

// A millisecond's render packets are checked as one run when they lie back to back with whole
// frames, and run by run otherwise: the same frames give the same figures either way, a wrong
// byte is found in either, and a packet's partial frame is left out (the next packet starts
// afresh, so the ramp goes on there without a jump).
TEST(CheckedControllerTest, ChecksAMillisecondsPacketsAsOneRunOrRunByRun) {
  const std::vector<uint8_t> stream = Ramp(0x1234F0, 44);
  const uint32_t shares[] = {6, 5, 6, 5, 6, 5, 6, 5};
  struct Case {
    bool apart;     // each packet in a buffer of its own
    int wrongByte;  // a byte flipped in the stream, or -1
    bool partial;   // packet 3 carries 5 bytes past its frames
  };
  for (const Case c : {Case{false, -1, false}, Case{true, -1, false}, Case{false, 200, false},
                       Case{true, 200, false}, Case{false, -1, true}}) {
    SCOPED_TRACE(testing::Message() << c.apart << " " << c.wrongByte << " " << c.partial);
    std::vector<uint8_t> bytes = stream;
    if (c.wrongByte >= 0) bytes[size_t(c.wrongByte)] ^= 0x01;
    // Back to back: one buffer; apart: every packet at a 512-byte stride. A partial frame is
    // room after packet 3's frames that the next packet does not start at.
    std::vector<uint8_t> buffer(8 * 512);
    std::vector<usb::IsoPacketIo> packets;
    uint32_t at = 0, frame = 0;
    for (uint32_t k = 0; k < 8; ++k) {
      uint8_t* data = buffer.data() + (c.apart ? k * 512 : at);
      uint32_t length = shares[k] * kFrameBytes;
      std::copy_n(bytes.begin() + frame * kFrameBytes, length, data);
      if (c.partial && k == 3) length += 5;
      packets.push_back({data, length, usb::DeviceReply::Data(0)});
      at += length;
      frame += shares[k];
    }
    CheckedController controller;
    controller.IsochronousOutPackets(product::kRenderEndpoint, usb::PacketTime{0, 0, 0, 8},
                                     packets.data(), uint32_t(packets.size()));
    const RampCheck::Figures f = controller.Render().Get();
    EXPECT_EQ(f.frames, 44u);
    EXPECT_EQ(f.firstValue, 0x1234F0u);
    EXPECT_EQ(f.lastValue, 0x1234F0u + 43);
    EXPECT_EQ(f.inconsistentFrames, c.wrongByte >= 0 ? 1u : 0u);
    EXPECT_EQ(f.discontinuities, 0u);
  }
}

}  // namespace
}  // namespace demo
