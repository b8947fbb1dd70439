// InputHarness.h: a root window for input tests and the injection API that drives it, header
// only (with ControlHarness.h).
//
//   TestInputRoot    the input side of a root window (LInputRootWindow, the same routing the
//                    shell's root window runs) plus the window face a tree needs: root control,
//                    scale 1, a layout queue, window rectangle and title. Its entry points are
//                    driven by Press / ReleaseButton / DoubleClick / Move / Wheel / Leave / Key / Tab,
//                    in client pixels; the test moves the application's clock by hand between
//                    events (TestApp::AdvanceClock), so every timed behaviour runs in virtual
//                    time. It records the windows that Tab out asked to take the focus.
//   EventLog         one list of lines that RecordingControl instances write to: their button
//                    hooks, clicks, drag steps and every notification they send ("name:NID..."),
//                    so a test compares a whole event sequence with a table.
//   RecordingControl a control that logs, with settable answers for the wheel and key hooks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/zq/ControlHarness.h"
#include "zq/control/InputRoot.h"

namespace ZQ::test {

class TestInputRoot : public LInputRootWindow {
 public:
  RCPtr<LControl> GetRootControl() const override { return rootControl; }
  float GetScaleFactor() const override { return 1.0f; }
  void ScheduleLayout(const RCPtr<LControl>& control) override {
    for (const RCPtr<LControl>& queued : pendingLayouts) {
      if (queued.Get() == control.Get()) return;
    }
    pendingLayouts.push_back(control);
  }
  RectL GetWindowRect() const override { return windowRect; }
  void SetWindowRect(const RectL& rect) override { windowRect = rect; }
  PointT<int32_t> GetClientOrigin() const override { return {windowRect.x, windowRect.y}; }
  void SetTitle(const WideString& /*title*/) override {}

  void Attach(const RCPtr<LControl>& control) {
    rootControl = control;
    control->SetRootWindow(RCPtr<LControlRootWindow>(this));
    InstallHotKeys();
  }
  void Detach() {
    const RCPtr<LControl> root = rootControl;
    ClearInputState();
    pendingLayouts.clear();
    if (!root.IsNull()) root->Close();
    rootControl = nullptr;
  }
  void ProcessLayouts() {
    const std::vector<RCPtr<LControl>> queue = std::move(pendingLayouts);
    pendingLayouts.clear();
    for (const RCPtr<LControl>& control : queue) control->UpdateLayout();
  }
  // One idle pass: pending layouts, then "NID_IDLE" to the controls holding idle requests.
  void Idle() {
    ProcessLayouts();
    DistributeNotification(LNotification::Create(NID_IDLE));
  }

  // ---- injection ----
  void Press(int32_t button, int32_t x, int32_t y, uint32_t modifiers = 0) {
    OnMouseButton(kPress, button, modifiers, {x, y});
  }
  void ReleaseButton(int32_t button, int32_t x, int32_t y, uint32_t modifiers = 0) {
    OnMouseButton(kRelease, button, modifiers, {x, y});
  }
  void DoubleClick(int32_t button, int32_t x, int32_t y, uint32_t modifiers = 0) {
    OnMouseButton(kDoubleClick, button, modifiers, {x, y});
  }
  void Move(int32_t x, int32_t y, uint32_t modifiers = 0) { OnMouseMove({x, y}, modifiers); }
  void Wheel(int32_t x, int32_t y, int32_t direction, uint32_t modifiers = 0) {
    OnMouseWheel({x, y}, modifiers, direction);
  }
  void Leave() { OnMouseLeave(); }
  // A key-down of a virtual key as the window delivers it (flag 1).
  RCPtr<LKeyParam> Key(uint8_t virtualKey, KeyModifiers modifiers = 0) {
    const RCPtr<LKeyParam> key(new LKeyParam(KeyCode(virtualKey, true, 0, modifiers), 1));
    DispatchKey(key);
    return key;
  }
  RCPtr<LKeyParam> Tab(KeyModifiers modifiers = 0) { return Key(9, modifiers); }

