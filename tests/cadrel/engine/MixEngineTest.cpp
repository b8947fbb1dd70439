#include "cadrel/engine/MixEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "cadrel/engine/IsoRing.h"
#include "platform/kernel/Pool.h"
#include "tests/cadrel/engine/EngineStand.h"

namespace cadrel {
namespace {

using namespace cadrel::enginetest;

constexpr uint32_t k24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
constexpr uint32_t k16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;

// Three rates, so the ring is sized for 96000 Hz: 6 x 98 + 3 x 512 = 2124 frames.
AudioConfigurationRef ThreeRateConfiguration(std::vector<uint32_t> rates = {44100, 48000, 96000}) {
  return MakeConfiguration(1, std::move(rates), {Group(k24, 4)}, {Group(k24, 2)});
}

class MixEngineTest : public ::testing::Test {
 protected:
  void Configure(const AudioConfigurationRef& configuration) {
    ASSERT_EQ(m_engine.Configure(configuration, -1), kResultOk);
    m_engine.SetListener(&m_listener);
  }
  int64_t Capacity() { return m_engine.WrapPosition(0, -1) + 1; }
  // Interleaved 16-bit frames of `channels` channels, every sample `value`.
  static std::vector<uint8_t> Frames16(uint32_t frames, uint32_t channels, int32_t value) {
    std::vector<uint8_t> data(frames * channels * 2);
    for (uint32_t i = 0; i < frames * channels; ++i) Put16(&data[2 * i], value);
    return data;
  }
  // A capture packet of silence: `frames` captured, `consumed` taken by the device.
  int32_t Packet(uint32_t frames, uint32_t consumed, uint32_t flags = 0) {
    std::vector<uint8_t> capture(frames * 6 + 6);
    const void* buffers[1] = {capture.data()};
    return m_engine.ProcessCapturePacket(buffers, frames, flags, consumed, 3 * 46);
  }

