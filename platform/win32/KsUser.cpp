// KsUser.cpp: see KsUser.h.
#include "platform/win32/KsUser.h"

#include <cstring>
#include <vector>

#include "platform/ks/Guids.h"

namespace win32 {

// Turns Kernel Streaming operations into transport calls: properties and events go out through
// Submit with an IOCTL code, while a pin is opened by name relative to its filter. Pin property
// reads and state changes both end in KsProperty, which passes the transport's status straight
// back. Events come in pairs: a successful KsEnableEvent fills the registration that
// KsDisableEvent later hands back to the driver and clears. The caller keeps that registration in
// between.
NTSTATUS KsProperty(IDeviceIoTransport& transport, Handle object, const void* property,
                    uint32_t propertyLength, void* data, uint32_t dataLength,
                    uint64_t* bytesReturned, Overlapped* overlapped) {
  const IoRequest request{ks::IOCTL_KS_PROPERTY, {const_cast<void*>(property), propertyLength},
                          {data, dataLength}};
  return transport.Submit(object, request, overlapped, bytesReturned);
}

NTSTATUS KsGetPinProperty(IDeviceIoTransport& transport, Handle filter, uint32_t pinId, uint32_t id,
                          void* data, uint32_t dataLength, uint64_t* bytesReturned) {
  // The pin number travels in the input record behind the property identifier, so the same id can
  // be asked of different pins; the answer goes to data.
  const ks::KsPinProperty property{{ks::KSPROPSETID_Pin, id, ks::KSPROPERTY_TYPE_GET}, pinId, 0};
  return KsProperty(transport, filter, &property, sizeof property, data, dataLength, bytesReturned);
}

NTSTATUS KsCreatePin(IDeviceIoTransport& transport, Handle filter, uint32_t pinId, const void* format,
                     uint32_t formatSize, uint32_t desiredAccess, Handle* pin) {
  const ks::KsIdentifier interface{ks::KSINTERFACESETID_Standard, ks::KSINTERFACE_STANDARD_STREAMING, 0};
  const ks::KsIdentifier medium{ks::KSMEDIUMSETID_Standard, ks::KSMEDIUM_TYPE_ANYINSTANCE, 0};
  std::vector<uint8_t> record;
  // Both branches carry the same values and differ only in the record's layout, which must match
  // the transport's bitness.
  if (transport.Is32Bit()) {
    const ks::KsPinConnect32 connect{medium, interface, pinId, 0, ks::KSPRIORITY_NORMAL, 1};
    record.resize(sizeof connect);
    memcpy(record.data(), &connect, sizeof connect);
  } else {
    const ks::KsPinConnect connect{medium, interface, pinId, 0, ks::KSPRIORITY_NORMAL, 1};
    record.resize(sizeof connect);
    memcpy(record.data(), &connect, sizeof connect);
  }
  const auto* bytes = static_cast<const uint8_t*>(format);
  // The format goes directly behind the connect record, so both reach the driver as one contiguous
  // block of sizeof connect + formatSize bytes.
  record.insert(record.end(), bytes, bytes + formatSize);
  return transport.OpenRelative(filter, ks::kPinCreateName,
                                {record.data(), uint32_t(record.size())}, desiredAccess, pin);
}

NTSTATUS KsSetPinState(IDeviceIoTransport& transport, Handle pin, ks::KsState state) {
  // The cast also picks the template's T, so the data sent is exactly four bytes.
  return KsSetProperty(transport, pin, ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_STATE,
                       uint32_t(state));
}

NTSTATUS KsEnableEvent(IDeviceIoTransport& transport, Handle object, const kernel::Guid& set, uint32_t id,
                       Handle event, KsEventRegistration* registration) {
  const bool bits32 = transport.Is32Bit();
  // This length serves the allocation, the enable request and, through the registration, the later
  // disable request.
  const uint32_t length = bits32 ? sizeof(ks::KsEventData32) : sizeof(ks::KsEventData);
  void* data = transport.AllocateShared(length);
  if (data == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (bits32) {
    const ks::KsEventData32 record{ks::KSEVENTF_EVENT_HANDLE, uint32_t(event), {}};
    memcpy(data, &record, sizeof record);
  } else {
    const ks::KsEventData record{ks::KSEVENTF_EVENT_HANDLE, event, {}};
    memcpy(data, &record, sizeof record);
  }
  ks::KsEvent request{set, id, ks::KSEVENT_TYPE_ENABLE};
  const NTSTATUS status = transport.Submit(
      object, {ks::IOCTL_KS_ENABLE_EVENT, {&request, sizeof request}, {data, length}}, nullptr, nullptr);
  // On failure the record is released here and the registration stays untouched, so there is
  // nothing for the caller to disable.
  if (!NT_SUCCESS(status)) {
    transport.FreeShared(data);
    return status;
  }
  registration->eventData = data;
  registration->length = length;
  return STATUS_SUCCESS;
}

NTSTATUS KsDisableEvent(IDeviceIoTransport& transport, Handle object, KsEventRegistration* registration) {
  const NTSTATUS status = transport.Submit(
      object, {ks::IOCTL_KS_DISABLE_EVENT, {registration->eventData, registration->length}, {}}, nullptr,
      nullptr);
  // The record is freed only after Submit returns, because the disable request passes its address
  // as input.
  transport.FreeShared(registration->eventData);
  *registration = {};
  return status;
}

}  // namespace win32
