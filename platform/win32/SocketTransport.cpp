// SocketTransport.cpp: see SocketTransport.h.
#include "platform/win32/SocketTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"

namespace win32 {

using kernelhost::BufferMode;
using kernelhost::MessageType;
using kernelhost::MessageWriter;

namespace {

// The SCHED_FIFO priority of a rank code (0: ordinary).
int PriorityOfRank(uint16_t rank) {
  const std::optional<kernel::ThreadRank> realTime = kernelhost::RankOfCode(rank);
  return realTime ? kernel::RealTimePriorityOf(*realTime) : 0;
}

// How long a dial waits for the daemon's answer to each request before it gives up.
constexpr int64_t kDialReplyMs = 10'000;
// The waits between attempts to connect again after a daemon's end: the first, doubling up
// to the last.
constexpr auto kFirstRedialWait = std::chrono::milliseconds(50);
constexpr auto kLastRedialWait = std::chrono::milliseconds(1000);

// A pacing thread's wake this late or more goes to the daemon as a late wake; the daemon keeps
// those of its executive's stall threshold or more (a buffer's time at the least, far above).
// The floor spares the page a write for every wake's ordinary jitter.
constexpr int64_t kLateWakeFloorNs = 100'000;

// The transport whose waits the calling thread paces the stream with (BeginPacing), and
// whether it was in a real-time rank then: only such a thread's late wake is the driver's
// stall, as in process (Executive::BeginPacing).
thread_local const SocketTransport* t_pacingFor = nullptr;
thread_local bool t_pacingRanked = false;

std::atomic<int64_t> g_wakeHoldForTestNs{0};

void DrainEventDescriptor(int descriptor) {
  uint64_t count;
  while (read(descriptor, &count, sizeof count) == ssize_t(sizeof count)) {
  }
}

}  // namespace

NTSTATUS SocketTransport::Connect(const std::string& socketPath,
                                  std::unique_ptr<SocketTransport>* transport,
                                  std::optional<bool> bits32) {
  transport->reset();
  const bool narrow = bits32.value_or(sizeof(void*) == 4);
  kernelhost::WakePage* mapped = nullptr;
  const int page = MakeWakePage(&mapped);
  Dialled dialled;
  const NTSTATUS status = Dial(socketPath, narrow, page, -1, &dialled);
  if (!NT_SUCCESS(status)) {
    if (page >= 0) {
      munmap(mapped, kernelhost::kWakePageBytes);
      close(page);
    }
    return status;
  }
  transport->reset(new SocketTransport(socketPath, narrow, page, mapped, dialled));
  return STATUS_SUCCESS;
}

std::unique_ptr<SocketTransport> SocketTransport::Follow(const std::string& socketPath,
                                                        std::optional<bool> bits32) {
  std::unique_ptr<SocketTransport> transport;
  if (NT_SUCCESS(Connect(socketPath, &transport, bits32))) return transport;
  kernelhost::WakePage* mapped = nullptr;
  const int page = MakeWakePage(&mapped);
  transport.reset(new SocketTransport(socketPath, bits32.value_or(sizeof(void*) == 4), page,
                                      mapped, Dialled{}));
  return transport;
}

NTSTATUS SocketTransport::Dial(const std::string& socketPath, bool bits32, int page, int wake,
                               Dialled* dialled) {
  *dialled = Dialled{};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
    return STATUS_OBJECT_NAME_INVALID;
  memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // A daemon of version 1 refuses a hello with a wake page (with a reply, or by ending the
  // connection): the client then connects again without one, its wakes untimed. Without a
  // page (none could be made) it says hello at version 1 at once.
  for (uint32_t version = page >= 0 ? kernelhost::kProtocolVersion : kernelhost::kFirstProtocolVersion;;
       version = kernelhost::kFirstProtocolVersion) {
    // Connected without waiting: a daemon that accepts nobody (hung, its queue full) would
    // hold a blocking connect, and with it a transport being destroyed, for good.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      close(fd);
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Each reply then carries the time the daemon sent it (SCM_TIMESTAMPNS), so that a
    // pacing thread's wake for its reply is timed.
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    MessageWriter hello(MessageType::Hello, 1);
    hello.U32(version).U32(bits32 ? 32 : 64);
    NTSTATUS status = STATUS_DEVICE_NOT_CONNECTED;
    uint64_t value = 0;
    const bool answered =
        Exchange(fd, hello.Rank(kernelhost::kOrdinaryRank).Finish(), version >= 2 ? page : -1,
                 wake, &status, &value);
    if (answered && NT_SUCCESS(status)) {
      *dialled = Dialled{fd, version, value};
      return STATUS_SUCCESS;
    }
    close(fd);
    // A wait given up or too long is no refusal of the version.
    if (!answered && status != STATUS_DEVICE_NOT_CONNECTED) return status;
    if (version == kernelhost::kFirstProtocolVersion) return status;
  }
}

bool SocketTransport::Exchange(int socket, const std::vector<uint8_t>& message, int descriptor,
                               int wake, NTSTATUS* status, uint64_t* value) {
  *status = STATUS_DEVICE_NOT_CONNECTED;
  *value = 0;
  if (!kernelhost::SendPacket(socket, message, descriptor)) return false;
  kernelhost::MessageHeader header{};
  memcpy(&header, message.data(), sizeof header);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDialReplyMs);
  std::vector<uint8_t> bytes(kernelhost::kMaxMessage);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      *status = STATUS_IO_TIMEOUT;
      return false;
    }
    pollfd ready[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    const int count = poll(ready, wake >= 0 ? 2 : 1, int(left));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (wake >= 0 && (ready[1].revents & POLLIN) != 0) {
      *status = STATUS_CANCELLED;
      return false;
    }
    if (count == 0) continue;
    const ssize_t received = recv(socket, bytes.data(), bytes.size(), MSG_TRUNC);
    if (received < 0 && errno == EINTR) continue;
    kernelhost::Reply reply;
    if (received <= 0 || size_t(received) > bytes.size() ||
        !NT_SUCCESS(kernelhost::DecodeReply(bytes.data(), size_t(received), &reply))) {
      return false;
    }
    // Refused as malformed, the reply carries tag 0; anything else is not this request's.
    if (reply.tag != header.tag && reply.tag != 0) return false;
    *status = reply.status;
    *value = reply.value;
    return true;
  }
}

