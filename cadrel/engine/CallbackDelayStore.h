// CallbackDelayStore.h: where the streaming engine keeps its callback delay between starts.
// One REG_DWORD value per device model, USB configuration and physical port path, under a
// per-device key below the driver's service key:
//
//   key:   <service key path>\<device key name>                (DeviceKeyName.h)
//   value: CallbackDelay.<configuration value, 2 hex digits>.<PCI bus>.<PCI device>.
//          <PCI function>.<root hub port>.<hub port 1>. ... .<hub port 5>
//          e.g. "CallbackDelay.1A.0.20.0.3.0.0.0.0.0"; "CallbackDelay.1A" alone when the
//          device's topology address could not be read.
//
// Names are built once (Prepare) and kept. Reading falls back to kDefaultCallbackDelayMs
// whenever the key or the value is missing or the value is not 4 bytes. PASSIVE_LEVEL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Status.h"
#include "platform/usb/Urb.h"

namespace cadrel {

// The callback delay in milliseconds: 0 to kMaxCallbackDelayMs, kDefaultCallbackDelayMs when
// nothing is stored.
inline constexpr uint32_t kDefaultCallbackDelayMs = 3;
inline constexpr uint32_t kMaxCallbackDelayMs = 10;

class CallbackDelayStore {
 public:
  // Units of the key path: a 255-unit service key, a backslash, the device key name.
  static constexpr size_t kKeyPathCapacity = 320;
  static constexpr size_t kValueNameCapacity = 128;

  // Builds the key path and the value name. `topology` null: the address is unknown.
  // STATUS_BUFFER_OVERFLOW (not prepared) when the service key path is too long.
  NTSTATUS Prepare(const char16_t* registryPath, uint32_t vendorId, uint32_t productId,
                   const usb::TopologyAddress* topology);
  bool IsPrepared() const { return m_prepared; }

  // The stored delay for a configuration (not clamped); kDefaultCallbackDelayMs when there is
  // none or the names are not prepared.
  uint32_t Read(uint8_t configurationValue) const;
  // Creates the key when needed (its parent must exist) and stores the delay.
  NTSTATUS Write(uint32_t delayMs, uint8_t configurationValue) const;

  const char16_t* KeyPath() const { return m_keyPath; }
  // The value name for a configuration, written into `name` (kValueNameCapacity units).
  void ValueName(uint8_t configurationValue, char16_t* name) const;

 private:
  char16_t m_keyPath[kKeyPathCapacity] = {};
  char16_t m_valueName[kValueNameCapacity] = {};  // configuration value still "00"
  bool m_prepared = false;
};

}  // namespace cadrel
