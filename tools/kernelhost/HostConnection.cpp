// HostConnection.cpp: see HostConnection.h.
#include "tools/kernelhost/HostConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "platform/kernel/Executive.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"
#include "platform/ks/DeviceInterface.h"
#include "platform/ks/IoManager.h"
#include "tools/kernelhost/PeerRank.h"
#include "tools/kernelhost/RecordsPacer.h"

namespace kernelhost {

using win32::kernelhost::BufferMode;
using win32::kernelhost::MessageType;
using win32::kernelhost::MessageWriter;

namespace {

constexpr size_t kMaxSharedRegions = 256;
constexpr uint64_t kMaxSharedBytes = 1ull << 30;
// How long the end of a connection waits for the driver to give back requests it holds.
constexpr int kDrainMs = 10'000;

std::atomic<int64_t> g_wakeHoldForTestNs{0};
std::atomic<int64_t> g_wakeClockStepForTestNs{0};
// A call a test arms for the next connection's thread to pass a point; taken by the first.
class TestHook {
 public:
  void Arm(std::function<void()> call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_call = std::move(call);
    m_armed.store(m_call != nullptr);
  }
  void Pass() {
    if (!m_armed.load(std::memory_order_relaxed)) [[likely]] return;
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      call = std::move(m_call);
      m_call = nullptr;
      m_armed.store(false);
    }
    if (call) call();
  }

