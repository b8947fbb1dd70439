// WindowOSServices.h: IWindowOSServices, everything a root window asks of the operating-system
// window behind it (title, invalidation, geometry, showing, modal loop, activity and focus,
// cursor, pointer and buttons, DPI). OSWindow implements it over the window system; tests
// implement it with a recording fake.
//
// Rectangles are {x, y, width, height}; points are client pixels unless named screen points.
// Threads: the user-interface thread.
#pragma once

#include <cstdint>

#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/control/Geometry.h"
#include "zq/system/ApplicationShell.h"

namespace ZQ {

class IWindowOSServices {
 public:
  virtual ZQRESULT SetTitle(const WideString& title) = 0;
  // The whole client area.
  virtual ZQRESULT Invalidate() = 0;
  virtual ZQRESULT InvalidateRect(const RectL& rect) = 0;
  // The client rectangle: origin (0, 0) and the client size.
  virtual ZQRESULT GetClientRect(RectL& out) = 0;
  virtual PointT<int32_t> ScreenToClient(PointT<int32_t> screen) = 0;
  virtual PointT<int32_t> ClientToScreen(PointT<int32_t> client) = 0;
  // Moves and sizes the window so that its client area is `rect` (screen coordinates).
  virtual ZQRESULT SetClientRect(const RectL& rect) = 0;
  // 1 when the window was visible before, else 0.
  virtual int32_t ShowWindow(bool show) = 0;
  virtual ZQRESULT UpdateNow() = 0;
  virtual ZQRESULT BringToTop() = 0;
  virtual ZQRESULT SetTopMost(bool topMost) = 0;
  virtual ZQRESULT EndModal(int32_t result) = 0;
  virtual int32_t RunModalLoop() = 0;
  virtual bool IsModal() const = 0;
  virtual bool IsActive() const = 0;
  virtual bool HasFocus() const = 0;
  virtual ZQRESULT SetFocus() = 0;
  // Returns the cursor it replaces; an unchanged cursor changes nothing.
  virtual CursorHandle SetCursor(CursorHandle cursor) = 0;
  virtual PointT<int32_t> GetCursorPosition() = 0;
  // Moves the pointer to a screen point (a list hands a press over to another row); a window
  // without a pointer to move ignores it.
  virtual void SetCursorPosition(PointT<int32_t> /*screen*/) {}
  // Bits 1 left, 2 middle, 4 right.
  virtual uint32_t GetMouseButtons() = 0;
  virtual uintptr_t GetHandle() const = 0;
  virtual uintptr_t GetParentHandle() const = 0;
  virtual void SetTextInputActive(bool active, uint32_t extra) = 0;
  // The effective DPI of the window's monitor; 0 when unknown.
  virtual void GetDpi(int32_t& x, int32_t& y) = 0;

 protected:
  ~IWindowOSServices() = default;
};

}  // namespace ZQ
