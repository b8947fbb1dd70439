// The ASIO driver as a host meets it, through the whole stack: the package installed, the
// driver registered as hosts find it, the kernel driver up through Plug and Play with the
// controller on the simulated bus, Sondrel.so loaded through its registration and
// DllGetClassObject, and streaming through the controller's loopback.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"
#include "platform/registry/MachineState.h"
#include "platform/win32/KernelHostProtocol.h"
#include "platform/win32/SocketTransport.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/session/DriverHost.h"
#include "tools/session/StopCauses.h"

// The sanitizers own operator new and match each block to its release: the allocations are
// counted only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ASIOHOST_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ASIOHOST_TEST_SANITIZED 1
#endif
#endif

namespace asiohost {

// Allocations made inside the host's buffer switch callback, on any thread: the scripted
// driver below counts around its calls.
std::atomic<uint64_t> g_switchAllocations{0};
thread_local bool t_inSwitch = false;

}  // namespace asiohost

#ifndef ASIOHOST_TEST_SANITIZED
void* operator new(std::size_t size) {
  if (asiohost::t_inSwitch) asiohost::g_switchAllocations.fetch_add(1);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace asiohost {
namespace {

class AsioHostTest : public testing::Test {
 protected:
  AsioHostTest() { EXPECT_EQ(demo::PrepareRegistry(), registry::Status::Ok); }
  ~AsioHostTest() override {
    m_stack.reset();
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u) << "the driver's pool after the device went";
  }
  void Install() {
    m_stack = std::make_unique<HostStack>(ASIOHOST_PACKAGE_FOLDER);
    ASSERT_TRUE(m_stack->Ready());
  }

  // A fault on the capture endpoint, met once, in the `frames` bus frames from `inFrames`
  // frames from now on (`value`: its milliseconds or bytes, as the kind reads it).
  void AddCaptureFault(usb::FaultKind kind, uint32_t inFrames, int32_t value, uint32_t frames = 1) {
    usb::SimulatedHostController& bus = m_stack->Bus();
    usb::Fault fault{kind, bus.CurrentFrame(int64_t(kernel::QueryInterruptTime())) + inFrames};
    fault.frames = frames;
    fault.endpoint = devices::fixtures::product::kCaptureEndpoint;
    fault.value = value;
    fault.times = 1;
    ASSERT_TRUE(bus.AddFault(fault));
  }
  // A capture transfer completes 30 ms late two bus frames from now: the engine restarts its
  // streams under the host.
  void RestartTheEngine() { AddCaptureFault(usb::FaultKind::LateCompletion, 2, 30, 16); }
  // The restart's sender is held `ms` inside its first capture submission (the first one a
  // thread at PASSIVE_LEVEL makes from now on), as when its thread is preempted there.
  void HoldTheRestartsSender(int32_t ms) {
    AddCaptureFault(usb::FaultKind::HoldSubmitter, 0, ms, 1000);
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  std::unique_ptr<HostStack> m_stack;
};

TEST_F(AsioHostTest, TheDriverIsFoundThroughItsRegistrationAndDescribesTheDevice) {
  Install();
  const std::vector<RegisteredDriver> drivers = ListDrivers();
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].name, "ZAVRO GO +");
  EXPECT_EQ(drivers[0].clsid, "{c0a31541-e0d5-422e-8f10-3d81b522eab1}");
  EXPECT_EQ(drivers[0].description, "ZAVRO GO + ASIO");
  const std::string listed = FormatDrivers(drivers);
  EXPECT_NE(listed.find(std::string(ASIOHOST_PACKAGE_FOLDER) + "/Sondrel.so"), std::string::npos) << listed;
  EXPECT_EQ(listed.find('\\'), std::string::npos) << "the path as this system writes it";
  LoadedDriver loaded = LoadDriver(drivers[0]);
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  asio::IASIO& driver = *loaded.driver;
  EXPECT_EQ(driver.init(nullptr), asio::ASIOTrue);
  char name[32] = {};
  driver.getDriverName(name);
  EXPECT_STREQ(name, "ZAVRO GO + ASIO");
  EXPECT_EQ(driver.getDriverVersion(), 3503);
  int32_t inputs = 0, outputs = 0;
  EXPECT_EQ(driver.getChannels(&inputs, &outputs), asio::ASE_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 4);
  asio::ASIOChannelInfo info{};
  info.channel = 2;
  info.isInput = asio::ASIOTrue;
  EXPECT_EQ(driver.getChannelInfo(&info), asio::ASE_InvalidParameter) << "past the inputs";
  info.channel = 0;
  EXPECT_EQ(driver.getChannelInfo(&info), asio::ASE_OK);
  EXPECT_EQ(info.type, asio::ASIOSTInt32LSB);
  EXPECT_EQ(driver.canSampleRate(44100.7), asio::ASE_OK) << "the rate is tested as 44100";
  EXPECT_EQ(driver.canSampleRate(12345), asio::ASE_NoClock);
  asio::ASIOClockSource clocks[2];
  int32_t count = 2;
  EXPECT_EQ(driver.getClockSources(clocks, &count), asio::ASE_OK);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(clocks[0].name, "Internal");
  EXPECT_EQ(driver.setClockSource(1), asio::ASE_NotPresent);
  EXPECT_EQ(driver.future(asio::kAsioCanTimeInfo, nullptr), asio::ASE_SUCCESS);
  EXPECT_EQ(driver.future(asio::kAsioTransport, nullptr), asio::ASE_NotPresent);
  EXPECT_TRUE(Unload(loaded)) << "no object of the driver's library is left";
}

// Unplugging mid-stream asks the host for a reset, the driver closes its devices, and nothing
// is left behind. The cable pulled twice in a night: the host, asked for a reset when the
// controller comes back, streams again on the same driver, and the second removal is heard
// as the first was.
TEST_F(AsioHostTest, EveryUnplugMidStreamAsksTheHostForAResetAlsoAfterTheControllerCameBack) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 256;
  options.switchesPerCycle = 1u << 30;  // streams until the driver asks for a reset
  const auto waitForInit = [&](asio::ASIOBool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (loaded.driver->init(nullptr) != wanted && std::chrono::steady_clock::now() < deadline) {
      kernel::Executive::AdvanceMilliseconds(1);
    }
    return loaded.driver->init(nullptr) == wanted;
  };
  std::atomic<bool> streaming{false};
  options.atSwitch = 20;  // unplugged once the host has streamed a while, however busy the machine
  options.atSwitchDo = [&streaming] { streaming.store(true); };
  for (int unplug = 1; unplug <= 2; ++unplug) {
    SCOPED_TRACE("unplug " + std::to_string(unplug));
    LoopbackReport report;
    streaming.store(false);
    std::thread host([&] { report = RunLoopback(*loaded.driver, options); });
    const auto streamed = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!streaming.load() && std::chrono::steady_clock::now() < streamed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_stack->Unplug();
    host.join();
    EXPECT_GT(report.switches, 0u) << "it streamed before the unplug";
    ASSERT_FALSE(report.resets.empty()) << "the removal was heard";
    EXPECT_EQ(report.resets[0].selector, asio::kAsioResetRequest);
    ASSERT_TRUE(waitForInit(asio::ASIOFalse)) << "no hardware is left";
    ASSERT_EQ(m_stack->Plug(), STATUS_SUCCESS);
    ASSERT_TRUE(waitForInit(asio::ASIOTrue)) << "the controller came back to the driver";
  }
  EXPECT_TRUE(Unload(loaded));
}

// The first frame of the signal comes back after exactly the latency the driver reports, at
// every buffer size a host may choose, wherever the start falls in the 44/45-frame pattern.
class AsioHostRoundTripTest : public AsioHostTest, public testing::WithParamInterface<int32_t> {};

TEST_P(AsioHostRoundTripTest, TheRoundTripIsTheReportedLatency) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = GetParam();
  options.switchesPerCycle = 8 + uint64_t(8192 / GetParam());
  int64_t first = -1;
  for (uint32_t phaseMs : {0u, 3u, 7u}) {
    SCOPED_TRACE("started " + std::to_string(phaseMs) + " ms later");
    kernel::Executive::AdvanceMilliseconds(phaseMs);
    const LoopbackReport report = RunLoopback(*loaded.driver, options);
    ASSERT_EQ(report.roundTrips.size(), 1u) << report.failure;
    const int64_t reported = report.inputLatency + report.outputLatency;
    EXPECT_EQ(report.roundTrips[0], reported)
        << "measured " << report.roundTrips[0] << ", reported " << report.inputLatency << " + " << report.outputLatency;
    if (first < 0) first = reported;
    EXPECT_EQ(reported, first) << "the same configuration, another round trip";
    EXPECT_TRUE(report.resets.empty());
  }
  EXPECT_TRUE(Unload(loaded));
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, AsioHostRoundTripTest, testing::Values(32, 64, 256, 2048));

// The host's run of several sizes, as scripts/run makes it: each size loads the driver afresh
// on the same loopback, its signal going on from the size before, and hears nothing of that
// size after its start (its output still on its way at the stop came back at the next
// size's first switch: 168, 200 and 372 frames at 64, 256 and 2048 frames).
TEST_F(AsioHostTest, EachSizeOnAFreshDriverObjectHearsNothingOfTheSizeBefore) {
  Install();
  const std::vector<RegisteredDriver> drivers = ListDrivers();
  ASSERT_EQ(drivers.size(), 1u);
  SignalCarry carry;
  for (const int32_t frames : {32, 64, 256, 2048}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    LoopbackOptions options;
    options.frames = frames;
    options.switchesPerCycle = 8 + uint64_t(8192 / frames);
    std::string error;
    const std::vector<LoopbackReport> reports = RunDriver(drivers[0], options, 0, &error, &carry);
    ASSERT_EQ(reports.size(), 1u) << error;
    EXPECT_EQ(reports[0].failure, "") << FormatReport(reports[0]);
    EXPECT_EQ(reports[0].earlierFrames, 0u);
  }
}

// A thousand start/stop cycles, the buffers disposed of and created again every tenth: every
// cycle's signal comes back bit-exact after the same round trip, and nothing of a cycle is
// read after the next one's start, though cycles this short keep the engine running through
// the stops.
TEST_F(AsioHostTest, AThousandStartsAndStopsKeepTheRoundTrip) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 64;
  options.switchesPerCycle = 8;  // the signal is back within the fifth
  options.cycles = 1000;
  options.buffersEvery = 10;
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  EXPECT_EQ(report.failure, "");
  ASSERT_EQ(report.roundTrips.size(), 1000u);
  const int64_t reported = report.inputLatency + report.outputLatency;
  EXPECT_EQ(std::count(report.roundTrips.begin(), report.roundTrips.end(), reported), 1000)
      << "reported " << reported << ", measured " << report.roundTripMin << " to " << report.roundTripMax;
  EXPECT_EQ(report.errors, 0u);
  EXPECT_EQ(report.earlierFrames, 0u);
  EXPECT_TRUE(report.resets.empty());
}

// A minute of streaming with the device-control library registered, as it always is (its
// service thread waits beside the streaming thread): every frame of the signal comes back
// bit for bit, at a round trip that never moves.
class AsioHostLongRunTest : public AsioHostTest, public testing::WithParamInterface<int32_t> {};

TEST_P(AsioHostLongRunTest, AMinuteStreamsBitExact) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = GetParam();
  options.switchesPerCycle = 60 * 44100 / uint64_t(GetParam());
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  EXPECT_EQ(report.failure, "");
  ASSERT_EQ(report.roundTrips.size(), 1u);
  EXPECT_GE(report.switches, options.switchesPerCycle);
  EXPECT_EQ(report.errors, 0u);
  // Every frame from the signal's first return to the end of the run was checked.
  EXPECT_EQ(report.checkedFrames, 2 * (report.switches * uint64_t(GetParam()) - uint64_t(report.roundTrips[0])));
  EXPECT_EQ(report.roundTripMin, report.roundTripMax) << "the round trip moved during the run";
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, AsioHostLongRunTest, testing::Values(32, 256, 2048));

