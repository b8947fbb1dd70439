// SocketTransport.h: user-mode device I/O to a kernel host daemon over its local socket
// (tools/kernelhost), the same calls as InProcessTransport for a program in another process.
// Implements:
// - One connection per transport: the daemon makes it one user process of the bitness this
//   side announces (its own, unless a test asks for the other); closing the transport, or
//   the process dying, ends that process in the daemon (handles closed, requests cancelled).
// - Requests travel as messages (KernelHostProtocol.h), each marked with the real-time rank
//   of the thread that makes it, which the daemon serves it at. One thread at a time reads
//   the socket and hands each reply to the thread that waits for it. A synchronous caller
//   that finds nobody reading reads until its own reply has come, so a streaming thread's
//   call costs it one wake-up, not a second through another thread. Otherwise the receiving
//   thread reads; it takes the highest rank of any call made so far and keeps it, and only
//   callers in its rank or above read themselves: a streaming thread's reply never waits
//   behind the machine's ordinary work on this side either. A buffer that lies wholly inside
//   memory from AllocateShared goes by its user address, any other is copied into the
//   message and the output copied back at completion (at most kMaxInline bytes each:
//   STATUS_INSUFFICIENT_RESOURCES beyond). An overlapped Submit answers STATUS_PENDING and
//   completes on the thread that reads its reply, which fills the Overlapped and then sets
//   its event.
// - Shared memory is a sealed memfd (it cannot shrink under the daemon) that both sides map;
//   the daemon registers it as a region of the client's process.
// - Events are eventfds the daemon holds a copy of: a driver's Set writes to it there, and
//   SetEvent, ResetEvent and Wait work on it here without a message. The eventfd is the
//   event's state.
// - Wakes: the transport connects at protocol version 2 with a wake page (KernelHostProtocol.h)
//   and again at version 1 without one when the daemon refuses it. With the page, each event
//   has a wake slot (while one of kWakeSlots is free) where every set stores its time, and a
//   thread that paces the stream (BeginPacing) in a real-time rank times each wake for such
//   an event from the set, or from when it began to wait if the event was set before, and
//   each wake for the reply it reads itself from the reply's send (the socket's
//   SCM_TIMESTAMPNS; a wait during which the system clock stepped is not timed). A wake late
//   by 100 us or more goes to the daemon as a late wake, which the daemon records as a stall
//   of the driver's threads, as the executive records the same thread's late wake when the
//   driver runs in the program. A few clock reads per pacing wait, one atomic load per wake,
//   and an exchange and three stores in the page for a late one: nothing that waits or allocates.
// - A daemon that goes away fails every request still waiting with
//   STATUS_DEVICE_NOT_CONNECTED (setting its event), and every later call the same way.
// Threads: any thread; one receiving thread of its own.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win32/DeviceIoTransport.h"
#include "platform/win32/KernelHostProtocol.h"

namespace win32 {

class SocketTransport final : public IDeviceIoTransport {
 public:
  // The environment variable that names the daemon's socket; set, the device I/O layer
  // connects there instead of running the kernel host in the program.
  static constexpr const char* kSocketVariable = "KERNELHOST_SOCKET";

  // Connects and announces the process (bits32: this process's own bitness when not
  // given). STATUS_DEVICE_NOT_CONNECTED when no daemon answers there.
  static NTSTATUS Connect(const std::string& socketPath,
                          std::unique_ptr<SocketTransport>* transport,
                          std::optional<bool> bits32 = std::nullopt);
  // Connect to the socket kSocketVariable names (STATUS_OBJECT_NAME_NOT_FOUND when unset).
  static NTSTATUS ConnectFromEnvironment(std::unique_ptr<SocketTransport>* transport);

  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  // The id of this client's process in the daemon.
  uint32_t ProcessId() const { return m_processId; }
  // Whether the daemon is still there.
  bool Connected() const;
  // The daemon's executive's stall and long-routine records (its threads run the driver), on
  // the steady clock. A daemon that does not know the request ends the connection, as for
  // any request it cannot decode: the call then fails with STATUS_DEVICE_NOT_CONNECTED, so
  // a program asks on a transport of its own, not one its device I/O goes through.
  NTSTATUS ReadExecutiveRecords(kernelhost::ExecutiveRecords* records);
  // How many synchronous calls' replies another thread read off the socket and handed over
  // (a caller that finds nobody reading reads its reply itself).
  uint64_t RepliesHandedOver() const;
  // The rank the receiving thread is in now (nullopt: ordinary).
  std::optional<kernel::ThreadRank> ReceiverRank() const;
  // Whether the daemon took the wake page (protocol version 2): pacing wakes are timed.
  bool TimesWakes() const;
  // For tests: the next timed wake (a pacing thread's) is held back for `hold` after its
  // wait returned, as when the machine keeps the thread from running just as its event is set.
  static void HoldNextWakeForTest(std::chrono::nanoseconds hold);

  bool Is32Bit() const override { return m_bits32; }
  std::vector<std::u16string> EnumerateInterfaces(const kernel::Guid& interfaceClass) override;
  NTSTATUS Open(std::u16string_view path, uint32_t desiredAccess, uint32_t shareAccess,
                Handle* handle) override;
  NTSTATUS OpenRelative(Handle parent, std::u16string_view name, IoBuffer parameters,
                        uint32_t desiredAccess, Handle* handle) override;
  NTSTATUS Close(Handle handle) override;
  NTSTATUS Submit(Handle handle, const IoRequest& request, Overlapped* overlapped,
                  uint64_t* bytes) override;
  NTSTATUS Cancel(Handle handle) override;
  NTSTATUS CreateEvent(bool manualReset, bool initialState, Handle* event) override;
  NTSTATUS SetEvent(Handle event) override;
  NTSTATUS ResetEvent(Handle event) override;
  NTSTATUS Wait(Handle event, uint32_t timeoutMs) override;
  void BeginPacing() override;
  void EndPacing() override;
  void* AllocateShared(size_t size) override;
  void FreeShared(void* memory) override;
  uint64_t UserAddress(const void* memory) const override;

