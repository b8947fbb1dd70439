// The driver's buffers and streaming thread on the fake control filter: the buffer tables in
// this build's layout, the half the host works on, time information, and the stream status
// turned into host messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/sondrel/DriverFixture.h"

namespace sondrel {
namespace {

using namespace asio;
using fake::DriverFixture;
using Messages = std::vector<std::pair<int32_t, int32_t>>;

class BrevoASIOStreamingTest : public DriverFixture {
 protected:
  // One device of 2 inputs and 4 outputs, initialized, with buffers for input 0 and output 0.
  void Open(int32_t frames = 256) {
    filter.AddDevice(2, 4);
    ASSERT_EQ(Create().init(nullptr), ASIOTrue);
    buffers = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(CreateBuffers(buffers, frames), ASE_OK);
  }
  std::vector<uint32_t> Acknowledged() {
    auto lock = filter.Lock();
    return filter.device(0).buffersDone;
  }

  std::vector<ASIOBufferInfo> buffers;
};

// Before a start (and after a stop) the position does not advance; hosts wait for that.
TEST_F(BrevoASIOStreamingTest, ThePositionAdvancesOnlyWhileStreaming) {
  Open();
  ASIOSamples position{};
  ASIOTimeStamp stamp{};
  EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_SPNotAdvancing);
  ASSERT_EQ(driver->start(), ASE_OK);
  Switch(1);
  EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
  EXPECT_EQ(ToUInt64(position), 256u);
  ASSERT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_SPNotAdvancing);
}

TEST_F(BrevoASIOStreamingTest, EachDeviceGetsItsChannelsInThisBuildsTableLayout) {
  static_assert(sizeof(ASIOBufferInfo) == (fake::kBits32 ? 16 : 24));
  filter.AddDevice(2, 2);
  filter.AddDevice(2, 2);
  ASSERT_EQ(Create().init(nullptr), ASIOTrue);
  std::vector<ASIOBufferInfo> infos = {{ASIOTrue, 1, {}}, {ASIOTrue, 2, {}}, {ASIOFalse, 3, {}}};
  ASSERT_EQ(CreateBuffers(infos, 256), ASE_OK);
  for (const ASIOBufferInfo& info : infos) {
    ASSERT_NE(info.buffers[0], nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(info.buffers[1]), static_cast<uint8_t*>(info.buffers[0]) + 1024);
  }
  const auto address = [](void* p) { return uint64_t(uintptr_t(p)); };
  auto lock = filter.Lock();
  const fake::Device& first = filter.device(0);
  const fake::Device& second = filter.device(1);
  const uint32_t tableBytes = fake::kBits32 ? 260 : 520;
  for (const fake::Device* device : {&first, &second}) {
    EXPECT_EQ(device->tableBytesSent[0], tableBytes);
    EXPECT_EQ(device->tableBytesSent[1], tableBytes);
    EXPECT_EQ(device->tableHalfBytes[0], 1024u);
  }
  // Driver input 1 is the first device's channel 1, driver input 2 the second's channel 0,
  // driver output 3 the second's channel 1.
  EXPECT_EQ(first.tableHalves[0][2], address(infos[0].buffers[0]));
  EXPECT_EQ(first.tableHalves[0][3], address(infos[0].buffers[1]));
  EXPECT_EQ(first.tableHalves[0][0], 0u);
  EXPECT_EQ(second.tableHalves[0][0], address(infos[1].buffers[0]));
  EXPECT_EQ(second.tableHalves[0][1], address(infos[1].buffers[1]));
  EXPECT_EQ(second.tableHalves[1][2], address(infos[2].buffers[0]));
  EXPECT_EQ(second.tableHalves[1][3], address(infos[2].buffers[1]));
  for (int entry = 0; entry < 64; ++entry) EXPECT_EQ(first.tableHalves[1][entry], 0u) << entry;
}