// The engine restarts its streams under the host (a capture transfer completes 30 ms late,
// half-way through the run): the switches stop and come back, the frames lost in the gap
// count as lost audio, and the round trip figures keep to the stream's own: no measure spans
// the gap.
TEST_F(AsioHostTest, ARestartUnderTheHostKeepsTheRoundTripFiguresToTheStream) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 256;
  options.switchesPerCycle = 2 * 44100 / 256;
  options.atSwitch = options.switchesPerCycle / 2;
  options.atSwitchDo = [this] { RestartTheEngine(); };
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  ASSERT_GE(report.lateSwitches, 1u) << "the stream stopped and came back";
  EXPECT_GT(report.errors, 0u) << "the frames of the gap are lost audio";
  // The stream's own round trip, to the frame, before and after the restart (the stream
  // resumes where the device's packet pattern stands); a measure across the gap is far from it.
  const int64_t reported = report.inputLatency + report.outputLatency;
  EXPECT_EQ(report.roundTripMin, reported);
  EXPECT_EQ(report.roundTripMax, reported) << "no measure spans the gap";
}

// A stream error under the host (a capture completion held back 30 ms) is a restart that
// resumes the stream: the switches stop for the stall and a few milliseconds more, not the
// 45-80 ms more of a warm-up; every frame after the gap comes back in its place; and every
// round trip measured, before the gap and after it, is the latency the driver reports, which
// the restart leaves as it was.
class AsioHostResumeTest : public AsioHostTest, public testing::WithParamInterface<int32_t> {
 protected:
  // Streams two cycles at the parameter's buffer size with the stream error halfway and, with
  // `holdMs`, the restart's sender held up that long; checks every frame and round trip and
  // returns the longest wait between two switches (us).
  double LongestSwitchWaitAcrossARestart(int32_t holdMs) {
    Install();
    LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
    EXPECT_NE(loaded.driver, nullptr) << loaded.error;
    if (loaded.driver == nullptr) return 0;
    LoopbackOptions options;
    options.frames = GetParam();
    options.switchesPerCycle = 2 * 44100 / uint64_t(GetParam());
    options.realTime = true;  // the gap counted apart from errors
    options.atSwitch = options.switchesPerCycle / 2;
    options.atSwitchDo = [this, holdMs] {
      RestartTheEngine();
      if (holdMs != 0) HoldTheRestartsSender(holdMs);
    };
    const LoopbackReport report = RunLoopback(*loaded.driver, options);
    EXPECT_TRUE(Unload(loaded));
    const int64_t reported = report.inputLatency + report.outputLatency;
    EXPECT_EQ(report.errors, 0u) << FormatReport(report);
    EXPECT_EQ(report.gaps, 1u) << FormatReport(report);
    EXPECT_EQ(report.latencyChanges, 0u);
    EXPECT_EQ(report.roundTripMin, reported) << FormatReport(report);
    EXPECT_EQ(report.roundTripMax, reported) << FormatReport(report);
    return report.intervalMaxUs;
  }
};

TEST_P(AsioHostResumeTest, AStreamErrorCostsTheStallAloneAndKeepsEveryFrameAtTheReportedRoundTrip) {
  // A switch waits for its whole half: the stall, a few milliseconds, and two buffers.
  const double bufferUs = GetParam() * 1e6 / 44100;
  EXPECT_LE(LongestSwitchWaitAcrossARestart(0), (30 + 5) * 1000.0 + 2 * bufferUs);
}

// The restart's sender held up 20 ms inside its first submission, past the frames of the first
// uses after it: that resume fails, and the restart resumes again at the bus's frame then (with
// a 4-frame margin) instead of warming up, so the switches wait for the stall, the hold and a
// few milliseconds more, and every frame and round trip after the gap is as before.
TEST_P(AsioHostResumeTest, AResumeWhoseSenderIsHeldUpResumesAgainInsteadOfWarmingUp) {
  const double bufferUs = GetParam() * 1e6 / 44100;
  EXPECT_LE(LongestSwitchWaitAcrossARestart(20), (30 + 20 + 10) * 1000.0 + 2 * bufferUs);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, AsioHostResumeTest, testing::Values(32, 64, 256));

// A stream error in a cycle's last switches: the stream resumes under the host as it stops,
// and the restart the driver owes the client for it is that run's. The next start places the
// client afresh, so its cycle streams from its first switch without a restart of its own:
// every round trip in it is the reported one, none measured across a restart in place, and the
// run has at most one gap (the first cycle's restart may end the cycle before its gap is heard).
TEST_F(AsioHostTest, ARestartOwedAtTheStopIsNotCarriedIntoTheNextStart) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 64;
  options.switchesPerCycle = 200;
  options.cycles = 2;
  options.realTime = true;  // the restart's gap counted apart from errors
  // In the first cycle of each run only: the second streams on undisturbed.
  uint32_t cycle = 0;
  options.atSwitchDo = [this, &cycle] {
    if (cycle++ % 2 == 0) RestartTheEngine();
  };
  for (uint64_t before : {2, 4, 6, 8, 16, 30}) {
    SCOPED_TRACE("the stream error " + std::to_string(before) + " switches before the stop");
    options.atSwitch = options.switchesPerCycle - before;
    cycle = 0;
    const LoopbackReport report = RunLoopback(*loaded.driver, options);
    const int64_t reported = report.inputLatency + report.outputLatency;
    EXPECT_EQ(report.errors, 0u) << FormatReport(report);
    EXPECT_LE(report.gaps, 1u) << "the first cycle's restart's at most; " << FormatReport(report);
    ASSERT_EQ(report.roundTrips.size(), 2u) << FormatReport(report);
    EXPECT_EQ(report.roundTrips[1], reported);
    EXPECT_EQ(report.roundTripMin, reported) << FormatReport(report);
    EXPECT_EQ(report.roundTripMax, reported) << FormatReport(report);
  }
  EXPECT_TRUE(Unload(loaded));
}

// The capture completions held back twice, a few milliseconds apart, long enough for the
// render ring to complete a slot's next use before the capture ring completes its own. The
// driver resumes the stream there: the signal comes back after one gap, in step, and the
// next cycle streams from its first switch at the reported round trip. (Sent on to the slot's
// next planned use instead, the capture ring skipped 20 ms the engine never heard of: the
// signal never came back, in that cycle or the next.)
TEST_F(AsioHostTest, TwoCaptureStallsInARowResumeTheStreamInStep) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 32;
  options.switchesPerCycle = 600;
  options.cycles = 2;
  options.realTime = true;  // the resume's gap counted apart from errors
  options.atSwitch = 278;
  uint32_t cycle = 0;
  options.atSwitchDo = [this, &cycle] {
    if (cycle++ != 0) return;
    AddCaptureFault(usb::FaultKind::LateCompletion, 1, 26);
    AddCaptureFault(usb::FaultKind::LateCompletion, 8, 24);
  };
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  const int64_t reported = report.inputLatency + report.outputLatency;
  EXPECT_EQ(report.errors, 0u) << FormatReport(report);
  EXPECT_EQ(report.gaps, 1u) << FormatReport(report);
  // A resume's gap: a few milliseconds beyond the stall. A warm-up's passes would add more
  // than the bound.
  EXPECT_LT(report.gapFrames, 1000u) << FormatReport(report);
  ASSERT_EQ(report.roundTrips.size(), 2u) << FormatReport(report);
  EXPECT_EQ(report.roundTrips[1], reported);
  EXPECT_EQ(report.roundTripMin, reported) << FormatReport(report);
  EXPECT_EQ(report.roundTripMax, reported) << FormatReport(report);
}

// Capture packets lost on the bus, one at each place in the 44.1 kHz pattern (nine
// milliseconds of 44 frames, one of 45): each is a gap of silence as long as what the device
// sent, and the stream goes on in step, every round trip the reported one to the frame.
TEST_F(AsioHostTest, LostCapturePacketsAnywhereInThePatternKeepTheRoundTrip) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 64;
  options.switchesPerCycle = 44100 / 64;
  options.realTime = true;  // the lost milliseconds counted as gaps, apart from errors
  options.atSwitch = 50;
  options.atSwitchDo = [this] {
    for (uint32_t k = 0; k < 10; ++k) AddCaptureFault(usb::FaultKind::PacketError, 5 + 11 * k, 0);
  };
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  const int64_t reported = report.inputLatency + report.outputLatency;
  EXPECT_EQ(report.errors, 0u) << FormatReport(report);
  EXPECT_EQ(report.gaps, 10u) << FormatReport(report);
  EXPECT_EQ(report.roundTripMin, reported) << FormatReport(report);
  EXPECT_EQ(report.roundTripMax, reported) << FormatReport(report);
}

// Capture requests end out of turn and the stream resumes: the endpoint halts (the requests
// the bus still held fail with it, their later milliseconds unsent, until the pipe is reset),
// or the bus carries requests out inside their submissions (their milliseconds ahead of the
// bus). A capture packet lost a few milliseconds later, in each cycle at another distance, is
// silence as long as what the device sent, and every round trip is the reported one to the
// frame. (Those requests' milliseconds once moved the device's carry on as if the bus had
// reached them: after the resume the same bus frames moved it again, and a millisecond lost
// before the device's next 45-frame one was a frame off, for the rest of the engine's run.)
TEST_F(AsioHostTest, APacketLostAfterCaptureRequestsEndedOutOfTurnKeepsTheRoundTrip) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  struct Case {
    const char* what;
    usb::FaultKind kind;
    uint32_t frames;
  };
  const Case cases[] = {
      {"the capture endpoint halts", usb::FaultKind::Stall, 1},
      {"capture requests complete in their submissions", usb::FaultKind::CompleteInSubmit, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_stack->Bus().ClearFaults();  // the bus holds 32 scripted faults, spent ones too
    LoopbackOptions options;
    options.frames = 64;
    options.switchesPerCycle = 300;
    options.cycles = 8;
    options.realTime = true;  // the resumes' gaps counted apart from errors
    options.atSwitch = 100;
    uint32_t cycle = 0;
    options.atSwitchDo = [this, &cycle, &c] {
      AddCaptureFault(c.kind, 1, 0, c.frames);
      AddCaptureFault(usb::FaultKind::PacketError, 3 + 2 * cycle++, 0);  // 3 to 17 ms on
    };
    const LoopbackReport report = RunLoopback(*loaded.driver, options);
    const int64_t reported = report.inputLatency + report.outputLatency;
    EXPECT_EQ(report.errors, 0u) << FormatReport(report);
    EXPECT_GE(report.gaps, options.cycles) << "every cycle resumed; " << FormatReport(report);
    EXPECT_EQ(report.latencyChanges, 0u);
    EXPECT_EQ(report.roundTripMin, reported) << FormatReport(report);
    EXPECT_EQ(report.roundTripMax, reported) << FormatReport(report);
  }
  EXPECT_TRUE(Unload(loaded));
}

// On the real clock the frames a restart of the stream loses are a gap rather than an error
// (the signal comes back further on, as it should), but lost all the same: the run fails, in
// its text and in its JSON, and says what explains the gap.
TEST_F(AsioHostTest, AGapOnTheRealClockFailsTheRun) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 256;
  options.switchesPerCycle = 2 * 44100 / 256;
  options.realTime = true;
  options.atSwitch = options.switchesPerCycle / 2;
  options.atSwitchDo = [this] { RestartTheEngine(); };
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  ASSERT_GE(report.gaps, 1u) << FormatReport(report);
  EXPECT_GT(report.gapFrames, 0u);
  EXPECT_EQ(report.errors, 0u) << "a gap, not an error";
  EXPECT_NE(report.failure.find("audio was lost"), std::string::npos) << report.failure;
  EXPECT_NE(report.failure.find(std::to_string(report.gapFrames) + " frames missing"), std::string::npos)
      << report.failure;
  EXPECT_NE(FormatJson(report).find("\"passed\": false"), std::string::npos);
}