  RecordingMixOwner m_owner;
  RecordingEngineClient m_listener;
  MixEngine m_engine{m_owner};
};

TEST_F(MixEngineTest, RingIsSizedForTheLargestRateAndTheCallbackDelay) {
  struct Case {
    const char* what;
    std::vector<uint32_t> rates;
    uint32_t delayMs;
    int64_t capacity;
    uint32_t mirror;  // bound of the largest rate, less one
  } const cases[] = {
      {"44.1, 48 and 96 kHz, delay 3", {44100, 48000, 96000}, 3, 6 * 98 + 1536, 199},
      {"largest rate first", {96000, 48000, 44100}, 3, 6 * 98 + 1536, 199},
      {"product, delay 3", {44100}, 3, 6 * 46 + 1536, 95},
      {"delay 10 caps at 10 packets", {44100}, 10, 10 * 46 + 1536, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMixOwner owner;
    owner.callbackDelayMs = c.delayMs;
    MixEngine engine(owner);
    ASSERT_EQ(engine.Configure(ThreeRateConfiguration(c.rates), -1), kResultOk);
    EXPECT_EQ(engine.WrapPosition(0, -1) + 1, c.capacity);
    // A zero-copy packet may reach `mirror` frames past the end of the ring, not one more.
    ASSERT_NE(engine.GetRenderPacket(1, uint32_t(c.capacity - 1), 0, nullptr, false, 0, 0), nullptr);
    EXPECT_NE(engine.GetRenderPacket(2, c.mirror + 1, 0, nullptr, false, 1, 0), nullptr);
    EXPECT_EQ(engine.GetRenderPacket(2, c.mirror + 2, 0, nullptr, false, 1, 0), nullptr);
    EXPECT_TRUE(engine.CanHoldDelay(0, c.delayMs));
  }
}

TEST_F(MixEngineTest, ALongerCallbackDelayIsHeldAfterTheRingIsRebuilt) {
  Configure(ProductConfiguration(1));
  EXPECT_EQ(Capacity(), 6 * 46 + 1536);
  // 7 ms at 46 frames plus three blocks is 1858 frames: more than the ring holds.
  EXPECT_FALSE(m_engine.CanHoldDelay(0, 7));
  m_owner.callbackDelayMs = 7;
  ASSERT_EQ(m_engine.ReconfigureRing(), kResultOk);
  EXPECT_EQ(Capacity(), 10 * 46 + 1536);
  EXPECT_TRUE(m_engine.CanHoldDelay(0, 7));
  EXPECT_FALSE(m_engine.CanHoldDelay(1, 7)) << "no such rate";
}

TEST_F(MixEngineTest, RenderWritesKeepOffFramesTheDeviceHasNotConsumed) {
  struct Case {
    const char* what;
    int64_t position;
    uint32_t frames;
    EngineResult result;
    uint32_t writtenFrames;
  } const cases[] = {
      // Free from 600 is 2124 - 600 - 1 = 1523; 1523 - 1100 = 423 is below one block.
      {"written, short lead left", 600, 1100, kResultWrittenShortLead, 1100},
      {"written", 600, 500, kResultOk, 500},
      {"more than is free: only the free frames", 600, 1600, kResultNotWritten, 1523},
      {"less than a block free: dropped", 2000, 100, kResultNotWritten, 0},
      // The device has read nothing yet: a whole ring ahead, nothing is free.
      {"a whole ring ahead of the device: no room yet", 2124 + 600, 100, kResultNotWritten, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMixOwner owner;
    MixEngine engine(owner);
    ASSERT_EQ(engine.Configure(ThreeRateConfiguration(), -1), kResultOk);
    const std::vector<uint8_t> data = Frames16(c.frames, 4, 0x1234);
    int64_t position = c.position;
    EXPECT_EQ(engine.WriteRender(1, position, data.data(), c.frames, k16, 4, 0), c.result);
    EXPECT_EQ(position, c.position + c.frames) << "the position always moves on";
    const std::vector<int32_t> ring = RingTap(engine, 4).Read(2124 - 1);
    ASSERT_EQ(ring.size(), 2123u * 4);
    uint32_t written = 0;
    for (uint32_t frame = 0; frame < 2123; ++frame) {
      const bool inside = frame >= c.position && frame < c.position + c.writtenFrames;
      ASSERT_EQ(ring[frame * 4], inside ? 0x123400 : 0) << "frame " << frame;
      written += inside;
    }
    EXPECT_EQ(written, c.writtenFrames);
  }
}

// A client placed at a packet and then held up (its program did not run) while the device
// read on: whatever it writes at its old position is late and dropped, however long it was
// held up. Its frames must never land ahead of the device, where a ring position taken modulo
// the ring would put them once it was held up for more than half the ring.
TEST_F(MixEngineTest, AClientHeldUpPastTheDeviceHasItsWriteDroppedHoweverLongItWasHeld) {
  struct Case {
    const char* what;
    uint32_t heldFrames;  // read by the device past the client's position
  } const cases[] = {
      {"a quarter of the ring", 2124 / 4},
      {"three quarters of the ring", 3 * 2124 / 4},
      {"a ring and a quarter", 5 * 2124 / 4},
      {"almost three rings", 3 * 2124 - 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMixOwner owner;
    RecordingEngineClient listener;
    MixEngine engine(owner);
    ASSERT_EQ(engine.Configure(ThreeRateConfiguration(), -1), kResultOk);
    engine.SetListener(&listener);
    std::vector<uint8_t> capture(44 * 6 + 6);
    const void* buffers[1] = {capture.data()};
    auto packet = [&](uint32_t frames) { (void)engine.ProcessCapturePacket(buffers, frames, 0, frames, 3 * 46); };
    packet(44);
    ASSERT_FALSE(listener.captures.empty());
    const int64_t placed = listener.captures.back().position;
    ASSERT_GT(placed, 0);
    // The device reads on until it is heldFrames past the client's position.
    uint64_t read = 44;
    while (read < uint64_t(placed) + c.heldFrames) {
      const uint32_t frames = uint32_t(std::min<uint64_t>(44, uint64_t(placed) + c.heldFrames - read));
      packet(frames);
      read += frames;
    }
    const std::vector<uint8_t> data = Frames16(100, 4, 0x1234);
    int64_t position = placed;
    EXPECT_EQ(engine.WriteRender(1, position, data.data(), 100, k16, 4, 0), kResultNotWritten);
    EXPECT_EQ(position, placed + 100) << "the position moves on past the late frames";
    // Nothing of the late write is anywhere in the ring.
    const std::vector<int32_t> ring = RingTap(engine, 4).Read(2124 - 1);
    ASSERT_EQ(ring.size(), 2123u * 4);
    EXPECT_EQ(std::count(ring.begin(), ring.end(), 0), std::ptrdiff_t(ring.size()));
    // The packet now in hand places writes in time again, and they land.
    packet(44);
    position = listener.captures.back().position;
    EXPECT_EQ(engine.WriteRender(1, position, data.data(), 100, k16, 4, 0), kResultOk);
  }
}

// The read position moves with the capture completions, which come a packet or two after the
// device read those frames: a write that lands ahead of it but in frames the bus's clock has
// already reached came too late for them (the device played silence there) and counts as an
// underrun. It still lands, for a bus that runs its frames late. The device here is the
// transport's uses of 44 frames (1 ms each) placed from bus frame 100 on, read through their
// zero-copy addresses; the capture completions have told of two of them.
TEST_F(MixEngineTest, AWriteInFramesTheBusHasReachedIsAnUnderrun) {
  struct Case {
    const char* what;
    std::optional<uint32_t> busFrame;
    int64_t position;
    EngineResult result;
  } const cases[] = {
      {"ahead of the frames sent", 103, 176, kResultOk},
      {"the first frame already sent", 103, 175, kResultNotWritten},
      {"the frame in progress counts as sent", 104, 200, kResultNotWritten},
      {"all sent", 105, 150, kResultNotWritten},
      {"the bus before the first use", 99, 100, kResultOk},
      {"no bus frame: the read position decides", std::nullopt, 100, kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMixOwner owner;
    RecordingEngineClient listener;
    MixEngine engine(owner);
    ASSERT_EQ(engine.Configure(ProductConfiguration(), -1), kResultOk);
    engine.SetListener(&listener);
    std::vector<const uint8_t*> uses;
    for (uint32_t frame = 100; frame < 112; ++frame) {
      uses.push_back(static_cast<const uint8_t*>(
          engine.GetRenderPacket(frame, 44, 0, nullptr, false, frame - 1, 44)));
      ASSERT_NE(uses.back(), nullptr);
    }
    std::vector<uint8_t> capture(44 * 6 + 6);
    const void* buffers[1] = {capture.data()};
    for (int i = 0; i < 2; ++i) (void)engine.ProcessCapturePacket(buffers, 44, 0, 44, 3 * 44);

    owner.busFrame = c.busFrame;
    const std::vector<uint8_t> data = Frames16(64, 4, 0x1234);
    int64_t position = c.position;
    EXPECT_EQ(engine.WriteRender(1, position, data.data(), 64, k16, 4, 0), c.result);
    EXPECT_EQ(position, c.position + 64);
    for (int64_t frame = 88; frame < 12 * 44; ++frame) {
      const int32_t sample = Get24(uses[frame / 44] + (frame % 44) * 12);
      const bool written = frame >= c.position && frame < c.position + 64;
      ASSERT_EQ(sample, written ? 0x123400 : 0) << "frame " << frame;
    }
  }
}

// After a restart (the ring reset) a client may still write at the position it had in the
// stream before, until it hears of the restart: that position is late in the new stream,
// whose positions start past it, and nothing of it lands among the new stream's frames.
TEST_F(MixEngineTest, APositionOfTheStreamBeforeARestartIsLateInTheNewStream) {
  Configure(ThreeRateConfiguration());
  const std::vector<uint8_t> data = Frames16(100, 4, 0x1234);
  for (int i = 0; i < 30; ++i) Packet(44, 44);
  int64_t old = m_listener.captures.back().position;
  m_engine.Stop(kEngineStopped);
  m_engine.ResetPositions(true, 46);
  Packet(44, 44);
  const int64_t placed = m_listener.captures.back().position;
  EXPECT_GT(placed, old + 100);
  EXPECT_EQ(m_engine.WriteRender(1, old, data.data(), 100, k16, 4, 0), kResultNotWritten);
  const std::vector<int32_t> ring = RingTap(m_engine, 4).Read(2124 - 1);
  ASSERT_EQ(ring.size(), 2123u * 4);
  EXPECT_EQ(std::count(ring.begin(), ring.end(), 0), std::ptrdiff_t(ring.size()));
  int64_t position = placed;
  EXPECT_EQ(m_engine.WriteRender(1, position, data.data(), 100, k16, 4, 0), kResultOk);
}

TEST_F(MixEngineTest, RenderWritesAreRefusedWhenNotPlacedOrForAnotherConfiguration) {
  Configure(ProductConfiguration(1));
  const std::vector<uint8_t> data = Frames16(64, 2, 1);
  int64_t position = -1;
  EXPECT_EQ(m_engine.WriteRender(1, position, data.data(), 64, k16, 2, 0), kResultPending);
  EXPECT_EQ(position, -1);
  position = 10;
  EXPECT_EQ(m_engine.WriteRender(2, position, data.data(), 64, k16, 2, 0), kResultPending);
  EXPECT_EQ(position, 10);
}

TEST_F(MixEngineTest, ClientLayoutsOutsideTheConfigurationAreInvalid) {
  Configure(ProductConfiguration(1));
  std::vector<uint8_t> data(64 * 40 * 4);
  struct Case {
    const char* what;
    uint32_t format;
    uint32_t channels;
    uint32_t firstChannel;
  } const cases[] = {
      {"one byte per sample", 0x80000000, 2, 0},
      {"float", SAMPLE_FORMAT_FLOAT, 2, 0},
      {"past the last render channel", k16, 2, 3},
      {"more channels than a group holds", k16, 33, 0},
      {"planar data from a first channel above 0", k16, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t position = 300;
    EXPECT_EQ(m_engine.WriteRender(1, position, data.data(), 64, c.format, c.channels,
                                   c.firstChannel),
              kResultInvalidArg);
    EXPECT_EQ(position, 300);
  }
}

TEST_F(MixEngineTest, PlanarWritesTakeOneBufferPerRenderChannelAndClientsSum) {
  Configure(ProductConfiguration(1));
  // Planar: four single-channel buffers; channel 2 has none and stays silent.
  std::vector<std::vector<uint8_t>> planes;
  for (int32_t c = 0; c < 4; ++c) planes.push_back(Frames16(64, 1, 0x0100 * (c + 1)));
  const void* table[4] = {planes[0].data(), planes[1].data(), nullptr, planes[3].data()};
  int64_t position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, table, 64, k16, 0, 0), kResultOk);
  // Two more clients on channels 0 and 1 at the same position add up, saturating.
  const std::vector<uint8_t> small = Frames16(64, 2, 0x1000);
  const std::vector<uint8_t> loud = Frames16(64, 1, 0x7000);
  position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, small.data(), 64, k16, 2, 0), kResultOk);
  position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, loud.data(), 64, k16, 1, 1), kResultOk);
  position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, loud.data(), 64, k16, 1, 1), kResultOk);

  const std::vector<int32_t> ring = RingTap(m_engine, 4).Read(64);
  ASSERT_EQ(ring.size(), 64u * 4);
  for (uint32_t frame = 0; frame < 64; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(ring[frame * 4 + 0], 0x110000);
    EXPECT_EQ(ring[frame * 4 + 1], 0x7FFFFF);  // 0x0200 + 0x1000 + 2 x 0x7000 saturates
    EXPECT_EQ(ring[frame * 4 + 2], 0);
    EXPECT_EQ(ring[frame * 4 + 3], 0x040000);
  }
}

