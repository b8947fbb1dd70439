// The driver's rates, clock sources, `future` selectors, input monitor, control-panel launch
// and notification thread on the fake control filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sondrel/BrevoASIO.h"
#include "tests/sondrel/DriverFixture.h"

namespace sondrel {
namespace {

using namespace asio;
using fake::DriverFixture;

class BrevoASIOClocksTest : public DriverFixture {
 protected:
  void Open(uint32_t devices = 1) {
    filter.AddDevice(2, 2);
    if (devices > 1) filter.AddDevice(4, 2);
    ASSERT_EQ(Create().init(nullptr), ASIOTrue);
  }
};

TEST_F(BrevoASIOClocksTest, ARateChangeStopsSetsEveryDeviceAndRestarts) {
  Open(2);
  std::vector<ASIOBufferInfo> buffers = {{ASIOTrue, 0, {}}};
  ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(driver->canSampleRate(48000.7), ASE_OK);
  EXPECT_EQ(driver->setSampleRate(48000), ASE_OK);
  {
    auto lock = filter.Lock();
    for (size_t d = 0; d < 2; ++d) {
      EXPECT_EQ(filter.device(d).ratesTested.front(), 48000u) << "the rate is tested as an integer";
      EXPECT_EQ(filter.device(d).ratesSet, (std::vector<uint32_t>{44100, 48000})) << "start-up, then the change";
      EXPECT_EQ(filter.device(d).rate, 48000u);
    }
    const fake::Device& master = filter.device(0);
    EXPECT_EQ(master.stops, 1u);
    EXPECT_EQ(master.starts, 2u);
    EXPECT_TRUE(master.running);
    EXPECT_EQ(filter.device(1).starts, 0u) << "only the master streams";
  }
  double rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000);

  // A rate no device takes changes nothing.
  EXPECT_EQ(driver->setSampleRate(12345), ASE_NoClock);
  auto lock = filter.Lock();
  EXPECT_EQ(filter.device(0).stops, 1u);
  EXPECT_EQ(filter.device(0).rate, 48000u);
  std::lock_guard<std::mutex> guard(host.lock);
  EXPECT_EQ(host.rates, std::vector<double>{48000});
}

// Hosts apply their project's rate again and again: the rate in force changes nothing and the
// stream runs on. A fraction is cut off, and the host is told the rate the device runs at.
TEST_F(BrevoASIOClocksTest, TheRateInForceChangesNothingAndTheHostHearsTheRateTheDeviceRunsAt) {
  Open();
  std::vector<ASIOBufferInfo> buffers = {{ASIOTrue, 0, {}}};
  ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(driver->setSampleRate(44100), ASE_OK);
  {
    auto lock = filter.Lock();
    EXPECT_EQ(filter.device(0).stops, 0u);
    EXPECT_EQ(filter.device(0).starts, 1u);
    EXPECT_EQ(filter.device(0).ratesSet, std::vector<uint32_t>{44100}) << "start-up only";
    std::lock_guard<std::mutex> guard(host.lock);
    EXPECT_EQ(host.rates, std::vector<double>{});
  }
  EXPECT_EQ(driver->setSampleRate(44100.7), ASE_OK);
  EXPECT_EQ(driver->setSampleRate(48000.25), ASE_OK);
  double rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000);
  auto lock = filter.Lock();
  EXPECT_EQ(filter.device(0).ratesSet, (std::vector<uint32_t>{44100, 48000}));
  EXPECT_EQ(filter.device(0).starts, 2u) << "one real change";
  std::lock_guard<std::mutex> guard(host.lock);
  EXPECT_EQ(host.rates, (std::vector<double>{44100, 48000})) << "never a rate the device does not run at";
}

