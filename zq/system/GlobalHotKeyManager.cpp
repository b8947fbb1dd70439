/*
 * Looks up a key stroke in the binding table and hands the resulting notification to the target.
 */
#include "zq/system/GlobalHotKeyManager.h"

#include "zq/notification/NotificationDistributor.h"
#include "zq/system/KeyParam.h"

namespace ZQ {

ZQRESULT LGlobalHotKeyManager::HandleKey(const KeyCode& key) {
  const NotificationID id = m_bindings.FindNotification(key);
  // An empty identifier is how the lookup reports an unbound key.
  if (id[0] == u'\0') return S_FALSE;
  const ConstRCPtr<LRefCountedObject> parameter(new LKeyParam(key, 1));
  const ConstNotificationRCPtr notification = LNotification::Create(id, parameter);
  if (!notification.IsNull() && !m_target.IsNull()) {
    // The receiver's result is dropped, so S_OK means the key was bound, not that anything handled
    // it.
    static_cast<void>(m_target->OnNotification(NotificationDistributorRCPtr(), notification));
  }
  return S_OK;
}

KeyCode LGlobalHotKeyManager::GetHotKey(const char16_t* name) const {
  const Array<KeyCode> keys = m_bindings.GetKeys(name);
  return keys.GetCount() > 0 ? keys.GetAt(0) : KeyCode::NoKey();
}

}  // namespace ZQ