// A host held up in its callback (it keeps the streaming thread, as a busy machine does),
// alone or while the engine restarts its streams under it, gets at every later switch either
// the frames it is due or a gap (silence, or the signal further on), never a frame out of its
// place, and the round trip stays the reported one.
struct LateCase {
  int32_t frames;
  uint32_t lateUs;  // how long the host keeps the streaming thread at one switch
  bool restart;     // a capture transfer completes 30 ms late at the same time
};
class AsioHostLateTest : public AsioHostTest, public testing::WithParamInterface<LateCase> {};

TEST_P(AsioHostLateTest, ALateHostGetsItsFramesOrAGapNeverAMisplacedFrame) {
  const LateCase late = GetParam();
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = late.frames;
  options.switchesPerCycle = 40 + uint64_t(8192 / late.frames);
  options.cycles = 2;
  options.realTime = true;  // gaps counted apart from errors
  options.atSwitch = late.restart ? options.switchesPerCycle / 2 : 1;
  options.atSwitchDo = [this, late] {
    if (late.restart) RestartTheEngine();
    kernel::Executive::Advance(uint64_t(late.lateUs) * 10);
  };
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  const int64_t reported = report.inputLatency + report.outputLatency;
  EXPECT_EQ(report.errors, 0u) << FormatReport(report);
  // To the frame, a restart under the late host included: the stream resumes where the
  // device's packet pattern stands.
  EXPECT_EQ(report.roundTripMin, reported) << FormatReport(report);
  EXPECT_EQ(report.roundTripMax, reported) << FormatReport(report);
  ASSERT_EQ(report.roundTrips.size(), 2u);
  EXPECT_EQ(report.roundTrips[1], reported) << "the next cycle starts in step";
}

INSTANTIATE_TEST_SUITE_P(Lateness, AsioHostLateTest,
                         testing::Values(LateCase{64, 6000, false}, LateCase{256, 4000, false},
                                         LateCase{256, 12000, false}, LateCase{64, 3000, true},
                                         LateCase{256, 9000, true}, LateCase{2048, 30000, true}),
                         [](const testing::TestParamInfo<LateCase>& info) {
                           return std::to_string(info.param.frames) + "Frames" + std::to_string(info.param.lateUs) +
                                  "Us" + (info.param.restart ? "WithRestart" : "");
                         });

// A host held 200 ms at its second switch and then slower than the device, taking one and a
// half buffers' time at each switch up to its third second's: its capture falls behind for
// good, so the driver drops the capture waiting for it and moves its output on by as much (it
// rejoins the device) rather than drop its output from the hold on. On the real clock's check
// each rejoin is a gap, never an error: every frame that comes back is the one sent, at the
// reported round trip, and more of the signal comes back than is missing.
class AsioHostSlowTest : public AsioHostTest, public testing::WithParamInterface<int32_t> {};

TEST_P(AsioHostSlowTest, AHostSlowerThanTheDeviceHearsGapsNeverAnError) {
  const int32_t frames = GetParam();
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  const uint64_t perSecond = uint64_t(44100 / frames);
  const uint64_t periodUs = uint64_t(frames) * 1'000'000 / 44100;
  LoopbackOptions options;
  options.frames = frames;
  options.switchesPerCycle = 5 * perSecond;
  options.realTime = true;  // gaps counted apart from errors
  options.atSwitch = 1;
  // Runs again at each later switch of the slow stretch: the option names one switch, and
  // the run reads it from these options at every switch.
  options.atSwitchDo = [&options, perSecond, periodUs] {
    kernel::Executive::Advance(options.atSwitch == 1 ? 2'000'000 : periodUs * 3 / 2 * 10);
    if (options.atSwitch < 3 * perSecond) ++options.atSwitch;
  };
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  const int64_t reported = report.inputLatency + report.outputLatency;
  EXPECT_EQ(report.errors, 0u) << FormatReport(report);
  EXPECT_GT(report.gaps, 0u) << "the host rejoined; " << FormatReport(report);
  EXPECT_EQ(report.roundTripMin, reported) << FormatReport(report);
  EXPECT_EQ(report.roundTripMax, reported) << FormatReport(report);
  // Without the rejoin nearly all of it was missing: the output was lost from the hold on.
  EXPECT_GT(report.checkedFrames, report.gapFrames) << FormatReport(report);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, AsioHostSlowTest, testing::Values(64, 256, 2048));

// A host that streams for a while before the next cycle's restart: the engine has run over
// five seconds when the bus comes 30 ms late again, and lengthens its callback delay (by 7
// packets, 322 frames) as it restarts. Every frame stays in place: the driver tells the host
// the latencies changed, and the signal comes back after the new round trip the driver then
// reports. The same in every run: the engine runs on through the stop and the next start
// (nothing of the first cycle is heard after it), and the restart that lengthens the delay
// is the second cycle's, never the first's.
TEST_F(AsioHostTest, ALongFirstCycleThenARestartKeepsEveryFrameInPlaceAtTheNewLatency) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 256;
  options.switchesPerCycle = 1000;
  options.cycles = 2;
  options.realTime = true;  // gaps counted apart from errors
  options.atSwitch = options.switchesPerCycle / 2;
  options.atSwitchDo = [this] {
    RestartTheEngine();
    kernel::Executive::Advance(90'000);
  };
  const LoopbackReport report = RunLoopback(*loaded.driver, options);
  EXPECT_TRUE(Unload(loaded));
  const int64_t reported = report.inputLatency + report.outputLatency;
  const int64_t changed = report.changedInputLatency + report.changedOutputLatency;
  EXPECT_EQ(report.errors, 0u) << FormatReport(report);
  EXPECT_EQ(report.outOfOrder, 0u);
  EXPECT_EQ(report.gaps, 2u) << "one for each restart";
  EXPECT_EQ(report.earlierFrames, 0u);
  ASSERT_EQ(report.latencyChanges, 1u) << FormatReport(report);
  EXPECT_EQ(changed, reported + 7 * 46) << "seven more packets of callback delay";
  EXPECT_EQ(report.roundTripMin, reported);
  EXPECT_EQ(report.roundTripMax, changed) << "after the change, the new latency; nothing beyond it";
  ASSERT_EQ(report.roundTrips.size(), 2u);
  EXPECT_EQ(report.roundTrips[1], reported) << "the second cycle starts at the first one's latency";
}

// Cycles a few switches apart from the last stop: the engine runs on through each stop and
// the next start, since nothing moves the clock between them: no request of the device's
// streams is cancelled between the two cycles' first switches (a stop of the engine cancels
// them). The streaming thread's first wait made before the device's start let the engine's
// stop run first in some runs (5 in 8 of these tests before).
TEST_F(AsioHostTest, TheEngineRunsOnThroughAStopAndTheNextStartInEveryRun) {
  Install();
  LoadedDriver loaded = LoadDriver(ListDrivers().at(0));
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  LoopbackOptions options;
  options.frames = 256;
  options.switchesPerCycle = 72;
  options.cycles = 2;
  std::vector<uint64_t> cancelled;  // at each cycle's second switch
  options.atSwitch = 1;
  options.atSwitchDo = [&] { cancelled.push_back(m_stack->Bus().Stats().cancelled); };
  for (int run = 0; run < 16; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    cancelled.clear();
    const LoopbackReport report = RunLoopback(*loaded.driver, options);
    EXPECT_EQ(report.failure, "");
    ASSERT_EQ(cancelled.size(), 2u);
    EXPECT_EQ(cancelled[1], cancelled[0]) << "the engine stopped between the cycles";
  }
  EXPECT_TRUE(Unload(loaded));
}

// A driver that streams a loopback of a given round trip, its switches run one after
// another inside start(), so that what the host sees between its own calls is scripted to
// the switch. A cycle may ask the host for a reset after its first switch, as the ASIO driver
// does at the first start after another program changed the rate under the host, and stream
// on until its switches are done, as a stream does while a host on a busy machine is slow to
// stop it.
class ScriptedLoopbackDriver final : public asio::IASIO {
 public:
  struct Cycle {
    int64_t roundTrip;
    bool askReset;
    uint64_t switches;
  };
  // What went out, per output channel. Shared by two drivers, it is one loopback that runs on
  // across stops and loads: a start hears the last cycle's output still on its way.
  using Line = std::vector<int32_t>[2];
  ScriptedLoopbackDriver(int32_t inputLatency, int32_t outputLatency, std::vector<Cycle> cycles,
                         Line* runsOn = nullptr)
      : m_inputLatency(inputLatency), m_outputLatency(outputLatency), m_cycles(std::move(cycles)),
        m_runsOn(runsOn) {}

