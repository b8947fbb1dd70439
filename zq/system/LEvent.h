// LEvent.h: LEvent, an auto-reset event shared by counted pointer between the code that
// signals it and the worker thread that waits on it (LEventGatedThreader).
//
// Each Set lets one wait through; signals are not counted, so several Sets before the waiter
// comes back give it one pass. Any thread may signal, wait or release it.
#pragma once

#include "zq/base/Event.h"
#include "zq/base/RefCountedObject.h"

namespace ZQ {

class LEvent : public Event, public virtual LRefCountedObject {
 public:
  // Auto-reset, not signalled.
  LEvent() : Event(true) {}
};

}  // namespace ZQ