TEST_F(BrevoASIOStreamingTest, RefusedBuffersKeepNothing) {
  filter.AddDevice(2, 4);
  ASSERT_EQ(Create().init(nullptr), ASIOTrue);
  struct Case {
    const char* what;
    std::vector<ASIOBufferInfo> infos;
    int32_t frames;
  };
  const Case cases[] = {
      {"input past the total", {{ASIOFalse, 0, {}}, {ASIOTrue, 2, {}}}, 256},
      {"a channel twice", {{ASIOTrue, 1, {}}, {ASIOTrue, 1, {}}}, 256},
      {"a size the device refuses", {{ASIOTrue, 0, {}}}, 100},
  };
  for (const Case& c : cases) {
    std::vector<ASIOBufferInfo> infos = c.infos;
    EXPECT_EQ(CreateBuffers(infos, c.frames), ASE_InvalidParameter) << c.what;
    EXPECT_EQ(filter.BlocksHeld(), 0u) << c.what;
    for (const ASIOBufferInfo& info : infos) {
      EXPECT_TRUE(info.buffers[0] == nullptr && info.buffers[1] == nullptr) << c.what << ": a block freed";
    }
    auto lock = filter.Lock();
    EXPECT_FALSE(filter.device(0).mapped[0] || filter.device(0).mapped[1]) << c.what;
  }
}

TEST_F(BrevoASIOStreamingTest, BothHalvesSignalledAreTakenExpectedFirst) {
  Open();
  ASSERT_EQ(driver->start(), ASE_OK);
  {
    auto lock = filter.Lock();
    EXPECT_EQ(filter.device(0).eventRecordBytes, 16u) << "the pair's record is 16 bytes in both builds";
    EXPECT_NE(filter.device(0).halfEvents[0], 0u);
  }
  Switch(1);  // the driver moves to half 1: the host works on half 0
  // While the host works on half 1 the driver signals half 0, then half 1 as well: the host
  // must get half 0 (index 0 after the driver's half 1) before half 1 again.
  {
    std::lock_guard<std::mutex> guard(host.lock);
    host.duringSwitch = [this] { filter.SignalBothHalves(0); };
  }
  Switch(0);
  ASSERT_TRUE(filter.WaitUntil([&] { return host.Switches() == 4 && filter.device(0).buffersDone.size() == 4; }))
      << host.Switches();
  // The filter's lock is not taken under the host's (WaitUntil takes them the other way).
  const std::vector<uint32_t> acknowledged = Acknowledged();
  std::lock_guard<std::mutex> guard(host.lock);
  EXPECT_EQ(host.indexes, (std::vector<int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(acknowledged, (std::vector<uint32_t>{0, 1, 0, 1})) << "each half given back once";
}

// A rate change while streaming starts the device again, which moves to half 1 first, as at
// any start: the thread expects half 1 again, whichever half it expected before.
TEST_F(BrevoASIOStreamingTest, ARateChangeWhileStreamingStartsTheHalvesAgainAtHalfOne) {
  Open();
  ASSERT_EQ(driver->start(), ASE_OK);
  Switch(1);  // half 0 is expected next
  ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
  // The restarted device moves to half 1 and then to half 0 before the thread looks.
  filter.SignalBothHalves(0);
  ASSERT_TRUE(filter.WaitUntil([&] { return host.Switches() == 3; }));
  std::lock_guard<std::mutex> guard(host.lock);
  EXPECT_EQ(host.indexes, (std::vector<int32_t>{0, 0, 1}));
}

// outputReady probed once, as hosts do after createBuffers to learn whether the driver has it,
// and never again: the streaming thread keeps acknowledging (the probe handed the
// acknowledgements over for good, and the device got two halves and then nothing). The
// hand-over is per stream: a host that called it while streaming starts again without it.
TEST_F(BrevoASIOStreamingTest, AnOutputReadyProbeHandsNothingOver) {
  Open();
  EXPECT_EQ(driver->outputReady(), ASE_OK) << "the probe";
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(driver->outputReady(), ASE_OK) << "before the first switch: nothing to give back";
  for (uint32_t half : {1u, 0u, 1u, 0u}) Switch(half);
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() == 4; }));
  // A host that called it in a switch of the last stream.
  {
    std::lock_guard<std::mutex> guard(host.lock);
    host.callsOutputReady = driver;
  }
  Switch(1);
  {
    std::lock_guard<std::mutex> guard(host.lock);
    host.callsOutputReady = nullptr;
  }
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() == 5; }));
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  for (uint32_t half : {1u, 0u, 1u}) Switch(half);
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() == 8; }));
  EXPECT_EQ(Acknowledged(), (std::vector<uint32_t>{0, 1, 0, 1, 0, 0, 1, 0}));
}

