// MenuItemUpdater.h: the handle through which a menu asks a control about the state of its
// items (LControl::UpdateMenuItem). A control makes its updater on first use and keeps it; the
// updater does not keep the control (it would keep itself alive through it): the control
// detaches it when it goes, and an updater without control answers E_FAIL.
#pragma once

#include "zq/control/Control.h"

namespace ZQ {

class LMenuItemUpdater : public virtual LRefCountedObject {
 public:
  explicit LMenuItemUpdater(LControl* control) : mControl(control) {}
  // The control, or null once it has gone.
  RCPtr<LControl> GetControl() const { return RCPtr<LControl>(mControl); }
  // The control's UpdateMenuItem; E_FAIL without control.
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t item,
                          const WideString& notification, MenuItemState& state) const {
    if (mControl == nullptr) return E_FAIL;
    const RCPtr<LControl> keep(mControl);
    return mControl->UpdateMenuItem(menu, item, notification, state);
  }
  void Detach() { mControl = nullptr; }

 private:
  LControl* mControl;
};

}  // namespace ZQ
