// DirectMidiClient.cpp: see DirectMidiClient.h.
#include "cadrel/driver/DirectMidiClient.h"

#include "cadrel/driver/ControlFilterRecords.h"
#include "cadrel/driver/DeviceContext.h"
#include "platform/kernel/Irql.h"

namespace cadrel {

NTSTATUS DirectMidiClient::HandleMidiProperty(PropertyRequest& /*request*/) {
  return STATUS_NOT_IMPLEMENTED;
}

void DirectMidiClient::Close() {
  kernel::AssertIrqlPassive("DirectMidiClient::Close");
  m_device.GenerateControlEvent(KSPROPSETID_DeviceControl, KSEVENT_DEVICECONTROL_CHANGED);
}

}  // namespace cadrel
