// ks_property.cpp: cost of one property request round trip, as a user-mode client pays it:
// the user call through the in-process transport, the I/O manager's IRP in the caller's
// context, Kernel Streaming's dispatch (set and item lookup, size checks, system copies),
// the driver's handler, completion and the copy back. The driver is the layer's test driver
// on the simulated product controller; the requests are GETs of its 16-byte record item and
// SETs of its 4-byte value item on an open filter.
// Beside it, the reference: a plain function call doing the same copies (the 24-byte
// property in, the data buffer zeroed or copied in, the handler's write, the answer out).
// The summary after the run gives the ratio (round trip / plain call) for each.
// Run it from a Release build: bench_ks_property.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/ks/Guids.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/platform/ks/driver/TestDriver.h"

namespace {

// The kernel host with the test driver plugged, a 64-bit process and its open filter.
struct Host {
  Host() {
    kernel::DriverObject* driver = nullptr;
    if (!NT_SUCCESS(pnp.LoadDriver(&kstest::TestDriverEntry, u"KsBench", &driver)) ||
        !NT_SUCCESS(pnp.PlugDevice(driver, pdo.DeviceObject(),
                                   {devices::fixtures::product::kVendorId,
                                    devices::fixtures::product::kProductId, 1},
                                   &node)) ||
        !NT_SUCCESS(client.OpenFilter(ks::KSCATEGORY_AUDIO))) {
      std::fprintf(stderr, "ks_property: the test driver did not come up\n");
      std::abort();
    }
  }
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  devices::ProductController controller;
  usb::SimulatedPdo pdo{controller};
  ks::PnpManager pnp;
  ks::DeviceNode* node = nullptr;
  win32::InProcessTransport transport;
  win32::WdmPinClient client{transport};
};

Host& TheHost() {
  static Host* host = new Host;  // lives for the program
  return *host;
}

void RoundTripGet(benchmark::State& state) {
  Host& host = TheHost();
  const ks::KsProperty property{kstest::kTestSet, kstest::kRecord, ks::KSPROPERTY_TYPE_GET};
  uint32_t record[4];
  for (auto _ : state) {
    uint64_t returned = 0;
    const NTSTATUS status = win32::KsProperty(host.transport, host.client.FilterHandle(), &property,
                                              sizeof property, record, sizeof record, &returned);
    if (status != STATUS_SUCCESS || returned != sizeof record) state.SkipWithError("GET failed");
    benchmark::DoNotOptimize(record);
  }
}

void RoundTripSet(benchmark::State& state) {
  Host& host = TheHost();
  const ks::KsProperty property{kstest::kTestSet, kstest::kValue, ks::KSPROPERTY_TYPE_SET};
  uint32_t value = 7;
  for (auto _ : state) {
    const NTSTATUS status = win32::KsProperty(host.transport, host.client.FilterHandle(), &property,
                                              sizeof property, &value, sizeof value);
    if (status != STATUS_SUCCESS) state.SkipWithError("SET failed");
    ++value;
  }
}

// What a handler called directly costs with the same copies.
__attribute__((noinline)) void PlainGet(const ks::KsProperty& property, void* data, uint32_t length) {
  uint8_t system[64];
  memcpy(system + 16, &property, sizeof property);
  memset(system, 0, length);
  const uint32_t record[4] = {1, 2, 3, 4};
  memcpy(system, record, sizeof record);
  memcpy(data, system, length);
}

__attribute__((noinline)) void PlainSet(const ks::KsProperty& property, const void* data, uint32_t length,
                                        uint32_t* stored) {
  uint8_t system[64];
  memcpy(system + 16, &property, sizeof property);
  memcpy(system, data, length);
  memcpy(stored, system, sizeof *stored);
}

// Called through pointers the compiler cannot see through, so each call really happens.
void (*volatile g_plainGet)(const ks::KsProperty&, void*, uint32_t) = &PlainGet;
void (*volatile g_plainSet)(const ks::KsProperty&, const void*, uint32_t, uint32_t*) = &PlainSet;

void PlainCallGet(benchmark::State& state) {
  const ks::KsProperty property{kstest::kTestSet, kstest::kRecord, ks::KSPROPERTY_TYPE_GET};
  uint32_t record[4];
  for (auto _ : state) {
    g_plainGet(property, record, sizeof record);
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
}

void PlainCallSet(benchmark::State& state) {
  const ks::KsProperty property{kstest::kTestSet, kstest::kValue, ks::KSPROPERTY_TYPE_SET};
  uint32_t value = 7, stored = 0;
  for (auto _ : state) {
    g_plainSet(property, &value, sizeof value, &stored);
    benchmark::DoNotOptimize(stored);
    benchmark::ClobberMemory();
    ++value;
  }
}

BENCHMARK(RoundTripGet);
BENCHMARK(PlainCallGet);
BENCHMARK(RoundTripSet);
BENCHMARK(PlainCallSet);

// Console output as usual, and each benchmark's time per iteration kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) m_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void Summary() const {
    std::printf("\nproperty round trip against a plain call doing the same copies:\n");
    for (const char* verb : {"Get", "Set"}) {
      const auto ours = m_ns.find(std::string("RoundTrip") + verb);
      const auto plain = m_ns.find(std::string("PlainCall") + verb);
      if (ours == m_ns.end() || plain == m_ns.end() || plain->second <= 0) continue;
      std::printf("  %s: %.0f ns per request, %.1f ns per plain call, ratio %.0f\n", verb, ours->second,
                  plain->second, ours->second / plain->second);
    }
  }

 private:
  std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
