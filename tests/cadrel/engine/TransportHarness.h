// TransportHarness.h: the USB transport on a simulated device in virtual time, with
// stand-ins for what its owners give it (the device context's lower device object and
// remove lock, the streaming engine's ring callbacks) and the per-tag pool leak check.
// Test code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <memory>
#include <vector>

#include "cadrel/engine/USBTransport.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "devices/SimulatedDevice.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/RemoveLock.h"
#include "platform/kernel/Time.h"
#include "platform/usb/SimulatedPdo.h"

namespace cadrel::testing {

namespace product = devices::fixtures::product;

// The device context as the transport sees it.
class StandInContext final : public IDeviceContextOps {
 public:
  explicit StandInContext(kernel::DeviceObject* lower) : m_lower(lower) {
    m_lock.Initialize(kernel::MakePoolTag("EDQZ"), 0, 1000);
    m_fdo.DriverObject = &m_driver;
  }

  kernel::DeviceObject* GetLowerDevice() override { return m_lower; }
  kernel::DeviceObject* GetFunctionalDevice() override { return &m_fdo; }
  bool AcquireRemoveLock() override { return NT_SUCCESS(m_lock.Acquire()); }
  void ReleaseRemoveLock() override { m_lock.Release(); }
  bool RemovalStarted() const override { return m_lock.RemovalStarted(); }
  bool IsDeviceStarted() const override { return true; }

  int32_t Acquisitions() const { return m_lock.OutstandingAcquisitions(); }
  // Puts another driver below (a test's own bus).
  void SetLowerDevice(kernel::DeviceObject* lower) { m_lower = lower; }
  // The device context's removal: no acquisition succeeds any more, and it returns once
  // every acquisition held has been given back.
  void Remove() {
    if (NT_SUCCESS(m_lock.Acquire())) m_lock.ReleaseAndWait();
  }

 private:
  kernel::DeviceObject* m_lower;
  kernel::RemoveLock m_lock;
  kernel::DriverObject m_driver;
  kernel::DeviceObject m_fdo;
};

// The streaming engine as the rings see it: records every call. Render uses are served
// zero-copy from buffers of its own that hold a ramp in channel 0 (frame counter, 24 bits),
// unless renderRamp is off (then the transport's buffer goes out as it is) or renderNothing
// is on (the client answers with no buffer, as an engine with an empty ring does).
class RecordingClient final : public IIsoStreamClient {
 public:
  bool renderNothing = false;
  struct Capture {
    uint32_t startFrame;
    uint32_t frames;
    uint32_t flags;
    uint32_t renderFrames;
    std::vector<uint8_t> bytes;
    uint32_t group;  // the engine's channel group: which capture pipe
  };

  bool renderRamp = true;
  uint32_t renderFrameBytes = product::kRenderChannels * product::kSubslotBytes;
  bool keepCaptureBytes = true;

  std::vector<Capture> captures;
  std::vector<uint32_t> renderRequests;  // frames asked for per render use
  std::vector<IsoStreamError> errors;
  std::vector<uint32_t> delayRequests;
  uint32_t copyDone = 0;
  uint64_t renderFramesServed = 0;

  void RenderPacket(uint32_t, uint32_t frames, uint32_t, uint8_t** buffer, uint32_t, uint32_t,
                    uint32_t) override {
    renderRequests.push_back(frames);
    if (renderNothing) *buffer = nullptr;
    if (!renderRamp || renderNothing) return;
    std::vector<uint8_t>& out = m_renderBuffers[m_nextRenderBuffer++ % m_renderBuffers.size()];
    out.assign(size_t(frames) * renderFrameBytes, 0);
    for (uint32_t f = 0; f < frames; ++f) {
      const uint32_t value = uint32_t(renderFramesServed++) & 0xFFFFFF;
      uint8_t* frame = out.data() + size_t(f) * renderFrameBytes;
      frame[0] = uint8_t(value);
      frame[1] = uint8_t(value >> 8);
      frame[2] = uint8_t(value >> 16);
    }
    *buffer = out.data();
  }
  bool RenderGroupInto(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t,
                       uint32_t) override {
    return false;  // the fixtures' pipes carry one group each
  }
  void RenderCopyDone(uint32_t, uint32_t, uint32_t, uint8_t*) override { ++copyDone; }
  void CapturePacket(uint32_t startFrame, uint32_t frames, uint32_t group, uint8_t* buffer,
                     uint32_t flags, uint32_t renderFrames, uint32_t) override {
    Capture capture{startFrame, frames, flags, renderFrames, {}, group};
    if (keepCaptureBytes && buffer != nullptr) {
      const uint32_t frameBytes = product::kCaptureChannels * product::kSubslotBytes;
      capture.bytes.assign(buffer, buffer + size_t(frames) * frameBytes);
    }
    captures.push_back(std::move(capture));
  }
  void StreamError(const IsoStreamError& error) override { errors.push_back(error); }
  void DelayRequest(uint32_t latencyMs, uint32_t) override { delayRequests.push_back(latencyMs); }

