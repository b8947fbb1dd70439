// HostConnection.h: one client process of the kernel host daemon: its connection, the user
// process it is in the kernel host, and what it has mapped there.
// Implements:
// - The requests of KernelHostProtocol.h, in the order they arrive, on the connection's own
//   thread at PASSIVE_LEVEL: Hello makes the user process (of the bitness announced) and must
//   come first; the rest go to the I/O manager and the process as InProcessTransport's calls
//   do. Inline buffers are copied into memory of the request that is mapped into the process
//   for the request's life (marked transient: no page lock may hold them); shared ones are
//   used by the address the client gave, which must lie in memory the client shares
//   (STATUS_ACCESS_VIOLATION otherwise, as for an address nothing is mapped at).
// - Each request is served at the real-time rank its header carries (the rank of the client's
//   thread that made it, RealTimeRule.h), an ordinary one at ordinary priority, as a request runs
//   in its caller's thread on the platform the driver was written for: the ASIO driver's streaming
//   thread is not kept waiting behind the machine's ordinary work. The thread changes its
//   scheduling only when the rank (or in turn, below) changes; where real-time scheduling is
//   refused it serves on at ordinary priority. Between requests it waits at the highest rank it has
//   served: a request of a lower rank (an ordinary one, say) drops it only while it runs, and it is
//   back before the reply goes out, so the streaming thread's next request never waits for the
//   ordinary scheduler to wake it. One thread serves the process's requests in turn, so a request
//   that comes while a lower rank's runs still waits for it. An ordinary request on a thread that
//   waits in a real-time rank it was granted therefore runs in turn: just above every ordinary
//   thread and below every rank (kernel::kInTurnPriority), so that the machine's ordinary load
//   cannot stretch its own run (what it waits for, a work item say, runs at that priority too
//   where the daemon may take the ranks), and the
//   ordinary work holds up no thread in a rank (another connection's ordinary request in turn it
//   does). Otherwise (no rank served, or the rank refused) it runs ordinary. A claimed rank is
//   honoured only as far as the client's process could take it itself (PeerRank.h): a higher claim
//   is lowered. The thread's wake for a request is timed from the time the client sent it (the
//   socket's SCM_TIMESTAMPNS) or the thread began to wait, whichever was later, plus the time after
//   it was sent that the thread spent serving requests of a lower rank (from before each one's drop
//   to after its return): not a late wake but the lower requests' own run, work its caller's own
//   thread would not have waited for (a request for records asleep in the pacer, below, among
//   them). In a real-time rank, a delay of the executive's stall threshold is one of its stalls
//   (Executive::NoteLateWake), as the streaming thread's own late wake is when it calls the driver
//   in process, so a client's report can put its gaps down to it.
// - ExecutiveRecords answers the daemon's executive's stall and long-routine records on the
//   steady clock (KernelHostProtocol.h): the driver's threads are this process's, so a client
//   that puts its losses down to their stalls needs these, not its own. Their copy holds the
//   dispatcher lock, so at most one is made per 250 ms across every connection: a request
//   sooner is answered after its connection's thread sleeps out the rest (RecordsPacer.h);
//   a client asks on a connection of its own, since its driver's requests would wait too.
// - Completion (any thread, up to DISPATCH_LEVEL) only unmaps and queues the finished
//   request on a lock-free list and wakes the connection thread, which sends the reply.
// - Shared memory: a sealed memfd (it can neither shrink nor grow) at least as large as
//   announced, mapped here and registered as a region of the process. A region the client
//   unmaps while pages of the process are locked, or while requests of it are out (a
//   completion on another thread may be copying into it), leaves the process and is
//   unmapped here only once neither is so: until then its address serves nothing else.
// - Events: the client's eventfd (nothing else: a Set must never wait on what it writes to)
//   is made non-blocking and becomes the relay of a new event of the process
//   (UserProcess::RelayEvent).
// - The wake page (KernelHostProtocol.h), from a client of version 2: a relayed Set of an
//   event with a wake slot stores its time there, and before each request the connection's
//   thread takes the client's late wakes from it and records them as stalls of the driver's
//   threads (Executive::NoteLateWake), each checked against the connection's life and the
//   clock first: the page is the client's to write.
// - The end: end of file, a socket error, a malformed or truncated message (which first gets
//   a Reply of STATUS_INVALID_PARAMETER with tag 0), or Shutdown. The process then exits as
//   a dying process does: every handle closes (cancelling its requests), the exit waits for
//   the requests still out (UserProcess::Exit, which only reports pages still locked: one
//   client never stops the daemon), their replies are settled (at most 10 s), and only then
//   is the shared memory unmapped. What was left behind is the connection's Summary, with
//   the pins that still hold its requests.
// Bounds: 256 shared regions and 1 GiB of them per connection, those let go of and not yet
// released included.
// Threads: Run on one thread; Shutdown from any.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Status.h"
#include "platform/ks/UserProcess.h"
#include "platform/win32/KernelHostProtocol.h"

namespace kernelhost {

class HostConnection {
 public:
  // What a client left when it went.
  struct Summary {
    int peerProcess = 0;             // the client's pid, from the socket's credentials
    uint32_t processId = 0;          // its process in the kernel host (0: it never said hello)
    uint32_t handlesClosed = 0;      // open when it went
    uint32_t requestsCancelled = 0;  // still out when it went
    uint64_t lockedPages = 0;        // locked after the wait for its requests (a driver fault)
    uint32_t referencedEvents = 0;
    uint32_t sharedRegions = 0;  // mapped when it went
    uint32_t requestsHeld = 0;   // still held by the driver after the wait for them
    // Where the driver holds them, when it holds requests or locked pages after the wait:
    // "pin N of PATH (R requests)" or "PATH (R requests)", separated by "; ".
    std::string heldBy;
    bool malformed = false;  // ended by a message it should not have sent
  };

