// Scripted runs of the mix engine and the client hub with the product's shape (4 render and 2
// capture channels of 24-bit samples at 44100 Hz), driven the way the transport drives them:
// one packet per virtual millisecond, 44 frames in nine packets of ten and 45 in the tenth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "cadrel/engine/ClientHub.h"
#include "tests/cadrel/engine/EngineStand.h"

namespace cadrel {
namespace {

using namespace cadrel::enginetest;

constexpr uint32_t kDelayFrames = 3 * 46;            // callback delay 3 ms x 46 packet frames
constexpr int64_t kLead = kDelayFrames + 46;         // clients write this far ahead of the device
constexpr uint32_t kCaptureFlagBadPacket = 0x8;      // a capture packet the bus lost

uint32_t FramesOfPacket(uint64_t packet) { return packet % 10 == 9 ? 45 : 44; }

// The device's capture ramp (24-bit) and the render clients' signals, all different in every
// frame and channel; the render signals use the full range so that their sum often saturates.
int32_t Ramp24(uint64_t frame, int channel) {
  return int32_t(uint32_t((frame * 2 + channel) * 0x10101) << 8) >> 8;
}
uint32_t Hash(uint64_t frame, int channel, uint32_t salt) {
  uint64_t x = (frame * 4 + channel) * 0x9E3779B97F4A7C15ull ^ salt;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return uint32_t(x >> 32);
}
int32_t Wdm16(uint64_t frame, int channel) { return int16_t(Hash(frame, channel, 1)); }
int32_t Direct32(uint64_t frame, int channel) { return int32_t(Hash(frame, channel, 2)); }

// The transport and the device: each millisecond it asks for the render packet two packets
// ahead (zero-copy), transmits the packet now due by reading the ring at that moment, and
// delivers one capture packet of the ramp, reporting the frames it consumed.
class DeviceStand {
 public:
  static constexpr uint64_t kPacketsInFlight = 2;

  explicit DeviceStand(MixEngine& engine) : m_engine(engine) {}

  void Step(bool lost = false) {
    if (m_packet == 0) {
      for (uint64_t p = 0; p < kPacketsInFlight; ++p) Request(p);
    }
    Request(m_packet + kPacketsInFlight);
    const InFlight due = m_inFlight.front();
    m_inFlight.pop_front();
    for (uint32_t i = 0; i < due.frames * 4; ++i) {
      sent.push_back(due.address == nullptr ? 0 : Get24(due.address + 3 * i));
    }
    nullPackets += due.address == nullptr;

    const uint32_t frames = FramesOfPacket(m_packet);
    std::vector<uint8_t> data(frames * 6);
    for (uint32_t f = 0; f < frames && !lost; ++f) {
      for (int c = 0; c < 2; ++c) Put24(&data[(f * 2 + c) * 3], Ramp24(captured + f, c));
    }
    const void* buffers[1] = {data.data()};
    const int32_t result = m_engine.ProcessCapturePacket(
        buffers, frames, lost ? kCaptureFlagBadPacket : 0, due.frames, kDelayFrames);
    EXPECT_GT(result, 0) << "packet " << m_packet;
    captured += frames;
    ++m_packet;
  }

  uint64_t Packet() const { return m_packet; }

  std::vector<int32_t> sent;  // what the device was sent, 4 channels per frame
  uint64_t captured = 0;      // frames captured (and consumed) so far
  int nullPackets = 0;

 private:
  struct InFlight {
    const uint8_t* address;
    uint32_t frames;
  };
  void Request(uint64_t packet) {
    const uint32_t frames = FramesOfPacket(packet);
    m_inFlight.push_back({static_cast<const uint8_t*>(m_engine.GetRenderPacket(
                              uint32_t(packet), frames, 0, nullptr, false,
                              uint32_t(packet - 1), 0)),
                          frames});
  }

  MixEngine& m_engine;
  std::deque<InFlight> m_inFlight;
  uint64_t m_packet = 0;
};

// A WDM-like capture client: 16-bit stereo buffers of 5 ms, handed back at once unless held.
class WdmCapture : public RecordingClientOwner {
 public:
  static constexpr uint32_t kFrames = 220;
  WdmCapture(ClientHub& hub, const AudioStreamerConfiguration& configuration) {
    client = hub.AddCaptureClient(*this);
    EXPECT_EQ(client->Configure(configuration, kFrames, 2, 2, 0), kResultOk);
    onBufferComplete = [this](StreamClientState&) {
      for (uint32_t i = 0; i < kFrames * 2; ++i) stream.push_back(Get16(&m_buffer[2 * i]));
      if (holdNext) {
        hold = true;
        holdNext = false;
      }
      if (!hold) Submit();
    };
    Submit();
  }
  void Submit() {
    m_buffer.assign(kFrames * 4, 0x5A);
    EXPECT_EQ(client->SubmitBuffer(m_buffer.data(), kFrames), kResultOk);
  }

  StreamClient* client;
  bool holdNext = false;  // keep the next completed buffer
  bool hold = false;
  std::vector<int32_t> stream;

