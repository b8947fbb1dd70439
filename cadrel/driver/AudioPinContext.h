// AudioPinContext.h: the streaming pins of the WDM audio filters, through which every audio
// application of the system streams. A capture pin hands the application's buffers to a
// capture client of the client hub, which fills them with the device's input; a render pin
// hands the application's data to a render client, which the engine pulls in chunks. This
// header holds what both kinds share: the context's creation and close, the copy of the
// connection's wave format and its checks, the positions (KSPROPERTY_AUDIO_POSITION), and the
// pin dispatch and automation tables the audio filter descriptors point their streaming pins
// at. The kinds are AudioCapturePin.h and AudioRenderPin.h.
//
// Life: Create (PASSIVE_LEVEL, under the filter's control mutex) allocates the context in
// zeroed non-paged pool (tag 'PcNw'), puts it into the pin's object bag, copies the wave
// format into a block of its own (tag 'WFEX', in the bag as well) and links the pin into its
// filter's capture or render list; Close unlinks it. The bag frees both with the pin.
// States arrive one step at a time (STOP, ACQUIRE, PAUSE, RUN) at PASSIVE_LEVEL; the stream
// client exists from ACQUIRE to STOP. Process runs at DISPATCH_LEVEL.
//
// Locks (each kind names its own, so the lock checker keeps their orders apart):
//   state  (spin lock) serialises Process with state changes: a state change sets the pin
//          state under it, so a Process that runs afterwards sees the new state;
//   clones (spin lock) guards the stream-pointer clones and their bookkeeping against the
//          hub's completion callbacks;
//   client (spin lock) guards the client pointer against readers on other threads (the
//          filter's "is any pin running" walk), innermost but for the hub's own locks.
// The hub's locks come after the clone lock only where the hub calls the pin (BufferComplete
// under the hub's list, active and client locks); the pin never calls the hub's
// start and stop operations with a lock of its own held.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/AudioFilter.h"
#include "cadrel/driver/WaveFormat.h"
#include "cadrel/engine/AudioStreamerConfiguration.h"
#include "cadrel/engine/MixEngine.h"
#include "cadrel/engine/StreamClient.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/Pin.h"
#include "platform/ks/Records.h"

namespace cadrel {

class DeviceContext;
class AudioFactoryContext;

// Tag of the pins' wave-format blocks.
inline constexpr kernel::PoolTag kWaveFormatTag = kernel::MakePoolTag("WFEX");
// The status a running pin's stream requests complete with once the engine has given up
// starting the device's stream again: the device failed, as the application sees it.
inline constexpr NTSTATUS kStreamFailedStatus = STATUS_DEVICE_NOT_READY;

// The pin dispatch of the audio filters' capture and render streaming pins, and their
// automation table (KSPROPERTY_AUDIO_POSITION).
extern const ks::PinDispatch kAudioCapturePinDispatch;
extern const ks::PinDispatch kAudioRenderPinDispatch;
extern const ks::AutomationTable kAudioPinAutomation;

class AudioPinContext : public IFilterPin, public IStreamClientOwner {
 public:
  virtual ~AudioPinContext() = default;
  AudioPinContext(const AudioPinContext&) = delete;
  AudioPinContext& operator=(const AudioPinContext&) = delete;

  // The context of one of the driver's audio streaming pins; nullptr for any other pin or a
  // pin whose Create has not finished.
  static AudioPinContext* FromPin(ks::Pin* pin);

  // KSPROPERTY_AUDIO_POSITION. GET: the bytes completed and the bytes handed to the engine;
  // a capture pin of a device that is no longer Started moves its play offset on with the
  // time since the last completion, up to the write offset. SET: both offsets (the write
  // offset rounded down to a whole frame) and the time. PASSIVE_LEVEL, without the control
  // mutex held (they read the format under it).
  ks::KsAudioPosition GetPosition();
  void SetPosition(const ks::KsAudioPosition& position);

  ks::Pin* Pin() const { return m_pin; }
  bool IsCapture() const { return m_capture; }
  const ks::WaveFormatExtensible& Format() const { return *m_wave; }
  uint32_t BlockAlign() const { return m_wave->Format.nBlockAlign; }
  ks::KsState PinState() const { return m_pinState.load(); }
  // The bits the hub reported through AddStatus (only kept).
  uint32_t StatusWord() const { return m_status.load(); }
  uint32_t FirstChannel() const { return m_firstChannel; }

