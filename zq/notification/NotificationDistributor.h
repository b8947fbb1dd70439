// NotificationDistributor.h: LNotificationDistributor, which clients register with per
// notification identifier and which delivers a notification at once, on the sender's thread,
// to every client registered for its identifier.
//
// Delivery order: the client registered last is served first, down to the first one. Each
// client is served at most once per pass. A client may unregister itself or any other client
// while it is served: every remaining client is still served exactly once. A client that
// registers during a pass is not served by that pass. Each pass keeps its own position (a
// cursor the pool lowers when a client below it is removed), so a pass nested in another pass
// of the same identifier, or two threads delivering at once, never skip or repeat a client.
//
// Coalescing (registration flag bit 0): such a client receives only posted notifications, and
// of several copies of its identifier posted before the queue is processed, only the last
// (LNotificationQueue marks it as the registration's pending notification when it is posted).
// The other flag bits are kept and combined but mean nothing.
//
// Internal references: while a registration exists the distributor holds a counted reference
// to the client (which the client counts as internal: the distributor tells it of every
// registration it adds or removes, whoever asked), and one to itself; while it has any registration it is also held by the
// process-wide list of registered distributors. The references on itself are counted as
// internal (LRefCountedObject), so a subclass whose ReleaseInternalReferences calls
// DetachAllClients (controls, root windows, centres) is freed when its last outside reference
// goes. A plain distributor stays alive until its clients unregister.
//
// Locks: the distributor lock guards the pools and the registration count; each pool has its
// own lock for its registrations. Order: distributor lock before a pool lock, never the
// reverse; a client's registration lock comes after both. Both are recursive. No lock is held while a client's OnNotification runs;
// DetachAllClients calls OnDistributorDetached with the distributor lock held. Counted
// references that a removal drops are released after the locks are left, so no client's
// destructor runs under them. Sending may happen on any thread; registering and unregistering
// happen on the thread that owns the clients (the user-interface thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "zq/base/Mutex.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationClient.h"
#include "zq/notification/NotificationReceiver.h"

namespace ZQ {

// Registration flag bit 0: serve only the latest posted notification of the identifier.
inline constexpr uint32_t kNotificationCoalesce = 0x1;

class LNotificationDistributor : public virtual LRefCountedObject {
 public:
  class LNotificationClientPool;

  LNotificationDistributor() = default;
  LNotificationDistributor(const LNotificationDistributor&) = delete;
  LNotificationDistributor& operator=(const LNotificationDistributor&) = delete;
  ~LNotificationDistributor() override;

  // S_OK for a new registration; S_FALSE when the client was registered for the identifier
  // already (its flags are replaced) or the name is null or empty; E_INVALIDARG for a null
  // client.
  ZQRESULT RegisterClient(const ConstRCPtr<LNotificationClient>& client, const char16_t* nameOrID,
                          uint32_t flags);
  // S_OK when a registration was removed, S_FALSE when there was none, E_INVALIDARG for a
  // null client or a null or empty name.
  ZQRESULT UnregisterClient(const ConstRCPtr<LNotificationClient>& client,
                            const char16_t* nameOrID);
  // Removes the client from every identifier; the number of registrations removed, or
  // E_INVALIDARG for a null client.
  ZQRESULT UnregisterClientFromAll(const ConstRCPtr<LNotificationClient>& client);
  // One delivery pass for the notification's identifier. S_OK after a pass; S_FALSE when no
  // client is registered for it; E_INVALIDARG for an empty notification.
  ZQRESULT DistributeNotification(const ConstNotificationRCPtr& notification);
  // Tells every registered client, identifier by identifier, that this distributor drops it
  // (OnDistributorDetached; a client that keeps the default unregisters). S_OK.
  ZQRESULT DetachAllClients();
  // S_OK with the registration's flags; E_FAIL when the name is empty or the client is not
  // registered for it.
  ZQRESULT GetRegistrationFlags(const ConstRCPtr<LNotificationClient>& client,
                                const char16_t* nameOrID, uint32_t& flags) const;
  // Whether the client is registered for any identifier.
  bool IsClientRegistered(const ConstRCPtr<LNotificationClient>& client) const;
  // The pool of an identifier, or empty. Pools are created on the first registration for an
  // identifier and stay until the distributor goes.
  RCPtr<LNotificationClientPool> FindClientPool(NotificationID id) const;
  // (client, identifier) registrations this distributor holds.
  int32_t GetRegistrationCount() const;
  // Whether a coalescing registration was ever made here: posting skips the marking step
  // for a target without one.
  bool MayCoalesce() const { return m_mayCoalesce.load(std::memory_order_acquire); }

