// Soak.h: a long session of the streaming engine on the simulated product controller, with
// faults on the bus, and the report of what they cost.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/session/RampCheck.h"
#include "tools/session/StreamTimeline.h"

namespace demo {

struct SoakPlan {
  uint64_t durationMs = 60 * 60 * 1000;
  uint64_t faultEveryMs = 3 * 60 * 1000;  // 0: no faults
  int64_t driftPpb = 50'000;              // the device clock runs 50 ppm fast
  uint64_t stepMs = 1000;                 // how often the figures are sampled
  // Called after every step with the milliseconds done (for a progress line).
  std::function<void(uint64_t)> progress;
  // Asked before every step; true ends the session there (durationMs then tells how far it
  // got).
  std::function<bool()> stop;
};

struct SoakReport {
  uint64_t durationMs = 0;  // as planned, or less when stopped early
  uint32_t faultsInjected = 0;
  uint32_t faultsThatRestart = 0;  // stream errors the faults were made to cause
  uint64_t streamErrors = 0;
  uint64_t captureRestarts = 0;
  RampCheck::Figures capture;
  RampCheck::Figures render;
  StreamTimeline::Figures stream;  // when the capture stream was down
  uint64_t framesRendered = 0;
  // The render client's lead (frames rendered but not yet played) varies within a stretch of
  // uninterrupted streaming by at most this much; a restart starts a new stretch.
  int64_t renderLeadSpread = 0;
  int64_t renderLeadMin = INT64_MAX;  // over the whole session
  int64_t renderLeadMax = INT64_MIN;
  uint32_t callbackDelayMin = UINT32_MAX;
  uint32_t callbackDelayMax = 0;
  uint32_t latencyChanges = 0;    // steps at which the engine's latency figures changed
  uint32_t lateFaults = 0;        // faults that make completions late (the delay may grow)
  uint32_t latencyFirst = 0, latencySecond = 0;  // the engine's figures at the end
  uint64_t midiSent = 0;        // LED messages written
  uint64_t midiDelivered = 0;   // of them, seen by the device
  uint64_t midiReceived = 0;    // controller messages read
  uint64_t midiFromDevice = 0;  // controller messages the device sent
  size_t poolBlocksLeft = 0;    // driver pool blocks still live after the session closed
  std::string poolReport;
};

// One long session in the current time mode: both audio clients stream, the controller's
// clock drifts, LED messages go out and fader moves come in all along, and every faultEveryMs
// a fault is scripted on the bus (a late completion or a request completed inside its own
// submission, each of which must restart streaming, or lost and empty capture packets, which
// must only cost their frames).
SoakReport RunSoak(const SoakPlan& plan);

}  // namespace demo
