// CallbackDelayStore.cpp: see CallbackDelayStore.h.
#include "cadrel/engine/CallbackDelayStore.h"

#include "cadrel/engine/DeviceKeyName.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Registry.h"
#include "platform/usb/LittleEndian.h"

namespace cadrel {

namespace {

// Where the configuration value's two digits sit in the value name.
constexpr size_t kConfigurationDigits = 14;  // after "CallbackDelay."

}  // namespace

// The two names are built in turn, and the store counts as prepared only once both fit, so Read
// and Write never use a half-built pair.
NTSTATUS CallbackDelayStore::Prepare(const char16_t* registryPath, uint32_t vendorId,
                                     uint32_t productId, const usb::TopologyAddress* topology) {
  // Cleared before anything can fail: a second Prepare that fails must not leave the store marked
  // ready over names it has already begun to overwrite.
  m_prepared = false;
  char16_t deviceKey[kDeviceKeyNameCapacity];
  NTSTATUS status = FormatDeviceKeyName(vendorId, productId, deviceKey, kDeviceKeyNameCapacity);
  if (!NT_SUCCESS(status)) return status;
  status = kernel::FormatWide(m_keyPath, kKeyPathCapacity, u"%s\\%s",
                              registryPath != nullptr ? registryPath : u"", deviceKey);
  // Only an exact STATUS_SUCCESS passes, so a cut-off path can't be taken for a complete one and
  // lead to a different key.
  if (status != STATUS_SUCCESS) return STATUS_BUFFER_OVERFLOW;
  if (topology != nullptr) {
    const usb::TopologyAddress& t = *topology;
    status = kernel::FormatWide(m_valueName, kValueNameCapacity,
                                u"CallbackDelay.00.%u.%u.%u.%u.%u.%u.%u.%u.%u", t.PciBusNumber,
                                t.PciDeviceNumber, t.PciFunctionNumber,
                                unsigned(t.RootHubPortNumber), unsigned(t.HubPortNumber[0]),
                                unsigned(t.HubPortNumber[1]), unsigned(t.HubPortNumber[2]),
                                unsigned(t.HubPortNumber[3]), unsigned(t.HubPortNumber[4]));
  } else {
    status = kernel::FormatWide(m_valueName, kValueNameCapacity, u"CallbackDelay.00");
  }
  if (status != STATUS_SUCCESS) return STATUS_BUFFER_OVERFLOW;
  m_prepared = true;
  return STATUS_SUCCESS;
}

// Copies the whole prepared name, so `name` must have room for kValueNameCapacity units, then
// replaces the two zeros after "CallbackDelay." in the copy. The member keeps its "00" and serves
// every configuration. For 0x1A the high nibble 1 goes to index 14 and the low nibble 10, as 'A',
// to index 15.
void CallbackDelayStore::ValueName(uint8_t configurationValue, char16_t* name) const {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (size_t i = 0; i < kValueNameCapacity; ++i) name[i] = m_valueName[i];
  name[kConfigurationDigits] = kHex[configurationValue >> 4];
  name[kConfigurationDigits + 1] = kHex[configurationValue & 15];
}

uint32_t CallbackDelayStore::Read(uint8_t configurationValue) const {
  kernel::AssertIrqlPassive("CallbackDelayStore::Read");
  if (!m_prepared) return kDefaultCallbackDelayMs;
  kernel::ScopedKey key;
  if (!NT_SUCCESS(kernel::OpenKey(key.Receive(), KEY_READ, m_keyPath))) {
    return kDefaultCallbackDelayMs;
  }
  char16_t name[kValueNameCapacity];
  ValueName(configurationValue, name);
  // The partial information's fixed part and 4 bytes of data.
  alignas(KEY_VALUE_PARTIAL_INFORMATION) uint8_t answer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 4];
  uint32_t resultLength = 0;
  NTSTATUS status = kernel::QueryValueKey(key.Get(), name, KeyValuePartialInformation, answer,
                                          sizeof answer, &resultLength);
  const auto* information = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(answer);
  // The status is tested first because DataLength means something only after a successful query. A
  // value longer than 4 bytes doesn't fit the buffer and fails on the status; a shorter one fails
  // on the length.
  if (status != STATUS_SUCCESS || information->DataLength != sizeof(uint32_t)) {
    return kDefaultCallbackDelayMs;
  }
  return usb::ReadLe32(information->Data);
}

NTSTATUS CallbackDelayStore::Write(uint32_t delayMs, uint8_t configurationValue) const {
  kernel::AssertIrqlPassive("CallbackDelayStore::Write");
  // Without prepared names there is no key to address, so the write is refused, whereas Read
  // answers with the default.
  if (!m_prepared) return STATUS_UNSUCCESSFUL;
  kernel::ScopedKey key;
  // Creating rather than opening lets the first write for a device succeed when its key doesn't
  // exist yet.
  NTSTATUS status = kernel::CreateKey(key.Receive(), KEY_SET_VALUE | KEY_QUERY_VALUE, m_keyPath);
  if (!NT_SUCCESS(status)) return status;
  char16_t name[kValueNameCapacity];
  ValueName(configurationValue, name);
  // The delay is stored as passed, with no comparison to kMaxCallbackDelayMs.
  return kernel::SetValueKey(key.Get(), name, REG_DWORD, &delayMs, sizeof delayMs);
}

}  // namespace cadrel