TEST_F(MixEngineTest, TheRingIsClearedBehindTheDeviceWithTheFrameDebt) {
  Configure(ThreeRateConfiguration());
  const std::vector<uint8_t> data = Frames16(200, 4, 0x0100);
  int64_t position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, data.data(), 200, k16, 4, 0), kResultOk);
  // 48 captured, 49 consumed: 48 frames cleared, a debt of 1. Then 48 captured, 47 consumed:
  // 47 + 1 = 48 frames cleared, the debt paid; the same again clears 47.
  Packet(48, 49);
  Packet(48, 47);
  Packet(48, 47);
  const std::vector<int32_t> ring = RingTap(m_engine, 4).Read(200);
  ASSERT_EQ(ring.size(), 800u);
  for (uint32_t frame = 0; frame < 200; ++frame) {
    ASSERT_EQ(ring[frame * 4], frame < 143 ? 0 : 0x010000) << "frame " << frame;
  }
}

TEST_F(MixEngineTest, CapturePacketsReachTheListenerWithTheClientWritePosition) {
  Configure(ProductConfiguration(7));
  // Position: read (44) + captured - consumed (0) + delay (3 x 46) + one packet (46).
  EXPECT_EQ(Packet(44, 44), 7);
  ASSERT_EQ(m_listener.captures.size(), 1u);
  EXPECT_EQ(m_listener.captures[0].configurationId, 7u);
  EXPECT_EQ(m_listener.captures[0].frames, 44u);
  EXPECT_EQ(m_listener.captures[0].position, 44 + 138 + 46);
  EXPECT_EQ(m_listener.captures[0].flags, 0u);

  // Nobody streams: the packet stops audio unless the run switch holds the engine.
  m_listener.streaming = false;
  EXPECT_EQ(Packet(45, 45), kResultStopStreaming);
  ASSERT_EQ(m_engine.SetRunSwitch(true), kResultOk);
  EXPECT_EQ(Packet(44, 44), 44) << "a millisecond of frames at 44100 Hz";
  m_engine.SetListener(nullptr);
  EXPECT_EQ(Packet(44, 44), kResultStopStreaming);
}

