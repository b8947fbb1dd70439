// PanelRoadEngine.h: the control panel's engine for the panel's road test, on a virtual clock
// (each pause of its loop moves the clock on by its length and yields for a millisecond) with
// the library's device-list poll shortened. In a file of its own: the engine's header and the
// views' cannot meet in one file.
#pragma once

#include <functional>

#include "zq/base/RefCountedObject.h"

namespace ZQ {
class LRootModuleEngine;
}

namespace trellink {

std::function<ZQ::RCPtr<ZQ::LRootModuleEngine>()> PanelRoadEngineFactory();

}  // namespace trellink
