// DemoSession.h: the demonstration's two sessions and their reports.
//
// The audio session plugs the product's DJ controller into the simulated bus, under the
// driver's device model and streaming engine, in real time or on the virtual clock: a client
// renders a counting test signal, the controller loops it back, a capture client checks every
// frame; the round trip is measured every 250 ms beside the latencies the engine reported for
// the stream that carried it, and a measurement that differs fails the session; MIDI goes
// both ways; the registry shows what the driver keeps. No fault is injected, so any audio
// lost fails the session, with the time the stream was down and when.
//
// The soak runs a long session in virtual time with the controller's clock drifting and
// faults scripted on the bus, and fails when audio was lost beyond what the faults explain.
//
// Each ends with one line that says whether it passed and, when not, why; either can be
// stopped early (Ctrl-C), and then stops the device, checks the pool and reports the session
// so far.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "tools/demo/DemoArguments.h"
#include "tools/session/RoundTripLog.h"

namespace demo {

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;  // audio lost, or a check failed
inline constexpr int kExitUsage = 2;   // a bad argument or an unusable folder
inline constexpr int kExitInterrupted = 130;

struct DemoControl {
  std::FILE* out = stdout;
  const std::atomic<bool>* stop = nullptr;  // set to end the session early
};

int RunAudioSession(const DemoArguments& arguments, const DemoControl& control);
int RunSoakSession(const DemoArguments& arguments, const DemoControl& control);

// The audio session's round trip lines: the trips measured, the latencies the engine reported
// for them and every change of those, and whether each measurement equalled the figures
// reported for its stream; `now`, what the engine reports at the end, stands in when nothing
// was measured. Returns why the session fails when a measurement differs, else empty.
std::string PrintRoundTrip(std::FILE* out, const RoundTripLog& log, const Latencies& now);

}  // namespace demo
