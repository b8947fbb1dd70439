// kernel_spin_lock.cpp: cost of one spin-lock acquisition and release with the lock-order,
// recursion and IRQL checks that every build runs, taken with no other lock held and
// nested under one, two and four locks of other classes. Each acquisition goes through
// SpinLockGuard (raise to DISPATCH_LEVEL, the order check against the locks held, the
// exchange, the held-list push; then the pop, the release and the lower). Each iteration is
// a round of 1000 acquisitions; the times printed after the run are per acquisition.
// Beside it, the reference: the same exclusion with no checks at all, one compare-exchange
// to take a flag and one store to give it back, nested the same way. The ratio (checked /
// bare) is what the checks cost over the least a lock can cost.
// Instruction counts are the figure to compare between builds (callgrind over this program
// with --toggle-collect='*CheckedRound*', divided by the acquisitions); the times are noise
// on a loaded host.
// Run it from a Release build: bench_kernel_spin_lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "platform/kernel/Irql.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/ThreadAnnotations.h"

namespace {

// One class per lock, as the driver's nested locks are.
kernel::SpinLock g_outer[4] = {kernel::SpinLock("bench.outer.0"), kernel::SpinLock("bench.outer.1"),
                               kernel::SpinLock("bench.outer.2"), kernel::SpinLock("bench.outer.3")};
kernel::SpinLock g_inner("bench.inner");

class BareLock {
 public:
  void Lock() {
    bool expected = false;
    while (!m_taken.compare_exchange_weak(expected, true, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
      expected = false;
    }
  }
  void Unlock() { m_taken.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_taken{false};
};
BareLock g_bareOuter[4];
BareLock g_bareInner;

// One round: kRound acquisitions and releases, out of line so that a profiler can count
// instructions per acquisition (callgrind --toggle-collect='*Round*').
constexpr int kRound = 1000;

[[gnu::noinline]] void CheckedRound() {
  for (int i = 0; i < kRound; ++i) {
    kernel::SpinLockGuard guard(g_inner);
    benchmark::ClobberMemory();
  }
}

[[gnu::noinline]] void BareRound() {
  for (int i = 0; i < kRound; ++i) {
    g_bareInner.Lock();
    benchmark::ClobberMemory();
    g_bareInner.Unlock();
  }
}

// Holds a varying number of outer locks, which the analysis cannot follow.
void BM_CheckedSpinLock(benchmark::State& state) NO_THREAD_SAFETY_ANALYSIS {
  const int depth = int(state.range(0));
  const KIRQL old = depth > 0 ? g_outer[0].Acquire() : PASSIVE_LEVEL;
  for (int i = 1; i < depth; ++i) g_outer[i].AcquireAtDpcLevel();
  for (auto _ : state) CheckedRound();
  state.SetItemsProcessed(state.iterations() * kRound);
  for (int i = depth - 1; i >= 1; --i) g_outer[i].ReleaseFromDpcLevel();
  if (depth > 0) g_outer[0].Release(old);
}

void BM_BareSpinLock(benchmark::State& state) {
  const int depth = int(state.range(0));
  for (int i = 0; i < depth; ++i) g_bareOuter[i].Lock();
  for (auto _ : state) BareRound();
  state.SetItemsProcessed(state.iterations() * kRound);
  for (int i = depth - 1; i >= 0; --i) g_bareOuter[i].Unlock();
}

BENCHMARK(BM_CheckedSpinLock)->ArgName("held")->Arg(0)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_BareSpinLock)->ArgName("held")->Arg(0)->Arg(1)->Arg(2)->Arg(4);

// Prints the ratio checked / bare per nesting depth after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const size_t slash = name.find("held:");
      if (slash == std::string::npos) continue;
      const int depth = std::stoi(name.substr(slash + 5));
      const double ns = run.GetAdjustedCPUTime() / kRound;
      if (name.rfind("BM_CheckedSpinLock", 0) == 0) m_checked[depth] = ns;
      if (name.rfind("BM_BareSpinLock", 0) == 0) m_bare[depth] = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [depth, checked] : m_checked) {
      auto bare = m_bare.find(depth);
      if (bare == m_bare.end() || bare->second <= 0) continue;
      std::printf("spin lock, %d held: checked %.2f ns, bare %.2f ns of CPU time, ratio %.2f\n", depth,
                  checked, bare->second, checked / bare->second);
    }
  }

 private:
  std::map<int, double> m_checked, m_bare;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
