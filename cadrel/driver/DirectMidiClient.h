// DirectMidiClient.h: the direct MIDI client of one control filter (one per
// ControlFilterContext), driven by the direct-MIDI items. It reaches the device's MIDI ports
// without WDM MIDI pins: only the ports the MIDI configuration keeps for direct clients (a
// negative GroupID) are offered, up to 32 capture and 32 render ports, by their direct-port
// number (direct port n of a direction is the n-th such port in configuration order). When
// the configuration has spy ports, the last capture ports are the render ports' spies: they
// open as capture ports but are not counted by CAPTURE_PORT_COUNT. (The two port-name items
// are the device's and are answered by the device-control handlers.)
//
// Reads. A READ on a capture port with data answers at once: one message (or up to 4096
// bytes of a SysEx) copied into the client's buffer, with its time stamp. On an empty port
// it pends: the buffer is locked for writing and the request waits in the port's cancelable
// queue until the port's FIFO gains data (DataAvailable completes it with the message), the
// port closes (it completes with no data), or the request is cancelled (its own cancel
// routine unlocks the buffer and frees the port's pending slot before completing it with
// STATUS_CANCELLED, so neither a locked page nor a dead port stays behind). One read waits
// per port at a time.
//
// Writes. A WRITE hands 1 to 4096 bytes of the client's memory to a render port without
// copying: the buffer is locked and kept in one of the port's 16 slots until the engine is
// done with it. The client learns that its buffer is free again when its first byte has been
// complemented; a buffer the engine keeps (SysEx still to be sent) is finished later by
// BufferConsumed, which also sets the client's event; one taken at once is finished before
// the request returns, with no event. A 17th buffer in flight, or a second write of a buffer
// still in flight, is refused.
//
// Threads and locks. The items run at PASSIVE_LEVEL and are serialised by the client's
// mutex ("direct.midi", outermost). The hub's callbacks (OfferEvent, DataAvailable,
// BufferConsumed, ConfigurationChanged) come at DISPATCH_LEVEL with the hub's port-list
// lock held; once the hub has closed a port none of them comes for it any more. Spin locks:
// "direct.midi.read" per capture port (its pending read's slot; the port's queue lock
// "direct.midi.queue" is taken inside it, never the other way), "direct.midi.slots" (the
// write slots of every port), "direct.midi.event" (the event), "direct.midi.work".
// A configuration change arrives inside the hub's lock, where ports cannot be closed: a
// work item closes every port of the client at PASSIVE_LEVEL and reads the configuration
// again.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/LockedUserBuffer.h"
#include "cadrel/driver/PropertyRequest.h"
#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiPort.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/kernel/ThreadAnnotations.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {

class DeviceContext;

class DirectMidiClient final : public IMidiCaptureOwner, public IMidiRenderOwner {
 public:
  static constexpr uint32_t kPorts = kMaxMidiPorts;  // per direction
  static constexpr uint32_t kWriteSlots = 16;        // buffers in flight per render port
  static constexpr uint32_t kMaxTransferBytes = 4096;  // the most one read or write moves

  explicit DirectMidiClient(DeviceContext& device);
  ~DirectMidiClient() = default;
  DirectMidiClient(const DirectMidiClient&) = delete;
  DirectMidiClient& operator=(const DirectMidiClient&) = delete;

  // The client's direct-MIDI items (all but the port names). PASSIVE_LEVEL, in the caller's
  // context. READ may answer STATUS_PENDING.
  NTSTATUS HandleMidiProperty(PropertyRequest& request);

  // The filter goes: every port closes (pending reads complete with no data, write buffers
  // are finished), the device's control filters hear of it, the event is given back; it
  // returns once no cancel routine or work item of the client runs. PASSIVE_LEVEL.
  void Close();

  // ===== Owner callbacks (DISPATCH_LEVEL, from the hub, under its port-list lock) ===========

  int32_t OfferEvent(MidiPort* port, uint64_t timeStamp, const uint8_t* bytes, uint32_t length,
                     bool isShort) override;
  void DataAvailable(MidiPort* port) override;
  void ConfigurationChanged(MidiPort* port, uint32_t newConfigurationId) override;
  void BufferConsumed(MidiRenderPort* port, const uint8_t* buffer) override;
  void ConfigurationChanged(MidiRenderPort* port, uint32_t newConfigurationId) override;

