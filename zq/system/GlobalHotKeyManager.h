// GlobalHotKeyManager.h: LGlobalHotKeyManager, which turns key strokes that no control
// consumed into notifications. The application owns one, whose target is the posting receiver
// of the application notification centre, so a bound key posts its notification to be
// delivered when the user-interface thread is idle; each root window owns one posting to its
// own queue.
//
// Threads: the user-interface thread only.
#pragma once

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/notification/NotificationReceiver.h"
#include "zq/system/KeyBindingTable.h"
#include "zq/system/KeyCode.h"

namespace ZQ {

class LGlobalHotKeyManager : public virtual LRefCountedObject {
 public:
  // Empty bindings; `target` (may be empty) receives the notifications of bound keys.
  explicit LGlobalHotKeyManager(const RCPtr<LNotificationReceiver>& target) : m_target(target) {}

  KeyBindingTable& GetBindings() { return m_bindings; }
  const KeyBindingTable& GetBindings() const { return m_bindings; }

  // For a bound key: a notification of its identifier carrying an LKeyParam (flag 1) goes to
  // the target, and S_OK, also without a target. S_FALSE for an unbound key (nothing made).
  ZQRESULT HandleKey(const KeyCode& key);
  // The receiver of the bound keys' notifications (may be empty).
  const RCPtr<LNotificationReceiver>& GetTarget() const { return m_target; }
  // The first key bound to the name, or KeyCode::NoKey().
  KeyCode GetHotKey(const char16_t* name) const;

 private:
  KeyBindingTable m_bindings;
  RCPtr<LNotificationReceiver> m_target;
};

}  // namespace ZQ
