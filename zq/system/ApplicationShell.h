// ApplicationShell.h: what the system services ask of the application and its windows,
// as a small interface: the application's root windows, their cursors, the main status bar,
// an idle pass, and the control that edit commands go to. The framework application implements it
// over the window system; until that exists, InProcessShell (below) implements it in the process,
// and tests use it too.
//
// One shell serves the process, installed with SetApplicationShell before any window
// exists. Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/system/EditTarget.h"

namespace ZQ {

// A cursor of the window system; 0 is the application's arrow cursor.
using CursorHandle = uintptr_t;

// A root window as far as its cursor goes.
class ICursorWindow : public virtual LRefCountedObject {
 public:
  // Sets the window's cursor (0: the arrow) and returns the one it had.
  virtual CursorHandle SetCursor(CursorHandle cursor) = 0;
};

class IApplicationShell {
 public:
  // The cursor the application maps a name to ("UI_CURSOR_WAIT" is the wait cursor); 0 for
  // a name it does not know.
  virtual CursorHandle GetCursor(const WideString& name) = 0;
  // The active root window (of several, the last added), else null.
  virtual RCPtr<ICursorWindow> GetActiveRootWindow() = 0;
  // The application's root windows, in the order they were added.
  virtual uint32_t GetRootWindowCount() = 0;
  virtual RCPtr<ICursorWindow> GetRootWindow(uint32_t index) = 0;
  // Shows the text in the main status bar, at once (immediate: the window is repainted
  // before the call returns) or posted (shown at the next idle pass); E_FAIL without a status
  // bar.
  virtual ZQRESULT SetStatusText(const WideString& text, bool immediate) = 0;
  // Shows the status bar's default text again, in the same two ways.
  virtual ZQRESULT RestoreStatusText(bool immediate) = 0;
  // One idle pass: delivers what is queued and redraws; true when more idle time is wanted.
  virtual bool OnIdle(bool sendIdle) = 0;
  // The edit target of the focus control of the active root window (the control itself or
  // its nearest editing ancestor), or null when there is no such window, focus or target.
  virtual RCPtr<IEditTarget> GetFocusEditTarget() = 0;

 protected:
  ~IApplicationShell() = default;
};

// The process's shell, or null before one is installed. The caller keeps the shell alive
// while it is installed; null uninstalls it.
void SetApplicationShell(IApplicationShell* shell);
IApplicationShell* GetApplicationShell();

// The cursor the application maps the name to; 0 without a shell.
CursorHandle GetAppCursor(const WideString& name);

// The shell of a process without a window system: root windows that keep the cursor they
// are given, a status bar that keeps the text it shows and its default text, and a count of
// idle passes.
class InProcessShell : public IApplicationShell {
 public:
  static constexpr CursorHandle kWaitCursor = 2;

  class Window : public ICursorWindow {
   public:
    CursorHandle SetCursor(CursorHandle cursor) override;
    CursorHandle Cursor() const { return m_cursor; }
    bool active = false;
    RCPtr<IEditTarget> focusEditTarget;  // of the window's focus control

   private:
    CursorHandle m_cursor = 0;
  };

  InProcessShell() = default;
  InProcessShell(const InProcessShell&) = delete;
  InProcessShell& operator=(const InProcessShell&) = delete;
  virtual ~InProcessShell() = default;

  // Adds a root window and returns it.
  RCPtr<Window> AddRootWindow();
  void SetHasStatusBar(bool has) { m_hasStatusBar = has; }
  // The text RestoreStatusText shows ("" at first).
  void SetDefaultStatusText(const WideString& text) { m_defaultStatusText = text; }
  // The text the status bar shows, "" at first, and whether it came posted.
  WideString StatusText() const { return m_statusText; }
  bool StatusTextPosted() const { return m_statusPosted; }
  uint32_t IdlePasses() const { return m_idlePasses; }

  CursorHandle GetCursor(const WideString& name) override;
  RCPtr<ICursorWindow> GetActiveRootWindow() override;
  uint32_t GetRootWindowCount() override { return uint32_t(m_windows.size()); }
  RCPtr<ICursorWindow> GetRootWindow(uint32_t index) override;
  ZQRESULT SetStatusText(const WideString& text, bool immediate) override;
  ZQRESULT RestoreStatusText(bool immediate) override;
  bool OnIdle(bool sendIdle) override;
  RCPtr<IEditTarget> GetFocusEditTarget() override;

 private:
  std::vector<RCPtr<Window>> m_windows;
  bool m_hasStatusBar = true;
  WideString m_statusText;
  WideString m_defaultStatusText;
  bool m_statusPosted = false;
  uint32_t m_idlePasses = 0;
};

}  // namespace ZQ
