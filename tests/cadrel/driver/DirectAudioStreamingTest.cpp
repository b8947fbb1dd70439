// The direct audio client's whole sequence as the ASIO driver runs it, from a 64-bit and a
// 32-bit process: open the control filter through LastPath, set the buffer size, hand over
// the buffer tables and the half events, start, serve the half events from a thread of the
// process, stop, release. The controller loops its render channels back to capture; the
// signal must come back bit for bit, and the round trip the client measures must be the
// latency the driver reports, to the frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "devices/DescriptorFixtures.h"
#include "tests/cadrel/driver/DirectAudioHost.h"

namespace cadrel {
namespace {

using ks::Bitness;
namespace product = devices::fixtures::product;

// The ASIO driver's steps up to a running stream: size, tables, events, start.
void StartLoopback(DirectAudioHost& host) {
  ASSERT_EQ(host.SetBufferSize(), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(true), STATUS_SUCCESS);
  ASSERT_EQ(host.MapTable(false), STATUS_SUCCESS);
  ASSERT_EQ(host.SetEvents(), STATUS_SUCCESS);
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
}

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
    ASSERT_NO_FATAL_FAILURE(StartLoopback(host));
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


// A client that cannot keep up with the device: held once for 200 ms, then taking one and a
// half buffers' time for every half it serves, for three seconds, then keeping up again. Its
// capture falls behind the device for good while it is slow, so its output would land behind
// the device's read position and be dropped to the end of the slow stretch. It rejoins the
// device instead: its output comes back while it is slow, every frame of the signal at the
// reported round trip (what the client lost is silence, a gap), and after the slow stretch
// every frame comes back.
class DirectAudioSlowClientTest : public ControlFilterFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Per stretch: frames of the signal back in place, frames silent, frames wrong.
  struct Tally {
    uint64_t back = 0, silent = 0, wrong = 0;
  };
  struct SlowRun {
    Tally slow, after;  // the second half of the slow stretch, the last half second
    uint64_t missed = 0;
    int64_t roundTrip = -1;  // reported once the stream runs (at the first half)
  };

  static int64_t ReportedRoundTrip(ControlClient& client) {
    const auto latencies =
        client.Get(KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_LATENCIES, sizeof(LatencyInfo));
    if (latencies.status != STATUS_SUCCESS) return -1;
    LatencyInfo reported{};
    std::memcpy(&reported, latencies.data.data(), sizeof reported);
    return int64_t(reported.inputFrames) + reported.outputFrames;
  }

  // Serves `halves` halves of the started host: checks each input half against the signal
  // sent, at the round trip the driver reports once the stream runs, into the tally `tallyOf`
  // gives for it (none: unchecked), writes the next output half, lets `pace` take the
  // client's time, and gives the half back.
  static uint64_t Serve(DirectAudioHost& host, ControlClient& client, uint64_t halves,
                        const std::function<Tally*(uint64_t)>& tallyOf,
                        const std::function<void(uint64_t)>& pace, int64_t& roundTrip) {
    const uint32_t frames = host.Frames();
    uint64_t missed = 0;
    std::thread streamer([&] {
      for (uint64_t s = 0; s < halves && missed < 100;) {
        const int event = host.WaitHalf(50);
        if (event < 0) {
          ++missed;
          continue;
        }
        if (s == 0) roundTrip = ReportedRoundTrip(client);
        const uint32_t half = 1 - uint32_t(event);
        const uint64_t first = s * frames;
        Tally* tally = tallyOf(s);
        for (uint32_t i = 0; tally != nullptr && i < frames; ++i) {
          const int64_t sent = int64_t(first + i) - roundTrip;
          bool silent = true, inPlace = sent >= 0;
          for (uint32_t c = 0; c < 2; ++c) {
            const int32_t sample = host.In(c, half)[i];
            silent = silent && sample == 0;
            inPlace = inPlace && sample == LoopbackSample(c, uint64_t(sent));
          }
          ++(inPlace ? tally->back : silent ? tally->silent : tally->wrong);
        }
        for (uint32_t c = 0; c < 2; ++c) {
          for (uint32_t i = 0; i < frames; ++i) host.Out(c, half)[i] = LoopbackSample(c, first + i);
        }
        pace(s);
        if (!NT_SUCCESS(host.BufferDone(half))) (void)host.ReadStatus();
        ++s;
      }
    });
    streamer.join();
    return missed;
  }

  // Serves the started host's halves as the slow client does.
  static SlowRun ServeSlowly(DirectAudioHost& host, ControlClient& client) {
    const uint32_t frames = host.Frames();
    const uint64_t perSecond = 44100 / frames;
    const uint64_t slowFrom = perSecond;  // the hold, then slow
    const uint64_t slowTo = slowFrom + 3 * perSecond;
    const uint64_t end = slowTo + perSecond;
    const uint64_t halfUs = uint64_t(frames) * 1'000'000 / 44100;
    SlowRun run;
    run.missed = Serve(
        host, client, end,
        [&](uint64_t s) {
          // The second half of the slow stretch (the client long behind by then), and the
          // last half second.
          return s >= slowFrom + (slowTo - slowFrom) / 2 && s < slowTo ? &run.slow
                 : s >= end - perSecond / 2                          ? &run.after
                                                                     : nullptr;
        },
        [&](uint64_t s) {
          if (s == slowFrom) kernel::Executive::AdvanceMilliseconds(200);
          if (s > slowFrom && s < slowTo) kernel::Executive::Advance(halfUs * 3 / 2 * 10);
        },
        run.roundTrip);
    return run;
  }

