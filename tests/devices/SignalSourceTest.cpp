#include "devices/SignalSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "devices/RenderRecorder.h"

namespace devices {
namespace {

TEST(SignalSourceTest, PackingKeepsTheTopBytesLittleEndianAndClearsBelowTheResolution) {
  struct Case {
    const char* what;
    AudioFormat format;
    int32_t value;
    std::vector<uint8_t> bytes;
    int32_t unpacked;
  };
  const Case cases[] = {
      {"16 in 2", {1, 2, 16}, 0x12345678, {0x34, 0x12}, 0x12340000},
      {"24 in 3", {1, 3, 24}, -0x100, {0xFF, 0xFF, 0xFF}, -0x100},
      {"24 in 4: low byte is padding", {1, 4, 24}, 0x123456FF, {0x00, 0x56, 0x34, 0x12},
       0x12345600},
      {"32 in 4", {1, 4, 32}, int32_t(0x80000001), {0x01, 0x00, 0x00, 0x80},
       int32_t(0x80000001)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.format.subslotBytes);
    PackSample(c.value, c.format, out.data());
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(UnpackSample(out.data(), c.format), c.unpacked);
  }
}

TEST(SignalSourceTest, RampCountsOneStepPerFrameOnEveryChannelAndWraps) {
  const AudioFormat format{2, 3, 24};
  RampSource ramp;
  // Straddle the 24-bit wrap of channel 0.
  const uint64_t first = (1u << 24) - 3;
  std::vector<uint8_t> bytes(6 * format.FrameBytes());
  ramp.Fill(first, 6, format, bytes);
  for (uint32_t f = 0; f < 6; ++f) {
    for (uint32_t c = 0; c < 2; ++c) {
      const int32_t sample = UnpackSample(&bytes[f * 6 + c * 3], format);
      EXPECT_EQ(sample, RampSource::Sample(first + f, c, 24)) << f << "/" << c;
    }
  }
  // Each channel advances by one 24-bit step per frame, across the wrap too.
  EXPECT_EQ(uint32_t(RampSource::Sample(first + 3, 0, 24) - RampSource::Sample(first + 2, 0, 24)),
            0x100u);
}

// Every subslot width and resolution the ramp has a fast path for, packed as PackSample packs
// it, into a buffer of exactly the frames' size: wider stores must neither reach past its end
// nor leave a sample overwritten by its neighbour's.
TEST(SignalSourceTest, RampFillsEverySubslotWidthExactlyAsPackedSamples) {
  const AudioFormat formats[] = {{1, 1, 8}, {3, 1, 8},  {1, 2, 16}, {3, 2, 16},
                                 {2, 3, 24}, {3, 3, 20}, {4, 3, 24}, {2, 4, 24}, {3, 4, 32}};
  RampSource ramp;
  for (const AudioFormat& format : formats) {
    SCOPED_TRACE(testing::Message() << format.channels << " x " << format.subslotBytes << " bytes, "
                                    << format.bitResolution << " bits");
    const uint64_t first = (uint64_t(1) << 32) - 2;  // the 32-bit wrap of the frame count
    for (uint32_t frames : {1u, 2u, 7u}) {
      std::vector<uint8_t> bytes(frames * format.FrameBytes());
      ramp.Fill(first, frames, format, bytes);
      std::vector<uint8_t> expected(format.subslotBytes);
      for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < format.channels; ++c) {
          PackSample(RampSource::Sample(first + f, c, format.bitResolution), format, expected.data());
          const size_t at = (size_t(f) * format.channels + c) * format.subslotBytes;
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + at))
              << frames << " frames: frame " << f << ", channel " << c;
        }
      }
    }
  }
}

