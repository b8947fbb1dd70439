// kernelhost_transport.cpp: what a program pays for reaching the driver through the kernel
// host daemon's socket instead of in its own process, for the two things a streaming
// client does most: a property request round trip (a GET of the test driver's 16-byte
// record, its data carried in the messages) and one event hand-off (the driver raises a
// Kernel Streaming event at DISPATCH_LEVEL on another thread, the client's thread waiting
// on the event wakes up), which is how a half-buffer notification reaches an audio client.
// Both run beside the same work through the in-process transport, in the same run, on a
// kernel host in real time with a server in this process (the client and the daemon sides
// each on their own threads, as with two processes). The summary gives each time and the
// ratio (in-process / socket: below 1, what the socket costs), and the socket's round trip
// again with an overlapped request out, as a stream's frames are, each with the process's
// voluntary context switches per round trip (switches). Run it from a Release build:
// bench_kernelhost_transport.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/RunTimes.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/Guids.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "platform/win32/SocketTransport.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/platform/ks/driver/TestDriver.h"
#include "tools/kernelhost/KernelHostServer.h"

namespace {

// One client of the test driver: its filter, an auto-reset event enabled on the filter's
// event, and the filter object the driver raises that event on.
struct Client {
  explicit Client(win32::IDeviceIoTransport& transport) : transport(transport), filter(transport) {}
  bool Open() {
    if (!NT_SUCCESS(filter.OpenFilter(ks::KSCATEGORY_AUDIO))) return false;
    object = kstest::Log().lastFilter;
    return NT_SUCCESS(transport.CreateEvent(false, false, &event)) &&
           NT_SUCCESS(win32::KsEnableEvent(transport, filter.FilterHandle(), kstest::kTestSet,
                                           kstest::kTestEvent, event, &registration));
  }
  win32::IDeviceIoTransport& transport;
  win32::WdmPinClient filter;
  ks::Filter* object = nullptr;
  win32::Handle event = 0;
  win32::KsEventRegistration registration;
};

struct Host {
  Host() {
    kernel::DriverObject* driver = nullptr;
    const std::string path = store.Folder() + "/kernelhost.sock";
    bool up = NT_SUCCESS(pnp.LoadDriver(&kstest::TestDriverEntry, u"KsBench", &driver)) &&
              NT_SUCCESS(pnp.PlugDevice(driver, pdo.DeviceObject(),
                                        {devices::fixtures::product::kVendorId,
                                         devices::fixtures::product::kProductId, 1},
                                        &node)) &&
              NT_SUCCESS(server.Start({path, std::nullopt, {}})) &&
              NT_SUCCESS(win32::SocketTransport::Connect(path, &socket));
    if (up) {
      local = std::make_unique<Client>(inProcess);
      remote = std::make_unique<Client>(*socket);
      up = local->Open() && remote->Open();
    }
    if (!up) {
      std::fprintf(stderr, "kernelhost_transport: the test driver or the server did not come up\n");
      std::abort();
    }
  }
  registry::ScopedTemporaryStore store;
  kernel::ScopedRealTime time;
  devices::ProductController controller;
  usb::SimulatedPdo pdo{controller};
  ks::PnpManager pnp;
  ks::DeviceNode* node = nullptr;
  kernelhost::KernelHostServer server;
  win32::InProcessTransport inProcess;
  std::unique_ptr<win32::SocketTransport> socket;
  std::unique_ptr<Client> local, remote;
};

Host& TheHost() {
  static Host* host = new Host;  // lives for the program
  return *host;
}

// The process's voluntary context switches so far, every thread's (the daemon's side too).
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// With requestOut, an overlapped request stays out meanwhile, as a stream's frames do: the
// receiving thread then waits for replies as well as the caller that reads its own.
void PropertyRoundTrip(benchmark::State& state, Client& client, bool requestOut = false) {
  const ks::KsProperty property{kstest::kTestSet, kstest::kRecord, ks::KSPROPERTY_TYPE_GET};
  const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
  uint32_t record[4];
  uint32_t waited = 0;
  win32::Overlapped out;
  if (requestOut &&
      (!NT_SUCCESS(client.transport.CreateEvent(true, false, &out.hEvent)) ||
       win32::KsProperty(client.transport, client.filter.FilterHandle(), &wait, sizeof wait,
                         &waited, sizeof waited, nullptr, &out) != STATUS_PENDING)) {
    state.SkipWithError("no request out");
    return;
  }
  const long switches = VoluntarySwitches();
  for (auto _ : state) {
    uint64_t returned = 0;
    const NTSTATUS status =
        win32::KsProperty(client.transport, client.filter.FilterHandle(), &property,
                          sizeof property, record, sizeof record, &returned);
    if (status != STATUS_SUCCESS || returned != sizeof record) state.SkipWithError("GET failed");
    benchmark::DoNotOptimize(record);
  }
  state.counters["switches"] = benchmark::Counter(double(VoluntarySwitches() - switches),
                                                  benchmark::Counter::kAvgIterations);
  if (requestOut) {
    (void)win32::KsSetProperty(client.transport, client.filter.FilterHandle(), kstest::kTestSet,
                               kstest::kComplete, uint32_t(1));
    if (client.transport.Wait(out.hEvent, 5000) != STATUS_SUCCESS) state.SkipWithError("stuck");
    (void)client.transport.Close(out.hEvent);
  }
}

// The driver's side spins on a flag (no wake-up cost of its own in the figure), raises the
// event at DISPATCH_LEVEL, and the client's thread waits for it.
void EventHandOff(benchmark::State& state, Client& client) {
  std::atomic<int> go{0};  // 1: raise the event, -1: stop
  std::thread driver([&] {
    for (;;) {
      int asked;
      while ((asked = go.load(std::memory_order_acquire)) == 0) {
      }
      if (asked < 0) return;
      go.store(0, std::memory_order_relaxed);
      kernel::ScopedDispatchLevel raised;
      ks::GenerateEvents(client.object, &kstest::kTestSet, kstest::kTestEvent);
    }
  });
  for (auto _ : state) {
    go.store(1, std::memory_order_release);
    if (client.transport.Wait(client.event, 5000) != STATUS_SUCCESS)
      state.SkipWithError("no event");
  }
  go.store(-1, std::memory_order_release);
  driver.join();
}

void PropertyInProcess(benchmark::State& state) {
  PropertyRoundTrip(state, *TheHost().local);
}
void PropertySocket(benchmark::State& state) {
  PropertyRoundTrip(state, *TheHost().remote);
}
void PropertySocketRequestOut(benchmark::State& state) {
  PropertyRoundTrip(state, *TheHost().remote, true);
}
void EventInProcess(benchmark::State& state) {
  EventHandOff(state, *TheHost().local);
}
void EventSocket(benchmark::State& state) {
  EventHandOff(state, *TheHost().remote);
}

BENCHMARK(PropertyInProcess)->UseRealTime();
BENCHMARK(PropertySocket)->UseRealTime();
BENCHMARK(PropertySocketRequestOut)->UseRealTime();
BENCHMARK(EventInProcess)->UseRealTime();
BENCHMARK(EventSocket)->UseRealTime();

void PrintSummary(const bench::RunTimeReporter& times) {
  std::printf("\nsocket transport against the in-process transport (in-process / socket):\n");
  for (const char* what : {"Property", "Event"}) {
    const double local = times.Seconds(std::string(what) + "InProcess/real_time");
    const double remote = times.Seconds(std::string(what) + "Socket/real_time");
    std::printf("  %s: %.2f us over the socket, %.2f us in-process, %s\n",
                what[0] == 'P' ? "property round trip" : "event hand-off", remote * 1e6,
                local * 1e6, bench::RunTimeReporter::Ratio(local, remote).c_str());
  }
  std::printf("  property round trip with an overlapped request out: %.2f us over the socket\n",
              times.Seconds("PropertySocketRequestOut/real_time") * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
