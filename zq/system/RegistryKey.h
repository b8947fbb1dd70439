// RegistryKey.h: LRegistryKey, the framework's read-only view of one key of the machine's
// registry (platform/registry/MachineState.h): a root, a sub-key path and a registry view.
//
// The key is opened for the duration of each operation only and closed again at its end, so
// a key object never keeps the key open between calls: a key deleted by another process
// between two calls makes the next call fail cleanly. Operations that call each other (an
// OpenSubKey lists the sub-keys) open it once. Nothing here writes to the registry.
//
// Views: the control panel is a 32-bit program, so a key whose 64-bit flag is clear sees the
// 32-bit view (below HKEY_LOCAL_MACHINE\Software that is Software\Wow6432Node, where the
// driver and the installer keep the package's keys); with the flag set it sees the native
// 64-bit view.
//
// Values: REG_SZ and REG_EXPAND_SZ become UTF-8 text variants (the latter unexpanded),
// REG_DWORD an unsigned 32-bit number; any other type is taken to hold one serialized
// variant record. A value that cannot be read so answers E_FAIL and leaves the output as it
// was.
//
// Threads: each key object serialises its own operations with its recursive lock, so one key
// may be used from several threads; sub-keys are independent objects.
#pragma once

#include <cstdint>

#include "zq/base/IArray.h"
#include "zq/base/Mutex.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/base/Variant.h"

namespace ZQ {

// The predefined root keys as the platform numbers them; -1 stands for no key.
using RootKeyHandle = int64_t;
inline constexpr RootKeyHandle kInvalidRootKey = -1;
inline constexpr RootKeyHandle HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr RootKeyHandle HKEY_CURRENT_USER = 0x80000001;
inline constexpr RootKeyHandle HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr RootKeyHandle HKEY_USERS = 0x80000003;

class LRegistryKey : public virtual LRefCountedObject {
 public:
  // Root ids.
  static constexpr int32_t kClassesRoot = 0;
  static constexpr int32_t kCurrentUser = 1;
  static constexpr int32_t kLocalMachine = 2;
  static constexpr int32_t kUsers = 3;

  // Touches the registry not at all: a key whose path does not exist (or whose root id is
  // not 0 to 3) is a valid object whose every operation fails.
  LRegistryKey(int32_t rootId, const WideString& subKeyPath, bool view64);
  ~LRegistryKey() override = default;

  static ConstRCPtr<LRegistryKey> Create(int32_t rootId, const WideString& subKeyPath, bool view64);

  // The root for ids 0 to 3, else kInvalidRootKey.
  static RootKeyHandle GetRootKey(int32_t rootId);

  // Reads one named value into `out`: S_OK, or E_FAIL with `out` unchanged when the key or
  // the value is missing or the value's data cannot be read as its type says.
  ZQRESULT GetValue(const WideString& name, IVariant& out) const;
  // Fills `names` with the names of the direct sub-keys, in the registry's enumeration
  // order: S_OK, or E_FAIL when the key cannot be opened.
  ZQRESULT GetSubKeyNames(IArray<WideString>& names) const;
  // A new, closed key for the sub-key `name`, or null when the key has no sub-key of exactly
  // that spelling (the comparison is case-sensitive, although the registry's is not).
  ConstRCPtr<LRegistryKey> OpenSubKey(const WideString& name) const;

  int32_t GetRootId() const { return m_rootId; }
  const WideString& GetPath() const { return m_subKeyPath; }
  bool IsView64() const { return m_view64; }
  // Whether an operation holds the key open now (false between operations).
  bool IsOpen() const;

 private:
  // Opens the key for one operation under the key's lock and closes it at the end of the
  // scope unless an outer operation had opened it.
  class ScopedOpen {
   public:
    explicit ScopedOpen(const LRegistryKey& key);
    ~ScopedOpen();
    ScopedOpen(const ScopedOpen&) = delete;
    ScopedOpen& operator=(const ScopedOpen&) = delete;

    bool IsOpen() const { return m_key.m_open; }

   private:
    const LRegistryKey& m_key;
    bool m_wasOpen;
  };

  const int32_t m_rootId;
  const WideString m_subKeyPath;  // components separated by '\', no leading '\'
  const bool m_view64;
  mutable bool m_open = false;  // guarded by m_lock
  mutable Mutex m_lock;
};

}  // namespace ZQ