// 24 bits on 1, 2 and 4 channels go 4 samples at a time, the cursor carried from fill to
// fill: pieces of every length, each in a buffer of exactly its size, starting on a 0 and
// crossing the wrap of channel 0 and of a later channel, give the packed samples exactly.
TEST(SignalSourceTest, RampIn24BitBlocksMatchesPackedSamplesAcrossWrapsAndPieces) {
  const uint32_t pieces[] = {1, 2, 3, 5, 7, 1, 11, 4, 13, 6};  // 53 frames
  const uint64_t starts[] = {0, (1u << 24) - 23, (1u << 24) - 3 * 0x100000 - 21};
  for (uint32_t channels : {1u, 2u, 4u}) {
    const AudioFormat format{channels, 3, 24};
    RampSource ramp;
    for (uint64_t first : starts) {
      SCOPED_TRACE(testing::Message() << channels << " channels from " << first);
      uint64_t frame = first;
      for (uint32_t piece : pieces) {
        std::vector<uint8_t> bytes(piece * format.FrameBytes());
        ramp.Fill(frame, piece, format, bytes);
        for (uint32_t f = 0; f < piece; ++f) {
          for (uint32_t c = 0; c < channels; ++c) {
            ASSERT_EQ(UnpackSample(&bytes[(size_t(f) * channels + c) * 3], format),
                      RampSource::Sample(frame + f, c, 24))
                << "frame " << frame + f << ", channel " << c;
          }
        }
        frame += piece;
      }
    }
  }
}

TEST(SignalSourceTest, SineHasItsAmplitudeAndPhaseAtTheQuarterPeriods) {
  // 1000 Hz at 48000 Hz: 48 frames a period; channel 1 leads channel 0 by pi / 8.
  const AudioFormat format{2, 4, 32};
  SineSource sine(1000, 0.5, 48000);
  std::vector<uint8_t> bytes(48 * format.FrameBytes());
  sine.Fill(0, 48, format, bytes);
  auto sample = [&](uint32_t frame, uint32_t channel) {
    return double(UnpackSample(&bytes[frame * 8 + channel * 4], format)) / 2147483647.0;
  };
  EXPECT_NEAR(sample(0, 0), 0.0, 1e-9);
  EXPECT_NEAR(sample(12, 0), 0.5, 1e-9);
  EXPECT_NEAR(sample(36, 0), -0.5, 1e-9);
  EXPECT_NEAR(sample(0, 1), 0.5 * std::sin(std::numbers::pi / 8), 1e-9);
}

TEST(SignalSourceTest, LoopbackReplaysRenderFramesThroughTheChannelMap) {
  const AudioFormat render{4, 3, 24};
  const AudioFormat capture{2, 3, 24};
  LoopbackSource loopback({2, 3});  // capture 0 <- render 2, capture 1 <- render 3
  RampSource ramp;
  std::vector<uint8_t> rendered(10 * render.FrameBytes());
  ramp.Fill(100, 10, render, rendered);
  loopback.Push(rendered, render);
  EXPECT_EQ(loopback.QueuedFrames(), 10u);

  std::vector<uint8_t> captured(12 * capture.FrameBytes());
  loopback.Fill(0, 12, capture, captured);
  for (uint32_t f = 0; f < 10; ++f) {
    EXPECT_EQ(UnpackSample(&captured[f * 6], capture), RampSource::Sample(100 + f, 2, 24));
    EXPECT_EQ(UnpackSample(&captured[f * 6 + 3], capture), RampSource::Sample(100 + f, 3, 24));
  }
  // Two frames more than render delivered: silence, counted.
  EXPECT_EQ(UnpackSample(&captured[11 * 6], capture), 0);
  EXPECT_EQ(loopback.UnderrunFrames(), 2u);
}