int SocketTransport::MakeWakePage(kernelhost::WakePage** mapped) {
  *mapped = nullptr;
  const int descriptor = memfd_create("kernelhost-wake", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (descriptor < 0) return -1;
  void* page = MAP_FAILED;
  if (ftruncate(descriptor, kernelhost::kWakePageBytes) == 0 &&
      fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
    page = mmap(nullptr, kernelhost::kWakePageBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                descriptor, 0);
  }
  if (page == MAP_FAILED) {
    close(descriptor);
    return -1;
  }
  *mapped = static_cast<kernelhost::WakePage*>(page);  // zeroed: nothing set, nothing written
  return descriptor;
}

NTSTATUS SocketTransport::ConnectFromEnvironment(std::unique_ptr<SocketTransport>* transport) {
  const char* path = getenv(kSocketVariable);
  if (path == nullptr || *path == '\0') return STATUS_OBJECT_NAME_NOT_FOUND;
  return Connect(path, transport);
}

SocketTransport::SocketTransport(const std::string& socketPath, bool bits32, int page,
                                 kernelhost::WakePage* wakePage, const Dialled& dialled)
    : m_path(socketPath),
      m_bits32(bits32),
      m_page(page),
      m_receiverSet(epoll_create1(EPOLL_CLOEXEC)),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_socket(dialled.socket),
      m_socketConnection(1),
      m_readBuffer(kernelhost::kMaxMessage),
      m_wakePage(wakePage) {
  if (dialled.socket >= 0) {
    m_processId = uint32_t(dialled.helloValue);
    m_connections = 1;
    m_pageTaken.store(dialled.version >= 2 && wakePage != nullptr);
  } else {
    m_broken = true;  // away until a daemon answers
  }
  // The receiving thread waits on this set; it asks for the socket's messages only while
  // some are due that no caller reads (UpdateReceiverInterest), for its end always.
  epoll_event interest{};
  interest.events = EPOLLRDHUP;
  if (m_receiverSet >= 0 && m_socket >= 0 &&
      epoll_ctl(m_receiverSet, EPOLL_CTL_ADD, m_socket, &interest) != 0) {
    close(m_receiverSet);
    m_receiverSet = -1;
  }
  m_receiver = std::thread([this] { Receive(); });
  m_receiverThread = m_receiver.native_handle();
}

SocketTransport::~SocketTransport() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_closing = true;
    m_closingWake.notify_all();
    m_readingFree.notify_all();
  }
  const uint64_t one = 1;
  if (m_wake >= 0) (void)!write(m_wake, &one, sizeof one);  // a dial in progress gives up
  {
    // The receiver sees the end, fails what waits, and returns; a connection it makes from
    // now on is not put in place.
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_socket >= 0) shutdown(m_socket, SHUT_RDWR);
  }
  m_receiver.join();
  if (m_socket >= 0) close(m_socket);
  if (m_receiverSet >= 0) close(m_receiverSet);
  if (m_wake >= 0) close(m_wake);
  for (const SharedMapping& mapping : m_shared) {
    munmap(mapping.host, mapping.size);
    close(mapping.descriptor);
  }
  for (const auto& [handle, entry] : m_events) close(entry.descriptor);
  if (m_wakePage != nullptr) munmap(m_wakePage, kernelhost::kWakePageBytes);
  if (m_page >= 0) close(m_page);
}

void SocketTransport::BeginPacing() {
  t_pacingFor = this;
  t_pacingRanked = kernel::CurrentThreadRank().has_value();
}

void SocketTransport::EndPacing() {
  if (t_pacingFor == this) t_pacingFor = nullptr;
}

void SocketTransport::HoldNextWakeForTest(std::chrono::nanoseconds hold) {
  g_wakeHoldForTestNs.store(hold.count());
}

bool SocketTransport::TimesWakes() const { return m_wakePage != nullptr && m_pageTaken.load(); }

uint64_t SocketTransport::RepliesHandedOver() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_handedOver;
}

bool SocketTransport::Connected() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_broken;
}

uint64_t SocketTransport::Connections() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_connections;
}

uint32_t SocketTransport::ProcessId() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_processId;
}

uint64_t SocketTransport::NextTag() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nextTag++;
}