TEST_F(MixEngineTest, ARestartMarksTheFirstPacketDeliveredAfterIt) {
  Configure(ProductConfiguration(1));
  m_engine.ResetPositions(true, 46);  // not started yet: nothing to mark
  Packet(44, 44);
  m_engine.Stop(kEngineStopped);
  m_engine.ResetPositions(true, 46);
  Packet(44, 44);
  Packet(45, 45);
  ASSERT_EQ(m_listener.captures.size(), 3u);
  EXPECT_EQ(m_listener.captures[0].flags, 0u);
  EXPECT_EQ(m_listener.captures[1].flags, kCaptureFlagRestart);
  EXPECT_EQ(m_listener.captures[2].flags, 0u);
  const std::vector<std::pair<int32_t, uint32_t>> states = {
      {kEngineStarting, 46}, {kEngineStopped, 0}, {kEngineStarting, 46}};
  EXPECT_EQ(m_listener.states, states);
}

TEST_F(MixEngineTest, PeakMetersMeasureWhatWasCapturedAndSentAndClearOnRead) {
  Configure(ProductConfiguration(1));
  uint32_t cells[8] = {};
  uint32_t count = 8;
  EXPECT_EQ(m_engine.ReadRenderPeaks(cells, count), 1);  // switches metering on
  EXPECT_EQ(count, 4u);
  const std::vector<uint8_t> data = Frames16(100, 4, -0x0200);
  int64_t position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, data.data(), 100, k16, 4, 0), kResultOk);
  std::vector<uint8_t> capture(44 * 6);
  for (uint32_t f = 0; f < 44; ++f) Put24(&capture[f * 6 + 3], 0x001000);  // channel 1 only
  const void* buffers[1] = {capture.data()};
  m_engine.ProcessCapturePacket(buffers, 44, 0, 44, 138);

  count = 8;
  EXPECT_EQ(m_engine.ReadRenderPeaks(cells, count), 1);
  ASSERT_EQ(count, 4u);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(cells[c], 0x01FFFFFFu) << "channel " << c;
  count = 8;
  m_engine.ReadRenderPeaks(cells, count);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(cells[c], 0u) << "read twice";

  // Capture cells follow the four render cells, which stay 0.
  count = 8;
  EXPECT_EQ(m_engine.ReadCapturePeaks(cells, count), 1);
  ASSERT_EQ(count, 6u);
  const uint32_t expected[6] = {0, 0, 0, 0, 0, 0x00100000};
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(cells[c], expected[c]) << "cell " << c;
}

