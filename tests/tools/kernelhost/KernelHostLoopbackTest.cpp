// The product's driver served by the kernel host server, in virtual time: the kernel host
// client's loopback (tools/kernelhost/client/Loopback.h) through the product's WDM pins over
// the socket, with the controller looping its first render pair back to its first capture
// pair, and the bus misbehaving in the middle of it. The client is an application that is
// never late: each millisecond it takes what came back and queues the next buffer, so every
// restart of the stream is one the bus caused.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/USBAudioDevice.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/ks/Guids.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/SocketTransport.h"
#include "tools/kernelhost/KernelHostServer.h"
#include "tools/kernelhost/client/Loopback.h"
#include "tools/session/DriverHost.h"

namespace kernelhost {
namespace {

namespace product = devices::fixtures::product;

struct BusFault {
  const char* what;
  usb::FaultKind kind;
  uint8_t endpoint;
  int32_t value;
  uint32_t frames;  // the fault's window, in bus frames
};

// Each fault makes the driver's engine restart the device's stream (or lose packets on the
// way); the stream goes on after it.
const BusFault kBusFaults[] = {
    {"a capture completion comes 30 ms late", usb::FaultKind::LateCompletion,
     product::kCaptureEndpoint, 30, 1},
    {"a render completion comes 30 ms late", usb::FaultKind::LateCompletion,
     product::kRenderEndpoint, 30, 1},
    {"capture packets fail", usb::FaultKind::PacketError, product::kCaptureEndpoint, 0, 4},
    {"capture packets come empty", usb::FaultKind::ZeroLengthPacket, product::kCaptureEndpoint,
     0, 4},
    {"the capture endpoint stalls", usb::FaultKind::Stall, product::kCaptureEndpoint, 0, 1},
    {"the render endpoint stalls", usb::FaultKind::Stall, product::kRenderEndpoint, 0, 1},
    {"a render request completes inside its submission", usb::FaultKind::CompleteInSubmit,
     product::kRenderEndpoint, 0, 4},
};

class KernelHostLoopbackTest : public ::testing::TestWithParam<BusFault> {
 protected:
  void SetUp() override {
    ASSERT_EQ(demo::PrepareRegistry(), registry::Status::Ok);
    host = std::make_unique<demo::DriverHost>();
    ASSERT_EQ(host->Loaded(), STATUS_SUCCESS);
    controller.SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, {0, 1});
    ASSERT_EQ(host->Plug(pdo->DeviceObject(), demo::IdentityOf(nullptr)), STATUS_SUCCESS);
    socketPath = store.Folder() + "/kernelhost.sock";
    ASSERT_EQ(server.Start({socketPath, std::nullopt, {}}), STATUS_SUCCESS);
  }
  void TearDown() override {
    server.Stop();
    kernel::Executive::RunUntilIdle();  // the last closes, from work items
    host.reset();
    pdo.reset();
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
  }

  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  devices::ProductController controller;
  std::unique_ptr<usb::SimulatedPdo> pdo = std::make_unique<usb::SimulatedPdo>(controller);
  std::unique_ptr<demo::DriverHost> host;
  std::string socketPath;
  KernelHostServer server;
};

// The loopback through the daemon stays in place over a restart the bus caused: every frame
// that comes back is the one sent, in its place, and what the restart cost is a gap.
TEST_P(KernelHostLoopbackTest, EveryFrameComesBackInPlaceOverARestartTheBusCaused) {
  const BusFault& fault = GetParam();
  std::unique_ptr<win32::SocketTransport> transport;
  ASSERT_EQ(win32::SocketTransport::Connect(socketPath, &transport), STATUS_SUCCESS);
  // The daemon has dispatched every request sent before this one returns, and the replies of
  // every request that completed before it have been handled.
  const auto barrier = [&] { (void)transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO); };
  constexpr uint64_t kBuffers = 150;  // 1.5 s
  constexpr uint64_t kFaultAt = 60;
  const uint64_t errorsBefore = host->Context()->Model()->GetEngine().GetStatistics().streamErrors;
  loopback::StreamHooks hooks;
  hooks.queued = barrier;
  hooks.waitRender = [&](win32::WdmPinClient& render, uint32_t slot) {
    for (int ms = 0; ms < 2000; ++ms) {
      const NTSTATUS status = render.WaitFrame(slot, 0);
      if (status != STATUS_TIMEOUT) return status;
      kernel::Executive::AdvanceMilliseconds(1);
      barrier();
    }
    return NTSTATUS(STATUS_TIMEOUT);
  };
  hooks.before = [&](uint64_t i) {
    if (i != kFaultAt) return;
    usb::Fault added{fault.kind, pdo->Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime())) + 2};
    added.endpoint = fault.endpoint;
    added.value = fault.value;
    added.frames = fault.frames;
    added.times = 1;
    ASSERT_TRUE(pdo->Controller().AddFault(added));
  };
  const loopback::StreamResult result = loopback::Stream(*transport, kBuffers, hooks);
  ASSERT_EQ(result.failed, nullptr) << result.failed << " 0x" << std::hex << result.status;
  const loopback::SignalCheck::Figures& figures = result.check.Result();
  const uint64_t restarts =
      host->Context()->Model()->GetEngine().GetStatistics().streamErrors - errorsBefore;
  SCOPED_TRACE(result.check.Describe() + ", restarts " + std::to_string(restarts));
  EXPECT_EQ(result.check.Errors(), 0u);
  // Nearly the whole signal came back: only the fault's gaps are missing.
  EXPECT_GE(figures.inOrder, (kBuffers - 10) * loopback::kBufferFrames);
  EXPECT_LE(figures.gaps, restarts + 1);
  RecordProperty("check", result.check.Describe());
  RecordProperty("restarts", std::to_string(restarts));
}

