// The socket transport's readers against a scripted daemon: the test reads each request as it
// arrives and answers when it chooses, so which thread reads which reply, and what a caller
// sees when the connection ends, follow from the order of the script and not from timing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/RealTimeRule.h"
#include "platform/win32/KernelHostProtocol.h"
#include "platform/win32/SocketTransport.h"

namespace kernelhost {
namespace {

using win32::SocketTransport;
using win32::kernelhost::MessageType;
using win32::kernelhost::MessageWriter;

constexpr uint32_t kLongMs = 10'000;  // waits that succeed; only a failure waits this long

// A daemon's listening socket at `path`, as a scripted daemon makes it (-1 when it cannot).
int Listen(const std::string& path, int backlog) {
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, backlog) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// A daemon of one connection that the test drives by hand, with a transport connected to it.
class ScriptedDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/scripted-daemon-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
    const std::string path = m_folder + "/daemon.sock";
    m_listener = Listen(path, 1);
    ASSERT_GE(m_listener, 0);
    NTSTATUS connected = STATUS_UNSUCCESSFUL;
    std::thread connector([&] { connected = SocketTransport::Connect(path, &transport, false); });
    m_peer = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(m_peer, 0);
    Answer(NextRequest(), STATUS_SUCCESS, 1);  // the hello: process 1
    connector.join();
    ASSERT_EQ(connected, STATUS_SUCCESS);
  }
  void TearDown() override {
    transport.reset();
    if (m_peer >= 0) close(m_peer);
    close(m_listener);
    std::filesystem::remove_all(m_folder);
  }

  // The tag of the next request the client sends; by then its sender has chosen whether it
  // reads its own reply.
  uint64_t NextRequest() {
    std::vector<uint8_t> bytes(win32::kernelhost::kMaxMessage);
    const ssize_t got = recv(m_peer, bytes.data(), bytes.size(), 0);
    EXPECT_GE(got, ssize_t(sizeof(win32::kernelhost::MessageHeader)));
    win32::kernelhost::MessageHeader header{};
    if (got >= ssize_t(sizeof header)) memcpy(&header, bytes.data(), sizeof header);
    return header.tag;
  }
  void Answer(uint64_t tag, NTSTATUS status, uint64_t value = 0) {
    MessageWriter writer(MessageType::Reply, tag);
    writer.U32(uint32_t(status)).U32(0).U64(value);
    ASSERT_TRUE(win32::kernelhost::SendPacket(m_peer, writer.Finish()));
  }
  // Makes an event, which the daemon names `handle`.
  win32::Handle MakeEvent(win32::Handle handle) {
    win32::Handle event = 0;
    std::thread maker([&] { EXPECT_EQ(transport->CreateEvent(true, false, &event), STATUS_SUCCESS); });
    Answer(NextRequest(), STATUS_SUCCESS, handle);
    maker.join();
    return event;
  }
  // The next request decoded, with the descriptor it carried (-1: none; the caller's then).
  win32::kernelhost::Request NextDecoded(int* descriptor, std::vector<uint8_t>* bytes) {
    bytes->assign(win32::kernelhost::kMaxMessage, 0);
    iovec io{bytes->data(), bytes->size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(m_peer, &message, MSG_CMSG_CLOEXEC);
    *descriptor = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
        memcpy(descriptor, CMSG_DATA(header), sizeof(int));
    }
    win32::kernelhost::Request request;
    EXPECT_GT(got, 0);
    if (got > 0) {
      EXPECT_EQ(win32::kernelhost::DecodeRequest(bytes->data(), size_t(got), &request), STATUS_SUCCESS);
    }
    return request;
  }
  // The transport's next connection, once it dials again (the listener keeps its place).
  void AcceptAgain() {
    if (m_peer >= 0) close(m_peer);
    m_peer = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(m_peer, 0);
  }
  // Ends the connection: closed, or with a reply the client cannot decode.
  void EndConnection(bool malformed) {
    if (malformed) {
      const std::vector<uint8_t> nonsense(7, 0xEE);
      ASSERT_TRUE(win32::kernelhost::SendPacket(m_peer, nonsense));
      return;
    }
    close(m_peer);
    m_peer = -1;
  }
  static bool MayEnterStreamingRank() {
    bool entered = false;
    std::thread probe([&] { entered = kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming); });
    probe.join();
    return entered;
  }

  std::unique_ptr<SocketTransport> transport;

 private:
  std::string m_folder;
  int m_listener = -1;
  int m_peer = -1;
};

