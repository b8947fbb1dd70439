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

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/RealTimeRule.h"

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
  const uint64_t tag = created->NextTag();
  MessageWriter hello(MessageType::Hello, tag);
  hello.U32(kernelhost::kProtocolVersion).U32(created->m_bits32 ? 32 : 64);
  Call call;
  const NTSTATUS status = created->Transact(hello, tag, &call);
  if (!NT_SUCCESS(status)) return status;
  created->m_processId = uint32_t(call.value);
  *transport = std::move(created);
  return STATUS_SUCCESS;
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
}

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
    const bool open = ReadOne(true);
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
    const ssize_t received = recv(m_socket, m_readBuffer.data(), m_readBuffer.size(),
                                  MSG_TRUNC | (block ? 0 : MSG_DONTWAIT));
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && !block && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    kernelhost::Reply reply;
    if (received <= 0 || size_t(received) > m_readBuffer.size() ||
        !NT_SUCCESS(kernelhost::DecodeReply(m_readBuffer.data(), size_t(received), &reply))) {
      FailAll();  // the daemon went, or spoke nonsense: either way this connection is over
      return false;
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
  return kernelhost::DecodeExecutiveRecords(call.payload.data(), call.payload.size(), records);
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
  const uint64_t tag = NextTag();
  MessageWriter writer(MessageType::CreateEvent, tag);
  writer.U8(manualReset ? 1 : 0).U8(0).U16(0).U32(0);
  Call call;
  const NTSTATUS status = Transact(writer, tag, &call, descriptor);
  if (!NT_SUCCESS(status)) {
    close(descriptor);
    return status;
  }
  std::lock_guard<std::mutex> guard(m_tablesLock);
  m_events[call.value] = EventEntry{descriptor, manualReset};
  *event = call.value;
  return STATUS_SUCCESS;
}

int SocketTransport::EventDescriptor(Handle event, bool* manualReset) const {
  std::lock_guard<std::mutex> guard(m_tablesLock);
  auto found = m_events.find(event);
  if (found == m_events.end()) return -1;
  if (manualReset != nullptr) *manualReset = found->second.manualReset;
  return found->second.descriptor;
}

// Set and reset write and read the descriptor under the lock Close takes to close it: a close
// on another thread (the receiver sets events as requests complete) can then not slip in
// between finding the descriptor and using it, when its number could already name another
// file. Both calls are non-blocking.
NTSTATUS SocketTransport::SetEvent(Handle event) {
  std::lock_guard<std::mutex> guard(m_tablesLock);
  auto found = m_events.find(event);
  if (found == m_events.end()) return STATUS_INVALID_HANDLE;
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
  const int descriptor = EventDescriptor(event, &manualReset);
  if (descriptor < 0) return STATUS_INVALID_HANDLE;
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
    if (manualReset) return STATUS_SUCCESS;  // stays signalled until reset
    uint64_t count;
    if (read(descriptor, &count, sizeof count) == ssize_t(sizeof count)) return STATUS_SUCCESS;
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