 private:
  // A request waiting for its reply.
  struct Call {
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    uint64_t value = 0;
    std::vector<uint8_t> payload;  // kept only for synchronous calls
    void* output = nullptr;        // inline output copied back at completion
    uint32_t outputLength = 0;
    Overlapped* overlapped = nullptr;  // overlapped Submit: completed by its reply's reader
    std::thread::id caller;            // the thread that made the call
    bool handedOver = false;           // its reply was read by another thread
  };
  struct SharedMapping {
    uint8_t* host;
    size_t size;
    uint64_t address;
    int descriptor;
  };
  struct EventEntry {
    int descriptor;
    bool manualReset;
    int slot;  // its wake slot, -1: none
  };

  SocketTransport(int socket, bool bits32);
  // Connects at one protocol version; refused: the daemon answered, but not a hello of this
  // version with a wake page (or the page could not be made), so a lower version may do.
  static NTSTATUS ConnectAt(const std::string& socketPath, uint32_t version,
                            std::optional<bool> bits32,
                            std::unique_ptr<SocketTransport>* transport, bool* refused);
  // Makes and maps the wake page; its descriptor (the caller closes it), -1 when it cannot.
  int MakeWakePage();
  // A timed wait returned having taken its event (slot: the event's; waitFromNs: when the
  // wait began): a late wake goes into the page.
  void NoteWake(int slot, int64_t waitFromNs);
  // A pacing thread was ready from readyNs and woke at wokeNs (steady clock): written to the
  // page as a late wake when the thread is in a real-time rank and it is late enough.
  void NoteLateWake(int64_t readyNs, int64_t wokeNs);
  static void HoldWakeForTest();
  // Sends one message (with a descriptor when >= 0), marked with the calling thread's rank,
  // and, for a synchronous call, waits for its reply.
  NTSTATUS Send(kernelhost::MessageWriter& writer, int descriptor, uint64_t tag, Call* call,
                bool wait);
  NTSTATUS Transact(kernelhost::MessageWriter& writer, uint64_t tag, Call* call,
                    int descriptor = -1);
  uint64_t NextTag();
  void Receive();
  // Reads one message off the socket and hands it on; the caller holds the right to read
  // (m_reading). Without block it returns at once when nothing is there. False when the
  // connection is over (every call failed).
  bool ReadOne(bool block);
  // Gives up the right to read (m_lock held) and wakes whoever reads next.
  void ReleaseReading();
  // Lets the receiving thread's wait take the socket's messages exactly while some are due
  // that no caller is reading (m_lock held).
  void UpdateReceiverInterest();
  void Complete(uint64_t tag, NTSTATUS status, uint64_t value, const uint8_t* payload,
                uint32_t payloadLength);
  void FailAll();
  void CompleteOverlapped(Call* call, NTSTATUS status, uint64_t value, const uint8_t* payload,
                          uint32_t payloadLength);
  // The receiving thread hands replies to the threads waiting for them, so it must never
  // wait behind work of a lower rank than theirs: it takes the highest rank of any call made
  // so far (m_lock held), and keeps it. It only copies a reply and wakes its thread, so kept
  // raised it takes little from anything; raised and lowered per call, it cost the streaming
  // thread a system call and the receiver two scheduling changes for every request.
  void RaiseReceiver(uint16_t rank);
  int EventDescriptor(Handle event, bool* manualReset, int* slot = nullptr) const;
  const SharedMapping* FindShared(const void* memory, size_t length) const;

  int m_socket;
  bool m_bits32;
  int m_receiverSet;  // epoll set the receiving thread waits on (-1: none, it polls)
  uint32_t m_processId = 0;
  std::thread m_receiver;
  pthread_t m_receiverThread{};
  std::mutex m_sendLock;
  mutable std::mutex m_lock;  // calls, broken
  std::condition_variable m_replied;
  std::unordered_map<uint64_t, Call*> m_calls;
  uint64_t m_nextTag = 1;
  bool m_broken = false;
  // A thread reads the socket (m_lock): a synchronous caller waiting for its reply, or the
  // receiving thread for one message. Only its holder uses m_readBuffer.
  bool m_reading = false;
  std::vector<uint8_t> m_readBuffer;
  uint64_t m_readTag = 0;    // of the last message read
  int64_t m_readSentNs = -1;  // when the daemon sent it (system clock; -1: not stamped)
  std::condition_variable m_readingFree;  // the receiver waits here while a caller reads
  uint64_t m_handedOver = 0;
  bool m_receiverWantsMessages = false;  // its set asks for the socket's messages
  bool m_receiverReads = false;          // the right to read is the receiving thread's
  int m_receiverPriority = 0;            // the receiver's SCHED_FIFO priority taken, 0: ordinary
  mutable std::mutex m_tablesLock;       // shared mappings and events
  std::vector<SharedMapping> m_shared;
  std::unordered_map<Handle, EventEntry> m_events;
  bool m_slotsTaken[kernelhost::kWakeSlots] = {};  // m_tablesLock
  kernelhost::WakePage* m_wakePage = nullptr;      // null: the daemon took none
};

}  // namespace win32