// An ordinary caller that reads while a streaming thread's call raises the receiver gives the
// reading up after the message it was waiting for: the streaming thread's later replies must
// not wait for an ordinary thread for as long as the ordinary thread's own request takes.
TEST_F(ScriptedDaemonTest, AReaderOutrankedMeanwhileLeavesTheReadingToTheReceiver) {
  if (!MayEnterStreamingRank()) GTEST_SKIP() << "this process may not use real-time scheduling";
  std::thread ordinary([&] { EXPECT_EQ(transport->Close(11), STATUS_SUCCESS); });
  const uint64_t ordinaryTag = NextRequest();  // it reads: the receiver is ordinary too
  std::thread streaming([&] {
    ASSERT_TRUE(kernel::EnterRealTimeRank(kernel::ThreadRank::Streaming));
    EXPECT_EQ(transport->Close(12), STATUS_SUCCESS);
  });
  const uint64_t streamingTag = NextRequest();  // the receiver raised, the right taken
  EXPECT_EQ(transport->ReceiverRank(), kernel::ThreadRank::Streaming);
  Answer(streamingTag, STATUS_SUCCESS);  // read by the ordinary caller, which has it
  streaming.join();
  Answer(ordinaryTag, STATUS_SUCCESS);
  ordinary.join();
  // Both replies handed over: the ordinary caller's own by the receiver, as it read no more.
  EXPECT_EQ(transport->RepliesHandedOver(), 2u);
}

// An overlapped reply that no caller reads reaches its request through the receiving thread,
// which waits for the socket's messages only while such a reply is due: with nobody reading,
// once a synchronous caller that read its own reply has given the reading up (whether the
// overlapped reply came later or was there already), with the receiver woken each time. The
// caller's own reply is never handed over.
TEST_F(ScriptedDaemonTest, AnOverlappedReplyNoCallerReadsReachesItsRequest) {
  enum class Caller { None, AnsweredBefore, AnsweredAfter };
  const struct {
    Caller caller;
    const char* name;
  } cases[] = {
      {Caller::None, "no caller"},
      {Caller::AnsweredBefore, "right behind a caller's reply"},
      {Caller::AnsweredAfter, "after the caller returned"},
  };
  win32::Handle handle = 200;
  for (const auto& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    win32::Overlapped out;
    out.hEvent = MakeEvent(++handle);
    const win32::IoRequest request{};
    ASSERT_EQ(transport->Submit(7, request, &out, nullptr), STATUS_PENDING);
    const uint64_t outTag = NextRequest();
    NTSTATUS status = STATUS_SUCCESS;
    std::thread caller;
    if (scenario.caller != Caller::None) {
      status = STATUS_PENDING;
      caller = std::thread([&] { status = transport->Close(31); });
      Answer(NextRequest(), STATUS_SUCCESS);  // read by the caller: nobody else reads
    }
    if (scenario.caller != Caller::AnsweredAfter) Answer(outTag, STATUS_SUCCESS, 5);
    if (caller.joinable()) caller.join();
    if (scenario.caller == Caller::AnsweredAfter) Answer(outTag, STATUS_SUCCESS, 5);
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(transport->Wait(out.hEvent, kLongMs), STATUS_SUCCESS);
    EXPECT_EQ(out.Internal, STATUS_SUCCESS);
    EXPECT_EQ(out.InternalHigh, 5u);
  }
  EXPECT_EQ(transport->RepliesHandedOver(), 0u);
}

