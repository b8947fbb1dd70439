/*
 * Carries a token through its life with three free functions that both classes call: shown after
 * skinning, made draggable when the left button goes down, and queued for removal once its drag
 * has ended.
 */
#include "zq/controls/Dropper.h"

namespace ZQ {

namespace {

// The three overrides both token classes share.
ZQRESULT ShowUnfocusable(LControl& control) {
  control.SetNotFocusable(true);
  control.SetVisible(true);
  return 0;
}

void ArmOnPress(LControl& control, const RCPtr<LConditionsParam>& conditions) {
  if (conditions.IsNull()) return;
  const bool was = (conditions->mOldConditions & LControl::kLeftPending) != 0;
  const bool is = (conditions->mNewConditions & LControl::kLeftPending) != 0;
  // Arms the drag once per press, not on later condition changes while the button is held.
  if (is && !was) {
    control.SetDragMode(1, 3);
    control.SetDragThreshold(0);
  }
}

ZQRESULT RemoveAfterDrop(LControl& control, ZQRESULT ended) {
  const ControlRCPtr keep(&control);
  const ControlRCPtr parent = control.GetParent();
  // Deferred because the token's own EndDrag is still running; a token without a parent is left as
  // it is.
  if (!parent.IsNull()) parent->RemoveChildDeferred(keep);
  return ended;
}

}  // namespace

ZQRESULT LDropper::OnSkinApplied() {
  return ShowUnfocusable(*this);
}
void LDropper::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  ArmOnPress(*this, conditions);
}
ZQRESULT LDropper::EndDrag() {
  return RemoveAfterDrop(*this, LControl::EndDrag());
}

ZQRESULT LFileDropper::OnSkinApplied() {
  return ShowUnfocusable(*this);
}
void LFileDropper::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  ArmOnPress(*this, conditions);
}
ZQRESULT LFileDropper::EndDrag() {
  return RemoveAfterDrop(*this, LControl::EndDrag());
}

}  // namespace ZQ
