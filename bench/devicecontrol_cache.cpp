// Benchmarks of the parameter cache beside a reference doing the same work in the same run: a
// std::mutex over a vector of VariantBase values, which copies a value's bytes in and out as a
// cache of plain values does. The cache shares contents instead (a read hands out a counted
// handle) under its fast mutex. Two operations on the rate list of parameter 5 (two indexes
// and six rates), from one thread and from two at once (the user-interface thread reading
// while the communication worker stores, as in the program):
//   read   a whole slot's value
//   write  a new value into the slot (alternating between two lists, so every write changes it)
// After the run a summary gives each pair's ratio: reference time / cache time (above 1.00x:
// the cache is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "devicecontrol/LParamCache.h"
#include "zq/base/VariantBase.h"

namespace {

constexpr uint32_t kSlot = 3;  // the rate list's slot (id 5, offset 3 past the first id 2)

ZQ::VariantFast RateList(double first) {
  std::vector<ZQ::VariantFast> items{ZQ::VariantFast(int32_t(0)), ZQ::VariantFast(int32_t(-1))};
  for (int i = 0; i < 6; ++i) items.emplace_back().SetDouble(first + 1000.0 * i);
  ZQ::VariantFast list;
  list.SetArray(items.data(), uint32_t(items.size()));
  return list;
}

ZQ::VariantBase Plain(const ZQ::VariantFast& value) {
  ZQ::VariantBase plain;
  value.CopyTo(plain);
  return plain;
}

// The reference: values copied in and out under a standard mutex.
class PlainCache {
 public:
  PlainCache() : m_slots(12) {}
  void Set(uint32_t index, const ZQ::VariantBase& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_slots[index].IsEqual(value)) m_slots[index] = value;
  }
  void Get(uint32_t index, ZQ::VariantBase& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    out = m_slots[index];
  }

 private:
  std::mutex m_lock;
  std::vector<ZQ::VariantBase> m_slots;
};

ZQ::LParamCache* g_cache = nullptr;
PlainCache* g_plain = nullptr;

void Setup(const benchmark::State&) {
  g_cache = new ZQ::LParamCache;
  g_plain = new PlainCache;
  g_cache->SetValue(ZQ::LParamCache::MakeKey(kSlot), RateList(44100.0), false);
  g_plain->Set(kSlot, Plain(RateList(44100.0)));
}

void Teardown(const benchmark::State&) {
  delete g_cache;
  delete g_plain;
  g_cache = nullptr;
  g_plain = nullptr;
}

void CacheRead(benchmark::State& state) {
  const ZQ::ParamDescriptorEx key = ZQ::LParamCache::MakeKey(kSlot);
  ZQ::VariantFast out;
  for (auto _ : state) {
    g_cache->GetValue(key, out);
    benchmark::DoNotOptimize(out);
  }
}

void PlainRead(benchmark::State& state) {
  ZQ::VariantBase out;
  for (auto _ : state) {
    g_plain->Get(kSlot, out);
    benchmark::DoNotOptimize(out);
  }
}

void CacheWrite(benchmark::State& state) {
  const ZQ::ParamDescriptorEx key = ZQ::LParamCache::MakeKey(kSlot);
  const ZQ::VariantFast values[] = {RateList(44100.0), RateList(48000.0)};
  size_t i = 0;
  for (auto _ : state) g_cache->SetValue(key, values[++i & 1], true);
}

void PlainWrite(benchmark::State& state) {
  const ZQ::VariantBase values[] = {Plain(RateList(44100.0)), Plain(RateList(48000.0))};
  size_t i = 0;
  for (auto _ : state) g_plain->Set(kSlot, values[++i & 1]);
}

const char* const kOperations[] = {"read", "write"};
const int kThreads[] = {1, 2};

std::string Name(const char* operation, const char* who, int threads) {
  return std::string(operation) + "/" + who + "/real_time/threads:" + std::to_string(threads);
}

void Register() {
  for (const int threads : kThreads) {
    const auto add = [&](const char* operation, const char* who, void (*function)(benchmark::State&)) {
      benchmark::RegisterBenchmark((std::string(operation) + "/" + who).c_str(), function)
          ->Setup(Setup)
          ->Teardown(Teardown)
          ->Threads(threads)
          ->UseRealTime();
    };
    add("read", "cache", CacheRead);
    add("read", "plain", PlainRead);
    add("write", "cache", CacheWrite);
    add("write", "plain", PlainWrite);
  }
}

void PrintSummary(const bench::RunTimeReporter& times) {
  std::printf("\n%-6s %8s %14s %14s %12s\n", "work", "threads", "cache ns/op", "plain ns/op",
              "plain/cache");
  for (const char* operation : kOperations) {
    for (const int threads : kThreads) {
      const double cache = times.Seconds(Name(operation, "cache", threads));
      const double plain = times.Seconds(Name(operation, "plain", threads));
      if (cache <= 0 || plain <= 0) continue;
      std::printf("%-6s %8d %14.1f %14.1f %12s\n", operation, threads, cache * 1e9, plain * 1e9,
                  bench::RunTimeReporter::Ratio(plain, cache).c_str());
    }
  }
  std::printf("plain/cache: mutex-and-copy reference time / parameter cache time (above 1.00x: "
              "the cache is faster).\n");
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