TEST_F(MixEngineTest, RenderPacketsArePlacedByNumber) {
  Configure(ThreeRateConfiguration());
  const uint8_t* base =
      static_cast<const uint8_t*>(m_engine.GetRenderPacket(1, 40, 0, nullptr, false, 0, 0));
  ASSERT_NE(base, nullptr);
  struct Step {
    const char* what;
    uint32_t number, frames, group, previous, offset;
    int64_t position;  // frames from the ring start, -1 for no address
  } const steps[] = {
      {"the same packet again, with more frames", 1, 48, 0, 0, 0, 0},
      {"the next packet follows the current one", 2, 45, 0, 1, 0, 48},
      {"after an unseen packet, placed behind it by its offset", 4, 44, 0, 3, 45, 48 + 45 + 44},
      {"the unseen packet when it comes", 3, 44, 0, 2, 0, 48 + 45},
      {"an older packet that was not recorded", 2, 45, 0, 1, 0, -1},
      {"a group beyond the ring's counts as group 0", 5, 44, 9, 4, 0, 48 + 45 + 44 + 44},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const uint8_t* address = static_cast<const uint8_t*>(m_engine.GetRenderPacket(
        s.number, s.frames, s.group, nullptr, false, s.previous, s.offset));
    EXPECT_EQ(address == nullptr ? -1 : (address - base) / 12, s.position);
  }
}

TEST_F(MixEngineTest, CopiedRenderPacketsAreRefreshedByLateWritesUntilReleased) {
  Configure(ProductConfiguration(1));
  std::vector<uint8_t> copy(50 * 12, 0xEE), other(50 * 12, 0xEE);
  ASSERT_EQ(m_engine.GetRenderPacket(1, 50, 0, copy.data(), true, 0, 0), copy.data());
  ASSERT_EQ(m_engine.GetRenderPacket(2, 50, 0, other.data(), true, 1, 0), other.data());
  EXPECT_EQ(Get24(&copy[0]), 0) << "the ring's silence was copied";

  // A client writes late over frames 40 .. 59: both copies see it.
  const std::vector<uint8_t> data = Frames16(20, 4, 0x0300);
  int64_t position = 40;
  ASSERT_EQ(m_engine.WriteRender(1, position, data.data(), 20, k16, 4, 0), kResultOk);
  EXPECT_EQ(Get24(&copy[39 * 12]), 0);
  EXPECT_EQ(Get24(&copy[40 * 12]), 0x030000);
  EXPECT_EQ(Get24(&other[0]), 0x030000);
  EXPECT_EQ(Get24(&other[10 * 12]), 0);

  // Released copies are left alone.
  m_engine.ReleaseRenderCopy(0, copy.data());
  position = 40;
  ASSERT_EQ(m_engine.WriteRender(1, position, data.data(), 20, k16, 4, 0), kResultOk);
  EXPECT_EQ(Get24(&copy[40 * 12]), 0x030000);
  EXPECT_EQ(Get24(&other[0]), 0x060000);

  // With the list full (a copy for the one render group in each request of the transport's
  // ring), packets are served zero-copy.
  const uint32_t capacity = kMaxRingRequests;
  std::vector<std::vector<uint8_t>> buffers(capacity, std::vector<uint8_t>(12));
  for (uint32_t i = 0; i < capacity; ++i) {
    void* address = m_engine.GetRenderPacket(3 + i, 1, 0, buffers[i].data(), true, 2 + i, 0);
    EXPECT_EQ(address == buffers[i].data(), i < capacity - 1) << i;
  }
}

