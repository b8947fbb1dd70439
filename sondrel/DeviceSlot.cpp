// DeviceSlot.cpp: see DeviceSlot.h.
#include "sondrel/DeviceSlot.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/KsUser.h"

namespace sondrel {
namespace {

constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
// How long a reopen waits for the requests of the last open.
constexpr auto kReopenWait = std::chrono::seconds(10);

}  // namespace

DeviceSlot::~DeviceSlot() { Release(); }

bool DeviceSlot::Open(win32::IDeviceIoTransport* io) {
  Release();
  if (io == nullptr) return false;
  // Requests still out on the handle of the last open finish first, and the last of them
  // closes it: a handle stored under them would have its count overwritten and be closed by
  // that request. They are single property requests; one that never returns leaves the slot
  // closed rather than the caller waiting for ever.
  const auto deadline = std::chrono::steady_clock::now() + kReopenWait;
  while (m_uses.load() != 0 || m_handle.load() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::u16string path16;
  for (const char* c = path; *c != 0 && c < path + kDevicePathBytes; ++c) path16.push_back(char16_t(uint8_t(*c)));
  win32::Handle handle = 0;
  if (!NT_SUCCESS(io->Open(path16, kGenericRead | kGenericWrite, 0, &handle)) || handle == 0) return false;
  m_io = io;
  m_handle.store(handle);
  m_held.store(true);
  m_uses.store(1);
  return true;
}

void DeviceSlot::Release() {
  if (m_held.exchange(false)) Drop();
}

bool DeviceSlot::Acquire() {
  int32_t uses = m_uses.load();
  while (uses > 0) {
    if (m_uses.compare_exchange_weak(uses, uses + 1)) return true;
  }
  return false;
}

void DeviceSlot::Drop() {
  if (m_uses.fetch_sub(1) == 1) CloseHandle();
}

void DeviceSlot::CloseHandle() {
  // Closed before the slot reads as free: a reopen waits for the handle to be 0, and the
  // device, opened exclusively, refuses a new handle until the close of the old one returns.
  const win32::Handle handle = m_handle.load();
  if (handle != 0 && m_io != nullptr) (void)m_io->Close(handle);
  m_handle.store(0);
}

bool DeviceSlot::Request(const kernel::Guid& set, uint32_t id, uint32_t flags, void* data, uint32_t size,
                         const uint32_t* index) {
  if (!Acquire()) return false;
  cadrel::IndexedProperty property{};
  property.property = ks::KsProperty{set, id, flags};
  uint32_t propertySize = sizeof(ks::KsProperty);
  if (index != nullptr) {
    property.index = *index;
    propertySize = sizeof property;
  }
  const NTSTATUS status = win32::KsProperty(*m_io, m_handle.load(), &property, propertySize, data, size);
  // The slot shut down while the request ran: this request closes the handle and counts as
  // failed.
  if (m_uses.fetch_sub(1) == 1) {
    CloseHandle();
    return false;
  }
  return NT_SUCCESS(status);
}

}  // namespace sondrel
