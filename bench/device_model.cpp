// device_model.cpp: what the device model costs its callers, on the simulated product
// controller in virtual time.
//   start:   the device context's life of the product device: creation, start, stop and
//            removal, on a registry synced to disk as the machine's is; beside it, the same
//            product without its media-category names (each start writes 90 registry
//            values): the ratio is their share. Then the start in one registry batch (as
//            the Plug and Play manager starts a device) and on a throwaway registry that is
//            not synced (as the tests' is), each against the first.
//   queries: one round of what a property handler asks per request on a started device
//            (is a rate supported, the nearest listed rate, the latencies, the current rate,
//            the clock status outside a rate change, the clock sources); beside it, the
//            reference: the same answers looked up in a plain array of the rates and a
//            latency table. The ratio is what going through the model and its engine costs.
// Run it from a Release build: bench_device_model.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "bench/RunTimes.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Registry.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "tools/session/EngineSession.h"
#include "tools/session/SessionDevice.h"
#include "tools/session/SessionProduct.h"

namespace {

constexpr char kStart[] = "start/product";
constexpr char kStartWithoutNames[] = "start/without media-category names";
constexpr char kStartBatched[] = "start/product, registry batched";
constexpr char kStartUnsynced[] = "start/product, throwaway registry";

enum class RegistryUse { Synced, Batched, Unsynced };
constexpr char kQueries[] = "queries/model";
constexpr char kQueriesReference[] = "queries/plain arrays";

demo::SessionDevice::Factory ProductWith(bool mediaCategoryNames) {
  demo::ProductVariation variation;
  variation.mediaCategoryNames = mediaCategoryNames;
  return [variation](cadrel::IDeviceModelOwner& owner, const char16_t* path,
                     cadrel::DeviceListener* listener, cadrel::IEngineListener* hubListener,
                     cadrel::DeviceModelObjects& objects) {
    return cadrel::USBAudioDevice::Create<demo::SessionProduct>(owner, path, listener,
                                                                hubListener, objects, variation);
  };
}

void Start(benchmark::State& state, bool mediaCategoryNames, RegistryUse use) {
  registry::ScopedTemporaryStore store;
  if (use != RegistryUse::Unsynced) {
    registry::MachineStore().Retarget(store.Folder(), registry::Store::Durability::Synced);
  }
  kernel::ScopedVirtualTime time;
  demo::PrepareRegistry();
  devices::ProductController device;
  usb::SimulatedPdo pdo(device);
  const demo::SessionDevice::Factory factory = ProductWith(mediaCategoryNames);
  for (auto _ : state) {
    demo::SessionDevice context(pdo.DeviceObject(), demo::kServiceKeyPath, factory);
    {
      std::optional<kernel::RegistryWriteBatch> batch;
      if (use == RegistryUse::Batched) batch.emplace();
      if (!NT_SUCCESS(context.Start())) state.SkipWithError("the product did not start");
    }
    context.Stop();
  }
  kernel::Executive::RunUntilIdle();
}

// The answers a handler needs, as the model gives them.
uint32_t ModelRound(cadrel::USBAudioDevice& model, uint32_t rate) {
  uint32_t sum = model.IsSampleRateSupported(rate) ? 1 : 0;
  uint32_t id = 0;
  sum += model.FindNearestSampleRate(rate, id);
  uint32_t input = 0, output = 0;
  (void)model.GetLatencies(rate, 512, input, output);
  sum += input + output + model.GetCurrentRate() + model.UpdateClockStatus();
  cadrel::ClockSourceList sources;
  sum += uint32_t(model.GetClockSources(sources)) + uint32_t(sources.count);
  return sum;
}

void Queries(benchmark::State& state) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  demo::PrepareRegistry();
  devices::ProductController device;
  usb::SimulatedPdo pdo(device);
  demo::SessionDevice context(pdo.DeviceObject(), demo::kServiceKeyPath, ProductWith(false));
  if (!NT_SUCCESS(context.Start())) {
    state.SkipWithError("the product did not start");
    return;
  }
  cadrel::USBAudioDevice& model = *context.Model();
  uint32_t rate = 44100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ModelRound(model, rate));
    rate ^= 44100 ^ 48000;
  }
}

// The same answers from plain data: the rate list, a latency entry, a clock-source record.
struct PlainDevice {
  std::array<uint32_t, 1> rates = {44100};
  uint32_t currentRate = 44100;
  uint32_t transportInput = 69, transportOutput = 161;
  cadrel::LatencyEntry latency = {44100, 88, 88};
};

uint32_t PlainRound(const PlainDevice& d, uint32_t rate) {
  uint32_t sum = 0;
  for (uint32_t r : d.rates) sum += r == rate ? 1 : 0;
  uint32_t best = 0;
  uint32_t bestDistance = UINT32_MAX;
  for (uint32_t i = 0; i < d.rates.size(); ++i) {
    const uint32_t distance = d.rates[i] > rate ? d.rates[i] - rate : rate - d.rates[i];
    if (distance < bestDistance) bestDistance = distance, best = i;
  }
  sum += best;
  const uint32_t extra = d.latency.rateHz == rate ? d.latency.extraInputFrames : 2 * rate / 1000;
  sum += d.transportInput + extra + 512 + d.transportOutput + extra + 512 + d.currentRate + 1;
  cadrel::ClockSourceList sources = {};
  sources.count = 1;
  benchmark::DoNotOptimize(sources);
  return sum + sources.count;
}

void QueriesReference(benchmark::State& state) {
  PlainDevice device;
  uint32_t rate = 44100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainRound(device, rate));
    rate ^= 44100 ^ 48000;
  }
}

void PrintSummary(const bench::RunTimeReporter& times) {
  const double start = times.Seconds(kStart);
  const double quiet = times.Seconds(kStartWithoutNames);
  const double batched = times.Seconds(kStartBatched);
  const double unsynced = times.Seconds(kStartUnsynced);
  const double queries = times.Seconds(kQueries);
  const double reference = times.Seconds(kQueriesReference);
  std::printf("\nA product start, stop and removal: %.3f ms; without the media-category names "
              "%.3f ms (%s faster)\n",
              start * 1e3, quiet * 1e3, bench::RunTimeReporter::Ratio(start, quiet).c_str());
  std::printf("The same start with its registry values in one batch: %.3f ms (%s faster); on a "
              "throwaway registry that is not synced: %.3f ms (%s faster)\n",
              batched * 1e3, bench::RunTimeReporter::Ratio(start, batched).c_str(),
              unsynced * 1e3, bench::RunTimeReporter::Ratio(start, unsynced).c_str());
  std::printf("A round of property-handler questions: %.0f ns through the model, %.1f ns on "
              "plain arrays (the model takes %s the time)\n",
              queries * 1e9, reference * 1e9,
              bench::RunTimeReporter::Ratio(queries, reference).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(kStart, Start, true, RegistryUse::Synced)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kStartWithoutNames, Start, false, RegistryUse::Synced)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kStartBatched, Start, true, RegistryUse::Batched)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kStartUnsynced, Start, true, RegistryUse::Unsynced)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kQueries, Queries);
  benchmark::RegisterBenchmark(kQueriesReference, QueriesReference);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