  static void ExpectRejoined(const SlowRun& run) {
    ASSERT_LT(run.missed, 100u) << "the stream stopped";
    const auto describe = [](const Tally& t) {
      return std::to_string(t.back) + " back, " + std::to_string(t.silent) + " silent, " +
             std::to_string(t.wrong) + " wrong";
    };
    EXPECT_EQ(run.slow.wrong + run.after.wrong, 0u)
        << "slow: " << describe(run.slow) << "; after: " << describe(run.after);
    // Slower than the device by half, the client cannot hear more than two thirds of its
    // signal, and each rejoin costs it a round trip of silence; without the rejoin it hears
    // none to the end of the slow stretch (nor in the second after it).
    EXPECT_GT(run.slow.back * 8, run.slow.back + run.slow.silent)
        << "output lost while slow: " << describe(run.slow);
    EXPECT_EQ(run.after.silent, 0u) << "after: " << describe(run.after);
    EXPECT_GT(run.after.back, 0u);
  }
};

TEST_P(DirectAudioSlowClientTest, AClientSlowerThanTheDeviceRejoinsItAtTheReportedRoundTrip) {
  PlugProduct();
  m_device->SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, {0, 1});
  ControlClient& client = Client(Bitness::Bits64);
  DirectAudioHost host(client, GetParam(), 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartLoopback(host));
  const SlowRun run = ServeSlowly(host, client);
  host.Release();
  ExpectRejoined(run);
}

// The round trip a client rejoins at is the one of the stream that runs, and the start of the
// device's stream may change it after the client's start: a latency the transport raised in
// the run before is applied then. The client, held for 4 to 10 ms once every 40 halves at 32
// frames, rejoins with a few halves dropped each time. With a bound taken at the client's
// start (248 frames against a run's 386) it rejoined with its own output still on its way
// back and heard it at a round trip shortened by the frames dropped (368 frames out of place).
TEST_F(DirectAudioSlowClientTest, AfterAStartThatRaisedTheLatencyAHeldClientRejoinsAtTheNewRoundTrip) {
  PlugProduct();
  m_device->SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, {0, 1});
  ControlClient& client = Client(Bitness::Bits64);
  DirectAudioHost host(client, 32, 2, 4);
  ASSERT_NO_FATAL_FAILURE(StartLoopback(host));
  const int64_t before = ReportedRoundTrip(client);
  // Seven seconds of the loopback with a capture completion 4 ms late after the sixth (the
  // transport tracks its completions from 5 s after the start on): the transport raises its
  // latency, which the next start applies.
  const uint64_t perSecond = 44100 / host.Frames();
  bool faultAdded = false;
  int64_t roundTrip = -1;
  uint64_t missed = Serve(
      host, client, 7 * perSecond, [](uint64_t) { return nullptr; },
      [&](uint64_t s) {
        if (s == 6 * perSecond) faultAdded = AddCaptureFault(usb::FaultKind::LateCompletion, 10, 4);
      },
      roundTrip);
  ASSERT_TRUE(faultAdded);
  ASSERT_LT(missed, 100u) << "the stream stopped";
  ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
  kernel::Executive::AdvanceMilliseconds(300);
  ASSERT_EQ(ReportedRoundTrip(client), before) << "the figures change only at the next start";
  ASSERT_EQ(host.Start(), STATUS_SUCCESS);
  constexpr uint64_t kHolds = 48, kApart = 40, kFrom = 100;
  Tally tally;
  missed = Serve(
      host, client, kFrom + kHolds * kApart, [&](uint64_t s) { return s >= kFrom / 2 ? &tally : nullptr; },
      [&](uint64_t s) {
        if (s >= kFrom && (s - kFrom) % kApart == 0) {
          kernel::Executive::Advance((4000 + (s - kFrom) / kApart * 125) * 10);
        }
      },
      roundTrip);
  host.Release();
  ASSERT_LT(missed, 100u) << "the stream stopped";
  ASSERT_GT(roundTrip, before) << "the start applied the raised latency";
  EXPECT_EQ(tally.wrong, 0u) << tally.back << " back, " << tally.silent << " silent, "
                             << tally.wrong << " wrong";
  EXPECT_GT(tally.silent, 0u) << "the client rejoined";
}

INSTANTIATE_TEST_SUITE_P(Frames, DirectAudioSlowClientTest, ::testing::Values(64u, 2048u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return std::to_string(info.param) + "Frames";
                         });

}  // namespace
}  // namespace cadrel
