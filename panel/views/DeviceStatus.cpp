/*
 * Turns the device and service states into display texts, and picks the device to connect on idle
 * calls. DeviceStatusModel keeps the attached state and the service state apart and combines them
 * only when showing them, so a service that comes back needs no new report of the device.
 * Callbacks that are not set are skipped. DeviceCheck keeps only the time of its last check and
 * its interval.
 */
#include "panel/views/DeviceStatus.h"

namespace ZQ {

WideString DeviceStatusModel::Text(const char16_t* id) const {
  return m_parts.getAppString ? m_parts.getAppString(id) : WideString();
}

// Shows a repeated state again, unlike SetServiceRunning, which is called on each idle call and
// returns early when nothing changed.
void DeviceStatusModel::SetAttachedState(bool attached) {
  m_attached = attached;
  ShowAttachedState();
}

void DeviceStatusModel::SetServiceRunning(bool running) {
  if (running == m_serviceRunning) return;
  m_serviceRunning = running;
  ShowAttachedState();
}

void DeviceStatusModel::ShowAttachedState() {
  const bool attached = m_attached && m_serviceRunning;
  if (m_parts.showAttached) {
    const char16_t* text = !m_serviceRunning ? u"DRIVER_SERVICE_NOT_RUNNING"
                           : attached        ? u"ATTACHED_STATE_ATTACHED"
                                             : u"ATTACHED_STATE_NOT_ATTACHED";
    m_parts.showAttached(Text(text), attached ? 1.0 : 0.0);
  }
  if (m_parts.tellProperties) m_parts.tellProperties(attached);
}

void DeviceStatusModel::SetStreaming(bool streaming) {
  if (m_parts.showStreaming) {
    m_parts.showStreaming(
        Text(streaming ? u"STREAMING_STATUS_STREAMING" : u"STREAMING_STATUS_NOT_STREAMING"),
        streaming ? 1.0 : 0.0);
  }
  if (m_parts.setSampleRateCaption) {
    m_parts.setSampleRateCaption(
        Text(streaming ? u"SAMPLE_RATE_LABEL_STREAMING" : u"SAMPLE_RATE_LABEL_NOT_STREAMING"));
  }
}

void DeviceCheck::OnIdle(double now) {
  if (m_engine == nullptr || now - m_lastCheck <= m_interval) return;
  // Set before the search, so a failed or empty search also waits a full interval before the next
  // try.
  m_lastCheck = now;
  Array<VariantBase> devices;
  if (m_engine->FindDevices(devices) < 0 || devices.GetCount() == 0) return;
  VariantBase connected;
  m_engine->GetConnectedDeviceId(connected);
  if (devices.GetCount() < 2) {
    // One device, plugged after the start while the engine remembers none: connected as the
    // device found at start-up is.
    if (connected.IsEmpty()) m_engine->ConnectDevice(devices.GetAt(0), false);
    return;
  }
  // The interval stays at the short value from here on, even if devices are unplugged again.
  m_interval = kManyDevicesInterval;
  if (!devices.GetAt(0).IsEqual(connected)) m_engine->ConnectDevice(devices.GetAt(0), false);
}

}  // namespace ZQ