TEST_F(MixEngineTest, RunRequestsAndTheRunSwitchDriveTheOwner) {
  Configure(ProductConfiguration(1));
  m_listener.streaming = false;
  struct Step {
    const char* what;
    std::function<EngineResult()> action;
    EngineResult result;
    std::vector<uint32_t> runs;  // owner SetEngineRun calls made by the step
  } const steps[] = {
      {"first client", [&] { return m_engine.ClientRunRequest(1); }, kResultOk, {1}},
      {"another client", [&] { return m_engine.ClientRunRequest(2); }, kResultOk, {2}},
      {"an unknown kind", [&] { return m_engine.ClientRunRequest(3); }, kResultFail, {}},
      {"last client, engine not held", [&] { return m_engine.ClientRunRequest(0); }, kResultOk, {0}},
      {"switch on", [&] { return m_engine.SetRunSwitch(true); }, kResultOk, {1}},
      {"switch on again", [&] { return m_engine.SetRunSwitch(true); }, kResultOk, {}},
      {"last client, engine held", [&] { return m_engine.ClientRunRequest(0); }, kResultOk, {}},
      {"switch off, nobody streams", [&] { return m_engine.SetRunSwitch(false); }, kResultOk, {0}},
      {"switch on", [&] { return m_engine.SetRunSwitch(true); }, kResultOk, {1}},
      {"switch off while clients stream",
       [&] {
         m_listener.streaming = true;
         return m_engine.SetRunSwitch(false);
       },
       kResultOk, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    m_owner.engineRuns.clear();
    EXPECT_EQ(s.action(), s.result);
    EXPECT_EQ(m_owner.engineRuns, s.runs);
  }
}

TEST_F(MixEngineTest, SelectingARateGoesThroughTheOwnerAroundTheRunSwitch) {
  Configure(ThreeRateConfiguration());
  m_listener.streaming = false;
  ASSERT_EQ(m_engine.SetRunSwitch(true), kResultOk);
  m_owner.engineRuns.clear();

  uint32_t id = 1;
  EXPECT_EQ(m_engine.SelectRate(id, 2), 96000u);
  EXPECT_EQ(m_owner.sampleRates, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{0, 1})) << "suspended, then resumed";
  EXPECT_EQ(m_listener.rates, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 96000}}));
  uint32_t index = 9;
  EXPECT_EQ(m_engine.GetCurrentRate(&id, &index), 96000u);
  EXPECT_EQ(index, 2u);

  // Another configuration, an index out of range or the current index change nothing.
  for (uint32_t badIndex : {1u, 3u, 2u}) {
    uint32_t asked = badIndex == 1 ? 5 : 1;
    EXPECT_EQ(m_engine.SelectRate(asked, badIndex), 96000u);
    EXPECT_EQ(asked, 1u);
  }
  EXPECT_EQ(m_owner.sampleRates.size(), 1u);

  // A refused rate change keeps the rate.
  m_owner.sampleRateStatus = STATUS_UNSUCCESSFUL;
  id = 1;
  EXPECT_EQ(m_engine.SelectRate(id, 0), 96000u);
  EXPECT_EQ(m_listener.rates.size(), 1u);
}

// A rate the device must be switched to: the owner is asked outside the locks, at
// PASSIVE_LEVEL, where it switches the device before it returns, and the rate is in force
// only when it did. SelectRate asks from under the main lock and takes the queued switch.
TEST_F(MixEngineTest, SwitchingARateAsksTheOwnerAtPassiveLevelAndKeepsARefusedOne) {
  Configure(ThreeRateConfiguration());
  m_listener.streaming = false;
  ASSERT_EQ(m_engine.SetRunSwitch(true), kResultOk);
  m_owner.engineRuns.clear();

  uint32_t id = 1;
  m_owner.sampleRateStatus = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(m_engine.SwitchRate(id, 2), 44100u);
  EXPECT_EQ(m_owner.sampleRates, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));
  EXPECT_EQ(m_owner.sampleRateIrql, PASSIVE_LEVEL);
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{0, 1})) << "suspended, then resumed";
  EXPECT_TRUE(m_listener.rates.empty());
  uint32_t index = 9;
  EXPECT_EQ(m_engine.GetCurrentRate(&id, &index), 44100u);
  EXPECT_EQ(index, 0u);

  m_owner.sampleRateStatus = STATUS_SUCCESS;
  EXPECT_EQ(m_engine.SwitchRate(id, 2), 96000u);
  EXPECT_EQ(m_listener.rates, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 96000}}));
  EXPECT_EQ(m_engine.GetCurrentRate(&id, &index), 96000u);
  EXPECT_EQ(index, 2u);
  // Another configuration, or the index in force, asks nothing.
  uint32_t other = 5;
  EXPECT_EQ(m_engine.SwitchRate(other, 1), 96000u);
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(m_engine.SwitchRate(id, 2), 96000u);
  EXPECT_EQ(m_owner.sampleRates.size(), 2u);

  EXPECT_EQ(m_engine.SelectRate(id, 1), 48000u);
  EXPECT_EQ(m_owner.sampleRateIrql, DISPATCH_LEVEL);
}