NTSTATUS SocketTransport::Send(MessageWriter& writer, int descriptor, uint64_t tag, Call* call,
                               bool wait) {
  // The daemon serves the request at the rank of the thread that makes it.
  const uint16_t rank = kernelhost::RankCode(kernel::CurrentThreadRank());
  const std::vector<uint8_t> message = writer.Rank(rank).Finish();
  const int priority = PriorityOfRank(rank);
  bool reading = false;  // this thread takes its reply off the socket itself
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_broken) return STATUS_DEVICE_NOT_CONNECTED;
    call->caller = std::this_thread::get_id();
    call->connection = m_connection;
    m_calls.emplace(tag, call);
    RaiseReceiver(rank);  // what the receiver hands on is received at the caller's rank, at least
    // A caller reads only in the receiver's rank or above: whatever it reads waits for it
    // meanwhile, so the reply of a thread of a higher rank must never wait for one of a lower
    // rank to be woken. Taken before the request goes, so that nobody else can take the reply.
    if (wait && priority >= m_receiverPriority && !m_reading) m_reading = reading = true;
    UpdateReceiverInterest();
  }
  bool sent;
  {
    // Never on a connection made after the one the call was made for: its handles and
    // addresses would name other objects there.
    std::lock_guard<std::mutex> guard(m_sendLock);
    sent = m_socketConnection == call->connection &&
           kernelhost::SendPacket(m_socket, message, descriptor);
  }
  std::unique_lock<std::mutex> guard(m_lock);
  if (!sent && m_calls.erase(tag) != 0) {
    call->done = true;
    call->status = STATUS_DEVICE_NOT_CONNECTED;
    if (!wait) return STATUS_DEVICE_NOT_CONNECTED;
  }
  // Unsent but taken by a reader meanwhile: it failed the call, as for any other. An
  // overlapped call may be completed, and gone, by now.
  if (!wait) return STATUS_PENDING;
  // The waiting thread reads the socket itself whenever nobody else does: a reply handed over
  // by the receiving thread would cost a second wake-up, and a second thread that may be kept
  // waiting, on every synchronous call (a streaming thread's among them).
  // Whether it may is asked again each time: a call of a higher rank may have raised the
  // receiver meanwhile, and a reader it outranks gives the reading up after the message at
  // hand (its blocking read cannot be taken back), so that the higher rank's replies do not
  // wait for it for as long as its own reply takes.
  while (!call->done) {
    const bool reads = priority >= m_receiverPriority;
    if (reading && !reads) {
      ReleaseReading();
      reading = false;
    }
    if (!reading) {
      if (m_reading || !reads) {
        m_replied.wait(guard);
        continue;
      }
      m_reading = reading = true;
      UpdateReceiverInterest();
    }
    guard.unlock();
    // A pacing thread's wake for its own reply is timed from the reply's send, as its wake for
    // an event is from the set: the same thread's call of the driver takes no such wake in
    // process.
    const bool timed = t_pacingFor == this && t_pacingRanked && m_wakePage != nullptr;
    const int64_t waitFromNs = timed ? kernelhost::SystemClockNs() : 0;
    const int64_t waitFromSteadyNs = timed ? kernel::SteadyClockNs() : 0;
    const bool open = ReadOne(true);
    if (timed && open && m_readTag == tag && m_readSentNs >= 0) {
      HoldWakeForTest();
      const int64_t wokeNs = kernelhost::SystemClockNs();
      const int64_t wokeSteadyNs = kernel::SteadyClockNs();
      const std::optional<int64_t> lateNs = kernelhost::StampedWakeLateNs(
          m_readSentNs, waitFromNs, wokeNs, wokeSteadyNs - waitFromSteadyNs);
      if (lateNs) NoteLateWake(wokeSteadyNs - *lateNs, wokeSteadyNs);
    }
    guard.lock();
    if (!open) {
      // The connection is over and FailAll fails the call; when another thread's FailAll
      // took it (the receiver's, its poll failing), that one may not have reached it yet,
      // and the call must not leave its caller's stack while it may still be written.
      m_replied.wait(guard, [call] { return call->done; });
      break;
    }
  }
  if (reading) ReleaseReading();
  if (call->handedOver) ++m_handedOver;
  return call->status;
}

NTSTATUS SocketTransport::Transact(MessageWriter& writer, uint64_t tag, Call* call,
                                   int descriptor) {
  return Send(writer, descriptor, tag, call, true);
}

void SocketTransport::ReleaseReading() {
  m_reading = m_receiverReads = false;
  m_replied.notify_all();  // a caller waiting for its reply may read on
  m_readingFree.notify_one();
  UpdateReceiverInterest();  // else the receiver reads, if replies are due
}

void SocketTransport::UpdateReceiverInterest() {
  // Changed under the receiver's wait: taken away, a message no longer wakes it (so a caller
  // reading its own replies costs it nothing); given with a message already there, it wakes.
  // The receiver's own reading keeps it: it does not wait meanwhile, and a message that comes
  // meanwhile is its to read next (switched off and on about each of its reads, a stream's
  // every frame cost it two system calls while more requests stayed out).
  const bool wanted = !m_calls.empty() && (!m_reading || m_receiverReads);
  if (m_receiverSet < 0 || wanted == m_receiverWantsMessages) return;
  epoll_event interest{};
  interest.events = EPOLLRDHUP | (wanted ? uint32_t(EPOLLIN) : 0u);
  if (epoll_ctl(m_receiverSet, EPOLL_CTL_MOD, m_socket, &interest) == 0) {
    m_receiverWantsMessages = wanted;
  }
}

