// DirectMidiClient.cpp: see DirectMidiClient.h.
#include "cadrel/driver/DirectMidiClient.h"

#include <cstring>

#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverTime.h"
#include "cadrel/driver/USBAudioDevice.h"
#include "cadrel/engine/MidiHub.h"
#include "platform/kernel/Irql.h"
#include "platform/ks/CancelableQueue.h"
#include "platform/ks/UserProcess.h"

namespace cadrel {

using kernel::KMutexGuard;
using kernel::SpinLockGuard;

namespace {

// The IRP's driver slot that names the capture port its read waits on while it is queued
// (slots 2 and 3 are the cancelable queue's).
constexpr int kReadSlotContext = 0;

// A 32-bit caller's addresses are 4 bytes wide: only those are read, zero-extended.
uint64_t UserAddress(const PropertyRequest& request, uint64_t address) {
  return request.Is32BitCaller() ? uint64_t(uint32_t(address)) : address;
}

}  // namespace

// ===== Life =======================================================================================

DirectMidiClient::DirectMidiClient(DeviceContext& device) : m_device(device) {
  for (CapturePort& port : m_capture) {
    port.client = this;
    kernel::InitializeListHead(&port.queue);
  }
}

void DirectMidiClient::Close() {
  kernel::AssertIrqlPassive("DirectMidiClient::Close");
  kernel::WorkItem* item = nullptr;
  {
    KMutexGuard guard(m_mutex);
    CloseAllPorts();
  }
  {
    // No port is left to ask for a reopen.
    SpinLockGuard guard(m_workLock);
    item = m_workItem;
    m_workItem = nullptr;
  }
  m_device.GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
  ReleaseEvent();
  // A reopen asked for already runs (it finds no port) before its work item goes; a read
  // being cancelled finishes its cancel routine. Taking each lock after its wait makes sure
  // the last signaller has let go of it.
  (void)kernel::WaitForSingleObject(m_workIdle);
  { SpinLockGuard guard(m_workLock); }
  kernel::FreeWorkItem(item);
  (void)kernel::WaitForSingleObject(m_readsIdle);
  { SpinLockGuard guard(m_pendingLock); }
}

bool DirectMidiClient::IsDeviceStarted() const {
  return m_device.CurrentState() == PnpState::Started && m_device.IsModelStarted() &&
         m_device.Midi() != nullptr;
}

// ===== Configuration ==============================================================================

const MidiConfigurationView& DirectMidiClient::View() {
  if (m_view.configurationId == kNoMidiConfiguration) {
    if (MidiHub* hub = m_device.Midi()) hub->GetMidiConfiguration(m_view);
  }
  return m_view;
}

bool DirectMidiClient::IsSpyIndex(uint32_t index) {
  const MidiConfigurationView& view = View();
  if (!view.hasSpyPorts || view.numCapturePorts < view.numRenderPorts) return false;
  return index >= view.numCapturePorts - view.numRenderPorts && index < view.numCapturePorts;
}

uint32_t DirectMidiClient::DirectPortCount(bool capture, bool withSpies) {
  const MidiConfigurationView& view = View();
  const uint32_t ports = capture ? view.numCapturePorts : view.numRenderPorts;
  uint32_t count = 0;
  for (uint32_t i = 0; i < ports; ++i) {
    const bool direct = capture ? view.IsDirectCapturePort(i) : view.IsDirectRenderPort(i);
    if (direct && (withSpies || !capture || !IsSpyIndex(i))) ++count;
  }
  return count < kPorts ? count : kPorts;
}

int64_t DirectMidiClient::ConfigurationIndex(bool capture, uint32_t n) {
  const MidiConfigurationView& view = View();
  const uint32_t ports = capture ? view.numCapturePorts : view.numRenderPorts;
  uint32_t seen = 0;
  for (uint32_t i = 0; i < ports; ++i) {
    const bool direct = capture ? view.IsDirectCapturePort(i) : view.IsDirectRenderPort(i);
    if (direct && seen++ == n) return i;
  }
  return -1;
}

void DirectMidiClient::ConfigurationChanged(MidiPort*, uint32_t) { QueueReopen(); }

void DirectMidiClient::ConfigurationChanged(MidiRenderPort*, uint32_t) { QueueReopen(); }

bool DirectMidiClient::EnsureWorkItem() {
  {
    SpinLockGuard guard(m_workLock);
    if (m_workItem != nullptr) return true;
  }
  // Only items (under the mutex) make it: no other thread makes one meanwhile.
  kernel::WorkItem* item = kernel::AllocateWorkItem(m_device.FunctionalDeviceObject());
  if (item == nullptr) return false;
  SpinLockGuard guard(m_workLock);
  m_workItem = item;
  return true;
}

void DirectMidiClient::QueueReopen() {
  // The ports cannot close under the hub's lock: a work item closes them. The port keeps its
  // old configuration id meanwhile, so it receives and sends nothing of the new one.
  m_stale.store(true);
  SpinLockGuard guard(m_workLock);
  if (m_workQueued || m_workItem == nullptr) return;
  m_workQueued = true;
  m_workIdle.Clear();
  kernel::QueueWorkItem(m_workItem, &ReopenWork, kernel::DelayedWorkQueue, this);
}

void DirectMidiClient::ReopenWork(kernel::DeviceObject*, void* context) {
  auto* self = static_cast<DirectMidiClient*>(context);
  {
    KMutexGuard guard(self->m_mutex);
    if (self->m_stale.exchange(false)) {
      self->CloseAllPorts();
      self->m_view = MidiConfigurationView();  // read again on the next item
    }
  }
  SpinLockGuard guard(self->m_workLock);
  self->m_workQueued = false;
  (void)self->m_workIdle.Set();
}

// ===== Items ======================================================================================

NTSTATUS DirectMidiClient::HandleMidiProperty(PropertyRequest& request) {
  kernel::AssertIrqlPassive("DirectMidiClient::HandleMidiProperty");
  KMutexGuard guard(m_mutex);
  const uint32_t id = request.Id();
  // Items that need no started device: giving back what the client holds.
  switch (id) {
    case KSPROPERTY_DIRECTMIDI_RELEASE_EVENT:
      ReleaseEvent();
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTMIDI_CLOSE_RENDER_PORT:
      CloseRenderPort(request.DataU32());
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTMIDI_CLOSE_CAPTURE_PORT:
      CloseCapturePort(request.DataU32());
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTMIDI_CLOSE_ALL_PORTS:
      CloseAllPorts();
      return STATUS_SUCCESS;
    default:
      break;
  }
  if (!IsDeviceStarted()) return STATUS_UNSUCCESSFUL;
  switch (id) {
    case KSPROPERTY_DIRECTMIDI_RENDER_PORT_COUNT:
      return request.Answer(DirectPortCount(false, false));
    case KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_COUNT:
      return request.Answer(DirectPortCount(true, false));
    case KSPROPERTY_DIRECTMIDI_EVENT:
      return SetEvent(request);
    case KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT:
      return OpenRenderPort(request.DataU32());
    case KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT:
      return OpenCapturePort(request.DataU32());
    case KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORTS:
      return request.Answer(OpenMask(false));
    case KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORTS:
      return request.Answer(OpenMask(true));
    case KSPROPERTY_DIRECTMIDI_CAPTURE_DATA_READY:
      return request.Answer(DataReadyMask());
    case KSPROPERTY_DIRECTMIDI_READ:
      return Read(request);
    case KSPROPERTY_DIRECTMIDI_WRITE:
      return Write(request);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

uint32_t DirectMidiClient::OpenMask(bool capture) const {
  uint32_t mask = 0;
  for (uint32_t n = 0; n < kPorts; ++n) {
    const bool open = capture ? m_capture[n].port.load() != nullptr : m_render[n].port.load() != nullptr;
    if (open) mask |= 1u << n;
  }
  return mask;
}

uint32_t DirectMidiClient::DataReadyMask() const {
  uint32_t mask = 0;
  for (uint32_t n = 0; n < kPorts; ++n) {
    const MidiPort* port = m_capture[n].port.load();
    if (port != nullptr && port->Fifo().HasData()) mask |= 1u << n;
  }
  return mask;
}

// ----- Event --------------------------------------------------------------------------------------

NTSTATUS DirectMidiClient::SetEvent(PropertyRequest& request) {
  const uint64_t handle = request.DataHandle();
  {
    SpinLockGuard guard(m_eventLock);
    if (m_eventHandle != 0) return STATUS_SUCCESS;  // one is held: nothing changes
  }
  kernel::Event* event = nullptr;
  const NTSTATUS status = ks::ReferenceEventByHandle(nullptr, handle, ks::EVENT_MODIFY_STATE, &event);
  // A handle that names no event keeps nothing, so the client may send a good one.
  if (!NT_SUCCESS(status)) return status;
  SpinLockGuard guard(m_eventLock);
  m_eventHandle = handle;
  m_event = event;
  return STATUS_SUCCESS;
}

void DirectMidiClient::ReleaseEvent() {
  kernel::Event* event = nullptr;
  {
    // Taken away under the lock first: a callback setting it holds the same lock.
    SpinLockGuard guard(m_eventLock);
    event = m_event;
    m_event = nullptr;
    m_eventHandle = 0;
  }
  if (event != nullptr) ks::DereferenceObject(event);
}

void DirectMidiClient::SignalEvent() {
  SpinLockGuard guard(m_eventLock);
  if (m_event != nullptr) (void)m_event->Set();
}

// ----- Ports --------------------------------------------------------------------------------------

NTSTATUS DirectMidiClient::OpenCapturePort(uint32_t n) {
  MidiHub* hub = m_device.Midi();
  if (n >= DirectPortCount(true, true) || m_capture[n].port.load() != nullptr || hub == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  const int64_t index = ConfigurationIndex(true, n);
  if (index < 0) return STATUS_UNSUCCESSFUL;
  if (!EnsureWorkItem()) return STATUS_INSUFFICIENT_RESOURCES;
  MidiPort* port = hub->OpenCapturePort(this, uint32_t(index));
  if (port == nullptr) return STATUS_UNSUCCESSFUL;
  CapturePort& slot = m_capture[n];
  slot.configurationIndex = uint32_t(index);
  slot.spy = IsSpyIndex(uint32_t(index));
  slot.port.store(port);
  // A spy port shows a render port's output only while someone listens.
  if (slot.spy) {
    if (USBAudioDevice* model = m_device.Model()) model->AddMidiPortUser(uint32_t(index));
  }
  if (hub->SetCapturePortActive(port, true) == kResultOutOfMemory) {
    // MIDI could not start: the port is closed again and the client told.
    CloseCapturePort(n);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS DirectMidiClient::OpenRenderPort(uint32_t n) {
  MidiHub* hub = m_device.Midi();
  if (n >= DirectPortCount(false, false) || m_render[n].port.load() != nullptr || hub == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  const int64_t index = ConfigurationIndex(false, n);
  if (index < 0) return STATUS_UNSUCCESSFUL;
  if (!EnsureWorkItem()) return STATUS_INSUFFICIENT_RESOURCES;
  // It becomes active with its first write.
  MidiRenderPort* port = hub->OpenRenderPort(this, uint32_t(index));
  if (port == nullptr) return STATUS_UNSUCCESSFUL;
  m_render[n].port.store(port);
  return STATUS_SUCCESS;
}

void DirectMidiClient::CloseCapturePort(uint32_t n) {
  if (n >= kPorts) return;
  CapturePort& slot = m_capture[n];
  MidiPort* port = slot.port.load();
  if (port == nullptr) return;
  // Once the hub has closed it, no callback names the port any more.
  port->Hub()->CloseCapturePort(port);
  slot.port.store(nullptr);
  // A read still waiting ends with no data.
  if (kernel::Irp* irp = ks::RemoveIrpFromCancelableQueue(&slot.queue, &slot.queueLock,
                                                         ks::ListEntryLocation::Head)) {
    CompleteRead(slot, irp, false);
  }
  if (slot.spy) {
    if (USBAudioDevice* model = m_device.Model()) model->RemoveMidiPortUser(slot.configurationIndex);
    slot.spy = false;
  }
}

void DirectMidiClient::CloseRenderPort(uint32_t n) {
  if (n >= kPorts) return;
  MidiRenderPort* port = m_render[n].port.load();
  if (port == nullptr) return;
  // After the hub's close no BufferConsumed comes for the port: its buffers are all ours.
  port->Hub()->CloseRenderPort(port);
  m_render[n].port.store(nullptr);
  for (uint32_t i = 0; i < kWriteSlots; ++i) {
    WriteSlot taken = TakeSlot(n, i);
    if (taken.buffer.IsLocked()) FinishSlot(taken);
  }
}

void DirectMidiClient::CloseAllPorts() {
  for (uint32_t n = 0; n < kPorts; ++n) CloseCapturePort(n);
  for (uint32_t n = 0; n < kPorts; ++n) CloseRenderPort(n);
}

int32_t DirectMidiClient::CaptureNumber(const MidiPort* port) const {
  for (uint32_t n = 0; n < kPorts; ++n) {
    if (m_capture[n].port.load() == port) return int32_t(n);
  }
  return -1;
}

int32_t DirectMidiClient::RenderNumber(const MidiRenderPort* port) const {
  for (uint32_t n = 0; n < kPorts; ++n) {
    if (m_render[n].port.load() == port) return int32_t(n);
  }
  return -1;
}

// ----- Reads --------------------------------------------------------------------------------------

NTSTATUS DirectMidiClient::Read(PropertyRequest& request) {
  const DirectMidiReadRequest property = request.PropertyAs<DirectMidiReadRequest>();
  const uint64_t address = UserAddress(request, property.bufferAddress);
  if (property.port >= kPorts || address == 0 || property.bufferBytes == 0) return STATUS_UNSUCCESSFUL;
  CapturePort& slot = m_capture[property.port];
  MidiPort* port = slot.port.load();
  if (port == nullptr) return STATUS_UNSUCCESSFUL;
  {
    SpinLockGuard guard(slot.readLock);
    if (slot.pending) return STATUS_UNSUCCESSFUL;
  }
  const uint32_t bytes = property.bufferBytes < kMaxTransferBytes ? property.bufferBytes : kMaxTransferBytes;
  LockedUserBuffer buffer;
  const NTSTATUS status = buffer.Lock(address, bytes, ks::LockOperation::IoWriteAccess);
  if (!NT_SUCCESS(status)) return status;

  if (port->Fifo().HasData()) {
    MidiReadReply reply{};
    (void)port->Read(reply, buffer.address, bytes);
    buffer.Unlock();
    return request.Answer(DirectMidiReadReply{reply.timeStamp, reply.byteCount, reply.shortMessage});
  }
  // Nothing there: the request waits. Its slot is filled before it is queued, since input
  // may complete it as soon as it is.
  {
    SpinLockGuard guard(slot.readLock);
    slot.pending = true;
    slot.buffer = buffer;
    slot.bytes = bytes;
    slot.reply = request.Data();
  }
  ReadPended();
  kernel::Irp* irp = request.Irp();
  irp->Tail.Overlay.DriverContext[kReadSlotContext] = &slot;
  kernel::MarkIrpPending(irp);
  ks::AddIrpToCancelableQueue(&slot.queue, &slot.queueLock, irp, ks::ListEntryLocation::Tail,
                              &CancelRead);
  // Input that came between the look at the FIFO and the queueing found no read to
  // complete, and the FIFO tells no one again while it has data: look once more.
  if (port->Fifo().HasData()) DataAvailable(port);
  return STATUS_PENDING;
}

void DirectMidiClient::DataAvailable(MidiPort* port) {
  const int32_t n = CaptureNumber(port);
  if (n >= 0) {
    CapturePort& slot = m_capture[n];
    if (kernel::Irp* irp = ks::RemoveIrpFromCancelableQueue(&slot.queue, &slot.queueLock,
                                                           ks::ListEntryLocation::Head)) {
      CompleteRead(slot, irp, true);
    }
  }
  SignalEvent();
}

int32_t DirectMidiClient::OfferEvent(MidiPort*, uint64_t, const uint8_t*, uint32_t, bool) {
  return 1;  // every event goes through the FIFO
}

void DirectMidiClient::CompleteRead(CapturePort& slot, kernel::Irp* irp, bool withData) {
  // The request is off its queue: its slot is the taker's alone.
  LockedUserBuffer buffer;
  uint32_t bytes = 0;
  void* replyBuffer = nullptr;
  {
    SpinLockGuard guard(slot.readLock);
    buffer = slot.buffer;
    bytes = slot.bytes;
    replyBuffer = slot.reply;
    slot.buffer = LockedUserBuffer();
    slot.reply = nullptr;
    slot.bytes = 0;
  }
  MidiPort* port = slot.port.load();
  irp->IoStatus = {STATUS_SUCCESS, 0};
  if (withData && port != nullptr && buffer.IsLocked()) {
    MidiReadReply reply{};
    (void)port->Read(reply, buffer.address, bytes);
    const DirectMidiReadReply answer{reply.timeStamp, reply.byteCount, reply.shortMessage};
    std::memcpy(replyBuffer, &answer, sizeof answer);
    irp->IoStatus.Information = sizeof answer;
  }
  buffer.Unlock();
  {
    // The port takes another read from now on.
    SpinLockGuard guard(slot.readLock);
    slot.pending = false;
  }
  ks::CompletePendingRequest(irp);
  ReadEnded();
}

void DirectMidiClient::CancelRead(kernel::DeviceObject*, kernel::Irp* irp) {
  auto* slot = static_cast<CapturePort*>(irp->Tail.Overlay.DriverContext[kReadSlotContext]);
  ks::RemoveCancelledIrpFromQueue(irp);
  LockedUserBuffer buffer;
  {
    SpinLockGuard guard(slot->readLock);
    buffer = slot->buffer;
    slot->buffer = LockedUserBuffer();
    slot->reply = nullptr;
    slot->bytes = 0;
  }
  buffer.Unlock();
  {
    SpinLockGuard guard(slot->readLock);
    slot->pending = false;
  }
  irp->IoStatus = {STATUS_CANCELLED, 0};
  ks::CompletePendingRequest(irp);
  slot->client->ReadEnded();
}

void DirectMidiClient::ReadPended() {
  SpinLockGuard guard(m_pendingLock);
  if (m_pendingReads++ == 0) m_readsIdle.Clear();
}

void DirectMidiClient::ReadEnded() {
  SpinLockGuard guard(m_pendingLock);
  if (--m_pendingReads == 0) (void)m_readsIdle.Set();
}

// ----- Writes -------------------------------------------------------------------------------------

NTSTATUS DirectMidiClient::Write(PropertyRequest& request) {
  const DirectMidiWriteRequest write = request.DataAs<DirectMidiWriteRequest>();
  const uint64_t address = UserAddress(request, write.bufferAddress);
  if (write.port >= kPorts) return STATUS_UNSUCCESSFUL;
  MidiRenderPort* port = m_render[write.port].port.load();
  if (port == nullptr) return STATUS_UNSUCCESSFUL;
  // Nothing to send, or more than one write may lock: refused before anything is locked.
  if (write.bytes == 0 || write.bytes > kMaxTransferBytes) return STATUS_INVALID_PARAMETER;
  int32_t free = -1;
  {
    // Only writes (under the mutex) fill slots: a free one found here stays free.
    SpinLockGuard guard(m_slotLock);
    for (int32_t i = kWriteSlots - 1; i >= 0; --i) {
      const WriteSlot& slot = m_slots[write.port][i];
      if (!slot.buffer.IsLocked()) {
        if (free < 0) free = i;
      } else if (slot.userAddress == address) {
        // The engine tells a buffer by its address: one buffer is in flight once.
        return STATUS_UNSUCCESSFUL;
      }
    }
  }
  if (free < 0) return STATUS_UNSUCCESSFUL;  // 16 buffers in flight

  // Modify access: the driver reads the bytes and complements the first one.
  LockedUserBuffer buffer;
  const NTSTATUS status = buffer.Lock(address, write.bytes, ks::LockOperation::IoModifyAccess);
  if (!NT_SUCCESS(status)) return status;
  const uint8_t* bytes = buffer.address;
  {
    SpinLockGuard guard(m_slotLock);
    m_slots[write.port][free] = WriteSlot{buffer, address};
  }
  const int32_t result = port->Write(int64_t(Now100ns()), bytes, write.bytes);
  // 1: the engine keeps the buffer; BufferConsumed finishes it (it may have already).
  if (result == 1) return STATUS_SUCCESS;
  WriteSlot taken = TakeSlot(write.port, uint32_t(free));
  if (result < 0 && result != kResultPending) {
    // Nothing was sent (no memory): the client keeps its buffer as it was.
    taken.buffer.Unlock();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Taken at once (or for a configuration that is gone): finished now, with no event.
  FinishSlot(taken);
  return STATUS_SUCCESS;
}

DirectMidiClient::WriteSlot DirectMidiClient::TakeSlot(uint32_t port, uint32_t index) {
  SpinLockGuard guard(m_slotLock);
  WriteSlot taken = m_slots[port][index];
  m_slots[port][index] = WriteSlot();
  return taken;
}

void DirectMidiClient::FinishSlot(WriteSlot& slot) {
  slot.buffer.address[0] = uint8_t(~slot.buffer.address[0]);
  slot.buffer.Unlock();
}

void DirectMidiClient::BufferConsumed(MidiRenderPort* port, const uint8_t* buffer) {
  const int32_t n = RenderNumber(port);
  if (n < 0) return;
  WriteSlot taken;
  {
    SpinLockGuard guard(m_slotLock);
    for (WriteSlot& slot : m_slots[n]) {
      if (slot.buffer.IsLocked() && slot.buffer.address == buffer) {
        taken = slot;
        slot = WriteSlot();
        break;
      }
    }
  }
  if (!taken.buffer.IsLocked()) return;
  // The client sees its buffer free again once the first byte has turned; the event comes
  // after the pages are given back, so a client that frees the buffer on it frees nothing
  // still locked.
  FinishSlot(taken);
  SignalEvent();
}

}  // namespace cadrel
