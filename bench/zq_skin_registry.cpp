// Benchmarks of the skin model's registries beside std::map with the same keys, in the same
// run: creating N registered visual parts (anonymous colorizer fills of N sizes: the sorted
// registry is searched by halving and the new part inserted at its place) and releasing them
// all in a shuffled order (each last release searches the registry linearly from its first
// element for the part, then removes the slot). The reference files a payload of the same
// keys in a std::map and erases them in the same order. After the run a summary gives the
// time per object and the ratio reference / registry (below 1.00x: the registry is slower)
// for 1,000, 10,000 and 100,000 objects, which shows how the registry grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/RunTimes.h"
#include "zq/skin/VisualPartDescriptor.h"

namespace {

using ZQ::LColorizer;
using ZQ::LVisualPartDescriptor;
using ZQ::RCPtr;

constexpr int64_t kCounts[] = {1000, 10000, 100000};

std::vector<size_t> ReleaseOrder(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(12345));
  return order;
}

void Registry(benchmark::State& state, int64_t count) {
  const std::vector<size_t> order = ReleaseOrder(size_t(count));
  const RCPtr<LColorizer> fill =
      LColorizer::Create(ZQ::ColorF(0.2f, 0.4f, 0.6f, 1), LColorizer::kSolid, {}, {}, {});
  std::vector<RCPtr<LVisualPartDescriptor>> held(static_cast<size_t>(count));
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) {
      held[size_t(i)] = LVisualPartDescriptor::CreateColorizerPart(
          fill, {int32_t(i % 1000) + 1, int32_t(i / 1000) + 1}, 0, 1.0f, {});
    }
    for (const size_t i : order) held[i] = nullptr;
    if (LVisualPartDescriptor::GetRegistry().GetCount() != 0) state.SkipWithError("left over");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// The same keys (the part's size) and a payload of the part's size, in a std::map.
struct Payload {
  unsigned char bytes[sizeof(LVisualPartDescriptor)];
};

void Map(benchmark::State& state, int64_t count) {
  const std::vector<size_t> order = ReleaseOrder(size_t(count));
  std::vector<std::pair<int32_t, int32_t>> keys(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    keys[size_t(i)] = {int32_t(i % 1000) + 1, int32_t(i / 1000) + 1};
  }
  for (auto _ : state) {
    std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Payload>> map;
    for (const auto& key : keys) {
      auto found = map.find(key);
      if (found == map.end()) map.emplace(key, std::make_unique<Payload>());
    }
    for (const size_t i : order) map.erase(keys[i]);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// The largest count runs once (it takes seconds); the library then adds the iteration count
// to the name.
constexpr int64_t kOnce = 100000;

std::string Name(const char* who, int64_t count) {
  return std::string("create_release/") + who + "/" + std::to_string(count);
}

std::string ReportedName(const char* who, int64_t count) {
  return Name(who, count) + (count >= kOnce ? "/iterations:1" : "");
}

}  // namespace

int main(int argc, char** argv) {
  for (const int64_t n : kCounts) {
    auto* registry = benchmark::RegisterBenchmark(Name("registry", n).c_str(), Registry, n);
    auto* map = benchmark::RegisterBenchmark(Name("map", n).c_str(), Map, n);
    if (n >= kOnce) {
      registry->Iterations(1);
      map->Iterations(1);
    }
    registry->Unit(benchmark::kMillisecond);
    map->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%8s %16s %16s %10s\n", "objects", "registry ns/obj", "map ns/obj", "map/registry");
  for (const int64_t n : kCounts) {
    const double registry = reporter.Seconds(ReportedName("registry", n));
    const double map = reporter.Seconds(ReportedName("map", n));
    if (registry <= 0 || map <= 0) continue;
    std::printf("%8lld %16.1f %16.1f %10s\n", static_cast<long long>(n), registry * 1e9 / double(n),
                map * 1e9 / double(n), bench::RunTimeReporter::Ratio(map, registry).c_str());
  }
  std::printf(
      "map/registry: std::map time / registry time for creating and releasing every "
      "object (below 1.00x: the registry is slower).\n");
  benchmark::Shutdown();
  return 0;
}