bool SocketTransport::ReadOne(bool block) {
  for (;;) {
    iovec io{m_readBuffer.data(), m_readBuffer.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(m_socket, &message, MSG_TRUNC | (block ? 0 : MSG_DONTWAIT));
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && !block && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    kernelhost::Reply reply;
    if (received <= 0 || size_t(received) > m_readBuffer.size() ||
        !NT_SUCCESS(kernelhost::DecodeReply(m_readBuffer.data(), size_t(received), &reply))) {
      FailAll();  // the daemon went, or spoke nonsense: either way this connection is over
      return false;
    }
    m_readTag = reply.tag;
    m_readSentNs = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (const std::optional<int64_t> sentNs = kernelhost::StampOf(header)) m_readSentNs = *sentNs;
    }
    Complete(reply.tag, reply.status, reply.value, reply.payload, reply.payloadLength);
    return true;
  }
}

void SocketTransport::Receive() {
  do {
    Serve();
  } while (AwaitDaemon());
}

void SocketTransport::Serve() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_readingFree.wait(guard, [this] { return !m_reading || m_broken; });
      if (m_broken) return;
      UpdateReceiverInterest();
    }
    // Waits without the right to read, for what its set asks (without a set, which could not
    // be made, for every message).
    int ready;
    if (m_receiverSet >= 0) {
      epoll_event event{};
      ready = epoll_wait(m_receiverSet, &event, 1, -1);
    } else {
      pollfd readable{m_socket, POLLIN | POLLRDHUP, 0};
      ready = poll(&readable, 1, -1);
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      FailAll();
      return;
    }
    if (ready == 0) continue;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_broken) return;
      if (m_reading) continue;  // a caller reads meanwhile: wait for it to finish
      m_reading = m_receiverReads = true;
      UpdateReceiverInterest();
    }
    const bool open = ReadOne(false);
    std::lock_guard<std::mutex> guard(m_lock);
    ReleaseReading();
    if (!open) return;
  }
}

bool SocketTransport::AwaitDaemon() {
  {
    // A caller that read when the end came gives the reading up at once (its read fails): from
    // then on no reply of the old connection enters anything in the tables.
    std::unique_lock<std::mutex> guard(m_lock);
    m_readingFree.wait(guard, [this] { return !m_reading || m_closing; });
    if (m_closing) return false;
  }
  ReportRemoval();
  for (std::chrono::milliseconds wait = kFirstRedialWait;; wait = std::min(2 * wait, kLastRedialWait)) {
    {
      std::unique_lock<std::mutex> guard(m_lock);
      if (m_closingWake.wait_for(guard, wait, [this] { return m_closing; })) return false;
    }
    if (Reattach()) return true;
  }
}

void SocketTransport::ReportRemoval() {
  uint64_t ended;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ended = m_connection;
    if (m_reported == ended) return;
    m_reported = ended;
  }
  std::vector<Handle> events;
  {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    // The files of the connection fail from now on, as a removed device's handles do; those
    // of an earlier one no longer have a stand-in.
    for (auto& [handle, standIn] : m_failed) standIn = false;
    for (const Handle handle : m_files) m_failed.emplace(handle, false);
    m_files.clear();
    m_failedCount.store(m_failed.size());
    for (auto& [handle, entry] : m_events) {
      entry.inDaemon = false;
      events.push_back(handle);
    }
    m_tablesConnection = ended;
  }
  // As the removal's notifications: whoever waits for the driver looks at its device again.
  for (const Handle event : events) (void)SetEvent(event);
}

bool SocketTransport::Reattach() {
  Dialled dialled;
  if (!NT_SUCCESS(Dial(m_path, m_bits32, m_page, m_wake, &dialled))) return false;
  // What the program holds, taken at once: its events (their descriptors duplicated, as a
  // close meanwhile may take the originals) and the failed files' values.
  struct Held {
    Handle handle;
    bool event;      // else a failed file's value
    int descriptor;  // the event's, duplicated (-1: it could not be)
    bool manualReset;
    int slot;
    bool restored = false;
  };
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    for (const auto& [handle, entry] : m_events) {
      held.push_back({handle, true, fcntl(entry.descriptor, F_DUPFD_CLOEXEC, 0), entry.manualReset, entry.slot});
    }
    for (const auto& [handle, standIn] : m_failed) held.push_back({handle, false, -1, true, -1});
  }
  bool answered = true;
  if ((dialled.helloValue & kernelhost::kHelloTakesWantedHandles) != 0) {
    // Each value at its handle: an event relaying to its own descriptor, a failed file's
    // value taken by an event whose descriptor nobody waits on. A value no daemon hands out
    // (not a multiple of 4, or past what the field carries) is asked for by nobody.
    uint64_t tag = 2;
    for (Held& h : held) {
      if (!answered) break;
      if (h.handle == 0 || h.handle % 4 != 0 || h.handle / 4 > UINT16_MAX) continue;
      const bool event = h.event;
      const int descriptor = event ? h.descriptor : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (descriptor < 0) continue;
      const uint32_t slotCode = event && h.slot >= 0 && dialled.version >= 2 ? uint32_t(h.slot + 1) : 0;
      MessageWriter writer(MessageType::CreateEvent, tag++);
      writer.U8(h.manualReset ? 1 : 0).U8(0).U16(uint16_t(h.handle / 4)).U32(slotCode);
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      uint64_t value = 0;
      answered = Exchange(dialled.socket, writer.Rank(kernelhost::kOrdinaryRank).Finish(), descriptor,
                          m_wake, &status, &value);
      h.restored = answered && NT_SUCCESS(status) && value == h.handle;
      if (!event) close(descriptor);
    }
  }
  for (const Held& h : held) {
    if (h.descriptor >= 0) close(h.descriptor);
  }
  if (!answered) {
    close(dialled.socket);
    return false;
  }
  // In place: from here the program's calls reach the daemon. A value closed meanwhile is
  // closed in the daemon too.
  std::vector<Handle> closed;
  int old = -1;
  {
    std::lock_guard<std::mutex> tables(m_tablesLock);
    std::lock_guard<std::mutex> send(m_sendLock);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) {
      close(dialled.socket);
      return false;
    }
    for (const Held& h : held) {
      if (!h.restored) continue;
      if (h.event) {
        auto found = m_events.find(h.handle);
        if (found != m_events.end()) {
          found->second.inDaemon = true;
        } else {
          closed.push_back(h.handle);
        }
      } else if (auto found = m_failed.find(h.handle); found != m_failed.end()) {
        found->second = true;
      } else {
        closed.push_back(h.handle);
      }
    }
    old = m_socket;
    if (m_receiverSet >= 0) {
      if (old >= 0) (void)epoll_ctl(m_receiverSet, EPOLL_CTL_DEL, old, nullptr);
      epoll_event interest{};
      interest.events = EPOLLRDHUP;
      (void)epoll_ctl(m_receiverSet, EPOLL_CTL_ADD, dialled.socket, &interest);
    }
    m_receiverWantsMessages = false;
    m_socket = dialled.socket;
    m_socketConnection = m_connection;
    m_tablesConnection = m_connection;
    m_processId = uint32_t(dialled.helloValue);
    m_pageTaken.store(dialled.version >= 2 && m_wakePage != nullptr);
    m_broken = false;
    ++m_connections;
  }
  if (old >= 0) close(old);
  for (const Handle handle : closed) (void)CloseInDaemon(handle);
  return true;
}

