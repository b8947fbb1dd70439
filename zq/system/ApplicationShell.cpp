/*
 * Holds the process-wide shell pointer and the in-process shell that stands in where there is no
 * window system. Callers install a shell first, then reach cursors, windows, status text and the
 * edit target through the pointer; without one, the cursor lookup falls back to 0. The in-process
 * shell draws nothing: it records what it is told, so that the state can be read back. Window
 * queries search one list kept in the order of adding, and the focus query builds on the
 * active-window query.
 */
#include "zq/system/ApplicationShell.h"

#include <atomic>

namespace ZQ {

namespace {

// Not an owning pointer: the atomic covers reading and replacing the pointer, while the lifetime
// of the shell stays with whoever installed it.
std::atomic<IApplicationShell*> g_shell{nullptr};

}  // namespace

void SetApplicationShell(IApplicationShell* shell) {
  g_shell.store(shell);
}

IApplicationShell* GetApplicationShell() {
  return g_shell.load();
}

CursorHandle GetAppCursor(const WideString& name) {
  // Read once into a local, so that the null test and the call use the same shell.
  IApplicationShell* shell = GetApplicationShell();
  return shell != nullptr ? shell->GetCursor(name) : 0;
}

// The old cursor is saved before it is overwritten, because callers such as CAutoBusyCursor hand
// it back later to undo the change.
CursorHandle InProcessShell::Window::SetCursor(CursorHandle cursor) {
  const CursorHandle previous = m_cursor;
  m_cursor = cursor;
  return previous;
}

// The list and the caller share the window. It starts with active false, so GetActiveRootWindow
// passes over it until someone sets the flag. No method of this class removes a window, so an
// index, once given out, keeps naming the same window.
RCPtr<InProcessShell::Window> InProcessShell::AddRootWindow() {
  RCPtr<Window> window(new Window);
  m_windows.push_back(window);
  return window;
}

CursorHandle InProcessShell::GetCursor(const WideString& name) {
  return name == u"UI_CURSOR_WAIT" ? kWaitCursor : 0;
}

RCPtr<ICursorWindow> InProcessShell::GetActiveRootWindow() {
  // Walks from the newest window back, so the last added wins when several are active: with
  // windows 0 and 1 active and 2 not, the result is window 1.
  for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
    if ((*it)->active) return RCPtr<ICursorWindow>(it->Get());
  }
  return nullptr;
}

RCPtr<ICursorWindow> InProcessShell::GetRootWindow(uint32_t index) {
  // The index is unsigned, so this one test covers every bad value; with no windows even index 0
  // gives null.
  if (index >= m_windows.size()) return nullptr;
  return RCPtr<ICursorWindow>(m_windows[index].Get());
}

ZQRESULT InProcessShell::SetStatusText(const WideString& text, bool immediate) {
  // Fails before anything is stored, so the previous text and posted flag stay as they were.
  if (!m_hasStatusBar) return E_FAIL;
  m_statusText = text;
  m_statusPosted = !immediate;
  return S_OK;
}

// Goes through SetStatusText, so it also gives E_FAIL without a status bar and updates the posted
// flag in the same way.
ZQRESULT InProcessShell::RestoreStatusText(bool immediate) {
  return SetStatusText(m_defaultStatusText, immediate);
}

RCPtr<IEditTarget> InProcessShell::GetFocusEditTarget() {
  RCPtr<ICursorWindow> active = GetActiveRootWindow();
  if (active.IsNull()) return nullptr;
  // The downcast holds because m_windows stores only Window objects and GetActiveRootWindow takes
  // its result from there. The target may itself be null when the window has no focus control that
  // edits.
  return static_cast<Window*>(active.Get())->focusEditTarget;
}

// Only counts the pass, whatever the argument; false tells the caller that no further idle time is
// wanted.
bool InProcessShell::OnIdle(bool) {
  ++m_idlePasses;
  return false;
}

}  // namespace ZQ