 private:
  // More buffers than requests can be in flight, so a buffer is free again when reused.
  std::vector<std::vector<uint8_t>> m_renderBuffers = std::vector<std::vector<uint8_t>>(64);
  size_t m_nextRenderBuffer = 0;
};

// Every submission and completion on the bus, in order.
class BusEvents final : public usb::IBusMonitor {
 public:
  struct Event {
    usb::BusEvent::Kind kind;
    uint8_t endpoint;
    int64_t time100ns;
    bool hasSetup;
    usb::SetupPacket setup;
    uint32_t startFrame;
  };
  std::vector<Event> events;

  void OnBusEvent(const usb::BusEvent& e) override {
    events.push_back({e.kind, e.endpointAddress, e.time100ns, e.hasSetup, e.setup, e.startFrame});
  }
  size_t Count(usb::BusEvent::Kind kind, uint8_t endpoint) const {
    size_t count = 0;
    for (const Event& e : events) count += e.kind == kind && e.endpoint == endpoint;
    return count;
  }
  // Events before the first one matching kind and endpoint that match kind2 and endpoint2.
  size_t CountBefore(usb::BusEvent::Kind kind, uint8_t endpoint, usb::BusEvent::Kind kind2,
                     uint8_t endpoint2) const {
    size_t count = 0;
    for (const Event& e : events) {
      if (e.kind == kind && e.endpoint == endpoint) return count;
      count += e.kind == kind2 && e.endpoint == endpoint2;
    }
    return count;
  }
};

// A filter between the transport and the bus that keeps back the completions of the bulk and
// interrupt IN transfers while asked to: the bus has finished them, the transport has not
// heard of it. As far as the transport can tell, a bus that is slow to complete, even
// cancelled requests. It can also hold up the sender of a chosen isochronous IN submission
// (virtual time runs on first, DPCs and completions included), as a thread preempted just
// before it would be. Everything else passes straight through. Attach before the transport
// sends anything; let everything held go before the bench is torn down.
class HoldingFilter {
 public:
  kernel::DeviceObject* Attach(kernel::DeviceObject* lower) {
    m_lower = lower;
    m_driver.MajorFunction[kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL] = &PassDown;
    m_driver.MajorFunction[kernel::IRP_MJ_PNP] = &PassDown;
    m_device.DriverObject = &m_driver;
    m_device.DeviceExtension = this;
    m_device.StackSize = int8_t(lower->StackSize + 1);
    return &m_device;
  }
  void HoldBulkIn(bool hold) { m_holding.store(hold); }
  // The `count`th isochronous IN submission from now on waits `ms` milliseconds first.
  void StallBefore(uint32_t count, uint64_t ms) {
    m_countdown = count;
    m_stallMs = ms;
  }
  size_t Held() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held.size();
  }
  // The held completions go on up, at DISPATCH_LEVEL, in the order they were held.
  void ReleaseAll() {
    std::vector<kernel::Irp*> held;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      held.swap(m_held);
    }
    kernel::ScopedDispatchLevel dispatch;
    for (kernel::Irp* irp : held) kernel::CompleteRequest(irp);
  }

 private:
  static bool IsBulkIn(kernel::Irp* irp) {
    kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
    if (location->MajorFunction != kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
      return false;
    }
    auto* urb = static_cast<usb::Urb*>(location->Parameters.Others.Argument1);
    return urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
           (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  }
  static bool IsIsochronousIn(kernel::Irp* irp) {
    kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
    if (location->MajorFunction != kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
      return false;
    }
    auto* urb = static_cast<usb::Urb*>(location->Parameters.Others.Argument1);
    return urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER &&
           (urb->UrbIsochronousTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  }
  static NTSTATUS PassDown(kernel::DeviceObject* device, kernel::Irp* irp) {
    auto* self = static_cast<HoldingFilter*>(device->DeviceExtension);
    if (self->m_countdown != 0 && IsIsochronousIn(irp) && --self->m_countdown == 0) {
      kernel::Executive::AdvanceMilliseconds(self->m_stallMs);
    }
    kernel::CopyCurrentIrpStackLocationToNext(irp);
    kernel::SetCompletionRoutine(irp, &Completed, self, true, true, true);
    return kernel::CallDriver(self->m_lower, irp);
  }
  static NTSTATUS Completed(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
    auto* self = static_cast<HoldingFilter*>(context);
    if (irp->PendingReturned) kernel::MarkIrpPending(irp);
    if (self->m_holding.load() && IsBulkIn(irp)) {
      std::lock_guard<std::mutex> guard(self->m_lock);
      self->m_held.push_back(irp);
      return STATUS_MORE_PROCESSING_REQUIRED;
    }
    return STATUS_SUCCESS;
  }

  kernel::DeviceObject* m_lower = nullptr;
  kernel::DriverObject m_driver;
  kernel::DeviceObject m_device;
  std::atomic<bool> m_holding{false};
  uint32_t m_countdown = 0;  // virtual time: one thread sends
  uint64_t m_stallMs = 0;
  std::mutex m_lock;
  std::vector<kernel::Irp*> m_held;
};

// The pool tags of the transport (and of the IRPs it allocates).
inline const kernel::PoolTag kTransportTags[] = {
    kTransportUrbTag, kTransportDataTag, kTransportPipeTag, kTransportDescriptorTag,
    kTransportObjectTag, kernel::MakePoolTag("Irp ")};

inline void ExpectNoTransportBlocks() {
  for (kernel::PoolTag tag : kTransportTags) {
    const kernel::PoolTagStats stats = kernel::GetPoolTagStats(tag);
    const char name[5] = {char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24), 0};
    EXPECT_EQ(stats.liveBlocks, 0u) << "pool tag '" << name << "' still holds blocks";
  }
}

