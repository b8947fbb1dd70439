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
  bool refused = false;
  const NTSTATUS status =
      ConnectAt(socketPath, kernelhost::kProtocolVersion, bits32, transport, &refused);
  if (!refused) return status;
  return ConnectAt(socketPath, kernelhost::kFirstProtocolVersion, bits32, transport, &refused);
}

NTSTATUS SocketTransport::ConnectAt(const std::string& socketPath, uint32_t version,
                                    std::optional<bool> bits32,
                                    std::unique_ptr<SocketTransport>* transport, bool* refused) {
  transport->reset();
  *refused = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
    return STATUS_OBJECT_NAME_INVALID;
  memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  std::unique_ptr<SocketTransport> created(
      new SocketTransport(fd, bits32.value_or(sizeof(void*) == 4)));
  // A daemon of version 1 refuses a hello with a wake page (with a reply, or by ending the
  // connection): the client then connects again without one, its wakes untimed.
  const int page = version >= 2 ? created->MakeWakePage() : -1;
  if (version >= 2 && page < 0) {
    *refused = true;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const uint64_t tag = created->NextTag();
  MessageWriter hello(MessageType::Hello, tag);
  hello.U32(version).U32(created->m_bits32 ? 32 : 64);
  Call call;
  const NTSTATUS status = created->Transact(hello, tag, &call, page);
  if (page >= 0) close(page);  // the mapping keeps the page
  if (!NT_SUCCESS(status)) {
    *refused = version >= 2;
    return status;
  }
  created->m_processId = uint32_t(call.value);
  *transport = std::move(created);
  return STATUS_SUCCESS;
}

int SocketTransport::MakeWakePage() {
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
  m_wakePage = static_cast<kernelhost::WakePage*>(page);  // zeroed: nothing set, nothing written
  return descriptor;
}

NTSTATUS SocketTransport::ConnectFromEnvironment(std::unique_ptr<SocketTransport>* transport) {
  const char* path = getenv(kSocketVariable);
  if (path == nullptr || *path == '\0') return STATUS_OBJECT_NAME_NOT_FOUND;
  return Connect(path, transport);
}

SocketTransport::SocketTransport(int socket, bool bits32)
    : m_socket(socket),
      m_bits32(bits32),
      m_receiverSet(epoll_create1(EPOLL_CLOEXEC)),
      m_readBuffer(kernelhost::kMaxMessage) {
  // Each reply then carries the time the daemon sent it (SCM_TIMESTAMPNS), so that a pacing
  // thread's wake for its reply is timed.
  const int on = 1;
  (void)setsockopt(m_socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  // The receiving thread waits on this set; it asks for the socket's messages only while
  // some are due that no caller reads (UpdateReceiverInterest), for its end always.
  epoll_event interest{};
  interest.events = EPOLLRDHUP;
  if (m_receiverSet >= 0 && epoll_ctl(m_receiverSet, EPOLL_CTL_ADD, m_socket, &interest) != 0) {
    close(m_receiverSet);
    m_receiverSet = -1;
  }
  m_receiver = std::thread([this] { Receive(); });
  m_receiverThread = m_receiver.native_handle();
}

SocketTransport::~SocketTransport() {
  shutdown(m_socket, SHUT_RDWR);  // the receiver sees the end, fails what waits, and returns
  m_receiver.join();
  close(m_socket);
  if (m_receiverSet >= 0) close(m_receiverSet);
  for (const SharedMapping& mapping : m_shared) {
    munmap(mapping.host, mapping.size);
    close(mapping.descriptor);
  }
  for (const auto& [handle, entry] : m_events) close(entry.descriptor);
  if (m_wakePage != nullptr) munmap(m_wakePage, kernelhost::kWakePageBytes);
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

bool SocketTransport::TimesWakes() const { return m_wakePage != nullptr; }

uint64_t SocketTransport::RepliesHandedOver() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_handedOver;
}

bool SocketTransport::Connected() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_broken;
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
    std::lock_guard<std::mutex> guard(m_sendLock);
    sent = kernelhost::SendPacket(m_socket, message, descriptor);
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

void SocketTransport::Complete(uint64_t tag, NTSTATUS status, uint64_t value,
                               const uint8_t* payload, uint32_t payloadLength) {
  Call* call;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_calls.find(tag);
    if (found == m_calls.end()) return;  // a reply to nothing asked: ignored
    call = found->second;
    m_calls.erase(found);
    if (call->overlapped == nullptr) {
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
      call = nullptr;  // the waiting thread's again
    }
  }
  if (call != nullptr) CompleteOverlapped(call, status, value, payload, payloadLength);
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
    m_broken = true;
    calls.swap(m_calls);
  }
  // Whoever waits on the socket without reading it (the receiver, while a caller reads) sees
  // the end too.
  shutdown(m_socket, SHUT_RDWR);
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
  const NTSTATUS status = Transact(writer, tag, &call);
  if (NT_SUCCESS(status)) *handle = call.value;
  return status;
}

NTSTATUS SocketTransport::OpenRelative(Handle parent, std::u16string_view name, IoBuffer parameters,
                                       uint32_t desiredAccess, Handle* handle) {
  *handle = 0;
  if (name.size() > kernelhost::kMaxPathChars) return STATUS_OBJECT_NAME_INVALID;
  if (parameters.length > kernelhost::kMaxInline) return STATUS_INSUFFICIENT_RESOURCES;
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
  const NTSTATUS status = Transact(writer, tag, &call);
  if (NT_SUCCESS(status)) *handle = call.value;
  return status;
}

NTSTATUS SocketTransport::Close(Handle handle) {
  {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    auto found = m_events.find(handle);
    if (found != m_events.end()) {
      close(found->second.descriptor);
      // The daemon's event may outlive the handle and store a set time in the slot still: at
      // worst the next event of the slot takes a wake for shorter than it was.
      if (found->second.slot >= 0) m_slotsTaken[size_t(found->second.slot)] = false;
      m_events.erase(found);
    }
  }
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
  if (m_wakePage != nullptr) {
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
  const NTSTATUS status = Transact(writer, tag, &call, descriptor);
  std::lock_guard<std::mutex> guard(m_tablesLock);
  if (!NT_SUCCESS(status)) {
    if (slot >= 0) m_slotsTaken[size_t(slot)] = false;
    close(descriptor);
    return status;
  }
  m_events[call.value] = EventEntry{descriptor, manualReset, slot};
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
  if (!NT_SUCCESS(Transact(writer, tag, &call, descriptor))) {
    munmap(host, size);
    close(descriptor);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(m_tablesLock);
  m_shared.push_back(SharedMapping{static_cast<uint8_t*>(host), size, call.value, descriptor});
  return host;
}

void SocketTransport::FreeShared(void* memory) {
  SharedMapping mapping{};
  {
    std::lock_guard<std::mutex> guard(m_tablesLock);
    for (size_t i = 0; i < m_shared.size(); ++i) {
      if (m_shared[i].host != memory) continue;
      mapping = m_shared[i];
      m_shared.erase(m_shared.begin() + long(i));
      break;
    }
  }
  if (mapping.host == nullptr) return;
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::UnmapShared, tag);
  writer.U64(mapping.address);
  Call call;
  (void)Transact(writer, tag, &call);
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
