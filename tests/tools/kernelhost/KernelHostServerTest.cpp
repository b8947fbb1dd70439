#include "tools/kernelhost/KernelHostServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/Guids.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/SocketTransport.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/platform/ks/driver/TestDriver.h"
#include "tools/kernelhost/HostConnection.h"
#include "tools/kernelhost/RecordsPacer.h"

namespace kernelhost {
namespace {

using kstest::Log;
using win32::Handle;
using win32::SocketTransport;
using win32::kernelhost::MessageType;
using win32::kernelhost::MessageWriter;

constexpr uint32_t kLongMs = 10'000;  // waits that succeed; only a failure waits this long

// The test driver on the product's controller in this process, served by a kernel host
// server on a private socket; clients reach it through the socket transport as another
// process would. The parameter is the bitness the clients announce.
class KernelHostServerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Log().Clear();
    ASSERT_EQ(pnp->LoadDriver(&kstest::TestDriverEntry, u"KsTest", &driver), STATUS_SUCCESS);
    ASSERT_EQ(pnp->PlugDevice(driver, pdo->DeviceObject(),
                              {devices::fixtures::product::kVendorId,
                               devices::fixtures::product::kProductId, 1},
                              &node),
              STATUS_SUCCESS);
    socketPath = store.Folder() + "/kernelhost.sock";
    ASSERT_EQ(server.Start({socketPath, std::nullopt, {}}), STATUS_SUCCESS);
  }
  void TearDown() override {
    server.Stop();
    pnp->UnplugDevice(node);
    pnp->UnloadDriver(driver);
    pnp.reset();
    pdo.reset();
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
  }

  std::unique_ptr<SocketTransport> Connect() {
    std::unique_ptr<SocketTransport> transport;
    EXPECT_EQ(SocketTransport::Connect(socketPath, &transport, GetParam()), STATUS_SUCCESS);
    return transport;
  }
  // A client with the test filter open and a manual-reset event for an overlapped request.
  struct FilterClient {
    std::unique_ptr<SocketTransport> transport;
    std::unique_ptr<win32::WdmPinClient> filter;  // goes before its transport
    win32::Overlapped overlapped;
  };
  void OpenFilterClient(FilterClient* client) {
    client->transport = Connect();
    ASSERT_NE(client->transport, nullptr);
    client->filter = std::make_unique<win32::WdmPinClient>(*client->transport);
    ASSERT_EQ(client->filter->OpenFilter(ks::KSCATEGORY_AUDIO), STATUS_SUCCESS);
    ASSERT_EQ(client->transport->CreateEvent(true, false, &client->overlapped.hEvent),
              STATUS_SUCCESS);
  }
  // The test driver's one filter, opened (0 when it could not be).
  static Handle OpenAudioFilter(SocketTransport& transport) {
    const auto paths = transport.EnumerateInterfaces(ks::KSCATEGORY_AUDIO);
    Handle filter = 0;
    EXPECT_EQ(paths.size(), 1u);
    if (paths.size() != 1 ||
        transport.Open(paths[0], ks::GENERIC_READ, 0, &filter) != STATUS_SUCCESS) {
      return 0;
    }
    return filter;
  }
  // The scheduling a request of a thread in `rank` was served at, as the test driver saw it
  // (policy, priority); nullopt when this process may not enter the rank.
  static std::optional<std::pair<uint32_t, uint32_t>> ServedScheduling(
      SocketTransport& transport, Handle filter, std::optional<kernel::ThreadRank> rank) {
    bool entered = true;
    uint32_t served[2] = {~0u, ~0u};  // policy, priority
    std::thread caller([&] {
      if (rank) entered = kernel::EnterRealTimeRank(*rank);
      const ks::KsProperty schedule{kstest::kTestSet, kstest::kSchedule, ks::KSPROPERTY_TYPE_GET};
      if (entered) {
        EXPECT_EQ(win32::KsProperty(transport, filter, &schedule, sizeof schedule, served,
                                    sizeof served),
                  STATUS_SUCCESS);
      }
    });
    caller.join();
    if (!entered) return std::nullopt;
    return std::make_pair(served[0], served[1]);
  }
  // What a request served at `rank` reports (policy, priority).
  static std::pair<uint32_t, uint32_t> SchedulingOf(std::optional<kernel::ThreadRank> rank) {
    return {uint32_t(rank ? SCHED_FIFO : SCHED_OTHER),
            uint32_t(rank ? kernel::RealTimePriorityOf(*rank) : 0)};
  }
  // What an ordinary request served in turn with ranked ones reports.
  static std::pair<uint32_t, uint32_t> InTurn() {
    return {uint32_t(SCHED_FIFO), uint32_t(kernel::kInTurnPriority)};
  }
  // The scheduling the next connection's thread to send a reply has just before it does, as
  // that thread reads its own (policy << 32 | priority; all ones until then). Seen: the pair.
  static std::shared_ptr<std::atomic<uint64_t>> SchedulingAtNextReply() {
    auto seen = std::make_shared<std::atomic<uint64_t>>(~0ull);
    HostConnection::BeforeNextReplyForTest([seen] {
      sched_param parameter{};
      const int policy = sched_getscheduler(0);
      if (policy >= 0 && sched_getparam(0, &parameter) == 0) {
        seen->store(uint64_t(policy) << 32 | uint32_t(parameter.sched_priority));
      }
    });
    return seen;
  }
  static std::pair<uint32_t, uint32_t> Seen(uint64_t got) {
    return {uint32_t(got >> 32), uint32_t(got)};
  }
  // The connection's thread as the system schedules it between requests, once it is so
  // (policy, priority).
  static std::pair<uint32_t, uint32_t> ConnectionWaitsAt(std::pair<uint32_t, uint32_t> expected) {
    std::pair<uint32_t, uint32_t> seen{~0u, ~0u};
    for (int tries = 0; tries < int(kLongMs) && seen != expected; ++tries) {
      if (tries != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "kh-connection") continue;
        const pid_t tid = pid_t(std::stoi(task.path().filename().string()));
        sched_param parameter{};
        const int policy = sched_getscheduler(tid);
        if (policy < 0 || sched_getparam(tid, &parameter) != 0) continue;
        seen = {uint32_t(policy), uint32_t(parameter.sched_priority)};
      }
    }
    return seen;
  }
  // The executive's stalls of a held wake's length or so (300 ms; one the machine made just
  // before may have merged with it) that ended after `from` (interrupt time).
  static size_t HeldStallsSince(uint64_t from) {
    const auto stats = std::make_unique<kernel::ExecutiveStats>(kernel::Executive::Stats());
    size_t count = 0;
    for (size_t i = 0; i < stats->stallRecordsKept; ++i) {
      const kernel::ExecutiveStats::HostStall& stall = stats->stallRecords[i];
      count += stall.end >= from && stall.end - stall.begin >= 2'500'000 ? 1 : 0;
    }
    return count;
  }
  // HeldStallsSince the start of `part`, which is run again (a few times at most) while the
  // system clock stepped by kClockStepNs or more during it: the daemon, and the client for
  // its own reply, leave a wait across such a step untimed by design, so a held wake the step
  // fell in shows nothing. A virtual machine's system clock is set again when it is resumed
  // from a snapshot, for one. A part that failed fatally is not run again (callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE).
  template <typename Part>
  static size_t HeldStallsOf(const Part& part) {
    const auto offsetNs = [] {
      return win32::kernelhost::SystemClockNs() - kernel::SteadyClockNs();
    };
    for (int attempt = 1;; ++attempt) {
      const int64_t before = offsetNs();
      const uint64_t from = kernel::QueryInterruptTime();
      part();
      const size_t stalls = HeldStallsSince(from);
      if (HasFatalFailure()) return stalls;
      const int64_t stepNs = offsetNs() - before;
      if (attempt == 5 || std::abs(stepNs) < win32::kernelhost::kClockStepNs) return stalls;
    }
  }
  // A connection of raw packets, announced as a 64-bit process when hello.
  int Raw(bool hello) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, socketPath.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (hello) {
      const std::vector<uint8_t> bytes = MessageWriter(MessageType::Hello, 1)
                                             .U32(win32::kernelhost::kFirstProtocolVersion)
                                             .U32(64)
                                             .Finish();
      EXPECT_TRUE(win32::kernelhost::SendPacket(fd, bytes));
      uint8_t reply[64];
      EXPECT_GT(recv(fd, reply, sizeof reply, 0), 0);
    }
    return fd;
  }
  // Sends one packet on a raw connection (with a descriptor when >= 0) and reads the reply:
  // its status and value.
  static std::pair<NTSTATUS, uint64_t> RawCall(int fd, const std::vector<uint8_t>& packet,
                                               int descriptor = -1) {
    EXPECT_TRUE(win32::kernelhost::SendPacket(fd, packet, descriptor));
    std::vector<uint8_t> bytes(win32::kernelhost::kMaxMessage);
    const ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
    win32::kernelhost::Reply reply;
    if (got <= 0 || !NT_SUCCESS(win32::kernelhost::DecodeReply(bytes.data(), size_t(got), &reply)))
      return {STATUS_DEVICE_NOT_CONNECTED, 0};
    return {reply.status, reply.value};
  }
  // An enumeration of the audio interfaces on a raw connection, made by a thread in `rank`.
  static std::vector<uint8_t> EnumeratePacket(uint64_t tag,
                                              std::optional<kernel::ThreadRank> rank) {
    return MessageWriter(MessageType::Enumerate, tag)
        .Rank(win32::kernelhost::RankCode(rank))
        .Bytes(&ks::KSCATEGORY_AUDIO, sizeof ks::KSCATEGORY_AUDIO)
        .Finish();
  }
  // A raw connection's open of the test filter: its handle (0 when refused).
  static uint64_t RawOpenFilter(int fd, uint64_t tag) {
    win32::InProcessTransport local;
    const std::u16string path = local.EnumerateInterfaces(ks::KSCATEGORY_AUDIO).at(0);
    const auto [status, handle] = RawCall(fd, MessageWriter(MessageType::Open, tag)
                                                  .U32(ks::GENERIC_READ)
                                                  .U32(0)
                                                  .U32(uint32_t(path.size()))
                                                  .U32(0)
                                                  .Text(path)
                                                  .Finish());
    EXPECT_EQ(status, STATUS_SUCCESS);
    return handle;
  }
  // A property request of a raw connection: the property carried inline, its data as given
  // (the bytes follow when it is inline).
  static std::vector<uint8_t> PropertyPacket(uint64_t tag, uint64_t handle,
                                             const ks::KsProperty& property,
                                             win32::kernelhost::BufferMode mode,
                                             uint32_t length, uint64_t address = 0,
                                             const void* bytes = nullptr) {
    const win32::kernelhost::BufferDescriptor input{
        uint32_t(win32::kernelhost::BufferMode::Inline), sizeof property, 0};
    const win32::kernelhost::BufferDescriptor data{uint32_t(mode), length, address};
    MessageWriter writer(MessageType::Submit, tag);
    writer.U64(handle).U32(ks::IOCTL_KS_PROPERTY).U32(0);
    writer.Bytes(&input, sizeof input).Bytes(&data, sizeof data).Bytes(&property, sizeof property);
    if (mode == win32::kernelhost::BufferMode::Inline) writer.Bytes(bytes, length);
    return writer.Finish();
  }
  // What the n-th client to go left; waits for it to go.
  HostConnection::Summary Departed(size_t count) {
    for (int i = 0; i < int(kLongMs) && server.Departed().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto departed = server.Departed();
    EXPECT_GE(departed.size(), count);
    return departed.size() >= count ? departed[count - 1] : HostConnection::Summary{};
  }

  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  devices::ProductController controller;
  std::unique_ptr<usb::SimulatedPdo> pdo = std::make_unique<usb::SimulatedPdo>(controller);
  std::unique_ptr<ks::PnpManager> pnp = std::make_unique<ks::PnpManager>();
  kernel::DriverObject* driver = nullptr;
  ks::DeviceNode* node = nullptr;
  std::string socketPath;
  KernelHostServer server;
};

