// MidiRenderPin.cpp: see MidiRenderPin.h.
#include "cadrel/driver/MidiRenderPin.h"

#include <algorithm>

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DriverTime.h"
#include "cadrel/driver/MidiFactory.h"
#include "cadrel/driver/MidiRecords.h"
#include "cadrel/engine/EngineResult.h"
#include "cadrel/engine/MidiHub.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

namespace {

constexpr uint32_t kRetryPeriodMs = 1;

MidiPinContext* Make(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device) {
  return kernel::PoolNew<MidiRenderPin>(kDeviceModelTag, pin, filter, device);
}

// time + delta, held at the ends of the range: both come from the application (the frame's
// presentation time, a record's delta), and an event whose time lies past the range waits
// for ever rather than wrapping into the past.
int64_t AddTime(int64_t time, int64_t delta) {
  int64_t sum;
  if (!__builtin_add_overflow(time, delta, &sum)) return sum;
  return delta > 0 ? INT64_MAX : INT64_MIN;
}

const uint8_t* BufferOf(ks::StreamPointer* clone) {
  return *static_cast<const uint8_t* const*>(clone->Context);
}

}  // namespace

MidiRenderPin::MidiRenderPin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device)
    : MidiPinContext(pin, filter, device, false, "midi.render.state", "midi.render.clones") {}

MidiRenderPin::~MidiRenderPin() { kernel::PoolDelete(m_timer, kDeviceModelTag); }

NTSTATUS MidiRenderPin::Create(ks::Pin* pin, kernel::Irp*) { return CreateContext(pin, &Make); }