 private:
  // One capture port and its read.
  struct CapturePort {
    DirectMidiClient* client = nullptr;
    std::atomic<MidiPort*> port{nullptr};
    uint32_t configurationIndex = 0;
    bool spy = false;
    kernel::ListEntry queue;  // the pending read (at most one)
    kernel::SpinLock queueLock{"direct.midi.queue"};
    kernel::SpinLock readLock{"direct.midi.read"};
    // The pending read, owned by whoever takes its request off the queue.
    bool pending GUARDED_BY(readLock) = false;
    LockedUserBuffer buffer GUARDED_BY(readLock);
    uint32_t bytes GUARDED_BY(readLock) = 0;
    void* reply GUARDED_BY(readLock) = nullptr;  // the request's system data buffer
  };
  // One render port's buffer in flight.
  struct WriteSlot {
    LockedUserBuffer buffer;
    uint64_t userAddress = 0;
  };
  struct RenderPort {
    std::atomic<MidiRenderPort*> port{nullptr};
  };

  // Items (under the mutex).
  NTSTATUS SetEvent(PropertyRequest& request);
  void ReleaseEvent();
  NTSTATUS OpenCapturePort(uint32_t n);
  NTSTATUS OpenRenderPort(uint32_t n);
  void CloseCapturePort(uint32_t n);
  void CloseRenderPort(uint32_t n);
  void CloseAllPorts();
  NTSTATUS Read(PropertyRequest& request);
  NTSTATUS Write(PropertyRequest& request);
  uint32_t OpenMask(bool capture) const;
  uint32_t DataReadyMask() const;

  // The device context is started in Plug and Play with its model present and started.
  bool IsDeviceStarted() const;
  // The view read from the hub when the client has none (or it went stale).
  const MidiConfigurationView& View();
  // Direct ports of a direction (capture ports with or without the spies).
  uint32_t DirectPortCount(bool capture, bool withSpies);
  // The configuration index of direct port n, or -1.
  int64_t ConfigurationIndex(bool capture, uint32_t n);
  bool IsSpyIndex(uint32_t index);

  // Pending reads: the request taken off its queue is completed by its taker.
  void CompleteRead(CapturePort& slot, kernel::Irp* irp, bool withData);
  static void CancelRead(kernel::DeviceObject* device, kernel::Irp* irp);
  void ReadPended();
  void ReadEnded();
  // Empties a write slot and returns what it held.
  WriteSlot TakeSlot(uint32_t port, uint32_t index);
  // Finishes a write: complements the buffer's first byte, unlocks the pages.
  static void FinishSlot(WriteSlot& slot);
  // The direct number of a port, or -1.
  int32_t CaptureNumber(const MidiPort* port) const;
  int32_t RenderNumber(const MidiRenderPort* port) const;
  void SignalEvent();

  // The reopen work item exists (made with the first port). False without memory.
  bool EnsureWorkItem();
  void QueueReopen();
  static void ReopenWork(kernel::DeviceObject* device, void* context);

  DeviceContext& m_device;
  kernel::KMutex m_mutex;
  MidiConfigurationView m_view;  // the mutex's; configurationId 0xFFFFFFFF until read

  CapturePort m_capture[kPorts];
  RenderPort m_render[kPorts];

  kernel::SpinLock m_slotLock{"direct.midi.slots"};
  WriteSlot m_slots[kPorts][kWriteSlots] GUARDED_BY(m_slotLock);

  kernel::SpinLock m_eventLock{"direct.midi.event"};
  uint64_t m_eventHandle GUARDED_BY(m_eventLock) = 0;
  kernel::Event* m_event GUARDED_BY(m_eventLock) = nullptr;  // referenced

  // Reads pended and not yet completed; Close waits for none.
  kernel::SpinLock m_pendingLock{"direct.midi.pending"};
  uint32_t m_pendingReads GUARDED_BY(m_pendingLock) = 0;
  kernel::Event m_readsIdle{kernel::NotificationEvent, true};

  // The configuration went stale: the reopen work item is queued at most once at a time.
  kernel::SpinLock m_workLock{"direct.midi.work"};
  kernel::WorkItem* m_workItem GUARDED_BY(m_workLock) = nullptr;
  bool m_workQueued GUARDED_BY(m_workLock) = false;
  std::atomic<bool> m_stale{false};
  kernel::Event m_workIdle{kernel::NotificationEvent, true};
};

}  // namespace cadrel
