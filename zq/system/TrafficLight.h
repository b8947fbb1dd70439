// TrafficLight.h: a manual-reset event: a gate that stays open from Set until Reset.
//
// A thread object signals its finished gate with one: set while the thread's body is not
// running, so any number of waiters, and IsSet, see it open without consuming it.
#pragma once

#include "zq/base/Event.h"

namespace ZQ {

class TrafficLight : public Event {
 public:
  // Closed (not signalled).
  TrafficLight() : Event(false) {}
};

}  // namespace ZQ