NTSTATUS MidiRenderPin::InitializeKind(const MidiFactoryContext& factory) {
  m_portIndex = uint32_t(factory.RenderIndex());
  m_timer = kernel::PoolNew<KsTimer>(kDeviceModelTag, m_device, kRetryPeriodMs, &RetryProcessing,
                                     this);
  return m_timer != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void MidiRenderPin::RetryProcessing(void* context) {
  ks::PinAttemptProcessing(static_cast<MidiRenderPin*>(context)->m_pin, false);
}

void MidiRenderPin::CloseKind() {
  kernel::PoolDelete(m_timer, kDeviceModelTag);  // waits for a firing on its way
  m_timer = nullptr;
  MidiHub* hub = m_device->Midi();
  if (MidiRenderPort* port = m_port.exchange(nullptr); port != nullptr && hub != nullptr) {
    hub->CloseRenderPort(port);
  }
  Cancel();
  ReleaseClock();
}

NTSTATUS MidiRenderPin::SetDeviceState(ks::KsState to, ks::KsState from) {
  SetPinState(to);
  MidiHub* hub = m_device->Midi();
  switch (to) {
    case ks::KsState::Stop: {
      m_timer->Stop();
      // Closing the port drops its queued messages and gives their buffers back first.
      if (MidiRenderPort* port = m_port.exchange(nullptr); port != nullptr && hub != nullptr) {
        hub->CloseRenderPort(port);
      }
      Cancel();
      return STATUS_SUCCESS;
    }
    case ks::KsState::Acquire: {
      if (from != ks::KsState::Stop || m_port.load() != nullptr) return STATUS_SUCCESS;
      if (hub == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      MidiRenderPort* port = hub->OpenRenderPort(this, m_portIndex);
      if (port == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      m_port.store(port);
      return STATUS_SUCCESS;
    }
    case ks::KsState::Pause:
      // Process arms the retry only in RUN and under the state lock, which the new state was
      // set under: stopped here, it stays stopped until RUN's Process finds the write still
      // refused. Left armed, it fired every millisecond and held a remove-lock acquisition
      // until the STOP.
      if (from == ks::KsState::Run) m_timer->Stop();
      if (from == ks::KsState::Run && m_port.load() != nullptr && hub != nullptr) {
        (void)hub->DeactivateRenderPort(m_port.load());
      }
      return STATUS_SUCCESS;
    case ks::KsState::Run:
      m_runStart.store(Now100ns());
      return STATUS_SUCCESS;
  }
  return STATUS_SUCCESS;
}

void MidiRenderPin::Cancel() {
  const bool gone = !DeviceUsable();
  while (ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(m_pin, ks::KSSTREAM_POINTER_STATE_LOCKED)) {
    if (gone) ks::StreamPointerSetStatusCode(edge, STATUS_DEVICE_NOT_CONNECTED);
    if (!NT_SUCCESS(ks::StreamPointerAdvance(edge))) break;
  }
  if (m_port.load() != nullptr) return;
  kernel::SpinLockGuard clones(m_cloneLock);
  while (ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin)) {
    if (gone) ks::StreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
    ks::StreamPointerDelete(clone);
  }
}

int32_t MidiRenderPin::WritePort(MidiRenderPort* port, int64_t time, const uint8_t* bytes,
                                 uint32_t count) {
  int32_t result = port->Write(time, bytes, count);
  MidiHub* hub = m_device->Midi();
  if (result == kResultPending && hub != nullptr) {
    // The port still carries the id of an older configuration (it was not active when the
    // configuration changed): it takes the current one.
    MidiConfigurationView view;
    hub->GetMidiConfiguration(view);
    if (view.configurationId != port->ConfigurationId()) {
      port->SetConfigurationId(view.configurationId);
      result = port->Write(time, bytes, count);
    }
  }
  return result;
}

NTSTATUS MidiRenderPin::Process() {
  kernel::SpinLockGuard state(m_stateLock);
  if (!DeviceUsable()) return STATUS_DEVICE_NOT_CONNECTED;
  MidiRenderPort* port = m_port.load();
  if (m_pinState.load() != ks::KsState::Run || port == nullptr) return STATUS_PENDING;
  const int64_t now = int64_t(Now100ns());
  const bool directMusic = m_format == MidiMessageFormat::DirectMusic;
  ks::StreamPointer* edge = ks::PinGetLeadingEdgeStreamPointer(m_pin, ks::KSSTREAM_POINTER_STATE_LOCKED);
  NTSTATUS status = STATUS_SUCCESS;
  bool refused = false;
  while (edge != nullptr) {
    const ks::KsStreamHeader* frame = edge->StreamHeader;
    const uint8_t* in = edge->OffsetIn.Data;
    const uint32_t remaining = edge->OffsetIn.Remaining;
    const int64_t frameTime =
        (frame->OptionsFlags & ks::KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0 ? frame->PresentationTime.Time : now;
    if (remaining == frame->DataUsed) m_recordTime = frameTime;  // the frame's first record

    // The record at the edge: its time, its bytes (clamped to what the frame holds) and how
    // far the edge moves past it. The edge moves only once the port has taken the record.
    int64_t time;
    uint32_t count;
    uint64_t advance;
    const uint8_t* data;
    if (directMusic) {
      DirectMusicHeader header;
      if (!ReadDirectMusicHeader(in, remaining, &header)) {
        if (!NT_SUCCESS(ks::StreamPointerAdvance(edge))) edge = nullptr;
        continue;
      }
      const uint32_t available = remaining - kDirectMusicHeaderBytes;
      count = header.byteCount <= available ? header.byteCount : 0;
      time = AddTime(frameTime, header.delta100ns);
      data = in + kDirectMusicHeaderBytes;
      advance = (uint64_t(kDirectMusicHeaderBytes) + header.byteCount + 7) & ~uint64_t(7);
    } else {
      MusicFormatHeader header;
      if (!ReadMusicFormatHeader(in, remaining, &header)) {
        if (!NT_SUCCESS(ks::StreamPointerAdvance(edge))) edge = nullptr;
        continue;
      }
      const uint32_t available = remaining - kMusicFormatHeaderBytes;
      count = std::min(header.byteCount, available);
      time = AddTime(m_recordTime, int64_t(header.timeDeltaMs) * 10'000);
      data = in + kMusicFormatHeaderBytes;
      advance = (uint64_t(kMusicFormatHeaderBytes) + header.byteCount + 3) & ~uint64_t(3);
    }

    int32_t result = 0;
    if (count != 0) {
      ks::StreamPointer* clone = nullptr;
      if (!NT_SUCCESS(ks::StreamPointerClone(edge, nullptr, sizeof(const uint8_t*), &clone))) {
        status = STATUS_PENDING;
        refused = true;
        break;
      }
      *static_cast<const uint8_t**>(clone->Context) = data;
      result = WritePort(port, time, data, count);
      if (result != 1) {
        kernel::SpinLockGuard clones(m_cloneLock);
        ks::StreamPointerDelete(clone);  // nothing references the bytes
      }
    }
    if (result < 0) {
      status = STATUS_PENDING;  // the record stays for the retry
      refused = true;
      break;
    }
    if (!directMusic) m_recordTime = time;
    status = STATUS_SUCCESS;
    const uint32_t step = uint32_t(std::min<uint64_t>(advance, remaining));
    if (!NT_SUCCESS(ks::StreamPointerAdvanceOffsets(edge, step, 0, false))) edge = nullptr;
  }
  if (refused && !m_timer->IsArmed()) {
    m_timer->Start(kRetryPeriodMs);
  } else if (!refused && m_timer->IsArmed()) {
    m_timer->Stop();
  }
  return edge == nullptr ? STATUS_PENDING : status;
}

void MidiRenderPin::BufferConsumed(MidiRenderPort*, const uint8_t* buffer) {
  // Only the clone of that write: one given back after the pin let go of its clones (a
  // STOP) finds none, and no other buffer is completed for it.
  kernel::SpinLockGuard clones(m_cloneLock);
  for (ks::StreamPointer* clone = ks::PinGetFirstCloneStreamPointer(m_pin); clone != nullptr;
       clone = ks::StreamPointerGetNextClone(clone)) {
    if (BufferOf(clone) == buffer) {
      ks::StreamPointerDelete(clone);
      return;
    }
  }
}

void MidiRenderPin::ConfigurationChanged(MidiRenderPort* port, uint32_t newConfigurationId) {
  port->SetConfigurationId(newConfigurationId);
  ks::PinAttemptProcessing(m_pin, true);
}

}  // namespace cadrel