void SocketTransport::Complete(uint64_t tag, NTSTATUS status, uint64_t value,
                               const uint8_t* payload, uint32_t payloadLength) {
  // A synchronous call's answer, handed to its thread (m_lock held).
  const auto finish = [&](Call* call) {
    if (call->output != nullptr && payloadLength != 0) {
      memcpy(call->output, payload,
             payloadLength < call->outputLength ? payloadLength : call->outputLength);
    }
    call->payload.assign(payload, payload + payloadLength);
    call->status = status;
    call->value = value;
    call->handedOver = std::this_thread::get_id() != call->caller;
    call->done = true;
    m_replied.notify_all();
  };
  Call* call;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_calls.find(tag);
    if (found == m_calls.end()) return;  // a reply to nothing asked: ignored
    call = found->second;
    m_calls.erase(found);
    if (call->overlapped == nullptr && (call->opens == Opens::Nothing || !NT_SUCCESS(status))) {
      finish(call);
      return;
    }
  }
  if (call->overlapped != nullptr) {
    CompleteOverlapped(call, status, value, payload, payloadLength);
    return;
  }
  // Entered by the reader, which holds the right to read: a connection's end is told only
  // once nobody holds it, so nothing the old connection made is entered after that.
  Enter(*call, value);
  std::lock_guard<std::mutex> guard(m_lock);
  finish(call);
}

void SocketTransport::Enter(const Call& call, uint64_t value) {
  std::lock_guard<std::mutex> guard(m_tablesLock);
  const bool live = call.connection == m_tablesConnection;
  if (call.opens == Opens::File) {
    if (live) {
      m_files.insert(value);
    } else {
      m_failed.emplace(value, false);
      m_failedCount.store(m_failed.size());
    }
  } else {
    m_events[value] = EventEntry{call.eventDescriptor, call.eventManualReset, call.eventSlot, live};
  }
}

void SocketTransport::CompleteOverlapped(Call* call, NTSTATUS status, uint64_t value,
                                         const uint8_t* payload, uint32_t payloadLength) {
  // An overlapped request: its buffers and Overlapped belong to it until Internal changes.
  if (call->output != nullptr && payloadLength != 0) {
    memcpy(call->output, payload,
           payloadLength < call->outputLength ? payloadLength : call->outputLength);
  }
  Overlapped* overlapped = call->overlapped;
  const Handle event = overlapped->hEvent;
  delete call;
  overlapped->InternalHigh = value;
  overlapped->Internal = status;
  if (event != 0) (void)SetEvent(event);
}

void SocketTransport::RaiseReceiver(uint16_t rank) {
  const int priority = PriorityOfRank(rank);
  if (priority <= m_receiverPriority) return;
  // Refused, the receiver stays as it is and the priority is not counted as taken: a caller
  // that holds its rank but may no longer raise another thread that far (it gave up
  // CAP_SYS_NICE, the real-time limit below its priority) must not keep a later call of a
  // lower rank, which may, from raising it. The next call of that rank tries again.
  sched_param parameter{};
  parameter.sched_priority = priority;
  if (pthread_setschedparam(m_receiverThread, SCHED_FIFO, &parameter) == 0) {
    m_receiverPriority = priority;
    (void)kernel::KeepToRealTimeProcessor(m_receiverThread);  // beside the threads it hands on to
  }
}

std::optional<kernel::ThreadRank> SocketTransport::ReceiverRank() const {
  int policy = SCHED_OTHER;
  sched_param parameter{};
  if (pthread_getschedparam(m_receiverThread, &policy, &parameter) != 0) return std::nullopt;
  return kernel::RankOfScheduling(policy, parameter.sched_priority);
}