TEST_P(KernelHostServerTest, OpensAndAnswersPropertiesAsTheInProcessTransportDoes) {
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->Is32Bit(), GetParam());
  win32::InProcessTransport local;
  const std::vector<std::u16string> paths = transport->EnumerateInterfaces(ks::KSCATEGORY_RENDER);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths, local.EnumerateInterfaces(ks::KSCATEGORY_RENDER));

  Handle filter = 0, second = 0;
  ASSERT_EQ(transport->Open(paths[0], ks::GENERIC_READ, 0, &filter), STATUS_SUCCESS);
  // A Kernel Streaming filter leaves share modes to its driver: a second open stands.
  ASSERT_EQ(transport->Open(paths[0], ks::GENERIC_READ, 0, &second), STATUS_SUCCESS);
  EXPECT_EQ(transport->Close(second), STATUS_SUCCESS);
  EXPECT_EQ(transport->Open(u"\\\\?\\no#such#path", ks::GENERIC_READ, 0, &second),
            STATUS_OBJECT_NAME_NOT_FOUND);

  uint32_t bits = 0;
  ASSERT_EQ(win32::KsGetProperty(*transport, filter, kstest::kTestSet, kstest::kBitness, &bits),
            STATUS_SUCCESS);
  EXPECT_EQ(bits, GetParam() ? 32u : 64u);
  ASSERT_EQ(win32::KsSetProperty(*transport, filter, kstest::kTestSet, kstest::kValue,
                                 uint32_t(0xC0FFEE)),
            STATUS_SUCCESS);
  uint32_t value = 0;
  ASSERT_EQ(win32::KsGetProperty(*transport, filter, kstest::kTestSet, kstest::kValue, &value),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 0xC0FFEEu);
  // The size query and a short buffer answer as in-process.
  const ks::KsProperty record{kstest::kTestSet, kstest::kRecord, ks::KSPROPERTY_TYPE_GET};
  uint64_t bytes = 0;
  EXPECT_EQ(win32::KsProperty(*transport, filter, &record, sizeof record, nullptr, 0, &bytes),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(bytes, 16u);
  uint32_t answer[4] = {};
  EXPECT_EQ(win32::KsProperty(*transport, filter, &record, sizeof record, answer, 8, &bytes),
            STATUS_BUFFER_TOO_SMALL);
  // The same request with its data in shared memory.
  auto* shared = static_cast<uint32_t*>(transport->AllocateShared(16));
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(transport->UserAddress(shared + 1), 0u);
  ASSERT_EQ(win32::KsProperty(*transport, filter, &record, sizeof record, shared, 16, &bytes),
            STATUS_SUCCESS);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(shared[3], 4u);
  transport->FreeShared(shared);
  // Too large to carry in a message and not in shared memory.
  std::vector<uint8_t> large(win32::kernelhost::kMaxInline + 1);
  EXPECT_EQ(win32::KsProperty(*transport, filter, &record, sizeof record, large.data(),
                              uint32_t(large.size())),
            STATUS_INSUFFICIENT_RESOURCES);

  EXPECT_EQ(transport->Close(filter), STATUS_SUCCESS);
  EXPECT_EQ(transport->Close(filter), STATUS_INVALID_HANDLE);
  EXPECT_TRUE(Log().Saw("FilterClose"));
}

TEST_P(KernelHostServerTest, OverlappedRequestsCompleteLaterOrCancelledWithTheirEvent) {
  FilterClient opened;
  ASSERT_NO_FATAL_FAILURE(OpenFilterClient(&opened));
  SocketTransport* transport = opened.transport.get();
  win32::WdmPinClient& client = *opened.filter;
  win32::Overlapped& overlapped = opened.overlapped;
  const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
  uint32_t answer = 0;
  EXPECT_EQ(win32::KsProperty(*transport, client.FilterHandle(), &wait, sizeof wait, &answer, 4,
                              nullptr, &overlapped),
            STATUS_PENDING);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 20), STATUS_TIMEOUT);
  // Completed by another request: done by the time that one returns.
  ASSERT_EQ(win32::KsSetProperty(*transport, client.FilterHandle(), kstest::kTestSet,
                                 kstest::kComplete, uint32_t(7)),
            STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 0), STATUS_SUCCESS);
  EXPECT_EQ(overlapped.Internal, STATUS_SUCCESS);
  EXPECT_EQ(overlapped.InternalHigh, 4u);
  EXPECT_EQ(answer, 7u);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 0), STATUS_SUCCESS);  // manual reset: stays set
  ASSERT_EQ(transport->ResetEvent(overlapped.hEvent), STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 0), STATUS_TIMEOUT);

  EXPECT_EQ(win32::KsProperty(*transport, client.FilterHandle(), &wait, sizeof wait, &answer, 4,
                              nullptr, &overlapped),
            STATUS_PENDING);
  ASSERT_EQ(transport->Cancel(client.FilterHandle()), STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 0), STATUS_SUCCESS);
  EXPECT_EQ(overlapped.Internal, STATUS_CANCELLED);
  EXPECT_EQ(transport->Close(overlapped.hEvent), STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 0), STATUS_INVALID_HANDLE);
}

TEST_P(KernelHostServerTest, TheDriverSetsAClientEventThroughItsHandle) {
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  win32::WdmPinClient client(*transport);
  ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_AUDIO), STATUS_SUCCESS);
  Handle event = 0;
  ASSERT_EQ(transport->CreateEvent(false, false, &event), STATUS_SUCCESS);
  // A property handler that references the handle in the caller's process and sets it.
  ASSERT_EQ(win32::KsSetProperty(*transport, client.FilterHandle(), kstest::kTestSet,
                                 kstest::kSignal, uint64_t(event)),
            STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(event, kLongMs), STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(event, 0), STATUS_TIMEOUT);  // auto reset: one waiter took it

  // A Kernel Streaming event, raised at DISPATCH_LEVEL from outside any request.
  win32::KsEventRegistration registration;
  ASSERT_EQ(win32::KsEnableEvent(*transport, client.FilterHandle(), kstest::kTestSet,
                                 kstest::kTestEvent, event, &registration),
            STATUS_SUCCESS);
  {
    kernel::ScopedDispatchLevel raised;
    ks::GenerateEvents(Log().lastFilter, &kstest::kTestSet, kstest::kTestEvent);
  }
  EXPECT_EQ(transport->Wait(event, kLongMs), STATUS_SUCCESS);
  ASSERT_EQ(win32::KsDisableEvent(*transport, client.FilterHandle(), &registration),
            STATUS_SUCCESS);
  ks::GenerateEvents(Log().lastFilter, &kstest::kTestSet, kstest::kTestEvent);
  EXPECT_EQ(transport->Wait(event, 0), STATUS_TIMEOUT);
  // A user SetEvent needs no message.
  ASSERT_EQ(transport->SetEvent(event), STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(event, 0), STATUS_SUCCESS);
  EXPECT_EQ(transport->SetEvent(12345), STATUS_INVALID_HANDLE);
}

