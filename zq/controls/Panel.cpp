/*
 * Routes keyboard input for a group of child controls. OnTabKey walks the children through
 * GetNextFocusChild and hands Tab to the parent when the walk runs out; OnChildKey offers other
 * keys to the children as sibling keys, then to the parent, and at the root to the global hot
 * keys. Each panel adds itself to the key's passedThrough list before handing it up, which tells
 * the parent where to continue.
 */
#include "zq/controls/Panel.h"

#include "zq/control/ControlHost.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/system/GlobalHotKeyManager.h"
#include "zq/control/ControlParams.h"

namespace ZQ {

LPanel::LPanel(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name) {}

LPanel::~LPanel() {
  // The map was given a plain pointer to this panel, so it must drop it before the panel is gone.
  if (mPanelHandlers) mPanelHandlers->ClearOwner();
}

ZQRESULT LPanel::Initialize() {
  const ZQRESULT result = LScrollView::Initialize();
  // A panel without a parent gets no handler map, which is why the other methods allow for a null
  // one.
  if (Failed(result) || GetParent().IsNull()) return result;
  mPanelHandlers = std::make_unique<LControlHandlerMap<LPanel>>(this);
  if (Failed(mPanelHandlers->RegisterForNotification(
          &LPanel::OnSiblingKey, NotificationDistributorRCPtr(GetParent().Get()),
          NID_SIBLING_KEY))) {
    throw FailedResultException("ZQ::LPanel::Initialize");
  }
  return 0;
}

NHRESULT LPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mPanelHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LScrollView::OnNotification(distributor, notification);
}

ZQRESULT LPanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                       NotificationID id) {
  if (mPanelHandlers) mPanelHandlers->Erase(distributor.Get(), id);
  return LScrollView::OnDistributorDetached(distributor, id);
}

ControlRCPtr LPanel::GetNextFocusChild(const ControlRCPtr& child, bool backward) {
  const ControlRCPtr next = LControl::GetNextFocusChild(child, backward);
  if (GetParent().IsNull() || next.IsNull() || child.IsNull()) return next;
  const int32_t from = GetChildIndex(child.Get(), 2);
  const int32_t to = GetChildIndex(next.Get(), 2);
  // An index that fails to advance means the search wrapped: going forward from 3 to 0, or back to
  // the same child when it is the only one. Without a starting child there is nothing to compare,
  // so the result is returned as it is.
  const bool wrapped = backward ? to >= from : to <= from;
  return wrapped ? ControlRCPtr() : next;
}

ZQRESULT LPanel::OnKey(const RCPtr<LKeyParam>& /*key*/) { return 1; }

ZQRESULT LPanel::OnTabKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  if ((key->code & KeyCode::kCtrlBit) == 0) {
    const bool backward = (key->code & KeyCode::kShiftBit) != 0;
    ControlRCPtr from;
    if (!key->passedThrough.empty()) {
      // The last entry is the control that handed the key up, so the walk goes on from that child.
      from = ControlRCPtr(dynamic_cast<LControl*>(key->passedThrough.back().Get()));
    }
    ControlRCPtr next = GetNextFocusChild(from, backward);
    // Each child is visited at most once, so a group without a focusable child ends the walk.
    for (uint32_t steps = 0; steps <= GetChildren().GetCount(); ++steps) {
      if (next.IsNull() || next.Get() == from.Get()) break;
      if (next->IsFocusable() || next->HasFocusableChild()) {
        next->SetFocus(backward ? 0 : 1);
        return 0;
      }
      // The starting child also marks the end of the walk. If it is hidden or disabled, the mark
      // moves to a child the walk has just reached.
      if (!from.IsNull() && (!from->IsVisible(true) || !from->IsEnabled(true))) from = next;
      next = GetNextFocusChild(next, backward);
    }
  }
  // Past the ends of the ring (or Ctrl+Tab): up to the parent; a panel without one drops it.
  if (GetParent().IsNull()) return 1;
  key->passedThrough.push_back(RCPtr<LRefCountedObject>(this));
  const ControlRCPtr parent = GetParent();
  return parent->OnTabKey(key);
}

ZQRESULT LPanel::OnChildKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return E_INVALIDARG;
  // A result of 1 means that no child took the key; any other ends its journey here.
  if (SendSiblingKey(key) != 1) return 0;
  if (GetParent().IsNull()) {
    LControlApplication* app = GetControlApplication();
    LGlobalHotKeyManager* hotKeys = app != nullptr ? app->GetHotKeyManager() : nullptr;
    return hotKeys != nullptr && hotKeys->HandleKey(key->GetKeyCode()) == S_OK ? 0 : 1;
  }
  key->passedThrough.push_back(RCPtr<LRefCountedObject>(this));
  const ControlRCPtr parent = GetParent();
  return parent->OnChildKey(key);
}

NHRESULT LPanel::OnSiblingKey(const NotificationDistributorRCPtr& /*distributor*/,
                              const ConstNotificationRCPtr& notification) {
  const auto* param = notification.IsNull()
                          ? nullptr
                          : dynamic_cast<const LSiblingKeyParam*>(notification->GetParameter().Get());
  if (param == nullptr) return 1;
  const RCPtr<LKeyParam> key(new LKeyParam(param->mKeyCode, 1));
  const ZQRESULT taken = SendSiblingKey(key);
  // The parent gets its answer through mResult, not through the return value, which is 1 either
  // way.
  const_cast<LSiblingKeyParam*>(param)->mResult = taken == 1 ? 1 : 0;
  return 1;
}

}  // namespace ZQ
