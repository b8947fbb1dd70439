// ControlFilterLink.cpp: see ControlFilterLink.h.
#include "trellink/ControlFilterLink.h"

#include "cadrel/interface/ControlFilterRecords.h"
#include "platform/ks/Records.h"

namespace trellink {

// On any failure after the filter is opened, returning null destroys the link, whose destructor
// undoes just the steps that had succeeded. The link keeps a reference to `io`, which must outlive
// it.
std::unique_ptr<ControlFilterLink> ControlFilterLink::Open(win32::IDeviceIoTransport& io,
                                                           const std::u16string& path,
                                                           win32::Handle event, NTSTATUS* status) {
  win32::Handle filter = 0;
  *status = io.Open(path, ks::GENERIC_READ | ks::GENERIC_WRITE,
                    ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE, &filter);
  if (!NT_SUCCESS(*status)) return nullptr;
  // From here the link owns the handle, so the early returns below need no Close of their own.
  std::unique_ptr<ControlFilterLink> link(new ControlFilterLink(io, filter));
  // For a 32-bit caller the handle is cut to its low 32 bits and zero-extended, so 0xFFFFFFF0 goes
  // out as 0x00000000FFFFFFF0.
  if (event != 0) {
    // The driver widens a 32-bit caller's handle from the record's first 4 bytes.
    const cadrel::EventHandleRecord record{io.Is32Bit() ? uint64_t(uint32_t(event)) : event};
    *status = link->Set(cadrel::KSPROPSETID_DeviceControl,
                        cadrel::KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT, record);
    if (!NT_SUCCESS(*status)) return nullptr;
    // Set only after the request succeeded, so the destructor sends no release for a registration
    // that was refused.
    link->m_notificationEvent = true;
    *status = win32::KsEnableEvent(io, filter, cadrel::KSPROPSETID_DeviceControl,
                                   cadrel::KSEVENT_DEVICECONTROL_CHANGED, event,
                                   &link->m_changeEvent);
    if (!NT_SUCCESS(*status)) return nullptr;
  }
  return link;
}

ControlFilterLink::~ControlFilterLink() {
  // Failures are not acted on: the handle goes in any case, and closing it releases
  // whatever the driver still holds for it.
  if (m_changeEvent.eventData != nullptr) {
    // Both releases travel through m_filter, so they have to come before the Close at the end.
    static_cast<void>(win32::KsDisableEvent(m_io, m_filter, &m_changeEvent));
  }
  if (m_notificationEvent) {
    const uint32_t unused = 1;
    static_cast<void>(Set(cadrel::KSPROPSETID_DeviceControl,
                          cadrel::KSPROPERTY_DEVICECONTROL_RELEASE_NOTIFICATION_EVENT, unused));
  }
  static_cast<void>(m_io.Close(m_filter));
}

NTSTATUS ControlFilterLink::Get(const kernel::Guid& set, uint32_t id, void* data, uint32_t size,
                                uint64_t* returned) {
  const ks::KsProperty property{set, id, ks::KSPROPERTY_TYPE_GET};
  return win32::KsProperty(m_io, m_filter, &property, sizeof property, data, size, returned);
}

// The index sits directly behind the property header, and the whole record goes in as the
// request's input. The count of bytes returned is not passed back.
NTSTATUS ControlFilterLink::GetIndexed(const kernel::Guid& set, uint32_t id, uint32_t index,
                                       void* data, uint32_t size) {
  const cadrel::IndexedProperty property{{set, id, ks::KSPROPERTY_TYPE_GET}, index, 0};
  return win32::KsProperty(m_io, m_filter, &property, sizeof property, data, size);
}

// KsProperty takes one non-const data pointer for both directions, hence the cast; the SET flag
// makes the data the value to store.
NTSTATUS ControlFilterLink::Set(const kernel::Guid& set, uint32_t id, const void* data,
                                uint32_t size) {
  const ks::KsProperty property{set, id, ks::KSPROPERTY_TYPE_SET};
  return win32::KsProperty(m_io, m_filter, &property, sizeof property, const_cast<void*>(data),
                           size);
}

}  // namespace trellink
