// usb_transport.cpp: cost of the isochronous completions that keep the product streaming,
// one millisecond at a time: the master capture completion (status filter, latency
// tracking, capture compaction, the engine's capture call, slot accounting and packet
// planning from the implicit-feedback history, URB rebuild, resubmission) and the render
// companion's (bookkeeping, the engine's render call, the 8-microframe split, resubmission).
// The product shape: 4 render and 2 capture channels of 24-bit samples at 44100 Hz, high
// speed, a ring of 12 requests.
//
// The transport is opened on the simulated product controller; then a bus of the benchmark's
// own takes its place below the transport: it queues every isochronous URB, and each
// iteration completes the oldest one as the host controller would (capture packets of the
// device's 44/45 frames over 8 microframes), timed around the completion call, which
// includes the resubmission into the queue.
// Beside it, the reference: a bare ring of 12 requests on the same bus whose completion
// routine does nothing but resubmit (reset the IRP, point it at the URB, send it), the least
// any ring pays per completion.
// Each completion is timed on its own; the counters give the mean and the 99.9th percentile
// in microseconds per millisecond of streaming (one capture and one render completion), and
// the summary after the run the ratio (ours / bare resubmission).
// Run it from a Release build: bench_usb_transport.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/LatencySummary.h"
#include "cadrel/engine/USBTransport.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/RemoveLock.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/usb/SimulatedPdo.h"

namespace {

using namespace cadrel;
using Clock = std::chrono::steady_clock;
namespace product = devices::fixtures::product;

class Context final : public IDeviceContextOps {
 public:
  explicit Context(kernel::DeviceObject* lower) : lower(lower) {
    m_lock.Initialize(kernel::MakePoolTag("EDQZ"), 0, 0);
  }
  kernel::DeviceObject* GetLowerDevice() override { return lower; }
  kernel::DeviceObject* GetFunctionalDevice() override { return nullptr; }
  bool AcquireRemoveLock() override { return NT_SUCCESS(m_lock.Acquire()); }
  void ReleaseRemoveLock() override { m_lock.Release(); }
  bool RemovalStarted() const override { return m_lock.RemovalStarted(); }
  bool IsDeviceStarted() const override { return true; }
  kernel::DeviceObject* lower;

 private:
  kernel::RemoveLock m_lock;
};

// The engine at its cheapest: takes the captured frames, serves no render buffer of its own.
class Engine final : public IIsoStreamClient {
 public:
  void RenderPacket(uint32_t, uint32_t, uint32_t, uint8_t**, uint32_t, uint32_t, uint32_t) override {}
  bool RenderGroupInto(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t,
                       uint32_t) override {
    return false;
  }
  void RenderCopyDone(uint32_t, uint32_t, uint32_t, uint8_t*) override {}
  void CapturePacket(uint32_t, uint32_t frames, uint32_t, uint8_t*, uint32_t, uint32_t,
                     uint32_t) override {
    captured += frames;
  }
  void StreamError(const IsoStreamError&) override { ++errors; }
  void DelayRequest(uint32_t, uint32_t) override {}
  uint64_t captured = 0;
  uint32_t errors = 0;
};

// Queues isochronous URBs; answers the few synchronous ones the start sends at once. Once
// told to run, it also completes what is queued every millisecond by itself, as a bus does,
// so that a stop drains.
class QueueingBus {
 public:
  QueueingBus() : m_dpc(&Tick, this) {
    m_driver.MajorFunction[kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Dispatch;
    m_driver.DriverContext = this;
    device.DriverObject = &m_driver;
  }
  ~QueueingBus() {
    m_timer.Cancel();
    kernel::FlushQueuedDpcs();
  }
  void Run() { m_timer.SetEx(kernel::RelativeMilliseconds(1), 1, &m_dpc); }

  // Completes the oldest queued URB as the bus would after its frame.
  void CompleteOldest() {
    kernel::Irp* irp = queue.front();
    queue.pop_front();
    auto* urb = UrbOf(irp);
    usb::UrbIsochTransfer& iso = urb->UrbIsochronousTransfer;
    const bool in = (iso.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    uint32_t total = 0;
    if (in) {
      // The device's millisecond: 44 frames (45 in every tenth) over the microframes.
      const uint32_t frames = ++m_captured % 10 == 0 ? 45 : 44;
      uint32_t left = frames;
      for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) {
        const uint32_t share = PacketShare(left, iso.NumberOfPackets - k);
        left -= share;
        iso.IsoPacket[k].Length = share * product::kCaptureChannels * product::kSubslotBytes;
        total += iso.IsoPacket[k].Length;
      }
      iso.TransferBufferLength = total;
    }
    for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) iso.IsoPacket[k].Status = USBD_STATUS_SUCCESS;
    iso.Hdr.Status = USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    kernel::CompleteRequest(irp);
  }

