// asio_host.cpp: the ASIO driver under the ASIO host on the whole stack (the package
// installed, the driver up through Plug and Play, the controller's loopback), two figures:
//
// 1. Round trip beyond two buffers, at 44100 Hz and 64 frames, in virtual time (exact, the
//    same on every machine), at each callback delay from the default 3 ms down to 0. Beside
//    each, the parts the driver's figures are made of: the callback delay in packets (how far
//    ahead of the device clients write), the packet in flight, and the ring's lead beyond
//    them; their sum is the reference the measure is compared with (ratio 1: nothing else is
//    on the path).
// 2. bufferSwitch lateness at 64 frames on the real clock (the stack's threads in the ranks
//    of the platform's real-time rule where allowed), beside a bare real-time thread waking
//    on the same period in the same run (the ASIO host's own reference thread): p50, p99 and
//    p99.9 in microseconds and the ratio of the p99.9s. This machine's scheduler stalls every
//    thread now and then; the bare thread shows by how much. The run is the ASIO host's
//    real-time run: any frame lost fails it here as it fails the host, with the gaps put
//    down to what explains them.
// Run it from a Release build: bench_asio_host [--benchmark_min_time=...] (seconds of the
// real-time run: ASIO_BENCH_SECONDS, default 10).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/registry/MachineState.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/session/DriverHost.h"

