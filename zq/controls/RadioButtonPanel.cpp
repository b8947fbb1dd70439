/*
 * Makes one radio group of a panel's LButton children and reports their separate value changes as
 * a single selection index. Initialize collects the buttons, registers OnButtonValueChange for
 * each and checks the first. Later notifications pass through OnNotification to that handler,
 * which lets only the button that is now on produce a report.
 */
#include "zq/controls/RadioButtonPanel.h"

#include "zq/base/Holder.h"
#include "zq/controls/HandlerDispatch.h"

namespace ZQ {

LRadioButtonPanel::LRadioButtonPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name) {}

LRadioButtonPanel::~LRadioButtonPanel() {
  mButtons.clear();
  if (mHandler) mHandler->ClearOwner();
}

ZQRESULT LRadioButtonPanel::Initialize() {
  LPanel::Initialize();  // the group is built whatever the panel answered
  mHandler = std::make_unique<LControlHandlerMap<LRadioButtonPanel>>(this);
  ChildControlList& children = GetChildren();
  for (uint32_t i = 0; i < children.GetCount(); ++i) {
    const RCPtr<LButton> button = RCPtr<LButton>::Downcast(children.GetAt(i, 2));
    // Children that are not buttons are skipped, so a reported index counts buttons only: with a
    // label, button A and button B, A is 0 and B is 1.
    if (button.IsNull()) continue;
    button->SetRadio(true);
    button->SetAutoValueSet(true);
    mButtons.push_back(button);
    mHandler->RegisterForNotification(&LRadioButtonPanel::OnButtonValueChange,
                                      NotificationDistributorRCPtr(button.Get()),
                                      NID_VALUE_CHANGE);
  }
  // The handlers are already registered, so the flag is what keeps this first check from being
  // reported as a selection.
  mInitialising = true;
  if (!mButtons.empty()) mButtons.front()->SetChecked(true);
  mInitialising = false;
  return 0;
}

NHRESULT LRadioButtonPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                           const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mHandler, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LRadioButtonPanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                  NotificationID id) {
  if (mHandler) mHandler->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

NHRESULT LRadioButtonPanel::OnButtonValueChange(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr& /*notification*/) {
  if (mInitialising) return NH_FORWARD_TO_BASE;
  const auto* sender = dynamic_cast<const LButton*>(distributor.Get());
  // A new selection changes two buttons, one going off and one going on. Dropping the one that is
  // off leaves one report for each selection.
  if (sender == nullptr || !sender->IsOn()) return NH_FORWARD_TO_BASE;
  uint32_t index = 0xFFFFFFFFu;
  // The index is the position of the first button that is on, in the order Initialize collected
  // them.
  for (size_t i = 0; i < mButtons.size(); ++i) {
    if (mButtons[i]->IsOn()) {
      index = uint32_t(i);
      break;
    }
  }
  DistributeOwnNotification(NID_SELECTION_CHANGE,
                            ConstRCPtr<LRefCountedObject>(new LHolder<uint32_t>(index)));
  return NH_FORWARD_TO_BASE;
}

}  // namespace ZQ
