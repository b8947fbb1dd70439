// SimulatedHostController.h: the simulated USB host controller with one device on its root
// port: the bus side of every URB a client driver submits.
//
// Implements what a client driver of the platform's USB stack relies on:
// - a 32-bit frame counter that advances every millisecond of executive time from a
//   settable start value (tests start it near 2^32 to cross the wrap), 8 microframes per
//   frame at high speed;
// - select configuration and select interface (pipe information filled, alternate setting 0
//   removes an interface's pipes), abort pipe, reset pipe, current frame number;
// - isochronous transfers at an explicit start frame or ASAP, the start frame written back
//   at submission; a start frame not after the current frame, or more than 1024 frames
//   ahead, fails at once with USBD_STATUS_BAD_START_FRAME (the current frame is the later of
//   the caller's time and the last frame the bus has run: a submitter held up between
//   reading the time and taking the bus lock gets no frame that is gone); IN packets are
//   produced by the device during their frame; OUT payload is read from the client's buffer
//   during the packet's frame, never at submission, so a client may keep writing into a
//   submitted buffer until then; completion comes after the last frame plus a configurable
//   latency (0 allowed, jitter injectable), in submission order per pipe, or, when asked,
//   inside the submit call;
// - control transfers (standard, class, vendor, descriptor requests) after a configurable
//   delay or inside the submit call; bulk and interrupt IN pending until the device has
//   data; bulk and interrupt OUT handed to the device and completed after a configurable
//   delay;
// - cancel of one request (completing inside the cancel call or at the next frame), abort,
//   stall, requests that never complete, and device removal (everything queued and
//   everything later fails with USBD_STATUS_DEVICE_GONE);
// - fault injection scripted by frame number (Fault below) and a monitor that sees every
//   submission and completion (BusMonitor.h).
// Leaves out: bandwidth accounting, hubs, split transactions, several devices per
// controller (make one controller per device), MDL-described buffers.
//
// Time: the owner passes the executive's current time (100 ns units) to every call and
// calls RunFrames at each millisecond boundary while HasPendingWork() says so; frames in
// which nothing is queued are skipped (the device sees no OnFrame for them).
// IRQL: Submit, Cancel, RunFrames, CurrentFrame at PASSIVE_LEVEL or DISPATCH_LEVEL;
// select-configuration and select-interface URBs at PASSIVE_LEVEL only (as on the platform).
// Completions are reported through ICompletionSink without the bus lock held, at
// DISPATCH_LEVEL from RunFrames, or at the caller's level from inside Submit, Cancel,
// RemoveDevice and ResetPort.
// Owns: its pipe table and a pool copy of the selected configuration descriptor (tag 'UsHc').
// Borrows: the device, the sink and the monitor, for its whole life.
// Locks: usb.hc (one bus lock); the device and the monitor are called under it.
// While a URB is queued its hca area holds the controller's bookkeeping, as on the platform.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/usb/BusMonitor.h"
#include "platform/usb/ISimulatedDevice.h"
#include "platform/usb/Urb.h"

namespace usb {

inline constexpr kernel::PoolTag kHostControllerTag = kernel::MakePoolTag("UsHc");

// Receives every completed request.
class ICompletionSink {
 public:
  // The URB submitted with `request` is complete; its status and results are final and the
  // controller no longer touches it. status is the IRP status to complete with.
  virtual void CompleteRequest(void* request, NTSTATUS status) = 0;
  // The request is being queued and will complete later (Submit is about to return
  // STATUS_PENDING). Called under the bus lock, at DISPATCH_LEVEL, before any other thread
  // can complete it: the place to mark an IRP pending and give it a cancel routine. Answer
  // false when the request was cancelled before it could be queued: it then completes
  // cancelled at the next frame. Must not call into the controller.
  virtual bool OnRequestQueued(void* request) {
    (void)request;
    return true;
  }

