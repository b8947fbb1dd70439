// StreamingEngineMidi.cpp: the MIDI side of the streaming engine: the start and stop state
// machine, the MIDI configuration's pacing tables, the 1 ms output timer and the handlers of
// MIDI that arrives from the device. See StreamingEngine.h.
//
// The pacer's tables are read by the timer's DPC without a lock. They are replaced only while
// m_midiTimerActive is clear: StartMidi sets it (under "engine.midiConfiguration", after taking
// any waiting configuration) before the timer starts; StopMidi clears it, cancels the timer
// and waits for the DPC to be idle before it takes a waiting configuration. A configuration
// that arrives while MIDI runs waits, and MIDI is stopped to take it; a start that finds the
// timer still active (its stop not carried out yet) stops it first.
#include <algorithm>

#include "cadrel/engine/MidiInputPackets.h"
#include "cadrel/engine/StreamingEngine.h"
#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"

namespace cadrel {

namespace {

constexpr uint32_t kMidiTimerResolution100ns = 10'000;
constexpr NTSTATUS kEngineFailure = NTSTATUS(0x80004005);  // E_FAIL
constexpr uint32_t kStatusReadsRawMidi = 2;

// Transport mode 5's rate message.
constexpr uint32_t kRateMessageBytes = 32;
constexpr uint32_t kRateMessageRateOffset = 8;

}  // namespace

bool StreamingEngine::IsMidiRunning() {
  const uint32_t state = m_midiState.load();
  return (state == kMidiStarting || state == kMidiRunning) && m_open.load();
}

int32_t StreamingEngine::CheckMidiConfiguration(const MidiConfigurationView&) {
  return kResultOk;  // any configuration is taken; its tables wait for MIDI to stop
}

void StreamingEngine::SetMidiConfiguration(const MidiConfigurationView& view) {
  // The device's MIDI IN cables are the capture ports before the spy ports (one per render
  // port, last).
  const uint32_t spyPorts =
      view.hasSpyPorts ? std::min(view.numRenderPorts, view.numCapturePorts) : 0;
  m_midiInCables.store(view.numCapturePorts - spyPorts);
  if (m_midiConfigurationId.exchange(view.configurationId) == view.configurationId) return;
  if (m_open.load()) RequestMidi(false);
  kernel::SpinLockGuard guard(m_midiConfigurationLock);
  m_pendingMidiView = view;
  m_midiViewPending = true;
  if (!m_midiTimerActive.load()) ApplyPendingMidiConfigurationLocked();
}

void StreamingEngine::ApplyPendingMidiConfigurationLocked() {
  m_midiConfigurationLock.AssertHeld();
  if (!m_midiViewPending) return;
  m_midiViewPending = false;
  m_pacer.Configure(m_pendingMidiView);
  m_pendingMidiView = MidiConfigurationView{};  // drop the record reference
}

int32_t StreamingEngine::RequestMidiStart(uint32_t value) {
  const uint32_t state = m_midiState.load();
  if (state == kMidiStopping || state == kMidiStopped) {
    return RequestMidi(true) == STATUS_INSUFFICIENT_RESOURCES ? kResultOutOfMemory : kResultOk;
  }
  m_midiStartRequested.store(value != 0);
  return kResultOk;
}

NTSTATUS StreamingEngine::RequestMidi(bool start, bool keepState) {
  if (!m_open.load()) return STATUS_SUCCESS;
  if (kernel::CurrentIrql() >= DISPATCH_LEVEL) {
    // The request is taken by moving the state and queueing the work item that carries it
    // out (made at the engine's opening: a request moving the state while another waits
    // for it rides on that one). When the device is going away it cannot be queued: the
    // state goes back, so the request is not taken for done: a start is refused to its
    // caller, and a stop is asked again by the next tick or input that finds MIDI running.
    const uint32_t target = start ? kMidiStarting : kMidiStopping;
    uint32_t state = m_midiState.load();
    for (;;) {
      const bool active = state == kMidiStarting || state == kMidiRunning;
      if (start == active) return STATUS_SUCCESS;  // a start taken already, or nothing to stop
      if (m_midiState.compare_exchange_weak(state, target)) break;
    }
    if (start) m_midiStartRequested.store(true);
    if (m_work.Queue(kWorkMidi)) return STATUS_SUCCESS;
    uint32_t moved = target;
    (void)m_midiState.compare_exchange_strong(moved, state);
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  kernel::KMutexGuard guard(m_engineMutex);
  const uint32_t state = m_midiState.load();
  const bool active = state == kMidiStarting || state == kMidiRunning;
  if (!start && state == kMidiStopping) {
    StopMidi();  // a stop on its way in a work item: done now, the work item settles the state
    return STATUS_SUCCESS;
  }
  if (start && !active) {
    m_midiState.store(kMidiStarting);
    m_midiStartRequested.store(true);
    m_midiRecoveriesInARow = 0;
    return StartMidiSettled();
  }
  if (!start && active) {
    m_midiStartOwed.store(false);
    if (!keepState) m_midiState.store(kMidiStopping);
    StopMidi();
    if (!keepState) m_midiState.store(kMidiStopped);
  }
  return STATUS_SUCCESS;
}

NTSTATUS StreamingEngine::StartMidiSettled() {
  // MIDI counts as running even when the engine refused (stop undoes it); but a start the
  // pool refused (its output transfers or its input reads) is undone at once, and MIDI stays
  // stopped so that the next request tries again.
  const NTSTATUS started = StartMidi();
  if (started == STATUS_INSUFFICIENT_RESOURCES) {
    StopMidi();
    m_midiState.store(kMidiStopped);
    return started;
  }
  m_midiStartOwed.store(false);
  m_midiState.store(kMidiRunning);
  return STATUS_SUCCESS;
}

void StreamingEngine::StartMidiOrRetry(uint32_t retriesDone) {
  if (StartMidiSettled() != STATUS_INSUFFICIENT_RESOURCES) return;
  // The write or activation that asked has been answered already: without a retry its
  // message would wait, queued, for another request that may never come.
  if (retriesDone < kMidiStartRetries) {
    m_midiStartOwed.store(true);
    if (m_work.Queue(kWorkMidiStartRetry, retriesDone + 1)) return;
  }
  m_midiStartOwed.store(false);
  kernel::DbgPrint("Streaming engine: MIDI could not get its memory; it waits for its next "
                   "request\n");
}

void StreamingEngine::RetryMidiStart(uint32_t retriesDone) {
  // The next try waits first, without the engine mutex: a pool short of memory now is
  // unlikely to have more at once.
  (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(kMidiStartRetryMs));
  kernel::KMutexGuard guard(m_engineMutex);
  if (!m_midiStartOwed.exchange(false)) return;  // started or stopped meanwhile
  if (!m_open.load() || !m_model.IsStarted() || m_midiState.load() != kMidiStopped) return;
  m_midiState.store(kMidiStarting);
  m_midiStartRequested.store(true);
  StartMidiOrRetry(retriesDone);
}

void StreamingEngine::RunMidiWork() {
  kernel::KMutexGuard guard(m_engineMutex);
  const uint32_t state = m_midiState.load();
  if (!m_open.load() || !m_model.IsStarted()) {
    // Nothing can run now: settle the state, so that the next request is taken.
    if (state == kMidiStarting) m_midiState.store(kMidiStopped);
    if (state == kMidiStopping) {
      StopMidi();
      m_midiState.store(kMidiStopped);
    }
    return;
  }
  if (state == kMidiStarting) {
    m_midiRecoveriesInARow = 0;
    StartMidiOrRetry(0);
  } else if (state == kMidiStopping) {
    StopMidi();
    m_midiState.store(kMidiStopped);
  }
}

NTSTATUS StreamingEngine::StartMidi() {
  if (!m_open.load()) return kEngineFailure;
  // A start that overtook a stop still waiting for its work item (asked at DISPATCH_LEVEL)
  // finds the timer running: MIDI is stopped first, so that a waiting configuration is taken
  // only once no tick reads the pacing tables.
  if (m_midiTimerActive.load()) StopMidi();
  // The output timer's DPC never allocates: the MIDI OUT transfers are made here, and a pool
  // that refuses them refuses the start before anything runs.
  const NTSTATUS provided = m_transport.ProvideMidiOutTransfers();
  if (!NT_SUCCESS(provided)) return provided;
  if (!m_midiResolutionRaised) {
    (void)kernel::SetTimerResolution(kMidiTimerResolution100ns, true);
    m_midiResolutionRaised = true;
  }
  {
    kernel::SpinLockGuard guard(m_midiConfigurationLock);
    ApplyPendingMidiConfigurationLocked();
    m_pacer.ClearDebts();
    m_midiTimerActive.store(true);
  }
  if (m_midiTimer != nullptr) (void)m_midiTimer->Start(-kMidiTimerPeriod100ns, true, true);
  if (m_mode == kTransportModeRawMidi) {
    return m_transport.StartStatusInput(&StreamingEngine::StatusInput, this, kStatusReadsRawMidi);
  }
  return m_transport.StartMidiInput(&StreamingEngine::MidiInput, this);
}

void StreamingEngine::StopMidi() {
  // A tick that saw the timer active runs to its end first: one counted busy once the timer
  // is off sets the event at its end, since it finds a waiter announced. The count is read
  // again after each clear, so no set is lost.
  m_midiDpcIdle.Clear();
  m_midiDpcWaited.store(true);
  m_midiTimerActive.store(false);
  if (m_midiTimer != nullptr) (void)m_midiTimer->Cancel();
  while (m_midiDpcBusy.load() != 0) {
    (void)m_midiDpcIdle.Wait();
    m_midiDpcIdle.Clear();
  }
  m_midiDpcWaited.store(false);
  if (m_midiResolutionRaised) {
    (void)kernel::SetTimerResolution(0, false);
    m_midiResolutionRaised = false;
  }
  if (m_mode == kTransportModeRawMidi) {
    StopStatusInput();
  } else {
    m_transport.StopMidiInput();  // MIDI OUT transfers in flight get their second first
  }
  // Nothing sends now: the transfers go back to the pool (any still in flight on their
  // completion), so a stopped MIDI holds none.
  m_transport.ReleaseMidiOutTransfers();
  kernel::SpinLockGuard guard(m_midiConfigurationLock);
  ApplyPendingMidiConfigurationLocked();
}

void StreamingEngine::MidiTimerCallback(void* engine) {
  static_cast<StreamingEngine*>(engine)->OnMidiTimer();
}

void StreamingEngine::OnMidiTimer() {
  m_midiDpcBusy.fetch_add(1);
  if (m_midiTimerActive.load()) {
    const int64_t now = int64_t(Now100ns());
    if (m_pacer.Tick(now + kMidiLookAhead100ns, m_midi, *this) == kMidiNoActivePort) {
      RequestMidi(false);
    } else if (m_transport.IsMidiOutStuck(now, kMidiOutStuck100ns)) {
      OnMidiPipeFault();
    }
  }
  if (m_midiDpcBusy.fetch_sub(1) == 1 && m_midiDpcWaited.load()) m_midiDpcIdle.Set();
}

void StreamingEngine::MidiPipeFault(void* context, uint8_t, NTSTATUS) {
  static_cast<StreamingEngine*>(context)->OnMidiPipeFault();
}

void StreamingEngine::OnMidiPipeFault() {
  m_statistics.midiPipeFaults.fetch_add(1, std::memory_order_relaxed);
  if (m_midiState.load() != kMidiRunning || m_midiRecoveryQueued.exchange(true)) return;
  if (!m_work.Queue(kWorkMidiRecovery)) m_midiRecoveryQueued.store(false);
}

// As the audio rings restart after a stream error: MIDI input stopped (MIDI OUT transfers
// still in flight get their second and the abort) and started again, which resets every
// MIDI pipe. A device that fails again before any MIDI got through gets a few more tries,
// then MIDI stays as it is until it is next started.
void StreamingEngine::RecoverMidi() {
  kernel::KMutexGuard guard(m_engineMutex);
  m_midiRecoveryQueued.store(false);
  if (!m_open.load() || !m_model.IsStarted() || m_midiState.load() != kMidiRunning) return;
  const uint64_t progress = m_statistics.midiInPackets.load() + m_transport.GetMidiOutCompleted();
  m_midiRecoveriesInARow = progress != m_midiProgressAtRecovery ? 1 : m_midiRecoveriesInARow + 1;
  m_midiProgressAtRecovery = progress;
  if (m_midiRecoveriesInARow > kMaxMidiRecoveriesInARow) {
    kernel::DbgPrint("Streaming engine: the MIDI pipes keep failing; MIDI waits for its next "
                     "start\n");
    return;
  }
  m_statistics.midiRecoveries.fetch_add(1, std::memory_order_relaxed);
  StopMidi();
  StartMidiOrRetry(0);
}

// ----- MIDI from the device ----------------------------------------------------------------------

bool StreamingEngine::DeliverMidiInput(uint64_t timeStamp, uint32_t cable,
                                       const MidiEventPacket& packet) {
  if (m_midiState.load() != kMidiRunning) return false;
  m_statistics.midiInPackets.fetch_add(1, std::memory_order_relaxed);
  if (cable >= m_midiInCables.load(std::memory_order_relaxed)) {
    // No MIDI IN of the device carries that cable; a capture port of that index is a spy
    // port, which shows only what a render port sends.
    m_statistics.midiInOtherCables.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (m_midi.DeliverInput(timeStamp, cable, packet) >= 0) return true;
  m_statistics.midiInFailures.fetch_add(1, std::memory_order_relaxed);
  RequestMidi(false);
  return false;
}

uint64_t StreamingEngine::InputTimeStamp() {
  const uint64_t now = Now100ns();
  return now > kMidiInputOffset100ns ? now - kMidiInputOffset100ns : 0;
}

void StreamingEngine::MidiInput(void* context, uint32_t, const uint8_t* data, uint32_t length) {
  static_cast<StreamingEngine*>(context)->OnMidiInput(data, length);
}

void StreamingEngine::OnMidiInput(const uint8_t* data, uint32_t length) {
  if (m_midiState.load() != kMidiRunning) return;
  const uint64_t timeStamp = InputTimeStamp();
  const uint32_t dropped = SplitMidiInTransfer(
      data, length, m_transport.GetMidiPacketLayout() == 0,
      [&](uint32_t cable, const MidiEventPacket& packet) {
        return DeliverMidiInput(timeStamp, cable, packet);
      });
  if (dropped != 0) {
    m_statistics.midiInFragmentBytes.fetch_add(dropped, std::memory_order_relaxed);
  }
}

void StreamingEngine::StatusInput(void* context, const uint8_t* data, uint32_t length) {
  auto* self = static_cast<StreamingEngine*>(context);
  if (self->m_mode == kTransportModeRawMidi) {
    self->OnRawMidiMessage(data, length);
  } else if (self->m_mode == kTransportModeReportedRate) {
    self->OnRateMessage(data, length);
  }
}

void StreamingEngine::OnRawMidiMessage(const uint8_t* data, uint32_t length) {
  if (m_midiState.load() != kMidiRunning) return;
  const uint64_t timeStamp = InputTimeStamp();
  (void)SplitRawMidiMessage(data, length, [&](uint32_t cable, const MidiEventPacket& packet) {
    return DeliverMidiInput(timeStamp, cable, packet);
  });  // another kind of status message is not MIDI
}

void StreamingEngine::OnRateMessage(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length != kRateMessageBytes) return;
  uint32_t rate = 0;
  switch (data[kRateMessageRateOffset]) {
    case 0x2C: rate = 44100; break;
    case 0x30: rate = 48000; break;
    case 0x60: rate = 96000; break;
    default: return;
  }
  m_reportedRateHz.store(rate);
  // The status input is stopped and the model told at PASSIVE_LEVEL.
  if (kernel::CurrentIrql() >= DISPATCH_LEVEL) {
    (void)m_work.Queue(kWorkReportedRate, rate);
    return;
  }
  StopStatusInput();
  m_model.OnDeviceRateReported(rate);
}

}  // namespace cadrel