  // Whether the distributor is in the process-wide list of distributors with registrations.
  static bool IsInRegisteredList(const LNotificationDistributor* distributor);

 private:
  RCPtr<LNotificationClientPool> FindClientPoolLocked(NotificationID id) const REQUIRES(m_lock);

  mutable Mutex m_lock;  // "distributor"; before any pool lock
  std::vector<RCPtr<LNotificationClientPool>> m_pools GUARDED_BY(m_lock);  // creation order
  int32_t m_registrationCount GUARDED_BY(m_lock) = 0;
  std::atomic<bool> m_mayCoalesce{false};  // set for good by the first coalescing registration
};

// The registrations of one identifier, in order of registration.
class LNotificationDistributor::LNotificationClientPool : public LRefCountedObject {
 public:
  explicit LNotificationClientPool(NotificationID id) : m_id(id) {}

  NotificationID GetID() const { return m_id; }
  // The OR of the flags of every registration the pool has had (not recomputed on removal).
  uint32_t GetCombinedFlags() const;
  uint32_t GetClientCount() const;

  // Adds a registration at the end, or replaces the flags of the client's registration.
  // S_OK; E_INVALIDARG for a null client.
  ZQRESULT AddClient(const ConstRCPtr<LNotificationClient>& client, uint32_t flags);
  // Index of the client's registration, or -1.
  int32_t FindClient(const LNotificationClient* client) const;
  // The client of the registration at `index`, or empty past the end.
  RCPtr<LNotificationClient> GetClientAt(uint32_t index) const;
  // One delivery pass (see the file comment). S_OK, or S_FALSE when the pool is empty.
  ZQRESULT Distribute(const NotificationDistributorRCPtr& distributor,
                      const ConstNotificationRCPtr& notification);
  // Delivers to the registration at `index` only (a control offering a key to its siblings
  // one at a time). Returns the client's index after the call (lower when clients before it
  // were removed meanwhile), `index` unchanged when the coalescing rule skipped the client,
  // or the number of registrations when `index` is not below it.
  int32_t DistributeToClient(const NotificationDistributorRCPtr& distributor, uint32_t index,
                             const ConstNotificationRCPtr& notification);
  // Makes `notification` the pending notification of every coalescing registration (the
  // step a queue takes when the notification is posted). Takes the pool lock; the pending
  // notifications it replaces go to `replaced`, for the caller to release after its own locks
  // (a queue marks and enqueues in one hold of the queue lock).
  void MarkPending(const ConstNotificationRCPtr& notification,
                   std::vector<ConstNotificationRCPtr>& replaced);

 private:
  friend class LNotificationDistributor;

  struct Registration {
    RCPtr<LNotificationClient> client;
    ConstNotificationRCPtr pending;  // coalescing registrations: the latest posted notification
    uint32_t flags = 0;
  };
  // The position of one running pass: the index of the registration it serves. Lives on the
  // pass's stack, linked into the pool while the pass runs.
  struct Cursor {
    int32_t position = -1;
    Cursor* next = nullptr;
  };
  class CursorLink;  // unlinks a pass's cursor when the pass ends

  int32_t FindClientLocked(const LNotificationClient* client) const REQUIRES(m_lock);
  void LinkLocked(Cursor& cursor) REQUIRES(m_lock);
  // Removes the registration at `index` into `removed` and lowers every cursor above it.
  void RemoveLocked(uint32_t index, Registration& removed) REQUIRES(m_lock);
  // The client to serve at the cursor's position (clamped to the last registration): false
  // when there is none left. `client` stays empty when the coalescing rule skips the
  // registration; a pending notification it consumes moves to `consumed`.
  bool FetchLocked(Cursor& cursor, const ConstNotificationRCPtr& notification,
                   RCPtr<LNotificationClient>& client, ConstNotificationRCPtr& consumed)
      REQUIRES(m_lock);

  mutable Mutex m_lock;  // "pool"; after the distributor lock
  const NotificationID m_id;
  uint32_t m_combinedFlags GUARDED_BY(m_lock) = 0;
  std::vector<Registration> m_clients GUARDED_BY(m_lock);
  Cursor* m_cursors GUARDED_BY(m_lock) = nullptr;  // the running passes
};

}  // namespace ZQ
