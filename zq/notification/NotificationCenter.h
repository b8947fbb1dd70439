// NotificationCenter.h: LNotificationCenter, a named distributor that is its own queue.
//
// Clients register with a centre as with any distributor; senders either send through it at
// once (DistributeNotification) or post to it from any thread (PostNotification), and the
// centre delivers what was posted to its own clients when its manager processes it at idle
// time. Centres are made and kept by LNotificationCenterManager.
//
// Life: the centre is its queue's target, a reference on itself counted as internal. When the
// last outside reference goes (the manager releasing it), ReleaseInternalReferences tells every
// client that the centre drops it, then shuts the queue down, and the centre is freed.
#pragma once

#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/notification/NotificationDistributor.h"
#include "zq/notification/NotificationQueue.h"

namespace ZQ {

class LNotificationCenter : public LNotificationDistributor, public LNotificationQueue {
 public:
  // A centre without target; LNotificationCenterManager::CreateNotificationCenter makes it
  // its own target.
  explicit LNotificationCenter(const WideString& name) : m_name(name) {}

  const WideString& GetName() const { return m_name; }

  // Detaches every client, then shuts the queue down. S_OK when no internal reference
  // remains and this is the only reference, else E_FAIL.
  ZQRESULT ReleaseInternalReferences() override;

 private:
  const WideString m_name;
};

}  // namespace ZQ
