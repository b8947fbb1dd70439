// ComboMenu.h: ZQ::LComboMenu ("Framework.ComboMenu"), a button-like control that drops down its
// child popup menu "popupMenu" below (or above) itself on a left press and hides it when an item
// is chosen, on a second press, when the pointer moves onto a sibling combo menu while it is
// open, or when the focus leaves it. A press held and dragged into the popup chooses the item
// the release falls on. Each top-level menu of a menu bar is one.
//
// Looks: 0 closed, 1 closed and hovered, 2 open, 3 disabled.
//
// Threads: the user-interface thread only.
#pragma once

#include <memory>

#include "zq/controls/DropDownControl.h"
#include "zq/controls/PopupMenu.h"

namespace ZQ {

class LComboMenu : public LDropDownControl {
 public:
  static constexpr uint32_t kLookClosed = 0, kLookHover = 1, kLookOpen = 2, kLookDisabled = 3;

  LComboMenu(const ControlRCPtr& parent, const WideString& name);
  ~LComboMenu() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  // Keeps the popup's x offset as the skin lays it out: its preferred place.
  ZQRESULT OnSkinApplied() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;

  // Open: the popup is visible by itself with a size.
  bool CanDropDown() override;
  // E_FAIL without popup, else 0.
  ZQRESULT ShowDropDown(bool show) override;
  ControlRCPtr GetDropDownControl() override { return ControlRCPtr(GetPopup().Get()); }
  int32_t GetDropDownHeight(float room) override;

  // The child "popupMenu" when it is a popup menu, else null.
  RCPtr<LPopupMenu> GetPopup() const;

 private:
  NHRESULT OnPopupVisibilityChanged(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
  NHRESULT OnPopupItemActivated(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
  void ShowStateLook();

  std::unique_ptr<LControlHandlerMap<LComboMenu>> mComboHandlers;
  double mPopupX = 0.0;
  PointD mPressPoint;
};

}  // namespace ZQ
