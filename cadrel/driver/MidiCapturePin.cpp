// MidiCapturePin.cpp: see MidiCapturePin.h.
#include "cadrel/driver/MidiCapturePin.h"

#include <algorithm>

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverTime.h"
#include "cadrel/driver/MidiFactory.h"
#include "cadrel/driver/MidiRecords.h"
#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/MidiHub.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

namespace {

// Moves received MIDI messages into client buffers by two routes. Process clones frames off the
// leading edge, and the clones form a queue whose oldest is filled first: OfferEvent writes a new
// message straight into it, while Deliver, on a work item, reads what has stayed in the port's
// FIFO. Both routes end in WriteMessageLocked, which completes a buffer by deleting its clone.
// m_cloneLock covers finding, filling and deleting clones; where m_stateLock is needed too, it is
// taken first.
constexpr uint32_t kDirectMusicMessageBytes = 44;
constexpr uint32_t kOlderSystemMessageBytes = 4;
constexpr uint32_t kMessageBytes = 256;
constexpr uint32_t kMessagesPerDelivery = 8;

MidiPinContext* Make(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device) {
  return kernel::PoolNew<MidiCapturePin>(kDeviceModelTag, pin, filter, device);
}

}  // namespace

MidiCapturePin::MidiCapturePin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device)
    : MidiPinContext(pin, filter, device, true, "midi.capture.state", "midi.capture.clones") {}

MidiCapturePin::~MidiCapturePin() {
  if (m_delivery != nullptr) {
    kernel::FreeWorkItem(m_delivery->workItem);
    kernel::PoolDelete(m_delivery, kMidiDeliveryTag);
  }
}

NTSTATUS MidiCapturePin::Create(ks::Pin* pin, kernel::Irp*) { return CreateContext(pin, &Make); }

