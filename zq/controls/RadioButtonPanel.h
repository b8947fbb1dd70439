// RadioButtonPanel.h: a panel whose child buttons form one group with one selected member. At
// initialisation every child button becomes a sticky radio button and the first is checked
// without a report; from then on each change of selection is reported as the index of the
// checked button with NID_SELECTION_CHANGE (LHolder<unsigned>). The buttons uncheck each
// other themselves (a radio button's own behaviour).
#pragma once

#include <memory>
#include <vector>

#include "zq/controls/Button.h"
#include "zq/controls/Panel.h"

namespace ZQ {

class LRadioButtonPanel : public LPanel {
 public:
  LRadioButtonPanel(const ControlRCPtr& parent, const WideString& name);
  ~LRadioButtonPanel() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;

  const std::vector<RCPtr<LButton>>& GetButtons() const { return mButtons; }

 private:
  NHRESULT OnButtonValueChange(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LRadioButtonPanel>> mHandler;
  std::vector<RCPtr<LButton>> mButtons;
  bool mInitialising = false;
};

}  // namespace ZQ
