// NotificationReceiver.h: LNotificationReceiver, the interface of everything a notification
// is delivered to, and the handler result NHRESULT.
//
// A distributor calls OnNotification on the thread that sends (or, for a posted notification,
// on the thread that processes the queue), with no lock of its own held, so a receiver may
// send, post, register and unregister from inside it. OnDistributorDetached tells a receiver
// that a distributor drops its registration for one identifier; it runs with that
// distributor's lock held.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/notification/Notification.h"

namespace ZQ {

class LNotificationDistributor;

// The result of a notification handler: NH_FORWARD_TO_BASE (0) means "not consumed, let the
// base class handle it"; any other value (handlers use NH_HANDLED) means consumed. Distributors
// ignore it; only handler-map dispatch reads it.
using NHRESULT = int32_t;
inline constexpr NHRESULT NH_FORWARD_TO_BASE = 0;
inline constexpr NHRESULT NH_HANDLED = 1;

using NotificationDistributorRCPtr = RCPtr<LNotificationDistributor>;
using ConstNotificationRCPtr = ConstRCPtr<LNotification>;

class LNotificationReceiver : public virtual LRefCountedObject {
 public:
  // Delivery of `notification` by `distributor` (which may be empty when the notification
  // reaches the receiver other than through a distributor).
  virtual NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                                  const ConstNotificationRCPtr& notification) = 0;
  // `distributor` drops this receiver's registration for `id`.
  virtual ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                         NotificationID id) = 0;
};

}  // namespace ZQ
