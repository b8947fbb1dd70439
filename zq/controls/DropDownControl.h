// DropDownControl.h: the base of the controls that show a second control, their drop-down,
// directly below or above themselves (combo box, checked combo box, combo view, combo slider).
//
// The base decides when the drop-down opens and closes: a left press on the control opens it
// (on the left-pending condition the press's capture sets), a press while it is open closes it
// without opening it again (the focus step closes it and a one-shot flag swallows the open),
// and losing the focus closes it. It also decides the side: PlaceDropDown puts the drop-down
// below or above by the room left in the root window and the side its descriptor prefers.
// Derived classes supply the drop-down, its height for a room, and the showing and hiding.
#pragma once

#include <memory>

#include "zq/control/Control.h"
#include "zq/control/ControlHandlerMap.h"

namespace ZQ {

class LDropDownControl : public LControl {
 public:
  // Free pixels kept between a drop-down and the root window's top and bottom edges.
  static constexpr int32_t kRoomMargin = 5;

  LDropDownControl(const ControlRCPtr& parent, const WideString& name);
  ~LDropDownControl() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  // LControl's focus step, then an open drop-down closes (remembered for the press that
  // caused the step). LControl's result whatever the drop-down does.
  ZQRESULT SetFocus(int32_t forward) override;
  // The drop-down closes, then LControl's focus loss.
  ZQRESULT KillFocus() override;
  // A Tab from the open drop-down closes it and moves on from this control (the drop-down is
  // its only focusable child, so LControl's walk would come back to it).
  ZQRESULT OnTabKey(const RCPtr<LKeyParam>& key) override;
  // A left press (left-pending gained) opens the drop-down unless the press closed it.
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;

  // Whether the drop-down shows now: it exists and is visible by itself with a size.
  virtual bool CanDropDown() = 0;
  virtual ZQRESULT ShowDropDown(bool show) = 0;
  virtual ControlRCPtr GetDropDownControl() = 0;
  // The height the drop-down wants when at most `room` pixels are free.
  virtual int32_t GetDropDownHeight(float room) = 0;

  // Sets the drop-down's vertical placement to hang below this control or stand above it.
  // E_FAIL without drop-down; 1 (placement untouched) when its descriptor anchors it neither
  // at 0 nor at 1; else SetLayoutPlacement's result.
  ZQRESULT PlaceDropDown();

  // The free room above and below this control in the root window, margins taken off.
  struct Room {
    int32_t above = 0;
    int32_t below = 0;
  };
  Room GetRoom() const;
  // The side table: true for below. `preferBelow` is the descriptor's anchor 0.
  static bool ChooseBelow(bool preferBelow, int32_t roomAbove, int32_t roomBelow, int32_t height);

  bool IsClosedOnFocus() const { return mClosedOnFocus; }
  bool IsOpenSuppressed() const { return mSuppressOpen; }

 protected:
  // The look of the combo family: 6 disabled; while open 5 (hover) or 4; else 3 (hover and
  // focus), 2 (hover), 1 (focus within) or 0.
  uint32_t ChooseFamilyLook();
  // Keeps a drop-down inside the root control horizontally: `x` is its offset in this
  // control's coordinates; the corrected offset. `fixLeft` also moves one that starts left of
  // the root control.
  double KeepInsideRoot(double x, double width, bool fixLeft) const;

 private:
  NHRESULT OnMouseDownNotification(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LDropDownControl>> mDropDownHandlers;
  bool mClosedOnFocus = false;
  bool mSuppressOpen = false;
};

}  // namespace ZQ