INSTANTIATE_TEST_SUITE_P(BusFaults, KernelHostLoopbackTest, ::testing::ValuesIn(kBusFaults),
                         [](const ::testing::TestParamInfo<BusFault>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != 0; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// The check itself: the signal in place passes; silence or a jump ahead is a gap; a repeated
// or reordered frame, or one that is not the signal, is an error.
TEST(LoopbackSignalCheckTest, TellsGapsFromMisplacedAndAlteredFrames) {
  std::vector<uint8_t> signal(1000 * loopback::kFrameBytes);
  loopback::FillSignal(signal.data(), 0, 1000);
  const auto frames = [&](uint64_t first, uint64_t count) {
    return std::vector<uint8_t>(signal.begin() + long(first * loopback::kFrameBytes),
                                signal.begin() + long((first + count) * loopback::kFrameBytes));
  };
  const std::vector<uint8_t> silence(10 * loopback::kFrameBytes, 0);
  {
    loopback::SignalCheck check;
    check.Feed(silence.data(), silence.size());  // before the first trip
    const auto first = frames(0, 300);
    check.Feed(first.data(), first.size() - 2);  // a frame split between two buffers
    check.Feed(first.data() + first.size() - 2, 2);
    check.Feed(silence.data(), silence.size());
    const auto after = frames(350, 100);
    check.Feed(after.data(), after.size());
    EXPECT_EQ(check.Errors(), 0u) << check.Describe();
    EXPECT_EQ(check.Result().inOrder, 400u);
    EXPECT_EQ(check.Result().gaps, 1u);
    EXPECT_EQ(check.Result().gapFrames, 50u);
    EXPECT_EQ(check.Result().silent, 10u);
  }
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    bool altered;
  };
  const Case cases[] = {
      {"a frame repeated", [&](std::vector<uint8_t>& s) { memcpy(&s[101 * 4], &s[100 * 4], 4); },
       false},
      {"two frames swapped",
       [&](std::vector<uint8_t>& s) { std::swap_ranges(&s[100 * 4], &s[101 * 4], &s[101 * 4]); },
       false},
      {"a sample changed", [&](std::vector<uint8_t>& s) { s[100 * 4] ^= 0x10; }, true},
      {"shifted by a sample", [&](std::vector<uint8_t>& s) { s.erase(s.begin() + 400, s.begin() + 402); },
       true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> spoilt = frames(0, 200);
    c.spoil(spoilt);
    loopback::SignalCheck check;
    check.Feed(spoilt.data(), spoilt.size());
    EXPECT_NE(check.Errors(), 0u) << c.what;
    EXPECT_EQ(check.Result().altered != 0, c.altered) << c.what << ": " << check.Describe();
  }
}

}  // namespace
}  // namespace kernelhost
