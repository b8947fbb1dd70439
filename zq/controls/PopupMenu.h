// PopupMenu.h: ZQ::LPopupMenu ("Framework.PopupMenu"), a menu shown as a column of rows. It is
// a checked list box in hover-select mode whose rows (LMenuListBoxItem, from "templateItem")
// show the items of its own copy of a menu: labels, check marks, the keys that send the
// commands, sub-menu arrows (ALT looks), separators and disabled items.
//
// A popup serves as a control's context menu (created from the skin's "contextMenu"
// descriptor, IContextMenuPopup), as the drop-down of a combo menu, and as a sub-menu: for an
// item with items it creates a copy of itself named "submenu" as its own child, beside the
// item's row, flipped to the other side or moved up when the root window has no room.
//
// Choosing an item: the top popup of the chain sends "NID_ITEM_ACTIVATED" (no parameter) to its
// subscribers, then the item's command goes to the command receiver as a notification named
// by the command with an LMenuActivationParam (the popup's menu, the item's index). The
// receiver is the one set (a control's context-menu target, or a root window's queue through
// its posting receiver), else the nearest ancestor that is not a popup menu.
//
// Timing: hovering an item with a sub-menu opens it at the first idle pass more than 250 ms
// (application clock, 32-bit millisecond ticks) after the item became current; hovering a plain
// item while a sub-menu is open closes it after the same delay.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "zq/control/ContextMenu.h"
#include "zq/control/MenuItemUpdater.h"
#include "zq/controls/CheckedListBox.h"
#include "zq/controls/MenuListBoxItem.h"
#include "zq/notification/NotificationQueue.h"

namespace ZQ {

// The parameter of a chosen item's command: the menu of the popup it was chosen in and the
// item's index there (-1 when there was no valid current item).
class LMenuActivationParam : public virtual LRefCountedObject {
 public:
  LMenuActivationParam(const RCPtr<LMenuDescriptor>& menu, int32_t index)
      : mMenu(menu), mIndex(index) {}
  RCPtr<LMenuDescriptor> mMenu;
  int32_t mIndex;
};

class LPopupMenu : public LCheckedListBox, public IContextMenuPopup {
 public:
  static constexpr uint32_t kHoverDelayMs = 250;
  // Check-box looks of a row: off, on, on while the row is hovered.
  static constexpr uint32_t kCheckOff = 0, kCheckOn = 7, kCheckOnHover = 8;

  LPopupMenu(const ControlRCPtr& parent, const WideString& name);
  ~LPopupMenu() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;
  ZQRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
  // Showing asks the updater about the items; hiding a top popup closes its sub-menu.
  bool SetVisible(bool visible) override;
  ZQRESULT SetFocus(int32_t forward) override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  // A click on a popup never moves the keyboard focus.
  ZQRESULT FocusOnMouseDown(const ControlRCPtr& /*child*/) override { return 0; }
  void OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
  ZQRESULT OnDPIChanged(float oldScale, float newScale) override;
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  void OnIdle() override;

  // List hooks.
  void OnSelectionChanged() override;
  // Chooses the current item or opens its sub-menu; always false, so that the list neither
  // hides the popup nor reports the activation a second time (ChooseItem reported it).
  bool ReportsActivation() override;
  ZQRESULT CreateItemControl() override;
  ZQRESULT UpdateItemControl(uint32_t index, int32_t& row) override;
  bool IsItemSelectable(uint32_t index) override;
  // Rows of a menu are never reordered.
  void SwapItems(uint32_t /*i*/, uint32_t /*j*/) override {}

  // IContextMenuPopup.
  void SetMenuReceiver(const RCPtr<LNotificationReceiver>& receiver) override;
  ZQRESULT SetMenu(const RCPtr<LMenuDescriptor>& menu) override;
  ZQRESULT ShowMenu() override { return ShowAtCursor(); }

  // Places the popup at the mouse inside the root window and shows it with the focus. 0.
  ZQRESULT ShowAtCursor();
  // The posting receiver of the queue becomes the command receiver. E_INVALIDARG for null,
  // E_FAIL when a receiver is set already.
  ZQRESULT SetCommandReceiver(const RCPtr<LNotificationQueue>& queue);
  // The receiver set, else the nearest ancestor that is not a popup menu; null without.
  RCPtr<LNotificationReceiver> GetCommandReceiver() const;
  void SetItemStateUpdater(const RCPtr<LMenuItemUpdater>& updater) { mUpdater = updater; }
  const RCPtr<LMenuItemUpdater>& GetItemStateUpdater() const { return mUpdater; }

