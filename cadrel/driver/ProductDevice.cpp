// ProductDevice.cpp: see ProductDevice.h.
#include "cadrel/driver/ProductDevice.h"

namespace cadrel {

NTSTATUS ProductDevice::Create(IDeviceModelOwner& owner, const char16_t* registryPath,
                               DeviceListener* listener, IEngineListener* hubListener,
                               DeviceModelObjects& objects) {
  return USBAudioDevice::Create<ProductDevice>(owner, registryPath, listener, hubListener,
                                               objects);
}

ProductDevice::ProductDevice(IDeviceModelOwner& owner, const char16_t* registryPath)
    : USBAudioDevice(owner, registryPath), m_midiTimer(&owner, &m_engine), m_engine(owner, *this) {
  m_engine.AttachMidiTimer(&m_midiTimer);
}

ProductDevice::~ProductDevice() {
  // The whole stop, as at a removal: the engine closed (audio and MIDI stopped, the
  // transport released), the model's timer and the publisher stopped.
  StopDeviceModel(kCloseStop);
}

}  // namespace cadrel