 protected:
  ~ICompletionSink() = default;
};

// A fault scripted by frame number. A fault applies while its window [frame, frame +
// frames) holds the frame named for its kind, on the endpoint named (kAnyEndpoint: any;
// 0: the default pipe), at most `times` times (0: every time), after letting the first
// `skip` of them pass untouched. Faults that act at a frame (Stall of a data pipe, Removal)
// act only on frames the bus runs, that is while something is queued.
enum class FaultKind : uint8_t {
  ZeroLengthPacket,     // isochronous IN packets of the frame carry no data
  PacketError,          // isochronous packets of the frame fail with `status`
  PacketLength,         // isochronous IN packets of the frame carry `value` bytes (the
                        // device's data cut or zero-padded, at most the packet's room)
  LateCompletion,       // transfers ending in the frame complete `value` ms later (and
                        // later transfers of the pipe wait behind them)
  Stall,                // at the frame the endpoint halts: queued and later transfers fail
                        // with USBD_STATUS_STALL_PID until a reset-pipe request; on the
                        // default pipe, control requests processed in the window stall
  NeverComplete,        // transfers submitted in the window stay queued until cancelled,
                        // aborted or the device is removed
  CompleteInSubmit,     // isochronous transfers submitted in the window are carried out and
                        // completed inside the submit call
  Removal,              // the device is removed at the frame
  ShortDescriptor,      // GET_DESCRIPTOR replies processed in the window lose `value` bytes
  WrongDescriptorType,  // GET_DESCRIPTOR replies processed in the window carry another
                        // bDescriptorType
  HoldSubmitter,        // a thread at PASSIVE_LEVEL that submits an isochronous transfer in
                        // the window is held `value` ms inside the submit call once the bus
                        // has queued it (a sender preempted there; SimulatedPdo holds it)
};

inline constexpr uint8_t kAnyEndpoint = 0xFF;
inline constexpr uint32_t kAllPackets = 0xFFFFFFFF;

struct Fault {
  FaultKind kind;
  uint32_t frame;
  uint32_t frames = 1;
  uint8_t endpoint = kAnyEndpoint;
  uint32_t packet = kAllPackets;  // packet faults: index within the millisecond
  int32_t value = 0;
  USBD_STATUS status = USBD_STATUS_XACT_ERROR;
  uint32_t times = 0;
  uint32_t skip = 0;
};

struct HostControllerOptions {
  uint32_t startFrame = 0;           // frame number at the epoch
  uint32_t isochLatencyMs = 1;       // completion this long after the last frame
  uint32_t isochJitterMs = 0;        // plus 0 to this many ms per URB (deterministic)
  uint32_t jitterSeed = 1;
  bool isochCompleteInSubmit = false;
  uint32_t controlLatencyMs = 1;     // 0: control requests complete inside the submit call
  uint32_t bulkOutDelayMs = 1;       // OUT completion this long after the device took it
  bool cancelCompletesInCall = true;  // false: a cancelled request completes at the next frame
  NTSTATUS removalStatus = STATUS_DEVICE_NOT_CONNECTED;  // IRP status after removal
  uint8_t busNumber = 1;
  uint8_t deviceAddress = 2;
  TopologyAddress topology = {0, 20, 0, 0, 3, {0, 0, 0, 0, 0}, 0};
};

struct HostControllerStats {
  uint64_t submitted;
  uint64_t completed;
  uint64_t cancelled;
  uint64_t badStartFrames;
  uint64_t invalidRequests;
  uint32_t portResets;
  uint32_t portCycles;
};

class SimulatedHostController {
 public:
  static constexpr uint32_t kMaxPipes = 31;  // 15 IN, 15 OUT, the default pipe
  static constexpr int64_t kHundredNsPerFrame = 10000;
  static constexpr uint32_t kMaxFaults = 32;
  static constexpr uint32_t kMaxInterfaces = 32;

  // epoch100ns: the executive time at which the frame counter shows options.startFrame.
  SimulatedHostController(ISimulatedDevice& device, ICompletionSink& sink,
                          const HostControllerOptions& options, int64_t epoch100ns);
  // Every submitted request must have completed (remove the device first to fail them).
  ~SimulatedHostController();
  SimulatedHostController(const SimulatedHostController&) = delete;
  SimulatedHostController& operator=(const SimulatedHostController&) = delete;

  // IOCTL_INTERNAL_USB_SUBMIT_URB. Returns STATUS_PENDING when the completion comes later;
  // otherwise the request was completed inside the call (the sink has been called) and the
  // status is its IRP status.
  NTSTATUS Submit(Urb* urb, void* request, int64_t now);
  // Cancels a queued request. Returns false when no request `request` is queued. The
  // request completes with STATUS_CANCELLED / USBD_STATUS_CANCELED inside the call or,
  // without options.cancelCompletesInCall, at the next frame. A transfer whose data has
  // already moved (finished, waiting for its completion time or its turn) is past cancelling:
  // it completes with its own result, as abort, port reset and removal also leave it.
  // `detached(context)`, when given, is called once the request is out of its queue and the
  // controller's lock is released, before anything completes: a cancel routine releases the
  // cancel spin lock there, so that the request cannot complete, come back and be queued
  // again under the same address between the cancel and the search for it.
  bool Cancel(void* request, int64_t now, void (*detached)(void*) = nullptr,
              void* context = nullptr);

