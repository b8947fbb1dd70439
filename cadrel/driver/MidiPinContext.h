// MidiPinContext.h: the streaming pins of the WDM MIDI filters, through which the system's
// MIDI and DirectMusic applications play to and record from the device's MIDI ports. A
// render pin reads the application's records (KSMUSICFORMAT or DMUS_EVENTHEADER) and writes
// each message to its render port of the MIDI hub; a capture pin returns each message the
// port receives in one of the application's buffers. This header holds what both kinds
// share (creation, close, the format check, the pin dispatch); the kinds are MidiCapturePin.h
// and MidiRenderPin.h.
//
// A pin's port is open from ACQUIRE to STOP and active from RUN to PAUSE. The message format
// (MIDI byte stream or DirectMusic events) follows the connection format's subformat.
//
// Threads: Create, Close and the states at PASSIVE_LEVEL under the filter's control mutex;
// Process at DISPATCH_LEVEL under the state lock; the hub calls the pin's port callbacks at
// DISPATCH_LEVEL with its port-list lock held, and the pin takes its clone lock inside it.
// Pool: the context (tag 'PcNw') in the pin's bag.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/AudioFilter.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/Pin.h"

namespace cadrel {

class DeviceContext;
class MidiFactoryContext;

// The pin dispatch of the MIDI filters' render pins (both forms) and capture pins.
extern const ks::PinDispatch kMidiRenderPinDispatch;
extern const ks::PinDispatch kMidiCapturePinDispatch;

enum class MidiMessageFormat : uint32_t { ByteStream = 0, DirectMusic = 1 };

class MidiPinContext {
 public:
  virtual ~MidiPinContext() = default;
  MidiPinContext(const MidiPinContext&) = delete;
  MidiPinContext& operator=(const MidiPinContext&) = delete;

  // The context of one of the driver's MIDI streaming pins; nullptr for any other pin.
  static MidiPinContext* FromPin(ks::Pin* pin);

  MidiMessageFormat Format() const { return m_format; }
  uint32_t PortIndex() const { return m_portIndex; }
  ks::KsState PinState() const { return m_pinState.load(); }

  // ----- The pin dispatch -----
  static NTSTATUS DispatchClose(ks::Pin* pin, kernel::Irp* irp);
  static NTSTATUS DispatchProcess(ks::Pin* pin);
  // Success for the MIDI and DirectMusic subformats, else STATUS_NO_MATCH.
  static NTSTATUS DispatchSetDataFormat(ks::Pin* pin, const ks::KsDataFormat* oldFormat,
                                        const ks::KsDataRange* range);
  static NTSTATUS DispatchSetDeviceState(ks::Pin* pin, ks::KsState to, ks::KsState from);

 protected:
  MidiPinContext(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device, bool capture,
                 const char* stateLock, const char* cloneLock);

  using MakeContext = MidiPinContext* (*)(ks::Pin* pin, AudioFilterContext* filter,
                                          DeviceContext* device);
  // Create of a pin whose kind `make` allocates: STATUS_INSUFFICIENT_RESOURCES without a
  // device, filter or factory context or memory; the bag's or the kind's failure.
  static NTSTATUS CreateContext(ks::Pin* pin, MakeContext make);

  virtual NTSTATUS InitializeKind(const MidiFactoryContext& factory) = 0;
  // The message format of the connection's subformat, as Create or a later SetDataFormat
  // (the pin stopped) gives it; a kind adds what follows from it. Under the state lock.
  virtual void SetMessageFormatLocked(MidiMessageFormat format) REQUIRES(m_stateLock) {
    m_format = format;
  }
  virtual void CloseKind() = 0;
  virtual NTSTATUS SetDeviceState(ks::KsState to, ks::KsState from) = 0;
  virtual NTSTATUS Process() = 0;

  // The device is there and Plug and Play has it at most Started.
  bool DeviceUsable() const;
  void SetPinState(ks::KsState state);
  void AcquireClock();
  void ReleaseClock();

  ks::Pin* const m_pin;
  AudioFilterContext* const m_filter;
  DeviceContext* const m_device;
  const bool m_capture;
  std::atomic<ks::KsState> m_pinState{ks::KsState::Stop};  // written under m_stateLock
  kernel::SpinLock m_stateLock;
  kernel::SpinLock m_cloneLock;
  MidiMessageFormat m_format = MidiMessageFormat::ByteStream;
  uint32_t m_portIndex = 0;
  ks::ReferenceClock* m_clock = nullptr;  // from ACQUIRE to STOP
  std::atomic<uint64_t> m_runStart{0};    // 100 ns, set at RUN
  FilterPinLink m_link;
};

}  // namespace cadrel
