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
// - The daemon's end (its socket closed, a reply that makes no sense) is the removal of every
//   device reached through it, told once: every request still waiting fails with
//   STATUS_DEVICE_NOT_CONNECTED (setting its event), every event is set once, as a removal
//   sets the notifications a driver was given, and the handles of files opened before stay
//   failed with that status until they are closed (a close succeeds). Calls made while no
//   daemon serves fail the same way, and enumerations find nothing. The receiving thread
//   meanwhile connects again, after 50 ms and then at doubling intervals of at most 1 s, and
//   once a daemon serves the socket again the program's calls reach it: new opens succeed,
//   and device arrival is seen as for a plug. Handle values keep their meaning across it:
//   the transport has the new daemon give every event the program holds its old handle (it
//   lives on, relaying to the same event descriptor) and keep every failed handle's value
//   taken until it is closed, so that no handle of the new connection has the value of one
//   the program still holds (a daemon without that, kHelloTakesWantedHandles, gets neither).
//   Shared memory of the old connection stays mapped here until freed, unknown to the new.
// Threads: any thread; one receiving thread of its own, which also connects again.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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
  // A transport for a program that follows the daemon: connected when one answers now, else
  // one that connects once a daemon serves socketPath (until then as after a daemon's end).
  static std::unique_ptr<SocketTransport> Follow(const std::string& socketPath,
                                                 std::optional<bool> bits32 = std::nullopt);

  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  // The id of this client's process in the daemon (of the last connection).
  uint32_t ProcessId() const;
  // Whether a daemon serves the transport now.
  bool Connected() const;
  // How many connections to a daemon the transport has made (each return adds one).
  uint64_t Connections() const;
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
  bool DriverServiceRunning() const override { return Connected(); }

 private:
  // What a successful reply of a call makes: a file handle, or an event with its descriptor.
  enum class Opens : uint8_t { Nothing, File, Event };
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
    uint64_t connection = 0;           // the connection it was sent on
    Opens opens = Opens::Nothing;      // entered in the tables by the reply's reader
    int eventDescriptor = -1;          // Opens::Event
    bool eventManualReset = false;
    int eventSlot = -1;
  };
  struct SharedMapping {
    uint8_t* host;
    size_t size;
    uint64_t address;
    int descriptor;
    uint64_t connection;  // the connection that shares it; of an older one: the daemon's gone
  };
  struct EventEntry {
    int descriptor;
    bool manualReset;
    int slot;       // its wake slot, -1: none
    bool inDaemon;  // the daemon serving now has it
  };
  // A daemon's connected socket, said hello to.
  struct Dialled {
    int socket = -1;
    uint32_t version = 0;
    uint64_t helloValue = 0;  // the process id, with kHelloTakesWantedHandles
  };

  SocketTransport(const std::string& socketPath, bool bits32, int page,
                  kernelhost::WakePage* wakePage, const Dialled& dialled);
  // Makes and maps the wake page: its descriptor (kept, for each daemon the transport
  // connects to), -1 when it cannot.
  static int MakeWakePage(kernelhost::WakePage** mapped);
  // Connects to socketPath and says hello, at the protocol's version with the page and, when
  // the daemon refuses that, at the first version without it. wake (>= 0): an event
  // descriptor whose signal gives up a wait for the daemon's answer.
  static NTSTATUS Dial(const std::string& socketPath, bool bits32, int page, int wake,
                       Dialled* dialled);
  // One request on a socket nobody else uses yet, and its reply's status and value: false
  // when no reply came (the connection ended, the wait was given up or took too long).
  static bool Exchange(int socket, const std::vector<uint8_t>& message, int descriptor, int wake,
                       NTSTATUS* status, uint64_t* value);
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
  NTSTATUS CloseInDaemon(Handle handle);
  uint64_t NextTag();
  // The receiving thread: serves each connection, and after its end connects again.
  void Receive();
  // Hands the connection's replies on until it is over.
  void Serve();
  // After a connection's end: tells it as the devices' removal, then connects again with
  // back-off. False when the transport is being destroyed.
  bool AwaitDaemon();
  void ReportRemoval();
  // One attempt to connect again: dialled, the handles restored, and put in place.
  bool Reattach();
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
  // Enters what a call's successful reply made in the tables.
  void Enter(const Call& call, uint64_t value);
  // The connection is over: every call out fails (once; later calls find it so).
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
  // Whether a handle is one of a device that went with a daemon (not yet closed).
  bool IsFailedHandle(Handle handle) const;
  const SharedMapping* FindShared(const void* memory, size_t length) const;

  const std::string m_path;
  const bool m_bits32;
  const int m_page;  // the wake page's descriptor, -1: none
  int m_receiverSet;  // epoll set the receiving thread waits on (-1: none, it polls)
  int m_wake;         // set when the transport is being destroyed: a dial gives up its wait
  std::thread m_receiver;
  pthread_t m_receiverThread{};
  std::mutex m_sendLock;  // sends; m_socket and m_socketConnection change under it too
  int m_socket;           // -1 while none was connected yet
  uint64_t m_socketConnection;  // the connection m_socket belongs to
  mutable std::mutex m_lock;  // calls, broken, the connection
  std::condition_variable m_replied;
  std::condition_variable m_closingWake;  // the wait between attempts to connect again
  std::unordered_map<uint64_t, Call*> m_calls;
  uint64_t m_nextTag = 1;
  bool m_broken = false;
  bool m_closing = false;    // the transport is being destroyed
  uint64_t m_connection = 1;  // the connection's number; the next one's once it ended
  uint64_t m_connections = 0;
  uint32_t m_processId = 0;
  uint64_t m_reported = 0;  // the last connection whose end was told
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
  // Lock order: m_tablesLock, m_sendLock, m_lock (m_lock is never held while taking another).
  mutable std::mutex m_tablesLock;  // shared mappings, events, files
  std::vector<SharedMapping> m_shared;
  std::unordered_map<Handle, EventEntry> m_events;
  std::unordered_set<Handle> m_files;  // files opened on the connection serving now
  // Files of a daemon that went, not yet closed: whether the daemon serving now keeps the
  // value taken for it (an event that stands in for it).
  std::unordered_map<Handle, bool> m_failed;
  std::atomic<size_t> m_failedCount{0};  // m_failed's size, read without the lock
  uint64_t m_tablesConnection = 1;       // the connection whose handles the tables hold live
  bool m_slotsTaken[kernelhost::kWakeSlots] = {};  // m_tablesLock
  kernelhost::WakePage* const m_wakePage;          // null: none could be made
  std::atomic<bool> m_pageTaken{false};            // the daemon serving now took the page
};

}  // namespace win32
