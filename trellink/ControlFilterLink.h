// ControlFilterLink.h: the library's open handle on one device's control filter, with the
// property requests of its private sets.
//
// The filter is opened shared (the ASIO driver's handle is a second client of the same
// filter). With an event, the link registers it twice on the filter: as the filter's
// notification event, which the driver sets when the device stops or is removed, and for
// KSEVENT_DEVICECONTROL_CHANGED, which the driver raises on every control filter of the
// device after a sample-rate request, a buffer-size change, a direct start or stop, and a
// change of the engine's state. Closing releases both and the handle.
// Threads: one request at a time (the owner serialises them with its device's I/O lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel/Guid.h"
#include "platform/kernel/Status.h"
#include "platform/win32/DeviceIoTransport.h"
#include "platform/win32/KsUser.h"

namespace trellink {

class ControlFilterLink {
 public:
  // Opens `path`; registers `event` unless it is 0. Null with the failure in *status.
  static std::unique_ptr<ControlFilterLink> Open(win32::IDeviceIoTransport& io,
                                                 const std::u16string& path, win32::Handle event,
                                                 NTSTATUS* status);
  ~ControlFilterLink();
  ControlFilterLink(const ControlFilterLink&) = delete;
  ControlFilterLink& operator=(const ControlFilterLink&) = delete;

  // GET of a property with `size` bytes of data; *returned (optional) the bytes written.
  NTSTATUS Get(const kernel::Guid& set, uint32_t id, void* data, uint32_t size,
               uint64_t* returned = nullptr);
  // GET of an item that carries an index after the KSPROPERTY.
  NTSTATUS GetIndexed(const kernel::Guid& set, uint32_t id, uint32_t index, void* data,
                      uint32_t size);
  NTSTATUS Set(const kernel::Guid& set, uint32_t id, const void* data, uint32_t size);

  template <class T>
  NTSTATUS Get(const kernel::Guid& set, uint32_t id, T* value) {
    return Get(set, id, value, sizeof(T));
  }
  template <class T>
  NTSTATUS Set(const kernel::Guid& set, uint32_t id, const T& value) {
    return Set(set, id, &value, sizeof(T));
  }

 private:
  ControlFilterLink(win32::IDeviceIoTransport& io, win32::Handle filter)
      : m_io(io), m_filter(filter) {}

  win32::IDeviceIoTransport& m_io;
  const win32::Handle m_filter;
  bool m_notificationEvent = false;  // registered as the filter's notification event
  win32::KsEventRegistration m_changeEvent;
};

}  // namespace trellink