// However the connection ends while a caller reads (the daemon gone, a reply nobody can
// decode), every request out fails with STATUS_DEVICE_NOT_CONNECTED: the reader's, a caller's
// waiting for the reader, an overlapped one's (its event set); and every later call fails so.
// A reply read before the end still reaches its caller, and an overlapped request completed
// ahead of a caller's reply is done, its event set, by the time that caller returns.
TEST_F(ScriptedDaemonTest, TheEndWhileACallerReadsFailsEveryRequestOut) {
  for (const bool malformed : {false, true}) {
    SCOPED_TRACE(malformed ? "malformed reply" : "daemon gone");
    if (malformed) {
      TearDown();
      SetUp();
    }
    win32::Overlapped first, second;
    first.hEvent = MakeEvent(101);
    second.hEvent = MakeEvent(102);
    const win32::IoRequest request{};
    ASSERT_EQ(transport->Submit(7, request, &first, nullptr), STATUS_PENDING);
    const uint64_t firstTag = NextRequest();
    NTSTATUS reader = STATUS_PENDING, waiter = STATUS_PENDING;
    std::thread reading([&] { reader = transport->Close(21); });
    const uint64_t readerTag = NextRequest();
    // The overlapped request completes ahead of the reader's reply, on the reader's thread.
    Answer(firstTag, STATUS_SUCCESS, 3);
    Answer(readerTag, STATUS_SUCCESS);
    reading.join();
    EXPECT_EQ(reader, STATUS_SUCCESS);
    EXPECT_EQ(first.Internal, STATUS_SUCCESS);
    EXPECT_EQ(first.InternalHigh, 3u);
    EXPECT_EQ(transport->Wait(first.hEvent, 0), STATUS_SUCCESS);

    ASSERT_EQ(transport->Submit(7, request, &second, nullptr), STATUS_PENDING);
    (void)NextRequest();
    std::thread again([&] { reader = transport->Close(22); });
    (void)NextRequest();
    std::thread waiting([&] { waiter = transport->Close(23); });  // the right is taken
    (void)NextRequest();
    EndConnection(malformed);
    again.join();
    waiting.join();
    EXPECT_EQ(reader, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(waiter, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(transport->Wait(second.hEvent, 0), STATUS_SUCCESS);
    EXPECT_EQ(second.Internal, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(transport->Connected());
    EXPECT_EQ(transport->Close(24), STATUS_DEVICE_NOT_CONNECTED);
  }
}

// The daemon's end is the removal of every device reached through it, told once: each event
// is set once, and a file opened before fails with the removed device's status without
// reaching anything. The transport dials again, and a daemon that serves the socket again
// gets every event back at its handle (relaying to the same descriptor) and a stand-in for
// each failed file, so that no new handle takes a value the program holds; new opens work,
// the failed file stays failed until it is closed, which closes its stand-in. A daemon that
// cannot give wanted handles is asked for none, and a close of what it never had stays here.
TEST_F(ScriptedDaemonTest, ADaemonThatComesBackServesNewOpensAndKeepsEveryHandleValue) {
  for (const bool takesWanted : {true, false}) {
    SCOPED_TRACE(takesWanted ? "the daemon takes wanted handles" : "an older daemon");
    if (!takesWanted) {
      TearDown();
      SetUp();
    }
    win32::Handle event = 0;
    std::thread maker([&] { EXPECT_EQ(transport->CreateEvent(false, false, &event), STATUS_SUCCESS); });
    Answer(NextRequest(), STATUS_SUCCESS, 8);
    maker.join();
    win32::Handle file = 0;
    std::thread opener([&] { EXPECT_EQ(transport->Open(u"device", 0, 0, &file), STATUS_SUCCESS); });
    Answer(NextRequest(), STATUS_SUCCESS, 12);
    opener.join();
    ASSERT_EQ(file, 12u);

    EndConnection(false);
    ASSERT_EQ(transport->Wait(event, kLongMs), STATUS_SUCCESS) << "the removal is told";
    EXPECT_EQ(transport->Wait(event, 0), STATUS_TIMEOUT) << "once";
    const win32::IoRequest request{};
    EXPECT_EQ(transport->Submit(file, request, nullptr, nullptr), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(transport->EnumerateInterfaces(kernel::Guid{}).empty());

    AcceptAgain();
    std::vector<uint8_t> bytes;
    int descriptor = -1;
    win32::kernelhost::Request hello = NextDecoded(&descriptor, &bytes);
    EXPECT_EQ(hello.type, MessageType::Hello);
    if (descriptor >= 0) close(descriptor);  // the wake page, again
    Answer(hello.tag, STATUS_SUCCESS, 2 | (takesWanted ? win32::kernelhost::kHelloTakesWantedHandles : 0));
    if (takesWanted) {
      std::vector<uint64_t> wanted;
      for (int i = 0; i < 2; ++i) {
        win32::kernelhost::Request restore = NextDecoded(&descriptor, &bytes);
        ASSERT_EQ(restore.type, MessageType::CreateEvent);
        wanted.push_back(restore.wantedHandle);
        if (restore.wantedHandle == event) {
          // The program's event relays the new daemon's sets.
          const uint64_t one = 1;
          ASSERT_EQ(write(descriptor, &one, sizeof one), ssize_t(sizeof one));
          EXPECT_EQ(transport->Wait(event, kLongMs), STATUS_SUCCESS);
        }
        close(descriptor);
        Answer(restore.tag, STATUS_SUCCESS, restore.wantedHandle);
      }
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(wanted, (std::vector<uint64_t>{event, file}));
    }
    for (int tries = 0; tries < 1000 && !transport->Connected(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(transport->Connected());
    EXPECT_EQ(transport->ProcessId(), 2u);
    EXPECT_EQ(transport->Connections(), 2u);

    EXPECT_EQ(transport->Submit(file, request, nullptr, nullptr), STATUS_DEVICE_NOT_CONNECTED)
        << "a removed device's handle stays failed";
    win32::Handle again = 0;
    opener = std::thread([&] { EXPECT_EQ(transport->Open(u"device", 0, 0, &again), STATUS_SUCCESS); });
    win32::kernelhost::Request open = NextDecoded(&descriptor, &bytes);
    EXPECT_EQ(open.type, MessageType::Open);
    Answer(open.tag, STATUS_SUCCESS, 16);
    opener.join();
    std::thread submitter([&] { EXPECT_EQ(transport->Submit(again, request, nullptr, nullptr), STATUS_SUCCESS); });
    win32::kernelhost::Request submit = NextDecoded(&descriptor, &bytes);
    EXPECT_EQ(submit.type, MessageType::Submit);
    EXPECT_EQ(submit.handle, 16u);
    Answer(submit.tag, STATUS_SUCCESS);
    submitter.join();

    // Closes: each reaches the daemon only where it has the value.
    NTSTATUS closed = STATUS_PENDING;
    for (const win32::Handle handle : {file, event}) {
      std::thread closer([&] { closed = transport->Close(handle); });
      if (takesWanted) {
        win32::kernelhost::Request close = NextDecoded(&descriptor, &bytes);
        EXPECT_EQ(close.type, MessageType::Close);
        EXPECT_EQ(close.handle, handle);
        Answer(close.tag, STATUS_SUCCESS);
      }
      closer.join();
      EXPECT_EQ(closed, STATUS_SUCCESS);
    }
  }
}

// A program that follows the daemon starts without one: its calls fail as a removed device's,
// and once a daemon serves the socket the transport is its client.
TEST(SocketTransportFollowTest, AProgramStartedBeforeTheDaemonConnectsWhenItServes) {
  char folder[] = "/tmp/followed-daemon-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/daemon.sock";
  std::unique_ptr<SocketTransport> transport = SocketTransport::Follow(path, false);
  ASSERT_NE(transport, nullptr);
  EXPECT_FALSE(transport->Connected());
  win32::Handle event = 0;
  EXPECT_EQ(transport->CreateEvent(false, false, &event), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(transport->EnumerateInterfaces(kernel::Guid{}).empty());

  const int listener = Listen(path, 1);
  ASSERT_GE(listener, 0);
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> bytes(win32::kernelhost::kMaxMessage);
  const ssize_t got = recv(peer, bytes.data(), bytes.size(), 0);
  win32::kernelhost::Request hello;
  ASSERT_EQ(win32::kernelhost::DecodeRequest(bytes.data(), size_t(got), &hello), STATUS_SUCCESS);
  EXPECT_EQ(hello.type, MessageType::Hello);
  MessageWriter reply(MessageType::Reply, hello.tag);
  reply.U32(uint32_t(STATUS_SUCCESS)).U32(0).U64(5);
  ASSERT_TRUE(win32::kernelhost::SendPacket(peer, reply.Finish()));
  for (int tries = 0; tries < 1000 && !transport->Connected(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(transport->Connected());
  EXPECT_EQ(transport->ProcessId(), 5u);
  transport.reset();
  close(peer);
  close(listener);
  std::filesystem::remove_all(folder);
}

// A daemon of the first protocol version refuses a hello with a wake page, by a reply or, as
// its decoder finds a descriptor the hello should not have, by a malformed message's reply and
// the end of the connection. The client connects again without a page, its wakes untimed.
TEST(SocketTransportVersionTest, ADaemonOfTheFirstVersionIsConnectedAgainWithoutAWakePage) {
  char folder[] = "/tmp/first-version-daemon-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/daemon.sock";
  const int listener = Listen(path, 2);
  ASSERT_GE(listener, 0);
  // The next request on a connection, decoded.
  const auto next = [](int peer, win32::kernelhost::Request* request,
                       std::vector<uint8_t>* bytes) {
    bytes->assign(win32::kernelhost::kMaxMessage, 0);
    const ssize_t got = recv(peer, bytes->data(), bytes->size(), 0);
    ASSERT_GT(got, 0);
    ASSERT_EQ(win32::kernelhost::DecodeRequest(bytes->data(), size_t(got), request), STATUS_SUCCESS);
  };
  const auto answer = [](int peer, uint64_t tag, NTSTATUS status, uint64_t value) {
    MessageWriter writer(MessageType::Reply, tag);
    writer.U32(uint32_t(status)).U32(0).U64(value);
    ASSERT_TRUE(win32::kernelhost::SendPacket(peer, writer.Finish()));
  };
  for (const bool malformed : {false, true}) {
    SCOPED_TRACE(malformed ? "the hello taken for malformed" : "the version refused");
    std::unique_ptr<SocketTransport> transport;
    NTSTATUS connected = STATUS_UNSUCCESSFUL;
    std::thread connector([&] { connected = SocketTransport::Connect(path, &transport, false); });
    win32::kernelhost::Request request;
    std::vector<uint8_t> bytes;
    const int first = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(first, 0);
    next(first, &request, &bytes);
    EXPECT_EQ(request.version, win32::kernelhost::kProtocolVersion);
    answer(first, malformed ? 0 : request.tag,
           malformed ? STATUS_INVALID_PARAMETER : STATUS_NOT_SUPPORTED, 0);
    close(first);
    const int second = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(second, 0);
    next(second, &request, &bytes);
    EXPECT_EQ(request.version, win32::kernelhost::kFirstProtocolVersion);
    answer(second, request.tag, STATUS_SUCCESS, 7);
    connector.join();
    ASSERT_EQ(connected, STATUS_SUCCESS);
    EXPECT_EQ(transport->ProcessId(), 7u);
    EXPECT_FALSE(transport->TimesWakes());
    // Its events then ask for no wake slot, which that daemon's decoder would refuse.
    win32::Handle event = 0;
    std::thread maker([&] { EXPECT_EQ(transport->CreateEvent(false, false, &event), STATUS_SUCCESS); });
    next(second, &request, &bytes);
    EXPECT_EQ(request.type, MessageType::CreateEvent);
    EXPECT_EQ(request.wakeSlotCode, 0u);
    answer(second, request.tag, STATUS_SUCCESS, 0x40);
    maker.join();
    EXPECT_EQ(event, 0x40u);
    transport.reset();
    close(second);
  }
  close(listener);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kernelhost