 private:
  std::vector<uint8_t> m_buffer;
};

// A WDM-like render client: 16-bit stereo chunks of 64 frames of the Wdm16 signal, one pulled
// after the other.
class WdmRender : public RecordingClientOwner {
 public:
  static constexpr uint32_t kFrames = 64;
  WdmRender(ClientHub& hub, const AudioStreamerConfiguration& configuration) : m_hub(hub) {
    client = hub.AddRenderClient(*this);
    EXPECT_EQ(client->SetupRender(configuration, kFrames, 2, 2, 0), kResultOk);
    onBufferComplete = [this](StreamClientState&) { Pull(); };
  }
  void Pull() {
    m_chunk.resize(kFrames * 4);
    for (uint32_t f = 0; f < kFrames; ++f) {
      for (int c = 0; c < 2; ++c) Put16(&m_chunk[(f * 2 + c) * 2], Wdm16(m_next + f, c));
    }
    m_next += kFrames;
    EXPECT_EQ(client->SetBuffer(m_chunk.data(), kFrames), kResultOk);
    const EngineResult result = m_hub.PullRenderClient(*client);
    EXPECT_TRUE(result == kResultPending || result == kResultOk) << result;
  }

  RenderStreamClient* client;

 private:
  ClientHub& m_hub;
  std::vector<uint8_t> m_chunk;
  uint64_t m_next = 0;
};

// A direct client as the direct audio client drives it: 32-bit planar blocks of 128 frames;
// every completed input block plays one output block (4 channels of the Direct32 signal), the
// output running one block behind the position the hub placed it at.
class DirectClient : public RecordingClientOwner {
 public:
  static constexpr uint32_t kBlock = 128;
  DirectClient(ClientHub& hub, const AudioStreamerConfiguration& configuration) : m_hub(hub) {
    client = hub.AddDirectClient(*this);
    client->SetRenderSource(&hub.GetRenderSource());
    EXPECT_EQ(client->Configure(configuration, kBlock, 4), kResultOk);
    for (auto& plane : m_input) plane.resize(kBlock * 4);
    for (auto& plane : m_output) plane.resize(kBlock * 4);
    onBufferComplete = [this](StreamClientState&) { BlockDone(); };
    SubmitInput();
  }
  void BlockDone() {
    for (uint32_t f = 0; f < kBlock; ++f) {
      for (int c = 0; c < 2; ++c) stream.push_back(Get32(&m_input[c][f * 4]));
    }
    if (m_blocks++ == 0) {
      EXPECT_EQ(m_hub.AdvancePosition(*client, kBlock), kResultOk);
    }
    std::array<const void*, 32> table{};
    for (int c = 0; c < 4; ++c) {
      for (uint32_t f = 0; f < kBlock; ++f) Put32(&m_output[c][f * 4], Direct32(m_played + f, c));
      table[c] = m_output[c].data();
    }
    m_played += kBlock;
    EXPECT_EQ(client->PullRender(table.data()), kResultOk);
    SubmitInput();
  }
  void SubmitInput() {
    std::array<void*, 32> table{};
    for (int c = 0; c < 2; ++c) {
      m_input[c].assign(kBlock * 4, 0x5A);
      table[c] = m_input[c].data();
    }
    m_table = table;
    EXPECT_EQ(client->SubmitBuffer(m_table.data(), 0), kResultOk);
  }

  DirectStreamClient* client;
  std::vector<int32_t> stream;  // 32-bit samples, 2 channels per frame

 private:
  ClientHub& m_hub;
  std::array<std::vector<uint8_t>, 2> m_input;
  std::array<std::vector<uint8_t>, 4> m_output;
  std::array<void*, 32> m_table{};
  uint64_t m_blocks = 0;
  uint64_t m_played = 0;
};

class MixScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_engine.Configure(m_configuration, -1), kResultOk); }
  void TearDown() override { EXPECT_EQ(kernel::HeldSpinLockCount(), 0); }

  AudioConfigurationRef m_configuration = ProductConfiguration(1);
  RecordingMixOwner m_owner;
  MixEngine m_engine{m_owner};
  ClientHub m_hub{m_engine};
  DeviceStand m_device{m_engine};
};

