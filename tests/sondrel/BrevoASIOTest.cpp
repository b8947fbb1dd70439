// The driver object on the fake control filter: discovery, start-up, the channel space and
// the simple calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "sondrel/BrevoASIO.h"
#include "tests/sondrel/DriverFixture.h"

namespace sondrel {
namespace {

using namespace asio;
using fake::DriverFixture;

TEST(BrevoASIOTest, DeviceIdsAreKeyNamesOfUpperCaseHexInStorageOrder) {
  struct Case {
    uint8_t bytes[16];
    const char* name;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
       "000102030405060708090A0B0C0D0E0F"},
      {{0xA0, 0x0B}, "A00B0000000000000000000000000000"},
      {{0x01, 0x02, 0x03, 0x04, 0x3C, 0x1F, 0, 0, 0x27, 0x0A, 0, 0, 0xDE, 0xCA, 0xFB, 0xAD},
       "010203043C1F0000270A0000DECAFBAD"},
  };
  for (const Case& c : cases) {
    char text[33];
    FormatDeviceId(c.bytes, text);
    EXPECT_EQ(std::string(text), c.name);
  }
}

class BrevoASIODiscoveryTest : public DriverFixture {};

// Each case leaves the driver without a device it can stream with.
struct NoHardwareCase {
  const char* name;
  void (*arrange)(fake::ControlFilter& filter);
};
class BrevoASIONoHardwareTest : public DriverFixture, public testing::WithParamInterface<NoHardwareCase> {};

TEST_P(BrevoASIONoHardwareTest, InitFailsWithNoHardwareAndNothingIsLeftOpen) {
  GetParam().arrange(filter);
  IASIO& driver = Create();
  EXPECT_EQ(driver.init(nullptr), ASIOFalse);
  char text[128] = {};
  driver.getErrorMessage(text);
  EXPECT_STREQ(text, "No hardware was found.");
  Release();
  for (size_t d = 0; d < filter.DeviceCount(); ++d) EXPECT_EQ(filter.device(d).handlesOpen, 0u);
  EXPECT_EQ(filter.EventsOpen(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrevoASIONoHardwareTest,
    testing::Values(
        NoHardwareCase{"NoLibrary", [](fake::ControlFilter& f) { f.AddDevice(2, 4); f.libraryPresent = false; }},
        NoHardwareCase{"NoDevice", [](fake::ControlFilter&) {}},
        NoHardwareCase{"NoLastPath", [](fake::ControlFilter& f) { f.AddDevice(2, 4); f.RemoveLastPath(0); }},
        NoHardwareCase{"NoChannels", [](fake::ControlFilter& f) { f.AddDevice(0, 0); }},
        NoHardwareCase{"VersionZero", [](fake::ControlFilter& f) { f.AddDevice(2, 4).versionMajor = 0; }},
        NoHardwareCase{"CannotOpen", [](fake::ControlFilter& f) { f.AddDevice(2, 4).opens = false; }}),
    [](const testing::TestParamInfo<NoHardwareCase>& info) { return std::string(info.param.name); });

TEST_F(BrevoASIODiscoveryTest, TwoAndFourInputsAreSixChannelsInSlotOrder) {
  filter.AddDevice(2, 2);
  filter.AddDevice(4, 6).inputNames = {u"", u"", u"Line In Left With A Long Name 32"};
  IASIO& driver = Create();
  ASSERT_EQ(driver.init(nullptr), ASIOTrue);
  int32_t inputs = 0, outputs = 0;
  EXPECT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 6);
  EXPECT_EQ(outputs, 8);
  const std::pair<uint32_t, int32_t> expected[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {1, 3}};
  for (int32_t c = 0; c < 6; ++c) {
    uint32_t slot = 9;
    int32_t local = -1;
    ASSERT_TRUE(object->ChannelOf(true, c, &slot, &local));
    EXPECT_EQ(std::make_pair(slot, local), expected[c]) << "input " << c;
  }
  ASIOChannelInfo info{};
  info.channel = 3;
  info.isInput = ASIOTrue;
  EXPECT_EQ(driver.getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "In 2") << "the second device's second input";
  EXPECT_EQ(info.type, ASIOSTInt32LSB);
  info.channel = 4;
  EXPECT_EQ(driver.getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "Line In Left With A Long Name 3") << "32 characters cut to 31";
  info.channel = 6;
  EXPECT_EQ(driver.getChannelInfo(&info), ASE_InvalidParameter);
  EXPECT_EQ(object->MasterSlot(), 0u);
  int32_t in = 0, out = 0;
  EXPECT_EQ(driver.getLatencies(&in, &out), ASE_OK);
  EXPECT_EQ(std::make_pair(in, out), std::make_pair(300, 310)) << "the master's figures";
  EXPECT_EQ(filter.Connections(0), 1u);
  EXPECT_EQ(filter.Connections(1), 1u);
}

TEST_F(BrevoASIODiscoveryTest, SlotOneIsMasterWhenSlotZeroCannotOpenAndItsReturnAsksForAReset) {
  filter.AddDevice(2, 2).opens = false;
  filter.AddDevice(4, 4);
  IASIO& driver = Create();
  ASSERT_EQ(driver.init(nullptr), ASIOTrue);
  EXPECT_EQ(object->MasterSlot(), 1u);
  int32_t inputs = 0;
  EXPECT_EQ(driver.getChannels(&inputs, nullptr), ASE_OK);
  EXPECT_EQ(inputs, 4);
  EXPECT_EQ(filter.Connections(0), 1u) << "a device that did not open is connected all the same";
  std::vector<ASIOBufferInfo> buffers = {{ASIOTrue, 0, {}}};
  ASSERT_EQ(CreateBuffers(buffers, 256), ASE_OK);

  // An arrival for a device that is open already changes nothing.
  filter.ReportAttached(1);
  EXPECT_TRUE(host.Messages().empty());

  // Slot 0 comes back mid-stream: the stream stays on the master it was started on until the
  // host, told to reset, has let go of its buffers.
  ASSERT_EQ(driver.start(), ASE_OK);
  Switch(1);
  filter.device(0).opens = true;
  filter.ReportAttached(0);
  EXPECT_EQ(host.Messages(), (std::vector<std::pair<int32_t, int32_t>>{{kAsioResetRequest, 0}}));
  EXPECT_EQ(object->MasterSlot(), 1u) << "the master does not move under the stream";
  EXPECT_EQ(driver.getChannels(&inputs, nullptr), ASE_OK);
  EXPECT_EQ(inputs, 6) << "the channel space is numbered again with slot 0 first";
  EXPECT_EQ(filter.device(0).ratesSet, std::vector<uint32_t>{44100}) << "it joins at the rate in use";
  EXPECT_EQ(driver.stop(), ASE_OK);
  {
    auto lock = filter.Lock();
    EXPECT_FALSE(filter.device(1).running) << "the stop reaches the device that streams";
    EXPECT_EQ(filter.device(0).starts, 0u);
  }
  EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
  ASSERT_EQ(driver.init(nullptr), ASIOTrue);
  EXPECT_EQ(object->MasterSlot(), 0u) << "slot 0 is the master of the host's next buffers";
}

// A request still out on the handle of a device that went away, when the device comes back:
// the reopen waits for it, so that request closes its own handle and not the new one, and
// the device is opened once, after it: after the old handle's close has returned, since the
// device opens exclusively and refuses a second handle while the first is still open.
TEST_F(BrevoASIODiscoveryTest, AReopenWaitsForTheRequestsOfTheHandleBefore) {
  filter.AddDevice(2, 2);
  IASIO& driver = Create();
  ASSERT_EQ(driver.init(nullptr), ASIOTrue);
  filter.CloseGate(cadrel::KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_LATENCIES);
  ASIOError oldResult = ASE_OK;
  std::thread oldRequest([&] {
    int32_t in = 0, out = 0;
    oldResult = driver.getLatencies(&in, &out);
  });
  ASSERT_TRUE(filter.WaitUntil([&] { return filter.GateWaiting() == 1; }));
  filter.SignalNotification(0);
  ASSERT_TRUE(filter.WaitUntil([&] { return !object->Slot(0).open.load(); })) << "the removal was heard";
  const auto opensTried = [&] {
    auto lock = filter.Lock();
    return filter.device(0).opensTried;
  };
  const uint32_t tried = opensTried();
  std::thread arrival([&] { filter.ReportAttached(0); });
  // A reopen that did not wait tries the path at once; one that waits tries it only after
  // the old request, and only once its close of the old handle has returned: both get
  // 100 ms to try it early, first with the request held and then with its close held.
  const auto triesWithin100ms = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until && opensTried() == tried) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  triesWithin100ms();
  filter.HoldCloses(true);
  filter.OpenGate();
  EXPECT_TRUE(filter.WaitUntil([&] { return filter.ClosesWaiting() == 1; }));
  triesWithin100ms();
  filter.HoldCloses(false);
  oldRequest.join();
  arrival.join();
  EXPECT_EQ(oldResult, ASE_HWMalfunction) << "the slot was shut down while the request ran";
  EXPECT_TRUE(object->Slot(0).HasHandle());
  {
    auto lock = filter.Lock();
    EXPECT_EQ(filter.device(0).handlesOpen, 1u) << "the old handle closed, the new one open";
  }
  EXPECT_EQ(driver.init(nullptr), ASIOTrue);
  int32_t in = 0, out = 0;
  EXPECT_EQ(driver.getLatencies(&in, &out), ASE_OK) << "the new handle works";
}

TEST_F(BrevoASIODiscoveryTest, TheDriverNameIsCutTo31CharactersAndTheVersionIsTheBuild) {
  filter.AddDevice(2, 4);
  IASIO& driver = Create();
  char name[32];
  std::memset(name, 'x', sizeof name);
  driver.getDriverName(name);
  EXPECT_STREQ(name, "Fake DJ Controller, Mark Two AS");
  EXPECT_EQ(driver.getDriverVersion(), 3503);
}

}  // namespace
}  // namespace sondrel
