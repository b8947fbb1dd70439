// The ASIO driver under the habits of hosts other than the project's own, through the whole
// stack (the package installed, the driver loaded through its registration, the kernel driver
// up through Plug and Play, the controller's loopback): outputs created before inputs,
// outputReady probed once after createBuffers or left out at one switch, the project's rate
// applied again while the stream runs, a real rate change while it runs, a rate with a
// fraction, a stream after another one ended in the ways hosts end theirs.
//
// The host here is its own: every output frame carries its own number, so that each frame
// read back tells which frame it is and how far it travelled. A frame comes back in place
// (its round trip is a latency the driver reported), or not at all (a gap); a frame heard
// twice, before one heard already, or after another round trip is out of place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/registry/MachineState.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/session/DriverHost.h"
#include "devices/DescriptorFixtures.h"
#include "platform/kernel/Time.h"

namespace asiohost {
namespace {

using namespace asio;

constexpr uint32_t kLooped = 2;  // outputs 0 and 1 come back on inputs 0 and 1

// Frame n (from 1) on output c: n in the 24 bits the device keeps, the second channel n
// moved by half the range, so that the channels cannot slip against each other unseen.
int32_t FrameSample(uint32_t channel, uint64_t frame) {
  return int32_t(uint32_t((frame + channel * 0x800000u) & 0xFFFFFF) << 8);
}

// What the host heard. ASIO callbacks carry no context: one host at a time.
struct Heard {
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> messages;  // beyond the queries
  std::vector<double> rates;                          // sampleRateDidChange
  std::vector<double> timeInfoRates;                  // timeInfo.sampleRate, when it changed
  std::vector<int32_t> supported = {kAsioResetRequest, kAsioBufferSizeChange, kAsioSupportsTimeInfo};

  // Streaming thread only.
  int32_t frames = 0;
  ASIOBufferInfo* infos = nullptr;  // outputs 0 and 1, then inputs 0 and 1
  IASIO* callsOutputReady = nullptr;
  std::function<void()> atSwitchDo;  // runs at switch `atSwitch`, before the host reads it
  uint64_t atSwitch = 0;
  uint64_t written = 0;    // frames written so far: the next is written + 1
  uint64_t read = 0;       // input frames read so far
  uint64_t lastFrame = 0;  // the last frame heard
  bool signalBack = false;
  uint64_t inPlace = 0;     // frames heard after the one before
  uint64_t outOfPlace = 0;  // frames heard twice or before one heard already, or not the signal
  uint64_t missing = 0;     // frames that did not come back, between two that did
  std::map<int64_t, uint64_t> roundTrips;  // frames heard at each round trip
  std::atomic<uint64_t> switches{0};
  uint64_t skipOutputReadyAt = UINT64_MAX;  // the switch left without it (with callsOutputReady)
  uint64_t workTicks = 0;  // the time the host's work takes at each switch (100 ns units)

