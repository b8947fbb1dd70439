#include "zq/controls/ComboMenu.h"

#include <algorithm>
#include <cmath>

#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

LComboMenu::LComboMenu(const ControlRCPtr& parent, const WideString& name)
    : LDropDownControl(parent, name) {}

LComboMenu::~LComboMenu() {
  if (mComboHandlers) mComboHandlers->ClearOwner();
}

NHRESULT LComboMenu::OnNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mComboHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LDropDownControl::OnNotification(distributor, notification);
}

ZQRESULT LComboMenu::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                           NotificationID id) {
  if (mComboHandlers) mComboHandlers->Erase(distributor.Get(), id);
  return LDropDownControl::OnDistributorDetached(distributor, id);
}

RCPtr<LPopupMenu> LComboMenu::GetPopup() const {
  return RCPtr<LPopupMenu>::Downcast(GetChild(WideString(u"popupMenu")));
}

ZQRESULT LComboMenu::Initialize() {
  if (Failed(LDropDownControl::Initialize())) return E_FAIL;
  mComboHandlers = std::make_unique<LControlHandlerMap<LComboMenu>>(this);
  // Without a popup the combo menu stays a face that opens nothing.
  const RCPtr<LPopupMenu> popup = GetPopup();
  if (popup.IsNull()) return 0;
  const NotificationDistributorRCPtr d(popup.Get());
  mComboHandlers->RegisterForNotification(&LComboMenu::OnPopupVisibilityChanged, d,
                                          NID_VISIBLITY_CONDITION_CHANGE);
  mComboHandlers->RegisterForNotification(&LComboMenu::OnPopupItemActivated, d, NID_ITEM_ACTIVATED);
  // The combo menu hides its popup itself.
  popup->SetCloseOnChoose(false);
  return 0;
}

ZQRESULT LComboMenu::OnSkinApplied() {
  const RCPtr<LPopupMenu> popup = GetPopup();
  if (popup.IsNull()) return 0;
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  if (Succeeded(popup->GetLayoutPlacement(0, position, size))) {
    mPopupX = position.absolute * GetScaleFactor();
  }
  return 0;
}

bool LComboMenu::CanDropDown() {
  const RCPtr<LPopupMenu> popup = GetPopup();
  return !popup.IsNull() && !popup->GetLayout().IsNull() && popup->GetLayout()->visible &&
         popup->GetBounds().width > 0 && popup->GetBounds().height > 0;
}

int32_t LComboMenu::GetDropDownHeight(float room) {
  const RCPtr<LPopupMenu> popup = GetPopup();
  return popup.IsNull() ? 0 : popup->GetHeightForRoom(int32_t(room));
}

void LComboMenu::ShowStateLook() {
  uint32_t look = !IsEnabled(true) ? kLookDisabled
                  : CanDropDown()  ? kLookOpen
                  : IsHovered()    ? kLookHover
                                   : kLookClosed;
  if (look < GetLookCount()) SetLook(look);
}

ZQRESULT LComboMenu::ShowDropDown(bool show) {
  const RCPtr<LPopupMenu> popup = GetPopup();
  if (popup.IsNull()) return E_FAIL;
  const ControlRCPtr keep(this);
  if (!show) {
    popup->SetVisible(false);
    ShowStateLook();
    return 0;
  }
  // Shown before it is placed: showing asks about the items, and the answers may change the
  // labels and with them the width that decides how far left the popup goes.
  popup->SetVisible(true);
  // Pushed left until the popup's right edge meets the root control's, never past its left
  // edge.
  const double x = KeepInsideRoot(mPopupX, popup->GetBounds().width, false);
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Succeeded(popup->GetLayoutPlacement(0, position, size, &docked))) {
    const double offset = x / GetScaleFactor();
    if (position.absolute != offset) {
      position.absolute = offset;
      popup->SetLayoutPlacement(0, position, size, docked);
    }
  }
  PlaceDropDown();
  popup->UpdateLayout();
  popup->SetFocus(1);
  ShowStateLook();
  // A press still held from the opening one drags into the popup: its release chooses.
  if (mPending[0]) {
    const auto limit = [](double v) {
      return int32_t(std::clamp(RoundHalfAway(v), double(INT32_MIN), double(INT32_MAX)));
    };
    popup->CaptureMouse(1, limit(mPressPoint.x), limit(mPressPoint.y));
  }
  return 0;
}

void LComboMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (conditions.IsNull()) return;
  const ControlRCPtr keep(this);
  const uint32_t was = conditions->mOldConditions, now = conditions->mNewConditions;
  if (IsEnabled(true)) {
    ShowStateLook();
    if (((was ^ now) & kHover) != 0 && (now & kHover) != 0 && !GetParent().IsNull()) {
      // Hovering a neighbour while one menu of the row is open switches the open menu.
      const std::vector<ControlRCPtr> siblings = GetParent()->GetChildren().GetChildren();
      for (size_t i = siblings.size(); i-- > 0;) {
        auto* other = dynamic_cast<LComboMenu*>(siblings[i].Get());
        if (other == nullptr || !other->CanDropDown()) continue;
        if (other != this) {
          other->ShowDropDown(false);
          ShowDropDown(true);
        }
        break;
      }
    }
  } else {
    ShowStateLook();
  }
  if ((now & kLeftPending) != 0 && (was & kLeftPending) == 0) {
    const RCPtr<LPopupMenu> popup = GetPopup();
    const RectD b = popup.IsNull() ? RectD{} : popup->GetBounds();
    mPressPoint = PointD{conditions->mPressX - b.x, conditions->mPressY - b.y};
  }
  // The focus left the menu and its popup: the popup closes.
  if ((was & (kHasFocus | kContainsFocus)) != 0 && (now & (kHasFocus | kContainsFocus)) == 0 &&
      CanDropDown()) {
    ShowDropDown(false);
  }
  LDropDownControl::OnConditionsChanged(conditions);
}

NHRESULT LComboMenu::OnPopupVisibilityChanged(const NotificationDistributorRCPtr& /*distributor*/,
                                              const ConstNotificationRCPtr& /*notification*/) {
  ShowStateLook();
  return NH_FORWARD_TO_BASE;
}

NHRESULT LComboMenu::OnPopupItemActivated(const NotificationDistributorRCPtr& /*distributor*/,
                                          const ConstNotificationRCPtr& /*notification*/) {
  const RCPtr<LPopupMenu> popup = GetPopup();
  if (!popup.IsNull()) popup->SetVisible(false);
  ShowStateLook();
  return NH_HANDLED;
}

}  // namespace ZQ