TEST_F(BrevoASIOStreamingTest, AHostCallingOutputReadyGivesEachHalfBackOnce) {
  Open();
  ASSERT_EQ(driver->start(), ASE_OK);
  Switch(1);  // acknowledged by the streaming thread
  {
    std::lock_guard<std::mutex> guard(host.lock);
    host.callsOutputReady = driver;
  }
  // From the host's first outputReady on, the host acknowledges and the thread no longer does.
  for (uint32_t half : {0u, 1u, 0u}) Switch(half);
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() >= 4; }));
  Switch(1);
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() >= 5; }));
  EXPECT_EQ(Acknowledged(), (std::vector<uint32_t>{0, 1, 0, 1, 0}));
}

// A host that gives its switches back with outputReady and leaves one without it: the
// streaming thread gives that one back at the next switch, before the host gives back its
// own, so the device stays in step with the host (it stayed a half behind for good).
TEST_F(BrevoASIOStreamingTest, ASwitchLeftWithoutOutputReadyIsGivenBackAtTheNext) {
  Open();
  ASSERT_EQ(driver->start(), ASE_OK);
  const auto callsOutputReady = [&](bool calls) {
    std::lock_guard<std::mutex> guard(host.lock);
    host.callsOutputReady = calls ? driver : nullptr;
  };
  callsOutputReady(true);
  Switch(1);
  Switch(0);
  callsOutputReady(false);
  Switch(1);
  callsOutputReady(true);
  Switch(0);
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() >= 4; }));
  EXPECT_EQ(Acknowledged(), (std::vector<uint32_t>{0, 1, 0, 1}));
}

// Every start begins on silent buffers, also on the buffers of a stream stopped before: the
// device plays output half 1 before the host's first switch writes anything.
TEST_F(BrevoASIOStreamingTest, EveryStartBeginsOnSilentBuffers) {
  Open(64);
  for (int stream = 0; stream < 2; ++stream) {
    for (const ASIOBufferInfo& info : buffers) {
      for (void* half : info.buffers) std::memset(half, 0x5A, 64 * 4);
    }
    ASSERT_EQ(driver->start(), ASE_OK);
    for (const ASIOBufferInfo& info : buffers) {
      for (void* half : info.buffers) {
        const auto* bytes = static_cast<const uint8_t*>(half);
        EXPECT_EQ(std::count(bytes, bytes + 64 * 4, 0), 64 * 4) << "stream " << stream;
      }
    }
    ASSERT_EQ(driver->stop(), ASE_OK);
  }
}

TEST_F(BrevoASIOStreamingTest, TimeInformationCarriesPositionAndChangeFlagsForOneSwitch) {
  Open(512);
  ASSERT_EQ(driver->start(), ASE_OK);
  Switch(1);
  ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
  Switch(0);
  Switch(1);
  ASSERT_EQ(driver->setClockSource(0), ASE_OK);
  Switch(0);
  std::lock_guard<std::mutex> guard(host.lock);
  EXPECT_EQ(host.flags, (std::vector<uint32_t>{7, 7 | kSampleRateChanged, 7, 7 | kClockSourceChanged}));
  EXPECT_EQ(host.positions, (std::vector<uint64_t>{512, 1024, 1536, 2048}));
  EXPECT_EQ(host.rates, std::vector<double>{48000});
}

