#include "panel/views/DeviceStatus.h"

namespace ZQ {

WideString DeviceStatusModel::Text(const char16_t* id) const {
  return m_parts.getAppString ? m_parts.getAppString(id) : WideString();
}

void DeviceStatusModel::SetAttachedState(bool attached) {
  if (m_parts.showAttached) {
    m_parts.showAttached(Text(attached ? u"ATTACHED_STATE_ATTACHED" : u"ATTACHED_STATE_NOT_ATTACHED"),
                         attached ? 1.0 : 0.0);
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
  m_lastCheck = now;
  Array<VariantBase> devices;
  if (m_engine->FindDevices(devices) < 0 || devices.GetCount() < 2) return;
  m_interval = kManyDevicesInterval;
  VariantBase connected;
  m_engine->GetConnectedDeviceId(connected);
  if (!devices.GetAt(0).IsEqual(connected)) m_engine->ConnectDevice(devices.GetAt(0), false);
}

}  // namespace ZQ
