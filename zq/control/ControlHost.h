// ControlHost.h: what a control asks of the world around its tree.
//
// LControlRootWindow is the face of a root window that controls see: it holds the root
// control, distributes "NID_IDLE" to the controls that hold idle requests, queues layouts,
// knows its scale factor and its place on the screen. The root window proper derives from it.
//
// LControlApplication is the application object as controls see it: the clock (the only
// source of time for controls), key and cursor state, the virtual screen, the UI scale, the
// default font, the notification centre, the root windows and the control factory. One
// process-wide instance is installed with SetControlApplication; tests install a fake.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/control/Geometry.h"
#include "zq/notification/NotificationCenter.h"
#include "zq/notification/NotificationDistributor.h"

namespace ZQ {

class LControl;
class LControlFactory;
class LGlobalHotKeyManager;

class LControlRootWindow : public LNotificationDistributor {
 public:
  virtual RCPtr<LControl> GetRootControl() const = 0;
  // Application scale times the window's horizontal plus vertical DPI over 192.
  virtual float GetScaleFactor() const = 0;
  // Queues a layout of the control for the window's next idle step.
  virtual void ScheduleLayout(const RCPtr<LControl>& control) = 0;
  virtual RectL GetWindowRect() const = 0;
  virtual void SetWindowRect(const RectL& rect) = 0;
  // The window's client origin on the screen.
  virtual PointT<int32_t> GetClientOrigin() const = 0;
  virtual void SetTitle(const WideString& title) = 0;
  // The control under the mouse, if the window tracks one.
  virtual RCPtr<LControl> GetControlUnderMouse() const;
  // Runs the window's hit test again at the cursor position.
  virtual void UpdateHitTest() {}
  // Adds the rectangle (root-control coordinates, whole pixels) to the window's dirty region;
  // the window paints it on its next paint.
  virtual void InvalidateRect(const RectL& rect) = 0;
};

struct LDefaultFont {
  WideString family;
  float size = 0.0f;
  int32_t style = 0;
};

class LControlApplication {
 public:
  virtual ~LControlApplication() = default;
  virtual double GetElapsedSeconds() const = 0;
  virtual int64_t GetMilliseconds() const = 0;
  // Whether the key (a virtual key code) is down.
  virtual bool QueryKeyState(uint32_t key) const = 0;
  virtual PointT<int32_t> GetCursorPosition() const = 0;
  // Moves the pointer to a screen point (a list hands a press over to another row); the
  // default cannot move it.
  virtual void SetCursorPosition(PointT<int32_t> /*screen*/) {}
  virtual RectL GetVirtualScreenRect() const = 0;
  virtual float GetUIScale() const = 0;
  virtual LDefaultFont GetDefaultFont() const = 0;
  virtual RCPtr<LNotificationCenter> GetNotificationCenter() const = 0;
  virtual RCPtr<LControlRootWindow> GetActiveRootWindow() const = 0;
  virtual std::vector<RCPtr<LControlRootWindow>> GetRootWindows() const = 0;
  virtual LControlFactory* GetControlFactory() const = 0;
  // The application's global hot keys (keys no control took end there), or null.
  virtual LGlobalHotKeyManager* GetHotKeyManager() const { return nullptr; }
};

// The installed application, or null.
LControlApplication* GetControlApplication();
// Installs (or, with null, removes) the application; returns the previous one.
LControlApplication* SetControlApplication(LControlApplication* application);

}  // namespace ZQ
