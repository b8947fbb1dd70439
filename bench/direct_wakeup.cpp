// direct_wakeup.cpp: how soon the direct audio client's streaming thread runs once the driver
// says a half is ready, in real time on the whole stack: the product's controller on its bus,
// the driver's capture completion that ends a half, the direct audio client setting the half's
// event, and a thread of a 64-bit process waiting on that event through the user-mode API, as
// the ASIO driver's streaming thread does (it then gives the half back with BUFFER_DONE). Each
// sample is the time from the event's Set (inside the completion, noted by an event
// interceptor) to the waiting thread running again; 64-frame halves at 44100 Hz (1.45 ms).
// Beside it, the references, timed the same way on the same machine at the same period: a
// bare eventfd hand-off (one thread writes, one blocked in read wakes) and a condition
// variable hand-off. The counters give p50, p99 and p99.9 in microseconds; the summary after
// the run the ratios (ours / reference).
// Run it from a Release build: bench_direct_wakeup.
#include <benchmark/benchmark.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/LatencySummary.h"
#include "cadrel/interface/ControlFilterRecords.h"
#include "cadrel/driver/DeviceContext.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/UserProcess.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "tools/session/DriverHost.h"
#include "tools/session/SessionProduct.h"

namespace {

constexpr char kDriver[] = "half event/driver to streaming thread";
constexpr char kEventFd[] = "half event/bare eventfd";
constexpr char kCondition[] = "half event/condition variable";
constexpr uint32_t kFrames = 64;
constexpr uint32_t kHalves = 4000;
// Over the run: halves the streaming thread found on the other event (after a restart),
// BUFFER_DONEs refused for a status bit, streams started again after 200 ms without an event,
// and the engine's stream errors.
uint64_t g_resyncs = 0;
uint64_t g_refusals = 0;
uint64_t g_stalls = 0;
uint64_t g_streamErrors = 0;
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000ull * kFrames / 44100);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The driver's Set of each half event, noted by the interceptor.
struct SetTimes {
  kernel::Event* events[2] = {};
  std::atomic<int64_t> at[2] = {0, 0};
};

void NoteSet(kernel::Event* event, void* context) {
  auto* times = static_cast<SetTimes*>(context);
  for (int half = 0; half < 2; ++half) {
    if (event == times->events[half]) times->at[half].store(NowNs(), std::memory_order_release);
  }
}

void Report(benchmark::State& state, const char* key, std::vector<double>& samples) {
  const bench::LatencySummary summary = bench::Summarise(samples);
  bench::Record(key, summary);
  state.counters["p50_us"] = summary.p50Us;
  state.counters["p99_us"] = summary.p99Us;
  state.counters["p99.9_us"] = summary.p999Us;
  state.counters["samples"] = double(summary.samples);
}

NTSTATUS SetU32(win32::InProcessTransport& process, win32::Handle filter, const kernel::Guid& set,
                uint32_t id, uint32_t value) {
  const ks::KsProperty property{set, id, ks::KSPROPERTY_TYPE_SET};
  return win32::KsProperty(process, filter, &property, sizeof property, &value, sizeof value,
                           nullptr);
}

template <class Record>
NTSTATUS SetRecord(win32::InProcessTransport& process, win32::Handle filter, uint32_t id,
                   Record record) {
  const ks::KsProperty property{cadrel::KSPROPSETID_DirectStream, id, ks::KSPROPERTY_TYPE_SET};
  return win32::KsProperty(process, filter, &property, sizeof property, &record, sizeof record,
                           nullptr);
}

