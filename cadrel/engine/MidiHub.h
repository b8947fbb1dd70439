// MidiHub.h: the device's MIDI hub. Opens and closes the MIDI ports of its clients (WDM MIDI
// pins, the direct MIDI client), counts active ports (the first one makes the engine start
// MIDI transfers), fans incoming packets out to the capture ports of their cable, and
// gives written buffers back to render ports' owners.
//
// One per device, in non-paged pool (tag 'PcNw'). Registers itself as the MIDI manager's
// listener for its lifetime and starts with the manager's current configuration.
// Clients call at PASSIVE level (ports, writes); input and buffer give-back arrive at
// DISPATCH_LEVEL.
//
// Locks (none is held while another of them is taken):
//   "midi.hub.ports"          the port lists; held while ports are visited and their owners
//                             called (input, configuration changes, buffer give-back)
//   "midi.hub.counters"       the activity counts (outside "midi.port")
//   "midi.hub.configuration"  the configuration copy
// The engine is told (MidiManager::NotifyEngine) with no hub lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiInterfaces.h"
#include "cadrel/engine/MidiManager.h"
#include "cadrel/engine/MidiPort.h"
#include "platform/kernel/SpinLock.h"

namespace cadrel {

class MidiHub final : public IMidiListener {
 public:
  explicit MidiHub(MidiManager& manager);
  // Closes any port still open, then leaves the manager.
  ~MidiHub();
  MidiHub(const MidiHub&) = delete;
  MidiHub& operator=(const MidiHub&) = delete;

  // A new port of `index` for `owner`, with the hub's configuration id; nullptr when the
  // pool refuses. Several ports may share an index: each receives the cable's events.
  MidiPort* OpenCapturePort(IMidiCaptureOwner* owner, uint32_t index);
  MidiRenderPort* OpenRenderPort(IMidiRenderOwner* owner, uint32_t index);
  // Deactivate, unlink and free the port. nullptr is ignored. A render port's close returns
  // once no buffer of the port is on its way back (it waits for the manager's calls in flight),
  // so no BufferConsumed for the port comes after it. Never called from inside a listener call.
  void CloseCapturePort(MidiPort* port);
  void CloseRenderPort(MidiRenderPort* port);

  void GetMidiConfiguration(MidiConfigurationView& view) const;
  // 1 when the state changed, 0 when the port already had it. kResultOutOfMemory, the port
  // left inactive, when it was the first active port and MIDI could not start for memory.
  int32_t SetCapturePortActive(MidiPort* port, bool active);
  // Drops the port's queued SysEx and unfinished messages on every cable, then makes it
  // inactive. 1 when it was not active, else 0.
  int32_t DeactivateRenderPort(MidiRenderPort* port);
  // Activates the port on its first write, then queues the write on its cable
  // (MidiManager::Write with the port's configuration id and index). kResultOutOfMemory,
  // nothing taken, when the activation could not start MIDI for memory.
  int32_t SubmitWrite(MidiRenderPort* port, const MidiWriteRequest& request);

  // IMidiListener.
  void OnConfigurationChanged(const MidiConfigurationView& view) override;
  int32_t OnInput(uint32_t configurationId, uint64_t timeStamp, uint32_t cable,
                  const MidiEventPacket& packet) override;
  bool AnyPortActive() override;
  bool AnyDirectPortActive() override;
  bool AnyDirectPortOpen() override;
  void OnBufferConsumed(MidiRenderPort* port, const uint8_t* buffer) override;
  void OnWritesQueued(MidiRenderPort* port, uint32_t references, const uint8_t* buffer) override;
  MidiRenderState* LookupRenderState(MidiRenderPort* port) override;

 private:
  struct Counters {
    int32_t activeRender = 0;
    int32_t activeCapture = 0;
    int32_t openDirectRender = 0;
    int32_t openDirectCapture = 0;
    int32_t activeDirectRender = 0;
    int32_t activeDirectCapture = 0;
    int32_t Active() const { return activeRender + activeCapture; }
  };

  // Counts a change of a port's active state; true when it was the first or last active
  // port (the engine is then told).
  bool CountActiveLocked(bool capture, bool direct, bool active) REQUIRES(m_counterLock);
  // Makes the port active: 1, or 0 when it already was. The first active port starts MIDI;
  // when that start is refused for memory the port is made inactive again and
  // kResultOutOfMemory returned.
  template <class Port>
  int32_t ActivatePort(Port* port);
  // The list that holds ports of that kind.
  MidiPort*& ListOf(MidiPort*) REQUIRES(m_portListLock) { return m_capturePorts; }
  MidiRenderPort*& ListOf(MidiRenderPort*) REQUIRES(m_portListLock) { return m_renderPorts; }
  template <class Port>
  Port* FirstPort();
  // Allocates and links a port (newest first) and counts it when direct.
  template <class Port, class Owner>
  Port* OpenPort(Owner* owner, uint32_t index);
  // Unlinks, uncounts and frees a port.
  template <class Port>
  void ClosePort(Port* port);

  MidiManager& m_manager;

  mutable kernel::SpinLock m_portListLock{"midi.hub.ports"};
  MidiPort* m_capturePorts GUARDED_BY(m_portListLock) = nullptr;      // newest first
  MidiRenderPort* m_renderPorts GUARDED_BY(m_portListLock) = nullptr;  // newest first

  mutable kernel::SpinLock m_counterLock{"midi.hub.counters"};
  Counters m_counters GUARDED_BY(m_counterLock);
  // Active ports of both kinds: written under the counter lock, read without it by the
  // output tick and the input path, which only need a current answer.
  std::atomic<int32_t> m_activePorts{0};

  mutable kernel::SpinLock m_configurationLock{"midi.hub.configuration"};
  MidiConfigurationView m_view GUARDED_BY(m_configurationLock);
};

}  // namespace cadrel
