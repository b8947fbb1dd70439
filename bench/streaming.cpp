// streaming.cpp: what one isochronous completion costs the host, measured on the whole
// stack: the simulated controller on its bus, the USB transport's completion routine, the
// streaming engine's capture or render callback, the mix engine and the client hub with its
// clients. A filter device object between the driver and the bus notes when each request of
// a pipe completes and when the driver submits that pipe's next request, which it does at
// the end of the completion routine: the time between is the routine's work. Two shapes:
//   product: the DJ controller, 4 render and 2 capture channels of 24-bit samples at
//            44100 Hz; a capture client (24-bit stereo, 10 ms buffers) and a render client
//            (24-bit, 4 channels, 64-frame chunks);
//   stress:  a controller with 16 render and 16 capture channels of 16-bit samples at
//            192000 Hz; the two clients of the product shape plus a 16-channel 32-bit capture
//            client and a 16-channel 32-bit render client, peak meters on and every input
//            monitored on its output at half gain through the matrix.
// The clients do no checking (they hand back what they get and render one chunk over and
// over), so the time is the driver's. Each pipe is timed on its own, 200,000 completions a
// repetition, three repetitions, and the summary prints the median of the repetitions'
// figures, with their spread (the lowest and highest repetition's p99.9). Every completion
// counts in the figures: those during which the thread was preempted (an involuntary
// context switch) and those a stall of the whole machine overlapped (StallWatch.h: a virtual
// machine's stall is no context switch and runs on the thread's CPU clock, so only a second
// thread sees it) are counted and shown apart, never removed, so the tail is the tail a
// stream meets. The cold variant evicts
// the caches (writes 4 MiB) before every completion reaches the driver, on fewer completions.
// Beside each, the reference: one memcpy of as many bytes as a millisecond moves on the bus
// (every render and capture channel's frames), timed the same way, after the same eviction
// for the cold variant, and for the cold rows two more: 64 dependent reads of cold cache
// lines, what the machine charges any cold footprint, and a spin as long as the cold
// capture's median that touches no memory, the tail the machine adds to any job of that
// length (interrupts, the host taking the processor). The cold completions are shown twice:
// all of them, and those at which a walk of 64 cold lines timed just before the completion
// and a walk of 64 others timed just after it each took at most twice their median
// ("steady"): on a shared virtual machine the memory slows for milliseconds at a time, and a
// cold completion then costs several times more for reasons outside the code. The counters give the
// mean and the percentiles in microseconds, the summary after the run the ratios
// (ours / memcpy) and the share of the 1 ms period.
// The last figures are the speed of virtual time: simulated seconds a second of CPU time, for
// the product session with both clients checking every frame and MIDI both ways, and for the
// driver, bus and device alone (clients that do no checking, no MIDI). The figures measured,
// and where a simulated millisecond goes: docs/decisions.md (Build and platform).
// Run it from a Release build: bench_streaming.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "bench/LatencySummary.h"
#include "bench/StallWatch.h"
#include "devices/DescriptorBuilder.h"
#include "platform/kernel/Irp.h"
#include "tools/session/EngineSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// 64 cache lines scattered over 8 MiB, each holding the address of the next (as a driver
// follows its pointers): after an eviction, a walk costs what the machine charges a cold
// footprint at that moment.
class ColdLines {
 public:
  explicit ColdLines(uint32_t seed = 12345) : m_arena(kArena) {
    for (size_t& a : m_at) {
      seed = seed * 1664525u + 1013904223u;  // a fixed scatter per seed, run to run
      a = size_t(seed % (kArena / 64)) * 64;
    }
    for (int k = 0; k < kLines; ++k) {
      const size_t next = m_at[size_t(k + 1) % kLines];
      std::memcpy(&m_arena[m_at[size_t(k)]], &next, sizeof next);
    }
  }
  // Walks the lines; the nanoseconds it took.
  double TimedWalk() {
    const Clock::time_point start = Clock::now();
    size_t p = m_at[0];
    for (int k = 0; k < kLines; ++k) std::memcpy(&p, &m_arena[p], sizeof p);
    benchmark::DoNotOptimize(p);
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  }