  // Takes the connected socket.
  // rankCeilingOf: the highest real-time priority the client's process (by pid) may take
  // itself (PeerRank.h); empty: read from /proc.
  explicit HostConnection(int socket, std::function<int(int pid)> rankCeilingOf = {});
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Serves the client until it goes, then cleans up; returns what it left. With
  // requestsHeld not 0 the driver may still complete into this object: it must then never
  // be destroyed (a bounded leak for a driver that never lets go).
  Summary Run();
  // Ends Run from another thread.
  void Shutdown();
  // The client has gone (or was shut down): Run is cleaning up after it.
  bool Ended() const { return m_ended.load(); }
  // For tests: the next wake of any connection's thread from its wait is held back for
  // `hold`, as when the machine keeps the thread from running just as a request comes.
  static void HoldNextWakeForTest(std::chrono::nanoseconds hold);
  // For tests: the next connection's thread to finish a request (its reply and its
  // completions sent, or left to come) calls `call` before it turns to the next, as if the
  // machine kept it from running for as long.
  static void AfterNextRequestForTest(std::function<void()> call);
  // For tests: the next connection's thread to send a reply calls `call` just before it does.
  static void BeforeNextReplyForTest(std::function<void()> call);
  // For tests: the system clock, as the next woken connection's thread reads it on waking,
  // has stepped on by `step` while the thread waited (a request's stamp, taken before, keeps
  // the old clock).
  static void StepSystemClockAtNextWakeForTest(std::chrono::nanoseconds step);

 private:
  class Request;
  struct SharedRegion {
    uint8_t* host;
    size_t size;
    uint64_t address;
  };

  // Puts the connection's thread in the rank a request carries, when it is not there yet; an
  // ordinary request, where the thread waits in a real-time rank it was granted, in turn.
  void ServeAt(uint16_t claimed);           // serves at the claimed rank, within the ceiling
  uint16_t Within(uint16_t claimed) const;  // the rank a claim is served at
  // Back in the waiting rank, before any reply goes out and before the wait: a reply wakes
  // the client's receiving thread, which (on the ranks' processor, at a rank) would otherwise
  // run first, and the driver's threads with it; below them a thread in turn gets back to the
  // next request (the streaming thread's, maybe) only after them. (A thread in a rank may
  // always lower its own priority, so in turn is not refused it; were it, the thread would
  // get back only after the machine's load, milliseconds on a busy processor.)
  void BackToWaitingRank();
  // Executes one decoded request; false ends the connection.
  bool Execute(const win32::kernelhost::Request& request, int descriptor);
  void Submit(const win32::kernelhost::Request& request);
  NTSTATUS MapShared(uint64_t size, int descriptor, uint64_t* address);
  // Maps the wake page a hello of version 2 brought (and closes the descriptor); false when it
  // is not a sealed memfd of the page's size.
  bool MapWakePage(int descriptor);
  // Records the client's late wakes written to the wake page since the last request.
  void TakeLateWakes();
  NTSTATUS UnmapShared(uint64_t address);
  // Whether [address, address + length) lies in one shared region mapped now.
  bool IsShared(uint64_t address, uint64_t length) const;
  void ReleaseDeferred();
  bool Reply(uint64_t tag, NTSTATUS status, uint64_t value, const uint8_t* payload = nullptr,
             uint32_t payloadLength = 0);
  // Sends the replies of completed requests; the number sent.
  uint32_t SendCompletions();
  void Cleanup(Summary* summary);
  void OnComplete(Request* request);

  int m_socket;
  int m_wake;  // eventfd: completions queued
  std::atomic<bool> m_ended{false};
  ks::UserProcess* m_process = nullptr;
  uint16_t m_servingRank = win32::kernelhost::kOrdinaryRank;
  // The thread is in a real-time priority now: m_servingRank's, or, serving the ordinary rank,
  // the in-turn one (ServeAt).
  bool m_realTime = false;
  // The highest rank served so far (within the ceiling): the thread waits for requests in it.
  uint16_t m_waitingRank = win32::kernelhost::kOrdinaryRank;
  // The latest requests served below the waiting rank, each from before its drop (system
  // clock and interrupt time) to after its return to that rank (INT64_MAX until then): a
  // request of a higher rank sent before a return waited for the lowered thread. Only a
  // request queued while they ran reaches back to them, so a few are enough; one further back
  // is missed, never made up.
  struct Lowered {
    int64_t fromNs;
    uint64_t from;
    int64_t untilNs;
    uint16_t rank;
  };
  std::array<Lowered, 16> m_lowered{};
  uint64_t m_loweredWritten = 0;  // the ones kept are the latest min(this, 16)
  std::function<int(int pid)> m_rankCeilingOf;
  int m_rankCeiling = 0;  // the highest priority the client may take itself (PeerRank.h)
  std::atomic<Request*> m_completed{nullptr};
  // Requests from their start to the end of OnComplete (its wake-up written).
  std::atomic<uint32_t> m_outstanding{0};
  std::vector<SharedRegion> m_shared;
  std::vector<SharedRegion> m_deferred;  // let go of by the client, not yet released
  uint64_t m_sharedBytes = 0;
  // The wake page (version 2; null before or without one): mapped while the connection or
  // any event relaying into it lives.
  std::shared_ptr<win32::kernelhost::WakePage> m_wakePage;
  int64_t m_wakePageFromNs = 0;   // when it came (steady clock): no late wake begins before
  uint64_t m_lateWakesTaken = 0;  // late-wake records taken so far
};

}  // namespace kernelhost
