// restart.cpp: what a restart of the stream costs, in virtual time (exact, the same in every
// run). The engine session of the demonstration streams the product controller's ramps for a
// second; then the bus holds the capture completions of one frame back for N ms (the
// schedule is lost, as after a stall of the thread that runs the bus's frames), the engine
// restarts the stream, and the capture client's ramp jumps over what the restart missed.
// The reference in the same run is the stall itself: the frames the device captured while
// the completions were held. The figures: frames skipped, the stall's frames, the restart's
// own cost beyond the stall (ms), and the ratio skipped / stall. With a hold, the restart's
// sender is also held that long inside its first capture submission (as when its thread is
// preempted there), past the frames of the first requests after it. Run it from a Release
// build: bench_restart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/registry/MachineState.h"
#include "tools/session/DriverHost.h"
#include "tools/session/EngineSession.h"

namespace {

constexpr double kFramesPerMs = 44.1;

struct Row {
  int64_t stallMs = 0;
  int64_t holdMs = 0;
  uint64_t skipped = 0;
  uint64_t restarts = 0;
  uint64_t streamErrors = 0;
};
std::vector<Row> g_rows;

void BM_RestartAfterAStall(benchmark::State& state) {
  Row row;
  row.stallMs = state.range(0);
  row.holdMs = state.range(1);
  for (auto _ : state) {
    std::string error;
    auto store = registry::ScopedTemporaryStore::Create(&error);
    if (!store || demo::PrepareRegistry() != registry::Status::Ok) {
      state.SkipWithError("no registry");
      return;
    }
    kernel::ScopedVirtualTime time;
    demo::EngineSession session;
    if (session.Start() != STATUS_SUCCESS || !session.OpenAudio()) {
      state.SkipWithError("the session did not start");
      return;
    }
    demo::Wait(1000);
    usb::Fault fault{usb::FaultKind::LateCompletion, session.Frame() + 100};
    fault.endpoint = demo::product::kCaptureEndpoint;
    fault.value = int32_t(row.stallMs);
    fault.times = 1;
    usb::Fault hold{usb::FaultKind::HoldSubmitter, fault.frame};
    hold.frames = 1000;
    hold.endpoint = demo::product::kCaptureEndpoint;
    hold.value = int32_t(row.holdMs);
    hold.times = 1;
    if (!session.Pdo().Controller().AddFault(fault) ||
        (row.holdMs != 0 && !session.Pdo().Controller().AddFault(hold))) {
      state.SkipWithError("the fault was refused");
      return;
    }
    demo::Wait(2000);
    row.skipped = session.Capture().Check().Get().skippedFrames;
    row.restarts = session.Capture().Restarts();
    row.streamErrors = session.Engine().GetStatistics().streamErrors;
    session.CloseAudio();
    demo::Wait(500);
  }
  const double stallFrames = double(row.stallMs) * kFramesPerMs;
  state.counters["skipped_frames"] = double(row.skipped);
  state.counters["stall_frames"] = stallFrames;
  state.counters["cost_beyond_stall_ms"] = (double(row.skipped) - stallFrames) / kFramesPerMs;
  state.counters["ratio_to_stall"] = stallFrames > 0 ? double(row.skipped) / stallFrames : 0.0;
  state.counters["stream_errors"] = double(row.streamErrors);
  g_rows.push_back(row);
}
BENCHMARK(BM_RestartAfterAStall)
    ->ArgsProduct({{10, 30, 100}, {0, 20}})
    ->ArgNames({"stall_ms", "hold_ms"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nRestart of the stream after the capture completions were held back (virtual time)\n");
  std::printf(
      "  stall   hold    frames skipped   the stall's frames   beyond the stall   ratio   stream "
      "errors\n");
  for (const Row& r : g_rows) {
    const double stallFrames = double(r.stallMs) * kFramesPerMs;
    std::printf("  %3lld ms  %2lld ms  %14llu   %18.0f   %13.1f ms   %5.2f   %llu\n",
                (long long)r.stallMs, (long long)r.holdMs, (unsigned long long)r.skipped,
                stallFrames, (double(r.skipped) - stallFrames) / kFramesPerMs,
                stallFrames > 0 ? double(r.skipped) / stallFrames : 0.0,
                (unsigned long long)r.streamErrors);
  }
  benchmark::Shutdown();
  return 0;
}
