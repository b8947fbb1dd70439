// Dropper.h: ZQ::LDropper and ZQ::LFileDropper, draggable tokens. The left button picks one up
// (drag and drop of the control itself, free on both axes, from the first movement); when the
// drag ends, the drop target under the pointer is handed the token by the control base, and the
// token asks its parent to remove it at the parent's next idle pass, dropped on a target or
// not. They accept nothing themselves, and are visible and not focusable after every skin
// application. The two differ only in the payload they carry, which they neither set nor read.
//
// Threads: the user-interface thread.
#pragma once

#include "zq/control/Control.h"

namespace ZQ {

class LDropper : public LControl {
 public:
  LDropper(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

  ZQRESULT OnSkinApplied() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  ZQRESULT EndDrag() override;

  ConstRCPtr<LRefCountedObject> payload;
};

class LFileDropper : public LControl {
 public:
  LFileDropper(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

  ZQRESULT OnSkinApplied() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  ZQRESULT EndDrag() override;

  WideString payload;
};

}  // namespace ZQ
