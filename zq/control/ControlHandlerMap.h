// ControlHandlerMap.h: the handler map of one control class level. Beside the subscription
// entries of LNotificationHandler (distributor, identifier), it keeps command entries keyed by
// the identifier alone: those catch notifications handed straight to the control with an
// empty distributor (local hot keys, menu commands) and are never subscribed anywhere. In
// both kinds the first registration of a key wins.
#pragma once

#include <map>

#include "zq/base/Result.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationHandler.h"

namespace ZQ {

template <class T>
class LControlHandlerMap {
 public:
  using Handler = typename LNotificationHandler<T>::Handler;

  explicit LControlHandlerMap(T* owner) : m_subscriptions(owner) {}

  // Subscription entry: E_INVALIDARG for an empty distributor, E_FAIL when the owner's
  // subscription gives no identifier, else S_OK (an existing entry keeps its handler).
  ZQRESULT RegisterForNotification(Handler handler, const NotificationDistributorRCPtr& distributor,
                                   const char16_t* name, uint32_t flags = 0) {
    return m_subscriptions.RegisterForNotification(handler, distributor, name, flags);
  }
  // Command entry: E_FAIL for an empty name, else S_OK.
  ZQRESULT RegisterForNotification(Handler handler, const char16_t* name) {
    const NotificationID id = LNotification::GetNotificationID(name);
    if (id == nullptr) return E_FAIL;
    m_commands.try_emplace(id, handler);
    return S_OK;
  }
  // Removes the entry of (distributor, name), a command entry for an empty distributor;
  // false when there was none. Subscriptions are left to the caller.
  bool UnregisterForNotification(const LNotificationDistributor* distributor,
                                 const char16_t* name) {
    const NotificationID id = LNotification::GetNotificationID(name);
    if (id == nullptr) return false;
    if (distributor == nullptr) return m_commands.erase(id) != 0;
    return m_subscriptions.Erase(distributor, id);
  }
  void Erase(const LNotificationDistributor* distributor, NotificationID id) {
    if (distributor == nullptr) {
      m_commands.erase(id);
    } else {
      m_subscriptions.Erase(distributor, id);
    }
  }
  bool Dispatch(const NotificationDistributorRCPtr& distributor,
                const ConstNotificationRCPtr& notification, NHRESULT& result) {
    if (notification.IsNull()) return false;
    if (!distributor.IsNull()) return m_subscriptions.Dispatch(distributor, notification, result);
    T* owner = m_subscriptions.GetOwner();
    const auto found = m_commands.find(notification->GetID());
    if (owner == nullptr || found == m_commands.end()) return false;
    result = (owner->*(found->second))(distributor, notification);
    return true;
  }
  bool HasEntry(const LNotificationDistributor* distributor, NotificationID id) const {
    if (distributor == nullptr) return m_commands.count(id) != 0;
    return m_subscriptions.HasEntry(distributor, id);
  }
  void ClearOwner() { m_subscriptions.ClearOwner(); }
  LNotificationHandler<T>& GetSubscriptions() { return m_subscriptions; }

 private:
  LNotificationHandler<T> m_subscriptions;
  std::map<NotificationID, Handler> m_commands;
};

}  // namespace ZQ
