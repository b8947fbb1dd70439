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
// The counts and the list are kept by the distributor, whichever side asks: a registration it
// adds or removes (through the client's calls, or its own UnregisterClient,
// UnregisterClientFromAll and DetachAllClients) is counted or uncounted here at once, under
// the distributor's lock, so a client unregistered from the distributor's side keeps its other
// subscriptions and its life.
//
// Threads: a client registers and unregisters on the thread that owns it (the user-interface
// thread); it is served on the thread that sends or processes a queue, and its last reference
// may go there, unregistering it from everything on that thread. The count and the list have
// a lock of their own (taken last, after any distributor or pool lock, and never held while a
// distributor is called), so those unregistrations may meet the owner's.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/Mutex.h"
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

  int32_t GetRegistrationCount() const;
  // The distributors this client is registered with, in order of first registration (a copy:
  // another thread may change the list).
  std::vector<LNotificationDistributor*> GetDistributors() const;

 private:
  friend class LNotificationDistributor;
  // Called by `distributor` with its lock held, before the registration's reference to this
  // client exists (added) or is released (removed); `lastThere` when the client holds no other
  // registration there. Counts the reference as internal, or uncounts it.
  void RegistrationAdded(LNotificationDistributor* distributor);
  void RegistrationRemoved(LNotificationDistributor* distributor, bool lastThere);

  mutable Mutex m_registrationLock;  // the count, the list and the internal count; taken last
  int32_t m_registrationCount GUARDED_BY(m_registrationLock) = 0;  // (distributor, id) pairs
  // Not counted, each at most once: a distributor keeps itself alive while it holds a
  // registration, and removes itself here (under this lock) before it lets go.
  std::vector<LNotificationDistributor*> m_distributors GUARDED_BY(m_registrationLock);
};

}  // namespace ZQ
