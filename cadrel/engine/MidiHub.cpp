// MidiHub.cpp: port lists, activity counts and the input fan-out.
#include "cadrel/engine/MidiHub.h"

#include <type_traits>

#include "platform/kernel/Pool.h"

namespace cadrel {

MidiHub::MidiHub(MidiManager& manager) : m_manager(manager) {
  m_manager.SetListener(this);
  MidiConfigurationView view;
  if (m_manager.GetMidiConfiguration(view) == kResultOk) {
    kernel::SpinLockGuard guard(m_configurationLock);
    m_view = view;
  }
}

MidiHub::~MidiHub() {
  while (MidiPort* port = FirstPort<MidiPort>()) CloseCapturePort(port);
  while (MidiRenderPort* port = FirstPort<MidiRenderPort>()) CloseRenderPort(port);
  m_manager.SetListener(nullptr);
}

template <class Port>
Port* MidiHub::FirstPort() {
  kernel::SpinLockGuard guard(m_portListLock);
  return ListOf(static_cast<Port*>(nullptr));
}

template <class Port, class Owner>
Port* MidiHub::OpenPort(Owner* owner, uint32_t index) {
  constexpr bool capture = std::is_same_v<Port, MidiPort>;
  uint32_t configurationId = kNoMidiConfiguration;
  bool direct = false;
  {
    kernel::SpinLockGuard guard(m_configurationLock);
    configurationId = m_view.configurationId;
    direct = capture ? m_view.IsDirectCapturePort(index) : m_view.IsDirectRenderPort(index);
  }
  Port* port = kernel::PoolNew<Port>(kMidiPoolTag, this, owner, index, configurationId, direct);
  if (port == nullptr) return nullptr;
  {
    kernel::SpinLockGuard guard(m_portListLock);
    Port*& list = ListOf(port);
    port->next = list;
    list = port;
  }
  if (direct) {
    kernel::SpinLockGuard guard(m_counterLock);
    ++(capture ? m_counters.openDirectCapture : m_counters.openDirectRender);
  }
  return port;
}

template <class Port>
void MidiHub::ClosePort(Port* port) {
  constexpr bool capture = std::is_same_v<Port, MidiPort>;
  {
    // Once unlinked (under the port-list lock) the port is reached by nothing any more.
    kernel::SpinLockGuard guard(m_portListLock);
    for (Port** link = &ListOf(port); *link != nullptr; link = &(*link)->next) {
      if (*link == port) {
        *link = port->next;
        break;
      }
    }
  }
  if (port->IsDirect()) {
    kernel::SpinLockGuard guard(m_counterLock);
    --(capture ? m_counters.openDirectCapture : m_counters.openDirectRender);
  }
  kernel::PoolDelete(port, kMidiPoolTag);
}

MidiPort* MidiHub::OpenCapturePort(IMidiCaptureOwner* owner, uint32_t index) {
  return OpenPort<MidiPort>(owner, index);
}

MidiRenderPort* MidiHub::OpenRenderPort(IMidiRenderOwner* owner, uint32_t index) {
  return OpenPort<MidiRenderPort>(owner, index);
}

void MidiHub::CloseCapturePort(MidiPort* port) {
  if (port == nullptr) return;
  (void)SetCapturePortActive(port, false);  // 0 when it was not active: nothing to undo
  ClosePort(port);  // the port's FIFO is cleared as it goes
}

void MidiHub::CloseRenderPort(MidiRenderPort* port) {
  if (port == nullptr) return;
  (void)DeactivateRenderPort(port);  // 1 when it was not active: nothing to undo
  // An output tick may hold a used-up buffer of the port on its way back: the port stays
  // listed until that give-back is done, so it reaches this port's owner and never a new
  // port that takes the address once this one is freed.
  m_manager.WaitForCalls();
  ClosePort(port);
}

void MidiHub::GetMidiConfiguration(MidiConfigurationView& view) const {
  kernel::SpinLockGuard guard(m_configurationLock);
  view = m_view;
}

bool MidiHub::CountActiveLocked(bool capture, bool direct, bool active) {
  const int32_t before = m_counters.Active();
  const int32_t step = active ? 1 : -1;
  (capture ? m_counters.activeCapture : m_counters.activeRender) += step;
  if (direct) (capture ? m_counters.activeDirectCapture : m_counters.activeDirectRender) += step;
  const int32_t after = m_counters.Active();
  m_activePorts.store(after, std::memory_order_release);
  return (before == 0 && after == 1) || (before == 1 && after == 0);
}

template <class Port>
int32_t MidiHub::ActivatePort(Port* port) {
  constexpr bool capture = std::is_same_v<Port, MidiPort>;
  bool notify = false;
  {
    kernel::SpinLockGuard guard(m_counterLock);
    if (port->SetActive(true)) return 0;
    notify = CountActiveLocked(capture, port->IsDirect(), true);
  }
  if (!notify || m_manager.NotifyEngine() != kResultOutOfMemory) return 1;
  // MIDI did not start: the port is not counted as active, so the next activation (or
  // write) asks for the start again.
  {
    kernel::SpinLockGuard guard(m_counterLock);
    if (port->SetActive(false)) (void)CountActiveLocked(capture, port->IsDirect(), false);
  }
  return kResultOutOfMemory;
}

int32_t MidiHub::SetCapturePortActive(MidiPort* port, bool active) {
  if (port == nullptr) return 0;
  if (active) return ActivatePort(port);
  bool notify = false;
  {
    kernel::SpinLockGuard guard(m_counterLock);
    if (!port->SetActive(false)) return 0;
    notify = CountActiveLocked(true, port->IsDirect(), false);
  }
  if (notify) (void)m_manager.NotifyEngine();
  return 1;
}

int32_t MidiHub::DeactivateRenderPort(MidiRenderPort* port) {
  if (port == nullptr) return 1;
  m_manager.CancelPort(port);
  bool notify = false;
  {
    kernel::SpinLockGuard guard(m_counterLock);
    if (!port->SetActive(false)) return 1;
    notify = CountActiveLocked(false, port->IsDirect(), false);
  }
  if (notify) (void)m_manager.NotifyEngine();
  return 0;
}

int32_t MidiHub::SubmitWrite(MidiRenderPort* port, const MidiWriteRequest& request) {
  if (port == nullptr) return kResultInvalidArg;
  if (!port->IsActive() && ActivatePort(port) == kResultOutOfMemory) return kResultOutOfMemory;
  return m_manager.Write(port->ConfigurationId(), port->Index(), request.timeStamp,
                         request.bytes, request.count, port);
}

void MidiHub::OnConfigurationChanged(const MidiConfigurationView& view) {
  {
    kernel::SpinLockGuard guard(m_configurationLock);
    m_view = view;
  }
  kernel::SpinLockGuard guard(m_portListLock);
  for (MidiRenderPort* port = m_renderPorts; port != nullptr; port = port->next) {
    if (port->IsActive() && port->ConfigurationId() != view.configurationId &&
        port->Owner() != nullptr) {
      port->Owner()->ConfigurationChanged(port, view.configurationId);
    }
  }
  for (MidiPort* port = m_capturePorts; port != nullptr; port = port->next) {
    if (port->IsActive() && port->ConfigurationId() != view.configurationId &&
        port->Owner() != nullptr) {
      port->Owner()->ConfigurationChanged(port, view.configurationId);
    }
  }
}

int32_t MidiHub::OnInput(uint32_t configurationId, uint64_t timeStamp, uint32_t cable,
                         const MidiEventPacket& packet) {
  if (m_activePorts.load(std::memory_order_acquire) == 0) return kMidiNoActivePort;
  {
    kernel::SpinLockGuard guard(m_configurationLock);
    if (configurationId != m_view.configurationId) return kMidiNoActivePort;
  }
  kernel::SpinLockGuard guard(m_portListLock);
  for (MidiPort* port = m_capturePorts; port != nullptr; port = port->next) {
    if (port->ConfigurationId() != configurationId) {
      if (port->Owner() != nullptr) port->Owner()->ConfigurationChanged(port, configurationId);
    } else if (port->Index() == cable && port->IsActive()) {
      port->ReceivePacket(timeStamp, packet);
    }
  }
  return kResultOk;
}

bool MidiHub::AnyPortActive() { return m_activePorts.load(std::memory_order_acquire) > 0; }

bool MidiHub::AnyDirectPortActive() {
  kernel::SpinLockGuard guard(m_counterLock);
  return m_counters.activeDirectRender + m_counters.activeDirectCapture > 0;
}

bool MidiHub::AnyDirectPortOpen() {
  kernel::SpinLockGuard guard(m_counterLock);
  return m_counters.openDirectRender + m_counters.openDirectCapture > 0;
}

void MidiHub::OnBufferConsumed(MidiRenderPort* port, const uint8_t* buffer) {
  if (port == nullptr) return;
  // The port may have closed since its segment was used up: only a listed port is told.
  kernel::SpinLockGuard guard(m_portListLock);
  for (MidiRenderPort* listed = m_renderPorts; listed != nullptr; listed = listed->next) {
    if (listed != port) continue;
    if (port->ReleaseReference(buffer) && port->Owner() != nullptr) {
      port->Owner()->BufferConsumed(port, buffer);
    }
    return;
  }
}

void MidiHub::OnWritesQueued(MidiRenderPort* port, uint32_t references, const uint8_t* buffer) {
  // Inside the port's own write, so the port is alive. One reference needs no record: the
  // buffer goes back with it.
  if (port != nullptr && port->Hub() == this && references >= 2) {
    port->RecordPendingWrite(buffer, references);
  }
}

MidiRenderState* MidiHub::LookupRenderState(MidiRenderPort* port) {
  // Nodes of a port are dropped before the port is freed, so a port named by the manager is
  // alive; it only has to be one of ours.
  return port != nullptr && port->Hub() == this ? &port->RenderState() : nullptr;
}

}  // namespace cadrel