  // A new stream: its frames are numbered from 1 again, and what is heard is its own.
  void NewStream() {
    atSwitchDo = nullptr;
    written = read = lastFrame = 0;
    signalBack = false;
    inPlace = outOfPlace = missing = 0;
    roundTrips.clear();
    switches.store(0);
  }
};
Heard* g_heard = nullptr;

void OnSwitch(int32_t index) {
  Heard& h = *g_heard;
  if (h.atSwitchDo && h.switches.load() == h.atSwitch) h.atSwitchDo();
  if (h.workTicks != 0) kernel::Executive::Advance(h.workTicks);
  const int32_t* in0 = static_cast<const int32_t*>(h.infos[kLooped].buffers[index]);
  const int32_t* in1 = static_cast<const int32_t*>(h.infos[kLooped + 1].buffers[index]);
  for (int32_t i = 0; i < h.frames; ++i, ++h.read) {
    if (in0[i] == 0 && in1[i] == 0) continue;  // silence: nothing came back here
    const uint32_t low = uint32_t(in0[i]) >> 8;
    // The frame number from its 24 bits, nearest the last one heard.
    const int32_t step = int32_t((low - uint32_t(h.lastFrame)) << 8) >> 8;
    const uint64_t frame = uint64_t(int64_t(h.lastFrame) + step);
    if (in1[i] != FrameSample(1, frame) || in0[i] != FrameSample(0, frame) ||
        (h.signalBack && frame <= h.lastFrame)) {
      ++h.outOfPlace;
      continue;
    }
    if (h.signalBack) h.missing += frame - h.lastFrame - 1;
    h.signalBack = true;
    h.lastFrame = frame;
    ++h.inPlace;
    // Written as the frame-th frame (position frame - 1), read at position `read`.
    ++h.roundTrips[int64_t(h.read) - int64_t(frame - 1)];
  }
  for (uint32_t c = 0; c < kLooped; ++c) {
    auto* out = static_cast<int32_t*>(h.infos[c].buffers[index]);
    for (int32_t i = 0; i < h.frames; ++i) out[i] = FrameSample(c, h.written + 1 + uint64_t(i));
  }
  h.written += uint64_t(h.frames);
  if (h.callsOutputReady != nullptr && h.switches.load() != h.skipOutputReadyAt) (void)h.callsOutputReady->outputReady();
  h.switches.fetch_add(1);
}

ASIOCallbacks g_habitsCallbacks{
    [](int32_t index, ASIOBool) { OnSwitch(index); },
    [](ASIOSampleRate rate) {
      std::lock_guard<std::mutex> guard(g_heard->lock);
      g_heard->rates.push_back(rate);
    },
    [](int32_t selector, int32_t value, void*, double*) -> int32_t {
      std::lock_guard<std::mutex> guard(g_heard->lock);
      if (selector == kAsioSelectorSupported) {
        return std::count(g_heard->supported.begin(), g_heard->supported.end(), value) != 0 ? 1 : 0;
      }
      if (selector == kAsioSupportsTimeInfo) return 1;
      if (selector == kAsioEngineVersion) return 2;
      g_heard->messages.emplace_back(selector, value);
      return selector == kAsioResetRequest || selector == kAsioResyncRequest || selector == kAsioLatenciesChanged
                 ? 1
                 : 0;
    },
    [](ASIOTime* time, int32_t index, ASIOBool) -> ASIOTime* {
      if ((time->timeInfo.flags & kSampleRateChanged) != 0) {
        std::lock_guard<std::mutex> guard(g_heard->lock);
        g_heard->timeInfoRates.push_back(time->timeInfo.sampleRate);
      }
      OnSwitch(index);
      return nullptr;
    }};

class AsioHostHabitsTest : public testing::Test {
 protected:
  AsioHostHabitsTest() {
    EXPECT_EQ(demo::PrepareRegistry(), registry::Status::Ok);
    g_heard = &heard;
  }
  ~AsioHostHabitsTest() override {
    if (loaded.driver != nullptr) {
      EXPECT_TRUE(Unload(loaded));
    }
    m_stack.reset();
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u) << "the driver's pool after the device went";
    g_heard = nullptr;
  }

