/*
 * Keeps one page of a tab set visible and turns button clicks into selections. A click enters
 * OnNotification, goes through the handler map to OnTabButtonClick and ends in SelectTab, as do
 * SelectTabAt and ApplyDescriptor; SelectTab is where the selected name and the visibility of the
 * pages change. The selected index is not stored but looked up from the name on request. The two
 * holders are found in Initialize; until then the lookups answer with null, 0, -1 or an empty
 * name.
 */
#include "zq/controls/TabControl.h"

#include "zq/controls/HandlerDispatch.h"

namespace ZQ {

LTabControl::LTabControl(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name) {}

LTabControl::~LTabControl() {
  // The map was built with a pointer to this control, so it has to forget it here. It is null when
  // Initialize failed or never ran.
  if (mHandler) mHandler->ClearOwner();
}

ZQRESULT LTabControl::Initialize() {
  if (Failed(LPanel::Initialize())) return E_FAIL;
  mButtonHolder = GetChild(WideString(u"buttonHolder"));
  mPageHolder = GetChild(WideString(u"pageHolder"));
  // Selecting the first tab also checks the holders: a null or empty button holder, a first child
  // that is no button, or a null page holder fails here. The code below can therefore use
  // mButtonHolder without a test.
  const ZQRESULT result = SelectTabAt(0);
  if (Failed(result)) return result;
  mHandler = std::make_unique<LControlHandlerMap<LTabControl>>(this);
  const std::vector<ControlRCPtr> buttons = mButtonHolder->GetChildren().GetChildren();
  for (const ControlRCPtr& button : buttons) {
    // Children that are no buttons get no click handler, but they still count in GetTabCount and
    // take up an index.
    if (dynamic_cast<LButton*>(button.Get()) == nullptr) continue;
    mHandler->RegisterForNotification(&LTabControl::OnTabButtonClick,
                                      NotificationDistributorRCPtr(button.Get()), NID_LEFT_CLICK);
  }
  return result;
}

NHRESULT LTabControl::OnNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // result is set by the dispatch and may be read only when that returns true; otherwise the panel
  // answers.
  if (DispatchToHandlers(mHandler, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LTabControl::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                            NotificationID id) {
  if (mHandler) mHandler->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

ZQRESULT LTabControl::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  const ZQRESULT result = LPanel::ApplyDescriptor(descriptor);
  // Selecting the current name again sends no becoming-unselected notification, but hides the
  // other pages, shows the selected one and sends NID_TAB_SELECTED. The name is passed as a copy
  // because SelectTab assigns mSelectedName while still using its argument.
  if (IsCreated()) SelectTab(WideString(mSelectedName));
  return result;
}

void LTabControl::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  // Acts on the change from hidden to visible, and only inside a root window: the selected page
  // then takes the focus.
  if (!conditions.IsNull() && (conditions->mNewConditions & kVisible) &&
      !(conditions->mOldConditions & kVisible) && !GetRootWindow().IsNull()) {
    const int32_t selected = GetSelectedIndex();
    if (selected >= 0) {
      const ControlRCPtr page = GetPageAt(selected);
      if (!page.IsNull()) page->SetFocus(1);
    }
  }
  LPanel::OnConditionsChanged(conditions);
}

int32_t LTabControl::GetTabCount() const {
  return mButtonHolder.IsNull() ? 0 : int32_t(mButtonHolder->GetChildren().GetCount());
}

int32_t LTabControl::GetTabIndex(const WideString& name) const {
  if (mButtonHolder.IsNull()) return -1;
  const std::vector<ControlRCPtr>& buttons = mButtonHolder->GetChildren().GetChildren();
  // Of several buttons with the same name the last one wins: with "a", "b", "a" the name "a" gives
  // 2.
  for (size_t i = buttons.size(); i-- > 0;) {
    if (buttons[i]->GetName() == name) return int32_t(i);
  }
  return -1;
}

WideString LTabControl::GetTabName(int32_t index) const {
  const ControlRCPtr button = GetButtonAt(index);
  return button.IsNull() ? WideString() : button->GetName();
}

int32_t LTabControl::GetSelectedIndex() const { return GetTabIndex(mSelectedName); }

ControlRCPtr LTabControl::GetSelectedPage() const {
  const int32_t index = GetSelectedIndex();
  // The index comes from the buttons, so the page holder may have fewer children: tab 2 with a
  // single page in the holder gives null.
  if (mPageHolder.IsNull() || index < 0 ||
      uint32_t(index) >= mPageHolder->GetChildren().GetCount()) {
    return nullptr;
  }
  return mPageHolder->GetChildren().GetChildren()[size_t(index)];
}

ControlRCPtr LTabControl::GetPage(const WideString& name) {
  // A name without a button stops here, so no page is created for it.
  if (GetTabIndex(name) < 0 || mPageHolder.IsNull()) return nullptr;
  return mPageHolder->GetOrCreateChild(name);
}

ControlRCPtr LTabControl::GetPageAt(int32_t index) { return GetPage(GetTabName(index)); }

ControlRCPtr LTabControl::GetButton(const WideString& name) const {
  const int32_t index = GetTabIndex(name);
  return index < 0 ? nullptr : GetButtonAt(index);
}

ControlRCPtr LTabControl::GetButtonAt(int32_t index) const {
  if (mButtonHolder.IsNull() || index < 0 || index >= GetTabCount()) return nullptr;
  return mButtonHolder->GetChildren().GetChildren()[size_t(index)];
}

ZQRESULT LTabControl::SelectTabAt(int32_t index) {
  if (mButtonHolder.IsNull() || index < 0 ||
      uint32_t(index) >= mButtonHolder->GetChildren().GetCount()) {
    return E_FAIL;
  }
  // The position in the tab order is turned into a name, because SelectTab finds its tab by name
  // in insertion order.
  const ControlRCPtr button = mButtonHolder->GetChildren().GetAt(uint32_t(index), 2);
  if (dynamic_cast<LButton*>(button.Get()) == nullptr) return E_FAIL;
  return SelectTab(button->GetName());
}

ZQRESULT LTabControl::SelectTab(const WideString& name) {
  if (mButtonHolder.IsNull() || mPageHolder.IsNull()) return E_FAIL;
  const int32_t oldIndex = GetSelectedIndex();
  const int32_t newIndex = GetTabIndex(name);
  // Nothing is announced when no tab was selected before or when the tab stays the same.
  if (oldIndex >= 0 && oldIndex != newIndex) {
    const RCPtr<LTabBecomingUnselectedParams> params(
        new LTabBecomingUnselectedParams(oldIndex, newIndex));
    DistributeOwnNotification(NID_TAB_BECOMING_UNSELECTED,
                              ConstRCPtr<LRefCountedObject>(params.Get()));
    // The handler answers in the indexes it was given (insertion order): taken through the
    // tab order, a handler keeping the current tab would be asked again without end when the
    // two orders differ.
    if (params->mNewIndex != newIndex) {
      // A redirect starts a new selection, which is announced in turn. If tab 0 is selected, 2 is
      // asked for and the handler writes 0, the second call finds 0 equal to 0 and announces
      // nothing. An index without a button, such as -1, ends with E_FAIL and the old selection
      // stays.
      const ControlRCPtr redirected = GetButtonAt(params->mNewIndex);
      if (dynamic_cast<LButton*>(redirected.Get()) == nullptr) return E_FAIL;
      return SelectTab(redirected->GetName());
    }
  }
  for (int32_t i = GetTabCount(); i-- > 0;) {
    if (i == newIndex) continue;
    const ControlRCPtr page = GetPageAt(i);
    if (!page.IsNull()) page->SetVisible(false);
  }
  // The name is stored before OnTabSelected, so an override already sees the new selection; the
  // new page is shown after it returns.
  mSelectedName = name;
  OnTabSelected(newIndex);
  const ControlRCPtr page = GetPageAt(newIndex);
  if (!page.IsNull()) page->SetVisible(true);
  DistributeOwnNotification(NID_TAB_SELECTED, ConstRCPtr<LRefCountedObject>(GetSelectedPage().Get()));
  return 0;
}

NHRESULT LTabControl::OnTabButtonClick(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& /*notification*/) {
  auto* sender = dynamic_cast<LControl*>(const_cast<LNotificationDistributor*>(distributor.Get()));
  if (sender == nullptr) return NH_FORWARD_TO_BASE;
  // Holds the button while the handlers of the notifications below run.
  const ControlRCPtr keep(sender);
  const WideString name = sender->GetName();
  const int32_t clicked = GetTabIndex(name);
  if (clicked >= 0) {
    DistributeOwnNotification(NID_TAB_BUTTON_CLICKED, ConstRCPtr<LRefCountedObject>(keep.Get()));
  }
  SelectTab(name);
  const int32_t selected = GetSelectedIndex();
  if (selected >= 0) {
    // A handler may have redirected the selection. If tab 2 was clicked and tab 0 stayed selected,
    // button 0 gets the value 1.0 so that the buttons match the page shown.
    if (selected != clicked) {
      const ControlRCPtr button = GetButtonAt(selected);
      if (!button.IsNull()) button->SetValue(1.0);
    }
    // A tab without a page of its name keeps the focus where it is.
    const ControlRCPtr page = GetPageAt(selected);
    if (!page.IsNull()) page->SetFocus(1);
  }
  return 1;
}

}  // namespace ZQ
