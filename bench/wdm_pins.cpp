// wdm_pins.cpp: CPU per Process call of the product's WDM render and capture pins while an
// application streams 1 ms buffers (44 frames of 16-bit stereo, 176 bytes) through them and
// the controller loops the render stream back, in virtual time. Only the pins' Process
// dispatch is timed (the thread's CPU clock around each call): the user requests, the Kernel
// Streaming queue, the hub's callbacks and the simulated bus are not. A render Process hands
// the buffer to the hub, which converts it into the engine's ring when the client is due; a
// capture Process clones the buffer and hands it to the hub, which fills it later.
// Beside it, the reference: a memcpy of the same 176 bytes. The summary gives the ratio
// (Process call / memcpy) for each pin.
// Run it from a Release build: bench_wdm_pins.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/Pin.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/WdmPinClient.h"
#include "tools/session/DriverHost.h"

namespace {

constexpr uint32_t kFrames = 44;  // 1 ms at 44100 Hz
constexpr uint32_t kBytes = kFrames * 4;
constexpr uint32_t kBuffers = 8;

uint64_t ThreadNs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

// A pin whose Process the benchmark times: the layer reaches it through a copy of its
// descriptor whose dispatch times the driver's own Process (which runs with the original
// descriptor in place, as the driver recognises its pins by their dispatch table).
struct TimedPin {
  ks::Pin* pin = nullptr;
  const ks::PinDescriptorEx* original = nullptr;
  ks::PinDescriptorEx copy{};
  ks::PinDispatch dispatch{};
  uint64_t ns = 0;
  uint64_t calls = 0;
};
TimedPin g_timed[2];

NTSTATUS TimedProcess(ks::Pin* pin) {
  TimedPin& timed = pin == g_timed[0].pin ? g_timed[0] : g_timed[1];
  pin->Descriptor = timed.original;
  const uint64_t start = ThreadNs();
  const NTSTATUS status = timed.original->Dispatch->Process(pin);
  timed.ns += ThreadNs() - start;
  ++timed.calls;
  pin->Descriptor = &timed.copy;
  return status;
}

std::vector<uint8_t> Stereo16() {
  std::vector<uint8_t> format(82);
  ks::KsDataFormat header{};
  header.FormatSize = 82;
  header.MajorFormat = ks::KSDATAFORMAT_TYPE_AUDIO;
  header.SubFormat = ks::KSDATAFORMAT_SUBTYPE_PCM;
  header.Specifier = ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  memcpy(format.data(), &header, sizeof header);
  const ks::WaveFormatEx wave{ks::WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  memcpy(format.data() + 64, &wave, sizeof wave);
  return format;
}

// The driver on the product's controller with a render and a capture pin streaming.
struct Host {
  Host() {
    demo::PrepareRegistry();
    controller.LoopRenderToCapture();
    host = std::make_unique<demo::DriverHost>();
    if (!NT_SUCCESS(host->Plug(pdo.DeviceObject(), {devices::fixtures::product::kVendorId,
                                                    devices::fixtures::product::kProductId, 1})) ||
        !Open(render, ks::KSCATEGORY_RENDER, u"LINE12O", ks::KsPinDataFlow::In) ||
        !Open(capture, ks::KSCATEGORY_CAPTURE, u"LINE12I", ks::KsPinDataFlow::Out)) {
      std::fprintf(stderr, "wdm_pins: the product's pins did not come up\n");
      std::abort();
    }
    for (uint32_t i = 0; i < kBuffers; ++i) {
      QueueRender(i);
      (void)capture.QueueFrame(i, 0);
    }
    (void)capture.SetState(ks::KsState::Run);
    (void)render.SetState(ks::KsState::Run);
    // Timed from here on: the driver sees its own dispatch table again in each Process, but
    // only there, so the state changes above went to it first.
    Time(render, 0);
    Time(capture, 1);
  }

  void Time(win32::WdmPinClient& client, int timed) {
    auto* file = static_cast<kernel::FileObject*>(
        transport.Process()->LookupHandle(client.PinHandle(), ks::HandleKind::File));
    TimedPin& t = g_timed[timed];
    t.pin = reinterpret_cast<ks::Pin*>(file->FsContext);
    t.original = t.pin->Descriptor;
    t.dispatch = *t.original->Dispatch;
    t.dispatch.Process = &TimedProcess;
    t.copy = *t.original;
    t.copy.Dispatch = &t.dispatch;
    t.pin->Descriptor = &t.copy;
  }

  bool Open(win32::WdmPinClient& client, const kernel::Guid& category, std::u16string_view name,
            ks::KsPinDataFlow flow) {
    const std::vector<std::u16string> paths = transport.EnumerateInterfaces(category);
    size_t index = 0;
    while (index < paths.size() && !paths[index].ends_with(std::u16string(u"\\") + std::u16string(name))) ++index;
    uint32_t pinId = 0;
    if (!NT_SUCCESS(client.OpenFilter(category, index)) || !NT_SUCCESS(client.FindStreamingPin(flow, &pinId)) ||
        !NT_SUCCESS(client.CreatePin(pinId, Stereo16())) || !NT_SUCCESS(client.AllocateFrames(kBuffers, kBytes)) ||
        !NT_SUCCESS(client.SetState(ks::KsState::Pause))) {
      return false;
    }
    return true;
  }

  void QueueRender(uint32_t slot) {
    uint8_t* data = render.FrameData(slot);
    for (uint32_t b = 0; b < kBytes; ++b) data[b] = uint8_t(next++);
    (void)render.QueueFrame(slot, kBytes);
  }

  // One buffer of each pin back and queued again.
  void Step() {
    const uint32_t slot = uint32_t(step++ % kBuffers);
    if (render.WaitFrame(slot, 1000) != STATUS_SUCCESS || capture.WaitFrame(slot, 1000) != STATUS_SUCCESS) {
      std::fprintf(stderr, "wdm_pins: a buffer did not come back\n");
      std::abort();
    }
    QueueRender(slot);
    (void)capture.QueueFrame(slot, 0);
  }

  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  devices::ProductController controller;
  usb::SimulatedPdo pdo{controller};
  std::unique_ptr<demo::DriverHost> host;
  win32::InProcessTransport transport;
  win32::WdmPinClient render{transport};
  win32::WdmPinClient capture{transport};
  uint64_t step = 0;
  uint8_t next = 0;
};

Host& TheHost() {
  static Host* host = new Host;  // lives for the program
  return *host;
}

// Manual time: the CPU the pin's Process calls took per call in this iteration's buffers.
void PinProcess(benchmark::State& state, int which) {
  Host& host = TheHost();
  TimedPin& timed = g_timed[which];
  for (auto _ : state) {
    const uint64_t ns = timed.ns;
    const uint64_t calls = timed.calls;
    host.Step();
    const uint64_t made = timed.calls - calls;
    state.SetIterationTime(made != 0 ? double(timed.ns - ns) / double(made) / 1e9 : 0);
  }
}
void RenderProcess(benchmark::State& state) { PinProcess(state, 0); }
void CaptureProcess(benchmark::State& state) { PinProcess(state, 1); }

void Memcpy176(benchmark::State& state) {
  std::vector<uint8_t> from(kBytes, 7), to(kBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(from.data());
    memcpy(to.data(), from.data(), kBytes);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(RenderProcess)->UseManualTime()->Iterations(4000);
BENCHMARK(CaptureProcess)->UseManualTime()->Iterations(4000);
BENCHMARK(Memcpy176);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.Seconds("Memcpy176");
  std::printf("\nProcess call of a pin per 1 ms buffer (176 bytes) against a memcpy of them:\n");
  for (const char* pin : {"RenderProcess", "CaptureProcess"}) {
    const double ours = reporter.Seconds(std::string(pin) + "/iterations:4000/manual_time");
    std::printf("  %s: %.0f ns per call, memcpy %.1f ns, ratio %.0f\n", pin, ours * 1e9, copy * 1e9,
                copy > 0 ? ours / copy : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
