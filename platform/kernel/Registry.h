// Registry.h: the kernel's registry routines, over the machine-wide store
// (platform/registry/MachineState.h) that user-mode components share.
//
// Implements: create a key (only its last component may be new), open a key, query a
// value's partial information, set a value of any type, close a handle, and the run-time
// library's write of one value relative to a well-known key. Kernel paths name
// "\Registry\Machine\..." (HKEY_LOCAL_MACHINE) or "\Registry\User\..." (HKEY_USERS), without
// regard to letter case; kernel callers see the native view (no Wow6432Node redirection).
// Enforces: PASSIVE_LEVEL for every call (Violation::IrqlTooHigh otherwise; the call then
// fails with STATUS_UNSUCCESSFUL without touching the registry, except CloseKey, which still
// closes), the access a handle was opened with (generic rights map to KEY_READ, KEY_WRITE and
// KEY_ALL_ACCESS), and the size of the caller's buffer.
// Adds: handles are pool records with tag 'RgKy', so a handle never closed shows in the
// pool's leak report. RegistryWriteBatch, for the kernel host's own use (the Plug and Play
// manager around a device's start): the changes made in its scope reach the file in one
// write at its end, as the platform's hives are written back lazily.
// Leaves out: relative opens through a root handle, volatile keys, classes, title indices,
// security, symbolic links, and the basic and full value information classes.
//
// A handle names its key by path: when the key is deleted while the handle is open (by another
// process, say), later calls on the handle fail with STATUS_KEY_DELETED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kernel/Status.h"
#include "platform/registry/Constants.h"

enum KEY_VALUE_INFORMATION_CLASS : uint32_t {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

struct KEY_VALUE_PARTIAL_INFORMATION {
  uint32_t TitleIndex;
  uint32_t Type;
  uint32_t DataLength;  // the value's full size, also when the data did not fit
  uint8_t Data[1];      // DataLength bytes follow the fixed part
};
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);
static_assert(sizeof(KEY_VALUE_PARTIAL_INFORMATION) == 16);

// Well-known keys for WriteRegistryValue.
inline constexpr uint32_t RTL_REGISTRY_ABSOLUTE = 0;    // the path is a full kernel path
inline constexpr uint32_t RTL_REGISTRY_SERVICES = 1;    // ...\CurrentControlSet\Services
inline constexpr uint32_t RTL_REGISTRY_CONTROL = 2;     // ...\CurrentControlSet\Control
inline constexpr uint32_t RTL_REGISTRY_WINDOWS_NT = 3;  // ...\Microsoft\Windows NT\CurrentVersion
inline constexpr uint32_t RTL_REGISTRY_DEVICEMAP = 4;   // \Registry\Machine\Hardware\DeviceMap

namespace kernel {

struct RegistryKeyObject;
using KeyHandle = RegistryKeyObject*;

// Creates the key at path, or opens it when it exists; *disposition (optional) receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Only the last component is created: a
// missing parent gives STATUS_OBJECT_NAME_NOT_FOUND. createOptions must be
// REG_OPTION_NON_VOLATILE. PASSIVE_LEVEL.
[[nodiscard]] NTSTATUS CreateKey(KeyHandle* key, ACCESS_MASK desiredAccess,
                                 std::u16string_view path,
                                 uint32_t createOptions = REG_OPTION_NON_VOLATILE,
                                 uint32_t* disposition = nullptr);

// Opens an existing key; STATUS_OBJECT_NAME_NOT_FOUND when it does not exist. PASSIVE_LEVEL.
[[nodiscard]] NTSTATUS OpenKey(KeyHandle* key, ACCESS_MASK desiredAccess, std::u16string_view path);

// Reads a value as KEY_VALUE_PARTIAL_INFORMATION into information (length bytes).
// *resultLength always receives the size the whole answer needs. A length below the fixed
// part gives STATUS_BUFFER_TOO_SMALL and writes nothing; a length that holds the fixed part
// but not all the data gives STATUS_BUFFER_OVERFLOW with the fixed part filled in. A missing
// value gives STATUS_OBJECT_NAME_NOT_FOUND. Needs KEY_QUERY_VALUE. PASSIVE_LEVEL.
[[nodiscard]] NTSTATUS QueryValueKey(KeyHandle key, std::u16string_view valueName,
                                     KEY_VALUE_INFORMATION_CLASS informationClass,
                                     void* information, uint32_t length, uint32_t* resultLength);

// Sets a value of any type; the bytes are stored as given (a REG_SZ includes its NUL).
// Needs KEY_SET_VALUE. PASSIVE_LEVEL.
[[nodiscard]] NTSTATUS SetValueKey(KeyHandle key, std::u16string_view valueName, uint32_t type,
                                   const void* data, uint32_t dataSize);

// Closes a handle from CreateKey or OpenKey. PASSIVE_LEVEL.
NTSTATUS CloseKey(KeyHandle key);

// Creates (last component only) or opens the key at path relative to a well-known key
// (RTL_REGISTRY_*), sets one value and closes the key. A relative path may begin with a
// backslash or not. PASSIVE_LEVEL.
[[nodiscard]] NTSTATUS WriteRegistryValue(uint32_t relativeTo, std::u16string_view path,
                                          std::u16string_view valueName, uint32_t type,
                                          const void* data, uint32_t dataSize);

// While it lives, registry changes (from any thread) are made in memory and written to the
// machine's registry file once, when the outermost batch ends; other processes see them
// then. A failed write at the end is said on stderr. PASSIVE_LEVEL.
class RegistryWriteBatch {
 public:
  RegistryWriteBatch();
  ~RegistryWriteBatch();
  RegistryWriteBatch(const RegistryWriteBatch&) = delete;
  RegistryWriteBatch& operator=(const RegistryWriteBatch&) = delete;
};

// Owns a key handle and closes it on destruction.
class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() { Reset(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  KeyHandle Get() const { return m_key; }
  // The out parameter for CreateKey and OpenKey; closes any handle held before.
  KeyHandle* Receive() {
    Reset();
    return &m_key;
  }
  void Reset() {
    if (m_key != nullptr) (void)CloseKey(m_key);  // closing a valid handle cannot fail
    m_key = nullptr;
  }

 private:
  KeyHandle m_key = nullptr;
};

}  // namespace kernel
