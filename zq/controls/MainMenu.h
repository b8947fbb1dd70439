// MainMenu.h: ZQ::LMainMenu ("Framework.MainMenu"), a menu bar: a row of combo menus, one per
// top-level menu, whose popups send their commands into the root window's notification queue.
//
// The skin places fixed top-level menus (combo-menu children) and may give a template child
// "templateMenu" (closed at start); without one the last fixed menu is the template. Further
// menus are clones of the template: from the bar's string table ("MENU_LABEL.n" labels and
// "CONTEXT_MENU" groups, when their counts agree) or added by the program. Each new menu sits
// right after the last one; inserting in front of a menu shifts the menus' contents and names
// instead of moving controls. The dynamic menus survive a new skin.
//
// The bar remembers the control that had the focus before the focus entered it, gives it back
// when an item is chosen and answers the edit target with it; a control named by
// SetItemStateUpdater decides whether each item is enabled and checked.
//
// Threads: the user-interface thread only.
#pragma once

#include "zq/control/MenuItemUpdater.h"
#include "zq/controls/ComboMenu.h"

namespace ZQ {

class LMainMenu : public LControl {
 public:
  LMainMenu(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

  ZQRESULT Initialize() override;
  ZQRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
  ZQRESULT AddChild(const ControlRCPtr& child,
                    const RCPtr<LControlDescriptor>& descriptor) override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  void OnRootWindowAttached() override;
  // Asks the control of the updater set; 1 without updater, E_FAIL when it has no control.
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t item,
                          const WideString& notification, MenuItemState& state) override;
  // The control that had the focus before the bar, when it is an edit target; else the
  // parent's answer.
  ControlRCPtr GetEditTarget() override;

  uint32_t GetTopLevelMenuCount() const;
  // Null past the end.
  RCPtr<LComboMenu> GetTopLevelMenu(uint32_t index) const;
  // The name of the dynamic menu at `index` (counted after the fixed ones); empty past the end.
  WideString GetTopLevelMenuName(uint32_t index) const;
  // The menu the popup of the top-level menu shows; null past the end.
  RCPtr<LMenuDescriptor> GetMenuDescriptor(uint32_t index) const;
  // E_INVALIDARG past the end, else the popup's SetMenu result (it shows a copy).
  ZQRESULT SetMenuDescriptor(uint32_t index, const RCPtr<LMenuDescriptor>& menu);
  // An empty menu cloned from the template, after the last one. E_INVALIDARG when a child has
  // the name, E_FAIL without template.
  ZQRESULT AddTopLevelMenu(const WideString& name);
  // A new menu in front of the dynamic menu named `before` (at the end for an empty name):
  // its dynamic index, E_INVALIDARG for a name of no dynamic menu, or AddTopLevelMenu's error.
  int32_t InsertTopLevelMenu(const WideString& before, const WideString& name,
                             const WideString& label, const RCPtr<LMenuDescriptor>& menu);
  // The same at a dynamic index; E_INVALIDARG past the dynamic menus.
  int32_t InsertTopLevelMenuAt(uint32_t index, const WideString& name, const WideString& label,
                               const RCPtr<LMenuDescriptor>& menu);
  // 1 when it is the updater set already, else 0.
  int32_t SetItemStateUpdater(const RCPtr<LMenuItemUpdater>& updater);

  uint32_t GetFixedMenuCount() const { return mFixedCount; }
  const ControlRCPtr& GetReturnFocusControl() const { return mReturnFocus; }
  const RCPtr<LControlDescriptor>& GetTemplate() const { return mTemplate; }

 private:
  std::vector<RCPtr<LComboMenu>> TopLevelMenus() const;
  // Marks a top-level menu as one the bar drives: focus root, the bar's updater, and the
  // root window's queue as the receiver of its commands when the window has a root control.
  void AdoptMenu(const RCPtr<LComboMenu>& menu);

  ControlRCPtr mReturnFocus;
  RCPtr<LControlDescriptor> mTemplate;
  RCPtr<LMenuItemUpdater> mUpdater;
  uint32_t mFixedCount = 0;
  bool mTemplateChild = false;
};

}  // namespace ZQ