  // Installs the package on a controller whose clock runs at `rates` (empty: the product),
  // loads the driver and sets it up as this host does: outputs before inputs, and
  // outputReady probed once after createBuffers.
  void Open(int32_t frames, std::vector<uint32_t> rates = {}) {
    m_stack = std::make_unique<HostStack>(ASIOHOST_PACKAGE_FOLDER, std::move(rates));
    ASSERT_TRUE(m_stack->Ready());
    ASSERT_NO_FATAL_FAILURE(Load(frames));
  }
  // A driver object of its own (the last one released), set up as Open does.
  void Load(int32_t frames) {
    if (loaded.driver != nullptr) {
      ASSERT_TRUE(Unload(loaded));
    }
    loaded = LoadDriver(ListDrivers().at(0));
    ASSERT_NE(loaded.driver, nullptr) << loaded.error;
    driver = loaded.driver;
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_NO_FATAL_FAILURE(CreateBuffers(frames));
  }
  void CreateBuffers(int32_t frames) {
    for (uint32_t c = 0; c < kLooped; ++c) {
      infos[c] = ASIOBufferInfo{ASIOFalse, int32_t(c), {nullptr, nullptr}};
      infos[kLooped + c] = ASIOBufferInfo{ASIOTrue, int32_t(c), {nullptr, nullptr}};
    }
    heard.frames = frames;
    heard.infos = infos;
    ASSERT_EQ(driver->createBuffers(infos, 2 * kLooped, frames, &g_habitsCallbacks), ASE_OK);
    (void)driver->outputReady();  // the probe
  }
  int64_t ReportedRoundTrip() {
    int32_t input = 0, output = 0;
    EXPECT_EQ(driver->getLatencies(&input, &output), ASE_OK);
    return int64_t(input) + output;
  }
  // Waits (the streaming thread moves the virtual clock) until `switches` switches ran;
  // false when the switches stopped for 10 s of the machine's time.
  bool StreamUntil(uint64_t switches) {
    uint64_t seen = heard.switches.load();
    auto progress = std::chrono::steady_clock::now();
    while (heard.switches.load() < switches) {
      if (heard.switches.load() != seen) {
        seen = heard.switches.load();
        progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(10)) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Every frame of the stream came back once, in order, from the first one on, after the
  // round trip reported, and nothing else came back (read after the stop).
  void ExpectWhole(int64_t reported) {
    EXPECT_EQ(heard.outOfPlace, 0u) << Figures();
    EXPECT_EQ(heard.missing, 0u) << Figures();
    EXPECT_EQ(heard.roundTrips, (std::map<int64_t, uint64_t>{{reported, heard.inPlace}})) << Figures();
    EXPECT_EQ(int64_t(heard.inPlace), int64_t(heard.read) - reported) << "every frame from the first one back";
  }
  // The streaming thread's figures (read after the stop).
  std::string Figures() {
    std::string text = "heard " + std::to_string(heard.inPlace) + " in place, " + std::to_string(heard.outOfPlace) +
                       " out of place, " + std::to_string(heard.missing) + " missing; round trips:";
    for (const auto& [roundTrip, count] : heard.roundTrips) {
      text += " " + std::to_string(roundTrip) + " (" + std::to_string(count) + ")";
    }
    return text;
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  std::unique_ptr<HostStack> m_stack;
  Heard heard;
  LoadedDriver loaded;
  IASIO* driver = nullptr;
  ASIOBufferInfo infos[2 * kLooped] = {};
};

// Hosts apply their project's rate again and again while they stream: twenty times, the
// rate in force (or the same with a fraction, which the device cannot run at) changes
// nothing. Every frame comes back, each once, after the latency reported, and the host is
// told no rate but the one the device runs at.
class AsioHostRateInForceTest : public AsioHostHabitsTest, public testing::WithParamInterface<double> {};

TEST_P(AsioHostRateInForceTest, AppliedTwentyTimesWhileStreamingItLosesNothing) {
  const double rate = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(256));
  const int64_t reported = ReportedRoundTrip();
  ASSERT_EQ(driver->start(), ASE_OK);
  for (uint64_t k = 1; k <= 20; ++k) {
    ASSERT_TRUE(StreamUntil(8 * k)) << "the stream stopped; " << Figures();
    EXPECT_EQ(driver->setSampleRate(rate), ASE_OK);
  }
  ASSERT_TRUE(StreamUntil(8 * 21 + 8)) << Figures();
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(heard.outOfPlace, 0u) << Figures();
  EXPECT_EQ(heard.missing, 0u) << Figures();
  EXPECT_EQ(heard.roundTrips, (std::map<int64_t, uint64_t>{{reported, heard.inPlace}})) << Figures();
  EXPECT_EQ(int64_t(heard.inPlace), int64_t(heard.read) - reported) << "every frame from the first one back";
  double now = 0;
  EXPECT_EQ(driver->getSampleRate(&now), ASE_OK);
  EXPECT_EQ(now, 44100);
  std::lock_guard<std::mutex> guard(heard.lock);
  for (double told : heard.rates) EXPECT_EQ(told, 44100) << "the host is told the rate the device runs at";
  for (double told : heard.timeInfoRates) EXPECT_EQ(told, 44100);
  EXPECT_EQ(heard.rates.empty(), rate == 44100) << "only a host that asked for another rate hears one";
  EXPECT_TRUE(heard.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, AsioHostRateInForceTest, testing::Values(44100.0, 44100.7),
                         [](const testing::TestParamInfo<double>& info) {
                           return info.param == 44100.0 ? std::string("Whole") : std::string("WithAFraction");
                         });

// A real rate change while streaming (a controller whose clock takes 44100 and 48000 Hz):
// the stream stops, the device takes the rate and the stream starts again. Frames of the
// gap may be missing; every frame heard comes back once, in order, after the round trip the
// driver reports for its rate, and the host hears the new rate and its latencies.
TEST_F(AsioHostHabitsTest, ARealRateChangeWhileStreamingLeavesNoFrameOutOfPlace) {
  heard.supported.push_back(kAsioLatenciesChanged);
  ASSERT_NO_FATAL_FAILURE(Open(256, {44100, 48000}));
  const int64_t before = ReportedRoundTrip();
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(StreamUntil(40)) << Figures();
  ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
  const int64_t after = ReportedRoundTrip();
  const uint64_t changedAt = heard.switches.load();
  ASSERT_TRUE(StreamUntil(changedAt + 60)) << "the stream came back; " << Figures();
  EXPECT_EQ(driver->stop(), ASE_OK);
  double rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(heard.outOfPlace, 0u) << Figures();
  for (const auto& [roundTrip, count] : heard.roundTrips) {
    EXPECT_TRUE(roundTrip == before || roundTrip == after)
        << "reported " << before << " at 44100 Hz, " << after << " at 48000 Hz; " << Figures();
  }
  EXPECT_GT(heard.roundTrips[after], 40u * 256) << "the stream runs on at the new rate; " << Figures();
  std::lock_guard<std::mutex> guard(heard.lock);
  EXPECT_EQ(heard.rates, std::vector<double>{48000});
  EXPECT_EQ(heard.timeInfoRates, std::vector<double>{48000});
  EXPECT_EQ(heard.messages, (std::vector<std::pair<int32_t, int32_t>>{{kAsioLatenciesChanged, 0}}))
      << "the latencies are the new rate's";
}

// outputReady probed once after createBuffers, and then never again (or called at every
// switch, as before): the host streams. The probe handed the acknowledgements over to a host
// that never gives them, and the stream stopped after two switches with nothing said.
class AsioHostOutputReadyTest : public AsioHostHabitsTest, public testing::WithParamInterface<bool> {};

TEST_P(AsioHostOutputReadyTest, AHostThatProbedOutputReadyStreams) {
  ASSERT_NO_FATAL_FAILURE(Open(64));
  if (GetParam()) heard.callsOutputReady = driver;
  const int64_t reported = ReportedRoundTrip();
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_TRUE(StreamUntil(200)) << "the stream stopped after " << heard.switches.load() << " switches";
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(heard.outOfPlace, 0u) << Figures();
  EXPECT_EQ(heard.missing, 0u) << Figures();
  EXPECT_EQ(heard.roundTrips, (std::map<int64_t, uint64_t>{{reported, heard.inPlace}})) << Figures();
}

INSTANTIATE_TEST_SUITE_P(Hosts, AsioHostOutputReadyTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("CallsItEverySwitch") : std::string("ProbedItOnce");
                         });

// A stream that follows another on the same device hears nothing of the one before: every
// frame read after the start is silence until the stream's own first frame comes back, and
// from there each of its frames once, in order, after the latency reported. Its host numbers
// its frames from its own start, so a frame of the stream before reads as out of place. The
// stream before ends as hosts end theirs: stopped and disposed of by a host whose driver
// object is then released, stopped from inside its callback and disposed of, or stopped
// after rate calls (the rate in force applied again, others the controller refuses) and
// started again on the same buffers.
enum class Ending { ReleasedObject, StopInsideTheSwitch, RateCallsThenRestart };

struct NextStreamCase {
  const char* name;
  Ending ending;
  int32_t frames;
};

class AsioHostNextStreamTest : public AsioHostHabitsTest, public testing::WithParamInterface<NextStreamCase> {};

TEST_P(AsioHostNextStreamTest, HearsNothingOfTheStreamBefore) {
  const NextStreamCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(c.frames));
  if (c.ending == Ending::StopInsideTheSwitch) {
    heard.atSwitch = 60;
    heard.atSwitchDo = [this] { EXPECT_EQ(driver->stop(), ASE_OK); };
  }
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(StreamUntil(40)) << Figures();
  switch (c.ending) {
    case Ending::ReleasedObject:
      ASSERT_TRUE(StreamUntil(60)) << Figures();
      EXPECT_EQ(driver->stop(), ASE_OK);
      EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
      heard.NewStream();
      ASSERT_NO_FATAL_FAILURE(Load(c.frames));
      break;
    case Ending::StopInsideTheSwitch:
      ASSERT_TRUE(StreamUntil(61)) << Figures();
      EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
      EXPECT_EQ(heard.switches.load(), 61u) << "the switch that stopped was the last one";
      heard.NewStream();
      ASSERT_NO_FATAL_FAILURE(CreateBuffers(c.frames));
      break;
    case Ending::RateCallsThenRestart:
      EXPECT_EQ(driver->setSampleRate(44100), ASE_OK);
      for (const double other : {48000.0, 96000.0}) {
        EXPECT_EQ(driver->canSampleRate(other), ASE_NoClock);
        EXPECT_EQ(driver->setSampleRate(other), ASE_NoClock);
      }
      ASSERT_TRUE(StreamUntil(60)) << Figures();
      EXPECT_EQ(driver->stop(), ASE_OK);
      heard.NewStream();
      break;
  }
  const int64_t reported = ReportedRoundTrip();
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(StreamUntil(100)) << Figures();
  EXPECT_EQ(driver->stop(), ASE_OK);
  ExpectWhole(reported);
}

INSTANTIATE_TEST_SUITE_P(Endings, AsioHostNextStreamTest,
                         testing::Values(NextStreamCase{"ReleasedObjectAt96", Ending::ReleasedObject, 96},
                                         NextStreamCase{"ReleasedObjectAt256", Ending::ReleasedObject, 256},
                                         NextStreamCase{"StopInsideTheSwitchAt96", Ending::StopInsideTheSwitch, 96},
                                         NextStreamCase{"RateCallsThenRestartAt256", Ending::RateCallsThenRestart, 256}),
                         [](const testing::TestParamInfo<NextStreamCase>& info) { return std::string(info.param.name); });

// A host that calls outputReady at every switch but one (switch 100): the driver gives that
// switch back itself at the next one, in time for its output to play, so the stream stays
// whole at the round trip reported (at 256 frames that output half waited a switch and
// landed behind the device, and the driver stayed a half behind the host from there on).
class AsioHostSkippedOutputReadyTest : public AsioHostHabitsTest, public testing::WithParamInterface<int32_t> {};

TEST_P(AsioHostSkippedOutputReadyTest, TheStreamStaysWhole) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam()));
  heard.callsOutputReady = driver;
  heard.skipOutputReadyAt = 100;
  heard.workTicks = uint64_t(GetParam()) * 10'000'000 / 44100 * 3 / 4;  // three quarters of a buffer
  const int64_t reported = ReportedRoundTrip();
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(StreamUntil(200)) << Figures();
  EXPECT_EQ(driver->stop(), ASE_OK);
  ExpectWhole(reported);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, AsioHostSkippedOutputReadyTest, testing::Values(64, 256));