TEST_P(KernelHostServerTest, StreamsTheCountingStreamThroughBothPinsByteForByte) {
  Log().countingStreams = true;
  Log().sinkHoldsClones = false;
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  win32::WdmPinClient sink(*transport), source(*transport);
  for (auto [client, flow] :
       {std::pair{&sink, ks::KsPinDataFlow::In}, std::pair{&source, ks::KsPinDataFlow::Out}}) {
    ASSERT_EQ(client->OpenFilter(ks::KSCATEGORY_RENDER), STATUS_SUCCESS);
    uint32_t pinId = 0;
    ASSERT_EQ(client->FindStreamingPin(flow, &pinId), STATUS_SUCCESS);
    ASSERT_EQ(client->CreatePin(pinId, kstest::SinkFormat()), STATUS_SUCCESS);
    ASSERT_EQ(client->AllocateFrames(4, 100), STATUS_SUCCESS);
    ASSERT_EQ(client->SetState(ks::KsState::Run), STATUS_SUCCESS);
  }
  uint64_t sent = 0, received = 0, broken = 0;
  for (uint32_t n = 0; n < 40; ++n) {
    const uint32_t frame = n % 4;
    uint32_t used = 0;
    if (n >= 4) {
      ASSERT_EQ(sink.WaitFrame(frame, kLongMs), STATUS_SUCCESS);
      ASSERT_EQ(source.WaitFrame(frame, kLongMs, &used), STATUS_SUCCESS);
      for (uint32_t i = 0; i < used; ++i)
        broken += source.FrameData(frame)[i] != kstest::CountingByte(received + i);
      received += used;
    }
    for (uint32_t i = 0; i < 100; ++i) sink.FrameData(frame)[i] = kstest::CountingByte(sent + i);
    sent += 100;
    ASSERT_EQ(sink.QueueFrame(frame, 100), STATUS_SUCCESS);
    ASSERT_EQ(source.QueueFrame(frame, 0), STATUS_SUCCESS);
  }
  EXPECT_EQ(received, 3600u);
  EXPECT_EQ(broken, 0u);
  for (uint32_t frame = 0; frame < 4; ++frame)
    ASSERT_EQ(sink.WaitFrame(frame, kLongMs), STATUS_SUCCESS);
  uint32_t check[2] = {};
  ASSERT_EQ(win32::KsGetProperty(*transport, sink.FilterHandle(), kstest::kTestSet,
                                 kstest::kSinkCheck, &check),
            STATUS_SUCCESS);
  EXPECT_EQ(check[0], 4000u);
  EXPECT_EQ(check[1], 0u);
}

// A client that goes with handles open, a request pending and shared memory mapped is
// cleaned up as a process exit, and the server serves the next one.
TEST_P(KernelHostServerTest, AClientThatGoesIsCleanedUpAsAProcessExit) {
  {
    auto transport = Connect();
    ASSERT_NE(transport, nullptr);
    const Handle filter = OpenAudioFilter(*transport);
    ASSERT_NE(filter, 0u);
    win32::Overlapped overlapped;
    ASSERT_EQ(transport->CreateEvent(true, false, &overlapped.hEvent), STATUS_SUCCESS);
    const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
    void* answer = transport->AllocateShared(4);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(
        win32::KsProperty(*transport, filter, &wait, sizeof wait, answer, 4, nullptr, &overlapped),
        STATUS_PENDING);
    transport.reset();  // the process goes with all of it
    EXPECT_EQ(overlapped.Internal, STATUS_DEVICE_NOT_CONNECTED);
  }
  const HostConnection::Summary summary = Departed(1);
  EXPECT_EQ(summary.handlesClosed, 2u);  // the filter and the event
  EXPECT_EQ(summary.requestsCancelled, 1u);
  EXPECT_EQ(summary.sharedRegions, 1u);
  EXPECT_EQ(summary.lockedPages, 0u);
  EXPECT_FALSE(summary.malformed);
  EXPECT_TRUE(Log().Saw("FilterClose"));
  auto next = Connect();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size(), 1u);
}

// A request is served at the rank of the client's thread that made it, as it runs in its
// caller's thread on the platform the driver was written for: the ASIO driver's streaming
// thread never waits behind the machine's ordinary work, and an ordinary thread's request
// takes no rank. The connection's thread follows each change of rank, back to ordinary too,
// until it has served a rank: an ordinary request then runs in turn, just above ordinary.
TEST_P(KernelHostServerTest, EachRequestIsServedAtTheRankOfTheThreadThatMadeIt) {
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  const Handle filter = OpenAudioFilter(*transport);
  ASSERT_NE(filter, 0u);
  using kernel::ThreadRank;
  const std::optional<ThreadRank> kOrdinary;
  // An ordinary request runs ordinary until the connection has served a ranked one, and then
  // in turn with them, just above ordinary.
  struct Caller {
    std::optional<ThreadRank> rank;
    bool inTurn;
  };
  const Caller callers[] = {
      {kOrdinary, false}, {ThreadRank::Streaming, false}, {ThreadRank::Streaming, false},
      {kOrdinary, true},  {ThreadRank::Dispatch, false},  {ThreadRank::Streaming, false},
      {kOrdinary, true}};
  for (const Caller& caller : callers) {
    const char* const name = !caller.rank                            ? "ordinary"
                             : *caller.rank == ThreadRank::Streaming ? "streaming"
                                                                     : "dispatch";
    const auto served = ServedScheduling(*transport, filter, caller.rank);
    if (!served) GTEST_SKIP() << "this process may not use real-time scheduling";
    EXPECT_EQ(*served, caller.inTurn ? InTurn() : SchedulingOf(caller.rank)) << name;
  }
  EXPECT_EQ(transport->Close(filter), STATUS_SUCCESS);
}

// Between requests the connection's thread waits at the highest rank it has served: after
// the streaming thread's request an ordinary one runs in turn, below every rank, but the thread
// then waits for the next request at the streaming rank again, so the streaming thread's next
// request is not left to the ordinary scheduler's wake-up.
TEST_P(KernelHostServerTest, BetweenRequestsTheConnectionWaitsAtTheHighestRankItServed) {
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  const Handle filter = OpenAudioFilter(*transport);
  ASSERT_NE(filter, 0u);
  using kernel::ThreadRank;
  EXPECT_EQ(ConnectionWaitsAt(SchedulingOf(std::nullopt)), SchedulingOf(std::nullopt));
  const auto streaming = ServedScheduling(*transport, filter, ThreadRank::Streaming);
  if (!streaming) GTEST_SKIP() << "this process may not use real-time scheduling";
  const auto ordinary = ServedScheduling(*transport, filter, std::nullopt);
  ASSERT_TRUE(ordinary.has_value());
  EXPECT_EQ(*ordinary, InTurn()) << "an ordinary request runs in turn";
  EXPECT_EQ(ConnectionWaitsAt(SchedulingOf(ThreadRank::Streaming)), SchedulingOf(ThreadRank::Streaming));
  EXPECT_EQ(transport->Close(filter), STATUS_SUCCESS);
}

// The reply of an ordinary request goes out only once the connection's thread is back in the
// rank it waits at, whichever way the reply goes (at once, after the request's completions,
// or as a completion itself). The reply wakes the client's thread, which, at a rank, would
// run before a thread in turn got back to its wait, while the streaming thread's next request
// waited in the socket. The connection's thread reads its own scheduling just before it sends
// the reply.
TEST_P(KernelHostServerTest, AnOrdinaryRequestsReplyGoesOutFromTheRankTheConnectionWaitsAt) {
  struct Restore {
    ~Restore() { HostConnection::BeforeNextReplyForTest({}); }
  } restore;
  const int fd = Raw(true);
  uint64_t tag = 10;
  const auto enumerate = [&](std::optional<kernel::ThreadRank> rank) {
    return EnumeratePacket(++tag, rank);
  };
  ASSERT_EQ(RawCall(fd, enumerate(kernel::ThreadRank::Streaming)).first, STATUS_SUCCESS);
  const auto streaming = SchedulingOf(kernel::ThreadRank::Streaming);
  if (ConnectionWaitsAt(streaming) != streaming) {
    GTEST_SKIP() << "this process may not use real-time scheduling";
  }
  const ks::KsProperty property{kstest::kTestSet, kstest::kSchedule, ks::KSPROPERTY_TYPE_GET};
  const uint8_t data[8] = {};
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"an enumeration (answered at once)", enumerate(std::nullopt), STATUS_SUCCESS},
      {"a close of no handle (after its completions)",
       MessageWriter(MessageType::Close, ++tag).U64(0x7ff0).Finish(), STATUS_INVALID_HANDLE},
      {"a property of no handle (a completion)",
       PropertyPacket(++tag, 0x7ff0, property, win32::kernelhost::BufferMode::Inline, 8, 0, data),
       STATUS_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    const auto seen = SchedulingAtNextReply();
    EXPECT_EQ(RawCall(fd, c.packet).first, c.status) << c.what;
    EXPECT_EQ(Seen(seen->load()), streaming) << "as the reply to " << c.what << " went out";
  }
  close(fd);
}

