// ToolTip.h: ZQ::LToolTip, the small text window a control shows for its tool-tip text. A
// control creates one on demand from the skin's "toolTip" descriptor (ShowToolTip) and speaks
// to it through IToolTip. The tip waits 500 ms before it appears (at once when another tip was
// dismissed less than 50 ms before), sits below and beside the cursor inside the window, and
// removes itself 5000 ms after it appeared. Times are the application's millisecond clock.
#pragma once

#include <cstdint>

#include "zq/control/Control.h"
#include "zq/control/ContextMenu.h"

namespace ZQ {

class LToolTip : public LControl, public IToolTip {
 public:
  enum State : int32_t { kIdle = 0, kWaiting = 1, kShown = 2 };
  static constexpr uint32_t kShowDelayMs = 500;
  static constexpr uint32_t kShowTimeMs = 5000;
  static constexpr uint32_t kInstantWindowMs = 50;
  // Pixels between the cursor's tip and the top of the tool tip.
  static constexpr int32_t kCursorGap = 20;

  LToolTip(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

  // IToolTip: sets the text and starts the tip; hides and removes it.
  ZQRESULT ShowTip(const WideString& text) override;
  ZQRESULT HideTip() override { return Dismiss(); }

  // The whole rectangle belongs to the tip when the control under the mouse is sought.
  bool IsTransparentAt(const PointT<int32_t>& /*point*/) override { return false; }
  void OnIdle() override;
  // Not focusable; reads no create parameters.
  ZQRESULT ApplyCreateParams() override;
  // Hidden until its time comes.
  ZQRESULT OnSkinApplied() override;

  ZQRESULT Activate();
  ZQRESULT Dismiss();
  void UpdatePosition();

  State GetState() const { return m_state; }
  // The clock at the last dismissal of a visible tip, shared by all tips (tests set it).
  static uint32_t GetLastHideTime();
  static void SetLastHideTime(uint32_t ms);

 private:
  State m_state = kIdle;
  uint32_t m_timeStamp = 0;
};

}  // namespace ZQ
