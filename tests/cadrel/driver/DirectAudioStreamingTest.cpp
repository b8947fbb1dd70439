// The direct audio client's whole sequence as the ASIO driver runs it, from a 64-bit and a
// 32-bit process: open the control filter through LastPath, set the buffer size, hand over
// the buffer tables and the half events, start, serve the half events from a thread of the
// process, stop, release. The controller loops its render channels back to capture; the
// signal must come back bit for bit, and the round trip the client measures must be the
// latency the driver reports, to the frame.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "devices/DescriptorFixtures.h"
#include "tests/cadrel/driver/DirectAudioHost.h"

namespace cadrel {
namespace {

using ks::Bitness;
namespace product = devices::fixtures::product;

class DirectAudioStreamingTest : public ControlFilterFixture,
                                 public ::testing::WithParamInterface<std::tuple<Bitness, uint32_t>> {
 protected:
  // Lets the streamer run until it has served `halves` halves (virtual time moves while its
  // thread waits).
  static void RunFor(LoopbackStreamer& streamer, uint64_t halves) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (streamer.Halves() < halves && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_P(DirectAudioStreamingTest, TheLoopbackComesBackBitExactAfterTheReportedLatency) {
  const auto [bitness, frames] = GetParam();
  PlugProduct();
  m_device->SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, {0, 1});
  ControlClient& client = Client(bitness);
  {
    DirectAudioHost host(client, frames, 2, 4);
    ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
    ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
    ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
    ASSERT_EQ(host.SetEvents(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    EXPECT_TRUE(host.Running());

    LoopbackStreamer streamer(host, 2);
    streamer.Start();
    // About a second and a half of audio.
    RunFor(streamer, 66150 / frames);
    streamer.Stop();

    const auto latencies =
        client.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_LATENCIES, sizeof(LatencyInfo));
    ASSERT_EQ(latencies.status, STATUS_SUCCESS);
    LatencyInfo reported{};
    std::memcpy(&reported, latencies.data.data(), sizeof reported);
    host.Release();
    EXPECT_FALSE(host.Running());

    EXPECT_EQ(streamer.Errors(), 0u);
    EXPECT_EQ(streamer.RefusedBufferDones(), 0u);
    EXPECT_GT(streamer.CheckedFrames(), 44100u);
    ASSERT_GE(streamer.RoundTrip(), 0) << "the signal never came back";
    EXPECT_EQ(streamer.RoundTrip(), int64_t(reported.inputFrames + reported.outputFrames))
        << "measured " << streamer.RoundTrip() << ", reported " << reported.inputFrames << " + "
        << reported.outputFrames;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BitnessAndFrames, DirectAudioStreamingTest,
    ::testing::Combine(::testing::Values(Bitness::Bits64, Bitness::Bits32),
                       ::testing::Values(32u, 64u, 512u)),
    [](const ::testing::TestParamInfo<std::tuple<Bitness, uint32_t>>& info) {
      return std::string(std::get<0>(info.param) == Bitness::Bits64 ? "Process64" : "Process32") +
             "_" + std::to_string(std::get<1>(info.param)) + "Frames";
    });

}  // namespace
}  // namespace cadrel
