// KsUser.h: what a user-mode Kernel Streaming client calls on top of device I/O: property
// requests, event enable and disable, pin creation with a connect record, pin states. Every
// record is written in the transport's bitness (Is32Bit), so one client serves 32- and
// 64-bit callers.
#pragma once

#include <cstdint>

#include "platform/ks/Records.h"
#include "platform/win32/DeviceIoTransport.h"

namespace win32 {

// IOCTL_KS_PROPERTY: property (propertyLength bytes, at least a KSPROPERTY) and its data.
NTSTATUS KsProperty(IDeviceIoTransport& transport, Handle object, const void* property,
                    uint32_t propertyLength, void* data, uint32_t dataLength,
                    uint64_t* bytesReturned = nullptr, Overlapped* overlapped = nullptr);

template <class T>
NTSTATUS KsGetProperty(IDeviceIoTransport& transport, Handle object, const kernel::Guid& set,
                       uint32_t id, T* value) {
  const ks::KsProperty property{set, id, ks::KSPROPERTY_TYPE_GET};
  return KsProperty(transport, object, &property, sizeof property, value, sizeof(T));
}
template <class T>
NTSTATUS KsSetProperty(IDeviceIoTransport& transport, Handle object, const kernel::Guid& set,
                       uint32_t id, const T& value) {
  const ks::KsProperty property{set, id, ks::KSPROPERTY_TYPE_SET};
  T copy = value;
  return KsProperty(transport, object, &property, sizeof property, &copy, sizeof(T));
}
// A KSPROPSETID_Pin GET for one pin type of a filter.
NTSTATUS KsGetPinProperty(IDeviceIoTransport& transport, Handle filter, uint32_t pinId,
                          uint32_t id, void* data, uint32_t dataLength,
                          uint64_t* bytesReturned = nullptr);

// KsCreatePin: connects pin type pinId of filter with format (a KSDATAFORMAT of FormatSize
// bytes and what follows it) over the standard streaming interface and medium.
NTSTATUS KsCreatePin(IDeviceIoTransport& transport, Handle filter, uint32_t pinId,
                     const void* format, uint32_t formatSize, uint32_t desiredAccess,
                     Handle* pin);
NTSTATUS KsSetPinState(IDeviceIoTransport& transport, Handle pin, ks::KsState state);

// An enabled event: its KSEVENTDATA lives in shared memory (the driver knows the event by
// that record's address) until KsDisableEvent.
struct KsEventRegistration {
  void* eventData = nullptr;
  uint32_t length = 0;
};
NTSTATUS KsEnableEvent(IDeviceIoTransport& transport, Handle object, const kernel::Guid& set,
                       uint32_t id, Handle event, KsEventRegistration* registration);
NTSTATUS KsDisableEvent(IDeviceIoTransport& transport, Handle object,
                        KsEventRegistration* registration);

}  // namespace win32
