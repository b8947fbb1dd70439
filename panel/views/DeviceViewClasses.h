// DeviceViewClasses.h: what the application needs of the device views (DeviceViews.h), in a
// header of its own: the list box's header, which the views include, and the engine's cannot
// meet in one file.
#pragma once

#include "zq/control/ControlFactory.h"

namespace ZQ {

// Registers the five "ControlPanel." classes with the factory: S_OK, or the first failure.
ZQRESULT RegisterDeviceViewClasses(LControlFactory& factory);
// Whether the main control lets the program end (any other control: yes).
bool CanMainControlExit(const LControl* control);

}  // namespace ZQ