  kernel::DeviceObject device;
  std::deque<kernel::Irp*> queue;

 private:
  static usb::Urb* UrbOf(kernel::Irp* irp) {
    return static_cast<usb::Urb*>(kernel::GetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  }
  static NTSTATUS Dispatch(kernel::DeviceObject* device, kernel::Irp* irp) {
    auto* self = static_cast<QueueingBus*>(device->DriverObject->DriverContext);
    usb::Urb* urb = UrbOf(irp);
    if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) {
      if (urb->UrbIsochronousTransfer.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        urb->UrbIsochronousTransfer.StartFrame = self->m_frame + 1;
      }
      kernel::MarkIrpPending(irp);
      self->queue.push_back(irp);
      return STATUS_PENDING;
    }
    if (urb->UrbHeader.Function == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER) {
      urb->UrbGetCurrentFrameNumber.FrameNumber = self->m_frame;
    }
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    kernel::CompleteRequest(irp);
    return STATUS_SUCCESS;
  }

  static void Tick(kernel::Dpc*, void* context, void*, void*) {
    auto* self = static_cast<QueueingBus*>(context);
    for (size_t n = self->queue.size(); n > 0 && !self->queue.empty(); --n) self->CompleteOldest();
  }

  kernel::DriverObject m_driver;
  kernel::Timer m_timer;
  kernel::Dpc m_dpc;
  uint32_t m_frame = 1000;
  uint32_t m_captured = 0;
};

using bench::Results;

// Per millisecond: the sum of each pair of completions timed.
void Report(benchmark::State& state, std::vector<double>& nanoseconds, const std::string& key) {
  if (nanoseconds.empty()) return;
  const bench::LatencySummary f = bench::Summarise(nanoseconds, 2.0);
  state.counters["mean_us_per_ms"] = f.meanUs;
  state.counters["p99.9_us_per_ms"] = f.p999Us;
  bench::Record(key, f);
}

double TimeCompletion(QueueingBus& bus) {
  kernel::ScopedDispatchLevel dpc;
  const Clock::time_point start = Clock::now();
  bus.CompleteOldest();
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

void BM_ProductCompletions(benchmark::State& state) {
  kernel::ScopedVirtualTime time;
  devices::ProductController device;
  auto pdo = std::make_unique<usb::SimulatedPdo>(device);
  Context context(pdo->DeviceObject());
  Engine engine;
  QueueingBus bus;
  {
    USBTransport transport(context);
    StreamingSettings settings = {};
    settings.bitsPerSample = 24;
    settings.alternateSetting[product::kRenderInterface] = 1;
    settings.alternateSetting[product::kCaptureInterface] = 1;
    if (!NT_SUCCESS(transport.Open(0, settings, product::kAudioControlInterface, true)) ||
        !NT_SUCCESS(transport.SetClockRate(product::kSampleRate, true))) {
      state.SkipWithError("the product did not open");
      return;
    }
    context.lower = &bus.device;
    if (!NT_SUCCESS(transport.Start(&engine, 30))) {
      state.SkipWithError("the rings did not start");
      return;
    }
    for (int i = 0; i < 2000; ++i) (void)TimeCompletion(bus);  // past the warm-up
    std::vector<double> nanoseconds;
    nanoseconds.reserve(1 << 20);
    for (auto _ : state) nanoseconds.push_back(TimeCompletion(bus));
    if (engine.errors != 0) state.SkipWithError("streaming stopped");
    Report(state, nanoseconds, "transport");
    bus.Run();  // the rings drain as the bus completes them
    transport.Stop();
    context.lower = pdo->DeviceObject();
    transport.Release();
  }
}

// The bare ring: 12 requests that only resubmit (until told to stop).
struct BareRequest {
  kernel::Irp* irp;
  usb::Urb* urb;
  QueueingBus* bus;
  const bool* stop;
};

NTSTATUS BareComplete(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
  auto* request = static_cast<BareRequest*>(context);
  if (*request->stop) return STATUS_MORE_PROCESSING_REQUIRED;
  kernel::ReuseIrp(irp, STATUS_SUCCESS);
  kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
  next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = request->urb;
  kernel::SetCompletionRoutine(irp, &BareComplete, request, true, true, true);
  (void)kernel::CallDriver(&request->bus->device, irp);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void BM_BareResubmission(benchmark::State& state) {
  kernel::ScopedVirtualTime time;
  QueueingBus bus;
  bool stop = false;
  std::vector<BareRequest> requests(12);
  std::vector<std::vector<uint64_t>> urbs(12, std::vector<uint64_t>(usb::IsoUrbSize(8) / 8 + 1));
  std::vector<std::vector<uint8_t>> buffers(12, std::vector<uint8_t>(8 * 42));
  for (size_t i = 0; i < requests.size(); ++i) {
    BareRequest& r = requests[i];
    r.bus = &bus;
    r.stop = &stop;
    r.irp = kernel::AllocateIrp(2);
    r.urb = reinterpret_cast<usb::Urb*>(urbs[i].data());
    usb::UrbIsochTransfer& iso = r.urb->UrbIsochronousTransfer;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.Hdr.Length = uint16_t(usb::IsoUrbSize(8));
    iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    iso.TransferBuffer = buffers[i].data();
    iso.TransferBufferLength = 8 * 42;
    iso.NumberOfPackets = 8;
    for (uint32_t k = 0; k < 8; ++k) iso.IsoPacket[k].Offset = k * 42;
    kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(r.irp);
    next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = r.urb;
    kernel::SetCompletionRoutine(r.irp, &BareComplete, &r, true, true, true);
    (void)kernel::CallDriver(&bus.device, r.irp);
  }
  for (int i = 0; i < 2000; ++i) (void)TimeCompletion(bus);
  std::vector<double> nanoseconds;
  nanoseconds.reserve(1 << 20);
  for (auto _ : state) nanoseconds.push_back(TimeCompletion(bus));
  Report(state, nanoseconds, "bare");
  stop = true;
  while (!bus.queue.empty()) (void)TimeCompletion(bus);
  for (BareRequest& r : requests) kernel::FreeIrp(r.irp);
}

BENCHMARK(BM_ProductCompletions);
BENCHMARK(BM_BareResubmission);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto ours = Results().find("transport");
  const auto bare = Results().find("bare");
  if (ours != Results().end() && bare != Results().end()) {
    std::printf("\nper 1 ms of product streaming (microseconds; ratio = ours / bare resubmission):\n");
    std::printf("  mean %7.3f (bare %6.3f, x%.1f)   p99.9 %7.3f (bare %6.3f, x%.1f)\n",
                ours->second.meanUs, bare->second.meanUs, ours->second.meanUs / bare->second.meanUs,
                ours->second.p999Us, bare->second.p999Us, ours->second.p999Us / bare->second.p999Us);
  }
  return 0;
}
