// InputRoot.h: the input side of a root window, the part that turns window-system events into
// calls on the controls of its tree.
//
// LInputRootWindow holds what belongs to the window as a whole: the control under the mouse
// (hover), the mouse-capture owner, the focus owner and the one before it, the buttons held and
// the last double-click per button, the pointer position and modifiers of the last event, the
// window cursor and the window's own hot keys ("GHK" bindings of the root control). The
// operating-system window calls the entry points below for every event; controls call the
// services section (capture, focus, hover, cursor, hit test, Tab out).
//
// The window shell derives its root window from this class and overrides the OS-facing
// virtuals (whether the window is active, the cursor it shows, focus across windows); the test
// root window (tests/support/zq/InputHarness.h) derives from it as well, so both drive the
// same routing.
//
// Points are client pixels of the window. Buttons: 1 left, 2 middle, 4 right. Modifiers: 1 Ctrl,
// 8 Shift, 0x40 Alt. Wheel directions: 0 down, 1 up, 2 left, 3 right (one event per notch).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/control/ControlHost.h"
#include "zq/control/ControlParams.h"
#include "zq/system/GlobalHotKeyManager.h"
#include "zq/system/KeyParam.h"

namespace ZQ {

class LControl;

// A cursor as the window system knows it; 0 is "none" (the arrow when shown).
using CursorHandle = uintptr_t;

// The wheel parameter: the point in the window's client coordinates (not local to the control),
// the modifiers and the direction.
class LMouseWheelParam : public LPointWithModifiersParam {
 public:
  LMouseWheelParam(int32_t x, int32_t y, uint32_t modifiers, int32_t direction)
      : LPointWithModifiersParam(x, y, modifiers, 0), mDirection(direction) {}
  // The point text, then "  direction: up" (any direction but 0) or "  direction: down".
  WideString ToString() const override;
  int32_t mDirection;
};

class LInputRootWindow : public LControlRootWindow {
 public:
  // Mouse-button actions of OnMouseButton.
  static constexpr int32_t kPress = 0;
  static constexpr int32_t kRelease = 1;
  static constexpr int32_t kDoubleClick = 2;

  // ---- entry points of the operating-system window ----
  // Press, release or double-click. A release reaches only the capture owner; a double-click
  // arrives as a second press carrying double-click 1 (and its release carries 1 too).
  void OnMouseButton(int32_t action, int32_t button, uint32_t modifiers, PointT<int32_t> point,
                     int32_t pointer = 0);
  void OnMouseMove(PointT<int32_t> point, uint32_t modifiers, int32_t pointer = 0);
  // To the capture owner or the control under the point; a control that leaves it (1) hands it
  // to the focus control.
  void OnMouseWheel(PointT<int32_t> point, uint32_t modifiers, int32_t direction);
  // The pointer left the window: nothing is hovered any more (the capture stays).
  void OnMouseLeave();
  // A key-down, key-up or character: hides the tool tip and gives the key to the focus control;
  // dropped without one. Keys from the window carry flag 1.
  void DispatchKey(const RCPtr<LKeyParam>& key);
  // The window lost the system mouse capture: the capture owner releases the mouse.
  void OnCaptureLost();
  // The window gained the keyboard focus: RestoreFocus.
  void OnFocusIn();
  // The window lost the keyboard focus: the capture owner releases the mouse and ResetHover.
  void OnFocusOut();

  // ---- services for controls ----
  // The control under the point (client pixels) and the point local to it; with updateHover,
  // the result becomes the hover control.
  RCPtr<LControl> GetControlAtPoint(PointT<int32_t> point, PointT<int32_t>* local,
                                    bool updateHover);
  RCPtr<LControl> GetControlUnderMouse() const override { return mHover; }
  void UpdateHitTest() override;
  // While a control holds the capture only it can be hovered.
  ZQRESULT SetHoverControl(const RCPtr<LControl>& control);
  void ResetHover();
  // E_INVALIDARG for null; the previous owner (the same one included) releases first.
  ZQRESULT SetCaptureControl(const RCPtr<LControl>& control);
  ZQRESULT ClearCaptureControl();
  const RCPtr<LControl>& GetCaptureControl() const { return mCapture; }
  void SetFocusControl(const RCPtr<LControl>& control);
  void ClearFocusControl();
  const RCPtr<LControl>& GetFocusControl() const { return mFocus; }
  const RCPtr<LControl>& GetLastFocusControl() const { return mLastFocus; }
  // The control that held the focus before the current one (a menu bar gives it back).
  const RCPtr<LControl>& GetPreviousFocusControl() const { return mPreviousFocus; }
  void RestoreFocus();
  // Tab left the first or last focusable control of the tree.
  virtual void OnTabOut(const RCPtr<LKeyParam>& key);
  // Bits 1 left, 2 middle, 4 right of the buttons held.
  virtual uint32_t GetMouseButtons() const { return mButtons; }
  virtual PointT<int32_t> GetCursorPosition() const { return mCursorPosition; }
  // 1 Ctrl, 8 Shift, 0x40 Alt as the application's key state reports them.
  virtual uint32_t GetModifierKeys() const;
  // Shows the cursor (0: the arrow) and returns the one shown before.
  virtual CursorHandle SetCursor(CursorHandle cursor);
  CursorHandle GetCursor() const { return mCursor; }
  // The application's cursor of a "UI_CURSOR_..." name; 0 for an unknown name.
  virtual CursorHandle GetCursorByName(const char16_t* name) const;
  // The window's own hot keys, loaded from the root control's "GHK" entries by InstallHotKeys.
  const RCPtr<LGlobalHotKeyManager>& GetHotKeyManager() const { return mHotKeys; }
  void InstallHotKeys();
  // The receiver of the window's hot-key notifications (the window's posting receiver).
  void SetHotKeyTarget(const RCPtr<LNotificationReceiver>& target);
  // Shows the control's tool tip (ShowToolTip) after hiding the one shown before; the shell
  // calls it when the pointer has rested on the hover control long enough.
  void ShowToolTipFor(const RCPtr<LControl>& owner);
  // Forgets hover, capture, focus and the last focus (a root control is being replaced).
  void ClearInputState();

 protected:
  LInputRootWindow();
  ~LInputRootWindow() override;
  // Mouse input reaches controls only while the window is active.
  virtual bool IsInputActive() const { return true; }
  // Whether the window is modal (Tab does not leave a modal window).
  virtual bool IsModalWindow() const { return false; }
  // Moves the keyboard focus to another root window (Tab out with several windows).
  virtual void FocusOtherWindow(const RCPtr<LControlRootWindow>& /*window*/) {}
  // The tooltip owner is told to hide its tip.
  void HideToolTip();
  // A capture owner that has left this window's tree (removed with its container) can no
  // longer reach the window to give the capture back: the window forgets it and the control
  // drops its capture state; the window shows the arrow again.
  void ForgetDetachedCapture();

  RCPtr<LControl> mHover;
  RCPtr<LControl> mCapture;
  RCPtr<LControl> mFocus;
  RCPtr<LControl> mLastFocus;
  RCPtr<LControl> mPreviousFocus;
  RCPtr<LControl> mToolTipOwner;
  RCPtr<LGlobalHotKeyManager> mHotKeys;
  uint32_t mButtons = 0;
  uint32_t mDoubleClickBits = 0;
  uint32_t mModifiers = 0;
  PointT<int32_t> mCursorPosition{0, 0};
  CursorHandle mCursor = 0;
};

// The input root of a control's tree, or null.
LInputRootWindow* GetInputRoot(const LControl& control);

}  // namespace ZQ
