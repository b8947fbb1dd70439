/*
 * Shows a busy state for the lifetime of a scope: construction changes the cursor and status text
 * and then runs an idle pass, and destruction undoes the cursor and restores the default text.
 * Both ends work on the shell and window remembered at construction, so a change of active window
 * or installed shell in between does not misdirect the undo. The shell must therefore outlive the
 * guard.
 */
#include "zq/system/AutoBusyCursor.h"

namespace ZQ {

// Each step depends on what the shell offers. With no shell the members keep their null and 0
// defaults, and the destructor then does nothing.
CAutoBusyCursor::CAutoBusyCursor(const char16_t* statusText) : m_shell(GetApplicationShell()) {
  IApplicationShell* shell = m_shell;
  if (shell == nullptr) return;
  m_rootWindow = shell->GetActiveRootWindow();
  // Falls back to the first window added when none is active; the count is checked first so that
  // index 0 is asked for only when it exists.
  if (m_rootWindow.IsNull() && shell->GetRootWindowCount() > 0) {
    m_rootWindow = shell->GetRootWindow(0);
  }
  if (!m_rootWindow.IsNull()) {
    // Saving the returned cursor is what makes nesting work. With InProcessShell, an outer guard
    // saves 0 and sets 2, an inner one saves 2 and sets 2; the inner end puts back 2 and the outer
    // end 0. This needs guards on one window to end in reverse order, as scopes do.
    m_previousCursor = m_rootWindow->SetCursor(GetAppCursor(u"UI_CURSOR_WAIT"));
  }
  // Without a status bar the text is simply not shown.
  static_cast<void>(shell->SetStatusText(WideString(statusText), true));
  // Runs last, after the cursor and text are set, so that this pass can show both before the
  // caller's long work blocks the thread.
  shell->OnIdle(false);
}

// The cursor goes back only if a window was found, and the result of restoring the text is dropped
// because a missing status bar is no error here.
CAutoBusyCursor::~CAutoBusyCursor() {
  if (!m_rootWindow.IsNull()) m_rootWindow->SetCursor(m_previousCursor);
  if (m_shell != nullptr) static_cast<void>(m_shell->RestoreStatusText(true));
  m_rootWindow = nullptr;
}

}  // namespace ZQ
