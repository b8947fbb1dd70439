// NotificationClient.h: LNotificationClient, the receiver that registers with distributors.
//
// A client subscribes with RegisterForNotification and is then served by the distributor's
// passes through OnNotification (which does nothing here; subclasses and their handler maps
// override it). It remembers the distributors it is registered with (plain pointers: each
// distributor keeps itself alive while it holds a registration) and how many registrations it
// holds. Each registration's counted reference to the client is counted as internal, so when
// the last reference from outside goes, ReleaseInternalReferences unregisters the client from
// everything and it is freed: a client never keeps itself alive through its subscriptions.
//
// Threads: a client registers and unregisters on the thread that owns it (the user-interface
// thread); it is served on the thread that sends or processes a queue.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/Result.h"
#include "zq/notification/NotificationReceiver.h"

namespace ZQ {

class LNotificationClient : public LNotificationReceiver {
 public:
  LNotificationClient() = default;
  LNotificationClient(const LNotificationClient&) = delete;
  LNotificationClient& operator=(const LNotificationClient&) = delete;

  // Does nothing; answers NH_FORWARD_TO_BASE.
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  // Unregisters from `distributor` for `id`.
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

  // Subscribes to `nameOrID` at `distributor` with `flags` (kNotificationCoalesce or 0).
  // Returns the identifier, or null when the distributor is empty or the name null or empty.
  // Registering again keeps one registration and replaces its flags.
  NotificationID RegisterForNotification(const NotificationDistributorRCPtr& distributor,
                                         const char16_t* nameOrID, uint32_t flags = 0);
  // S_FALSE when the client holds no registration at all; E_INVALIDARG for an empty
  // distributor or a null id; otherwise the distributor's UnregisterClient result.
  ZQRESULT UnregisterForNotification(const NotificationDistributorRCPtr& distributor,
                                     NotificationID id);
  // Removes every registration; returns how many there were.
  int32_t UnregisterFromAllNotifications();
  // Unregisters from everything; S_OK when no internal reference remains and this is the only
  // reference, else E_FAIL.
  ZQRESULT ReleaseInternalReferences() override;

  int32_t GetRegistrationCount() const { return m_registrationCount; }
  // The distributors this client is registered with, in order of first registration.
  const std::vector<LNotificationDistributor*>& GetDistributors() const { return m_distributors; }

 private:
  int32_t m_registrationCount = 0;  // (distributor, identifier) registrations held
  std::vector<LNotificationDistributor*> m_distributors;  // not counted; each at most once
};

}  // namespace ZQ