// The end of a connection is ordinary work whatever it served before: the cleanup, which may
// wait seconds for the driver to give back the requests it cancels, neither holds the ranks'
// processor nor leaves the thread in a real-time priority. The last request before the end
// ran in turn; the exit's close of the filter and the cancelled request's reply both come
// from the cleanup.
TEST_P(KernelHostServerTest, TheEndOfAConnectionIsOrdinaryWorkWhateverItServed) {
  struct Restore {
    ~Restore() { HostConnection::BeforeNextReplyForTest({}); }
  } restore;
  std::shared_ptr<std::atomic<uint64_t>> seen;
  {
    auto transport = Connect();
    ASSERT_NE(transport, nullptr);
    const Handle filter = OpenAudioFilter(*transport);
    ASSERT_NE(filter, 0u);
    if (!ServedScheduling(*transport, filter, kernel::ThreadRank::Streaming)) {
      GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    win32::Overlapped overlapped;
    ASSERT_EQ(transport->CreateEvent(true, false, &overlapped.hEvent), STATUS_SUCCESS);
    const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
    uint32_t answer = 0;
    EXPECT_EQ(win32::KsProperty(*transport, filter, &wait, sizeof wait, &answer, sizeof answer,
                                nullptr, &overlapped),
              STATUS_PENDING);
    seen = SchedulingAtNextReply();
    transport.reset();
  }
  EXPECT_EQ(Departed(1).requestsCancelled, 1u);
  EXPECT_EQ(Seen(std::atomic_ref<uint64_t>(Log().filterCloseScheduling).load()),
            SchedulingOf(std::nullopt))
      << "as the exit closed the filter";
  EXPECT_EQ(Seen(seen->load()), SchedulingOf(std::nullopt))
      << "as the cancelled request's reply went out";
}

// The rank a request claims is the client's word: it is served only as far as the client's
// process could take that rank itself, a higher claim lowered to the highest rank within
// reach, or to ordinary.
TEST_P(KernelHostServerTest, AClaimedRankIsServedOnlyAsFarAsTheClientMayTakeItItself) {
  using kernel::ThreadRank;
  struct Case {
    int ceiling;  // the client's highest real-time priority
    std::optional<ThreadRank> claimed, served;
  };
  const Case cases[] = {
      {0, ThreadRank::Streaming, std::nullopt},
      {0, ThreadRank::Clock, std::nullopt},
      {kernel::kStreamingPriority, ThreadRank::Clock, ThreadRank::Streaming},
      {kernel::kStreamingPriority, ThreadRank::Streaming, ThreadRank::Streaming},
      {kernel::kDispatchPriority, ThreadRank::Clock, ThreadRank::Dispatch},
      {99, ThreadRank::Clock, ThreadRank::Clock},
  };
  for (const Case& c : cases) {
    server.Stop();
    int askedFor = 0;
    ASSERT_EQ(server.Start({socketPath, std::nullopt,
                            [&](int pid) {
                              askedFor = pid;
                              return c.ceiling;
                            }}),
              STATUS_SUCCESS);
    auto transport = Connect();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(askedFor, int(getpid()));  // the peer's pid, from the socket's credentials
    const Handle filter = OpenAudioFilter(*transport);
    ASSERT_NE(filter, 0u);
    const auto served = ServedScheduling(*transport, filter, c.claimed);
    if (!served) GTEST_SKIP() << "this process may not use real-time scheduling";
    EXPECT_EQ(*served, SchedulingOf(c.served))
        << "ceiling " << c.ceiling << ", claimed priority "
        << kernel::RealTimePriorityOf(*c.claimed);
    // An ordinary request then runs in turn only where a rank was served: a client that may
    // take none gets no real-time priority for its ordinary work either. Between requests,
    // after an ordinary one, it waits at the rank it served, never at the rank claimed beyond
    // the ceiling.
    const auto ordinary = ServedScheduling(*transport, filter, std::nullopt);
    ASSERT_TRUE(ordinary.has_value());
    EXPECT_EQ(*ordinary, c.served ? InTurn() : SchedulingOf(std::nullopt))
        << "ceiling " << c.ceiling;
    EXPECT_EQ(ConnectionWaitsAt(SchedulingOf(c.served)), SchedulingOf(c.served))
        << "ceiling " << c.ceiling << ", claimed priority "
        << kernel::RealTimePriorityOf(*c.claimed);
    EXPECT_EQ(transport->Close(filter), STATUS_SUCCESS);
  }
}

// The client's receiving thread hands each reply to the thread waiting for it: it is in the
// highest rank of any call made so far, and stays there (an ordinary call after a streaming
// one does not lower it), so a streaming thread's reply never waits for it to be raised.
TEST_P(KernelHostServerTest, RepliesAreReceivedAtTheHighestRankOfTheCallsMade) {
  FilterClient opened;
  ASSERT_NO_FATAL_FAILURE(OpenFilterClient(&opened));
  SocketTransport* transport = opened.transport.get();
  const Handle filter = opened.filter->FilterHandle();
  EXPECT_EQ(transport->ReceiverRank(), std::nullopt);
  void* answer = transport->AllocateShared(4);
  ASSERT_NE(answer, nullptr);
  bool entered = false;
  std::thread streaming([&] {
    entered = kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming);
    const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
    if (entered) {
      EXPECT_EQ(win32::KsProperty(*transport, filter, &wait, sizeof wait, answer, 4, nullptr,
                                  &opened.overlapped),
                STATUS_PENDING);
    }
  });
  streaming.join();
  if (!entered) GTEST_SKIP() << "this process may not use real-time scheduling";
  EXPECT_EQ(transport->ReceiverRank(), kernel::ThreadRank::Streaming);
  ASSERT_EQ(
      win32::KsSetProperty(*transport, filter, kstest::kTestSet, kstest::kComplete, uint32_t(7)),
      STATUS_SUCCESS);
  ASSERT_EQ(transport->Wait(opened.overlapped.hEvent, kLongMs), STATUS_SUCCESS);
  EXPECT_EQ(opened.overlapped.Internal, STATUS_SUCCESS);
  // Kept after the reply, and after an ordinary call.
  EXPECT_EQ(transport->ReceiverRank(), kernel::ThreadRank::Streaming);
  EXPECT_EQ(transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size(), 1u);
  EXPECT_EQ(transport->ReceiverRank(), kernel::ThreadRank::Streaming);
  transport->FreeShared(answer);
}

// A synchronous caller that finds nobody reading the socket takes its reply off it itself: no
// second thread has to be woken, and may be kept waiting, between the daemon's answer and the
// caller. A caller of a rank below the receiving thread's leaves the reading to it, so that a
// reply of a higher rank never waits for a thread of a lower one to be woken.
TEST_P(KernelHostServerTest, ACallerReadsItsOwnReplyUnlessItsRankIsBelowTheReceivers) {
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size(), 1u);
  }
  EXPECT_EQ(transport->RepliesHandedOver(), 0u);
  bool entered = false;
  std::thread streaming([&] {
    entered = kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming);
    if (entered) {
      EXPECT_EQ(transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size(), 1u);
    }
  });
  streaming.join();
  if (!entered) GTEST_SKIP() << "this process may not use real-time scheduling";
  EXPECT_EQ(transport->RepliesHandedOver(), 0u);  // the receiver raised, the caller read
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size(), 1u);
  }
  EXPECT_EQ(transport->RepliesHandedOver(), 5u);  // ordinary now, below the receiver
}

// Callers of every kind at once: synchronous ones on several threads (one in the streaming
// rank where the process may), overlapped ones completed by another request. Whoever reads
// the socket, every reply reaches its own caller and every overlapped request its event.
TEST_P(KernelHostServerTest, EveryReplyReachesItsCallerWhoeverReadsIt) {
  FilterClient opened;
  ASSERT_NO_FATAL_FAILURE(OpenFilterClient(&opened));
  SocketTransport* transport = opened.transport.get();
  const Handle filter = opened.filter->FilterHandle();
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      if (t == 0) (void)kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming);
      for (int i = 0; i < 200; ++i) {
        if (transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size() != 1) ++wrong;
      }
    });
  }
  const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
  for (uint32_t i = 1; i <= 100; ++i) {
    uint32_t answer = 0;
    ASSERT_EQ(win32::KsProperty(*transport, filter, &wait, sizeof wait, &answer, 4, nullptr,
                                &opened.overlapped),
              STATUS_PENDING);
    ASSERT_EQ(win32::KsSetProperty(*transport, filter, kstest::kTestSet, kstest::kComplete, i),
              STATUS_SUCCESS);
    ASSERT_EQ(transport->Wait(opened.overlapped.hEvent, kLongMs), STATUS_SUCCESS);
    EXPECT_EQ(opened.overlapped.Internal, STATUS_SUCCESS);
    EXPECT_EQ(answer, i);
    ASSERT_EQ(transport->ResetEvent(opened.overlapped.hEvent), STATUS_SUCCESS);
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Whether a thread may raise another depends on the thread: one that took its rank and then
// gave up CAP_SYS_NICE (no real-time limit to fall back on) may not raise the receiver to its
// clock rank, yet a streaming thread's call after it, which may, still raises the receiver.
TEST_P(KernelHostServerTest, AReceiverRaiseRefusedAtOneRankLeavesALowerOneToTake) {
  using kernel::ThreadRank;
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;  // lowering the soft limit is always allowed, and so is restoring it
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
  // A call from a thread in `rank`, which first gives up CAP_SYS_NICE (this thread only)
  // when `givesUpNice`; false when the thread could not do so.
  auto callFrom = [&](ThreadRank rank, bool givesUpNice) {
    bool done = false;
    std::thread caller([&] {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      done = kernel::EnterRealTimeRank(rank) && syscall(SYS_capget, &header, data) == 0;
      data[0].effective &= ~(1u << CAP_SYS_NICE);
      done = done && (!givesUpNice || syscall(SYS_capset, &header, data) == 0);
      if (done) {
        EXPECT_EQ(transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size(), 1u);
      }
    });
    caller.join();
    return done;
  };
  const bool clockCalled = callFrom(ThreadRank::Clock, true);
  const std::optional<ThreadRank> afterClock = transport->ReceiverRank();
  const bool streamingCalled = clockCalled && callFrom(ThreadRank::Streaming, false);
  const std::optional<ThreadRank> afterStreaming = transport->ReceiverRank();
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &saved), 0);
  if (!streamingCalled) GTEST_SKIP() << "this process may not use real-time scheduling";
  EXPECT_EQ(afterClock, std::nullopt);  // refused
  EXPECT_EQ(afterStreaming, ThreadRank::Streaming);
}