  // Changes what the inputs bring at a switch (its number in the cycle, the two inputs) before
  // the host reads them.
  using Alter = std::function<void(uint64_t, int32_t*, int32_t*)>;
  void SetAlter(Alter alter) { m_alter = std::move(alter); }
  // Runs each cycle's switches on the processors given for it, in order (the calling thread
  // is the streaming thread here: a caller gives it back its own).
  void SetProcessorsPerCycle(std::vector<cpu_set_t> sets) { m_processors = std::move(sets); }

  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return 1; }
  com::ULONG Release() override { return 1; }
  asio::ASIOBool init(void*) override { return asio::ASIOTrue; }
  void getDriverName(char* name) override { std::strcpy(name, "scripted"); }
  int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override { text[0] = 0; }
  asio::ASIOError start() override {
    if (m_next >= m_cycles.size()) return asio::ASE_HWMalfunction;
    if (m_next < m_processors.size()) {
      (void)pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &m_processors[m_next]);
    }
    const Cycle cycle = m_cycles[m_next++];
    Line own;
    std::vector<int32_t>* sent = m_runsOn != nullptr ? *m_runsOn : own;
    const int64_t before = int64_t(sent[0].size());
    for (uint64_t n = 0; n < cycle.switches; ++n) {
      const int32_t index = int32_t(n % 2);
      for (uint32_t c = 0; c < 2; ++c) {
        int32_t* in = static_cast<int32_t*>(m_halves[2 + c][index]);
        for (int32_t i = 0; i < m_frames; ++i) {
          const int64_t from = before + int64_t(n) * m_frames + i - cycle.roundTrip;
          in[i] = from >= 0 ? sent[c][size_t(from)] : 0;
        }
      }
      if (m_alter) {
        m_alter(n, static_cast<int32_t*>(m_halves[2][index]),
                static_cast<int32_t*>(m_halves[3][index]));
      }
      t_inSwitch = true;
      m_callbacks->bufferSwitch(index, asio::ASIOTrue);
      t_inSwitch = false;
      for (uint32_t c = 0; c < 2; ++c) {
        const int32_t* out = static_cast<const int32_t*>(m_halves[c][index]);
        sent[c].insert(sent[c].end(), out, out + m_frames);
      }
      if (n == 0 && cycle.askReset) (void)m_callbacks->asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr);
    }
    return asio::ASE_OK;
  }
  asio::ASIOError stop() override { return asio::ASE_OK; }
  asio::ASIOError getChannels(int32_t* inputs, int32_t* outputs) override {
    *inputs = *outputs = 2;
    return asio::ASE_OK;
  }
  asio::ASIOError getLatencies(int32_t* input, int32_t* output) override {
    *input = m_inputLatency;
    *output = m_outputLatency;
    return asio::ASE_OK;
  }
  asio::ASIOError getBufferSize(int32_t*, int32_t*, int32_t*, int32_t*) override { return asio::ASE_InvalidMode; }
  asio::ASIOError canSampleRate(asio::ASIOSampleRate) override { return asio::ASE_OK; }
  asio::ASIOError getSampleRate(asio::ASIOSampleRate* rate) override {
    *rate = 44100;
    return asio::ASE_OK;
  }
  asio::ASIOError setSampleRate(asio::ASIOSampleRate) override { return asio::ASE_OK; }
  asio::ASIOError getClockSources(asio::ASIOClockSource*, int32_t*) override { return asio::ASE_InvalidMode; }
  asio::ASIOError setClockSource(int32_t) override { return asio::ASE_InvalidMode; }
  asio::ASIOError getSamplePosition(asio::ASIOSamples*, asio::ASIOTimeStamp*) override { return asio::ASE_InvalidMode; }
  asio::ASIOError getChannelInfo(asio::ASIOChannelInfo*) override { return asio::ASE_InvalidMode; }
  asio::ASIOError createBuffers(asio::ASIOBufferInfo* infos, int32_t channels, int32_t frames,
                                asio::ASIOCallbacks* callbacks) override {
    if (channels != 4) return asio::ASE_InvalidParameter;
    m_frames = frames;
    m_callbacks = callbacks;
    for (int32_t k = 0; k < channels; ++k) {
      // Outputs 0 and 1 at 0 and 1, inputs 0 and 1 at 2 and 3.
      const int32_t slot = (infos[k].isInput != 0 ? 2 : 0) + infos[k].channelNum;
      for (int half = 0; half < 2; ++half) {
        m_storage[slot][half].assign(size_t(frames), 0);
        m_halves[slot][half] = infos[k].buffers[half] = m_storage[slot][half].data();
      }
    }
    return asio::ASE_OK;
  }
  asio::ASIOError disposeBuffers() override { return asio::ASE_OK; }
  asio::ASIOError controlPanel() override { return asio::ASE_InvalidMode; }
  asio::ASIOError future(int32_t, void*) override { return asio::ASE_InvalidMode; }
  asio::ASIOError outputReady() override { return asio::ASE_InvalidMode; }

 private:
  int32_t m_inputLatency, m_outputLatency;
  std::vector<Cycle> m_cycles;
  Line* m_runsOn;
  size_t m_next = 0;
  int32_t m_frames = 0;
  asio::ASIOCallbacks* m_callbacks = nullptr;
  Alter m_alter;
  std::vector<cpu_set_t> m_processors;
  std::vector<int32_t> m_storage[4][2];
  void* m_halves[4][2] = {};
};

// A cycle's switch lateness (SwitchLateness): switches of 256 frames at 44.1 kHz, served at the
// bus's 1 ms frames (5 or 6 ms apart), which alone stay within 1 ms of the schedule. A stall
// counts at the switch it held; a restart that moved the stream later counts once, not at every
// switch after it.
TEST(AsioHostMeasureTest, AStallOrARestartCountsAtTheSwitchesItHeldNotAtEverySwitchAfter) {
  constexpr uint64_t kMs = 10000;
  const uint64_t period = uint64_t(256 / 44100.0 * 1e7);
  // Switch k of a stream begun at `start`: its buffer's last frame, on the next frame boundary.
  auto served = [&](uint64_t start, uint64_t k) {
    const uint64_t filled = uint64_t(double(k + 1) * 256 / 44100.0 * 1e7);
    return start + (filled + kMs - 1) / kMs * kMs;
  };
  std::vector<uint64_t> steady;
  for (uint64_t k = 0; k < 172; ++k) steady.push_back(served(5 * kMs, k));
  // The first 20 switches of the steady stream, then a stream begun again at `start`.
  auto restartedAt = [&](uint64_t start) {
    std::vector<uint64_t> times(steady.begin(), steady.begin() + 20);
    for (uint64_t k = 0; k < 152; ++k) times.push_back(served(start, k));
    return times;
  };
  // Switch 20 held `hold` with the stream on: the switches due meanwhile come at once after it.
  auto heldAt20 = [&](uint64_t hold) {
    std::vector<uint64_t> times = steady;
    const uint64_t woke = steady[20] + hold;
    for (size_t k = 20; k < times.size() && times[k] < woke; ++k) times[k] = woke + (k - 20) * 10;
    return times;
  };
  struct Late {
    size_t index;
    uint64_t ticks;  // within 1 ms
  };
  struct Case {
    const char* what;
    std::vector<uint64_t> times;
    std::vector<Late> late;  // every other switch within 1 ms
  } const cases[] = {
      {"steady", steady, {}},
      // The stream restarted 9 ms later than its schedule, less than two periods.
      {"restarted 9 ms later", restartedAt(steady[19] + 9 * kMs), {{20, 9 * kMs}}},
      // The streaming thread held 40 ms over the old stream's switch 20 while the driver
      // restarted the stream; the new stream's first switch comes 6 ms past that switch's
      // schedule (the host waited that long again), the rest on the new stream's own.
      {"held while the stream restarted",
       [&] {
         std::vector<uint64_t> times(steady.begin(), steady.begin() + 20);
         times.push_back(steady[20] + 40 * kMs);
         for (uint64_t k = 0; k < 151; ++k) times.push_back(served(times[20] + 6 * kMs, k));
         return times;
       }(),
       {{20, 40 * kMs}, {21, 6 * kMs + served(0, 0) - period}}},
      {"held 20 ms, the stream on", heldAt20(20 * kMs), {{20, 20 * kMs}}},
      {"held 4 ms, the stream on", heldAt20(4 * kMs), {{20, 4 * kMs}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint64_t> lateness = SwitchLateness(c.times, period);
    ASSERT_EQ(lateness.size(), c.times.size()) << c.what;
    std::vector<bool> expectedLate(lateness.size(), false);
    for (const Late& late : c.late) {
      expectedLate[late.index] = true;
      EXPECT_LE(std::llabs(int64_t(lateness[late.index]) - int64_t(late.ticks)), int64_t(kMs))
          << c.what << ": switch " << late.index << " " << lateness[late.index];
    }
    for (size_t i = 0; i < lateness.size(); ++i) {
      if (!expectedLate[i]) {
        EXPECT_LE(lateness[i], kMs) << c.what << ": switch " << i;
      }
    }
  }
  EXPECT_TRUE(SwitchLateness({}, period).empty());
}

// The lateness past the bus frame each switch waited for (SwitchFrameLateness): the bus's frames
// begin on whole milliseconds and a switch comes once the frame holding its buffer's end is over,
// so the wait for that frame is not the driver's. Buffers of 32 frames (shorter than a frame,
// one or two end in each), 64 and 256 at 44.1 kHz, with a delay after each boundary that is
// what the threads added. A stall counts once, at the switch it held, as the bare thread counts
// its own. A stall of more than two buffers early in the stream begins a stretch of the
// schedule after a few switches, whose latest origin, carried on to the held switch, would put
// its buffer's end a frame late. At 88.2 kHz three or four buffers end in each frame, and a
// stall of one of them counts from the switch ahead of it in that frame.
TEST(AsioHostMeasureTest, LatenessPastTheBusFrameIsWhatTheThreadsAddedAfterIt) {
  constexpr uint64_t kMs = 10000;
  struct Case {
    const char* what;
    int32_t frames;
    double rate;
    uint64_t startMs;       // where the stream's first frame began
    uint64_t holdAt;        // the switch a stall held (0: none)
    uint64_t hold;          // how long, in 100 ns
    uint64_t restartAt;     // the switch a restart (the stream begun again) came at (0: none)
    uint64_t restartLater;  // how much later than the old schedule the new stream began
  } const cases[] = {
      {"64 frames, steady", 64, 44100, 7, 0, 0, 0, 0},
      {"256 frames, steady", 256, 44100, 3, 0, 0, 0, 0},
      {"64 frames, a stall of 6 ms", 64, 44100, 7, 300, 6 * kMs, 0, 0},
      {"256 frames, restarted 9.3 ms later", 256, 44100, 3, 0, 0, 40, 93000},
      {"32 frames, steady", 32, 44100, 7, 0, 0, 0, 0},
      {"32 frames, a stall of 2 ms at the 4th switch", 32, 44100, 7, 3, 2 * kMs, 0, 0},
      {"64 frames, a stall of 3 ms at the 11th switch", 64, 44100, 7, 10, 3 * kMs, 0, 0},
      {"32 frames at 88.2 kHz, a stall of 0.85 ms at the 5th switch", 32, 88200, 1, 4, 8500, 0, 0},
      {"32 frames at 88.2 kHz, a stall of 2 ms at the 11th switch", 32, 88200, 7, 10, 2 * kMs, 0, 0},
  };
  for (const Case& c : cases) {
    const double period = double(c.frames) / c.rate * 1e7;
    // Switch k of a stream begun at `start` (100 ns): its buffer's end, on the next boundary.
    auto boundary = [&](double start, uint64_t k) {
      const double filled = start + double(k + 1) * period;
      return uint64_t(std::ceil(filled / double(kMs))) * kMs;
    };
    std::vector<uint64_t> times, added;
    double start = double(c.startMs * kMs);
    uint64_t k0 = 0;
    for (uint64_t k = 0; k < 600; ++k) {
      if (c.restartAt != 0 && k == c.restartAt) {
        start = double(times.back()) + double(c.restartLater);
        k0 = k;
      }
      const uint64_t delay = (k * 37) % 5 * 100;  // 0-40 us after the boundary
      uint64_t at = boundary(start, k - k0) + delay;
      // The boundary the switch waited for; a restart's first switch counts on the old schedule.
      uint64_t from = boundary(start, k - k0);
      if (c.restartAt != 0 && k == c.restartAt) from = boundary(double(c.startMs * kMs), k);
      if (c.holdAt != 0 && k >= c.holdAt) {
        const uint64_t woke = boundary(start, c.holdAt) + c.hold;
        // Those due meanwhile come at once after it: the one stall, counted at the first.
        if (boundary(start, k) <= woke) at = woke + (k - c.holdAt) * 10;
      }
      // The host takes one switch at a time: none comes before the one ahead of it, and one
      // due before that one came counts from there.
      if (!times.empty()) {
        at = std::max(at, times.back() + 10);
        from = std::max(from, times.back());
      }
      times.push_back(at);
      added.push_back(at - from);
    }
    const std::vector<uint64_t> lateness = SwitchFrameLateness(times, period);
    ASSERT_EQ(lateness.size(), times.size()) << c.what;
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(lateness[i], added[i]) << c.what << ": switch " << i;
    }
    // The schedule's own measure keeps the wait for the frame: up to a frame more, once its
    // schedule (begun at the first switch, a frame boundary past its buffer's end) has moved
    // back to the buffers' ends; a stall among the first switches it counts up to a frame less.
    if (c.holdAt == 0 || c.holdAt > 100) {
      const std::vector<uint64_t> onSchedule = SwitchLateness(times, uint64_t(period));
      EXPECT_GT(*std::max_element(onSchedule.begin(), onSchedule.end()) + 1,
                *std::max_element(lateness.begin(), lateness.end()))
          << c.what;
    }
  }
  EXPECT_TRUE(SwitchFrameLateness({}, 14512.0).empty());
}

// The streaming thread's processor, for the bare thread's comparison (BareBesideDriver), is
// the one it was kept to through every cycle: read from its affinity at each cycle's first
// switch, none where it could run on two or moved between cycles.
TEST(AsioHostMeasureTest, TheStreamingThreadsProcessorIsTheOneItWasKeptToInEveryCycle) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> mine;
  for (int p = 0; p < CPU_SETSIZE && mine.size() < 2; ++p) {
    if (CPU_ISSET(p, &all)) mine.push_back(p);
  }
  if (mine.size() < 2) GTEST_SKIP() << "one processor";
  auto setOf = [](std::initializer_list<int> processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int p : processors) CPU_SET(p, &set);
    return set;
  };
  const int p = mine[0], q = mine[1];
  struct Case {
    std::vector<cpu_set_t> cycles;
    int processor;
  };
  const Case cases[] = {
      {{setOf({q}), setOf({q})}, q},
      {{setOf({p}), setOf({q})}, -1},
      {{setOf({p, q}), setOf({p, q})}, -1},
  };
  for (const Case& c : cases) {
    int processor = -2;
    std::thread host([&] {  // its affinity is its own, and goes with it
      kernel::ScopedVirtualTime time;
      ScriptedLoopbackDriver driver(100, 200, {{300, false, 12}, {300, false, 12}});
      driver.SetProcessorsPerCycle(c.cycles);
      LoopbackOptions options;
      options.frames = 64;
      options.switchesPerCycle = 12;
      options.cycles = 2;
      processor = RunLoopback(driver, options).streamingProcessor;
    });
    host.join();
    EXPECT_EQ(processor, c.processor) << c.cycles.size();
  }
}

