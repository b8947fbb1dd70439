// NotificationHandler.h: LNotificationHandler<T>, the per-class map from (distributor,
// identifier) to the member function of T that handles it.
//
// A class T that handles notifications (a control, the application object, the clipboard
// service) derives from LNotificationClient, owns one map, registers its handlers through it,
// and routes its two receiver operations through it:
//
//   NHRESULT OnNotification(const NotificationDistributorRCPtr& d,
//                           const ConstNotificationRCPtr& n) override {
//     NHRESULT result = NH_FORWARD_TO_BASE;
//     if (m_handlers.Dispatch(d, n, result) && result != NH_FORWARD_TO_BASE) return result;
//     return Base::OnNotification(d, n);
//   }
//   ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& d,
//                                  NotificationID id) override {
//     m_handlers.Erase(d.Get(), id);
//     return Base::OnDistributorDetached(d, id);   // unregisters
//   }
//
// A handler that answers NH_FORWARD_TO_BASE, or a pair without entry, goes on to the base
// class. The map belongs to its owner and is used on the owner's thread only; it holds no
// counted reference to the owner or to the distributors (the distributor address is only a
// key).
#pragma once

#include <map>
#include <utility>

#include "zq/base/Result.h"
#include "zq/notification/NotificationDistributor.h"
#include "zq/notification/NotificationReceiver.h"

namespace ZQ {

template <class T>
class LNotificationHandler {
 public:
  using Handler = NHRESULT (T::*)(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification);

  explicit LNotificationHandler(T* owner) : m_owner(owner) {}
  LNotificationHandler(const LNotificationHandler&) = delete;
  LNotificationHandler& operator=(const LNotificationHandler&) = delete;

  // Subscribes the owner to `nameOrID` at `distributor` with `flags` and maps the pair to
  // `handler`. E_INVALIDARG for an empty distributor (or a map without owner); E_FAIL when the
  // owner's registration gives no identifier. An existing entry for the pair stays: the new
  // handler is ignored. S_OK otherwise.
  ZQRESULT RegisterForNotification(Handler handler, const NotificationDistributorRCPtr& distributor,
                                   const char16_t* nameOrID, uint32_t flags = 0) {
    if (m_owner == nullptr || distributor.IsNull()) return E_INVALIDARG;
    const NotificationID id = m_owner->RegisterForNotification(distributor, nameOrID, flags);
    if (id == nullptr) return E_FAIL;
    m_entries.try_emplace(Key(distributor.Get(), id), handler);
    return S_OK;
  }

  // Erases the entry of the pair (the owner's registration stays); false when there was none.
  bool Erase(const LNotificationDistributor* distributor, NotificationID id) {
    return m_entries.erase(Key(distributor, id)) != 0;
  }

  // Calls the owner's handler for (distributor, identifier of the notification): true with
  // the handler's answer in `result` when an entry exists, false otherwise.
  bool Dispatch(const NotificationDistributorRCPtr& distributor,
                const ConstNotificationRCPtr& notification, NHRESULT& result) {
    if (m_owner == nullptr || notification.IsNull()) return false;
    const auto found = m_entries.find(Key(distributor.Get(), notification->GetID()));
    if (found == m_entries.end()) return false;
    result = (m_owner->*(found->second))(distributor, notification);
    return true;
  }

  // Cuts the link to the owner (its final release): the map then dispatches nothing.
  void ClearOwner() { m_owner = nullptr; }

  bool HasEntry(const LNotificationDistributor* distributor, NotificationID id) const {
    return m_entries.count(Key(distributor, id)) != 0;
  }

 private:
  using Key = std::pair<const LNotificationDistributor*, NotificationID>;

  T* m_owner;  // not counted: the map is the owner's member
  std::map<Key, Handler> m_entries;
};

}  // namespace ZQ