// The device takes the new rate but does not start again: the host hears the rate and a
// failure, not a success after which no switch comes.
TEST_F(BrevoASIOClocksTest, ARateChangeWhoseRestartFailsIsAFailure) {
  Open();
  std::vector<ASIOBufferInfo> buffers = {{ASIOTrue, 0, {}}};
  ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  {
    auto lock = filter.Lock();
    filter.device(0).startAccepted = false;
  }
  EXPECT_EQ(driver->setSampleRate(48000), ASE_HWMalfunction);
  {
    std::lock_guard<std::mutex> guard(host.lock);
    EXPECT_EQ(host.rates, std::vector<double>{48000});
  }
  EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(BrevoASIOClocksTest, FutureAnswersItsSelectorsAndNothingElse) {
  Open();
  for (int32_t selector : {kAsioEnableTimeCodeRead, kAsioDisableTimeCodeRead, kAsioCanInputMonitor, kAsioCanTimeInfo,
                           kAsioCanTimeCode}) {
    EXPECT_EQ(driver->future(selector, nullptr), ASE_SUCCESS) << selector;
  }
  for (int32_t selector : {0, kAsioTransport, kAsioSetInputGain, kAsioGetInputMeter, kAsioSetOutputGain,
                           kAsioGetOutputMeter, 12, -1}) {
    EXPECT_EQ(driver->future(selector, nullptr), ASE_NotPresent) << selector;
  }
  EXPECT_EQ(driver->future(kAsioSetInputMonitor, nullptr), ASE_InvalidParameter) << "no record";
}

TEST_F(BrevoASIOClocksTest, TheInputMonitorSendsLevelsInDecibelsToTheChannelsDevice) {
  Open(2);
  filter.ClearParams();
  struct Case {
    ASIOInputMonitor monitor;
    double left, right;
  };
  const Case cases[] = {
      {{3, 0, 0x20000000, ASIOTrue, 0x40000000}, -3.0103, -3.0103},  // half way
      {{3, 0, 0x20000000, ASIOTrue, 0}, 0.0, kMonitorFloorDb},        // fully left
      {{3, 0, 0x40000000, ASIOTrue, 0x7FFFFFFF}, kMonitorFloorDb, 6.0206},
      {{3, 0, 0x20000000, ASIOFalse, 0x40000000}, kMonitorFloorDb, kMonitorFloorDb},
  };
  for (const Case& c : cases) {
    ASIOInputMonitor monitor = c.monitor;
    EXPECT_EQ(driver->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
  }
  const std::vector<fake::ParamSent> params = filter.Params();
  // The switches once to every device, then one level record per call.
  ASSERT_EQ(params.size(), 4u + std::size(cases));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(params[i].id, i < 2 ? kParamAsioInputMonitor : kParamAsioInputMonitor2);
    EXPECT_EQ(params[i].device, i % 2);
    EXPECT_TRUE(params[i].flag);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fake::ParamSent& sent = params[4 + i];
    EXPECT_EQ(sent.id, kParamAsioMonitorGains);
    EXPECT_EQ(sent.device, 1u) << "driver input 3 is the second device's";
    ASSERT_EQ(sent.data.size(), sizeof(MonitorGains));
    MonitorGains gains;
    std::memcpy(&gains, sent.data.data(), sizeof gains);
    EXPECT_NEAR(gains.leftDb, cases[i].left, 1e-3) << i;
    EXPECT_NEAR(gains.rightDb, cases[i].right, 1e-3) << i;
    EXPECT_EQ(gains.channel, 1) << "its local channel";
  }
}

TEST_F(BrevoASIOClocksTest, ClockSourcesComeFromTheMasterOrTheFallback) {
  filter.AddDevice(2, 2).clockSetAccepted = false;
  ASSERT_EQ(Create().init(nullptr), ASIOTrue);
  ASIOClockSource sources[3];
  int32_t count = 3;
  EXPECT_EQ(driver->getClockSources(sources, &count), ASE_OK);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(sources[0].name, "Internal");
  EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent) << "past the list";
  EXPECT_EQ(driver->setClockSource(0), ASE_OK) << "the refused fallback is accepted";
  {
    auto lock = filter.Lock();
    filter.device(0).clocksReadable = false;
  }
  count = 3;
  EXPECT_EQ(driver->getClockSources(sources, &count), ASE_OK);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(sources[0].name, "See Control Panel");
  EXPECT_EQ(sources[0].isCurrent, ASIOTrue);
}

