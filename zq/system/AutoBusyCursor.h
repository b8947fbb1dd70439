// AutoBusyCursor.h: ZQ::CAutoBusyCursor, a scope guard that shows the wait cursor and a
// status text while a long operation runs on the user-interface thread (skin loading, the
// editors).
//
// The constructor gives the application's active root window (else its first one) the
// cursor named "UI_CURSOR_WAIT", shows the text on the main status bar at once and runs one
// idle pass, so that the cursor and the text are drawn before the work starts; the destructor
// puts back the window's cursor and shows the status bar's default text. Guards nest for the
// cursor; the text of an outer guard is not shown again when an inner one ends. Without an
// application shell, or without windows or a status bar, the missing parts are skipped.
#pragma once

#include "zq/base/RefCountedObject.h"
#include "zq/system/ApplicationShell.h"

namespace ZQ {

class CAutoBusyCursor {
 public:
  explicit CAutoBusyCursor(const char16_t* statusText);
  ~CAutoBusyCursor();
  CAutoBusyCursor(const CAutoBusyCursor&) = delete;
  CAutoBusyCursor& operator=(const CAutoBusyCursor&) = delete;

 private:
  IApplicationShell* m_shell;  // the shell of the constructor, or null
  CursorHandle m_previousCursor = 0;
  RCPtr<ICursorWindow> m_rootWindow;  // the window whose cursor was changed, or null
};

}  // namespace ZQ