  const RCPtr<LMenuDescriptor>& GetMenu() const { return mMenu; }
  const RCPtr<LPopupMenu>& GetOpenSubMenu() const { return mSubMenu; }
  // E_INVALIDARG for an item without items; E_FAIL when no popup could be made.
  ZQRESULT OpenSubMenu(uint32_t index);
  ZQRESULT CloseSubMenu();
  // Closes the whole chain from its top popup; the top popup leaves its parent on the next
  // idle pass. 1 for a top popup without parent.
  ZQRESULT CloseMenu();
  // Asks the updater about every leaf item and applies the answers. 0.
  ZQRESULT UpdateMenuItems();
  // Writes a state record into the item: E_INVALIDARG out of range, 1 unchanged, else 0.
  ZQRESULT ApplyItemState(uint32_t index, const MenuItemState& state);
  // Fills the empty hot-key texts of the menu's leaf items from the key bindings that send
  // their commands. E_FAIL without menu or receiver.
  ZQRESULT AssignHotKeyTexts(const RCPtr<LMenuDescriptor>& menu);
  // Turns the menu into rows and sizes the popup to them.
  ZQRESULT RebuildRows();
  // The width in pixels the item's row needs (label, hot-key text and margin).
  virtual int32_t GetItemWidth(uint32_t index);

  bool IsSubMenu() const;
  bool IsRelatedMenu(const LPopupMenu* popup) const;
  bool IsHoverTimerPending() const { return mHoverPending; }
  void SetCloseOnChoose(bool close) { mCloseOnChoose = close; }
  bool GetCloseOnChoose() const { return mCloseOnChoose; }
  bool IsClosing() const { return mClosing; }

 private:
  RCPtr<LMenuItemDescriptor> GetMenuItem(uint32_t index) const;
  RCPtr<LMenuItemDescriptor> GetCurrentItem() const;
  RCPtr<LPopupMenu> GetParentPopup() const;
  RCPtr<LPopupMenu> GetTopPopup();
  RCPtr<LMenuListBoxItem> GetTemplateRow() const;
  void StoreMenu(const RCPtr<LMenuDescriptor>& menu);
  void SetMenuFromParentItem(const RCPtr<LMenuDescriptor>& item);
  void ChooseItem(const RCPtr<LMenuItemDescriptor>& item);
  void SelectOpenSubMenuItem();
  void SelectFirstItemOf(const RCPtr<LPopupMenu>& popup);
  void StartHoverTimer();
  void CancelHoverTimer();
  void ApplySizeLimits();
  // Moves the popup so that its top-left corner lands at the point of the root control.
  void PlaceAtRoot(double x, double y);
  NHRESULT OnRowHoverChanged(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  // Shows the help text of the hovered row's item in the application's status line (pushed
  // once; a further row's text replaces it) and brings back the text before when that row is
  // left or the popup is hidden or closed.
  void ShowHelpText(const LListBoxItem* row, const WideString& text);
  void RestoreHelpText(const LListBoxItem* row);

  std::unique_ptr<LControlHandlerMap<LPopupMenu>> mPopupHandlers;
  RCPtr<LMenuDescriptor> mMenu;
  RCPtr<LPopupMenu> mSubMenu;
  RCPtr<LMenuDescriptor> mSubMenuItem;
  RCPtr<LNotificationReceiver> mReceiver;
  RCPtr<LMenuItemUpdater> mUpdater;
  bool mHoverPending = false;
  uint32_t mHoverStart = 0;
  bool mKeepOpenOnce = false;
  bool mCloseOnChoose = true;
  bool mClosing = false;
  bool mRefitPending = false;
  int32_t mRowMargin = -1;
  int32_t mContentWidth = 0;
  int32_t mSeparatorCount = 0;
  // The row whose item's help text the status line shows (identity only), null when none.
  const LListBoxItem* mHelpRow = nullptr;
};

}  // namespace ZQ
