// NotificationCenterManager.h: LNotificationCenterManager, the process's one keeper of
// notification centres, and GetAppNotificationCenter.
//
// The manager makes a centre the first time its name is asked for and keeps it until the
// manager goes; names compare case-sensitively. At idle time the user-interface thread calls
// ProcessNotifications, which processes every centre's queue. The application object asks for
// the "application" centre first (creating the manager) and releases the manager in its
// destructor (ReleaseInstance), which frees the centres: each detaches its clients and discards
// what is queued.
//
// Threads: any thread may look a centre up (the device-control engine's threads post to the
// application centre); processing happens on the user-interface thread. The manager's list and
// the process-wide pointer each have a lock of their own, never held while a centre delivers.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/notification/NotificationCenter.h"

namespace ZQ {

// The name of the application centre.
inline constexpr char16_t kApplicationCenterName[] = u"application";

class LNotificationCenterManager : public virtual LRefCountedObject {
 public:
  // The process's manager, created on first use (and again after ReleaseInstance).
  static RCPtr<LNotificationCenterManager> GetInstance();
  // Empties the process-wide pointer; the manager goes with its last reference.
  static void ReleaseInstance();

  // The centre of `name`, created and kept when absent; empty for an empty name.
  RCPtr<LNotificationCenter> GetNotificationCenter(const WideString& name);
  // The centre of `name`, or empty.
  RCPtr<LNotificationCenter> FindNotificationCenter(const WideString& name) const;
  // A new centre that is its own queue's target (not kept by any manager).
  static RCPtr<LNotificationCenter> CreateNotificationCenter(const WideString& name);
  // Processes every centre, the last created first; true when any still holds notifications.
  bool ProcessNotifications(bool sendIdle);

  uint32_t GetCenterCount() const;

 private:
  RCPtr<LNotificationCenter> FindLocked(const WideString& name) const;

  mutable std::mutex m_lock;
  std::vector<RCPtr<LNotificationCenter>> m_centers;  // m_lock; order of creation
};

// The "application" centre of the process's manager.
RCPtr<LNotificationCenter> GetAppNotificationCenter();

}  // namespace ZQ