// Capture frames nobody fetched (a stream stopped and started again) still pass on the
// device and take the render frames that waited while they passed; render frames that arrived
// after the last fetch play from the next frame captured.
TEST(SignalSourceTest, LoopbackKeepsTimeThroughCaptureFramesNobodyFetched) {
  const AudioFormat format{2, 3, 24};
  LoopbackSource loopback;
  RampSource ramp;
  std::vector<uint8_t> rendered(10 * format.FrameBytes());
  ramp.Fill(0, 10, format, rendered);
  const auto push = [&](uint32_t first, uint32_t frames) {
    loopback.Push(std::span(rendered).subspan(first * format.FrameBytes(), frames * format.FrameBytes()),
                  format);
  };
  std::vector<uint8_t> captured(4 * format.FrameBytes());
  const auto channel0 = [&](uint32_t f) { return UnpackSample(&captured[f * format.FrameBytes()], format); };

  push(0, 4);
  loopback.Fill(0, 4, format, captured);
  EXPECT_EQ(channel0(3), RampSource::Sample(3, 0, 24));
  // Render starts again as capture does, after 16 frames nobody fetched: nothing waited
  // through them, so nothing is lost.
  push(4, 6);
  loopback.Fill(20, 4, format, captured);
  for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(channel0(f), RampSource::Sample(4 + f, 0, 24)) << f;
  EXPECT_EQ(loopback.UnderrunFrames(), 0u);
  // Frames 8 and 9 wait through the next gap and pass with it.
  loopback.Fill(30, 4, format, captured);
  EXPECT_EQ(channel0(0), 0);
  EXPECT_EQ(loopback.UnderrunFrames(), 4u);
  EXPECT_EQ(loopback.QueuedFrames(), 0u);
}

// Render that goes on while the host fetches no capture (its capture requests ran out) plays
// on the device all the same, each frame from the capture frame it arrived at: what is left
// when capture comes back is what arrived too late to play, so the path's delay stays what it
// was. Frames that arrive in the frame capture comes back at wait for it.
TEST(SignalSourceTest, LoopbackPlaysRenderThatArrivedWhileNobodyFetchedFromItsArrival) {
  const AudioFormat format{2, 3, 24};
  LoopbackSource loopback;
  RampSource ramp;
  std::vector<uint8_t> rendered(40 * format.FrameBytes());
  ramp.Fill(0, 40, format, rendered);
  const auto push = [&](uint32_t first, uint32_t frames, uint64_t arrival) {
    loopback.Push(std::span(rendered).subspan(first * format.FrameBytes(), frames * format.FrameBytes()),
                  format, arrival);
  };
  std::vector<uint8_t> captured(4 * format.FrameBytes());
  const auto channel0 = [&](uint32_t f) { return UnpackSample(&captured[f * format.FrameBytes()], format); };

  push(0, 4, 0);
  loopback.Fill(0, 4, format, captured);
  EXPECT_EQ(channel0(3), RampSource::Sample(3, 0, 24));
  // Capture is fetched again at frame 20; render went on in step with the device from frame 4
  // (frames 4 to 19 arrived at 4, 8, 12 and 16, and played there), and frames 20 to 23 arrive
  // in the frame capture comes back at.
  for (uint32_t f = 4; f < 24; f += 4) push(f, 4, f);
  loopback.Fill(20, 4, format, captured);
  for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(channel0(f), RampSource::Sample(20 + f, 0, 24)) << f;
  EXPECT_EQ(loopback.UnderrunFrames(), 0u);
  EXPECT_EQ(loopback.QueuedFrames(), 0u);
}

TEST(SignalSourceTest, RecorderKeepsWholeFramesAndFlagsBadPackets) {
  const AudioFormat format{4, 3, 24};
  RenderRecorder recorder(format, 12 * 7);
  RampSource ramp;
  std::vector<uint8_t> bytes(8 * format.FrameBytes());
  ramp.Fill(0, 8, format, bytes);
  recorder.Record(10, 0, std::span(bytes).first(6 * 12));
  recorder.Record(10, 1, std::span(bytes).subspan(6 * 12, 12 + 5));  // 1 frame and 5 bytes
  recorder.Record(10, 2, bytes);                                      // 8 frames: too long
  EXPECT_EQ(recorder.Frames(), 7u);
  EXPECT_EQ(recorder.Sample(6, 3), RampSource::Sample(6, 3, 24));
  EXPECT_EQ(recorder.PartialFramePackets(), 1u);
  EXPECT_EQ(recorder.OversizedPackets(), 1u);
  ASSERT_EQ(recorder.Packets().size(), 3u);
  EXPECT_EQ(recorder.Packets()[1].bytes, 17u);
}

}  // namespace
}  // namespace devices