TEST_F(MixEngineTest, TheMatrixRoutesClientChannelsAndMonitorsCapturedInput) {
  Configure(ProductConfiguration(1));
  // Rows: 4 client render channels, then the 2 capture inputs; columns: 4 device channels.
  uint64_t row[4] = {};
  ASSERT_EQ(m_engine.GetMatrixRow(0, 0, 4, row), kResultOk);
  EXPECT_EQ(row[0], kUnityGain);
  EXPECT_EQ(m_engine.GetMatrixRow(6, 0, 1, row), kResultInvalidArg);
  EXPECT_EQ(m_engine.SetMatrixRow(0, 2, 3, row), kResultInvalidArg);

  const uint64_t half[4] = {0, kHalfGain, 0, 0};
  ASSERT_EQ(m_engine.SetMatrixRow(0, 0, 4, half), kResultOk);        // client 0 -> device 1, half
  const uint64_t silent[4] = {};
  ASSERT_EQ(m_engine.SetMatrixRow(2, 0, 4, silent), kResultOk);      // client 2 -> nowhere
  const uint64_t monitor[4] = {0, 0, 0, kUnityGain};
  ASSERT_EQ(m_engine.SetMatrixRow(5, 0, 4, monitor), kResultOk);    // input 1 -> device 3

  // Clients write at 0 .. 99; the first packet places the monitor mix at 44 + 184 = 228.
  const std::vector<uint8_t> two = Frames16(100, 1, 0x2000);
  int64_t position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, two.data(), 100, k16, 1, 0), kResultOk);
  position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, two.data(), 100, k16, 1, 2), kResultOk);
  EXPECT_EQ(position, 100) << "a silent row still moves the position";
  std::vector<uint8_t> capture(44 * 6);
  for (uint32_t f = 0; f < 44; ++f) Put24(&capture[f * 6 + 3], 0x000500 + int32_t(f));
  const void* buffers[1] = {capture.data()};
  m_engine.ProcessCapturePacket(buffers, 44, 0, 0, 138);

  const std::vector<int32_t> ring = RingTap(m_engine, 4).Read(300);
  ASSERT_EQ(ring.size(), 1200u);
  EXPECT_EQ(ring[50 * 4 + 1], 0x100000);
  EXPECT_EQ(ring[50 * 4 + 0], 0);
  EXPECT_EQ(ring[50 * 4 + 2], 0);
  for (uint32_t f = 0; f < 44; ++f) EXPECT_EQ(ring[(228 + f) * 4 + 3], 0x000500 + int32_t(f));
  EXPECT_EQ(ring[(228 + 44) * 4 + 3], 0);
}

// The first write into frames the device left silent is a plain write; any later one sums,
// whatever put the earlier frames there: a client, or the input monitor at its own place.
TEST_F(MixEngineTest, ClientWritesSumWithWhatTheInputMonitorMixedIntoTheSameFrames) {
  Configure(ProductConfiguration(1));
  const uint64_t monitor[4] = {0, 0, 0, kUnityGain};
  ASSERT_EQ(m_engine.SetMatrixRow(5, 0, 4, monitor), kResultOk);  // input 1 -> device 3
  std::vector<uint8_t> capture(44 * 6);
  for (uint32_t f = 0; f < 44; ++f) Put24(&capture[f * 6 + 3], 0x000500);
  const void* buffers[1] = {capture.data()};
  m_engine.ProcessCapturePacket(buffers, 44, 0, 0, 138);  // monitored into 228 .. 271
  // A client on device channel 3 over the monitored frames and past them, twice.
  const std::vector<uint8_t> client = Frames16(88, 1, 0x0100);
  for (int pass = 0; pass < 2; ++pass) {
    int64_t position = 228;
    ASSERT_EQ(m_engine.WriteRender(1, position, client.data(), 88, k16, 1, 3), kResultOk);
  }
  const std::vector<int32_t> ring = RingTap(m_engine, 4).Read(320);
  ASSERT_EQ(ring.size(), 1280u);
  for (uint32_t f = 228; f < 316; ++f) {
    ASSERT_EQ(ring[f * 4 + 3], (f < 272 ? 0x000500 : 0) + 2 * 0x010000) << "frame " << f;
  }
}

TEST_F(MixEngineTest, LoopbackGroupsCarryWhatTheDeviceWasSent) {
  // Render: 4 hardware channels and a 2-channel loopback group; capture: 2 hardware channels
  // and the loopback group, fed from render group 1.
  Configure(MakeConfiguration(1, {44100}, {Group(k24, 4), Group(k24, 2)},
                              {Group(k24, 2), Group(k24, 2)}, 4, 2));
  std::vector<uint8_t> data(100 * 4);
  for (uint32_t f = 0; f < 100; ++f) {
    Put16(&data[f * 4], int32_t(f));
    Put16(&data[f * 4 + 2], -int32_t(f));
  }
  int64_t position = 0;
  ASSERT_EQ(m_engine.WriteRender(1, position, data.data(), 100, k16, 2, 4), kResultOk);
  // The loopback data is read during delivery: behind the device it is cleared afterwards.
  std::vector<int32_t> looped;
  m_listener.onCapture = [&] {
    const RecordingEngineClient::Capture& capture = m_listener.captures.back();
    const uint8_t* loopback = static_cast<const uint8_t*>(capture.data[1]);
    ASSERT_NE(loopback, nullptr);
    for (uint32_t i = 0; i < capture.frames * 2; ++i) looped.push_back(Get24(loopback + 3 * i));
  };
  Packet(44, 44);
  Packet(45, 45);
  ASSERT_EQ(looped.size(), 89u * 2);
  for (int32_t f = 0; f < 89; ++f) {
    ASSERT_EQ(looped[f * 2], f << 8) << "frame " << f;
    ASSERT_EQ(looped[f * 2 + 1], -f << 8) << "frame " << f;
  }
}