// The rate changed under the host while it was stopped: the next start streams at the new
// rate, with its own round trip, and the driver asks for a reset at its first switch. Until
// the host stops, the stream runs on and the signal comes back after the new round trip,
// which the figures the host read before the change do not describe: those measures are not
// the run's. The cycle before, on the device as it was, measured the latency reported.
TEST(AsioHostMeasureTest, ACycleAResetRequestCutShortMeasuresNothingAgainstTheOldFigures) {
  kernel::ScopedVirtualTime time;
  ScriptedLoopbackDriver driver(100, 200, {{300, false, 12}, {316, true, 10}});
  LoopbackOptions options;
  options.frames = 64;
  options.switchesPerCycle = 12;
  options.untilReset = true;  // the reset is the run's expected end
  const LoopbackReport report = RunLoopback(driver, options);
  EXPECT_EQ(report.failure, "");
  EXPECT_EQ(report.cyclesRun, 2u);
  ASSERT_EQ(report.resets.size(), 1u);
  ASSERT_EQ(report.roundTrips.size(), 1u) << "the cycle cut short has no round trip of its own";
  EXPECT_EQ(report.roundTrips[0], 300);
  EXPECT_EQ(report.roundTripMin, 300);
  EXPECT_EQ(report.roundTripMax, 300) << "a measure of the stream after the reset request counted";
  EXPECT_EQ(report.errors, 0u);
}

// A reset request at the first switch of a cycle stops it after two switches, long before its
// signal could come back; the host loads the driver again and streams on the same loopback.
// A driver that lets what the cut cycle sent come back after the next start fails that run:
// each such frame is an error, told from the new run's signal by its value, never taken for
// that signal back after a short round trip (the new run's signal started again at the cut
// cycle's first values, so that output read as the signal back after 172 frames, and every
// frame after it as lost).
TEST(AsioHostMeasureTest, WhatACycleCutShortLeftOnItsWayFailsTheNextLoadAndIsToldFromItsSignal) {
  kernel::ScopedVirtualTime time;
  ScriptedLoopbackDriver::Line line;
  ScriptedLoopbackDriver first(100, 200, {{300, false, 12}, {300, true, 2}}, &line);
  ScriptedLoopbackDriver again(100, 200, {{300, false, 12}}, &line);
  LoopbackOptions options;
  options.frames = 64;
  options.switchesPerCycle = 12;
  options.untilReset = true;
  SignalCarry carry;
  const LoopbackReport cut = RunLoopback(first, options, carry);
  EXPECT_EQ(cut.cyclesRun, 2u);
  EXPECT_EQ(cut.earlierFrames, 128u) << "the cut cycle read only the first cycle's last output";
  options.untilReset = false;
  const LoopbackReport next = RunLoopback(again, options, carry);
  EXPECT_EQ(next.failure, "300 frames of audio lost or changed") << FormatReport(next);
  EXPECT_EQ(next.errors, 300u) << "the last 300 frames sent, on their way at the stop";
  EXPECT_EQ(next.earlierFrames, 300u);
  ASSERT_FALSE(next.changedFrames.empty());
  EXPECT_STREQ(next.changedFrames[0].what, "from a stream before the start");
  EXPECT_EQ(next.roundTripMin, 300);
  EXPECT_EQ(next.roundTripMax, 300);
  EXPECT_EQ(next.checkedFrames, 2 * (12 * 64 - 300u));
}

