// Benchmark of the rectangle region: building a region from 500 random rectangles (each
// union cuts what it covers out of the region) and normalizing it, and normalizing the same
// rectangles copied in as they are (overlapping), against the reference of
// painting the same rectangles into a bitmap of the same area, in the same run. After the run
// a summary gives the ratio reference / region (below 1.00x: the region is slower).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/RunTimes.h"
#include "zq/system/Region.h"

namespace {

constexpr int kRects = 500;
constexpr int kSide = 1024;

struct Box {
  int32_t left, top, right, bottom;
};

const std::vector<Box>& Boxes() {
  static const std::vector<Box> boxes = [] {
    std::mt19937 random(500);
    std::uniform_int_distribution<int> position(0, kSide - 1), size(8, 160);
    std::vector<Box> out;
    for (int i = 0; i < kRects; ++i) {
      const int x = position(random), y = position(random);
      out.push_back({x, y, std::min(kSide, x + size(random)), std::min(kSide, y + size(random))});
    }
    return out;
  }();
  return boxes;
}

void RegionNormalize(benchmark::State& state) {
  size_t rects = 0;
  for (auto _ : state) {
    ZQ::Region region;
    for (const Box& b : Boxes()) region.Union(b.left, b.top, b.right, b.bottom);
    region.Normalize();
    rects = region.GetRectCount();
    benchmark::DoNotOptimize(region.First());
  }
  state.counters["rects"] = double(rects);
}

// Normalize alone, of the 500 rectangles as they are (overlapping), copied in first.
void RegionNormalizeOverlapping(benchmark::State& state) {
  ZQ::Region source;
  for (const Box& b : Boxes()) {
    ZQ::Region one;
    one.Union(b.left, b.top, b.right, b.bottom);
    source.AppendRects(one);
  }
  size_t rects = 0;
  for (auto _ : state) {
    ZQ::Region region;
    region.AppendRects(source);
    region.Normalize();
    rects = region.GetRectCount();
    benchmark::DoNotOptimize(region.First());
  }
  state.counters["rects"] = double(rects);
}

void BitmapUnion(benchmark::State& state) {
  std::vector<uint8_t> cells(size_t(kSide) * kSide);
  for (auto _ : state) {
    std::memset(cells.data(), 0, cells.size());
    for (const Box& b : Boxes()) {
      for (int y = b.top; y < b.bottom; ++y) std::memset(&cells[size_t(y) * kSide + b.left], 1, size_t(b.right - b.left));
    }
    benchmark::DoNotOptimize(cells.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("region/union_and_normalize_500", RegionNormalize)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("region/normalize_500_overlapping", RegionNormalizeOverlapping)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("region/bitmap_union_500", BitmapUnion)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double region = reporter.Seconds("region/union_and_normalize_500");
  const double normalize = reporter.Seconds("region/normalize_500_overlapping");
  const double bitmap = reporter.Seconds("region/bitmap_union_500");
  if (region > 0 && normalize > 0 && bitmap > 0) {
    std::printf("\n%d rectangles in %dx%d: region union and normalize %.1f us, bitmap union %.1f us\n", kRects,
                kSide, kSide, region * 1e6, bitmap * 1e6);
    std::printf("normalize alone (500 overlapping rectangles) %.1f us\n", normalize * 1e6);
    std::printf("bitmap/region %s, bitmap/normalize %s (bitmap union time / region time; below 1.00x: "
                "the region is slower)\n",
                bench::RunTimeReporter::Ratio(bitmap, region).c_str(),
                bench::RunTimeReporter::Ratio(bitmap, normalize).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