 private:
  std::mutex m_lock;
  std::function<void()> m_call;  // under the lock
  std::atomic<bool> m_armed{false};
};
TestHook g_afterRequest;
TestHook g_beforeReply;

uint32_t OpenHandles(ks::UserProcess* process) {
  uint32_t count = 0;
  for (uint64_t handle = 4; handle <= 4 * 1024; handle += 4) {
    if (process->LookupHandle(handle, ks::HandleKind::File) != nullptr ||
        process->LookupHandle(handle, ks::HandleKind::Event) != nullptr) {
      ++count;
    }
  }
  return count;
}

// Whether a descriptor a client sent for an event is an eventfd, made non-blocking here. A
// driver's Set writes to it at DISPATCH_LEVEL on whatever thread raises it (a DPC, a timer):
// a pipe or socket the client stops reading, or an eventfd left blocking whose counter the
// client filled, would stall that thread, and with it every other client of the driver.
bool AcceptEventDescriptor(int descriptor) {
  char link[64];
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(path.c_str(), link, sizeof link);
  static constexpr char kEventfd[] = "anon_inode:[eventfd]";
  if (length != ssize_t(sizeof kEventfd - 1) || memcmp(link, kEventfd, size_t(length)) != 0) {
    return false;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The SCHED_FIFO priority of a rank code (0: ordinary).
int PriorityOfCode(uint16_t code) {
  const std::optional<kernel::ThreadRank> rank = win32::kernelhost::RankOfCode(code);
  return rank ? kernel::RealTimePriorityOf(*rank) : 0;
}

}  // namespace

// A device I/O request in flight: its inline buffers, mapped into the process while it runs.
class HostConnection::Request final : public ks::ICompletionSink {
 public:
  Request(HostConnection* connection, uint64_t tag) : connection(connection), tag(tag) {}

  // A user address for a buffer of the message: shared ones as given, inline ones copied.
  NTSTATUS Map(const win32::kernelhost::BufferDescriptor& buffer, const uint8_t* bytes,
               std::vector<uint8_t>* copy, uint64_t* address) {
    *address = 0;
    switch (BufferMode(buffer.mode)) {
      case BufferMode::None:
        return STATUS_SUCCESS;
      case BufferMode::Shared:
        // Only memory the client shares: the address of another request's copy would let
        // this request reach memory freed when that one completes.
        if (!connection->IsShared(buffer.address, buffer.length)) return STATUS_ACCESS_VIOLATION;
        *address = buffer.address;
        return STATUS_SUCCESS;
      case BufferMode::Inline:
        break;
    }
    // The copy lives as long as this request: no page lock may hold it past that, which an
    // address in some record (a frame's data) could otherwise ask for.
    copy->assign(bytes, bytes + buffer.length);
    const NTSTATUS status = connection->m_process->MapRegion(
        copy->data(), copy->size(), ks::kAccessRead | ks::kAccessWrite | ks::kAccessTransient,
        address);
    if (NT_SUCCESS(status)) mapped[mappedCount++] = *address;
    return status;
  }

  void OnRequestComplete(NTSTATUS completion, uint64_t information) override {
    for (int i = 0; i < mappedCount; ++i) (void)connection->m_process->UnmapRegion(mapped[i]);
    status = completion;
    this->information = information;
    connection->OnComplete(this);
  }

  HostConnection* connection;
  uint64_t tag;
  std::vector<uint8_t> input, output;
  bool inlineOutput = false;
  uint64_t mapped[2] = {};
  int mappedCount = 0;
  NTSTATUS status = STATUS_PENDING;
  uint64_t information = 0;
  Request* next = nullptr;
};

HostConnection::HostConnection(int socket, std::function<int(int pid)> rankCeilingOf)
    : m_socket(socket),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_rankCeilingOf(std::move(rankCeilingOf)) {}

HostConnection::~HostConnection() {
  close(m_socket);
  if (m_wake >= 0) close(m_wake);
}

void HostConnection::Shutdown() {
  shutdown(m_socket, SHUT_RDWR);
}

void HostConnection::OnComplete(Request* request) {
  // Lock-free push: completion may run at DISPATCH_LEVEL on any thread.
  Request* head = m_completed.load();
  do {
    request->next = head;
  } while (!m_completed.compare_exchange_weak(head, request));
  const uint64_t one = 1;
  (void)!write(m_wake, &one, sizeof one);
  // Counted out only now: the end of the connection waits for this count, so the wake-up
  // above never lands on a descriptor the connection has closed (and the system may have
  // given to another connection).
  m_outstanding.fetch_sub(1);
}

uint32_t HostConnection::SendCompletions() {
  uint64_t count;
  (void)!read(m_wake, &count, sizeof count);
  Request* list = m_completed.exchange(nullptr);
  Request* ordered = nullptr;  // oldest first
  while (list != nullptr) {
    Request* next = list->next;
    list->next = ordered;
    ordered = list;
    list = next;
  }
  uint32_t sent = 0;
  while (ordered != nullptr) {
    Request* request = ordered;
    ordered = request->next;
    if (request->inlineOutput) {
      (void)Reply(request->tag, request->status, request->information, request->output.data(),
                  uint32_t(request->output.size()));
    } else {
      (void)Reply(request->tag, request->status, request->information);
    }
    delete request;
    ++sent;
  }
  return sent;
}

bool HostConnection::Reply(uint64_t tag, NTSTATUS status, uint64_t value, const uint8_t* payload,
                           uint32_t payloadLength) {
  BackToWaitingRank();  // a reply never goes out below it
  g_beforeReply.Pass();
  MessageWriter writer(MessageType::Reply, tag);
  writer.U32(uint32_t(status)).U32(payloadLength).U64(value).Bytes(payload, payloadLength);
  return win32::kernelhost::SendPacket(m_socket, writer.Finish());
}

HostConnection::Summary HostConnection::Run() {
  Summary summary;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(m_socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
    summary.peerProcess = credentials.pid;
    m_rankCeiling = m_rankCeilingOf ? m_rankCeilingOf(credentials.pid)
                                    : RealTimeCeilingOfPeer(m_socket);
  }
  // Named, so that a test (or a person with top) can find the thread that serves a client.
  (void)pthread_setname_np(pthread_self(), "kh-connection");
  // Each request then carries the time its client sent it (SCM_TIMESTAMPNS), so that this
  // thread's wake for it is timed.
  const int on = 1;
  const bool stamped = setsockopt(m_socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  std::vector<uint8_t> buffer(win32::kernelhost::kMaxMessage);
  bool open = m_wake >= 0;
  while (open) {
    // The next request may be the streaming thread's: the wait is at the highest rank served
    // so far, never at an ordinary request's, which would leave the streaming thread's next
    // request to the ordinary scheduler's wake-up, milliseconds late on a busy machine.
    BackToWaitingRank();
    const int64_t waitFromNs = win32::kernelhost::SystemClockNs();
    const uint64_t waitFrom = kernel::QueryInterruptTime();
    pollfd polls[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int64_t clockStepForTestNs = 0;
    if (g_wakeHoldForTestNs.load(std::memory_order_relaxed) != 0 ||
        g_wakeClockStepForTestNs.load(std::memory_order_relaxed) != 0) [[unlikely]] {
      std::this_thread::sleep_for(std::chrono::nanoseconds(g_wakeHoldForTestNs.exchange(0)));
      clockStepForTestNs = g_wakeClockStepForTestNs.exchange(0);
    }
    const int64_t wokeNs = win32::kernelhost::SystemClockNs() + clockStepForTestNs;
    const uint64_t woke = kernel::QueryInterruptTime();
    if ((polls[1].revents & POLLIN) != 0) SendCompletions();
    if (polls[0].revents == 0) continue;

    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4) + CMSG_SPACE(sizeof(timespec))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(m_socket, &message, MSG_CMSG_CLOEXEC);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;  // the client went (or was shut down)
    int64_t sentNs = -1;
    // Every descriptor that came is taken here, and closed unless the request keeps it.
    int descriptors[4];
    uint32_t descriptorCount = 0;
    bool extraDescriptors = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (const std::optional<int64_t> stamp = win32::kernelhost::StampOf(header)) {
        sentNs = *stamp;
        continue;
      }
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int descriptor;
        memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        if (descriptorCount < 4) {
          descriptors[descriptorCount++] = descriptor;
        } else {
          close(descriptor);
          extraDescriptors = true;
        }
      }
    }
    win32::kernelhost::Request request;
    const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 && !extraDescriptors;
    const bool valid =
        whole &&
        NT_SUCCESS(win32::kernelhost::DecodeRequest(buffer.data(), size_t(received), &request)) &&
        request.descriptors == descriptorCount &&
        (request.type == MessageType::Hello) == (m_process == nullptr);
    if (!valid) {
      for (uint32_t i = 0; i < descriptorCount; ++i) close(descriptors[i]);
      (void)Reply(0, STATUS_INVALID_PARAMETER, 0);
      summary.malformed = true;
      break;
    }
    if (m_wakePage != nullptr) TakeLateWakes();
    // Ready from when the request came or the thread began to wait, whichever was later (a
    // request that came while the thread was busy with one of its rank or above kept nothing
    // waiting): a real-time thread woken that much later was kept from running, as a pacing
    // thread's late wake is. To that is added the time, after it came, that the thread served
    // requests of a lower rank (m_lowered): work its caller's own thread would not have waited
    // for, on the platform the driver was written for. The delay is placed on the interrupt
    // time's back from the wake; a wait during which the system clock stepped, from the first
    // lowered part counted, is not timed (one such record would take every gap of the step's
    // span for the daemon's).
    const uint16_t served = Within(request.rank);
    if (stamped && m_realTime && sentNs >= 0) {
      const int priority = PriorityOfCode(served);
      int64_t heldNs = 0;
      int64_t spanFromNs = waitFromNs;
      uint64_t spanFrom = waitFrom;
      const size_t kept = size_t(std::min<uint64_t>(m_loweredWritten, m_lowered.size()));
      for (const Lowered& lowered : std::span(m_lowered).first(kept)) {
        if (PriorityOfCode(lowered.rank) >= priority) continue;
        const int64_t beginNs = std::max(sentNs, lowered.fromNs);
        const int64_t endNs = std::min(lowered.untilNs, waitFromNs);
        if (endNs <= beginNs) continue;
        heldNs += endNs - beginNs;
        if (lowered.fromNs < spanFromNs) {
          spanFromNs = lowered.fromNs;
          spanFrom = lowered.from;
        }
      }
      if (win32::kernelhost::StampedWakeLateNs(sentNs, spanFromNs, wokeNs,
                                               int64_t(woke - spanFrom) * 100)) {
        const int64_t lateNs = wokeNs - std::max(sentNs, waitFromNs) + heldNs;
        if (lateNs > 0) {
          kernel::Executive::NoteLateWake(woke - std::min(woke, uint64_t(lateNs) / 100), woke);
        }
      }
    }
    // A request below the waiting rank is a lowered part, from before the drop (which may
    // itself be kept waiting) to after the return (BackToWaitingRank).
    if (PriorityOfCode(served) > PriorityOfCode(m_waitingRank)) m_waitingRank = served;
    if (served != m_waitingRank) {
      m_lowered[m_loweredWritten++ % m_lowered.size()] = Lowered{
          win32::kernelhost::SystemClockNs(), kernel::QueryInterruptTime(), INT64_MAX, served};
    }
    ServeAt(request.rank);
    open = Execute(request, descriptorCount != 0 ? descriptors[0] : -1);
    g_afterRequest.Pass();
  }
  // The cleanup is ordinary work, its replies too.
  m_waitingRank = win32::kernelhost::kOrdinaryRank;
  ServeAt(win32::kernelhost::kOrdinaryRank);
  m_ended.store(true);
  Cleanup(&summary);
  return summary;
}

void HostConnection::HoldNextWakeForTest(std::chrono::nanoseconds hold) {
  g_wakeHoldForTestNs.store(hold.count());
}

void HostConnection::AfterNextRequestForTest(std::function<void()> call) {
  g_afterRequest.Arm(std::move(call));
}

void HostConnection::BeforeNextReplyForTest(std::function<void()> call) {
  g_beforeReply.Arm(std::move(call));
}

void HostConnection::StepSystemClockAtNextWakeForTest(std::chrono::nanoseconds step) {
  g_wakeClockStepForTestNs.store(step.count());
}

uint16_t HostConnection::Within(uint16_t claimed) const {
  // A claim beyond what the client's process may take itself is lowered (PeerRank.h).
  return win32::kernelhost::RankCode(
      RankWithin(win32::kernelhost::RankOfCode(claimed), m_rankCeiling));
}

void HostConnection::BackToWaitingRank() {
  if (m_servingRank == m_waitingRank) return;
  ServeAt(m_waitingRank);
  // Read once back: a request sent before then waited for the lowered thread.
  if (m_loweredWritten != 0) {
    Lowered& last = m_lowered[(m_loweredWritten - 1) % m_lowered.size()];
    last.untilNs = win32::kernelhost::SystemClockNs();
  }
}

void HostConnection::ServeAt(uint16_t claimed) {
  const uint16_t rank = Within(claimed);
  // Requests come here from the waiting rank, so m_realTime says whether that was granted;
  // the end of the connection lowers the waiting rank to ordinary first, so its cleanup never
  // runs in turn.
  const bool inTurn = rank == win32::kernelhost::kOrdinaryRank &&
                      m_waitingRank != win32::kernelhost::kOrdinaryRank && m_realTime;
  const bool inTurnNow = m_servingRank == win32::kernelhost::kOrdinaryRank && m_realTime;
  if (rank == m_servingRank && inTurn == inTurnNow) return;
  m_servingRank = rank;
  // Refused (the daemon may not use real-time scheduling), the thread serves on at ordinary
  // priority; the rule says so once.
  if (const std::optional<kernel::ThreadRank> realTime = win32::kernelhost::RankOfCode(rank)) {
    m_realTime = kernel::EnterRealTimeRank(*realTime);
  } else if (inTurn && kernel::EnterInTurnPriority()) {
    m_realTime = true;
  } else {
    (void)kernel::LeaveRealTimeRank();
    m_realTime = false;
  }
}

bool HostConnection::Execute(const win32::kernelhost::Request& request, int descriptor) {
  NTSTATUS status = STATUS_SUCCESS;
  uint64_t value = 0;
  switch (request.type) {
    case MessageType::Hello:
      if (request.version < win32::kernelhost::kFirstProtocolVersion ||
          request.version > win32::kernelhost::kProtocolVersion ||
          (request.bits != 32 && request.bits != 64)) {
        if (descriptor >= 0) close(descriptor);
        (void)Reply(request.tag, STATUS_NOT_SUPPORTED, 0);
        return false;
      }
      if (request.version >= 2 && !MapWakePage(descriptor)) {
        (void)Reply(request.tag, STATUS_INVALID_PARAMETER, 0);
        return false;
      }
      m_process =
          ks::UserProcess::Create(request.bits == 32 ? ks::Bitness::Bits32 : ks::Bitness::Bits64);
      if (m_process == nullptr) {
        (void)Reply(request.tag, STATUS_INSUFFICIENT_RESOURCES, 0);
        return false;
      }
      return Reply(request.tag, STATUS_SUCCESS,
                   m_process->Id() | win32::kernelhost::kHelloTakesWantedHandles);
    case MessageType::Enumerate: {
      std::vector<std::u16string> paths;
      ks::EnumerateDeviceInterfaces(
          request.interfaceClass,
          [](void* context, std::u16string_view link) {
            static_cast<std::vector<std::u16string>*>(context)->emplace_back(link);
            return true;
          },
          &paths);
      const std::vector<uint8_t> list = win32::kernelhost::EncodePathList(paths);
      return Reply(request.tag, STATUS_SUCCESS, 0, list.data(), uint32_t(list.size()));
    }
    case MessageType::Open:
      status = ks::CreateFile(m_process, request.name, request.access, request.share, &value);
      break;
    case MessageType::OpenRelative:
      status = ks::CreateRelative(m_process, request.handle, request.name, request.parameters,
                                  request.parametersLength, request.access, &value);
      break;
    case MessageType::Close:
      status = m_process->CloseHandle(request.handle);
      break;
    case MessageType::Submit:
      Submit(request);
      SendCompletions();  // a request that finished at once answers at once
      return true;
    case MessageType::Cancel:
      status = ks::CancelIo(m_process, request.handle);
      break;
    case MessageType::CreateEvent:
      // A wake slot needs the page it lies in.
      if (!AcceptEventDescriptor(descriptor) ||
          (request.wakeSlotCode != 0 && m_wakePage == nullptr)) {
        close(descriptor);
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = m_process->CreateEvent(
          request.manualReset ? kernel::NotificationEvent : kernel::SynchronizationEvent, false,
          &value, request.wantedHandle);
      if (NT_SUCCESS(status)) {
        // The event owns the descriptor now, and keeps the page mapped while it lives.
        status = request.wakeSlotCode == 0
                     ? m_process->RelayEvent(value, descriptor)
                     : m_process->RelayEvent(value, descriptor,
                                             &m_wakePage->setNs[request.wakeSlotCode - 1],
                                             m_wakePage);
        if (!NT_SUCCESS(status)) {
          (void)m_process->CloseHandle(value);
          close(descriptor);
          value = 0;
        }
      } else {
        close(descriptor);
      }
      break;
    case MessageType::MapShared:
      status = MapShared(request.size, descriptor, &value);
      break;
    case MessageType::UnmapShared:
      status = UnmapShared(request.address);
      break;
    case MessageType::ExecutiveRecords: {
      // The daemon's executive runs the driver's threads; its records go out on the steady
      // clock, which the client shares (its own executive's interrupt time has another base).
      // The copy holds the dispatcher lock: paced daemon-wide (RecordsPacer.h).
      RecordsPacer::Daemon().Wait();
      const auto stats = std::make_unique<kernel::ExecutiveStats>(kernel::Executive::Stats());
      const std::vector<uint8_t> records = win32::kernelhost::EncodeExecutiveRecords(
          win32::kernelhost::RecordsOnSteadyClock(*stats, kernel::InterruptLessSteadyNs()));
      return Reply(request.tag, STATUS_SUCCESS,
                   win32::kernelhost::RanksProcessorValue(kernel::RanksProcessor()),
                   records.data(), uint32_t(records.size()));
    }
    case MessageType::Reply:
      return false;
  }
  if (!NT_SUCCESS(status)) value = 0;
  ReleaseDeferred();
  // Requests this one finished (a cancel, a close, a SET that completes a pending GET)
  // answer first, so the client sees them done when this call returns, as in-process.
  SendCompletions();
  return Reply(request.tag, status, value);
}

void HostConnection::Submit(const win32::kernelhost::Request& message) {
  auto* request = new Request(this, message.tag);
  request->inlineOutput = BufferMode(message.output.mode) == BufferMode::Inline;
  uint64_t input = 0, output = 0;
  NTSTATUS status = request->Map(message.input, message.inputBytes, &request->input, &input);
  if (NT_SUCCESS(status))
    status = request->Map(message.output, message.outputBytes, &request->output, &output);
  m_outstanding.fetch_add(1);
  if (!NT_SUCCESS(status)) {
    request->OnRequestComplete(status, 0);
    return;
  }
  // The request's reply goes out from its completion, now or later.
  (void)ks::DeviceIoControl(m_process, message.handle, message.ioControlCode, input,
                            message.input.length, output, message.output.length, request);
}

bool HostConnection::MapWakePage(int descriptor) {
  struct stat status {};
  const int seals = fcntl(descriptor, F_GET_SEALS);
  void* page = MAP_FAILED;
  // Sealed, as shared memory is: the daemon writes to it from any thread while the event lives.
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && seals >= 0 &&
      (seals & F_SEAL_SHRINK) != 0 &&
      uint64_t(status.st_size) >= win32::kernelhost::kWakePageBytes) {
    page = mmap(nullptr, win32::kernelhost::kWakePageBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                descriptor, 0);
  }
  close(descriptor);
  if (page == MAP_FAILED) return false;
  m_wakePage = std::shared_ptr<win32::kernelhost::WakePage>(
      static_cast<win32::kernelhost::WakePage*>(page),
      [](win32::kernelhost::WakePage* mapped) { munmap(mapped, win32::kernelhost::kWakePageBytes); });
  m_wakePageFromNs = kernel::SteadyClockNs();
  m_lateWakesTaken = m_wakePage->written.load(std::memory_order_acquire);
  return true;
}

void HostConnection::TakeLateWakes() {
  using win32::kernelhost::kLateWakeRecords;
  win32::kernelhost::WakePage& page = *m_wakePage;
  const uint64_t written = page.written.load(std::memory_order_acquire);
  if (written == m_lateWakesTaken) return;
  // The count is the client's: one that went back starts the taking over from there, and of
  // one far ahead only the last records kept can still be whole. Either way at most
  // kLateWakeRecords are looked at.
  if (written < m_lateWakesTaken || written - m_lateWakesTaken > kLateWakeRecords) {
    m_lateWakesTaken = written < m_lateWakesTaken ? written : written - kLateWakeRecords;
  }
  const int64_t nowNs = kernel::SteadyClockNs();
  const uint64_t now = kernel::QueryInterruptTime();
  while (m_lateWakesTaken < written) {
    const uint64_t n = m_lateWakesTaken;
    win32::kernelhost::WakePage::LateWake& record = page.lateWakes[n % kLateWakeRecords];
    const uint64_t whole = 2 * n + 2;
    const uint64_t mark = record.mark.load(std::memory_order_acquire);
    if (mark < whole) break;  // still being written: taken with a later request
    ++m_lateWakesTaken;
    if (mark != whole) continue;  // written over by a later one
    // Acquired, so that the mark read after them is at least the one of the writer whose
    // times they are.
    const int64_t readyNs = int64_t(record.readyNs.load(std::memory_order_acquire));
    const int64_t wokeNs = int64_t(record.wokeNs.load(std::memory_order_acquire));
    if (record.mark.load(std::memory_order_relaxed) != mark) continue;  // written over meanwhile
    if (readyNs < m_wakePageFromNs || wokeNs <= readyNs || wokeNs > nowNs ||
        wokeNs - readyNs > win32::kernelhost::kMaxLateWakeNs) {
      continue;
    }
    const uint64_t woke = now - std::min(now, uint64_t(nowNs - wokeNs) / 100);
    kernel::Executive::NoteLateWake(woke - std::min(woke, uint64_t(wokeNs - readyNs) / 100), woke);
  }
}

NTSTATUS HostConnection::MapShared(uint64_t size, int descriptor, uint64_t* address) {
  *address = 0;
  struct stat status {};
  const int seals = fcntl(descriptor, F_GET_SEALS);
  // Only a sealed memfd cannot be cut short under a driver that uses it.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || seals < 0 ||
      (seals & F_SEAL_SHRINK) == 0 || uint64_t(status.st_size) < size ||
      m_shared.size() + m_deferred.size() >= kMaxSharedRegions ||
      m_sharedBytes + size > kMaxSharedBytes) {
    close(descriptor);
    return STATUS_INVALID_PARAMETER;
  }
  void* host = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  close(descriptor);  // the mapping keeps the memory
  if (host == MAP_FAILED) return STATUS_NO_MEMORY;
  const NTSTATUS mapped =
      m_process->MapRegion(host, size_t(size), ks::kAccessRead | ks::kAccessWrite, address);
  if (!NT_SUCCESS(mapped)) {
    munmap(host, size_t(size));
    return mapped;
  }
  m_shared.push_back(SharedRegion{static_cast<uint8_t*>(host), size_t(size), *address});
  m_sharedBytes += size;
  return STATUS_SUCCESS;
}

