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
//
// CAutoNotificationDisabler<T> suspends one of the map's subscriptions for a scope: a control
// that sets a value of its own child (a scroll view moving its bars, a list setting a check
// box) does not take the child's synchronous notification for the user's change.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "zq/base/Exception.h"
#include "zq/base/Result.h"
#include "zq/base/TypeName.h"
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

  // The handler of the pair, or null when there is no entry.
  Handler Find(const LNotificationDistributor* distributor, NotificationID id) const {
    const auto found = m_entries.find(Key(distributor, id));
    return found == m_entries.end() ? nullptr : found->second;
  }

  T* GetOwner() const { return m_owner; }

 private:
  using Key = std::pair<const LNotificationDistributor*, NotificationID>;

  T* m_owner;  // not counted: the map is the owner's member
  std::map<Key, Handler> m_entries;
};

// Where a subscription that a disabler could not restore is reported (it cannot throw from
// its destructor): standard error unless a receiver of the message text is installed, which
// returns the previous receiver (null for the default).
using DisablerFailureReport = void (*)(const std::string& message);
inline DisablerFailureReport& DisablerFailureReceiver() {
  static DisablerFailureReport receiver = nullptr;
  return receiver;
}
inline DisablerFailureReport SetDisablerFailureReport(DisablerFailureReport receiver) {
  const DisablerFailureReport previous = DisablerFailureReceiver();
  DisablerFailureReceiver() = receiver;
  return previous;
}
inline void ReportDisablerFailure(const std::string& message) noexcept {
  if (DisablerFailureReceiver() != nullptr) {
    DisablerFailureReceiver()(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

// Suspends the subscription of a handler map's owner to one notification of one distributor
// while it lives: the constructor remembers the entry's handler and the registration's flags,
// unregisters the owner and erases the entry; the destructor registers the same handler again
// with the same flags. A registration or entry that is missing, or a step the notification
// system refuses, raises the failed-result exception in the constructor; the destructor runs
// during unwinding as well and must not throw, so a failure to register again is reported
// (ReportDisablerFailure) with the same text. The owner's thread only, like the map.
template <class T>
class CAutoNotificationDisabler {
 public:
  CAutoNotificationDisabler(LNotificationHandler<T>& handlers,
                            const NotificationDistributorRCPtr& distributor,
                            const char16_t* nameOrID)
      : m_handlers(handlers),
        m_distributor(distributor),
        m_id(LNotification::GetNotificationID(nameOrID)) {
    T* const owner = handlers.GetOwner();
    m_handler = handlers.Find(distributor.Get(), m_id);
    ZQRESULT result = E_FAIL;
    if (owner == nullptr || distributor.IsNull() || m_id == nullptr || m_handler == nullptr) {
      Fail("CAutoNotificationDisabler", result);
    }
    result = distributor->GetRegistrationFlags(ConstRCPtr<LNotificationClient>(owner), m_id,
                                               m_flags);
    if (Failed(result)) Fail("CAutoNotificationDisabler", result);
    result = owner->UnregisterForNotification(distributor, m_id);
    if (result != S_OK || !handlers.Erase(distributor.Get(), m_id)) {
      Fail("CAutoNotificationDisabler", Failed(result) ? result : E_FAIL);
    }
  }
  CAutoNotificationDisabler(const CAutoNotificationDisabler&) = delete;
  CAutoNotificationDisabler& operator=(const CAutoNotificationDisabler&) = delete;

  ~CAutoNotificationDisabler() noexcept {
    try {
      const ZQRESULT result =
          m_handlers.RegisterForNotification(m_handler, m_distributor, m_id, m_flags);
      if (Failed(result)) Fail("~CAutoNotificationDisabler", result);
    } catch (const std::exception& error) {
      ReportDisablerFailure(error.what());
    } catch (...) {
      ReportDisablerFailure("~CAutoNotificationDisabler: unknown failure");
    }
  }

 private:
  // "Failed Result : ZQRESULT = <hex> : ZQ::CAutoNotificationDisabler<T>::<operation> : ...".
  [[noreturn]] static void Fail(const char* operation, ZQRESULT result,
                                const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    const std::string function =
        "ZQ::CAutoNotificationDisabler<" + GetTypeName<T>() + ">::" + operation;
    ThrowFailedResult(SourceLocation{function.c_str(), file, line}, result);
  }

  LNotificationHandler<T>& m_handlers;
  const NotificationDistributorRCPtr m_distributor;
  const NotificationID m_id;
  typename LNotificationHandler<T>::Handler m_handler = nullptr;
  uint32_t m_flags = 0;
};

}  // namespace ZQ