void SocketTransport::FailAll() {
  std::unordered_map<uint64_t, Call*> calls;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The next connection has the next number; calls of this one never reach it.
    if (!m_broken) ++m_connection;
    m_broken = true;
    calls.swap(m_calls);
  }
  // Whoever waits on the socket without reading it (the receiver, while a caller reads) sees
  // the end too. The socket stays until the receiver replaces it, after every reader let go.
  if (m_socket >= 0) shutdown(m_socket, SHUT_RDWR);
  for (auto& [tag, call] : calls) {
    if (call->overlapped == nullptr) {
      std::lock_guard<std::mutex> guard(m_lock);
      call->status = STATUS_DEVICE_NOT_CONNECTED;
      call->done = true;
      continue;
    }
    Overlapped* overlapped = call->overlapped;
    const Handle event = overlapped->hEvent;
    delete call;
    overlapped->InternalHigh = 0;
    overlapped->Internal = STATUS_DEVICE_NOT_CONNECTED;
    if (event != 0) (void)SetEvent(event);
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replied.notify_all();
    m_readingFree.notify_all();
  }
}

std::vector<std::u16string> SocketTransport::EnumerateInterfaces(
    const kernel::Guid& interfaceClass) {
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::Enumerate, tag);
  writer.Bytes(&interfaceClass, sizeof interfaceClass);
  Call call;
  std::vector<std::u16string> paths;
  if (NT_SUCCESS(Transact(writer, tag, &call)) &&
      !NT_SUCCESS(kernelhost::DecodePathList(call.payload.data(), call.payload.size(), &paths))) {
    paths.clear();
  }
  return paths;
}

NTSTATUS SocketTransport::ReadExecutiveRecords(kernelhost::ExecutiveRecords* records) {
  *records = kernelhost::ExecutiveRecords{};
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::ExecutiveRecords, tag);
  Call call;
  const NTSTATUS status = Transact(writer, tag, &call);
  if (!NT_SUCCESS(status)) return status;
  const NTSTATUS decoded =
      kernelhost::DecodeExecutiveRecords(call.payload.data(), call.payload.size(), records);
  if (NT_SUCCESS(decoded)) records->ranksProcessor = kernelhost::RanksProcessorOfValue(call.value);
  return decoded;
}

NTSTATUS SocketTransport::Open(std::u16string_view path, uint32_t desiredAccess,
                               uint32_t shareAccess, Handle* handle) {
  *handle = 0;
  if (path.size() > kernelhost::kMaxPathChars) return STATUS_OBJECT_NAME_INVALID;
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::Open, tag);
  writer.U32(desiredAccess).U32(shareAccess).U32(uint32_t(path.size())).U32(0).Text(path);
  Call call;
  call.opens = Opens::File;
  const NTSTATUS status = Transact(writer, tag, &call);
  if (NT_SUCCESS(status)) *handle = call.value;
  return status;
}

NTSTATUS SocketTransport::OpenRelative(Handle parent, std::u16string_view name, IoBuffer parameters,
                                       uint32_t desiredAccess, Handle* handle) {
  *handle = 0;
  if (name.size() > kernelhost::kMaxPathChars) return STATUS_OBJECT_NAME_INVALID;
  if (parameters.length > kernelhost::kMaxInline) return STATUS_INSUFFICIENT_RESOURCES;
  if (IsFailedHandle(parent)) return STATUS_DEVICE_NOT_CONNECTED;
  const uint32_t parameterBytes = parameters.data != nullptr ? parameters.length : 0;
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::OpenRelative, tag);
  writer.U64(parent)
      .U32(desiredAccess)
      .U32(uint32_t(name.size()))
      .U32(parameterBytes)
      .U32(0)
      .Text(name);
  writer.Bytes(parameters.data, parameterBytes);
  Call call;
  call.opens = Opens::File;
  const NTSTATUS status = Transact(writer, tag, &call);
  if (NT_SUCCESS(status)) *handle = call.value;
  return status;
}

bool SocketTransport::IsFailedHandle(Handle handle) const {
  if (m_failedCount.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> guard(m_tablesLock);
  return m_failed.count(handle) != 0;
}

NTSTATUS SocketTransport::Close(Handle handle) {
  bool removed = false;  // a removed device's handle, whose close succeeds
  {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    if (auto found = m_events.find(handle); found != m_events.end()) {
      close(found->second.descriptor);
      // The daemon's event may outlive the handle and store a set time in the slot still: at
      // worst the next event of the slot takes a wake for shorter than it was.
      if (found->second.slot >= 0) m_slotsTaken[size_t(found->second.slot)] = false;
      const bool inDaemon = found->second.inDaemon;
      m_events.erase(found);
      // The event is this process's: closed here whatever became of the daemon.
      if (!inDaemon) return STATUS_SUCCESS;
    } else if (auto failed = m_failed.find(handle); failed != m_failed.end()) {
      // A removed device's handle closes; its stand-in in the daemon goes with it.
      const bool standIn = failed->second;
      m_failed.erase(failed);
      m_failedCount.store(m_failed.size());
      if (!standIn) return STATUS_SUCCESS;
      removed = true;
    } else {
      m_files.erase(handle);
    }
  }
  const NTSTATUS status = CloseInDaemon(handle);
  return removed ? STATUS_SUCCESS : status;
}

NTSTATUS SocketTransport::CloseInDaemon(Handle handle) {
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::Close, tag);
  writer.U64(handle);
  Call call;
  return Transact(writer, tag, &call);
}