// Raw packets on a connection of their own: each malformed one gets an error and ends that
// connection only; a refused but well-formed one only gets its error.
TEST_P(KernelHostServerTest, MalformedMessagesCloseOnlyTheirConnection) {
  auto bystander = Connect();
  ASSERT_NE(bystander, nullptr);
  auto expectClosedWithError = [](int fd, const char* what) {
    uint8_t reply[64];
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    win32::kernelhost::Reply decoded;
    ASSERT_EQ(win32::kernelhost::DecodeReply(reply, got > 0 ? size_t(got) : 0, &decoded),
              STATUS_SUCCESS)
        << what;
    EXPECT_EQ(decoded.status, STATUS_INVALID_PARAMETER) << what;
    EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 0) << what;  // then the end
    close(fd);
  };
  struct Case {
    const char* what;
    bool hello;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> close4 = MessageWriter(MessageType::Close, 2).U64(4).Finish();
  const Case cases[] = {
      {"garbage", false, {1, 2, 3}},
      {"a request before hello", false, close4},
      {"a second hello", true, MessageWriter(MessageType::Hello, 2).U32(1).U32(64).Finish()},
      {"truncated", true, std::vector<uint8_t>(close4.begin(), close4.end() - 1)},
      {"a descriptor missing", true, MessageWriter(MessageType::MapShared, 2).U64(4096).Finish()},
  };
  for (const Case& c : cases) {
    const int fd = Raw(c.hello);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size())) << c.what;
    expectClosedWithError(fd, c.what);
  }
  // A descriptor beside a message that takes none.
  {
    const int fd = Raw(true);
    const int extra = memfd_create("extra", MFD_CLOEXEC);
    ASSERT_TRUE(win32::kernelhost::SendPacket(fd, close4, extra));
    close(extra);
    expectClosedWithError(fd, "an unexpected descriptor");
  }
  const size_t malformed = 6;
  for (size_t i = 1; i <= malformed; ++i) EXPECT_TRUE(Departed(i).malformed) << i;
  // The bystander never noticed.
  EXPECT_TRUE(bystander->Connected());
  Handle filter = 0;
  const auto paths = bystander->EnumerateInterfaces(ks::KSCATEGORY_AUDIO);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(bystander->Open(paths[0], ks::GENERIC_READ, ks::FILE_SHARE_READ, &filter),
            STATUS_SUCCESS);
  EXPECT_EQ(bystander->Close(filter), STATUS_SUCCESS);
}

// The executive records come from the process that serves the driver (here the test's own),
// on the steady clock, and asking for them leaves the connection serving.
TEST_P(KernelHostServerTest, TheExecutiveRecordsAreTheServingProcesss) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  // With the processor its driver threads were kept to: here one thread entered a rank.
  struct KeptForTest {
    KeptForTest() { kernel::KeepRanksToOneProcessorForTest(true); }
    ~KeptForTest() { kernel::KeepRanksToOneProcessorForTest(std::nullopt); }
  } kept;
  kernel::ForgetRanksProcessorForTest();
  bool ranked = false;
  std::thread([&ranked] {
    ranked = kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming);
    if (ranked) (void)kernel::LeaveRealTimeRank();
  }).join();
  win32::kernelhost::ExecutiveRecords records;
  ASSERT_EQ(client->ReadExecutiveRecords(&records), STATUS_SUCCESS);
  if (ranked) {
    EXPECT_GE(records.ranksProcessor, 0);
  }
  EXPECT_EQ(records.ranksProcessor, kernel::RanksProcessor());
  const auto stats = std::make_unique<kernel::ExecutiveStats>(kernel::Executive::Stats());
  EXPECT_EQ(records.stallThresholdNs, stats->hostStallThreshold * 100);
  EXPECT_EQ(records.stalls, stats->hostStalls);
  EXPECT_EQ(records.stallRecords.size(), stats->stallRecordsKept);
  EXPECT_EQ(records.longRoutines, stats->longRoutines);
  EXPECT_TRUE(client->Connected());
  EXPECT_EQ(client->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).size(), 1u);
}

// Copying the records holds the dispatcher lock every real-time thread of the driver takes,
// so a client asking in a loop must not get a copy each time: across every connection at
// most one per 250 ms, a request sooner answered only once its connection's thread has slept
// out the rest. On a clock of the test's own, which only the pacer's sleeps and the test move.
TEST_P(KernelHostServerTest, ExecutiveRecordsAreCopiedAtMostOncePerIntervalAcrossClients) {
  using std::chrono::milliseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  struct FakeTime {
    std::mutex lock;
    TimePoint now{std::chrono::hours(1)};
    std::vector<std::chrono::steady_clock::duration> slept;
    TimePoint answeredAt;  // when the last sleep ended, or the request found its turn free
  };
  auto time = std::make_shared<FakeTime>();
  RecordsPacer::UseForTest(
      [time] {
        std::lock_guard<std::mutex> guard(time->lock);
        return time->answeredAt = time->now;
      },
      [time](std::chrono::steady_clock::duration duration) {
        std::lock_guard<std::mutex> guard(time->lock);
        time->slept.push_back(duration);
        time->answeredAt = time->now += duration;
      });
  struct Restore {
    ~Restore() { RecordsPacer::UseForTest({}, {}); }
  } restore;
  auto first = Connect();
  auto second = Connect();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Each step: which client asks, how long after the last answer, and how long its
  // connection then sleeps before the copy.
  struct Step {
    const char* what;
    SocketTransport* client;
    milliseconds after;
    milliseconds sleeps;
  };
  const Step steps[] = {
      {"the first request", first.get(), milliseconds(0), milliseconds(0)},
      {"another client 100 ms later", second.get(), milliseconds(100), milliseconds(150)},
      {"the same client at once", second.get(), milliseconds(0), milliseconds(250)},
      {"a request 300 ms after the last copy", first.get(), milliseconds(300), milliseconds(0)},
  };
  TimePoint lastCopy{};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    TimePoint asked;
    {
      std::lock_guard<std::mutex> guard(time->lock);
      time->slept.clear();
      asked = time->now += step.after;
    }
    win32::kernelhost::ExecutiveRecords records;
    ASSERT_EQ(step.client->ReadExecutiveRecords(&records), STATUS_SUCCESS);
    std::lock_guard<std::mutex> guard(time->lock);
    if (step.sleeps.count() == 0) {
      EXPECT_TRUE(time->slept.empty());
    } else {
      ASSERT_EQ(time->slept.size(), 1u);
      EXPECT_EQ(time->slept[0], step.sleeps);
    }
    EXPECT_EQ(time->answeredAt, asked + step.sleeps);
    if (lastCopy != TimePoint{}) {
      EXPECT_GE(time->answeredAt - lastCopy, RecordsPacer::kInterval);
    }
    lastCopy = time->answeredAt;
  }
  EXPECT_TRUE(first->Connected());
  EXPECT_TRUE(second->Connected());
}