  // The device is there and Plug and Play has it at most Started.
  bool DeviceUsable() const;
  // The device was surprise-removed or removed: nothing will fill or play a buffer again.
  bool DeviceGone() const;
  // The engine gave up its stream while this pin's client ran: until the pin leaves RUN,
  // Process ends every stream request of the pin with kStreamFailedStatus.
  bool IsStreamFailed() const { return m_streamFailed.load(); }

  // ----- The pin dispatch (see the tables above) -----
  static NTSTATUS DispatchClose(ks::Pin* pin, kernel::Irp* irp);
  static NTSTATUS DispatchProcess(ks::Pin* pin);
  static void DispatchReset(ks::Pin* pin);
  static NTSTATUS DispatchSetDataFormat(ks::Pin* pin, const ks::KsDataFormat* oldFormat,
                                        const ks::KsDataRange* range);
  static NTSTATUS DispatchSetDeviceState(ks::Pin* pin, ks::KsState to, ks::KsState from);

 protected:
  struct LockNames {
    const char* state;
    const char* clones;
    const char* client;
  };
  AudioPinContext(ks::Pin* pin, AudioFilterContext* filter, DeviceContext* device, bool capture,
                  const LockNames& names);

  // Create of a pin whose kind `make` allocates (zeroed non-paged pool, tag 'PcNw'):
  // STATUS_INSUFFICIENT_RESOURCES without a device or filter context, memory or a wave format
  // (the bag's failure when it cannot take the context); the kind's initialisation status.
  using MakeContext = AudioPinContext* (*)(ks::Pin* pin, AudioFilterContext* filter,
                                           DeviceContext* device);
  static NTSTATUS CreateContext(ks::Pin* pin, MakeContext make);

  // What each kind adds to Create and Close, its state machine, Process and Reset.
  virtual NTSTATUS InitializeKind(const AudioFactoryContext& factory) = 0;
  virtual void CloseKind() = 0;
  virtual NTSTATUS SetDeviceState(ks::KsState to, ks::KsState from) = 0;
  virtual NTSTATUS Process() = 0;
  virtual void Reset() = 0;

  // Copies the wave format of the pin's connection format into the context's block.
  // STATUS_INSUFFICIENT_RESOURCES when the format holds none.
  NTSTATUS CopyWaveFormat();
  // The wave format as read under the control mutex (PASSIVE_LEVEL, the mutex not held).
  ks::WaveFormatExtensible CopyFormatUnderControl();
  // The hub's configuration into the pin's copy (a counted reference to the snapshot).
  void CopyConfiguration();
  // Sets the pin state under the state lock.
  void SetPinState(ks::KsState state);
  // The reference clock's time, or 0 without one (then *valid is false).
  int64_t ClockTime(bool* valid) const;
  void AcquireClock();
  void ReleaseClock();
  // Marks a stream header finished as the platform's audio stack expects it.
  void StampHeader(ks::KsStreamHeader* header) const;
  // The engine told the hub's clients a state (IStreamClientOwner::EngineStateChanged): a
  // failure while the client runs marks the stream failed and asks for processing, which
  // ends it. Under the hub's list lock, up to DISPATCH_LEVEL.
  void NoteEngineState(int32_t state, bool clientRunning);
  // Every stream request the pin holds (its clones, then the frames from the leading edge
  // on) completes with status, a capture buffer with no data.
  void FailFramesLocked(NTSTATUS status) REQUIRES(m_cloneLock);

  ks::Pin* const m_pin;
  AudioFilterContext* const m_filter;
  DeviceContext* const m_device;
  const bool m_capture;
  std::atomic<ks::KsState> m_pinState{ks::KsState::Stop};  // written under m_stateLock
  kernel::SpinLock m_stateLock;
  kernel::SpinLock m_cloneLock;
  kernel::SpinLock m_clientLock;
  ks::WaveFormatExtensible* m_wave = nullptr;  // 'WFEX' block in the pin's bag, never null after Create
  std::atomic<uint64_t> m_playOffset{0};
  std::atomic<uint64_t> m_writeOffset{0};
  std::atomic<uint64_t> m_lastPositionTime{0};
  ks::ReferenceClock* m_clock = nullptr;  // from ACQUIRE to STOP
  AudioConfigurationRef m_configuration;  // changed at PASSIVE_LEVEL or under m_cloneLock
  uint32_t m_firstChannel = 0;
  uint32_t m_groupChannels = 0;
  std::atomic<uint32_t> m_status{0};
  // Set by an engine failure while the client ran; cleared when the pin leaves RUN.
  std::atomic<bool> m_streamFailed{false};
  FilterPinLink m_link;
};

}  // namespace cadrel
