// StatusBar.h: ZQ::LStatusBar, a one-line status display whose text is shown by its child
// label "label1".
//
// A text arrives in two ways: SetTextNow shows it at once and repaints the window (for callers
// that keep the user-interface thread busy), PostText (any thread) queues it in the status bar's
// own notification queue, drained on the idle passes. Of several texts posted between two
// idle passes only the latest reaches the label: a posted text replaces the one waiting, and
// the queue holds one NID_SET_STATUS_TEXT at most, however long no idle pass comes (a busy
// user-interface thread, a closed status bar that a poster still holds). GetDefaultText is the label's "LABEL" string. A status bar never
// takes the keyboard focus. Without a child "label1" that is a label, texts are dropped.
//
// Threads: PostText on any thread; everything else on the user-interface thread.
#pragma once

#include <memory>
#include <mutex>

#include "zq/control/Control.h"
#include "zq/controls/Label.h"
#include "zq/notification/NotificationHandler.h"
#include "zq/notification/NotificationQueue.h"

namespace ZQ {

class LStatusBar : public LControl, public LNotificationQueue {
 public:
  LStatusBar(const ControlRCPtr& parent, const WideString& name);
  ~LStatusBar() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  // The create parameters, then not focusable whatever they say.
  ZQRESULT ApplyCreateParams() override;
  // Drains the queue.
  void OnIdle() override;
  // Shuts the queue down (pending texts are lost), then the control's.
  ZQRESULT ReleaseInternalReferences() override;

  // Shows the text at once, after draining what was posted before it; 0, or E_FAIL without a
  // label.
  ZQRESULT SetTextNow(const WideString& text);
  // Queues the text: 0 when queued, a negative code before Initialize or after the shut-down.
  ZQRESULT PostText(const WideString& text);
  WideString GetDefaultText() const { return mDefaultText; }
  const RCPtr<LLabel>& GetLabel() const { return mLabel; }

 private:
  NHRESULT OnSetStatusText(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);

  std::unique_ptr<LNotificationHandler<LStatusBar>> mStatusHandlers;
  RCPtr<LLabel> mLabel;
  WideString mDefaultText;
  // The newest posted text and whether a notification for it is queued. mPostLock.
  std::mutex mPostLock;
  WideString mPostedText;
  bool mPostQueued = false;
};

}  // namespace ZQ