const SocketTransport::SharedMapping* SocketTransport::FindShared(const void* memory,
                                                                  size_t length) const {
  const auto* bytes = static_cast<const uint8_t*>(memory);
  for (const SharedMapping& mapping : m_shared) {
    // Memory an earlier daemon shared is this process's alone now: copied like any other.
    if (mapping.connection != m_tablesConnection) continue;
    if (bytes >= mapping.host && bytes < mapping.host + mapping.size &&
        length <= size_t(mapping.host + mapping.size - bytes)) {
      return &mapping;
    }
  }
  return nullptr;
}

NTSTATUS SocketTransport::Submit(Handle handle, const IoRequest& request, Overlapped* overlapped,
                                 uint64_t* bytes) {
  if (overlapped != nullptr) {
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
  }
  // Each buffer by its user address when it lies in shared memory, else inline.
  kernelhost::BufferDescriptor descriptors[2] = {};
  const IoBuffer* buffers[2] = {&request.input, &request.output};
  {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    for (int i = 0; i < 2; ++i) {
      const IoBuffer& buffer = *buffers[i];
      if (buffer.data == nullptr || buffer.length == 0) continue;
      descriptors[i].length = buffer.length;
      if (const SharedMapping* mapping = FindShared(buffer.data, buffer.length)) {
        descriptors[i].mode = uint32_t(BufferMode::Shared);
        descriptors[i].address =
            mapping->address + uint64_t(static_cast<uint8_t*>(buffer.data) - mapping->host);
      } else if (buffer.length <= kernelhost::kMaxInline) {
        descriptors[i].mode = uint32_t(BufferMode::Inline);
      } else {
        descriptors[i] = {};
      }
    }
  }
  NTSTATUS status = STATUS_SUCCESS;
  for (int i = 0; i < 2; ++i) {
    if (buffers[i]->data != nullptr && buffers[i]->length != 0 && descriptors[i].mode == 0) {
      status = STATUS_INSUFFICIENT_RESOURCES;  // too large to copy: put it in shared memory
    }
  }
  if (IsFailedHandle(handle)) status = STATUS_DEVICE_NOT_CONNECTED;
  if (!NT_SUCCESS(status)) {
    if (overlapped != nullptr) overlapped->Internal = status;
    if (overlapped != nullptr && overlapped->hEvent != 0) (void)SetEvent(overlapped->hEvent);
    return status;
  }
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::Submit, tag);
  writer.U64(handle).U32(request.ioControlCode).U32(0);
  writer.Bytes(&descriptors[0], sizeof descriptors[0])
      .Bytes(&descriptors[1], sizeof descriptors[1]);
  for (int i = 0; i < 2; ++i) {
    if (BufferMode(descriptors[i].mode) == BufferMode::Inline)
      writer.Bytes(buffers[i]->data, buffers[i]->length);
  }
  const bool inlineOutput = BufferMode(descriptors[1].mode) == BufferMode::Inline;
  if (overlapped == nullptr) {
    Call call;
    if (inlineOutput) {
      call.output = request.output.data;
      call.outputLength = request.output.length;
    }
    status = Transact(writer, tag, &call);
    if (bytes != nullptr) *bytes = call.value;
    return status;
  }
  auto* call = new Call;
  call->overlapped = overlapped;
  if (inlineOutput) {
    call->output = request.output.data;
    call->outputLength = request.output.length;
  }
  status = Send(writer, -1, tag, call, false);
  if (status == STATUS_PENDING) return STATUS_PENDING;  // the receiver owns call now
  delete call;
  overlapped->Internal = status;
  if (overlapped->hEvent != 0) (void)SetEvent(overlapped->hEvent);
  return status;
}

NTSTATUS SocketTransport::Cancel(Handle handle) {
  if (IsFailedHandle(handle)) return STATUS_DEVICE_NOT_CONNECTED;
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::Cancel, tag);
  writer.U64(handle);
  Call call;
  return Transact(writer, tag, &call);
}

NTSTATUS SocketTransport::CreateEvent(bool manualReset, bool initialState, Handle* event) {
  *event = 0;
  const int descriptor = eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (descriptor < 0) return STATUS_INSUFFICIENT_RESOURCES;
  // A wake slot while the page has one free; an event beyond goes untimed.
  int slot = -1;
  if (TimesWakes()) {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    for (uint32_t i = 0; i < kernelhost::kWakeSlots && slot < 0; ++i) {
      if (!m_slotsTaken[i]) slot = int(i);
    }
    if (slot >= 0) m_slotsTaken[size_t(slot)] = true;
  }
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::CreateEvent, tag);
  writer.U8(manualReset ? 1 : 0).U8(0).U16(0).U32(uint32_t(slot + 1));
  Call call;
  call.opens = Opens::Event;  // entered in the table with its reply
  call.eventDescriptor = descriptor;
  call.eventManualReset = manualReset;
  call.eventSlot = slot;
  const NTSTATUS status = Transact(writer, tag, &call, descriptor);
  if (!NT_SUCCESS(status)) {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    if (slot >= 0) m_slotsTaken[size_t(slot)] = false;
    close(descriptor);
    return status;
  }
  *event = call.value;
  return STATUS_SUCCESS;
}

int SocketTransport::EventDescriptor(Handle event, bool* manualReset, int* slot) const {
  std::lock_guard<std::mutex> guard(m_tablesLock);
  auto found = m_events.find(event);
  if (found == m_events.end()) return -1;
  if (manualReset != nullptr) *manualReset = found->second.manualReset;
  if (slot != nullptr) *slot = found->second.slot;
  return found->second.descriptor;
}