TEST_F(BrevoASIOClocksTest, TheControlPanelIsRaisedWhenOpenElseStarted) {
  Open();
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  EXPECT_EQ(desktop.started, std::vector<std::string>{"C:\\Package\\Panel"});
  desktop.windowExists = true;
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  EXPECT_EQ(desktop.started.size(), 1u) << "a running panel is raised, nothing started";
  EXPECT_EQ(desktop.raised.back(), "{c0a31541-e0d5-422e-8f10-3d81b522eab1}_ControlPanel");
}

TEST_F(BrevoASIOClocksTest, ADeviceThatGoesAwayMidStreamAsksForAResetAndClosesEverySlot) {
  Open();
  std::vector<ASIOBufferInfo> buffers = {{ASIOTrue, 0, {}}, {ASIOFalse, 1, {}}};
  ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  Switch(1);
  filter.SignalNotification(0);
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).handlesOpen == 0; }));
  EXPECT_EQ(host.Messages(), (std::vector<std::pair<int32_t, int32_t>>{{kAsioResetRequest, 0}}));
  EXPECT_FALSE(object->Slot(0).HasHandle());
  int32_t in = 0, out = 0;
  EXPECT_EQ(driver->getLatencies(&in, &out), ASE_HWMalfunction);
  EXPECT_EQ(driver->start(), ASE_HWMalfunction);
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(filter.BlocksHeld(), 0u);
}

// A cable pulled more than once: each removal is heard, also after the device came back and
// the host started again on the same driver object.
TEST_F(BrevoASIOClocksTest, EveryRemovalIsHeardAlsoAfterTheDeviceCameBack) {
  Open();
  std::vector<ASIOBufferInfo> buffers = {{ASIOTrue, 0, {}}, {ASIOFalse, 1, {}}};
  for (int removal = 1; removal <= 3; ++removal) {
    SCOPED_TRACE("removal " + std::to_string(removal));
    ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    Switch(1);
    filter.SignalNotification(0);
    ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).handlesOpen == 0; })) << "the removal was heard";
    EXPECT_EQ(host.Messages().back(), std::make_pair(int32_t(kAsioResetRequest), 0));
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    // The device comes back: the host is asked for a reset and starts again.
    filter.ReportAttached(0);
    EXPECT_EQ(host.Messages().size(), size_t(2 * removal));
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    auto lock = filter.Lock();
    EXPECT_NE(filter.device(0).notificationEvent, 0u) << "the returned device is told where to signal";
  }
  EXPECT_EQ(filter.BlocksHeld(), 0u);
}

// A host may release the driver from inside the reset request that a removal makes on the
// driver's notification thread: the thread neither waits for itself nor touches the freed
// object (the sanitizer sees any use after free), and ends, so the module may unload.
TEST_F(BrevoASIOClocksTest, AHostMayReleaseTheDriverInsideTheResetRequestOfARemoval) {
  Open();
  std::vector<ASIOBufferInfo> buffers = {{ASIOTrue, 0, {}}, {ASIOFalse, 1, {}}};
  ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  Switch(1);
  std::atomic<bool> released{false};
  host.onReset = [&] {
    (void)driver->stop();
    (void)driver->disposeBuffers();
    Release();
    released.store(true);
  };
  filter.SignalNotification(0);
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).handlesOpen == 0; }));
  // The thread outlives the object for a moment; the module counts it until it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (com::CBaseObject::ObjectsActive() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(released.load());
  EXPECT_EQ(com::CBaseObject::ObjectsActive(), 0) << "the notification thread ended";
  EXPECT_EQ(filter.EventsOpen(), 0u);
  EXPECT_EQ(filter.BlocksHeld(), 0u);
}

}  // namespace
}  // namespace sondrel