// The connection's thread stands in for the client's thread, which would call the driver
// itself: in a real-time rank, a wake it was kept from after a request came is one of the
// executive's stalls, so that a client's report can put a gap down to it. It is timed from
// when the request was sent, or from when the thread began to wait if it was busy then (a
// request queued behind another of its rank kept no ready thread waiting, one queued behind
// a lower rank's did). An ordinary thread's wake waits its turn by design and is not timed.
TEST_P(KernelHostServerTest, ALateWakeForARequestIsAStallOfTheDriversThreads) {
  using std::chrono::milliseconds;
  // The pacer's clock stands still, so the second of two requests for records sleeps, in a
  // sleep the test ends: the connection's thread is busy while the next request comes.
  struct Busy {
    std::mutex lock;
    std::condition_variable changed;
    bool asleep = false, released = false;
  };
  auto busy = std::make_shared<Busy>();
  RecordsPacer::UseForTest(
      [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); },
      [busy](std::chrono::steady_clock::duration) {
        std::unique_lock<std::mutex> held(busy->lock);
        busy->asleep = true;
        busy->changed.notify_all();
        busy->changed.wait(held, [&] { return busy->released; });
      });
  // A failure never leaves the connection's thread asleep for the server's stop to wait on.
  struct Restore {
    std::shared_ptr<Busy> busy;
    ~Restore() {
      {
        std::lock_guard<std::mutex> held(busy->lock);
        busy->released = true;
        busy->changed.notify_all();
      }
      RecordsPacer::UseForTest({}, {});
      HostConnection::HoldNextWakeForTest({});
      HostConnection::StepSystemClockAtNextWakeForTest({});
      HostConnection::AfterNextRequestForTest({});
    }
  } restore{busy};
  // Far longer than any stall the machine itself makes here, so that a stall of the executive's
  // own threads while the test runs is never taken for the held wake.
  constexpr milliseconds kHeld(300);
  kernel::ScopedRealTime realTime;  // stalls of 4 ms or more
  const int fd = Raw(true);
  uint64_t tag = 10;
  const auto enumerate = [&](std::optional<kernel::ThreadRank> rank) {
    return EnumeratePacket(++tag, rank);
  };
  // The thread's wait is timed from when it began, so the part begins with a call of its own:
  // the held wait then lies wholly within it.
  const auto heldCall = [&](std::optional<kernel::ThreadRank> rank) {
    return HeldStallsOf([&] {
      ASSERT_EQ(RawCall(fd, enumerate(rank)).first, STATUS_SUCCESS);
      HostConnection::HoldNextWakeForTest(kHeld);
      ASSERT_EQ(RawCall(fd, enumerate(rank)).first, STATUS_SUCCESS);
    });
  };
  size_t stalls = 0;
  ASSERT_NO_FATAL_FAILURE(stalls = heldCall(std::nullopt));
  EXPECT_EQ(stalls, 0u) << "an ordinary thread's late wake";

  ASSERT_EQ(RawCall(fd, enumerate(kernel::ThreadRank::Streaming)).first, STATUS_SUCCESS);
  const auto streaming = SchedulingOf(kernel::ThreadRank::Streaming);
  if (ConnectionWaitsAt(streaming) != streaming) {
    GTEST_SKIP() << "this process may not use real-time scheduling";
  }
  ASSERT_NO_FATAL_FAILURE(stalls = heldCall(kernel::ThreadRank::Streaming));
  EXPECT_EQ(stalls, 1u) << "a real-time thread's late wake";

  // The system clock steps on a minute while the thread waits (or the machine sleeps, which
  // the interrupt time does not count): the wake itself is on time, and the step is no stall.
  // Such a record would reach back past the held wake's and merge with it, moving its
  // begin; a stall the machine makes meanwhile begins after the request was sent.
  const auto stallBegins = [] {
    const auto stats = std::make_unique<kernel::ExecutiveStats>(kernel::Executive::Stats());
    std::vector<uint64_t> begins;
    for (size_t i = 0; i < stats->stallRecordsKept; ++i) begins.push_back(stats->stallRecords[i].begin);
    return begins;
  };
  const std::vector<uint64_t> beforeStep = stallBegins();
  ASSERT_FALSE(beforeStep.empty());
  HostConnection::StepSystemClockAtNextWakeForTest(std::chrono::seconds(10));
  const uint64_t sent = kernel::QueryInterruptTime();
  ASSERT_EQ(RawCall(fd, enumerate(kernel::ThreadRank::Streaming)).first, STATUS_SUCCESS);
  const std::vector<uint64_t> afterStep = stallBegins();
  ASSERT_GE(afterStep.size(), beforeStep.size());
  for (size_t i = 0; i < afterStep.size(); ++i) {
    if (i < beforeStep.size()) {
      EXPECT_EQ(afterStep[i], beforeStep[i]) << "a step of the system clock during the wait";
    } else {
      EXPECT_GE(afterStep[i], sent) << "a step of the system clock during the wait";
    }
  }

  // The thread is busy with a request for records, asleep in the pacer, when a real-time
  // thread's request comes, maybe after an ordinary one: behind a request of its own rank it
  // kept no ready thread waiting (an ordinary one just before it runs only briefly); behind
  // requests of a lower rank (ordinary ones, or a streaming one where the thread waits at the
  // dispatch rank) it waited for work its caller's own thread would not have waited for, and
  // that wait, from its send, is a stall.
  const auto records = [&](std::optional<kernel::ThreadRank> rank) {
    return MessageWriter(MessageType::ExecutiveRecords, ++tag)
        .Rank(win32::kernelhost::RankCode(rank))
        .Finish();
  };
  ASSERT_EQ(RawCall(fd, records(std::nullopt)).first, STATUS_SUCCESS);  // takes the pacer's turn
  // The last case first raises the rank the thread waits at to the dispatch rank: the
  // streaming rank is then below it.
  using kernel::ThreadRank;
  struct Case {
    std::optional<ThreadRank> busy;  // the rank of the request the thread is busy with
    bool ordinaryBefore;             // an ordinary request queued before the one timed
    ThreadRank queued;               // the rank of the one timed
    size_t stalls;
    const char* what;
  };
  const Case cases[] = {
      {ThreadRank::Streaming, false, ThreadRank::Streaming, 0, "behind a request of its own rank"},
      {std::nullopt, false, ThreadRank::Streaming, 1, "behind an ordinary request"},
      {ThreadRank::Streaming, true, ThreadRank::Streaming, 0,
       "behind one of its own rank and a short ordinary one"},
      {std::nullopt, true, ThreadRank::Streaming, 1, "behind two ordinary requests"},
      {ThreadRank::Streaming, false, ThreadRank::Dispatch, 1, "behind a streaming request"},
  };
  std::vector<uint8_t> bytes(win32::kernelhost::kMaxMessage);
  const auto replies = [&](int count) {
    for (int reply = 0; reply < count; ++reply) {
      const ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
      win32::kernelhost::Reply decoded;
      ASSERT_GT(got, 0);
      ASSERT_EQ(win32::kernelhost::DecodeReply(bytes.data(), size_t(got), &decoded),
                STATUS_SUCCESS);
      EXPECT_EQ(decoded.status, STATUS_SUCCESS);
    }
  };
  for (const Case& c : cases) {
    if (c.queued == ThreadRank::Dispatch) {
      ASSERT_EQ(RawCall(fd, enumerate(ThreadRank::Dispatch)).first, STATUS_SUCCESS);
      const auto dispatch = SchedulingOf(ThreadRank::Dispatch);
      if (ConnectionWaitsAt(dispatch) != dispatch) continue;  // this process may not go so high
    }
    const auto heldCase = [&] {
      {
        std::lock_guard<std::mutex> held(busy->lock);
        busy->asleep = busy->released = false;
      }
      ASSERT_TRUE(win32::kernelhost::SendPacket(fd, records(c.busy)));
      {
        std::unique_lock<std::mutex> held(busy->lock);
        ASSERT_TRUE(busy->changed.wait_for(held, std::chrono::milliseconds(kLongMs),
                                           [&] { return busy->asleep; }));
      }
      if (c.ordinaryBefore) {
        ASSERT_TRUE(win32::kernelhost::SendPacket(fd, enumerate(std::nullopt)));
      }
      ASSERT_TRUE(win32::kernelhost::SendPacket(fd, enumerate(c.queued)));
      std::this_thread::sleep_for(kHeld);
      {
        std::lock_guard<std::mutex> held(busy->lock);
        busy->released = true;
        busy->changed.notify_all();
      }
      replies(c.ordinaryBefore ? 3 : 2);
    };
    ASSERT_NO_FATAL_FAILURE(stalls = HeldStallsOf(heldCase));
    EXPECT_EQ(stalls, c.stalls) << "a request that came " << c.what;
  }

  // Once an ordinary request's reply has gone out, the thread is back in its waiting rank: a
  // request sent after that waits for no lower rank's work, however long the machine then
  // keeps the thread from its wait (which its own wake's timing does not count either). The
  // gate opens at the latest when the test ends, so that a failure never leaves the thread
  // parked for the server's stop to wait on.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool parked = false, open = false;
    void Open() {
      std::lock_guard<std::mutex> held(lock);
      open = true;
      changed.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->Open(); }
  } opener{gate};
  HostConnection::AfterNextRequestForTest([gate] {
    std::unique_lock<std::mutex> held(gate->lock);
    gate->parked = true;
    gate->changed.notify_all();
    gate->changed.wait(held, [&] { return gate->open; });
  });
  ASSERT_EQ(RawCall(fd, enumerate(std::nullopt)).first, STATUS_SUCCESS);
  {
    std::unique_lock<std::mutex> held(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(held, std::chrono::milliseconds(kLongMs),
                                       [&] { return gate->parked; }));
  }
  const uint64_t sentAfter = kernel::QueryInterruptTime();
  ASSERT_TRUE(win32::kernelhost::SendPacket(fd, enumerate(kernel::ThreadRank::Streaming)));
  std::this_thread::sleep_for(kHeld);
  gate->Open();
  replies(1);
  EXPECT_EQ(HeldStallsSince(sentAfter), 0u) << "a request sent after an ordinary one's reply";
  close(fd);
}

// Through the daemon the ASIO driver's streaming thread waits in the client for an event the
// driver sets in the daemon, and for the replies of its requests. Its wakes are timed from the
// set and from the reply's send, as the executive times the same thread's wake in process: a
// real-time pacing thread kept from running then is a stall of the driver's threads, recorded
// by the daemon once the client's next request comes.
TEST_P(KernelHostServerTest, AStreamingThreadsLateWakeForTheDriversSignalIsAStallOfItsThreads) {
  using std::chrono::milliseconds;
  constexpr milliseconds kHeld(300);  // far longer than the machine's own stalls here
  struct Restore {
    ~Restore() { SocketTransport::HoldNextWakeForTest({}); }
  } restore;
  kernel::ScopedRealTime realTime;  // stalls of 4 ms or more
  auto transport = Connect();
  ASSERT_NE(transport, nullptr);
  ASSERT_TRUE(transport->TimesWakes());
  win32::WdmPinClient client(*transport);
  ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_AUDIO), STATUS_SUCCESS);
  Handle event = 0;
  ASSERT_EQ(transport->CreateEvent(false, false, &event), STATUS_SUCCESS);
  win32::KsEventRegistration registration;
  ASSERT_EQ(win32::KsEnableEvent(*transport, client.FilterHandle(), kstest::kTestSet,
                                 kstest::kTestEvent, event, &registration),
            STATUS_SUCCESS);
  // A pacing thread waits for the event, in the streaming rank or not; `set` signals it while
  // it waits (as far as the test can tell: a thread that comes to it set waited for nothing,
  // and is timed from its wait).
  const auto paced = [&](bool realTime, milliseconds hold, const std::function<void()>& set) {
    enum { kStarting, kWaiting, kRefused };
    std::atomic<int> state{kStarting};
    SocketTransport::HoldNextWakeForTest(hold);
    std::thread waiter([&] {
      if (realTime && !kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming)) {
        state = kRefused;
        return;
      }
      transport->BeginPacing();
      state = kWaiting;
      EXPECT_EQ(transport->Wait(event, kLongMs), STATUS_SUCCESS);
      transport->EndPacing();
    });
    while (state.load() == kStarting) std::this_thread::yield();
    if (state.load() == kWaiting) {
      std::this_thread::sleep_for(milliseconds(20));  // in its wait by now
      set();
    }
    waiter.join();
    return state.load() == kWaiting;
  };
  const auto driverSets = [&] {
    kernel::ScopedDispatchLevel raised;
    ks::GenerateEvents(Log().lastFilter, &kstest::kTestSet, kstest::kTestEvent);
  };
  // The late wakes are taken with the client's next request.
  const auto nextRequest = [&] {
    ASSERT_EQ(transport->Wait(event, 0), STATUS_TIMEOUT);
    ASSERT_FALSE(transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).empty());
  };

  uint64_t from = kernel::QueryInterruptTime();
  ASSERT_TRUE(paced(false, kHeld, driverSets));
  nextRequest();
  EXPECT_EQ(HeldStallsSince(from), 0u) << "an ordinary thread's late wake";

  from = kernel::QueryInterruptTime();
  if (!paced(true, kHeld, driverSets)) GTEST_SKIP() << "this process may not use real-time scheduling";
  nextRequest();
  EXPECT_EQ(HeldStallsSince(from), 1u) << "a real-time pacing thread's late wake";

  // Its wake for the reply it reads itself is timed from the reply's send (on the system
  // clock, which the socket stamps it with).
  const auto heldReply = [&] {
    std::thread caller([&] {
      ASSERT_TRUE(kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming));
      transport->BeginPacing();
      SocketTransport::HoldNextWakeForTest(kHeld);
      EXPECT_FALSE(transport->EnumerateInterfaces(ks::KSCATEGORY_AUDIO).empty());
      transport->EndPacing();
    });
    caller.join();
    nextRequest();
  };
  size_t stalls = 0;
  ASSERT_NO_FATAL_FAILURE(stalls = HeldStallsOf(heldReply));
  EXPECT_EQ(stalls, 1u) << "a real-time pacing thread's late wake for its reply";

  // The client's own set, from another thread 400 ms into the wait: the thread was ready from
  // that set, not from the start of its wait.
  from = kernel::QueryInterruptTime();
  ASSERT_TRUE(paced(true, milliseconds(0), [&] {
    std::this_thread::sleep_for(milliseconds(380));
    ASSERT_EQ(transport->SetEvent(event), STATUS_SUCCESS);
  }));
  nextRequest();
  EXPECT_EQ(HeldStallsSince(from), 0u) << "a wake on time for the client's own set";

  // The driver's set 300 ms before the thread comes to its wait: the thread waited for
  // nothing, and is timed from when it began to wait, not from the set.
  from = kernel::QueryInterruptTime();
  driverSets();
  std::this_thread::sleep_for(kHeld);
  ASSERT_TRUE(paced(true, milliseconds(0), [] {}));
  nextRequest();
  EXPECT_EQ(HeldStallsSince(from), 0u) << "a wake for an event set before the wait began";

  ASSERT_EQ(win32::KsDisableEvent(*transport, client.FilterHandle(), &registration),
            STATUS_SUCCESS);
}

