// MidiRenderPin.h: the MIDI and DirectMusic render streaming pins of a WDM MIDI filter. Each
// record of an application's buffer is written to the pin's render port at its time: for
// the byte stream the buffer's presentation time (or now) plus the records' millisecond
// deltas, for DirectMusic the buffer's presentation time (or now) plus the event's delta.
// A record whose bytes the port's queue still references (System Exclusive) keeps its
// buffer with a clone until the port gives the bytes back (BufferConsumed); the others
// release theirs at once.
//
// A record the port refuses (it cannot take a write now) stays in the buffer: Process answers
// STATUS_PENDING and a 1 ms timer (KsTimer) retries processing until the port takes it.
//
// Threads: Process at DISPATCH_LEVEL under the state lock; the hub gives buffers back at
// DISPATCH_LEVEL, and the clone lock keeps its deletions apart from Process's.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/KsTimer.h"
#include "cadrel/driver/MidiPinContext.h"
#include "cadrel/engine/MidiPort.h"

namespace cadrel {

class MidiRenderPin final : public MidiPinContext, public IMidiRenderOwner {
 public:
  MidiRenderPin(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device);
  ~MidiRenderPin() override;

  static NTSTATUS Create(ks::Pin* pin, kernel::Irp* irp);

  // IMidiRenderOwner: the buffer a write left referenced is free; its clone goes (the frame
  // completes once nothing else holds it).
  void BufferConsumed(MidiRenderPort* port, const uint8_t* buffer) override;
  // The port takes the new configuration id and the pin retries what was refused.
  void ConfigurationChanged(MidiRenderPort* port, uint32_t newConfigurationId) override;

  bool IsRetryTimerArmed() const { return m_timer != nullptr && m_timer->IsArmed(); }

 private:
  NTSTATUS InitializeKind(const MidiFactoryContext& factory) override;
  void CloseKind() override;
  NTSTATUS SetDeviceState(ks::KsState to, ks::KsState from) override;
  NTSTATUS Process() override;

  static void RetryProcessing(void* context);
  // Writes one message: kept (1), taken (0) or refused (negative). A refusal for a stale
  // configuration id gives the port the hub's id and tries once more.
  int32_t WritePort(MidiRenderPort* port, int64_t time, const uint8_t* bytes, uint32_t count);
  // STOP: the frames not yet played are given back (STATUS_DEVICE_NOT_CONNECTED when the
  // device is gone), and the clones once the port is closed.
  void Cancel();

  std::atomic<MidiRenderPort*> m_port{nullptr};  // from ACQUIRE to STOP, changed at PASSIVE_LEVEL
  KsTimer* m_timer = nullptr;  // 'PcNw'
  // The time of the record the leading edge stands on.
  int64_t m_recordTime = 0;
};

}  // namespace cadrel
