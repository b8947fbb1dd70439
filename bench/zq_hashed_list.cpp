// Benchmarks of the framework's hashed list beside std::unordered_map with the same keys, in
// the same run: looking every key up in a filled list, and filling a new list (insert).
//
// Two key shapes, as the framework files them: glyph ids (consecutive integers, bucket = the
// low byte) and object handles (addresses 48 bytes apart, bucket = bits 4 to 11). The list
// keeps 256 buckets whatever it holds, so its scans grow with the count (n / 256 pairs a
// bucket), while the map rehashes; filling pays for one counted pair and one exact-fit bucket
// resize per key, and for the list's 256 empty buckets. After the run a summary gives each
// pair's ratio: reference time / our time (above 1.00x: faster than std::unordered_map).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/RunTimes.h"
#include "zq/base/HashedList.h"

namespace {

template <class K>
struct Item {
  K key;
  int32_t value;
};

template <class K>
K KeyOf(const Item<K>& item) {
  return item.key;
}

struct GlyphShape {
  using Key = int32_t;
  using List = ZQ::HashedList<Item<Key>, Key, &KeyOf<Key>, 8, &ZQ::GetBits<8, 0, Key>>;
  static constexpr const char* kName = "glyph";
  static std::vector<Key> Keys(size_t n) {
    std::vector<Key> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(Key(32 + i));
    return keys;
  }
};

struct HandleShape {
  using Key = uintptr_t;
  using List = ZQ::HashedList<Item<Key>, Key, &KeyOf<Key>, 8, &ZQ::GetBits<8, 4, Key>>;
  static constexpr const char* kName = "handle";
  static std::vector<Key> Keys(size_t n) {
    std::vector<Key> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(Key(0x7F3A12340000ull + 48 * i));
    return keys;
  }
};

constexpr int64_t kCounts[] = {64, 256, 1024, 4096};

template <class Shape>
void ListLookup(benchmark::State& state, int64_t count) {
  const std::vector<typename Shape::Key> keys = Shape::Keys(size_t(count));
  typename Shape::List list;
  for (const auto key : keys) list.Add({key, int32_t(key)});
  for (auto _ : state) {
    for (const auto key : keys) benchmark::DoNotOptimize(list.Find(key, nullptr));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

template <class Shape>
void MapLookup(benchmark::State& state, int64_t count) {
  const std::vector<typename Shape::Key> keys = Shape::Keys(size_t(count));
  std::unordered_map<typename Shape::Key, Item<typename Shape::Key>> map;
  for (const auto key : keys) map[key] = {key, int32_t(key)};
  for (auto _ : state) {
    for (const auto key : keys) benchmark::DoNotOptimize(map.find(key));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

template <class Shape>
void ListInsert(benchmark::State& state, int64_t count) {
  const std::vector<typename Shape::Key> keys = Shape::Keys(size_t(count));
  for (auto _ : state) {
    typename Shape::List list;
    for (const auto key : keys) list.Add({key, int32_t(key)});
    benchmark::DoNotOptimize(list.GetCount());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

template <class Shape>
void MapInsert(benchmark::State& state, int64_t count) {
  const std::vector<typename Shape::Key> keys = Shape::Keys(size_t(count));
  for (auto _ : state) {
    std::unordered_map<typename Shape::Key, Item<typename Shape::Key>> map;
    for (const auto key : keys) map.emplace(key, Item<typename Shape::Key>{key, int32_t(key)});
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

std::string Name(const char* shape, const char* operation, const char* who, int64_t count) {
  return std::string(shape) + "/" + operation + "/" + who + "/" + std::to_string(count);
}

template <class Shape>
void Register() {
  for (const int64_t n : kCounts) {
    benchmark::RegisterBenchmark(Name(Shape::kName, "lookup", "list", n).c_str(),
                                 ListLookup<Shape>, n);
    benchmark::RegisterBenchmark(Name(Shape::kName, "lookup", "map", n).c_str(),
                                 MapLookup<Shape>, n);
    benchmark::RegisterBenchmark(Name(Shape::kName, "insert", "list", n).c_str(),
                                 ListInsert<Shape>, n);
    benchmark::RegisterBenchmark(Name(Shape::kName, "insert", "map", n).c_str(),
                                 MapInsert<Shape>, n);
  }
}

void PrintSummary(const bench::RunTimeReporter& times) {
  std::printf("\n%-8s %-8s %6s %12s %12s %10s\n", "keys", "work", "count", "list ns/key",
              "map ns/key", "map/list");
  for (const char* shape : {GlyphShape::kName, HandleShape::kName}) {
    for (const char* operation : {"lookup", "insert"}) {
      for (const int64_t n : kCounts) {
        const double list = times.Seconds(Name(shape, operation, "list", n));
        const double map = times.Seconds(Name(shape, operation, "map", n));
        if (list <= 0 || map <= 0) continue;
        std::printf("%-8s %-8s %6lld %12.2f %12.2f %10s\n", shape, operation,
                    static_cast<long long>(n), list * 1e9 / double(n), map * 1e9 / double(n),
                    bench::RunTimeReporter::Ratio(map, list).c_str());
      }
    }
  }
  std::printf("map/list: std::unordered_map time / hashed list time (above 1.00x: the list is "
              "faster).\n");
}

}  // namespace

int main(int argc, char** argv) {
  Register<GlyphShape>();
  Register<HandleShape>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
