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
  const RCPtr<LNotificationClient> self(this);
  const ZQRESULT result = distributor->RegisterClient(self, id, flags);
  if (result == S_OK) {
    IncrementInternalCount();
    ++m_registrationCount;
  }
  if (Succeeded(result) && std::find(m_distributors.begin(), m_distributors.end(),
                                     distributor.Get()) == m_distributors.end()) {
    m_distributors.push_back(distributor.Get());
  }
  return id;
}

ZQRESULT LNotificationClient::UnregisterForNotification(
    const NotificationDistributorRCPtr& distributor, NotificationID id) {
  if (m_registrationCount == 0) return S_FALSE;
  if (distributor.IsNull() || id == nullptr) return E_INVALIDARG;
  const RCPtr<LNotificationClient> self(this);
  uint32_t flags = 0;
  if (Failed(distributor->GetRegistrationFlags(self, id, flags))) {
    return distributor->UnregisterClient(self, id);  // nothing to remove: S_FALSE
  }
  // The registration exists: uncount its reference before the distributor releases it.
  DecrementInternalCount();
  const ZQRESULT result = distributor->UnregisterClient(self, id);
  if (result != S_OK) {
    IncrementInternalCount();  // removed meanwhile by another path; the count stays as it was
    return result;
  }
  --m_registrationCount;
  if (!distributor->IsClientRegistered(self)) {
    m_distributors.erase(
        std::remove(m_distributors.begin(), m_distributors.end(), distributor.Get()),
        m_distributors.end());
  }
  return result;
}

int32_t LNotificationClient::UnregisterFromAllNotifications() {
  if (m_registrationCount < 1) return 0;
  for (int32_t i = 0; i < m_registrationCount; ++i) DecrementInternalCount();
  const RCPtr<LNotificationClient> self(this);
  int32_t removed = 0;
  while (!m_distributors.empty()) {
    const RCPtr<LNotificationDistributor> distributor(m_distributors.back());
    const ZQRESULT result = distributor->UnregisterClientFromAll(self);
    if (result > 0) removed += result;
    m_distributors.pop_back();
  }
  m_registrationCount = 0;
  return removed;
}

ZQRESULT LNotificationClient::ReleaseInternalReferences() {
  UnregisterFromAllNotifications();
  return GetInternalCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

}  // namespace ZQ
