/*
 * Shows status text in a child label, either at once through SetTextNow or later through PostText.
 * PostText stores the text and queues a single notification to the bar itself; OnIdle drains the
 * queue and OnSetStatusText moves the stored text into the label. mPostLock guards the stored text
 * and the mPostQueued flag, which must agree with what is in the queue. Initialize has to register
 * the handler and set the distributor before posted texts can arrive.
 */
#include "zq/controls/StatusBar.h"

#include "zq/controls/Dialog.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationDistributor.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/Clipboard.h"

namespace ZQ {

LStatusBar::LStatusBar(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name) {}

LStatusBar::~LStatusBar() {
  if (mStatusHandlers) mStatusHandlers->ClearOwner();
}

ZQRESULT LStatusBar::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  mStatusHandlers = std::make_unique<LNotificationHandler<LStatusBar>>(this);
  if (Failed(mStatusHandlers->RegisterForNotification(
          &LStatusBar::OnSetStatusText, NotificationDistributorRCPtr(this), NID_SET_STATUS_TEXT,
          kNotificationCoalesce))) {
    throw FailedResultException("ZQ::LStatusBar::Initialize");
  }
  // The queue's target is this object: the queue counts that reference as internal.
  SetDistributor(NotificationDistributorRCPtr(this));
  RequestIdle();
  // The label may be absent: SetTextNow then returns E_FAIL, and posted texts are taken from the
  // queue without being shown.
  mLabel = RCPtr<LLabel>::Downcast(GetChild(WideString(u"label1")));
  if (!mLabel.IsNull() && !mLabel->GetStringTable().IsNull()) {
    mDefaultText = mLabel->GetString(u"LABEL");
  }
  return result;
}

ZQRESULT LStatusBar::ApplyCreateParams() {
  const ZQRESULT result = LControl::ApplyCreateParams();
  SetNotFocusable(true);
  return result;
}

NHRESULT LStatusBar::OnNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mStatusHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LStatusBar::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                           NotificationID id) {
  if (mStatusHandlers) mStatusHandlers->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

void LStatusBar::OnIdle() {
  ProcessNotifications(false);
}

ZQRESULT LStatusBar::ReleaseInternalReferences() {
  Shutdown();
  {
    std::lock_guard<std::mutex> lock(mPostLock);
    // Left true, the flag would make PostText store later texts without ever queueing a
    // notification for them.
    mPostQueued = false;  // the queued notification went with the queue
  }
  return LControl::ReleaseInternalReferences();
}

ZQRESULT LStatusBar::SetTextNow(const WideString& text) {
  // Texts posted earlier must not overwrite this one at the next idle pass.
  ProcessNotifications(false);
  if (mLabel.IsNull()) return E_FAIL;
  const ControlRCPtr keep(this);
  mLabel->SetText(text);
  const RCPtr<LControlRootWindow> window = GetRootWindow();
  if (!window.IsNull()) {
    const RectL rect = window->GetWindowRect();  // refreshed from the window
    window->InvalidateRect(RectL{0, 0, rect.width, rect.height});
    // A modal root window is also told to update at once, not just invalidated.
    if (auto* modal = dynamic_cast<IModalRootWindow*>(window.Get())) modal->UpdateNow();
  }
  return 0;
}

ZQRESULT LStatusBar::PostText(const WideString& text) {
  std::lock_guard<std::mutex> lock(mPostLock);
  // Stored before the flag is tested, so the latest text wins: posting "a", "b" and "c" before an
  // idle pass queues one notification, which shows "c".
  mPostedText = text;
  if (mPostQueued) return 0;  // the queued notification will show this text
  // Runs with mPostLock held, and std::mutex is not recursive, so OnSetStatusText must not be
  // called from inside it. On failure the flag stays false and the next post tries again.
  const ZQRESULT result = PostNotification(LNotification::Create(NID_SET_STATUS_TEXT));
  if (Failed(result)) return result;
  mPostQueued = true;
  return 0;
}

NHRESULT LStatusBar::OnSetStatusText(const NotificationDistributorRCPtr& /*distributor*/,
                                     const ConstNotificationRCPtr& notification) {
  // A text sent with the notification itself is shown as it is.
  if (const auto* sent = dynamic_cast<const LStringObject*>(notification->GetParameter().Get())) {
    if (!mLabel.IsNull()) mLabel->SetText(static_cast<const WideString&>(*sent));
    return 1;
  }
  WideString text;
  {
    std::lock_guard<std::mutex> lock(mPostLock);
    if (!mPostQueued) return 1;
    // Flag and text change under one lock, so a text posted after this point queues its own
    // notification.
    mPostQueued = false;
    std::swap(text, mPostedText);
  }
  // The lock is already released here, so work set off by the label can call PostText without
  // deadlock.
  if (!mLabel.IsNull()) mLabel->SetText(text);
  return 1;
}

}  // namespace ZQ