 private:
  static constexpr size_t kArena = size_t(8) << 20;
  static constexpr int kLines = 64;
  std::vector<uint8_t> m_arena;
  size_t m_at[kLines];
};

// Between the driver and the bus: passes every IRP down and times, per isochronous pipe,
// completion to the next submission.
class CompletionTimer {
 public:
  kernel::DeviceObject* Attach(kernel::DeviceObject* lower) {
    m_lower = lower;
    m_driver.MajorFunction[kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL] = &CompletionTimer::Submit;
    m_driver.MajorFunction[kernel::IRP_MJ_PNP] = &CompletionTimer::PassDown;
    m_driver.MajorFunction[kernel::IRP_MJ_POWER] = &CompletionTimer::PassDown;
    m_device.DriverObject = &m_driver;
    m_device.DeviceExtension = this;
    m_device.StackSize = int8_t(lower->StackSize + 1);
    return &m_device;
  }
  // Writes this many bytes before each completion goes up to the driver (0: none), and times
  // a walk of cold lines just before the completion and one of other cold lines just after
  // it: how slow the machine's memory was on either side.
  void EvictBeforeEachCompletion(size_t bytes) {
    m_evict.assign(bytes, 0);
    m_probe = std::make_unique<ColdLines>();
    m_probeAfter = std::make_unique<ColdLines>(54321);
  }
  // Drops what was timed so far (the warm-up) and starts counting.
  void Restart() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (PipeClock& c : m_pipes) {
      c.samples.clear();
      c.preempted = 0;
    }
    m_measuring = true;
  }
  struct PipeSamples {
    std::vector<double> nanoseconds;
    std::vector<double> probes;  // beside each, the walk of cold lines just before it (cold only)
    std::vector<double> probesAfter;  // and the walk of other cold lines just after it
    uint64_t preempted = 0;
    uint64_t stalled = 0;
  };
  // The samples of each isochronous pipe, in the order the pipes first completed; those a
  // stall of the machine overlapped are counted (and kept).
  std::vector<PipeSamples> TakeSamples(const bench::StallWatch& stalls) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_measuring = false;
    std::vector<PipeSamples> out;
    for (PipeClock& c : m_pipes) {
      PipeSamples pipe;
      pipe.preempted = c.preempted;
      pipe.nanoseconds.reserve(c.samples.size());
      for (const Sample& s : c.samples) {
        if (stalls.Overlaps(s.from, s.from + std::chrono::nanoseconds(int64_t(s.nanoseconds)))) {
          ++pipe.stalled;
        }
        pipe.nanoseconds.push_back(s.nanoseconds);
        pipe.probes.push_back(s.probeNanoseconds);
        pipe.probesAfter.push_back(s.probeAfterNanoseconds);
      }
      c.samples.clear();
      out.push_back(std::move(pipe));
    }
    return out;
  }

 private:
  struct Sample {
    Clock::time_point from;
    double nanoseconds;
    double probeNanoseconds;
    double probeAfterNanoseconds;
  };
  struct PipeClock {
    usb::PipeHandle pipe;
    Clock::time_point completed;
    double probe;  // the cold walk before the completion
    long switches;  // involuntary context switches of the thread when it completed
    bool pending;
    std::vector<Sample> samples;
    uint64_t preempted;
  };

  static long InvoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
  }
  static usb::Urb* IsochronousUrb(kernel::Irp* irp) {
    kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
    if (location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
      return nullptr;
    }
    auto* urb = static_cast<usb::Urb*>(location->Parameters.Others.Argument1);
    return urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER ? urb
                                                                                          : nullptr;
  }
  PipeClock& ClockOf(usb::PipeHandle pipe) {
    for (PipeClock& c : m_pipes) {
      if (c.pipe == pipe) return c;
    }
    m_pipes.push_back({pipe, {}, 0, 0, false, {}, 0});
    m_pipes.back().samples.reserve(1 << 18);
    return m_pipes.back();
  }

  static NTSTATUS Submit(kernel::DeviceObject* device, kernel::Irp* irp) {
    auto* self = static_cast<CompletionTimer*>(device->DeviceExtension);
    if (usb::Urb* urb = IsochronousUrb(irp)) {
      const Clock::time_point now = Clock::now();  // the first thing after the driver's routine
      const double probeAfter = self->m_probeAfter ? self->m_probeAfter->TimedWalk() : 0.0;
      std::lock_guard<std::mutex> guard(self->m_lock);
      PipeClock& c = self->ClockOf(urb->UrbIsochronousTransfer.PipeHandle);
      if (c.pending && self->m_measuring) {
        if (InvoluntarySwitches() != c.switches) ++c.preempted;
        c.samples.push_back({c.completed,
                             double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        now - c.completed)
                                        .count()),
                             c.probe, probeAfter});
      }
      c.pending = false;
    }
    kernel::CopyCurrentIrpStackLocationToNext(irp);
    kernel::SetCompletionRoutine(irp, &CompletionTimer::Completed, self, true, true, true);
    return kernel::CallDriver(self->m_lower, irp);
  }
  static NTSTATUS Completed(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
    auto* self = static_cast<CompletionTimer*>(context);
    if (irp->PendingReturned) kernel::MarkIrpPending(irp);
    if (usb::Urb* urb = IsochronousUrb(irp)) {
      if (!self->m_evict.empty()) {
        std::memset(self->m_evict.data(), int(self->m_evict[0] + 1), self->m_evict.size());
        benchmark::ClobberMemory();
      }
      const double probe = self->m_probe ? self->m_probe->TimedWalk() : 0.0;
      std::lock_guard<std::mutex> guard(self->m_lock);
      PipeClock& c = self->ClockOf(urb->UrbIsochronousTransfer.PipeHandle);
      c.probe = probe;
      c.switches = InvoluntarySwitches();
      c.pending = true;
      c.completed = Clock::now();  // the last thing before the driver's routine runs
    }
    return STATUS_SUCCESS;
  }
  static NTSTATUS PassDown(kernel::DeviceObject* device, kernel::Irp* irp) {
    auto* self = static_cast<CompletionTimer*>(device->DeviceExtension);
    kernel::SkipCurrentIrpStackLocation(irp);
    return kernel::CallDriver(self->m_lower, irp);
  }

  kernel::DriverObject m_driver;
  kernel::DeviceObject m_device;
  kernel::DeviceObject* m_lower = nullptr;
  std::mutex m_lock;
  std::vector<PipeClock> m_pipes;
  std::vector<uint8_t> m_evict;
  std::unique_ptr<ColdLines> m_probe;
  std::unique_ptr<ColdLines> m_probeAfter;
  bool m_measuring = false;
};

