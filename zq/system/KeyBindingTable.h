// KeyBindingTable.h: KeyBindingTable, the keys bound to notifications: for each notification
// identifier the key codes bound to it, in the order they were bound.
//
// Bindings come from string tables: an entry whose id is a prefix ("GHK" for global hot keys,
// "LHK" for a control's local ones), a dot, any number of group names each followed by a dot,
// and the notification name, and whose text is the key in HotKeyText ("Alt+VKEY_F4"). A key is
// bound to at most one notification of a table (compared as KeyCode compares them, so a
// character key binds the character whatever Ctrl and Shift say); the first binding of a key
// keeps it and later ones are refused, so no lookup depends on the order of the entries.
//
// Threads: the user-interface thread only.
#pragma once

#include <map>

#include "zq/base/Array.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/notification/Notification.h"
#include "zq/system/KeyCode.h"
#include "zq/system/StringTable.h"

namespace ZQ {

class KeyBindingTable {
 public:
  // What FindNotification answers for a key that is not bound: an empty text, never null.
  static constexpr const char16_t* kNoNotification = u"";

  // A copy of the keys bound to the name, in binding order; empty for an empty or unbound
  // name (an empty name is not interned).
  Array<KeyCode> GetKeys(const char16_t* name) const;
  // The identifier the key is bound to, or kNoNotification.
  NotificationID FindNotification(KeyCode key) const;
  // Whether the name has keys; false for an empty name.
  bool HasNotification(const char16_t* name) const;
  // S_OK when bound; E_INVALIDARG when the key is bound already (to any notification) or the
  // name is empty.
  ZQRESULT AddBinding(KeyCode key, const char16_t* name);
  // Adds the bindings of the table's entries whose id begins with `prefix` and a dot (the
  // texts in the table's languages); refused bindings are dropped. S_OK, or E_INVALIDARG for
  // an empty table pointer. What the table holds already stays.
  ZQRESULT LoadFromStringTable(const ConstRCPtr<LStringTable>& table, const WideString& prefix);
  void Clear() { m_bindings.clear(); }
  bool IsEmpty() const { return m_bindings.empty(); }

 private:
  std::map<NotificationID, Array<KeyCode>> m_bindings;  // by identifier address
};

}  // namespace ZQ