  // Processes every frame up to the current one: device frame start, packets, bulk
  // polling, due completions. Returns HasPendingWork() as it stands after the last frame's
  // completions went out.
  bool RunFrames(int64_t now);
  // Whether anything is queued, so the owner keeps calling RunFrames each millisecond.
  bool HasPendingWork() const;
  // The executive time of the next millisecond boundary after now.
  int64_t NextFrameTime(int64_t now) const;

  uint32_t CurrentFrame(int64_t now) const { return FrameAt(now); }
  bool IsDeviceHighSpeed() const { return m_highSpeed; }

  // IOCTL_INTERNAL_USB_RESET_PORT (cycle false) and _CYCLE_PORT (cycle true): queued
  // transfers are cancelled, the device is reset and the selected configuration and
  // alternate settings are restored; pipe handles stay valid.
  NTSTATUS ResetPort(bool cycle, int64_t now);
  NTSTATUS GetTopologyAddress(TopologyAddress* address) const;

  // Surprise removal: everything queued completes with USBD_STATUS_DEVICE_GONE (inside this
  // call, as do requests cancelled but not yet completed), and every later submission fails
  // the same way at once.
  void RemoveDevice(int64_t now);
  bool IsDeviceRemoved() const;

  // Returns false when the fault table is full.
  bool AddFault(const Fault& fault);
  // How long (ms) a HoldSubmitter fault holds the submitter of `urb` now, its use counted; 0
  // when none applies. Asked only for a submitter at PASSIVE_LEVEL, before Submit.
  uint32_t SubmitterHoldMs(const Urb* urb, int64_t now);
  void ClearFaults();
  void SetOptions(const HostControllerOptions& options);  // start frame and epoch excepted
  void SetMonitor(IBusMonitor* monitor);

  HostControllerStats Stats() const;

 private:
  struct Pipe {
    bool open;
    bool halted;
    bool asapValid;
    uint8_t endpointAddress;
    uint8_t type;  // USB_ENDPOINT_TYPE_*
    uint8_t interfaceNumber;
    uint8_t interval;
    uint16_t generation;  // part of the handle, so a stale handle is refused
    uint8_t index;              // in m_pipes
    bool in;                    // an IN endpoint
    uint8_t packetsPerMsShift;  // packetsPerMs is 1 << this
    uint32_t maxPacketBytes;
    uint32_t packetsPerMs;
    uint32_t asapNextFrame;
    Urb* head;  // queued URBs in submission order, linked through their hca
    Urb* tail;
    // Isochronous: no URB before this one in the queue has packets left to move (every one
    // is done or held), so a frame starts looking for its URB here; nullptr: none queued.
    Urb* scanFrom;
    // Isochronous: the queued URBs' frame windows follow one another without overlap, in
    // queue order (always so for ASAP transfers), so at most one URB moves per frame and
    // the look stops at the first URB that starts later. False once a transfer with an
    // explicit start frame breaks that, until the queue is empty again.
    bool ordered;
  };
  struct TransferState;
  struct DoneList {
    Urb* head = nullptr;
    Urb* tail = nullptr;
  };

  static TransferState& State(Urb* urb);
  Pipe* PipeFromHandle(PipeHandle handle) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  PipeHandle HandleOf(const Pipe& pipe) const EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  NTSTATUS FailRequest(Urb* urb, USBD_STATUS status) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // A request carried out inside the submit call: its USBD status into the URB, and the IRP
  // status it completes with.
  NTSTATUS CompleteInCall(Urb* urb, USBD_STATUS status) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  [[gnu::cold]] NTSTATUS FailIsochronous(Urb* urb, const Pipe& pipe, USBD_STATUS status)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // The frame counter reads only what is fixed at construction: no lock.
  uint32_t FrameAt(int64_t now) const {
    const uint64_t elapsed = now > m_epoch100ns ? uint64_t(now - m_epoch100ns) : 0;
    return m_attachFrame + uint32_t(elapsed / uint64_t(kHundredNsPerFrame));
  }