// A device with inputs only: no ring and nothing to route to, but a configuration that works.
TEST_F(MixEngineTest, ACaptureOnlyConfigurationIsAcceptedAndMetered) {
  Configure(MakeConfiguration(4, {44100}, {}, {Group(k24, 2)}));
  uint32_t cells[4] = {};
  uint32_t count = 4;
  EXPECT_EQ(m_engine.ReadCapturePeaks(cells, count), 1);  // switches metering on
  EXPECT_EQ(count, 2u);
  const uint64_t gain = kUnityGain;
  EXPECT_EQ(m_engine.SetMatrixRow(0, 0, 1, &gain), kResultInvalidArg) << "no rows to set";

  std::vector<uint8_t> capture(44 * 6);
  for (uint32_t f = 0; f < 44; ++f) Put24(&capture[f * 6], -0x2000);
  const void* buffers[1] = {capture.data()};
  EXPECT_EQ(m_engine.ProcessCapturePacket(buffers, 44, 0, 44, 138), 7);
  ASSERT_EQ(m_listener.captures.size(), 1u);
  EXPECT_EQ(m_listener.captures[0].configurationId, 4u);
  EXPECT_EQ(m_listener.captures[0].data[0], capture.data());
  count = 4;
  EXPECT_EQ(m_engine.ReadCapturePeaks(cells, count), 1);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(cells[0], 0x1FFFFFu);
  EXPECT_EQ(cells[1], 0u);
}

// 40 outputs and 32 inputs want 72 matrix rows, more than the matrix holds: the device still
// streams, with the first 64 rows routed.
TEST_F(MixEngineTest, AConfigurationWithMoreRowsThanTheMatrixHoldsIsAccepted) {
  Configure(MakeConfiguration(1, {44100}, {Group(k24, 32), Group(k24, 8)}, {Group(k24, 32)}));
  uint64_t gain = 1;
  EXPECT_EQ(m_engine.GetMatrixRow(63, 0, 1, &gain), kResultOk);
  EXPECT_EQ(gain, 0u) << "row 63 is input 23, silent";
  EXPECT_EQ(m_engine.GetMatrixRow(39, 39, 1, &gain), kResultOk);
  EXPECT_EQ(gain, kUnityGain) << "output 39 on its own channel";
  EXPECT_EQ(m_engine.GetMatrixRow(64, 0, 1, &gain), kResultInvalidArg);

  const std::vector<uint8_t> data = Frames16(64, 2, 0x100);
  int64_t position = 300;
  EXPECT_EQ(m_engine.WriteRender(1, position, data.data(), 64, k16, 2, 38), kResultOk);
  const uint64_t half = kHalfGain;
  ASSERT_EQ(m_engine.SetMatrixRow(40, 0, 1, &half), kResultOk) << "monitor input 0 on output 0";
  EXPECT_EQ(m_engine.WriteRender(1, position, data.data(), 64, k16, 2, 38), kResultOk);
}

TEST_F(MixEngineTest, ConfigurationFailuresLeaveAnEngineThatStillDelivers) {
  m_owner.audioRunning = true;
  EXPECT_EQ(m_engine.Configure(ProductConfiguration(1), -1), kResultFail);
  EXPECT_EQ(m_engine.Configure(nullptr, -1), kResultFail);
  m_owner.audioRunning = false;
  EXPECT_EQ(m_engine.Configure(MakeConfiguration(1, {}, {Group(k24, 4)}, {}), -1), kResultFail);

  const AudioConfigurationRef second = ProductConfiguration(2), third = ProductConfiguration(3);
  kernel::FailNthAllocation(kMixPoolTag, 1);
  EXPECT_EQ(m_engine.Configure(second, -1), kResultRingFailed);
  kernel::ClearPoolFaults();
  m_engine.SetListener(&m_listener);
  const std::vector<uint8_t> data = Frames16(64, 4, 1);
  int64_t position = 5;
  EXPECT_EQ(m_engine.WriteRender(2, position, data.data(), 64, k16, 4, 0), kResultOk);
  EXPECT_EQ(position, 5) << "an empty ring takes nothing";
  EXPECT_EQ(m_engine.GetRenderPacket(1, 44, 0, nullptr, false, 0, 0), nullptr);
  EXPECT_EQ(Packet(44, 44), 7);

  kernel::FailEveryAllocation(kEngineObjectPoolTag);
  EXPECT_EQ(m_engine.Configure(third, -1), kResultOutOfMemory);
  kernel::ClearPoolFaults();
  EXPECT_EQ(m_listener.configurations, (std::vector<uint32_t>{3}));
}

}  // namespace
}  // namespace cadrel