namespace {

constexpr int32_t kFrames = 64;
constexpr double kRate = 44100;

struct RoundTripRow {
  uint32_t delayMs = 0;
  int64_t roundTrip = -1;
  int32_t reported = 0;
  int64_t beyond = -1;        // round trip - 2 x buffer
  int64_t delayFrames = 0;    // callback delay in packets
  int64_t packetFrames = 0;   // the packet in flight
  int64_t leadFrames = 0;     // the rest of the lead, as the driver reports it
};
std::vector<RoundTripRow> g_rows;

struct LatenessRow {
  asiohost::LoopbackReport report;
};
std::unique_ptr<LatenessRow> g_lateness;

// One short loopback run at `delayMs`, in virtual time.
RoundTripRow MeasureRoundTrip(uint32_t delayMs) {
  RoundTripRow row;
  row.delayMs = delayMs;
  std::string error;
  auto store = registry::ScopedTemporaryStore::Create(&error);
  if (!store || demo::PrepareRegistry() != registry::Status::Ok) return row;
  kernel::ScopedVirtualTime time;
  {
    asiohost::HostStack stack(ASIOHOST_PACKAGE_FOLDER);
    if (!stack.Ready()) return row;
    stack.SetCallbackDelay(delayMs);
    asiohost::LoadedDriver loaded = asiohost::LoadDriver(asiohost::ListDrivers().at(0));
    if (loaded.driver == nullptr) return row;
    asiohost::LoopbackOptions options;
    options.rate = kRate;
    options.frames = kFrames;
    options.switchesPerCycle = 200;
    const asiohost::LoopbackReport report = asiohost::RunLoopback(*loaded.driver, options);
    (void)asiohost::Unload(loaded);
    if (!report.roundTrips.empty()) row.roundTrip = report.roundTrips[0];
    row.reported = report.inputLatency + report.outputLatency;
    row.beyond = row.roundTrip < 0 ? -1 : row.roundTrip - 2 * kFrames;
    // The packet-frame value the driver plans with: the rate's whole frames a millisecond
    // and two more (46 frames at 44100 Hz).
    row.packetFrames = int64_t(kRate) / 1000 + 2;
    row.delayFrames = int64_t(delayMs) * row.packetFrames;
    row.leadFrames = row.reported - 2 * kFrames - row.delayFrames - row.packetFrames;
  }
  kernel::Executive::RunUntilIdle();
  return row;
}

void BM_RoundTripBeyondTwoBuffers(benchmark::State& state) {
  const uint32_t delayMs = uint32_t(state.range(0));
  RoundTripRow row;
  for (auto _ : state) row = MeasureRoundTrip(delayMs);
  state.counters["round_trip"] = double(row.roundTrip);
  state.counters["beyond_2x_buffer"] = double(row.beyond);
  state.counters["delay_frames"] = double(row.delayFrames);
  state.counters["packet_frames"] = double(row.packetFrames);
  state.counters["lead_frames"] = double(row.leadFrames);
  state.counters["ratio_to_parts"] =
      row.reported > 2 * kFrames ? double(row.beyond) / double(row.reported - 2 * kFrames) : 0.0;
  g_rows.push_back(row);
}
BENCHMARK(BM_RoundTripBeyondTwoBuffers)->Arg(3)->Arg(2)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SwitchLatenessBesideABareThread(benchmark::State& state) {
  const char* secondsText = std::getenv("ASIO_BENCH_SECONDS");
  const double seconds = secondsText != nullptr ? std::atof(secondsText) : 10.0;
  auto row = std::make_unique<LatenessRow>();
  for (auto _ : state) {
    std::string error;
    auto store = registry::ScopedTemporaryStore::Create(&error);
    if (!store || demo::PrepareRegistry() != registry::Status::Ok) {
      state.SkipWithError("no registry");
      return;
    }
    kernel::RealTimeOptions realTimeOptions;
    realTimeOptions.hostStall = asiohost::StallThreshold(kFrames, kRate);
    kernel::ScopedRealTime time(realTimeOptions);
    asiohost::HostStack stack(ASIOHOST_PACKAGE_FOLDER);
    if (!stack.Ready()) {
      state.SkipWithError("the stack did not come up");
      return;
    }
    asiohost::LoadedDriver loaded = asiohost::LoadDriver(asiohost::ListDrivers().at(0));
    if (loaded.driver == nullptr) {
      state.SkipWithError("the driver did not load");
      return;
    }
    asiohost::LoopbackOptions options;
    options.rate = kRate;
    options.frames = kFrames;
    options.switchesPerCycle = uint64_t(seconds * kRate / kFrames);
    options.realTime = true;
    row->report = asiohost::RunLoopback(*loaded.driver, options);
    (void)asiohost::Unload(loaded);
  }
  const asiohost::LoopbackReport& r = row->report;
  state.counters["switches"] = double(r.switches);
  state.counters["asio_p50_us"] = r.latenessP50Us;
  state.counters["asio_p99_us"] = r.latenessP99Us;
  state.counters["asio_p999_us"] = r.latenessP999Us;
  state.counters["bare_p50_us"] = r.bareP50Us;
  state.counters["bare_p99_us"] = r.bareP99Us;
  state.counters["bare_p999_us"] = r.bareP999Us;
  state.counters["ratio_p999"] = r.bareP999Us > 0 ? r.latenessP999Us / r.bareP999Us : 0.0;
  state.counters["past_frame_p999_us"] = r.frameLatenessP999Us;
  state.counters["past_frame_ratio_p999"] = r.bareP999Us > 0 ? r.frameLatenessP999Us / r.bareP999Us : 0.0;
  state.counters["gap_frames"] = double(r.gapFrames);
  if (!r.failure.empty()) state.SkipWithError(r.failure.c_str());
  g_lateness = std::move(row);
}
BENCHMARK(BM_SwitchLatenessBesideABareThread)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintSummary() {
  std::printf("\nRound trip beyond two 64-frame buffers at 44100 Hz (virtual time)\n");
  std::printf("  delay  measured  beyond 2x  = delay  + packet + lead   reported  ratio\n");
  for (const RoundTripRow& row : g_rows) {
    const int64_t parts = row.delayFrames + row.packetFrames + row.leadFrames;
    std::printf("  %u ms   %6lld    %6lld     %5lld  + %4lld   + %4lld    %6d   %.3f\n", row.delayMs,
                (long long)row.roundTrip, (long long)row.beyond, (long long)row.delayFrames,
                (long long)row.packetFrames, (long long)row.leadFrames, row.reported,
                parts > 0 ? double(row.beyond) / double(parts) : 0.0);
  }
  if (g_lateness) {
    const asiohost::LoopbackReport& r = g_lateness->report;
    std::printf("\nbufferSwitch lateness at 64 frames (real time, %llu switches): %s\n",
                (unsigned long long)r.switches, r.failure.empty() ? "passed, no audio lost" : r.failure.c_str());
    std::printf("  streaming thread  p50 %8.1f us  p99 %8.1f us  p99.9 %8.1f us  max %8.1f us\n", r.latenessP50Us,
                r.latenessP99Us, r.latenessP999Us, r.latenessMaxUs);
    std::printf("  past bus frame    p50 %8.1f us  p99 %8.1f us  p99.9 %8.1f us  max %8.1f us\n",
                r.frameLatenessP50Us, r.frameLatenessP99Us, r.frameLatenessP999Us, r.frameLatenessMaxUs);
    std::printf("  bare thread       p50 %8.1f us  p99 %8.1f us  p99.9 %8.1f us  max %8.1f us  (%s, %llu stalls)\n",
                r.bareP50Us, r.bareP99Us, r.bareP999Us, r.bareMaxUs,
                r.bareRealTime ? "SCHED_FIFO" : "ordinary priority", (unsigned long long)r.bareStalls);
    std::printf("  ratio of the p99.9s: %.2f; past the bus frame: %.2f\n",
                r.bareP999Us > 0 ? r.latenessP999Us / r.bareP999Us : 0.0,
                r.bareP999Us > 0 ? r.frameLatenessP999Us / r.bareP999Us : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  // As the ASIO host: a real-time run that lost or changed audio fails.
  return g_lateness && !g_lateness->report.failure.empty() ? 1 : 0;
}