TEST_F(MixScenarioTest, TenSecondsWithTwoCaptureAndTwoRenderClients) {
  WdmCapture wdmCapture(m_hub, *m_configuration);
  ASSERT_EQ(m_hub.SetClientActive(*wdmCapture.client, true), kResultOk);
  WdmRender wdmRender(m_hub, *m_configuration);
  DirectClient direct(m_hub, *m_configuration);

  // Clients start at different packets; each is placed by the first packet after its start,
  // at the frames consumed by then plus the lead.
  int64_t renderStart = -1, directStart = -1;
  uint64_t directCaptureStart = 0;
  int64_t releaseAt = -1;
  while (m_device.Packet() < 10000) {
    const uint64_t packet = m_device.Packet();
    if (packet == 37) wdmRender.Pull();
    if (packet == 120) {
      ASSERT_EQ(m_hub.SetClientActive(*direct.client, true), kResultOk);
    }
    // At 2 s the capture owner keeps a completed buffer for 7 ms: the frames of those
    // packets wait in the client's ring (more than a buffer, less than the ring), and when
    // the buffer comes back every whole buffer of them completes at once.
    if (packet == 2000) wdmCapture.holdNext = true;
    if (int64_t(packet) == releaseAt) {
      const uint64_t waiting = m_device.captured - wdmCapture.stream.size() / 2;
      EXPECT_GT(waiting, WdmCapture::kFrames);
      EXPECT_LT(waiting, kMinimumOverflowFrames);
      EXPECT_EQ(wdmCapture.client->FramesUntilComplete(), int64_t(WdmCapture::kFrames - waiting));
      const int before = wdmCapture.bufferCompletes;
      wdmCapture.hold = false;
      wdmCapture.Submit();
      EXPECT_EQ(wdmCapture.bufferCompletes, before + int(waiting / WdmCapture::kFrames));
      EXPECT_EQ(wdmCapture.client->FramesUntilComplete(),
                int64_t(WdmCapture::kFrames - waiting % WdmCapture::kFrames));
    }
    m_device.Step();
    if (packet == 37) renderStart = int64_t(m_device.captured) + kLead;
    if (packet == 120) {
      directStart = int64_t(m_device.captured) + kLead + DirectClient::kBlock;
      directCaptureStart = m_device.captured;
    }
    if (wdmCapture.hold && releaseAt < 0) releaseAt = int64_t(packet) + 7;
  }
  ASSERT_EQ(m_device.captured, 441000u);
  ASSERT_GT(releaseAt, 2000);

  // Every capture client received the device's ramp without gap or repeat.
  ASSERT_GT(wdmCapture.stream.size(), 2 * 440000u);
  for (size_t i = 0; i < wdmCapture.stream.size(); ++i) {
    ASSERT_EQ(wdmCapture.stream[i], Ramp24(i / 2, int(i % 2)) >> 8) << "WDM sample " << i;
  }
  ASSERT_GT(direct.stream.size(), 2 * 435000u);
  for (size_t i = 0; i < direct.stream.size(); ++i) {
    ASSERT_EQ(direct.stream[i], Ramp24(directCaptureStart + i / 2, int(i % 2)) * 256)
        << "direct sample " << i;
  }
  EXPECT_TRUE(wdmCapture.statuses.empty());
  EXPECT_TRUE(direct.statuses.empty());
  EXPECT_TRUE(wdmRender.statuses.empty());

  // The device received the saturated sum of both render signals, each at its lead.
  ASSERT_EQ(m_device.sent.size(), 441000u * 4);
  EXPECT_EQ(m_device.nullPackets, 0);
  for (int64_t frame = 0; frame < 441000; ++frame) {
    for (int c = 0; c < 4; ++c) {
      int64_t sum = 0;
      if (c < 2 && frame >= renderStart) sum += int64_t(Wdm16(frame - renderStart, c)) << 16;
      if (frame >= directStart) sum += Direct32(frame - directStart, c);
      ASSERT_EQ(m_device.sent[frame * 4 + c], int32_t(Clamp32(sum)) >> 8)
          << "frame " << frame << " channel " << c;
    }
  }
}

TEST_F(MixScenarioTest, LostCapturePacketsReachClientsAsSilenceAndAreReported) {
  WdmCapture wdmCapture(m_hub, *m_configuration);
  ASSERT_EQ(m_hub.SetClientActive(*wdmCapture.client, true), kResultOk);
  DirectClient direct(m_hub, *m_configuration);
  ASSERT_EQ(m_hub.SetClientActive(*direct.client, true), kResultOk);

  const std::vector<uint64_t> lostPackets = {300, 301, 709};
  std::vector<bool> silent;  // per captured frame
  for (uint64_t packet = 0; packet < 1000; ++packet) {
    const bool lost = std::find(lostPackets.begin(), lostPackets.end(), packet) != lostPackets.end();
    silent.insert(silent.end(), FramesOfPacket(packet), lost);
    m_device.Step(lost);
  }
  for (size_t i = 0; i < wdmCapture.stream.size(); ++i) {
    const uint64_t frame = i / 2;
    ASSERT_EQ(wdmCapture.stream[i], silent[frame] ? 0 : Ramp24(frame, int(i % 2)) >> 8) << i;
  }
  const uint64_t directFirst = FramesOfPacket(0);  // placed by packet 0
  for (size_t i = 0; i < direct.stream.size(); ++i) {
    const uint64_t frame = directFirst + i / 2;
    ASSERT_EQ(direct.stream[i], silent[frame] ? 0 : Ramp24(frame, int(i % 2)) * 256) << i;
  }
  EXPECT_EQ(wdmCapture.StatusCount(kCaptureFlagBadPacket), 3);
  EXPECT_EQ(direct.StatusCount(kCaptureFlagBadPacket), 3);
  EXPECT_EQ(wdmCapture.client->GetLostFrames(), 0u);
}

}  // namespace
}  // namespace cadrel