// The product driven by a direct client in real time: every half's wake-up, timed.
std::vector<double> DriverWakeups() {
  using namespace cadrel;
  std::vector<double> samples;
  registry::ScopedTemporaryStore store;
  demo::PrepareRegistry();
  kernel::ScopedVirtualTime time;
  SetTimes times;
  kernel::ScopedEventSetInterceptor interceptor(&NoteSet, &times);
  {
    kernel::ScopedRealTime real;
    devices::ProductController controller;
    usb::SimulatedPdo pdo{controller};
    demo::ProductVariation variation;
    variation.mediaCategoryNames = false;
    auto host = std::make_unique<demo::DriverHost>(demo::SessionProductFactory(&variation));
    win32::InProcessTransport process;
    win32::Handle filter = 0;
    const bool up = NT_SUCCESS(host->Plug(pdo.DeviceObject(), {devices::fixtures::product::kVendorId,
                                                               devices::fixtures::product::kProductId, 1})) &&
                    process.EnumerateInterfaces(ks::KSCATEGORY_TOPOLOGY).size() == 1 &&
                    NT_SUCCESS(process.Open(process.EnumerateInterfaces(ks::KSCATEGORY_TOPOLOGY)[0],
                                            ks::GENERIC_READ | ks::GENERIC_WRITE, 0, &filter));
    if (!up) {
      std::fprintf(stderr, "direct_wakeup: the driver did not come up\n");
      std::abort();
    }
    // Two inputs and four outputs, one block of two halves each.
    std::vector<void*> blocks;
    DirectBufferTable tables[2] = {};
    for (int direction = 0; direction < 2; ++direction) {
      const uint32_t channels = direction == 0 ? 2 : 4;
      for (uint32_t c = 0; c < channels; ++c) {
        void* block = process.AllocateShared(2 * kFrames * sizeof(int32_t));
        blocks.push_back(block);
        tables[direction].halves[2 * c] = process.UserAddress(block);
        tables[direction].halves[2 * c + 1] = process.UserAddress(block) + kFrames * sizeof(int32_t);
      }
      tables[direction].halfBytes = kFrames * sizeof(int32_t);
    }
    win32::Handle events[2] = {};
    HalfBufferEventPair pair{};
    for (int half = 0; half < 2; ++half) {
      (void)process.CreateEvent(false, false, &events[half]);
      pair.events[half] = events[half];
      (void)ks::ReferenceEventByHandle(process.Process(), events[half], ks::EVENT_MODIFY_STATE,
                                       &times.events[half]);
    }
    const NTSTATUS steps[] = {
        SetU32(process, filter, KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, kFrames),
        SetRecord(process, filter, KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS, tables[0]),
        SetRecord(process, filter, KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS, tables[1]),
        SetRecord(process, filter, KSPROPERTY_DIRECTSTREAM_EVENTS, pair),
        SetU32(process, filter, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_START, 1)};
    bool ok = true;
    for (const NTSTATUS step : steps) {
      if (!NT_SUCCESS(step)) {
        std::fprintf(stderr, "direct_wakeup: a step of the protocol failed (0x%08X)\n", unsigned(step));
        ok = false;
      }
    }
    // The streaming thread: the first event is half 1's, then they alternate. A restart of
    // the client (the engine restarted its streams) begins with half 1 again: a half whose
    // event does not come in time is looked for on the other event, and that wake-up is not
    // timed. A refused BUFFER_DONE is followed by reading the status word, as the ASIO driver
    // does. When no event comes for 200 ms the stream is started again (STOP, START) and
    // counted: under a heavily loaded host the engine can stop audio for good after a stream
    // error (see the summary).
    uint32_t half = 1;
    uint32_t silent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ok && samples.size() < kHalves) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "direct_wakeup: only %zu halves in two minutes\n", samples.size());
        ok = false;
        break;
      }
      if (process.Wait(events[half], 50) == STATUS_SUCCESS) {
        const int64_t woke = NowNs();
        samples.push_back(double(woke - times.at[half].load(std::memory_order_acquire)));
      } else if (process.Wait(events[half ^ 1], 0) == STATUS_SUCCESS) {
        half ^= 1;
        ++g_resyncs;
      } else {
        if (++silent == 4) {
          silent = 0;
          ++g_stalls;
          (void)SetU32(process, filter, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_STOP, 1);
          (void)SetU32(process, filter, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_START, 1);
          half = 1;
        }
        continue;
      }
      silent = 0;
      if (!NT_SUCCESS(SetU32(process, filter, KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_BUFFER_DONE, 1))) {
        uint32_t status = 0;
        const ks::KsProperty property{KSPROPSETID_DirectStream, KSPROPERTY_DIRECTSTREAM_STATUS,
                                      ks::KSPROPERTY_TYPE_GET};
        (void)win32::KsProperty(process, filter, &property, sizeof property, &status, sizeof status, nullptr);
        ++g_refusals;
      }
      half ^= 1;
    }
    g_streamErrors += host->Context()->Model()->GetEngine().GetStatistics().streamErrors;
    for (const uint32_t id : {KSPROPERTY_DIRECTSTREAM_STOP, KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS,
                              KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS,
                              KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS}) {
      (void)SetU32(process, filter, KSPROPSETID_DirectStream, id, 1);
    }
    (void)process.Close(filter);
    for (kernel::Event*& event : times.events) {
      ks::DereferenceObject(event);
      event = nullptr;
    }
    for (void* block : blocks) process.FreeShared(block);
    (void)process.Exit();
    host.reset();
    if (!ok) {
      std::fprintf(stderr, "direct_wakeup: the stream did not run\n");
      std::abort();
    }
  }
  return samples;
}

