/*
 * Maps notification identifiers to their keys and searches both ways. Names are turned into
 * identifiers by GetNotificationID, so lookups by name compare identifiers. LoadFromStringTable
 * puts each matching entry through AddBinding, where the rule of one notification per key is
 * enforced.
 */
#include "zq/system/KeyBindingTable.h"

namespace ZQ {

Array<KeyCode> KeyBindingTable::GetKeys(const char16_t* name) const {
  if (name == nullptr || name[0] == u'\0') return Array<KeyCode>();
  const auto found = m_bindings.find(LNotification::GetNotificationID(name));
  return found == m_bindings.end() ? Array<KeyCode>() : found->second;
}

NotificationID KeyBindingTable::FindNotification(KeyCode key) const {
  for (const auto& [id, keys] : m_bindings) {
    // The index is tested before it is lowered, so an empty array is skipped without the unsigned
    // counter wrapping.
    for (uint32_t i = keys.GetCount(); i-- > 0;) {
      if (keys.GetAt(i) == key) return id;
    }
  }
  return kNoNotification;
}

bool KeyBindingTable::HasNotification(const char16_t* name) const {
  if (name == nullptr || name[0] == u'\0') return false;
  return m_bindings.count(LNotification::GetNotificationID(name)) != 0;
}

ZQRESULT KeyBindingTable::AddBinding(KeyCode key, const char16_t* name) {
  if (FindNotification(key)[0] != u'\0') return E_INVALIDARG;
  if (name == nullptr || name[0] == u'\0') return E_INVALIDARG;
  // The subscript creates a missing entry, so it comes after both checks; HasNotification relies
  // on no entry being without keys.
  Array<KeyCode>& keys = m_bindings[LNotification::GetNotificationID(name)];
  keys.InsertAt(keys.GetCount(), key);
  return S_OK;
}

ZQRESULT KeyBindingTable::LoadFromStringTable(const ConstRCPtr<LStringTable>& table,
                                              const WideString& prefix) {
  if (table.IsNull()) return E_INVALIDARG;
  const WideString start = prefix + u".";
  Array<LStringTable::TextPair> entries;
  table->GetEntries(entries);
  for (uint32_t i = 0; i < entries.GetCount(); ++i) {
    const LStringTable::TextPair& entry = entries.GetAt(i);
    if (!entry.first.StartsWith(start)) continue;
    const std::u16string_view id = entry.first.GetView();
    // "GHK.Main.Close" gives "Close". The prefix test guarantees a dot.
    const WideString name(std::u16string(id.substr(id.rfind(u'.') + 1)).c_str());
    // A key bound already, or an entry without a name after its last dot, is dropped.
    static_cast<void>(AddBinding(KeyCode::FromString(entry.second), name.GetString()));
  }
  return S_OK;
}

}  // namespace ZQ