// The engine restarts its streams under the host (a capture transfer completes 30 ms late):
// frames are lost. A host that said it takes kAsioResyncRequest hears of it; one that did not
// hears nothing (no reset: the stream goes on). Either way every frame heard is in place.
class AsioHostResyncTest : public AsioHostHabitsTest, public testing::WithParamInterface<bool> {};

TEST_P(AsioHostResyncTest, FramesLostToARestartAreToldToAHostThatTakesResyncRequests) {
  if (GetParam()) heard.supported.push_back(kAsioResyncRequest);
  ASSERT_NO_FATAL_FAILURE(Open(256));
  const int64_t reported = ReportedRoundTrip();
  // A capture transfer completes 30 ms late two bus frames after switch 40.
  heard.atSwitch = 40;
  heard.atSwitchDo = [this] {
    usb::SimulatedHostController& bus = m_stack->Bus();
    usb::Fault fault{usb::FaultKind::LateCompletion, bus.CurrentFrame(int64_t(kernel::QueryInterruptTime())) + 2};
    fault.frames = 16;
    fault.endpoint = devices::fixtures::product::kCaptureEndpoint;
    fault.value = 30;
    fault.times = 1;
    EXPECT_TRUE(bus.AddFault(fault));
  };
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(StreamUntil(140)) << Figures();
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_GT(heard.missing, 0u) << "the restart lost frames; " << Figures();
  EXPECT_EQ(heard.outOfPlace, 0u) << Figures();
  EXPECT_EQ(heard.roundTrips, (std::map<int64_t, uint64_t>{{reported, heard.inPlace}})) << Figures();
  std::lock_guard<std::mutex> guard(heard.lock);
  EXPECT_EQ(heard.messages, GetParam() ? (std::vector<std::pair<int32_t, int32_t>>{{kAsioResyncRequest, 0}})
                                       : (std::vector<std::pair<int32_t, int32_t>>{}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, AsioHostResyncTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("TakesThem") : std::string("DoesNot");
                         });

// A second driver object in the process (a host that loads the driver again) while the
// first streams: its init answers ASIOFalse and says why; once the first has disposed of its
// buffers the second is usable.
TEST_F(AsioHostHabitsTest, ASecondDriverObjectIsRefusedWhileTheFirstStreams) {
  ASSERT_NO_FATAL_FAILURE(Open(256));
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(StreamUntil(8)) << Figures();
  LoadedDriver second = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(second.driver, nullptr) << second.error;
  EXPECT_EQ(second.driver->init(nullptr), ASIOFalse);
  char text[128] = {};
  second.driver->getErrorMessage(text);
  EXPECT_STREQ(text, "The device is in use by another host.");
  ASIOBufferInfo others[1] = {{ASIOTrue, 0, {nullptr, nullptr}}};
  EXPECT_EQ(second.driver->createBuffers(others, 1, 256, &g_habitsCallbacks), ASE_NotPresent);
  ASSERT_TRUE(StreamUntil(heard.switches.load() + 8)) << "the first streams on";
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(second.driver->init(nullptr), ASIOTrue);
  // The first object goes; the module, loaded twice, goes with the second.
  loaded.driver->Release();
  loaded.driver = nullptr;
  EXPECT_TRUE(Unload(second));
  EXPECT_TRUE(win32::FreeLibrary(loaded.module));
  loaded.module = nullptr;
}

}  // namespace
}  // namespace asiohost
