/*
 * Reads string, number and variant values and sub-key names of one registry key out of the
 * machine's registry store. Each operation first builds a ScopedOpen, which takes the key's lock
 * and probes the store, then passes root, path and view to the store again for the actual read.
 * The open state is therefore a flag under the lock, not a handle that has to be released.
 * Failures come back as E_FAIL or a null key.
 */
#include "zq/system/RegistryKey.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Constants.h"
#include "platform/registry/MachineState.h"
#include "zq/base/StringArray.h"
#include "zq/base/VariantEx.h"

namespace ZQ {

namespace {

// The store's root for a predefined root handle.
bool StoreRoot(RootKeyHandle handle, registry::Root* root) {
  switch (handle) {
    case HKEY_CLASSES_ROOT:
      *root = registry::Root::ClassesRoot;
      return true;
    case HKEY_CURRENT_USER:
      *root = registry::Root::CurrentUser;
      return true;
    case HKEY_LOCAL_MACHINE:
      *root = registry::Root::LocalMachine;
      return true;
    case HKEY_USERS:
      *root = registry::Root::Users;
      return true;
    default:
      // Reached for kInvalidRootKey: a root id of 7 maps to -1 in GetRootKey and ends here, so
      // ScopedOpen leaves the key closed and the operation fails.
      return false;
  }
}

registry::View StoreView(bool view64) {
  return view64 ? registry::View::Bits64 : registry::View::Bits32;
}

// The view borrows the string's characters, so the string must outlive it.
std::u16string_view ViewOf(const WideString& text) {
  return std::u16string_view(text.GetString(), size_t(text.GetLength()));
}

// The UTF-16 text of a string value, up to its first zero and never past its data (an odd
// trailing byte is no unit), converted to UTF-8. False when the text is not well formed.
bool ReadText(const std::vector<uint8_t>& data, NarrowString* text) {
  // The division drops an odd last byte: 5 bytes give 2 units, and the copy below takes 4 bytes.
  std::u16string units(data.size() / sizeof(char16_t), u'\0');
  if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * sizeof(char16_t));
  const size_t end = units.find(u'\0');
  if (end != std::u16string::npos) units.resize(end);
  if (units.empty()) {
    *text = NarrowString();
    return true;
  }
  return Succeeded(text->Assign(units.c_str(), int32_t(units.size())));
}

}  // namespace

LRegistryKey::LRegistryKey(int32_t rootId, const WideString& subKeyPath, bool view64)
    : m_rootId(rootId), m_subKeyPath(subKeyPath), m_view64(view64) {}

ConstRCPtr<LRegistryKey> LRegistryKey::Create(int32_t rootId, const WideString& subKeyPath,
                                              bool view64) {
  return ConstRCPtr<LRegistryKey>(new LRegistryKey(rootId, subKeyPath, view64));
}

RootKeyHandle LRegistryKey::GetRootKey(int32_t rootId) {
  switch (rootId) {
    case kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case kCurrentUser:
      return HKEY_CURRENT_USER;
    case kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case kUsers:
      return HKEY_USERS;
    default:
      return kInvalidRootKey;
  }
}

bool LRegistryKey::IsOpen() const {
  // An operation holds this lock until it has closed the key again, so a call from another thread
  // waits for it and then sees false; true is seen only on the thread running the operation.
  CAutoLock<Mutex> guard(&m_lock);
  return m_open;
}

LRegistryKey::ScopedOpen::ScopedOpen(const LRegistryKey& key) : m_key(key) {
  m_key.m_lock.Lock();
  // An inner scope on the same thread finds the flag already set and must leave it set for the
  // outer one.
  m_wasOpen = m_key.m_open;
  if (m_wasOpen) return;
  registry::Root root = registry::Root::LocalMachine;
  if (!StoreRoot(GetRootKey(m_key.m_rootId), &root)) return;
  m_key.m_open =
      registry::MachineStore().OpenKey(root, ViewOf(m_key.m_subKeyPath),
                                       StoreView(m_key.m_view64)) == registry::Status::Ok;
}

LRegistryKey::ScopedOpen::~ScopedOpen() {
  // The flag is cleared before the unlock, so the next thread starts from a closed key. The unlock
  // also runs when opening failed, as the constructor locks on every path.
  if (!m_wasOpen) m_key.m_open = false;
  m_key.m_lock.Unlock();
}

ZQRESULT LRegistryKey::GetValue(const WideString& name, IVariant& out) const {
  ScopedOpen scope(*this);
  if (!scope.IsOpen()) return E_FAIL;
  registry::Root root = registry::Root::LocalMachine;
  // The result needs no check: the scope is open only if this same mapping succeeded, and the root
  // id is const.
  StoreRoot(GetRootKey(m_rootId), &root);
  registry::Value value;
  if (registry::MachineStore().GetValue(root, ViewOf(m_subKeyPath), StoreView(m_view64),
                                        ViewOf(name), &value) != registry::Status::Ok) {
    return E_FAIL;
  }
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      NarrowString text;
      if (!ReadText(value.data, &text)) return E_FAIL;
      out.SetString(text.GetString());
      return S_OK;
    }
    case REG_DWORD: {
      uint32_t number;
      // The copy below reads exactly 4 bytes, so data of 3 or 8 bytes is refused first.
      if (value.data.size() != sizeof number) return E_FAIL;
      std::memcpy(&number, value.data.data(), sizeof number);
      out.Clear();
      out.SetUInt32(number);
      return S_OK;
    }
    default: {
      // Any other value holds one serialized variant record; read it aside so that a
      // record that does not read leaves the output alone.
      VariantEx record;
      // The size is tested before the cast, which would otherwise turn 4294967300 bytes into 4.
      if (value.data.size() > UINT32_MAX ||
          Failed(record.Deserialize(value.data.data(), uint32_t(value.data.size())))) {
        return E_FAIL;
      }
      out.Assign(record);
      return S_OK;
    }
  }
}

ZQRESULT LRegistryKey::GetSubKeyNames(IArray<WideString>& names) const {
  ScopedOpen scope(*this);
  if (!scope.IsOpen()) return E_FAIL;
  registry::Root root = registry::Root::LocalMachine;
  StoreRoot(GetRootKey(m_rootId), &root);
  std::vector<std::u16string> found;
  if (registry::MachineStore().EnumSubKeys(root, ViewOf(m_subKeyPath), StoreView(m_view64),
                                           &found) != registry::Status::Ok) {
    return E_FAIL;
  }
  // Sizing the array first keeps each unchecked index below in range; on the failures above, the
  // caller's array is untouched.
  names.SetCount(uint32_t(found.size()));
  for (uint32_t i = 0; i < found.size(); ++i) names.GetAtUnchecked(i) = found[i].c_str();
  return S_OK;
}

ConstRCPtr<LRegistryKey> LRegistryKey::OpenSubKey(const WideString& name) const {
  ScopedOpen scope(*this);
  if (!scope.IsOpen()) return nullptr;
  WideStringArray names;
  // This call opens a nested scope, which relies on the lock being recursive.
  if (Failed(GetSubKeyNames(names))) return nullptr;
  if (names.FindString(name, true, 0) < 0) return nullptr;
  // A key at the root itself has the empty path: its sub-key's path is the name alone.
  const WideString path = m_subKeyPath.IsEmpty() ? name : m_subKeyPath + u"\\" + name;
  return Create(m_rootId, path, m_view64);
}

}  // namespace ZQ