  NTSTATUS SubmitLocked(Urb* urb, void* request, uint32_t frame, int64_t now, DoneList& done)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // An isochronous URB whose header is whole: the streaming path, apart from the others.
  NTSTATUS SubmitIsochronousLocked(Urb* urb, void* request, uint32_t frame, int64_t now)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Counts a submission (an idle bus's frame in progress is already gone) and moves `frame`,
  // the frame at the time the submitter read, up to the last frame the bus has run when that
  // is later; true when the device is gone.
  bool NoteSubmission(uint32_t& frame) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  USBD_STATUS SelectConfiguration(Urb* urb, uint32_t frame, int64_t now)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  USBD_STATUS SelectInterface(Urb* urb, uint32_t frame, int64_t now)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void OpenPipes(const ConfigurationDescriptor* config, const InterfaceDescriptor* descriptor,
                 InterfaceInformation& info) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Works out the pipe masks by kind after pipes opened or closed.
  void NotePipeKinds() EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  USBD_STATUS AbortPipe(Urb* urb, uint32_t frame, int64_t now, DoneList& done)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  USBD_STATUS ResetPipe(Urb* urb, uint32_t frame, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  NTSTATUS QueueIsochronous(Urb* urb, void* request, Pipe& pipe, uint32_t frame, int64_t now)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  [[gnu::cold]] NTSTATUS QueueIsochronousWatched(Urb* urb, Pipe& pipe, uint32_t frame,
                                                 int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  NTSTATUS QueueControl(Urb* urb, void* request, const SetupPacket& setup, uint32_t frame,
                        int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void Enqueue(Pipe& pipe, Urb* urb, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void Unlink(Pipe& pipe, Urb* urb) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void UnlinkHead(Pipe& pipe) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void CountQueued(int32_t delta) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Anything queued or cancelled for the next frame. Exact under the lock; without it, what
  // HasPendingWork would answer an instant earlier or later.
  bool WorkPending() const {
    return m_queued.load(std::memory_order_relaxed) != 0 ||
           m_cancelWaiting.load(std::memory_order_relaxed);
  }

  void ProcessFrame(uint32_t frame, int64_t now, DoneList& done) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Moving a pipe's packets and polling a bulk pipe run once per pipe and frame: inlined into
  // the frame's loop, where a call costs more than their fixed work.
  [[gnu::always_inline]] void MoveIsochronousPackets(Pipe& pipe, Urb* urb, uint32_t frame)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // The packets of one millisecond, each with its scripted faults; returns the IN bytes.
  [[gnu::cold]] uint32_t MovePacketsOneByOne(const Pipe& pipe, UrbIsochTransfer& iso,
                                             uint32_t frame, uint32_t base)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  [[gnu::cold]] uint32_t NoteFailedInPackets(UrbIsochTransfer& iso, IsoPacketDescriptor* packets,
                                             uint32_t count) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void MarkUnmoved(Urb* urb, const Pipe& pipe) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  [[gnu::always_inline]] void ProcessBulk(Pipe& pipe, uint32_t frame)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void ProcessControl(Urb* urb, uint32_t frame) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void CollectDue(Pipe& pipe, uint32_t frame, int64_t now, DoneList& done)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Makes a URB's result final (an error leaves no bytes transferred); it completes from its
  // pipe's head at dueFrame.
  void Finish(Urb* urb, USBD_STATUS status, NTSTATUS irpStatus, uint32_t dueFrame)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Completes everything queued on the pipe at once: with status, except transfers already
  // finished, which keep their own result.
  void FinishAllQueued(Pipe& pipe, USBD_STATUS status, NTSTATUS irpStatus, uint32_t frame,
                       int64_t now, DoneList& done) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void CompleteNow(Pipe& pipe, Urb* urb, int64_t now, DoneList& done)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // CompleteNow into the list of requests cancelled for the next frame.
  void CompleteAtNextFrame(Pipe& pipe, Urb* urb, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void RemoveLocked(int64_t now, DoneList& done) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Moves the requests cancelled for the next frame to the end of done.
  void TakeCancelled(DoneList& done) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  DeviceReply DeviceControl(const SetupPacket& setup, uint8_t* data, uint32_t frame)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void Deliver(DoneList& done) LOCKS_EXCLUDED(m_lock);

  // The first fault of `kind` that applies, counting its use; nullptr when none does.
  const Fault* MatchFault(FaultKind kind, uint32_t frame, uint8_t endpoint,
                          uint32_t packet = kAllPackets) EXCLUSIVE_LOCKS_REQUIRED(m_lock) {
    return m_faultCount == 0 ? nullptr : FindFault(kind, frame, endpoint, packet);
  }
  const Fault* FindFault(FaultKind kind, uint32_t frame, uint8_t endpoint, uint32_t packet)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  // Whether fault i's window holds `frame` and it has uses left (those it lets pass counted).
  bool FaultOpen(uint32_t i, uint32_t frame) const EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void NoteFaultKinds(uint32_t frame) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  uint32_t NextJitter() EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void Report(BusEvent::Kind kind, Urb* urb, const Pipe* pipe, int64_t now)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  [[gnu::cold]] void ReportEvent(BusEvent::Kind kind, Urb* urb, const Pipe* pipe, int64_t now)
      EXCLUSIVE_LOCKS_REQUIRED(m_lock);
  void ReportSetup(const SetupPacket& setup, uint32_t length, USBD_STATUS status,
                   const uint8_t* data, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_lock);

  ISimulatedDevice& m_device;
  ICompletionSink& m_sink;
  const int64_t m_epoch100ns;
  const bool m_highSpeed;

  mutable kernel::SpinLock m_lock{"usb.hc"};
  HostControllerOptions m_options GUARDED_BY(m_lock);
  IBusMonitor* m_monitor GUARDED_BY(m_lock) = nullptr;
  Pipe m_pipes[kMaxPipes] GUARDED_BY(m_lock) = {};  // [0] the default pipe
  DoneList m_cancelled GUARDED_BY(m_lock);  // cancelled, to complete at the next frame
  Fault m_faults[kMaxFaults] GUARDED_BY(m_lock) = {};
  uint32_t m_faultUses[kMaxFaults] GUARDED_BY(m_lock) = {};
  uint32_t m_faultCount GUARDED_BY(m_lock) = 0;
  // The kinds of fault whose window holds m_faultKindsFrame (a bit per FaultKind), worked
  // out once per frame so that packets need not scan the table; false after the table
  // changed.
  bool m_faultKindsValid GUARDED_BY(m_lock) = false;
  uint32_t m_faultKindsFrame GUARDED_BY(m_lock) = 0;
  uint32_t m_faultKinds GUARDED_BY(m_lock) = 0;
  // A millisecond's packets as the device gets them (the device answers IN packets in their
  // replies and only reads OUT ones).
  static constexpr uint32_t kMaxPacketsPerFrame = 8;  // high speed, a packet every microframe
  IsoPacketIo m_packetIo[kMaxPacketsPerFrame] GUARDED_BY(m_lock) = {};
  // A millisecond's OUT packets as they left the driver's buffer in their frame (the device
  // reads them here): at most a packet a microframe of the largest size a descriptor allows.
  static constexpr uint32_t kMaxPacketBytes = 0x7FF * 4;
  uint8_t m_outPackets[kMaxPacketsPerFrame * kMaxPacketBytes] GUARDED_BY(m_lock) = {};
  // A bit per pipe whose queue holds a URB: the pipes a frame has work on.
  uint32_t m_busyPipes GUARDED_BY(m_lock) = 0;
  // A bit per open pipe of each kind a frame treats apart (NotePipeKinds keeps them).
  uint32_t m_isochronousOutPipes GUARDED_BY(m_lock) = 0;
  uint32_t m_isochronousInPipes GUARDED_BY(m_lock) = 0;
  uint32_t m_polledPipes GUARDED_BY(m_lock) = 0;  // bulk and interrupt
  // The selected configuration (pool copy), 0 when unconfigured, and each interface's
  // alternate setting (0xFF: not selected).
  uint8_t* m_configuration GUARDED_BY(m_lock) = nullptr;
  uint8_t m_configurationValue GUARDED_BY(m_lock) = 0;
  uint32_t m_configurationGeneration GUARDED_BY(m_lock) = 0;
  uint8_t m_alternateSetting[kMaxInterfaces] GUARDED_BY(m_lock) = {};
  uint32_t m_lastFrame GUARDED_BY(m_lock) = 0;  // last frame processed
  const uint32_t m_attachFrame;
  // URBs in pipe queues, and whether m_cancelled holds any: written under the lock only,
  // read without it by WorkPending.
  std::atomic<uint32_t> m_queued{0};
  std::atomic<bool> m_cancelWaiting{false};
  uint32_t m_jitterState GUARDED_BY(m_lock) = 1;
  uint64_t m_nextUrbId GUARDED_BY(m_lock) = 1;
  bool m_removed GUARDED_BY(m_lock) = false;
  HostControllerStats m_stats GUARDED_BY(m_lock) = {};
};

}  // namespace usb
