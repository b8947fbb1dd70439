// TabControl.h: one page at a time from a set of named pages, chosen by a row of tab buttons.
// The skin gives it "buttonHolder" (the tab buttons) and "pageHolder" (the pages); a tab is
// its button's name and its page is the page of the same name. A coming change is announced
// with NID_TAB_BECOMING_UNSELECTED, whose handler may redirect it by rewriting the new index;
// then the new page shows and NID_TAB_SELECTED follows. The selected name is the only state.
#pragma once

#include <memory>

#include "zq/controls/Button.h"
#include "zq/controls/Panel.h"

namespace ZQ {

class LTabBecomingUnselectedParams : public LRefCountedObject {
 public:
  LTabBecomingUnselectedParams(int32_t oldIndex, int32_t newIndex)
      : mOldIndex(oldIndex), mNewIndex(newIndex) {}
  int32_t mOldIndex;
  int32_t mNewIndex;  // a handler may rewrite it to redirect the selection
};

class LTabControl : public LPanel {
 public:
  LTabControl(const ControlRCPtr& parent, const WideString& name);
  ~LTabControl() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  ZQRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
  // Selects the first button of the holder's tab order; fails (E_FAIL) without any.
  ZQRESULT Initialize() override;

  // Indexes are positions in the button holder's insertion order (SelectTabAt: tab order).
  virtual int32_t GetTabCount() const;
  // Searched from the last button to the first; -1 when none has the name.
  virtual int32_t GetTabIndex(const WideString& name) const;
  virtual WideString GetTabName(int32_t index) const;
  virtual int32_t GetSelectedIndex() const;
  // The page at the selected index of the page holder (by position).
  virtual ControlRCPtr GetSelectedPage() const;
  virtual const WideString& GetSelectedTabName() const { return mSelectedName; }
  // The page of the name (by name), created when the skin deferred it.
  virtual ControlRCPtr GetPage(const WideString& name);
  virtual ControlRCPtr GetPageAt(int32_t index);
  virtual ControlRCPtr GetButton(const WideString& name) const;
  virtual ControlRCPtr GetButtonAt(int32_t index) const;
  virtual ZQRESULT SelectTab(const WideString& name);
  virtual ZQRESULT SelectTabAt(int32_t index);
  virtual void OnTabSelected(int32_t /*index*/) {}

 private:
  NHRESULT OnTabButtonClick(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LTabControl>> mHandler;
  ControlRCPtr mButtonHolder;
  ControlRCPtr mPageHolder;
  WideString mSelectedName;
};

}  // namespace ZQ
