// kernel_executive_stats.cpp: cost of one Executive::Stats() copy, which holds the dispatcher
// lock (every wait, set and DPC takes it) while it copies the statistics (about 90 KB of stall
// and long-routine records), then puts the records oldest first with the lock given back.
// Three states: records empty, full with the ring's oldest slot at 0 (nothing to rotate), and
// full with the oldest slot in the middle (the whole rotation). The kernel host daemon makes
// at most one such copy per 250 ms for its clients (RecordsPacer).
// Run it from a Release build: bench_kernel_executive_stats.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/kernel/Executive.h"

namespace {

using kernel::Executive;
using kernel::ExecutiveStats;

// Records `count` stalls and as many long routines, 10 ms apart, each 5 ms long.
void Record(size_t count) {
  constexpr uint64_t kMs = 10'000;
  for (size_t i = 0; i < count; ++i) {
    Executive::NoteHostStallForTest(i * 10 * kMs, i * 10 * kMs + 5 * kMs);
    Executive::NoteLongRoutineForTest(i * 10 * kMs, i * 10 * kMs + 5 * kMs, 5 * kMs);
  }
}

void StatsCopy(benchmark::State& state) {
  kernel::ScopedVirtualTime time;
  Record(size_t(state.range(0)));
  auto stats = std::make_unique<ExecutiveStats>();
  for (auto _ : state) {
    *stats = Executive::Stats();
    benchmark::DoNotOptimize(stats->stallRecords[0].begin);
  }
}

}  // namespace

// Empty; full, oldest slot 0 (exactly the records' room); full, the oldest slot half-way.
BENCHMARK(StatsCopy)
    ->Arg(0)
    ->Arg(ExecutiveStats::kStallRecords)
    ->Arg(ExecutiveStats::kStallRecords + ExecutiveStats::kStallRecords / 2)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