TEST_F(BrevoASIOStreamingTest, AHostWithoutTimeInformationGetsBufferSwitch) {
  host.timeInfo = false;
  Open();
  ASSERT_EQ(driver->start(), ASE_OK);
  Switch(1);
  ASIOSamples position{};
  ASIOTimeStamp stamp{};
  EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
  std::lock_guard<std::mutex> guard(host.lock);
  EXPECT_EQ(host.flags, std::vector<uint32_t>{0}) << "bufferSwitch, not bufferSwitchTimeInfo";
  EXPECT_EQ(ToUInt64(position), 256u);
  EXPECT_EQ(ToUInt64(stamp), 5000ull * 1000000u) << "the millisecond clock in nanoseconds";
}

TEST_F(BrevoASIOStreamingTest, StreamStatusBecomesHostMessagesOncePerValue) {
  Open();
  ASSERT_EQ(driver->start(), ASE_OK);
  uint32_t half = 1;
  // A switch whose acknowledgement the device refuses with `status` pending.
  const auto refused = [&](uint32_t status) {
    {
      auto lock = filter.Lock();
      filter.device(0).status = status;
    }
    Switch(half);
    half = 1 - half;
    ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).status == 0; })) << "the status is read";
  };
  // A switch the device accepts; once it is acknowledged, the one before has said all it says.
  const auto accepted = [&] {
    Switch(half);
    half = 1 - half;
    ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() == host.Switches(); }));
  };
  // A buffer-size change the host does not take (it answers 0) becomes a reset request; the
  // same status twice in a row says it once.
  refused(cadrel::kDirectStatusBufferSizeChanged);
  refused(cadrel::kDirectStatusBufferSizeChanged);
  accepted();
  EXPECT_EQ(host.Messages(), (Messages{{kAsioBufferSizeChange, 256}, {kAsioResetRequest, 0}}));
  refused(cadrel::kDirectStatusReset);
  accepted();
  EXPECT_EQ(host.Messages(), (Messages{{kAsioBufferSizeChange, 256}, {kAsioResetRequest, 0}, {kAsioResetRequest, 0}}));
  // A host that takes the new size is not asked to reset.
  {
    std::lock_guard<std::mutex> guard(host.lock);
    host.bufferSizeChangeAnswer = 1;
    host.messages.clear();
  }
  refused(cadrel::kDirectStatusBufferSizeChanged);
  accepted();
  EXPECT_EQ(host.Messages(), (Messages{{kAsioBufferSizeChange, 256}}));
  // Frames lost and a changed round trip: told to a host that said it takes those messages
  // (this one did not, when its buffers were made).
  host.messages.clear();
  refused(cadrel::kDirectStatusOverrun | cadrel::kDirectStatusLatenciesChanged);
  accepted();
  EXPECT_EQ(host.Messages(), Messages{});
}

// A host that takes the resync and latency messages (it said so when asked at createBuffers)
// hears of frames the device lost and of a start whose round trip changed; never beside a
// reset request, after which it sets everything up again.
TEST_F(BrevoASIOStreamingTest, LostFramesAndChangedLatenciesAreToldToAHostThatTakesThem) {
  host.supported.push_back(kAsioResyncRequest);
  host.supported.push_back(kAsioLatenciesChanged);
  Open();
  ASSERT_EQ(driver->start(), ASE_OK);
  struct Case {
    uint32_t status;
    Messages heard;
  };
  const Case cases[] = {
      {cadrel::kDirectStatusUnderrun, {{kAsioResyncRequest, 0}}},
      {cadrel::kDirectStatusOverrun, {{kAsioResyncRequest, 0}}},
      {cadrel::kDirectStatusLatenciesChanged, {{kAsioLatenciesChanged, 0}}},
      {cadrel::kDirectStatusOverrun | cadrel::kDirectStatusLatenciesChanged,
       {{kAsioResyncRequest, 0}, {kAsioLatenciesChanged, 0}}},
      {cadrel::kDirectStatusReset | cadrel::kDirectStatusLatenciesChanged, {{kAsioResetRequest, 0}}},
      {cadrel::kDirectStatusClockMismatch, {}},
  };
  uint32_t half = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    {
      std::lock_guard<std::mutex> guard(host.lock);
      host.messages.clear();
    }
    {
      auto lock = filter.Lock();
      filter.device(0).status = c.status;
    }
    Switch(half);
    half = 1 - half;
    ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).status == 0; }));
    Switch(half);  // accepted: the status before has said all it says
    half = 1 - half;
    ASSERT_TRUE(filter.WaitUntil([&] { return filter.device(0).buffersDone.size() == host.Switches(); }));
    EXPECT_EQ(host.Messages(), c.heard);
  }
}