void DriverToStreamingThread(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> samples = DriverWakeups();
    Report(state, kDriver, samples);
  }
}

// A thread that wakes every period and hands over to a waiting thread with `signal`; the
// waiter times the hand-off from the moment before the signal.
template <class Signal, class Wait>
std::vector<double> HandOffs(Signal signal, Wait wait) {
  std::vector<double> samples;
  samples.reserve(kHalves);
  std::atomic<int64_t> signalled{0};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    while (samples.size() < kHalves) {
      wait();
      samples.push_back(double(NowNs() - signalled.load(std::memory_order_acquire)));
    }
    done.store(true);
  });
  auto next = std::chrono::steady_clock::now();
  while (!done.load()) {
    next += kPeriod;
    std::this_thread::sleep_until(next);
    if (done.load()) break;
    signalled.store(NowNs(), std::memory_order_release);
    signal();
  }
  waiter.join();
  return samples;
}

void BareEventFd(benchmark::State& state) {
  for (auto _ : state) {
    const int descriptor = eventfd(0, EFD_CLOEXEC);
    std::vector<double> samples = HandOffs(
        [&] {
          const uint64_t one = 1;
          (void)!write(descriptor, &one, sizeof one);
        },
        [&] {
          uint64_t count = 0;
          (void)!read(descriptor, &count, sizeof count);
        });
    close(descriptor);
    Report(state, kEventFd, samples);
  }
}

void ConditionVariable(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable condition;
    bool ready = false;
    std::vector<double> samples = HandOffs(
        [&] {
          {
            std::lock_guard<std::mutex> guard(mutex);
            ready = true;
          }
          condition.notify_one();
        },
        [&] {
          std::unique_lock<std::mutex> lock(mutex);
          condition.wait(lock, [&] { return ready; });
          ready = false;
        });
    Report(state, kCondition, samples);
  }
}

BENCHMARK(DriverToStreamingThread)->Name(kDriver)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BareEventFd)->Name(kEventFd)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ConditionVariable)->Name(kCondition)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& results = bench::Results();
  const auto find = [&](const char* key) {
    const auto it = results.find(key);
    return it != results.end() ? it->second : bench::LatencySummary{};
  };
  const bench::LatencySummary driver = find(kDriver);
  std::printf("\nfrom the driver setting a half's event to the streaming thread running (%u-frame halves, "
              "median of the repetitions):\n", kFrames);
  std::printf("  %-40s p50 %7.2f us  p99 %7.2f us  p99.9 %7.2f us\n", kDriver, driver.p50Us,
              driver.p99Us, driver.p999Us);
  std::printf("  (over the run: %llu stream errors of the engine, %llu restarts of the client met, %llu buffer "
              "dones refused for a status bit, %llu streams started again after 200 ms without an event)\n",
              static_cast<unsigned long long>(g_streamErrors), static_cast<unsigned long long>(g_resyncs),
              static_cast<unsigned long long>(g_refusals), static_cast<unsigned long long>(g_stalls));
  for (const char* reference : {kEventFd, kCondition}) {
    const bench::LatencySummary other = find(reference);
    const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
    std::printf("  %-40s p50 %7.2f us  p99 %7.2f us  p99.9 %7.2f us;  ours / it: %.2f, %.2f, %.2f\n",
                reference, other.p50Us, other.p99Us, other.p999Us, ratio(driver.p50Us, other.p50Us),
                ratio(driver.p99Us, other.p99Us), ratio(driver.p999Us, other.p999Us));
  }
  return 0;
}
