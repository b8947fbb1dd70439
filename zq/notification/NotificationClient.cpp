// NotificationClient.cpp: subscription bookkeeping of a notification client.
//
// Reference accounting: a registration's reference to this client is internal. The internal
// count always goes down before the reference it counts is released, and up only after the
// reference exists: LRefCountedObject::Release decides "last outside reference" from the count
// minus the internal count, so a reference that is released while still counted would look
// like the last outside one and start the final release in the middle of an unregistration.
#include "zq/notification/NotificationClient.h"

#include <algorithm>

#include "zq/notification/NotificationDistributor.h"

namespace ZQ {

NHRESULT LNotificationClient::OnNotification(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr&) {
  return NH_FORWARD_TO_BASE;
}

ZQRESULT LNotificationClient::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                    NotificationID id) {
  return UnregisterForNotification(distributor, id);
}

NotificationID LNotificationClient::RegisterForNotification(
    const NotificationDistributorRCPtr& distributor, const char16_t* nameOrID, uint32_t flags) {
  if (distributor.IsNull()) return nullptr;
  const NotificationID id = LNotification::GetNotificationID(nameOrID);
  if (id == nullptr) return nullptr;
  // The distributor counts a new registration here (RegistrationAdded).
  distributor->RegisterClient(RCPtr<LNotificationClient>(this), id, flags);
  return id;
}

ZQRESULT LNotificationClient::UnregisterForNotification(
    const NotificationDistributorRCPtr& distributor, NotificationID id) {
  if (GetRegistrationCount() == 0) return S_FALSE;
  if (distributor.IsNull() || id == nullptr) return E_INVALIDARG;
  // The distributor uncounts the registration here (RegistrationRemoved) before it releases
  // its reference; S_FALSE when there was none (removed meanwhile by another path).
  return distributor->UnregisterClient(RCPtr<LNotificationClient>(this), id);
}

int32_t LNotificationClient::UnregisterFromAllNotifications() {
  const RCPtr<LNotificationClient> self(this);
  int32_t removed = 0;
  while (true) {
    // A distributor in the list still holds a registration and so itself: it may be taken
    // while the lock is held, and is called after the lock is left.
    RCPtr<LNotificationDistributor> distributor;
    {
      CAutoLock<Mutex> guard(&m_registrationLock);
      if (m_distributors.empty()) break;
      distributor = RCPtr<LNotificationDistributor>(m_distributors.back());
    }
    const ZQRESULT result = distributor->UnregisterClientFromAll(self);
    if (result > 0) removed += result;
    // Whatever happened there (another thread may have been first), this distributor is done.
    CAutoLock<Mutex> guard(&m_registrationLock);
    if (!m_distributors.empty() && m_distributors.back() == distributor.Get() && result <= 0) {
      m_distributors.pop_back();
    }
  }
  return removed;
}

int32_t LNotificationClient::GetRegistrationCount() const {
  CAutoLock<Mutex> guard(&m_registrationLock);
  return m_registrationCount;
}

std::vector<LNotificationDistributor*> LNotificationClient::GetDistributors() const {
  CAutoLock<Mutex> guard(&m_registrationLock);
  return m_distributors;
}

void LNotificationClient::RegistrationAdded(LNotificationDistributor* distributor) {
  CAutoLock<Mutex> guard(&m_registrationLock);
  IncrementInternalCount();
  ++m_registrationCount;
  if (std::find(m_distributors.begin(), m_distributors.end(), distributor) ==
      m_distributors.end()) {
    m_distributors.push_back(distributor);
  }
}

void LNotificationClient::RegistrationRemoved(LNotificationDistributor* distributor,
                                              bool lastThere) {
  CAutoLock<Mutex> guard(&m_registrationLock);
  DecrementInternalCount();
  --m_registrationCount;
  if (lastThere) {
    m_distributors.erase(std::remove(m_distributors.begin(), m_distributors.end(), distributor),
                         m_distributors.end());
  }
}

ZQRESULT LNotificationClient::ReleaseInternalReferences() {
  UnregisterFromAllNotifications();
  return GetInternalCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

}  // namespace ZQ