// The wake page is the client's to write: the daemon takes a late wake only once its writer
// marked it whole, and only one that lies within the connection's life and ended before it was
// read. A wake slot needs a page (one past the page is malformed, as the decoder's test shows).
TEST_P(KernelHostServerTest, TheDaemonTakesOnlyWholeLateWakesWithinTheConnectionsLife) {
  using std::chrono::milliseconds;
  kernel::ScopedRealTime realTime;  // stalls of 4 ms or more
  const auto steadyNs = [] {
    return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
  };
  // A connection of the first version has no page: a wake slot is refused.
  const int plain = Raw(true);
  EXPECT_EQ(RawCall(plain,
                    MessageWriter(MessageType::CreateEvent, 2).U8(0).U8(0).U16(0).U32(1).Finish(),
                    eventfd(0, EFD_CLOEXEC))
                .first,
            STATUS_INVALID_PARAMETER);
  close(plain);

  // A connection that begins 400 ms into real time, so that a record from before it still
  // lies in the executive's time.
  std::this_thread::sleep_for(milliseconds(400));
  const int64_t beforeNs = steadyNs();
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int memory = memfd_create("wake", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(ftruncate(memory, win32::kernelhost::kWakePageBytes), 0);
  ASSERT_EQ(fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  void* mapped = mmap(nullptr, win32::kernelhost::kWakePageBytes, PROT_READ | PROT_WRITE,
                      MAP_SHARED, memory, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* page = static_cast<win32::kernelhost::WakePage*>(mapped);
  ASSERT_EQ(RawCall(fd,
                    MessageWriter(MessageType::Hello, 1)
                        .U32(win32::kernelhost::kProtocolVersion)
                        .U32(64)
                        .Finish(),
                    memory)
                .first,
            STATUS_SUCCESS);
  close(memory);
  uint64_t tag = 10;
  // Late wakes of 300 ms need a connection that old.
  std::this_thread::sleep_for(milliseconds(400));

  const auto write = [&](uint64_t n, uint64_t mark, int64_t readyNs, int64_t wokeNs) {
    win32::kernelhost::WakePage::LateWake& record =
        page->lateWakes[n % win32::kernelhost::kLateWakeRecords];
    record.readyNs.store(uint64_t(readyNs));
    record.wokeNs.store(uint64_t(wokeNs));
    record.mark.store(mark);
    page->written.store(std::max(page->written.load(), n + 1));
  };
  // Whether, after the client's next request, a stall record covers the 100 ms before the
  // last 50 ms up to `endNs` (steady clock): a record the daemon took there, alone or merged
  // with one before it (records that overlap merge). Only a stall of the machine as long and
  // at that very time would cover it too.
  const int64_t interruptLessSteadyNs = kernel::InterruptLessSteadyNs();
  const auto coveredAfterRequest = [&](int64_t endNs) {
    EXPECT_EQ(RawCall(fd, MessageWriter(MessageType::Enumerate, ++tag)
                              .Bytes(&ks::KSCATEGORY_AUDIO, sizeof ks::KSCATEGORY_AUDIO)
                              .Finish())
                  .first,
              STATUS_SUCCESS);
    const uint64_t to = uint64_t(endNs - 50'000'000 + interruptLessSteadyNs) / 100;
    const uint64_t from = to - 1'000'000;
    const auto stats = std::make_unique<kernel::ExecutiveStats>(kernel::Executive::Stats());
    for (size_t i = 0; i < stats->stallRecordsKept; ++i) {
      if (stats->stallRecords[i].begin <= from && stats->stallRecords[i].end >= to) return true;
    }
    return false;
  };
  // Refused first: one taken would merge into a record taken before it and hide there.
  struct Case {
    const char* what;
    int64_t readyNs, wokeNs;
  };
  int64_t nowNs = steadyNs();
  const Case refused[] = {
      {"begun before the connection", beforeNs - 300'000'000, beforeNs + 10'000'000},
      {"ending before it begins", nowNs - 20'000'000, nowNs - 320'000'000},
  };
  uint64_t n = 0;
  for (const Case& c : refused) {
    write(n, 2 * n + 2, c.readyNs, c.wokeNs);
    EXPECT_FALSE(coveredAfterRequest(c.wokeNs)) << c.what;
    ++n;
  }
  nowNs = steadyNs();
  write(n, 2 * n + 1, nowNs - 320'000'000, nowNs - 20'000'000);  // still being written
  EXPECT_FALSE(coveredAfterRequest(nowNs - 20'000'000)) << "a record not yet whole";
  page->lateWakes[n].mark.store(2 * n + 2);
  EXPECT_TRUE(coveredAfterRequest(nowNs - 20'000'000)) << "the record once whole";
  // A whole record further behind the count than the ring holds is not looked at: its slot
  // belongs to a later number by then.
  std::this_thread::sleep_for(milliseconds(400));  // apart from the record taken above
  ++n;
  nowNs = steadyNs();
  write(n, 2 * n + 2, nowNs - 320'000'000, nowNs - 20'000'000);
  page->written.store(n + 1 + win32::kernelhost::kLateWakeRecords);
  EXPECT_FALSE(coveredAfterRequest(nowNs - 20'000'000)) << "a record the ring no longer holds";
  // A count far ahead of the records written: only the last records kept are looked at, and
  // the connection goes on.
  page->written.store(uint64_t(1) << 62);
  EXPECT_EQ(RawCall(fd, MessageWriter(MessageType::Enumerate, ++tag)
                            .Bytes(&ks::KSCATEGORY_AUDIO, sizeof ks::KSCATEGORY_AUDIO)
                            .Finish())
                .first,
            STATUS_SUCCESS);
  munmap(mapped, win32::kernelhost::kWakePageBytes);
  close(fd);
}

// Shared memory the client could shrink under the driver is refused, without ending the
// connection.
TEST_P(KernelHostServerTest, SharedMemoryMustBeSealedAgainstShrinking) {
  const int fd = Raw(true);
  uint8_t reply[64];
  const int memory = memfd_create("unsealed", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(memory, 4096), 0);
  const std::vector<uint8_t> map = MessageWriter(MessageType::MapShared, 2).U64(4096).Finish();
  ASSERT_TRUE(win32::kernelhost::SendPacket(fd, map, memory));
  close(memory);
  const ssize_t got = recv(fd, reply, sizeof reply, 0);
  win32::kernelhost::Reply decoded;
  ASSERT_EQ(win32::kernelhost::DecodeReply(reply, got > 0 ? size_t(got) : 0, &decoded),
            STATUS_SUCCESS);
  EXPECT_EQ(decoded.tag, 2u);
  EXPECT_EQ(decoded.status, STATUS_INVALID_PARAMETER);
  const std::vector<uint8_t> enumerate =
      MessageWriter(MessageType::Enumerate, 3).Bytes(&ks::KSCATEGORY_AUDIO, 16).Finish();
  ASSERT_EQ(send(fd, enumerate.data(), enumerate.size(), 0), ssize_t(enumerate.size()));
  ASSERT_GT(recv(fd, reply, sizeof reply, 0), 0);  // still served
  close(fd);
}

// The mappings of clients' shared memory in this process: the daemon's and, while a client
// of this process holds the memory, the client's own.
size_t SharedMappings() {
  FILE* maps = fopen("/proc/self/maps", "r");
  size_t count = 0;
  char line[512];
  while (maps != nullptr && fgets(line, sizeof line, maps) != nullptr)
    count += strstr(line, "kernelhost-shared") != nullptr;
  if (maps != nullptr) fclose(maps);
  return count;
}

// A driver completing a request writes its answer into the client's memory on its own thread
// (a DPC), between finding the memory and the copy: memory the client lets go of meanwhile
// stays mapped in the daemon until no request of the client is out, not only while pages
// are locked.
TEST_P(KernelHostServerTest, SharedMemoryTheClientFreesStaysMappedWhileItsRequestsAreOut) {
  const size_t before = SharedMappings();
  FilterClient opened;
  ASSERT_NO_FATAL_FAILURE(OpenFilterClient(&opened));
  SocketTransport* transport = opened.transport.get();
  win32::WdmPinClient& client = *opened.filter;
  win32::Overlapped& overlapped = opened.overlapped;
  auto* answer = static_cast<uint32_t*>(transport->AllocateShared(4));
  void* other = transport->AllocateShared(4096);
  ASSERT_NE(answer, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(SharedMappings(), before + 4);  // each the client's and the daemon's
  const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
  ASSERT_EQ(win32::KsProperty(*transport, client.FilterHandle(), &wait, sizeof wait, answer, 4,
                              nullptr, &overlapped),
            STATUS_PENDING);
  const uint64_t otherAddress = transport->UserAddress(other);
  transport->FreeShared(other);
  EXPECT_EQ(SharedMappings(), before + 3);  // the daemon's copy stays while the wait is out
  // Nor is its address given again meanwhile: a request still out that named it would write
  // into whatever came to lie there (a buffer another request carried).
  void* again = transport->AllocateShared(4096);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(transport->UserAddress(again), otherAddress);
  transport->FreeShared(again);
  ASSERT_EQ(win32::KsSetProperty(*transport, client.FilterHandle(), kstest::kTestSet,
                                 kstest::kComplete, uint32_t(7)),
            STATUS_SUCCESS);
  ASSERT_EQ(transport->Wait(overlapped.hEvent, kLongMs), STATUS_SUCCESS);
  EXPECT_EQ(*answer, 7u);
  transport->FreeShared(answer);
  EXPECT_EQ(SharedMappings(), before);
  void* last = transport->AllocateShared(4096);  // with nothing out, the address serves again
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(transport->UserAddress(last), otherAddress - 0x20000);
  transport->FreeShared(last);
}

// The driver sets a client's event on its own threads (a DPC, a timer, another client's
// request): what a client sends for an event must be an eventfd, which the daemon makes
// non-blocking, so that no client can make a Set wait on it.
TEST_P(KernelHostServerTest, AnEventIsAnEventfdThatNoSetWaitsOn) {
  const int fd = Raw(true);
  const std::vector<uint8_t> createEvent =
      MessageWriter(MessageType::CreateEvent, 2).U8(0).U8(0).U16(0).U32(0).Finish();
  // A pipe whose buffer is full, a socket nobody reads, a file: refused, the connection stays.
  int pipeEnds[2], socketEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
  const std::vector<uint8_t> block(4096, 0);
  while (write(pipeEnds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, 0), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socketEnds), 0);
  const int file = memfd_create("file", MFD_CLOEXEC);
  for (const int refused : {pipeEnds[1], socketEnds[0], file}) {
    EXPECT_EQ(RawCall(fd, createEvent, refused).first, STATUS_INVALID_PARAMETER) << refused;
  }
  for (const int descriptor : {pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1], file})
    close(descriptor);

  // An eventfd the client left blocking, its counter as full as it can be.
  const int event = eventfd(0, EFD_CLOEXEC);
  const uint64_t fullest = 0xFFFFFFFFFFFFFFFEull;
  ASSERT_EQ(write(event, &fullest, sizeof fullest), ssize_t(sizeof fullest));
  const auto [created, handle] = RawCall(fd, createEvent, event);
  ASSERT_EQ(created, STATUS_SUCCESS);
  ASSERT_NE(fcntl(event, F_GETFL) & O_NONBLOCK, 0);  // one open file, shared with the daemon
  // The driver sets it: the request still answers, and the event stays signalled.
  const uint64_t filter = RawOpenFilter(fd, 3);
  const ks::KsProperty signal{kstest::kTestSet, kstest::kSignal, ks::KSPROPERTY_TYPE_SET};
  EXPECT_EQ(RawCall(fd, PropertyPacket(4, filter, signal, win32::kernelhost::BufferMode::Inline,
                                       sizeof handle, 0, &handle))
                .first,
            STATUS_SUCCESS);
  uint64_t count = 0;
  EXPECT_EQ(read(event, &count, sizeof count), ssize_t(sizeof count));
  EXPECT_EQ(count, fullest);
  close(event);
  close(fd);
}

// A buffer a message carries is copied into the daemon for its own request alone, the copy
// freed when that request completes: no other request may reach it, neither as a buffer of
// its own nor through an address in a record (a frame's data), which would leave the driver
// with memory freed under it.
TEST_P(KernelHostServerTest, ACopyOfACarriedBufferServesOnlyItsOwnRequest) {
  using win32::kernelhost::BufferMode;
  const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
  // Named as shared memory by a raw client: a wait's answer, copied as the process's second
  // region (its property is the first; each region is followed by a granule's gap).
  {
    const int fd = Raw(true);
    const uint64_t filter = RawOpenFilter(fd, 2);
    const uint32_t zero = 0;
    ASSERT_TRUE(win32::kernelhost::SendPacket(
        fd, PropertyPacket(3, filter, wait, BufferMode::Inline, 4, 0, &zero)));
    const uint64_t copy = 0x100000000ull + 0x20000;
    const ks::KsProperty value{kstest::kTestSet, kstest::kValue, ks::KSPROPERTY_TYPE_GET};
    EXPECT_EQ(RawCall(fd, PropertyPacket(4, filter, value, BufferMode::Shared, 4, copy)).first,
              STATUS_ACCESS_VIOLATION);
    close(fd);
  }
  // Named as a frame's data, in a header in shared memory (the process's first region): the
  // frame is refused instead of locking the copy.
  FilterClient opened;
  ASSERT_NO_FATAL_FAILURE(OpenFilterClient(&opened));
  SocketTransport& transport = *opened.transport;
  win32::WdmPinClient sink(transport);
  ASSERT_EQ(sink.OpenFilter(ks::KSCATEGORY_RENDER), STATUS_SUCCESS);
  uint32_t pinId = 0;
  ASSERT_EQ(sink.FindStreamingPin(ks::KsPinDataFlow::In, &pinId), STATUS_SUCCESS);
  ASSERT_EQ(sink.CreatePin(pinId, kstest::SinkFormat()), STATUS_SUCCESS);
  ASSERT_EQ(sink.SetState(ks::KsState::Acquire), STATUS_SUCCESS);  // frames wait in the queue
  void* header = transport.AllocateShared(sizeof(ks::KsStreamHeader64));
  ASSERT_NE(header, nullptr);
  const uint64_t base = GetParam() ? 0x10000 : 0x100000000ull;
  ASSERT_EQ(transport.UserAddress(header), base);
  uint32_t answer[64] = {};
  EXPECT_EQ(win32::KsProperty(transport, opened.filter->FilterHandle(), &wait, sizeof wait,
                              answer, sizeof answer, nullptr, &opened.overlapped),
            STATUS_PENDING);
  const uint64_t copy = base + 2 * 0x20000;
  uint32_t headerSize;
  if (GetParam()) {
    ks::KsStreamHeader32 frame{};
    frame.Size = headerSize = sizeof frame;
    frame.FrameExtent = frame.DataUsed = sizeof answer;
    frame.Data = uint32_t(copy);
    memcpy(header, &frame, sizeof frame);
  } else {
    ks::KsStreamHeader64 frame{};
    frame.Size = headerSize = sizeof frame;
    frame.FrameExtent = frame.DataUsed = sizeof answer;
    frame.Data = copy;
    memcpy(header, &frame, sizeof frame);
  }
  win32::Overlapped written;
  ASSERT_EQ(transport.CreateEvent(true, false, &written.hEvent), STATUS_SUCCESS);
  const win32::IoRequest write{ks::IOCTL_KS_WRITE_STREAM, {}, {header, headerSize}};
  EXPECT_EQ(transport.Submit(sink.PinHandle(), write, &written, nullptr), STATUS_PENDING);
  ASSERT_EQ(transport.Wait(written.hEvent, kLongMs), STATUS_SUCCESS);
  EXPECT_EQ(written.Internal, STATUS_ACCESS_VIOLATION);
  sink.Close();
  transport.FreeShared(header);
}

// The same program code reaches the driver through the daemon when the environment names
// its socket, and through the kernel host in the program otherwise.
TEST_P(KernelHostServerTest, TheEnvironmentChoosesTheTransport) {
  std::vector<std::unique_ptr<win32::IDeviceIoTransport>> transports;
  for (const bool remote : {true, false}) {
    if (remote) {
      setenv(SocketTransport::kSocketVariable, socketPath.c_str(), 1);
    } else {
      unsetenv(SocketTransport::kSocketVariable);
    }
    std::unique_ptr<win32::IDeviceIoTransport>& transport = transports.emplace_back();
    ASSERT_EQ(win32::OpenDeviceIo(&transport, GetParam()), STATUS_SUCCESS);
    EXPECT_EQ(server.Connections(), 1u);  // the first one's, whichever way the second went
    win32::WdmPinClient client(*transport);
    ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_AUDIO), STATUS_SUCCESS);
    uint32_t bits = 0;
    ASSERT_EQ(win32::KsGetProperty(*transport, client.FilterHandle(), kstest::kTestSet,
                                   kstest::kBitness, &bits),
              STATUS_SUCCESS);
    EXPECT_EQ(bits, GetParam() ? 32u : 64u);
  }
  setenv(SocketTransport::kSocketVariable, (socketPath + ".none").c_str(), 1);
  std::unique_ptr<win32::IDeviceIoTransport> transport;
  EXPECT_EQ(win32::OpenDeviceIo(&transport), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(transport, nullptr);
  unsetenv(SocketTransport::kSocketVariable);
}

INSTANTIATE_TEST_SUITE_P(Bitness, KernelHostServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bits32" : "Bits64"; });

}  // namespace
}  // namespace kernelhost
