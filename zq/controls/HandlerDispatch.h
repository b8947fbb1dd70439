// HandlerDispatch.h: the first step of a control class level's OnNotification, handing the
// notification to that level's handler map while the control is created.
#pragma once

#include <memory>

#include "zq/notification/Notification.h"
#include "zq/notification/NotificationReceiver.h"

namespace ZQ {

// True with `result` set when a handler of the level took the notification (answered other
// than NH_FORWARD_TO_BASE); false when the level's base class should see it: no map (the
// control is not initialised), not created, no entry, or a handler that forwards.
template <class HandlerMap>
bool DispatchToHandlers(const std::unique_ptr<HandlerMap>& handlers, bool created,
                        const NotificationDistributorRCPtr& distributor,
                        const ConstNotificationRCPtr& notification, NHRESULT& result) {
  result = NH_FORWARD_TO_BASE;
  return handlers && created && handlers->Dispatch(distributor, notification, result) &&
         result != NH_FORWARD_TO_BASE;
}

}  // namespace ZQ
