/*
 * Keeps the one process-wide application pointer, null until installed and not owned here; the
 * setter returns the previous one so a caller can restore it.
 */
#include "zq/control/ControlHost.h"

#include "zq/control/Control.h"

namespace ZQ {

namespace {
LControlApplication* g_controlApplication = nullptr;
}

RCPtr<LControl> LControlRootWindow::GetControlUnderMouse() const {
  return {};
}

LControlApplication* GetControlApplication() {
  return g_controlApplication;
}

LControlApplication* SetControlApplication(LControlApplication* application) {
  LControlApplication* previous = g_controlApplication;
  g_controlApplication = application;
  return previous;
}

}  // namespace ZQ