// The product's streaming settings: render interface 2 and capture interface 3 at
// alternate setting 1, 24-bit samples.
inline StreamingSettings ProductSettings() {
  StreamingSettings settings = {};
  settings.bitsPerSample = product::kBitResolution;
  settings.alternateSetting[product::kRenderInterface] = product::kStreamingAlternateSetting;
  settings.alternateSetting[product::kCaptureInterface] = product::kStreamingAlternateSetting;
  return settings;
}

// A frame counter that crosses 2^32 a few seconds into a test.
inline usb::HostControllerOptions NearWrap(uint32_t framesBeforeWrap = 3000) {
  usb::HostControllerOptions options;
  options.startFrame = 0u - framesBeforeWrap;
  return options;
}

// Virtual time, a simulated device on its bus, the context stand-in and the transport.
// Teardown() stops everything in the owners' order and is where leaks show.
class TransportBench {
 public:
  explicit TransportBench(std::unique_ptr<devices::SimulatedDevice> device,
                          const usb::HostControllerOptions& options = NearWrap())
      : m_device(std::move(device)),
        m_pdo(std::make_unique<usb::SimulatedPdo>(*m_device, options)),
        m_context(std::make_unique<StandInContext>(m_pdo->DeviceObject())),
        m_transport(std::make_unique<USBTransport>(*m_context)) {}
  ~TransportBench() { Teardown(); }

  devices::SimulatedDevice& Device() { return *m_device; }
  usb::SimulatedPdo& Pdo() { return *m_pdo; }
  usb::SimulatedHostController& Controller() { return m_pdo->Controller(); }
  StandInContext& Context() { return *m_context; }
  USBTransport& Transport() { return *m_transport; }
  uint32_t Frame() { return Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime())); }
  static void Advance(uint64_t ms) { kernel::Executive::AdvanceMilliseconds(ms); }
  // Watches the bus (null: stops watching; nothing once torn down).
  void SetMonitor(usb::IBusMonitor* monitor) {
    if (m_pdo) m_pdo->Controller().SetMonitor(monitor);
  }

  // Stops the rings and the input loops, releases the transport, destroys it, waits for the
  // remove lock as the device context's removal does, and checks that no pool block of the
  // transport's tags is left. Every scenario ends here (the destructor calls it).
  void Teardown() {
    if (!m_transport) return;
    m_transport->Stop();
    m_transport->StopMidiInput();
    m_transport->StopStatusInput();
    (void)m_transport->FlushMidi();
    m_transport->Release();
    m_transport.reset();
    kernel::Executive::RunUntilIdle();
    m_context->Remove();
    EXPECT_EQ(m_context->Acquisitions(), 0);
    EXPECT_EQ(m_pdo->BusInterfaceReferences(), 0);
    m_pdo->Controller().SetMonitor(nullptr);
    m_pdo.reset();
    ExpectNoTransportBlocks();
  }

 private:
  kernel::ScopedVirtualTime m_time;
  std::unique_ptr<devices::SimulatedDevice> m_device;
  std::unique_ptr<usb::SimulatedPdo> m_pdo;
  std::unique_ptr<StandInContext> m_context;
  std::unique_ptr<USBTransport> m_transport;
};

// Frames the device's render endpoint received per USB frame, in the order of the frames
// (frame number, frames).
inline std::vector<std::pair<uint32_t, uint32_t>> RenderFramesPerFrame(
    const devices::RenderRecorder& recording, uint32_t frameBytes) {
  std::vector<std::pair<uint32_t, uint32_t>> frames;
  for (const devices::RenderRecorder::Packet& packet : recording.Packets()) {
    if (frames.empty() || frames.back().first != packet.frameNumber) {
      frames.push_back({packet.frameNumber, 0});
    }
    frames.back().second += packet.bytes / frameBytes;
  }
  return frames;
}

}  // namespace cadrel::testing