bool HostConnection::IsShared(uint64_t address, uint64_t length) const {
  for (const SharedRegion& region : m_shared) {
    if (address >= region.address && address - region.address <= region.size &&
        length <= region.size - (address - region.address)) {
      return true;
    }
  }
  return false;
}

NTSTATUS HostConnection::UnmapShared(uint64_t address) {
  for (size_t i = 0; i < m_shared.size(); ++i) {
    if (m_shared[i].address != address) continue;
    // The region leaves the process when the memory leaves the daemon (ReleaseDeferred):
    // until then its address is given to nothing else, so a request still out that named
    // it writes into memory the client let go of, not into another request's buffer.
    m_deferred.push_back(m_shared[i]);
    m_shared.erase(m_shared.begin() + long(i));
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

void HostConnection::ReleaseDeferred() {
  // A driver may still hold a locked MDL on memory the client let go of too early, or be
  // completing a request of the process on another thread, between finding the memory and
  // copying into it: the region and the mapping stay until no page of the process is locked
  // and no request of it is out. Requests start only on this thread, so none can begin
  // before the munmap.
  if (m_deferred.empty() || m_process->LockedPages() != 0 ||
      m_process->OutstandingRequests() != 0) {
    return;
  }
  for (const SharedRegion& region : m_deferred) {
    (void)m_process->UnmapRegion(region.address);
    munmap(region.host, region.size);
    m_sharedBytes -= region.size;
  }
  m_deferred.clear();
}

void HostConnection::Cleanup(Summary* summary) {
  shutdown(m_socket, SHUT_RDWR);  // the client sees the end now, whatever is left to do here
  if (m_process != nullptr) {
    summary->processId = m_process->Id();
    summary->handlesClosed = OpenHandles(m_process);
    summary->requestsCancelled = m_outstanding.load();
    summary->sharedRegions = uint32_t(m_shared.size());
    m_process->Reference();  // for the regions below, until the memory behind them goes
    // Pages a driver still holds locked are its fault, reported here with the pins that
    // hold the requests: the other clients are served on.
    const ks::ProcessExitReport report = m_process->Exit(ks::LockedPagesAtExit::Report);
    summary->referencedEvents = report.referencedObjects;
  }
  // Requests the closes cancelled complete now or when the driver lets go of them.
  for (int waited = 0; m_outstanding.load() != 0 && waited < kDrainMs; waited += 10) {
    pollfd wake{m_wake, POLLIN, 0};
    (void)poll(&wake, 1, 10);
    SendCompletions();
  }
  SendCompletions();
  summary->requestsHeld = m_outstanding.load();
  if (m_process == nullptr) return;
  summary->lockedPages = uint64_t(std::max<int64_t>(m_process->LockedPages(), 0));
  if (summary->requestsHeld != 0 || summary->lockedPages != 0) {
    ks::ForEachHeldFile(
        m_process,
        [](void* context, std::u16string_view path, int64_t pinId, uint32_t requests) {
          std::string& text = *static_cast<std::string*>(context);
          if (!text.empty()) text += "; ";
          if (pinId >= 0) text += "pin " + std::to_string(pinId) + " of ";
          for (const char16_t c : path) text += c < 0x80 ? char(c) : '?';
          text += " (" + std::to_string(requests) + (requests == 1 ? " request)" : " requests)");
        },
        &summary->heldBy);
  }
  if (summary->requestsHeld != 0) return;  // the driver may still complete into the process
  if (m_process->LockedPages() == 0) {
    for (const SharedRegion& region : m_shared) {
      (void)m_process->UnmapRegion(region.address);
      munmap(region.host, region.size);
    }
    for (const SharedRegion& region : m_deferred) {
      (void)m_process->UnmapRegion(region.address);
      munmap(region.host, region.size);
    }
  }
  // Else the driver still uses the memory: it stays mapped for the daemon's life rather
  // than be pulled from under it.
  m_shared.clear();
  m_deferred.clear();
  m_process->Dereference();
  m_process = nullptr;
}

}  // namespace kernelhost
