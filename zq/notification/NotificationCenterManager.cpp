// NotificationCenterManager.cpp: finding, creating and processing centres.
#include "zq/notification/NotificationCenterManager.h"

#include <utility>

namespace ZQ {
namespace {

// Looks centres up by name in a list kept by one process-wide manager, creating them on demand,
// and drains their queues on request. The process-wide pointer and the list have separate
// non-recursive mutexes. Both are left before a manager is released or a centre delivers, since
// client code run there may call back in.
struct Instance {
  std::mutex lock;
  RCPtr<LNotificationCenterManager> manager;
};

// Never destroyed: a manager still held at exit is simply not freed.
Instance& TheInstance() {
  static Instance* instance = new Instance;
  return *instance;
}

// Strings sharing one buffer are equal without comparing characters; otherwise the texts decide,
// case-sensitively.
bool SameName(const WideString& a, const WideString& b) {
  return a.GetBuffer() == b.GetBuffer() || a.GetView() == b.GetView();
}

}  // namespace

RCPtr<LNotificationCenterManager> LNotificationCenterManager::GetInstance() {
  Instance& instance = TheInstance();
  std::lock_guard<std::mutex> guard(instance.lock);
  if (instance.manager.IsNull()) {
    instance.manager = RCPtr<LNotificationCenterManager>(new LNotificationCenterManager);
  }
  return instance.manager;
}

void LNotificationCenterManager::ReleaseInstance() {
  // Outlives the guard below, so a last release, which detaches clients, runs with the lock free.
  RCPtr<LNotificationCenterManager> released;
  Instance& instance = TheInstance();
  {
    std::lock_guard<std::mutex> guard(instance.lock);
    released = std::move(instance.manager);
  }
}

// The caller holds m_lock; locking again here would deadlock.
RCPtr<LNotificationCenter> LNotificationCenterManager::FindLocked(const WideString& name) const {
  for (const RCPtr<LNotificationCenter>& center : m_centers) {
    if (SameName(center->GetName(), name)) return center;
  }
  return {};
}

RCPtr<LNotificationCenter> LNotificationCenterManager::FindNotificationCenter(
    const WideString& name) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return FindLocked(name);
}

RCPtr<LNotificationCenter> LNotificationCenterManager::GetNotificationCenter(
    const WideString& name) {
  if (name.IsEmpty()) return {};
  // One hold covers search and insertion, so two threads asking for the same new name get one
  // centre.
  std::lock_guard<std::mutex> guard(m_lock);
  RCPtr<LNotificationCenter> center = FindLocked(name);
  if (center.IsNull()) {
    center = CreateNotificationCenter(name);
    m_centers.push_back(center);
  }
  return center;
}

RCPtr<LNotificationCenter> LNotificationCenterManager::CreateNotificationCenter(
    const WideString& name) {
  RCPtr<LNotificationCenter> center(new LNotificationCenter(name));
  if (center->GetDistributor().IsNull()) center->SetDistributor(center);
  return center;
}

bool LNotificationCenterManager::ProcessNotifications(bool sendIdle) {
  // The copy keeps each centre alive while it delivers; one created meanwhile waits for the next
  // call.
  std::vector<RCPtr<LNotificationCenter>> centers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    centers = m_centers;
  }
  bool remaining = false;
  // Counts down: three centres run as 2, 1, 0, and an empty list runs nothing.
  for (size_t i = centers.size(); i-- > 0;) {
    if (centers[i]->ProcessNotifications(sendIdle)) remaining = true;
  }
  return remaining;
}

uint32_t LNotificationCenterManager::GetCenterCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return uint32_t(m_centers.size());
}

RCPtr<LNotificationCenter> GetAppNotificationCenter() {
  return LNotificationCenterManager::GetInstance()->GetNotificationCenter(
      WideString(kApplicationCenterName));
}

}  // namespace ZQ