NTSTATUS MidiCapturePin::InitializeKind(const MidiFactoryContext& factory) {
  m_portIndex = uint32_t(factory.CaptureIndex());
  {
    kernel::SpinLockGuard guard(m_stateLock);
    // The version has to be read first, because SetMessageFormatLocked picks the byte-stream limit
    // from it; passing the current format again only recomputes the limits.
    m_ddiVersion = m_device->GetDdiVersion();
    SetMessageFormatLocked(m_format);
  }
  m_delivery = kernel::PoolNew<DeliveryBlock>(kMidiDeliveryTag);
  if (m_delivery == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The work item gets this block as its context, and DeliveryRoutine finds the pin through this
  // pointer.
  m_delivery->pin = this;
  m_delivery->workItem = kernel::AllocateWorkItem(m_device->FunctionalDeviceObject());
  return m_delivery->workItem != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// The limits bind both routes: OfferEvent turns away a longer message, and Deliver caps its read
// size and its loop with them.
void MidiCapturePin::SetMessageFormatLocked(MidiMessageFormat format) {
  m_format = format;
  if (format == MidiMessageFormat::DirectMusic) {
    m_maxBytes = kDirectMusicMessageBytes;
    m_maxMessages = 1;
  } else {
    m_maxBytes = m_ddiVersion < 0x06000000 ? kOlderSystemMessageBytes : kMessageBytes;
    m_maxMessages = kMessagesPerDelivery;
  }
}

// The in-flight count starts at 1, a bias that is taken away here, so this must run once. With no
// delivery outstanding the count goes from 1 to 0 and nothing is waited for. With one outstanding
// it goes from 2 to 1, and the wait lasts until DeliveryFinished takes it to 0 and sets the event.
void MidiCapturePin::CloseKind() {
  MidiHub* hub = m_device->Midi();
  if (m_port != nullptr && hub != nullptr) hub->CloseCapturePort(m_port);
  m_port = nullptr;
  ReleaseClock();
  // The pin left its filter's list first: a delivery queued now finds it gone.
  if (m_deliveriesInFlight.fetch_sub(1) != 1) (void)m_deliveriesDone.Wait();
}

NTSTATUS MidiCapturePin::SetDeviceState(ks::KsState to, ks::KsState from) {
  // The state changes before the port and buffers do, so a Process or Deliver that starts
  // afterwards outside Run turns back.
  SetPinState(to);
  MidiHub* hub = m_device->Midi();
  switch (to) {
    case ks::KsState::Stop:
      // Cancel needs the port still open, to deactivate it before the buffers go back; only then
      // is the port closed and the pointer cleared.
      Cancel();
      if (m_port != nullptr) {
        ReleaseClock();
        if (hub != nullptr) hub->CloseCapturePort(m_port);
        m_port = nullptr;
      }
      return STATUS_SUCCESS;
    case ks::KsState::Acquire:
      // Only the way up from Stop opens a port; coming down from Pause keeps the one already open.
      if (from != ks::KsState::Stop || m_port != nullptr) return STATUS_SUCCESS;
      if (hub == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      // The clock is taken before the port is opened, so that no message can arrive from the port
      // before the clock is there. It is released again if the open fails.
      AcquireClock();
      m_port = hub->OpenCapturePort(this, m_portIndex);
      if (m_port == nullptr) {
        ReleaseClock();
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      return STATUS_SUCCESS;
    case ks::KsState::Pause:
      if (from == ks::KsState::Run) {
        if (m_port != nullptr && hub != nullptr) (void)hub->SetCapturePortActive(m_port, false);
        Cancel();
      }
      return STATUS_SUCCESS;
    case ks::KsState::Run:
      // Stored before the port is activated, since WriteMessageLocked measures byte-stream times
      // from it; otherwise the first messages would count from the previous run.
      m_runStart.store(Now100ns());
      // MIDI could not start for memory: the pin stays paused and the caller hears why.
      if (m_port != nullptr && hub != nullptr &&
          hub->SetCapturePortActive(m_port, true) == kResultOutOfMemory) {
        SetPinState(from);
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      return STATUS_SUCCESS;
  }
  return STATUS_SUCCESS;
}

void MidiCapturePin::Cancel() {
  MidiHub* hub = m_device->Midi();
  if (m_port != nullptr && hub != nullptr && m_port.load()->IsActive()) {
    (void)hub->SetCapturePortActive(m_port, false);
  }
  const bool gone = !DeviceUsable();
  kernel::SpinLockGuard clones(m_cloneLock);
  // Deleting a clone removes it from the queue, so asking for the first one again moves the loop
  // on until none is left.
  while (ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin)) {
    clone->StreamHeader->DataUsed = 0;
    if (gone) ks::StreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
    ks::StreamPointerDelete(clone);
  }
}

void MidiCapturePin::CloneCancelled(ks::StreamPointer* clone) {
  // Process stored the pin's address in the context space it requested with the clone.
  MidiCapturePin* pin = *static_cast<MidiCapturePin**>(clone->Context);
  kernel::SpinLockGuard clones(pin->m_cloneLock);
  // A writer may have completed it meanwhile: only a clone still held is deleted.
  for (ks::StreamPointer* held = ks::PinGetFirstCloneStreamPointer(pin->m_pin); held != nullptr;
       held = ks::StreamPointerGetNextClone(held)) {
    if (held == clone) {
      clone->StreamHeader->DataUsed = 0;
      ks::StreamPointerDelete(clone);
      // The walk has to end here, because a deleted clone can no longer lead to its successor.
      return;
    }
  }
}

// ===== Processing ================================================================================

NTSTATUS MidiCapturePin::Process() {
  kernel::SpinLockGuard state(m_stateLock);
  if (!DeviceUsable()) return STATUS_DEVICE_NOT_CONNECTED;
  if (m_pinState.load() != ks::KsState::Run) return STATUS_PENDING;
  {
    kernel::SpinLockGuard clones(m_cloneLock);
    ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(m_pin, ks::KSSTREAM_POINTER_STATE_LOCKED);
    for (uint32_t taken = 0; edge != nullptr && taken < kMidiCaptureBatch; ++taken) {
      // A buffer that goes back unfilled must report no data, so the count is cleared before the
      // frame is cloned.
      edge->StreamHeader->DataUsed = 0;
      ks::StreamPointer* clone = nullptr;
      if (!NT_SUCCESS(ks::StreamPointerClone(edge, &CloneCancelled, sizeof(MidiCapturePin*), &clone))) {
        break;
      }
      *static_cast<MidiCapturePin**>(clone->Context) = this;
      // False leaves the clone on its frame instead of advancing it; the clone holds that frame
      // while the leading edge moves on.
      ks::StreamPointerUnlock(clone, false);
      if (!NT_SUCCESS(ks::StreamPointerAdvance(edge))) break;  // no frame left
    }
  }
  // Messages that arrived while no buffer waited got no delivery from DataAvailable, so they are
  // picked up here, once buffers have been queued.
  if (m_port != nullptr && m_port.load()->Fifo().HasData()) ScheduleDelivery();
  return STATUS_PENDING;
}

uint32_t MidiCapturePin::RoomLocked() {
  ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin);
  if (clone == nullptr) return 0;
  const uint32_t room = clone->OffsetOut.Remaining;
  if (m_format == MidiMessageFormat::DirectMusic) {
    // DirectMusic room counts in whole units of 8 bytes: 45 bytes left count as 40 before the
    // header comes off. Comparing before subtracting keeps the unsigned result from wrapping when
    // the header alone does not fit.
    const uint32_t whole = room & ~7u;
    return whole > kDirectMusicHeaderBytes ? whole - kDirectMusicHeaderBytes : 0;
  }
  return room > kMusicFormatHeaderBytes ? room - kMusicFormatHeaderBytes : 0;
}

int32_t MidiCapturePin::WriteMessageLocked(uint64_t timeStamp, const uint8_t* bytes,
                                           uint32_t length, bool systemExclusive) {
  ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin);
  if (clone == nullptr || bytes == nullptr || length == 0) return kResultInvalidArg;
  uint8_t* out = clone->OffsetOut.Data;
  const uint32_t room = clone->OffsetOut.Remaining;
  const bool directMusic = m_format == MidiMessageFormat::DirectMusic;
  uint32_t size;
  if (directMusic) {
    size = WriteDirectMusicRecord(out, room, bytes, length, !systemExclusive);
  } else {
    const uint64_t start = m_runStart.load();
    // Time stamps are in units of 100 ns: a start of 5,000,000 and a stamp of 5,025,000 give
    // 25,000 / 10,000 = 2 ms. A stamp at or before the start gives 0 rather than a wrapped
    // difference.
    const uint64_t deltaMs = timeStamp > start ? (timeStamp - start) / 10'000 : 0;
    size = WriteMusicFormatRecord(out, room, uint32_t(std::min<uint64_t>(deltaMs, UINT32_MAX)),
                                  bytes, length);
  }
  // The clone is not deleted on this path, so it stays the oldest buffer and can take a later
  // message.
  if (size == 0) return kResultFail;
  ks::KsStreamHeader* header = clone->StreamHeader;
  header->DataUsed = size;
  header->Duration = 0;
  header->PresentationTime.Numerator = 1;
  header->PresentationTime.Denominator = 1;
  // With a clock, the header carries the clock's reading at the time of writing, not the message's
  // arrival. Without one, DirectMusic falls back to the message's own stamp, while the byte stream
  // leaves the time unmarked as valid, its record already holding the delta.
  if (m_clock != nullptr) {
    header->PresentationTime.Time = m_clock->GetTime();
    header->OptionsFlags |= ks::KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
  } else if (directMusic) {
    header->PresentationTime.Time = int64_t(timeStamp);
    header->OptionsFlags |= ks::KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
  } else {
    header->PresentationTime.Time = 0;
  }
  // Deleting the clone gives the frame back, so every header field must be set before this.
  ks::StreamPointerDelete(clone);
  return kResultOk;
}

int32_t MidiCapturePin::OfferEvent(MidiPort* port, uint64_t timeStamp, const uint8_t* bytes,
                                   uint32_t length, bool isShort) {
  if (port != m_port || length == 0 || length > m_maxBytes) return 1;
  if (m_deliveries.load() > 0) return 1;  // the message waits its turn behind the delivery
  kernel::SpinLockGuard clones(m_cloneLock);
  return WriteMessageLocked(timeStamp, bytes, length, !isShort) == kResultOk ? 0 : 1;
}

void MidiCapturePin::DataAvailable(MidiPort* port) {
  if (port != m_port) return;
  bool waiting;
  {
    kernel::SpinLockGuard clones(m_cloneLock);
    waiting = ks::PinGetFirstCloneStreamPointer(m_pin) != nullptr;
  }
  // With no buffer waiting nothing is queued; the messages stay in the FIFO until Process brings
  // buffers.
  if (waiting) ScheduleDelivery();
}

void MidiCapturePin::ConfigurationChanged(MidiPort* port, uint32_t newConfigurationId) {
  port->SetConfigurationId(newConfigurationId);
}

// ===== Delivery ==================================================================================

void MidiCapturePin::ScheduleDelivery() {
  // The exchange lets just one of several simultaneous callers go on to queue the work item.
  if (m_delivery == nullptr || m_deliveryQueued.exchange(true)) return;
  if (!m_device->AcquireRemoveLock()) {
    // Left set, the flag would make every later call return early and deliveries would stop for
    // good.
    m_deliveryQueued.store(false);
    return;
  }
  // Counted before queueing, because the routine may run at once and its decrement would otherwise
  // use up the bias.
  m_deliveriesInFlight.fetch_add(1);
  kernel::QueueWorkItem(m_delivery->workItem, &DeliveryRoutine, kernel::DelayedWorkQueue, m_delivery);
}

void MidiCapturePin::DeliveryRoutine(kernel::DeviceObject*, void* context) {
  MidiCapturePin* pin = static_cast<DeliveryBlock*>(context)->pin;
  // Cleared before the delivery starts, so that a message arriving during it can queue another
  // pass.
  pin->m_deliveryQueued.store(false);
  if (pin->m_device->IsMidiPinBusy(pin->m_pin)) pin->Deliver();
  pin->m_device->ReleaseRemoveLock();
  // This comes last: once the count reaches zero, a waiting CloseKind may go on and the pin may be
  // freed.
  pin->DeliveryFinished();
}

void MidiCapturePin::DeliveryFinished() {
  if (m_deliveriesInFlight.fetch_sub(1) == 1) m_deliveriesDone.Set();
}

void MidiCapturePin::Deliver() {
  kernel::AssertIrqlPassive("MidiCapturePin::Deliver");
  bool again = false;
  {
    kernel::SpinLockGuard state(m_stateLock);
    MidiPort* port = m_port;
    if (m_pinState.load() != ks::KsState::Run || port == nullptr) return;
    const bool alone = m_deliveries.fetch_add(1) == 0;
    // Taken before reading, so that a packet which arrives during the loop shows up as a changed
    // count below and leads to another pass.
    const uint64_t received = port->PacketsReceived();
    bool progress = false;
    if (alone && port->DeliveriesInProgress() == 0) {
      uint8_t message[kMessageBytes];
      // The index rises only after a successful read, so buffers handed back empty do not use up
      // the batch.
      for (uint32_t i = 0; i < m_maxMessages && port->Fifo().HasData();) {
        kernel::SpinLockGuard clones(m_cloneLock);
        ks::StreamPointer* oldest = ks::PinGetFirstCloneStreamPointer(m_pin);
        if (oldest == nullptr) break;
        // Read no more than the buffer holds: a message that does not fit stays unread, and
        // the buffer goes back empty, so that the buffers behind it can take the message.
        const uint32_t capacity = std::min({RoomLocked(), m_maxBytes, kMessageBytes});
        MidiReadReply reply{};
        const int32_t read = capacity != 0 ? port->Read(reply, message, capacity) : kResultInvalidArg;
        if (read == kResultInvalidArg) {
          oldest->StreamHeader->DataUsed = 0;
          ks::StreamPointerDelete(oldest);
          progress = true;
          continue;
        }
        // Nothing was read, so the buffer stays queued for the next message.
        if (read <= 0) break;
        ++i;
        if (WriteMessageLocked(reply.timeStamp, message, uint32_t(read), reply.shortMessage == 0) != kResultOk) {
          break;
        }
        progress = true;
      }
    }
    m_deliveries.fetch_sub(1);
    bool waiting;
    {
      kernel::SpinLockGuard clones(m_cloneLock);
      waiting = ks::PinGetFirstCloneStreamPointer(m_pin) != nullptr;
    }
    // Again while buffers wait and the port was busy, received meanwhile, or still holds
    // messages this delivery could take; not for a message no buffer has room for.
    again = waiting && (!alone || port->DeliveriesInProgress() != 0 ||
                        port->PacketsReceived() != received || (progress && port->Fifo().HasData()));
  }
  // Queued after both locks are released; DeliveryRoutine has already cleared the flag, so the
  // same work item can be queued again from within its own run.
  if (again) ScheduleDelivery();
}

}  // namespace cadrel