TEST_F(BrevoASIOStreamingTest, StopAndDisposeLeaveNoEventOrBlock) {
  Open();
  const size_t eventsIdle = filter.EventsOpen();  // the notification event
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(filter.EventsOpen(), eventsIdle + 2);
  Switch(1);
  ASSERT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(filter.EventsOpen(), eventsIdle);
  {
    auto lock = filter.Lock();
    EXPECT_FALSE(filter.device(0).running);
    EXPECT_EQ(filter.device(0).halfEvents[0], 0u) << "the events are given back";
  }
  ASSERT_EQ(driver->start(), ASE_OK) << "a new start after a stop";
  Switch(1);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(filter.BlocksHeld(), 0u);
  EXPECT_EQ(filter.EventsOpen(), eventsIdle);
  auto lock = filter.Lock();
  EXPECT_EQ(filter.device(0).starts, 2u);
  EXPECT_FALSE(filter.device(0).mapped[0] || filter.device(0).mapped[1]);
}

// A host may end the stream from inside its own callback, as one that takes a reset or a new
// buffer size at once does: the call answers, the stream ends when the callback returns, and
// nothing is left for the next stop to find. A start from inside the callback is refused.
TEST_F(BrevoASIOStreamingTest, AHostMayEndTheStreamFromItsOwnCallback) {
  Open();
  const size_t eventsIdle = filter.EventsOpen();
  struct Case {
    const char* what;
    std::function<ASIOError()> call;
  };
  const Case cases[] = {
      {"stop", [this] { return driver->stop(); }},
      {"disposeBuffers", [this] { return driver->disposeBuffers(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (filter.BlocksHeld() == 0) {
      ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
    }
    ASSERT_EQ(driver->start(), ASE_OK);
    Switch(1);
    std::atomic<ASIOError> answer{1};
    {
      std::lock_guard<std::mutex> guard(host.lock);
      host.duringSwitch = [&] { answer.store(c.call()); };
    }
    Switch(0);
    ASSERT_TRUE(filter.WaitUntil([&] { return answer.load() != 1; }));
    EXPECT_EQ(answer.load(), ASE_OK);
    const size_t switches = host.Switches();
    filter.SignalHalf(0, 1);
    EXPECT_EQ(driver->stop(), ASE_OK);  // joins the thread that ended on its own
    EXPECT_EQ(host.Switches(), switches) << "no switch after the stop";
    EXPECT_EQ(filter.EventsOpen(), eventsIdle);
    auto lock = filter.Lock();
    EXPECT_FALSE(filter.device(0).running);
  }
  EXPECT_EQ(filter.BlocksHeld(), 0u);

  ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  std::atomic<ASIOError> answer{1};
  {
    std::lock_guard<std::mutex> guard(host.lock);
    host.duringSwitch = [&] { answer.store(driver->start()); };
  }
  Switch(1);
  ASSERT_TRUE(filter.WaitUntil([&] { return answer.load() != 1; }));
  EXPECT_EQ(answer.load(), ASE_HWMalfunction);
  Switch(0);  // the stream goes on
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

}  // namespace
}  // namespace sondrel