  bool active = true;
  bool modal = false;
  RCPtr<LControl> rootControl;
  std::vector<RCPtr<LControl>> pendingLayouts;
  RectL windowRect{0, 0, 400, 300};
  std::vector<RCPtr<LControlRootWindow>> focusRequests;

 protected:
  bool IsInputActive() const override { return active; }
  bool IsModalWindow() const override { return modal; }
  void FocusOtherWindow(const RCPtr<LControlRootWindow>& window) override {
    focusRequests.push_back(window);
  }
};

using EventLog = std::vector<std::string>;

inline std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

class RecordingControl : public LControl {
 public:
  RecordingControl(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

  // Starts logging into `log`: hooks, and every notification the control sends.
  void Record(EventLog* target) {
    log = target;
    tag = Narrow(GetName());
  }
  void Write(const std::string& line) {
    if (log != nullptr) log->push_back(tag + ":" + line);
  }

  void OnLeftButtonDown(const RCPtr<LMouseButtonParam>& p) override {
    Write("down " + std::to_string(p->mX) + "," + std::to_string(p->mY));
  }
  void OnLeftButtonUp(const RCPtr<LMouseButtonParam>& /*p*/) override { Write("up"); }
  void OnRightButtonUp(const RCPtr<LMouseButtonParam>& /*p*/) override { Write("right up"); }
  void OnMouseMove(const RCPtr<LPointWithModifiersParam>& p) override {
    Write("move " + std::to_string(p->mX) + "," + std::to_string(p->mY));
  }
  void OnLeftClick(const RCPtr<LMouseButtonParam>& /*p*/) override { Write("click"); }
  void OnRightClick(const RCPtr<LMouseButtonParam>& /*p*/) override { Write("right click"); }
  void OnConditionsChanged(const RCPtr<LConditionsParam>& c) override {
    if (logConditions) Write("conditions " + Hex(c->mOldConditions) + "->" + Hex(c->mNewConditions));
    if (dragModeOnLeftDrag != 0 && (c->mNewConditions & kLeftDrag) &&
        !(c->mOldConditions & kLeftDrag)) {
      SetDragMode(dragModeOnLeftDrag, dragFlags);
    }
  }
  ZQRESULT OnMouseWheel(const RCPtr<LMouseWheelParam>& /*p*/) override {
    Write("wheel");
    return wheelAnswer;
  }
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override {
    Write("key " + Narrow(KeyCode::ToString(key->code)));
    return keyAnswer;
  }
  ZQRESULT ReleaseMouse() override {
    if (HasCapture()) Write("release");
    return LControl::ReleaseMouse();
  }
  ZQRESULT OnDragMove(const RCPtr<LPointWithModifiersParam>& p) override {
    Write("drag " + std::to_string(p->mX) + "," + std::to_string(p->mY));
    return LControl::OnDragMove(p);
  }
  RectD GetScrollRange() const override {
    return scrollRange.width > 0 ? scrollRange : LControl::GetScrollRange();
  }

  EventLog* log = nullptr;
  std::string tag;
  bool logConditions = false;
  int32_t dragModeOnLeftDrag = 0;
  int32_t dragFlags = 0;
  ZQRESULT wheelAnswer = 1;
  ZQRESULT keyAnswer = 1;
  RectD scrollRange;
};

inline constexpr char16_t kRecordingClass[] = u"Test.Recording";

// Logs the notifications a control sends: "tag:NID_..." lines, with the new condition word for
// the condition notifications.
class NotificationLogger : public LNotificationClient {
 public:
  NotificationLogger(EventLog* target, std::string name) : log(target), tag(std::move(name)) {}
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    std::string line = tag + ":" + Narrow(notification->GetNotificationName());
    if (const auto* c = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get())) {
      line += " " + Hex(c->mNewConditions);
    }
    log->push_back(line);
    return NH_FORWARD_TO_BASE;
  }
  // Subscribes to the given notifications of the control.
  void Watch(const RCPtr<LControl>& control, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
      RegisterForNotification(NotificationDistributorRCPtr(control.Get()), name);
    }
  }
  EventLog* log;
  std::string tag;
};

}  // namespace ZQ::test