// The stress shape's controller: the product's layout with 16 channels of 16-bit samples
// each way at 192000 Hz (25 frames of 32 bytes fit a microframe's 800-byte packet).
devices::fixtures::DescriptorSet StressController() {
  using namespace devices;
  namespace product = fixtures::product;
  constexpr uint8_t kChannels = 16;
  constexpr uint16_t kMaxPacket = 25 * kChannels * 2;
  DeviceFields device;
  device.idVendor = product::kVendorId;
  device.idProduct = 0x0B99;
  device.deviceClass = kClassMiscellaneous;
  device.deviceSubClass = kSubclassCommon;
  device.deviceProtocol = kProtocolInterfaceAssociation;
  device.iProduct = 2;
  ConfigurationBuilder b({1, 0, 0x80, 250});
  b.InterfaceAssociation(1, 3, kClassAudio, 0, kProtocolAudio20)
      .Interface({1, 0, kClassAudio, kSubclassAudioControl, kProtocolAudio20})
      .Uac2Header(0x08)
      .Uac2ClockSource(product::kClockSourceId, 0x03, 0x07)
      .Uac2InputTerminal(0x01, kTerminalUsbStreaming, product::kClockSourceId, kChannels)
      .Uac2OutputTerminal(0x02, kTerminalLineConnector, 0x01, product::kClockSourceId)
      .Uac2InputTerminal(0x03, kTerminalLineConnector, product::kClockSourceId, kChannels)
      .Uac2OutputTerminal(0x04, kTerminalUsbStreaming, 0x03, product::kClockSourceId)
      .Interface({2, 0, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Interface({2, 1, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Uac2StreamingGeneral(0x01, kChannels)
      .Uac2FormatTypeI(2, 16)
      .Endpoint({product::kRenderEndpoint, uint8_t(kEndpointIsochronous | kSyncAsynchronous),
                 kMaxPacket, 1})
      .Uac2EndpointGeneral()
      .Interface({3, 0, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Interface({3, 1, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Uac2StreamingGeneral(0x04, kChannels)
      .Uac2FormatTypeI(2, 16)
      .Endpoint({product::kCaptureEndpoint,
                 uint8_t(kEndpointIsochronous | kSyncAsynchronous | kUsageImplicitFeedback),
                 kMaxPacket, 1})
      .Uac2EndpointGeneral();
  fixtures::DescriptorSet set;
  set.name = "stress_controller";
  set.device = BuildDeviceDescriptor(device);
  set.configurations.push_back(b.Build());
  set.strings.Set(2, u"Stress Controller");
  return set;
}

// The clients the stress shape adds: 32-bit interleaved over all 16 channels each way.
class WideCapture final : public cadrel::IStreamClientOwner {
 public:
  WideCapture(cadrel::ClientHub& hub, const cadrel::AudioStreamerConfiguration& configuration)
      : m_hub(hub), m_buffer(size_t(kFrames) * 16 * 4) {
    m_client = hub.AddCaptureClient(*this);
    (void)m_client->Configure(configuration, kFrames, 4, 16, 0);
    (void)m_client->SubmitBuffer(m_buffer.data(), kFrames);
    (void)hub.SetClientActive(*m_client, true);
  }
  ~WideCapture() { m_hub.RemoveCaptureClient(m_client); }
  void BufferComplete(cadrel::StreamClientState&) override {
    (void)m_client->SubmitBuffer(m_buffer.data(), kFrames);
  }
  void ConfigurationChanged(cadrel::StreamClientState&, uint32_t) override {}
  void AddStatus(cadrel::StreamClientState&, uint32_t) override {}

 private:
  static constexpr uint32_t kFrames = 1920;  // 10 ms
  cadrel::ClientHub& m_hub;
  cadrel::StreamClient* m_client;
  std::vector<uint8_t> m_buffer;
};

class WideRender final : public cadrel::IStreamClientOwner {
 public:
  WideRender(cadrel::ClientHub& hub, const cadrel::AudioStreamerConfiguration& configuration)
      : m_hub(hub), m_buffer(size_t(kFrames) * 16 * 4) {
    for (size_t i = 0; i < m_buffer.size(); ++i) m_buffer[i] = uint8_t(i * 7);
    m_client = hub.AddRenderClient(*this);
    (void)m_client->SetupRender(configuration, kFrames, 4, 16, 0);
    Pull();
  }
  ~WideRender() { m_hub.RemoveRenderClient(m_client); }
  void BufferComplete(cadrel::StreamClientState&) override { Pull(); }
  void ConfigurationChanged(cadrel::StreamClientState&, uint32_t) override {}
  void AddStatus(cadrel::StreamClientState&, uint32_t) override {}

 private:
  void Pull() {
    (void)m_client->SetBuffer(m_buffer.data(), kFrames);
    (void)m_hub.PullRenderClient(*m_client);
  }
  static constexpr uint32_t kFrames = 512;
  cadrel::ClientHub& m_hub;
  cadrel::RenderStreamClient* m_client;
  std::vector<uint8_t> m_buffer;
};

using bench::Results;

// Simulated seconds a real second, one per repetition: the checked session's, the driver's.
std::vector<double>& VirtualSpeeds(bool driverOnly) {
  static std::vector<double> speeds[2];
  return speeds[driverOnly ? 1 : 0];
}
constexpr uint64_t kSpeedSimulatedMs = 60'000;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, std::vector<double>& nanoseconds, const std::string& key,
            const std::string& counterPrefix = "") {
  if (nanoseconds.empty()) {
    state.SkipWithError("nothing was timed");
    return;
  }
  const bench::LatencySummary f = bench::Summarise(nanoseconds);
  state.counters[counterPrefix + "p50_us"] = f.p50Us;
  state.counters[counterPrefix + "p99_us"] = f.p99Us;
  state.counters[counterPrefix + "p99.9_us"] = f.p999Us;
  state.counters[counterPrefix + "n"] = double(f.samples);
  bench::Record(key, f);
}

// Completions during which the thread was preempted, per key (summed over the repetitions;
// they are in the figures).
std::map<std::string, uint64_t>& Preempted() {
  static std::map<std::string, uint64_t> preempted;
  return preempted;
}
// Completions a stall of the machine overlapped, per key (summed; they are in the figures).
std::map<std::string, uint64_t>& Stalled() {
  static std::map<std::string, uint64_t> stalled;
  return stalled;
}

// Cold completions left out of the steady rows because a walk of cold lines just before or
// just after them took more than twice its median (the machine's memory slowed), per key
// (summed).
std::map<std::string, uint64_t>& SlowMemory() {
  static std::map<std::string, uint64_t> slow;
  return slow;
}

// Twice the median of these walks.
double TwiceMedian(std::vector<double> walks) {
  if (walks.empty()) return 0.0;
  std::nth_element(walks.begin(), walks.begin() + ptrdiff_t(walks.size() / 2), walks.end());
  return 2.0 * walks[walks.size() / 2];
}

// The cold completions whose walks of cold lines just before and just after each took at
// most twice their median: the machine's memory ran at its usual speed throughout. A slowdown
// that starts during a completion shows in the walk after it. The others are counted in
// `slow`.
std::vector<double> AtSteadyMemory(const CompletionTimer::PipeSamples& pipe, uint64_t& slow) {
  const double before = TwiceMedian(pipe.probes);
  const double after = TwiceMedian(pipe.probesAfter);
  std::vector<double> steady;
  for (size_t i = 0; i < pipe.nanoseconds.size(); ++i) {
    if (pipe.probes[i] <= before && pipe.probesAfter[i] <= after) {
      steady.push_back(pipe.nanoseconds[i]);
    } else {
      ++slow;
    }
  }
  return steady;
}

// The master pipe (capture) completes first, its companion (render) second.
const char* const kPipeNames[] = {"capture", "render"};

// Bytes a millisecond moves on the bus: every channel's samples of one direction and the
// other.
size_t BusBytesPerMillisecond(bool stress) {
  return stress ? size_t(192) * (16 + 16) * 2 : size_t(44) * (4 + 2) * 3;
}

void BM_Completion(benchmark::State& state, bool stress, bool cold) {
  for (auto _ : state) {
    registry::ScopedTemporaryStore store;
    kernel::ScopedVirtualTime time;
    demo::PrepareRegistry();
    bench::StallWatch stalls;
    CompletionTimer timer;
    if (cold) timer.EvictBeforeEachCompletion(size_t(4) << 20);
    demo::SessionOptions options;
    options.interpose = [&timer](kernel::DeviceObject* pdo) { return timer.Attach(pdo); };
    options.checkedClients = false;  // the driver's time only
    if (stress) {
      options.descriptors = StressController();
      options.clockRates = {192000};
      options.product.clockRates = true;  // the clock's rate
    }
    demo::EngineSession session(options);
    if (!NT_SUCCESS(session.Start()) || !session.OpenAudio()) {
      state.SkipWithError("the session did not start");
      return;
    }
    std::unique_ptr<WideCapture> wideCapture;
    std::unique_ptr<WideRender> wideRender;
    if (stress) {
      cadrel::AudioConfigurationRef configuration = session.Configuration();
      wideCapture = std::make_unique<WideCapture>(session.Hub(), *configuration);
      wideRender = std::make_unique<WideRender>(session.Hub(), *configuration);
      cadrel::MixEngine& mix = session.Engine().GetMixEngine();
      uint32_t cells[64];
      uint32_t count = 64;
      (void)mix.ReadCapturePeaks(cells, count);  // the first read switches metering on
      count = 64;
      (void)mix.ReadRenderPeaks(cells, count);
      // Every input on its output at half gain: rows after the 16 client render channels.
      const uint64_t half = 0x80000000ull;
      for (uint32_t input = 0; input < 16; ++input) {
        (void)mix.SetMatrixRow(16 + input, input, 1, &half);
      }
    }
    demo::Wait(1000);  // start-up and warm-up
    timer.Restart();
    demo::Wait(cold ? 20'000 : 200'000);  // completions per pipe: one a millisecond
    std::vector<CompletionTimer::PipeSamples> pipes = timer.TakeSamples(stalls);
    stalls.Stop();
    wideCapture.reset();
    wideRender.reset();
    session.Close();
    const std::string shape = std::string(stress ? "stress" : "product") + (cold ? "-cold" : "");
    for (size_t p = 0; p < pipes.size() && p < 2; ++p) {
      const std::string key = shape + "/" + kPipeNames[p];
      Preempted()[key] += pipes[p].preempted;
      Stalled()[key] += pipes[p].stalled;
      state.counters[std::string(kPipeNames[p]) + "_preempted"] = double(pipes[p].preempted);
      state.counters[std::string(kPipeNames[p]) + "_stalled"] = double(pipes[p].stalled);
      if (cold) {
        const std::string steadyKey = "product-steady/" + std::string(kPipeNames[p]);
        std::vector<double> steady =
            AtSteadyMemory(pipes[p], SlowMemory()[steadyKey]);
        Report(state, steady, steadyKey, std::string(kPipeNames[p]) + "_steady_");
      }
      Report(state, pipes[p].nanoseconds, key, std::string(kPipeNames[p]) + "_");
    }
  }
}

void BM_MemcpyReference(benchmark::State& state, bool stress, bool cold) {
  const size_t bytes = BusBytesPerMillisecond(stress);
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  std::vector<uint8_t> evict(cold ? size_t(4) << 20 : 0);
  std::vector<std::pair<Clock::time_point, Clock::time_point>> times;
  times.reserve(1 << 20);
  bench::StallWatch stalls;
  for (auto _ : state) {
    if (cold) {
      std::memset(evict.data(), int(evict[0] + 1), evict.size());
      benchmark::ClobberMemory();
    }
    const Clock::time_point start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
    if (times.size() < times.capacity()) times.emplace_back(start, Clock::now());
  }
  stalls.Stop();
  std::vector<double> nanoseconds;
  nanoseconds.reserve(times.size());
  uint64_t stalled = 0;
  for (const auto& [start, end] : times) {
    if (stalls.Overlaps(start, end)) ++stalled;
    nanoseconds.push_back(
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
  }
  state.counters["bytes"] = double(bytes);
  state.counters["stalled"] = double(stalled);
  Report(state, nanoseconds,
         std::string(stress ? "stress" : "product") + (cold ? "-cold" : "") + "/memcpy");
}

// Times `job` after the same eviction as the cold completions, on each iteration, and reports
// every sample under `key` (those a stall overlapped counted in the "stalled" counter).
template <class Job>
void TimeAfterEviction(benchmark::State& state, const std::string& key, Job job) {
  std::vector<uint8_t> evict(size_t(4) << 20);
  std::vector<std::pair<Clock::time_point, Clock::time_point>> times;
  times.reserve(1 << 16);
  bench::StallWatch stalls;
  for (auto _ : state) {
    std::memset(evict.data(), int(evict[0] + 1), evict.size());
    benchmark::ClobberMemory();
    const Clock::time_point start = Clock::now();
    job(start);
    if (times.size() < times.capacity()) times.emplace_back(start, Clock::now());
  }
  stalls.Stop();
  std::vector<double> nanoseconds;
  uint64_t stalled = 0;
  for (const auto& [start, end] : times) {
    if (stalls.Overlaps(start, end)) ++stalled;
    nanoseconds.push_back(
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
  }
  state.counters["stalled"] = double(stalled);
  Report(state, nanoseconds, key);
}

// What the machine charges a cold footprint: the 64 cold lines walked after the eviction.
// Its tail is the machine's, not the code's.
void BM_ColdLinesReference(benchmark::State& state) {
  ColdLines lines;
  TimeAfterEviction(state, "product-cold/lines", [&lines](Clock::time_point) { lines.TimedWalk(); });
}

// What the machine adds to any job as long as a cold capture completion: after the same
// eviction, a spin on the clock for the cold capture's median, touching no memory. Whatever
// its tail holds beyond its length is interrupts and the host taking the processor away, which
// the stall watch cannot see when only this thread's processor is held back; a completion's
// tail no longer than this one's is the machine's.
void BM_ColdSpinReference(benchmark::State& state) {
  const auto capture = Results().find("product-cold/capture");
  const auto length = std::chrono::nanoseconds(
      int64_t((capture != Results().end() ? capture->second.p50Us : 4.0) * 1000.0));
  TimeAfterEviction(state, "product-cold/spin", [length](Clock::time_point start) {
    while (Clock::now() - start < length) {
    }
  });
}

// Simulated seconds a real second: the product session with both clients and MIDI out and
// in (LED messages every 10 ms, the controller's gestures) in virtual time; with `driverOnly`,
// the same audio session with clients that do no checking and no MIDI: what the driver, the
// bus and the device cost alone. Timed with the thread's CPU clock (virtual time runs every
// deferred routine on the waiting thread), so that the other work of a busy machine does not
// count; a stall of the machine itself does, as the CPU clock cannot tell it.
void BM_VirtualTimeSpeed(benchmark::State& state, bool driverOnly) {
  for (auto _ : state) {
    registry::ScopedTemporaryStore store;
    kernel::ScopedVirtualTime time;
    demo::PrepareRegistry();
    demo::SessionOptions options;
    options.checkedClients = !driverOnly;
    demo::EngineSession session(options);
    if (!NT_SUCCESS(session.Start()) || !session.OpenAudio() ||
        (!driverOnly && !session.OpenMidi())) {
      state.SkipWithError("the session did not start");
      return;
    }
    devices::ProductController::Gestures gestures;
    for (uint64_t at = 0; at < kSpeedSimulatedMs; at += 1000) gestures.Crossfader(at, 0, 127, 500);
    if (!driverOnly) session.Play(gestures);
    demo::Wait(100);  // start-up
    const double start = ThreadCpuSeconds();
    for (uint64_t ms = 0; ms < kSpeedSimulatedMs; ms += 10) {
      if (!driverOnly) (void)session.WriteMidi({0x90, uint8_t(0x30 + ms / 10 % 16), 0x7F});
      demo::Wait(10);
    }
    const double seconds = ThreadCpuSeconds() - start;
    session.Close();
    VirtualSpeeds(driverOnly).push_back(double(kSpeedSimulatedMs) / 1000.0 / seconds);
    state.counters["simulated_s_per_s"] = VirtualSpeeds(driverOnly).back();
  }
}

BENCHMARK_CAPTURE(BM_Completion, product, false, false)
    ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Completion, product_cold, false, true)
    ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemcpyReference, product, false, false)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MemcpyReference, product_cold, false, true)
    ->Iterations(20'000)->Repetitions(3);
BENCHMARK(BM_ColdLinesReference)->Iterations(20'000)->Repetitions(3);
BENCHMARK(BM_ColdSpinReference)->Iterations(20'000)->Repetitions(3);
BENCHMARK_CAPTURE(BM_Completion, stress, true, false)
    ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemcpyReference, stress, true, false)->Repetitions(3);
BENCHMARK_CAPTURE(BM_VirtualTimeSpeed, checked, false)
    ->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VirtualTimeSpeed, driver_only, true)
    ->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nper isochronous completion, the driver alone (microseconds, median of the "
              "repetitions, [the lowest-highest repetition's p99.9];\nevery completion counted, "
              "the preempted and stalled ones too; ratio = ours / memcpy of the bytes a "
              "millisecond moves; share = of the 1 ms period):\n");
  for (const char* shape : {"product", "product-cold", "product-steady", "stress"}) {
    const std::string copyShape = std::string(shape) == "product-steady" ? "product-cold" : shape;
    const auto copy = Results().find(copyShape + "/memcpy");
    if (copy == Results().end()) continue;
    for (const char* pipe : kPipeNames) {
      const std::string key = std::string(shape) + "/" + pipe;
      const auto ours = Results().find(key);
      if (ours == Results().end()) continue;
      const bench::LatencySummary& f = ours->second;
      std::printf("  %-13s %-8s mean %6.2f  p50 %6.2f  p99 %6.2f  p99.9 %6.2f [%.2f-%.2f] "
                  "(x%.0f, %.2f%%)  over 10 us %.2f%%  %llu timed, of them %llu preempted, "
                  "%llu in a stall\n",
                  shape, pipe, f.meanUs, f.p50Us, f.p99Us, f.p999Us, f.p999LowUs, f.p999HighUs,
                  f.p999Us / copy->second.p999Us, f.p999Us / 10.0, 100.0 * f.over10UsShare,
                  (unsigned long long)f.samples,
                  (unsigned long long)Preempted()[key], (unsigned long long)Stalled()[key]);
      if (copyShape != shape) {
        std::printf("  %-13s %-8s the cold completions at which the machine's memory ran at its "
                    "usual speed: %llu left out, a walk of cold lines just before or after took "
                    "over twice its median\n",
                    "", "", (unsigned long long)SlowMemory()[key]);
      }
    }
  }
  if (const auto lines = Results().find("product-cold/lines"); lines != Results().end()) {
    const bench::LatencySummary& f = lines->second;
    std::printf("  %-13s %-8s mean %6.2f  p50 %6.2f  p99 %6.2f  p99.9 %6.2f  over 10 us %.2f%%  "
                "(64 dependent reads of cold lines)\n",
                "product-cold", "lines", f.meanUs, f.p50Us, f.p99Us, f.p999Us,
                100.0 * f.over10UsShare);
  }
  if (const auto spin = Results().find("product-cold/spin"); spin != Results().end()) {
    const bench::LatencySummary& f = spin->second;
    std::printf("  %-13s %-8s mean %6.2f  p50 %6.2f  p99 %6.2f  p99.9 %6.2f  over 10 us %.2f%%  "
                "(a spin as long as the cold capture's median, no memory touched: the "
                "machine's own tail)\n",
                "product-cold", "spin", f.meanUs, f.p50Us, f.p99Us, f.p999Us,
                100.0 * f.over10UsShare);
  }
  // Virtual time can run no faster than a millisecond's two completions allow.
  const auto capture = Results().find("product/capture");
  const auto render = Results().find("product/render");
  if (capture != Results().end() && render != Results().end()) {
    std::printf("the driver's floor: %.0f simulated seconds a CPU second at most (1 ms / the mean "
                "capture and render completions, %.2f us)\n",
                1000.0 / (capture->second.meanUs + render->second.meanUs),
                capture->second.meanUs + render->second.meanUs);
  }
  for (bool driverOnly : {false, true}) {
    std::vector<double> speeds = VirtualSpeeds(driverOnly);
    if (speeds.empty()) continue;
    std::sort(speeds.begin(), speeds.end());
    std::printf("virtual time: %.0f simulated seconds a CPU second (median of %zu; product "
                "session, %s)\n",
                speeds[speeds.size() / 2], speeds.size(),
                driverOnly ? "clients that do no checking, no MIDI: the driver, bus and device"
                           : "checked audio and MIDI");
  }
  return 0;
}