// A block its host wrote late lands in the ring the bus sends from while the bus sends a
// packet of it: the packet holds the first channel up to a sample the bus took half-written
// (its low byte or two, the rest still silence) and silence beyond, and the second channel
// not written yet. In real time that is lost audio, a gap, as silence is, and so is a channel
// silent while the other carries its frame: a frame comes back whole or it is missing. A
// sample passes as cut short only at the edge of silence in its own channel; a cut with signal
// after it, a truncation longer than one sample or any other change is an error, and so is
// every changed sample on the kernel's clock.
TEST(AsioHostMeasureTest, ASampleCutShortAtTheEdgeOfSilenceIsLostAudioAndAnyOtherChangeAnError) {
  // The signal starts at this frame, so that the left sample cut below is 0x017903 (and its
  // pair 0x117903): both its low byte and its low two bytes differ from the whole sample.
  constexpr uint64_t kBase = 0x017903 - (12 * 64 + 26 - 300 + 1);
  const auto cut = [](int32_t* in, int32_t i, uint32_t bytes) {
    const uint32_t mask = bytes == 1 ? 0xFF : 0xFFFF;
    in[i] = int32_t(((uint32_t(in[i]) >> 8) & mask) << 8);
  };
  const auto silence = [](int32_t* in, int32_t from, int32_t to) { std::fill(in + from, in + to, 0); };
  using Alter = ScriptedLoopbackDriver::Alter;
  // What the device sent of a block the bus overtook at switch 12 while the left channel was
  // written up to frame 26: that sample cut to `bytes`, silence beyond to the packet's end at
  // frame 48, and the right channel silent from the packet's start at frame 20.
  const auto overtaken = [&](uint32_t bytes) -> Alter {
    return [&, bytes](uint64_t n, int32_t* left, int32_t* right) {
      if (n != 12) return;
      cut(left, 26, bytes);
      silence(left, 27, 48);
      silence(right, 20, 48);
    };
  };
  const auto at12 = [](std::function<void(int32_t*, int32_t*)> alter) -> Alter {
    return [alter](uint64_t n, int32_t* left, int32_t* right) {
      if (n == 12) alter(left, right);
    };
  };
  // At switch 12 after a gap in both channels over its first 6 frames.
  const auto afterGap = [&](std::function<void(int32_t*, int32_t*)> alter) -> Alter {
    return at12([&silence, alter](int32_t* left, int32_t* right) {
      silence(left, 0, 6);
      silence(right, 0, 6);
      alter(left, right);
    });
  };
  // A sample whose low byte is gone, its upper two bytes whole.
  const auto tear = [](int32_t* in, int32_t i) { in[i] = int32_t(uint32_t(in[i]) & 0xFFFF0000u); };
  struct Case {
    const char* what;
    bool realTime;
    Alter alter;
    bool changed;
    int64_t gaps, gapFrames, cutShort;  // -1: not asked
  } const cases[] = {
      {"the left channel cut in its low byte, silence after it, the right not written", true,
       overtaken(1), false, 1, 28, 1},
      {"the left channel cut in its low two bytes, silence after it, the right not written", true,
       overtaken(2), false, 1, 28, 1},
      {"the right channel cut in its low two bytes, silence after it, the left whole", true,
       at12([&](int32_t*, int32_t* right) {
         cut(right, 30, 2);
         silence(right, 31, 48);
       }),
       false, 1, 18, 1},
      {"a cut in a buffer's last sample, silence opening the next buffer", true,
       [&](uint64_t n, int32_t* left, int32_t* right) {
         if (n == 12) cut(left, 63, 1);
         if (n == 13) {
           silence(left, 0, 10);
           silence(right, 0, 10);
         }
       },
       false, 1, 11, 1},
      // The packet the bus sent while the left channel was written ended at the cut: the next
      // one, sent once the block was written, has the signal in its place in both channels.
      {"the left channel cut in the packet's last frame, the right not written, the signal after it", true,
       at12([&](int32_t* left, int32_t* right) {
         cut(left, 47, 1);
         silence(right, 20, 48);
       }),
       false, 1, 28, 1},
      {"the left channel cut in the packet's last frame, on the kernel's clock", false,
       at12([&](int32_t* left, int32_t* right) {
         cut(left, 47, 1);
         silence(right, 20, 48);
       }),
       true, -1, -1, -1},
      {"a cut with the right silent beside it, then the signal a frame further on", true,
       at12([&](int32_t* left, int32_t* right) {
         cut(left, 47, 1);
         silence(right, 20, 48);
         left[48] = left[49];
         right[48] = right[49];
       }),
       true, -1, -1, -1},
      // The right channel, not written while the whole packet was sent, is silent before the
      // cut too: silent at the cut's frame alone, the cut is a change beside a one-frame gap.
      {"a cut with the signal after it, the right silent at its frame alone", true,
       at12([&](int32_t* left, int32_t* right) {
         cut(left, 47, 1);
         right[47] = 0;
       }),
       true, -1, -1, -1},
      // The write of the late block overtook the bus's copy inside the right channel's sample
      // 20 frames after the packet began in silence: its low byte read before the write.
      {"the right channel's low byte missing within a packet after silence", true,
       afterGap([&](int32_t*, int32_t* right) { tear(right, 26); }),
       false, 2, 7, 1},
      {"the right channel's low byte missing, no frame missing within a packet before it", true,
       at12([&](int32_t*, int32_t* right) { tear(right, 26); }), true,
       -1, -1, -1},
      {"the right channel's low byte missing after silence, on the kernel's clock", false,
       afterGap([&](int32_t*, int32_t* right) { tear(right, 26); }),
       true, -1, -1, -1},
      // A torn sample is one race of the write with one packet's copy: a channel whose low
      // byte is gone for the rest of the block after a gap (the driver truncating it), a
      // second torn sample after the first, or a torn one with silence after it, is changed.
      {"the right channel's low byte missing for the rest of the block after silence", true,
       afterGap([&](int32_t*, int32_t* right) { for (int32_t i = 6; i < 64; ++i) tear(right, i); }),
       true, -1, -1, -1},
      {"two torn samples apart within a packet after silence", true,
       afterGap([&](int32_t*, int32_t* right) {
         tear(right, 26);
         tear(right, 40);
       }),
       true, -1, -1, -1},
      {"a torn sample with silence after it", true,
       afterGap([&](int32_t*, int32_t* right) {
         tear(right, 26);
         silence(right, 27, 48);
       }),
       true, -1, -1, -1},
      // Changes in place in the middle of the stream, whatever silence lay before them.
      {"a sample's bytes swapped after silence", true,
       afterGap([&](int32_t*, int32_t* right) {
         right[26] = int32_t(__builtin_bswap32(uint32_t(right[26]) >> 8) & 0xFFFFFF00u);
       }),
       true, -1, -1, -1},
      {"a sample shifted down a byte after silence", true,
       afterGap([&](int32_t*, int32_t* right) { right[26] = int32_t((uint32_t(right[26]) >> 8) & 0xFFFF00u); }),
       true, -1, -1, -1},
      {"the right channel carrying the left's sample after silence", true,
       afterGap([&](int32_t* left, int32_t* right) { right[26] = left[26]; }),
       true, -1, -1, -1},
      {"both channels silent", true, at12([&](int32_t* left, int32_t* right) {
         silence(left, 20, 48);
         silence(right, 20, 48);
       }),
       false, 1, 28, 0},
      {"the right channel silent, the left whole", true,
       at12([&](int32_t*, int32_t* right) { silence(right, 20, 48); }), false, 1, 28, 0},
      {"the left channel cut as the bus leaves it, on the kernel's clock", false, overtaken(1), true, -1, -1, -1},
      {"the right channel silent, on the kernel's clock", false,
       at12([&](int32_t*, int32_t* right) { silence(right, 20, 48); }), true, -1, -1, -1},
      {"the right channel cut to its low bytes for a whole block", true,
       at12([&](int32_t*, int32_t* right) {
         for (int32_t i = 0; i < 64; ++i) cut(right, i, 2);
       }),
       true, -1, -1, -1},
      {"a cut sample with the signal after it", true, at12([&](int32_t* left, int32_t*) { cut(left, 26, 1); }),
       true, -1, -1, -1},
      {"two cut samples in a row, then silence", true,
       at12([&](int32_t* left, int32_t* right) {
         cut(left, 26, 1);
         cut(left, 27, 1);
         silence(left, 28, 48);
         silence(right, 20, 48);
       }),
       true, -1, -1, -1},
      {"the right channel cut, the left whole, no silence after", true,
       at12([&](int32_t*, int32_t* right) { cut(right, 30, 2); }), true, -1, -1, -1},
      {"a sample's upper byte changed", true,
       at12([](int32_t* left, int32_t*) { left[26] = int32_t(uint32_t(left[26]) ^ 0x40000000u); }), true, -1,
       -1, -1},
      {"a low byte that is not the frame's, silence after it", true,
       at12([&](int32_t* left, int32_t* right) {
         cut(left, 26, 1);
         left[26] = int32_t(uint32_t(left[26]) ^ 0x100u);
         silence(left, 27, 48);
         silence(right, 20, 48);
       }),
       true, -1, -1, -1},
      {"the byte below a sample's 24 bits set, the sample itself in place", true,
       at12([](int32_t* left, int32_t*) { left[26] = int32_t(uint32_t(left[26]) | 0x5Au); }), true, -1, -1,
       -1},
      {"the byte below a sample's 24 bits set, after a silence", true,
       at12([&](int32_t* left, int32_t* right) {
         silence(left, 20, 26);
         silence(right, 20, 26);
         left[26] = int32_t(uint32_t(left[26]) | 0x01u);
       }),
       true, -1, -1, -1},
      {"the right channel silent the whole cycle", true,
       [&](uint64_t, int32_t*, int32_t* right) { silence(right, 0, 64); }, false, 1, 16 * 64 - 300, 0},
      {"the right channel silent the whole cycle, on the kernel's clock", false,
       [&](uint64_t, int32_t*, int32_t* right) { silence(right, 0, 64); }, true, -1, -1, -1},
      {"the right channel silent until switch 12", true,
       [&](uint64_t n, int32_t*, int32_t* right) {
         if (n < 12) silence(right, 0, 64);
       },
       false, 1, 12 * 64 - 300, 0},
      {"a cut in the cycle's last sample, nothing after it to show the gap", true,
       [&](uint64_t n, int32_t* left, int32_t*) {
         if (n == 15) cut(left, 63, 1);
       },
       true, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel::ScopedVirtualTime time;
    ScriptedLoopbackDriver driver(100, 200, {{300, false, 16}});
    bool altered = false;
    driver.SetAlter([&](uint64_t n, int32_t* left, int32_t* right) {
      if (n == 12) {
        ASSERT_EQ(uint32_t(left[26]) >> 8, 0x017903u);
        ASSERT_EQ(uint32_t(right[26]) >> 8, 0x117903u);
      }
      c.alter(n, left, right);
      altered = true;
    });
    LoopbackOptions options;
    options.frames = 64;
    options.switchesPerCycle = 16;
    options.realTime = c.realTime;
    SignalCarry carry;
    carry.end = kBase;
    const LoopbackReport report = RunLoopback(driver, options, carry);
    ASSERT_TRUE(altered);
    EXPECT_EQ(report.errors != 0, c.changed) << FormatReport(report);
    if (c.gaps >= 0) {
      EXPECT_EQ(report.gaps, uint64_t(c.gaps)) << FormatReport(report);
    }
    if (c.gapFrames >= 0) {
      EXPECT_EQ(report.gapFrames, uint64_t(c.gapFrames)) << FormatReport(report);
    }
    if (c.cutShort >= 0) {
      EXPECT_EQ(report.cutShort, uint64_t(c.cutShort)) << FormatReport(report);
    }
    EXPECT_EQ(report.roundTripMin, 300);
    EXPECT_EQ(report.roundTripMax, 300);
  }
}

// A changed frame is reported with where it lay and what each channel was due and carried,
// and a cut the next packet's signal followed is counted apart among the cuts taken as gaps.
TEST(AsioHostMeasureTest, AChangedFrameIsReportedWithItsPlaceAndTheSamplesDueAndRead) {
  constexpr uint64_t kBase = 0x017903 - (12 * 64 + 26 - 300 + 1);  // frame 26 of switch 12: 0x017903
  const auto run = [&](bool rightSilent) {
    kernel::ScopedVirtualTime time;
    ScriptedLoopbackDriver driver(100, 200, {{300, false, 16}});
    driver.SetAlter([&](uint64_t n, int32_t* left, int32_t* right) {
      if (n != 12) return;
      left[26] = int32_t((((uint32_t(left[26]) >> 8) & 0xFF)) << 8);
      if (rightSilent) std::fill(right + 20, right + 27, 0);
    });
    LoopbackOptions options;
    options.frames = 64;
    options.switchesPerCycle = 16;
    options.realTime = true;
    SignalCarry carry;
    carry.end = kBase;
    return RunLoopback(driver, options, carry);
  };
  const LoopbackReport changed = run(false);
  ASSERT_EQ(changed.errors, 1u) << FormatReport(changed);
  ASSERT_EQ(changed.changedFrames.size(), 1u);
  const LoopbackReport::ChangedFrame& f = changed.changedFrames[0];
  EXPECT_STREQ(f.what, "cut short, not silence after it");
  EXPECT_EQ(f.cycle, 0u);
  EXPECT_EQ(f.switchIndex, 12u);
  EXPECT_EQ(f.offset, 26);
  EXPECT_EQ(f.channel, 0u);
  EXPECT_EQ(f.sinceStart, 12 * 64 + 26);
  EXPECT_EQ(f.sinceMissing, -1);
  EXPECT_EQ(f.sinceRestart, -1);
  EXPECT_EQ(uint32_t(f.expected[0]), 0x017903u << 8);
  EXPECT_EQ(uint32_t(f.expected[1]), 0x117903u << 8);
  EXPECT_EQ(uint32_t(f.received[0]), 0x03u << 8);
  EXPECT_EQ(uint32_t(f.received[1]), 0x117903u << 8);
  EXPECT_EQ(uint32_t(f.next[0]), 0x017904u << 8);
  EXPECT_EQ(uint32_t(f.next[1]), 0x117904u << 8);
  EXPECT_NE(FormatJson(changed).find("\"changed_frames\": [{\"what\": \"cut short, not silence after it\", \"cycle\": 0, "
                                     "\"switch\": 12, \"offset\": 26, \"channel\": 0"),
            std::string::npos)
      << FormatJson(changed);
  EXPECT_NE(FormatJson(changed).find("\"received\": [\"0x00000300\", \"0x11790300\"]"), std::string::npos);

  const LoopbackReport packetEnd = run(true);
  EXPECT_EQ(packetEnd.errors, 0u) << FormatReport(packetEnd);
  EXPECT_TRUE(packetEnd.changedFrames.empty());
  EXPECT_EQ(packetEnd.cutShort, 1u);
  EXPECT_EQ(packetEnd.cutAtPacketEnd, 1u);
  EXPECT_EQ(packetEnd.gapFrames, 7u);
  EXPECT_NE(FormatJson(packetEnd).find("\"cut_short\": 1, \"cut_at_packet_end\": 1"), std::string::npos);
}

// A frame is counted changed once, however many of the checks find it and in however many
// channels: the error count is of frames, and the report keeps one record for each.
TEST(AsioHostMeasureTest, AChangedFrameCountsOnceWhicheverChecksFindIt) {
  struct Case {
    const char* what;
    std::function<void(int32_t*, int32_t*)> alter;  // at switch 12
    uint64_t errors;
  } const cases[] = {
      {"the right channel carrying the left's sample", [](int32_t* left, int32_t* right) { right[26] = left[26]; },
       1},
      {"both channels' upper byte changed",
       [](int32_t* left, int32_t* right) {
         left[26] = int32_t(uint32_t(left[26]) ^ 0x40000000u);
         right[26] = int32_t(uint32_t(right[26]) ^ 0x40000000u);
       },
       1},
      {"the right channel's upper byte changed in two frames",
       [](int32_t*, int32_t* right) {
         right[26] = int32_t(uint32_t(right[26]) ^ 0x40000000u);
         right[27] = int32_t(uint32_t(right[27]) ^ 0x40000000u);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel::ScopedVirtualTime time;
    ScriptedLoopbackDriver driver(100, 200, {{300, false, 16}});
    driver.SetAlter([&](uint64_t n, int32_t* left, int32_t* right) {
      if (n == 12) c.alter(left, right);
    });
    LoopbackOptions options;
    options.frames = 64;
    options.switchesPerCycle = 16;
    const LoopbackReport report = RunLoopback(driver, options);
    EXPECT_EQ(report.errors, c.errors) << FormatReport(report);
    EXPECT_EQ(report.changedFrames.size(), c.errors);
  }
}

// The frames of a gap went missing when the switch a round trip before the gap wrote them;
// a stall over by then explains the gap only if it overlapped that block's buffer time. Late
// switches after that one make the switch that finds the gap later than buffer periods
// counted back from it say: the gap is tied to the time its due switch came, kept for as many
// switches back as four times the latencies reach (64 at least), and is given the periods
// counted back only where its round trip reaches further. A due switch that came late, in the
// burst of switches a held thread delivers on catching up, was due a period after the one
// before it, or after that one was due: the hole before the burst is when it was due.
TEST(AsioHostMeasureTest, AGapIsTiedToTheTimeItsDueSwitchWasDueThroughLateSwitchesAroundIt) {
  constexpr int32_t kFrames = 64;
  constexpr int32_t kGapFrom = 20;  // the found switch's block is silent from here to frame 48
  constexpr uint64_t kPeriod = uint64_t(double(kFrames) / 44100 * 1e7);  // 100 ns units
  const int64_t periodNs = int64_t(1e9 * kFrames / 44100);
  using Times = std::vector<int64_t>;  // each switch's time, ns
  struct Case {
    const char* what;
    int64_t roundTrip;                 // the latencies reported are 300 frames
    uint64_t found, back;              // back: ceil((round trip - 20) / 64) switches
    uint64_t (*interval)(uint64_t n);  // from the switch before to switch n, 100 ns units
    int64_t (*due)(const Times& at, uint64_t d, int64_t periodNs);  // the time expected
    bool attributed = false;  // stalls weighed against it below
  } const cases[] = {
      {"three switches after the due one 3 ms late each", 300, 16, 5,
       [](uint64_t n) { return kPeriod + (n >= 12 && n < 15 ? 30'000 : 0); },
       [](const Times& at, uint64_t d, int64_t) { return at[d]; }, true},
      {"the same after the ring went round twice", 300, 150, 5,
       [](uint64_t n) { return kPeriod + (n >= 146 && n < 149 ? 30'000 : 0); },
       [](const Times& at, uint64_t d, int64_t) { return at[d]; }},
      {"the due switch the first of a burst after a 10 ms hole", 300, 16, 5,
       [](uint64_t n) -> uint64_t { return n < 11    ? kPeriod
                                           : n == 11 ? 100'000
                                                     : 0; },
       [](const Times& at, uint64_t d, int64_t p) { return at[d - 1] + p; }},
      {"the due switch the second of a burst after a 10 ms hole", 300, 16, 5,
       [](uint64_t n) -> uint64_t { return n < 10    ? kPeriod
                                           : n == 10 ? 100'000
                                                     : 0; },
       [](const Times& at, uint64_t d, int64_t p) { return at[d - 2] + 2 * p; }},
      {"a round trip of 70 switches, past the 64 kept", 4500, 80, 70,
       [](uint64_t n) { return kPeriod + (n == 11 ? 25'000 : 0); },
       [](const Times& at, uint64_t d, int64_t p) { return at[d + 70] - 70 * p; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel::ScopedVirtualTime time;
    ScriptedLoopbackDriver driver(100, 200, {{c.roundTrip, false, c.found + 4}});
    Times at;
    driver.SetAlter([&](uint64_t n, int32_t* left, int32_t* right) {
      if (n != 0) kernel::Executive::Advance(c.interval(n));
      at.push_back(int64_t(kernel::QueryInterruptTime()) * 100);
      if (n == c.found) {
        std::fill(left + kGapFrom, left + 48, 0);
        std::fill(right + kGapFrom, right + 48, 0);
      }
    });
    LoopbackOptions options;
    options.frames = kFrames;
    options.switchesPerCycle = c.found + 4;
    options.realTime = true;
    const LoopbackReport report = RunLoopback(driver, options);
    ASSERT_EQ(report.gaps, 1u) << FormatReport(report);
    ASSERT_EQ(report.roundTripMax, c.roundTrip);
    ASSERT_EQ(report.gapTimes.size(), 1u);
    ASSERT_EQ(at.size(), c.found + 4);
    const uint64_t d = c.found - c.back;
    EXPECT_EQ(report.gapTimes[0].missingDueNs, c.due(at, d, periodNs));
    EXPECT_EQ(report.gapTimes[0].lastSwitchNs, at[c.found - 1]);
    if (!c.attributed) continue;

    // The attribution with the times the report gives: a stall of the whole machine from half
    // a buffer before the due switch to a buffer and a half after it explains the gap; one as
    // long over the periods counted back from the found switch (9 ms after the due switch,
    // over before the last delivery) explains nothing.
    const int64_t dueNs = at[d];
    auto executive = std::make_unique<kernel::ExecutiveStats>();  // 80 KB: not on the stack
    const std::vector<demo::Stop> stops{{report.gapTimes[0].lastSwitchNs,
                                         report.gapTimes[0].missingDueNs,
                                         report.gapTimes[0].lastDueNs}};
    struct Stall {
      const char* what;
      int64_t beginNs;
      size_t machine;
    } const stalls[] = {
        {"over the due switch's buffer", dueNs - periodNs / 2, 1},
        {"over the periods counted back from the found switch", dueNs + 9'000'000 - periodNs / 2,
         0},
    };
    for (const Stall& stall : stalls) {
      SCOPED_TRACE(stall.what);
      demo::SchedulerSentinel::Figures machine;
      machine.stallNs = periodNs;
      machine.stalls.push_back({stall.beginNs, 2 * periodNs});
      const demo::StopCauses causes =
          demo::ExplainStopsAfter(stops, machine, 0, *executive, periodNs);
      EXPECT_EQ(causes.machine, stall.machine);
      EXPECT_EQ(causes.unexplained, 1 - stall.machine);
    }
  }
}

// The switch before a gap that a stall held came as the processor came back, just after the
// stall: the gap gives when that switch was due (a period after the one before it came), and
// a stall of the whole machine under way at any time from then up to a stall threshold before
// the switch came explains the gap, as for the demonstration's stops; one that began more
// than a buffer and a threshold after that due time does not (the next switch was a threshold
// late by then, held by something else). Seen loaded through the daemon: a bare thread's
// 1.6 ms stall that ended 0.15 ms before the last switch, the gap put down to neither. A
// switch more than two periods late began the stream again: the gap gives no due time. The
// stall threshold is a buffer here.
TEST(AsioHostMeasureTest, AGapAfterASwitchAStallHeldIsTheStalls) {
  constexpr int32_t kFrames = 64;
  constexpr uint64_t kFound = 16;
  constexpr uint64_t kPeriod = uint64_t(double(kFrames) / 44100 * 1e7);  // 100 ns units
  const int64_t periodNs = int64_t(1e9 * kFrames / 44100);
  constexpr int64_t kStallNs = 1'600'000;
  for (const uint64_t lateTicks : {15'000u, 35'000u}) {  // the switch before the found one
    SCOPED_TRACE(lateTicks);
    kernel::ScopedVirtualTime time;
    ScriptedLoopbackDriver driver(100, 200, {{300, false, kFound + 4}});
    std::vector<int64_t> at;
    driver.SetAlter([&](uint64_t n, int32_t* left, int32_t* right) {
      if (n != 0) kernel::Executive::Advance(kPeriod + (n == kFound - 1 ? lateTicks : 0));
      at.push_back(int64_t(kernel::QueryInterruptTime()) * 100);
      if (n == kFound) {
        std::fill(left + 20, left + 48, 0);
        std::fill(right + 20, right + 48, 0);
      }
    });
    LoopbackOptions options;
    options.frames = kFrames;
    options.switchesPerCycle = kFound + 4;
    options.realTime = true;
    const LoopbackReport report = RunLoopback(driver, options);
    ASSERT_EQ(report.gapTimes.size(), 1u) << FormatReport(report);
    const LoopbackReport::GapTime gap = report.gapTimes[0];
    ASSERT_EQ(gap.lastSwitchNs, at[kFound - 1]);
    if (lateTicks * 100 > uint64_t(2 * periodNs)) {
      EXPECT_EQ(gap.lastDueNs, demo::Stop::kUnknown);
      continue;
    }
    const int64_t dueNs = at[kFound - 2] + periodNs;
    EXPECT_EQ(gap.lastDueNs, dueNs);

    auto executive = std::make_unique<kernel::ExecutiveStats>();  // 80 KB: not on the stack
    const std::vector<demo::Stop> stops{{gap.lastSwitchNs, gap.missingDueNs, gap.lastDueNs}};
    const int64_t lastBegin = dueNs + 2 * periodNs;  // a buffer and a threshold after due
    struct Stall {
      const char* what;
      int64_t endNs;
      size_t machine;
    } const stalls[] = {
        {"ended 0.15 ms before the last switch", gap.lastSwitchNs - 150'000, 1},
        {"ended a threshold before it", gap.lastSwitchNs - periodNs, 1},
        // The switch came more than a threshold after the processor came back: something
        // else held it, a stall of its own (the stall still ended after the due time).
        {"ended just over a threshold before it", gap.lastSwitchNs - periodNs - 1, 0},
        {"began a buffer and a threshold after the due time", lastBegin + kStallNs, 1},
        {"began just after that", lastBegin + 1 + kStallNs, 0},
    };
    for (const Stall& stall : stalls) {
      SCOPED_TRACE(stall.what);
      demo::SchedulerSentinel::Figures machine;
      machine.stallNs = periodNs;
      machine.stalls.push_back({stall.endNs - kStallNs, kStallNs});
      const demo::StopCauses causes =
          demo::ExplainStopsAfter(stops, machine, 0, *executive, periodNs);
      EXPECT_EQ(causes.machine, stall.machine);
      EXPECT_EQ(causes.unexplained, 1 - stall.machine);
    }
  }
}

// The buffer switch callback allocates nothing, over cycles and with a gap and a round trip
// measured at every switch: its records grow only into room made before each cycle.
TEST(AsioHostMeasureTest, TheBufferSwitchAllocatesNothing) {
#ifdef ASIOHOST_TEST_SANITIZED
  GTEST_SKIP() << "allocations are counted without the sanitizers only";
#endif
  kernel::ScopedVirtualTime time;
  constexpr uint64_t kSwitches = 64;
  ScriptedLoopbackDriver driver(100, 200, {{300, false, kSwitches}, {300, false, kSwitches}, {300, false, kSwitches}});
  driver.SetAlter([](uint64_t n, int32_t* left, int32_t* right) {
    if (n < 8) return;
    std::fill(left + 40, left + 44, 0);
    std::fill(right + 40, right + 44, 0);
  });
  LoopbackOptions options;
  options.frames = 64;
  options.switchesPerCycle = kSwitches;
  options.cycles = 3;
  options.realTime = true;
  g_switchAllocations.store(0);
  const LoopbackReport report = RunLoopback(driver, options);
  EXPECT_EQ(report.switches, 3 * kSwitches);
  EXPECT_GT(report.gaps, 100u) << FormatReport(report);
  EXPECT_EQ(g_switchAllocations.load(), 0u);
}

// Through the daemon the gaps are put down to the daemon's threads' stalls, on the host's
// clock: a stall of the daemon's 1 ms before a gap's last switch explains it once its record
// came through the steady clock, and read on the daemon's own interrupt time (2 s off the
// host's here) it would explain nothing. A long routine of the driver's within the stall
// still takes it out.
TEST(AsioHostDaemonRecordsTest, TheDaemonsStallsExplainGapsOnTheHostsClock) {
  constexpr int64_t kMs = 1'000'000;
  constexpr int64_t kHost = -3'000 * kMs, kDaemon = -1'000 * kMs;  // interrupt less steady
  const int64_t lastSwitchNs = 10'000 * kMs;                        // on the host's clock
  const int64_t bufferNs = 1'451'000;                               // 64 frames at 44.1 kHz
  demo::SchedulerSentinel::Figures machine;
  machine.stallNs = bufferNs;
  struct Case {
    const char* what;
    int64_t routineCpuMs;
    demo::StopCauses expected;
  };
  const Case cases[] = {
      {"the daemon's stall", 0, {0, 1, 0}},
      {"the driver's own routine in it", 3, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    auto daemon = std::make_unique<kernel::ExecutiveStats>();
    // The stall from 1 ms before the last switch to 2 ms after, on the daemon's clock.
    const int64_t steadyBegin = lastSwitchNs - kMs - kHost;
    daemon->stallRecords[0] = {uint64_t((steadyBegin + kDaemon) / 100),
                               uint64_t((steadyBegin + 3 * kMs + kDaemon) / 100)};
    daemon->stallRecordsKept = daemon->hostStalls = 1;
    if (c.routineCpuMs != 0) {
      daemon->longRoutineRecords[0] = {daemon->stallRecords[0].begin, daemon->stallRecords[0].end,
                                       uint64_t(c.routineCpuMs * kMs / 100)};
      daemon->longRoutineRecordsKept = daemon->longRoutines = 1;
    }
    win32::kernelhost::ExecutiveRecords travelled;
    const std::vector<uint8_t> bytes =
        win32::kernelhost::EncodeExecutiveRecords(win32::kernelhost::RecordsOnSteadyClock(*daemon, kDaemon));
    ASSERT_EQ(win32::kernelhost::DecodeExecutiveRecords(bytes.data(), bytes.size(), &travelled), STATUS_SUCCESS);
    auto host = std::make_unique<kernel::ExecutiveStats>();
    win32::kernelhost::RecordsOnInterruptTime(travelled, kHost, host.get());
    const demo::StopCauses causes =
        demo::ExplainStopsAfter({{lastSwitchNs, demo::Stop::kUnknown}}, machine, kHost, *host, bufferNs);
    EXPECT_EQ(causes.machine, c.expected.machine) << c.what;
    EXPECT_EQ(causes.host, c.expected.host) << c.what;
    EXPECT_EQ(causes.unexplained, c.expected.unexplained) << c.what;
    // On the daemon's own clock the record lies 2 s from the gap.
    const demo::StopCauses unconverted =
        demo::ExplainStopsAfter({{lastSwitchNs, demo::Stop::kUnknown}}, machine, kHost, *daemon, bufferNs);
    EXPECT_EQ(unconverted.host, 0u) << c.what;
  }
}

// A daemon keeps only the latest stall and long-routine records: one that served long has
// dropped those of long ago, and its records on the host's clock must say from when they
// cover the run, so that a gap before that is counted as not weighable rather than read as
// "no stall" from the records' absence. Records all over before the run cover all of it (no
// stall of the run went unrecorded). With every stall of the run recorded, the longest is
// this run's, not the daemon's lifetime's.
TEST(AsioHostDaemonRecordsTest, RecordsCoverTheRunFromTheOldestKeptOnceSomeAreDropped) {
  constexpr int64_t kMs = 1'000'000;
  constexpr int64_t kHost = -10'000 * kMs;  // the host began 10 s into the steady clock
  constexpr uint64_t kBefore = 50'000'000;  // 5 s on the steady clock: before the host began
  constexpr uint64_t kRun = 150'000'000;    // 15 s: 5 s into the run
  constexpr uint64_t kAtStart = 99'990'000;  // 1 ms before the host began
  struct Case {
    const char* what;
    size_t stalls, stallsCounted, routines, routinesCounted;
    uint64_t firstAt;  // the steady-clock time (100 ns) of the first record; the rest 1 ms apart
    int64_t coverFromNs;  // on the host's clock
  };
  const Case cases[] = {
      {"every record kept, in the run", 3, 3, 1, 1, kRun, INT64_MIN},
      {"every record kept, before the run", 3, 3, 1, 1, kBefore, INT64_MIN},
      {"the latest stalls all before the run", kernel::ExecutiveStats::kStallRecords, 5'000, 0, 0,
       kBefore, INT64_MIN},
      {"the latest routines all before the run", 1, 1, kernel::ExecutiveStats::kLongRoutineRecords,
       2'000, kBefore, INT64_MIN},
      {"the oldest stall kept before the run", 3, 9, 0, 0, kAtStart, INT64_MIN},
      // Dropped in the run: covered from the oldest stall's begin, the oldest routine's end.
      {"stalls dropped in the run", 2, 9, 0, 0, kRun, 5'000 * kMs},
      {"routines dropped in the run", 0, 0, 2, 9, kRun, 5'000 * kMs + kMs / 4},
  };
  demo::SchedulerSentinel::Figures machine;
  machine.stallNs = kMs;
  for (const Case& c : cases) {
    win32::kernelhost::ExecutiveRecords records;
    records.stalls = c.stallsCounted;
    records.longRoutines = c.routinesCounted;
    records.longestStallNs = 900 * kMs;  // hours ago
    for (size_t i = 0; i < c.stalls; ++i) {
      const int64_t begin = int64_t(c.firstAt + i * 10'000) * 100;
      records.stallRecords.push_back({begin, begin + kMs / 2, 0});
    }
    for (size_t i = 0; i < c.routines; ++i) {
      const int64_t begin = int64_t(c.firstAt + i * 10'000) * 100;
      records.routineRecords.push_back({begin, begin + kMs / 4, uint64_t(kMs / 4)});
    }
    auto host = std::make_unique<kernel::ExecutiveStats>();
    win32::kernelhost::RecordsOnInterruptTime(records, kHost, host.get());
    EXPECT_EQ(demo::RecordsCoverFromNs(*host), c.coverFromNs) << c.what;
    if (host->hostStalls == host->stallRecordsKept) {
      EXPECT_EQ(host->longestHostStall, c.firstAt == kBefore || c.stalls == 0 ? 0u : 5'000u)
          << c.what;
    }
    // Gaps at 1 s and 6 s of the run: one before the span covered is weighed against nothing.
    const demo::StopCauses causes =
        demo::ExplainStopsAfter({{1'000 * kMs, demo::Stop::kUnknown}, {6'000 * kMs, 5'990 * kMs}},
                                machine, kHost, *host, kMs);
    EXPECT_EQ(causes.outsideRecords, c.coverFromNs > 1'000 * kMs ? 1u : 0u) << c.what;
    EXPECT_EQ(causes.machine + causes.host + causes.unexplained + causes.outsideRecords, 2u)
        << c.what;
  }
  // The report says so, apart from the gaps it could weigh.
  LoopbackReport report;
  report.bareMeasured = true;
  report.driverThreads = DriverThreads::Daemon;
  report.gaps = 3;
  report.gapsUnexplained = 1;
  report.gapsOutsideRecords = 2;
  // The daemon counts from its own threshold, which the report says beside the count.
  report.executiveStalls = 1100;
  report.executiveStallThresholdUs = 666.6;
  EXPECT_NE(
      FormatReport(report).find("1 with neither; 2 before the span the daemon's records cover"),
      std::string::npos)
      << FormatReport(report);
  EXPECT_NE(FormatReport(report).find("(the daemon's records) 1100 stalls of 667 us or more"),
            std::string::npos)
      << FormatReport(report);
  EXPECT_NE(FormatJson(report).find("\"stalls\": 1100, \"stall_us\": 666.6"), std::string::npos)
      << FormatJson(report);
  EXPECT_NE(FormatJson(report).find("\"outside_records\": 2"), std::string::npos)
      << FormatJson(report);
}

// A daemon that does not know the request answers it as any message it cannot decode (a
// reply of STATUS_INVALID_PARAMETER with tag 0) and ends that connection: the host says it
// could not read the daemon's records and puts nothing down to its own executive's. A daemon
// that answers tells the processor its driver threads were kept to in the reply's value, and
// one from before that answers 0: no processor, which a bare thread then cannot share.
TEST(AsioHostDaemonRecordsTest, TheDaemonsAnswerSaysWhetherItsRecordsAndProcessorWereRead) {
  struct Case {
    const char* what;
    bool knowsRequest;
    uint64_t value;  // of the records' reply
    DriverThreads read;
    int processor;
  };
  const Case cases[] = {
      {"a daemon without the request", false, 0, DriverThreads::DaemonUnread, -1},
      {"a daemon from before the processor", true, 0, DriverThreads::Daemon, -1},
      {"ranks kept to processor 0", true, 1, DriverThreads::Daemon, 0},
      {"ranks kept to processor 5", true, 6, DriverThreads::Daemon, 5},
      {"a value no processor has", true, uint64_t(CPU_SETSIZE) + 1, DriverThreads::Daemon, -1},
  };
  for (const Case& c : cases) {
    char folder[] = "/tmp/asiohost-daemon-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/kernelhost.sock";
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread daemon([listener, &c] {
      const int connection = accept(listener, nullptr, nullptr);
      std::vector<uint8_t> packet(win32::kernelhost::kMaxMessage);
      auto reply = [connection](uint64_t tag, NTSTATUS status, uint64_t value,
                                const std::vector<uint8_t>& payload) {
        (void)win32::kernelhost::SendPacket(
            connection, win32::kernelhost::MessageWriter(win32::kernelhost::MessageType::Reply, tag)
                            .U32(uint32_t(status))
                            .U32(uint32_t(payload.size()))
                            .U64(value)
                            .Bytes(payload.data(), payload.size())
                            .Finish());
      };
      win32::kernelhost::Request request;
      ssize_t got = recv(connection, packet.data(), packet.size(), 0);
      if (got > 0 &&
          NT_SUCCESS(win32::kernelhost::DecodeRequest(packet.data(), size_t(got), &request))) {
        reply(request.tag, STATUS_SUCCESS, 1, {});
        got = recv(connection, packet.data(), packet.size(), 0);
        if (got > 0 && !c.knowsRequest) {
          reply(0, STATUS_INVALID_PARAMETER, 0, {});
        } else if (got > 0 && NT_SUCCESS(win32::kernelhost::DecodeRequest(
                                  packet.data(), size_t(got), &request))) {
          win32::kernelhost::ExecutiveRecords records;
          records.stallThresholdNs = 666'600;
          records.stalls = 1;
          records.stallRecords.push_back({1'000'000'000, 1'000'001'000, 0});
          reply(request.tag, STATUS_SUCCESS, c.value,
                win32::kernelhost::EncodeExecutiveRecords(records));
        }
      }
      close(connection);
    });
    ASSERT_EQ(setenv(win32::SocketTransport::kSocketVariable, path.c_str(), 1), 0);
    auto stats = std::make_unique<kernel::ExecutiveStats>();
    stats->hostStalls = stats->stallRecordsKept = 7;  // whatever was there goes
    int processor = 99;
    EXPECT_EQ(ReadDriverExecutive(0, stats.get(), &processor), c.read) << c.what;
    EXPECT_EQ(processor, c.processor) << c.what;
    EXPECT_EQ(stats->stallRecordsKept, c.knowsRequest ? 1u : 0u) << c.what;
    EXPECT_EQ(stats->hostStallThreshold, c.knowsRequest ? 6'666u : 0u) << c.what;
    EXPECT_EQ(stats->longRoutineRecordsKept, 0u) << c.what;
    ASSERT_EQ(unsetenv(win32::SocketTransport::kSocketVariable), 0);
    daemon.join();
    close(listener);
    unlink(path.c_str());
    rmdir(folder);
  }
  auto stats = std::make_unique<kernel::ExecutiveStats>();
  int processor = 99;
  EXPECT_EQ(ReadDriverExecutive(0, stats.get(), &processor), DriverThreads::ThisProcess);
}

// The bare thread's stalls are the machine's whole only where it ran above every thread whose
// lateness the run weighs, on their one processor: the executive's (or the daemon's) and the
// ASIO streaming thread, which the ASIO driver's module kept by its own copy of the rule. The
// report says which processor each was on.
TEST(AsioHostDaemonRecordsTest, TheBareThreadStandsBesideTheDriverOnlyOnTheProcessorOfAll) {
  struct Case {
    int bare, driver, streaming;
    bool beside;
    const char* says;
  };
  const Case cases[] = {
      {7, 7, 7, true, "on their processor 7,"},
      {7, -1, 7, false,
       "not on one processor with them (its 7, theirs unknown, the streaming thread's 7)"},
      {7, 3, 7, false, "(its 7, theirs 3, the streaming thread's 7)"},
      {7, 7, -1, false, "(its 7, theirs 7, the streaming thread's none)"},
      {7, 7, 3, false, "(its 7, theirs 7, the streaming thread's 3)"},
      {-1, -1, -1, false, "(its none, theirs unknown, the streaming thread's none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BareBesideDriver(c.bare, c.driver, c.streaming), c.beside)
        << c.bare << " " << c.driver << " " << c.streaming;
    LoopbackReport report;
    report.bareMeasured = report.bareRealTime = true;
    report.bareProcessor = c.bare;
    report.driverProcessor = c.driver;
    report.streamingProcessor = c.streaming;
    EXPECT_NE(FormatReport(report).find(c.says), std::string::npos) << FormatReport(report);
    const std::string json = "\"processor\": " + std::to_string(c.bare) +
                             ", \"driver_processor\": " + std::to_string(c.driver) +
                             ", \"streaming_processor\": " + std::to_string(c.streaming) +
                             ", \"on_driver_processor\": " + (c.beside ? "true" : "false");
    EXPECT_NE(FormatJson(report).find(json), std::string::npos) << FormatJson(report);
  }
}
}  // namespace
}  // namespace asiohost