void SocketTransport::HoldWakeForTest() {
  if (g_wakeHoldForTestNs.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    std::this_thread::sleep_for(std::chrono::nanoseconds(g_wakeHoldForTestNs.exchange(0)));
  }
}

void SocketTransport::NoteWake(int slot, int64_t waitFromNs) {
  HoldWakeForTest();
  const int64_t wokeNs = kernel::SteadyClockNs();
  // Ready from the set, or from when the wait began if the event was set before: a thread
  // that came to an event already set waited for nothing.
  const int64_t setNs = int64_t(m_wakePage->setNs[slot].load(std::memory_order_acquire));
  NoteLateWake(std::max(setNs, waitFromNs), wokeNs);
}

void SocketTransport::NoteLateWake(int64_t readyNs, int64_t wokeNs) {
  if (!t_pacingRanked || wokeNs - readyNs < kLateWakeFloorNs) return;
  (void)kernelhost::WriteLateWake(*m_wakePage, readyNs, wokeNs);
}

// Set and reset write and read the descriptor under the lock Close takes to close it: a close
// on another thread (the receiver sets events as requests complete) can then not slip in
// between finding the descriptor and using it, when its number could already name another
// file. Both calls are non-blocking.
NTSTATUS SocketTransport::SetEvent(Handle event) {
  std::lock_guard<std::mutex> guard(m_tablesLock);
  auto found = m_events.find(event);
  if (found == m_events.end()) return STATUS_INVALID_HANDLE;
  // The time first, as the daemon's set stores it: a thread the write wakes reads it.
  if (found->second.slot >= 0) {
    m_wakePage->setNs[found->second.slot].store(uint64_t(kernel::SteadyClockNs()),
                                                std::memory_order_release);
  }
  const uint64_t one = 1;
  (void)!write(found->second.descriptor, &one, sizeof one);
  return STATUS_SUCCESS;
}

NTSTATUS SocketTransport::ResetEvent(Handle event) {
  std::lock_guard<std::mutex> guard(m_tablesLock);
  auto found = m_events.find(event);
  if (found == m_events.end()) return STATUS_INVALID_HANDLE;
  DrainEventDescriptor(found->second.descriptor);
  return STATUS_SUCCESS;
}

NTSTATUS SocketTransport::Wait(Handle event, uint32_t timeoutMs) {
  bool manualReset = false;
  int slot = -1;
  const int descriptor = EventDescriptor(event, &manualReset, &slot);
  if (descriptor < 0) return STATUS_INVALID_HANDLE;
  // A pacing thread's wake for an event with a wake slot is timed (NoteWake).
  const bool timed = slot >= 0 && t_pacingFor == this;
  const int64_t waitFromNs = timed ? kernel::SteadyClockNs() : 0;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs != kInfinite) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = left > 0 ? int(left) : 0;
    }
    pollfd poll{descriptor, POLLIN, 0};
    const int ready = ::poll(&poll, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? STATUS_TIMEOUT : STATUS_INVALID_HANDLE;
    uint64_t count;
    if (manualReset || read(descriptor, &count, sizeof count) == ssize_t(sizeof count)) {
      // A manual-reset event stays signalled until reset.
      if (timed) NoteWake(slot, waitFromNs);
      return STATUS_SUCCESS;
    }
    if (waitMs == 0) return STATUS_TIMEOUT;  // another waiter took it, and time is up
  }
}

void* SocketTransport::AllocateShared(size_t size) {
  if (size == 0 || size > kernelhost::kMaxSharedRegion) return nullptr;
  const int descriptor = memfd_create("kernelhost-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (descriptor < 0) return nullptr;
  void* host = MAP_FAILED;
  if (ftruncate(descriptor, off_t(size)) == 0 &&
      fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
    host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  }
  if (host == MAP_FAILED) {
    close(descriptor);
    return nullptr;
  }
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::MapShared, tag);
  writer.U64(size);
  Call call;
  if (NT_SUCCESS(Transact(writer, tag, &call, descriptor))) {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    // Shared with a daemon that has gone since: of no use.
    if (call.connection == m_tablesConnection) {
      m_shared.push_back(SharedMapping{static_cast<uint8_t*>(host), size, call.value, descriptor,
                                       call.connection});
      return host;
    }
  }
  munmap(host, size);
  close(descriptor);
  return nullptr;
}

void SocketTransport::FreeShared(void* memory) {
  SharedMapping mapping{};
  bool shared = false;  // the daemon serving now shares it
  {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    for (size_t i = 0; i < m_shared.size(); ++i) {
      if (m_shared[i].host != memory) continue;
      mapping = m_shared[i];
      shared = mapping.connection == m_tablesConnection;
      m_shared.erase(m_shared.begin() + long(i));
      break;
    }
  }
  if (mapping.host == nullptr) return;
  if (shared) {
    const uint64_t tag = NextTag();
    MessageWriter writer(MessageType::UnmapShared, tag);
    writer.U64(mapping.address);
    Call call;
    (void)Transact(writer, tag, &call);
  }
  munmap(mapping.host, mapping.size);
  close(mapping.descriptor);
}

uint64_t SocketTransport::UserAddress(const void* memory) const {
  std::lock_guard<std::mutex> guard(m_tablesLock);
  const SharedMapping* mapping = FindShared(memory, 1);
  return mapping != nullptr
             ? mapping->address + uint64_t(static_cast<const uint8_t*>(memory) - mapping->host)
             : 0;
}

}  // namespace win32
