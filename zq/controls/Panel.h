// Panel.h: the grouping container, a scroll view whose children form one keyboard-navigation
// group. Tab stays among its children and leaves the panel (to its parent) past the first or
// last of them instead of wrapping; keys its children do not take travel further up the tree;
// sibling-key offers from its parent are passed on to its own children.
#pragma once

#include <memory>

#include "zq/controls/ScrollView.h"

namespace ZQ {

class LPanel : public LScrollView {
 public:
  LPanel(const ControlRCPtr& parent, const WideString& name);
  ~LPanel() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  // LControl's next focus child, none where that search wrapped around.
  ControlRCPtr GetNextFocusChild(const ControlRCPtr& child, bool backward) override;
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  ZQRESULT OnChildKey(const RCPtr<LKeyParam>& key) override;
  ZQRESULT OnTabKey(const RCPtr<LKeyParam>& key) override;

 private:
  NHRESULT OnSiblingKey(const NotificationDistributorRCPtr& distributor,
                        const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LPanel>> mPanelHandlers;
};

}  // namespace ZQ
