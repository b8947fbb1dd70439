// DeviceSlot.h: one device of the ASIO driver: the handle of its control filter with the use
// count that guards it, its channel description, its device path and id, and its own
// binding of the device-control library.
//
// The handle is shared by the host's threads, the streaming thread and the notification
// thread. Every request takes a use (only while the count is above 0: a slot shut down is
// never used again, even by a request that started before), and whoever brings the count
// to 0 closes the handle, exactly once. The slot's own hold is one use, dropped once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "cadrel/interface/ControlFilterRecords.h"
#include "devicecontrol/TrellinkInterface.h"
#include "platform/win32/DeviceIoTransport.h"

namespace sondrel {

inline constexpr uint32_t kDevicePathBytes = 260;

class DeviceSlot {
 public:
  DeviceSlot() = default;
  ~DeviceSlot();
  DeviceSlot(const DeviceSlot&) = delete;
  DeviceSlot& operator=(const DeviceSlot&) = delete;

  // Opens the device path exclusively on `io` (closing a handle still held, after the
  // requests still out on it have finished); the slot then holds one use. False when it
  // cannot be opened.
  bool Open(win32::IDeviceIoTransport* io);
  // Drops the slot's own hold (once): the handle closes now, or when the last request that
  // is still running finishes.
  void Release();
  bool HasHandle() const { return m_uses.load() > 0; }

  // A property request: GET (flags 1) or SET (flags 2) of item `id` of `set`, with an index
  // at byte 24 when `index` is given. False when the slot is closed, the request fails, or
  // the slot was shut down while it ran.
  bool Request(const kernel::Guid& set, uint32_t id, uint32_t flags, void* data, uint32_t size,
               const uint32_t* index = nullptr);
  template <class T>
  bool Get(const kernel::Guid& set, uint32_t id, T* value, const uint32_t* index = nullptr) {
    return Request(set, id, 1, value, sizeof(T), index);
  }
  template <class T>
  bool Set(const kernel::Guid& set, uint32_t id, T value) {
    return Request(set, id, 2, &value, sizeof(T));
  }

  std::atomic<bool> open{false};
  cadrel::DeviceDescription description{};
  char path[kDevicePathBytes] = {};
  QORI::VariantBase deviceId;
  std::unique_ptr<QORI::TrellinkInterface> binding;

 private:
  bool Acquire();
  void Drop();
  // By whoever brought the use count to 0: no other thread uses the handle any more.
  void CloseHandle();

  win32::IDeviceIoTransport* m_io = nullptr;
  std::atomic<win32::Handle> m_handle{0};
  std::atomic<int32_t> m_uses{0};
  std::atomic<bool> m_held{false};  // the slot's own hold has not been dropped
};

}  // namespace sondrel
