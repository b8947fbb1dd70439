// ControlFilterContext.h: the state of one open control filter: the notification event its
// client registered, its direct audio and MIDI clients, and its place in the device
// context's list of control filters (through which the device's events, status bits and
// rate changes reach it).
//
// Life: made by the filter's Create dispatch in zeroed non-paged pool (tag 'PcNw'), kept in
// the filter's object bag, listed in the device context until the Close dispatch; the bag
// destroys it after Close, when no property request of the filter runs any more. Its
// destruction closes the direct clients (each raises KSEVENT_DEVICECONTROL_CHANGED on the
// device's other control filters) and gives back a notification event the client never
// released. PASSIVE_LEVEL for creation, the property handlers and destruction.
//
// Locks: control.notification (spin lock) guards the notification event; it is taken inside
// the device context's control-filter list lock (the device signals the event at
// DISPATCH_LEVEL while it walks the list), and nothing is taken inside it.
#pragma once

#include <cstdint>

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/DirectAudioClient.h"
#include "cadrel/driver/DirectMidiClient.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/ThreadAnnotations.h"
#include "platform/ks/Filter.h"

namespace cadrel {

// Tag of the control filters' contexts.
inline constexpr kernel::PoolTag kControlFilterContextTag = kernel::MakePoolTag("PcNw");

class ControlFilterContext final : public IControlFilterClient {
 public:
  // The filter dispatch. Create: a context for the filter, in its bag and the device's list;
  // STATUS_INSUFFICIENT_RESOURCES without memory or without a device context, the bag's
  // status when it refuses. Close: out of the device's list (the bag then destroys it).
  [[nodiscard]] static NTSTATUS Create(ks::Filter* filter, kernel::Irp* irp);
  static NTSTATUS Close(ks::Filter* filter, kernel::Irp* irp);

  // The context of the control filter a request is sent to, or nullptr (a request that
  // reached no filter, or a filter without a context).
  static ControlFilterContext* FromIrp(kernel::Irp* irp);

  ks::Filter* Filter() const { return m_link.filter; }
  DeviceContext& Device() const { return m_device; }
  DirectAudioClient& Audio() { return m_audio; }
  DirectMidiClient& Midi() { return m_midi; }

  // KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT: references the event `handle` names in the
  // calling process and keeps it. STATUS_UNSUCCESSFUL while one is kept; the referencing
  // status when the handle names no event (nothing is kept then, so the client may try
  // again). PASSIVE_LEVEL.
  [[nodiscard]] NTSTATUS SetNotificationEvent(uint64_t handle);
  // KSPROPERTY_DEVICECONTROL_RELEASE_NOTIFICATION_EVENT: gives the event back, if any.
  // Up to DISPATCH_LEVEL.
  void ReleaseNotificationEvent();
  // The handle the client registered (0: none).
  uint64_t NotificationHandle();

  // ===== IControlFilterClient (DISPATCH_LEVEL, under the device's control-filter lock) ====

  void SignalNotificationEvent() override;
  void AddDirectStatus(uint32_t bits) override;
  BufferSizeChange OnSampleRateBroadcast(uint32_t rateHz) override;
  bool IsDirectClientRunning() override;
  void OnStreamFailed() override;

  ControlFilterContext(ks::Filter* filter, DeviceContext& device);
  ~ControlFilterContext();
  ControlFilterContext(const ControlFilterContext&) = delete;
  ControlFilterContext& operator=(const ControlFilterContext&) = delete;

 private:
  static void Free(void* context);

  DeviceContext& m_device;
  ControlFilterLink m_link;
  kernel::SpinLock m_eventLock{"control.notification"};
  uint64_t m_notificationHandle GUARDED_BY(m_eventLock) = 0;
  kernel::Event* m_notificationEvent GUARDED_BY(m_eventLock) = nullptr;  // referenced
  DirectAudioClient m_audio;
  DirectMidiClient m_midi;
};

}  // namespace cadrel
