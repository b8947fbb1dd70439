// BusClient.h: a minimal client driver for the device tests: it sits on a SimulatedPdo and
// sends URBs in IRPs as a real client would (synchronous requests wait on an event with a
// 5 s time-out; isochronous rings resubmit from their completion routines at
// DISPATCH_LEVEL), all in the executive's virtual time. Test code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/Time.h"
#include "platform/usb/ConfigurationRequest.h"
#include "platform/usb/SimulatedPdo.h"

namespace devices::harness {

// Runs a simulated USB device from the client's side, blocking for control and bulk transfers and
// streaming for isochronous ones. Configure selects a configuration and files the resulting pipe
// handles by endpoint address; Bulk, Pipe, MaxPacket and IsoRing look them up there, so it has to
// succeed before data can move. GetDescriptor and Request need no pipe handle and work before
// that. Submit turns one URB into a wait on an event, while IsoRing keeps several requests in
// flight from its completion routine. A ring refers to its client throughout, so the client must
// outlive it.
class BusClient {
 public:
  explicit BusClient(usb::ISimulatedDevice& device, const usb::HostControllerOptions& options = {})
      : m_pdo(device, options) {}

  usb::SimulatedPdo& Pdo() { return m_pdo; }
  usb::SimulatedHostController& Controller() { return m_pdo.Controller(); }
  uint32_t Frame() { return Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime())); }

  // Sends a URB and waits for it (5 s at most, as a client's synchronous submit does).
  NTSTATUS Submit(usb::Urb* urb) {
    // The completion routine writes to this stack object, so Submit may not return until that
    // routine has run.
    Waiter waiter;
    kernel::Irp* irp = Build(urb, &Waiter::Completed, &waiter);
    // Any status other than STATUS_PENDING means the IRP has already completed inside the call, so
    // there is nothing to wait for.
    if (kernel::CallDriver(m_pdo.DeviceObject(), irp) == STATUS_PENDING) {
      const int64_t timeout = kernel::RelativeMilliseconds(5000);
      if (waiter.done.Wait(&timeout) == STATUS_TIMEOUT) {
        // Cancelling only asks for an early end; the IRP still finishes through Waiter::Completed.
        // The second wait has no time-out, because returning sooner would leave the driver with a
        // dead waiter, URB and data buffer.
        kernel::CancelIrp(irp);
        waiter.done.Wait();
      }
    }
    // Waiter::Completed stopped further completion processing, so the IRP still belongs to this
    // method: its status can be read here and it is freed exactly once.
    const NTSTATUS status = irp->IoStatus.Status;
    kernel::FreeIrp(irp);
    return status;
  }

  // Returns the bytes the device actually sent, or an empty vector on failure. Pass `status` to
  // tell a failure from an empty reply.
  std::vector<uint8_t> GetDescriptor(uint8_t type, uint8_t index, uint16_t language,
                                     uint16_t length, NTSTATUS* status = nullptr) {
    // The buffer needs its full size before the URB is built, since the URB keeps the raw pointer;
    // it is cut to the received length only after Submit.
    std::vector<uint8_t> bytes(length);
    usb::Urb urb{};
    usb::BuildGetDescriptorRequest(urb, sizeof(usb::UrbControlDescriptorRequest), type, index,
                                   language, bytes.data(), length);
    const NTSTATUS result = Submit(&urb);
    if (status != nullptr) *status = result;
    bytes.resize(NT_SUCCESS(result) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0);
    return bytes;
  }

  // Reads the configuration descriptor (9 bytes, then all) and selects it with every
  // interface at alternate setting 0.
  NTSTATUS Configure(uint8_t index = 0) {
    // The first 9 bytes carry wTotalLength at offset 2, which sizes the second read. A shorter
    // reply would not hold a whole configuration descriptor.
    const std::vector<uint8_t> head = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, 9);
    if (head.size() < 9) return STATUS_DEVICE_DATA_ERROR;
    m_configuration =
        GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, usb::ReadLe16(&head[2]));
    const auto* config = reinterpret_cast<const usb::ConfigurationDescriptor*>(m_configuration.data());
    std::vector<usb::InterfaceListEntry> list;
    // Probes each number from 0 to 31, so gaps in a device's interface numbering are simply
    // skipped.
    for (int number = 0; number < 32; ++number) {
      if (const usb::InterfaceDescriptor* d = usb::ParseConfigurationDescriptorEx(
              config, config, number, 0, usb::kAnyValue, usb::kAnyValue, usb::kAnyValue)) {
        list.push_back({d, nullptr});
      }
    }
    // The request builder finds the end of the list by this entry with a null descriptor.
    list.push_back({nullptr, nullptr});
    // Building the request also points each entry's Interface at its block inside the URB, where
    // the bus then writes the pipe handles.
    usb::Urb* urb = usb::CreateConfigurationRequestEx(config, list.data());
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = Submit(urb);
    if (NT_SUCCESS(status)) {
      m_handle = urb->UrbSelectConfiguration.ConfigurationHandle;
      for (const usb::InterfaceListEntry& entry : list) {
        if (entry.Interface != nullptr) Remember(*entry.Interface);
      }
    }
    // The list entries point into this allocation, so it is released only after Remember has
    // copied the pipes out.
    kernel::FreePool(urb, usb::kUsbdRequestTag);
    return status;
  }

  // Takes the endpoint count from the descriptor that Configure stored, and needs its
  // configuration handle too. A setting that is not in the descriptor is still requested, with no
  // pipes, and the caller gets the resulting status.
  NTSTATUS SelectInterface(uint8_t number, uint8_t alternate) {
    const auto* config = reinterpret_cast<const usb::ConfigurationDescriptor*>(m_configuration.data());
    const usb::InterfaceDescriptor* d = usb::ParseConfigurationDescriptorEx(
        config, config, number, alternate, usb::kAnyValue, usb::kAnyValue, usb::kAnyValue);
    const uint32_t endpoints = d != nullptr ? d->bNumEndpoints : 0;
    // The URB's size depends on the number of endpoints. Storage in 64-bit units keeps it aligned,
    // rounded up: 50 bytes would take (50 + 7) / 8 = 7 units, or 56 bytes.
    std::vector<uint64_t> storage((usb::SelectInterfaceUrbSize(endpoints) + 7) / 8);
    auto* urb = reinterpret_cast<usb::Urb*>(storage.data());
    usb::BuildSelectInterfaceRequest(*urb, m_handle, number, alternate, endpoints, 0xFFFFFFFF);
    const NTSTATUS status = Submit(urb);
    if (NT_SUCCESS(status)) Remember(urb->UrbSelectInterface.Interface);
    return status;
  }

  // Null for an address that no selected interface has reported.
  usb::PipeHandle Pipe(uint8_t address) const {
    auto it = m_pipes.find(address);
    return it == m_pipes.end() ? nullptr : it->second.PipeHandle;
  }
  uint16_t MaxPacket(uint8_t address) const {
    auto it = m_pipes.find(address);
    return it == m_pipes.end() ? 0 : it->second.MaximumPacketSize;
  }

  // A class or vendor request; data is resized to the bytes transferred.
  NTSTATUS Request(uint16_t function, bool in, uint8_t request, uint16_t value, uint16_t index,
                   std::vector<uint8_t>& data) {
    usb::Urb urb{};
    // Without the short-transfer flag, an IN reply smaller than the buffer would count as an error
    // rather than a success with fewer bytes.
    usb::BuildVendorOrClassRequest(
        urb, function, sizeof(usb::UrbControlVendorOrClassRequest),
        in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT,
        request, value, index, data.data(), uint32_t(data.size()));
    const NTSTATUS status = Submit(&urb);
    if (in) data.resize(NT_SUCCESS(status) ? urb.UrbControlVendorClassRequest.TransferBufferLength : 0);
    return status;
  }

  // Bit 7 of the address gives the direction: 0x81 reads, 0x02 writes. For a read, size `data`
  // beforehand to the most you will accept; it shrinks to what arrived and is emptied on failure.
  // A write leaves it unchanged.
  NTSTATUS Bulk(uint8_t address, std::vector<uint8_t>& data) {
    const bool in = (address & USB_ENDPOINT_DIRECTION_IN) != 0;
    usb::Urb urb{};
    usb::BuildBulkOrInterruptTransferRequest(
        urb, sizeof(usb::UrbBulkOrInterruptTransfer), Pipe(address), data.data(),
        uint32_t(data.size()), in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0);
    const NTSTATUS status = Submit(&urb);
    if (in) data.resize(NT_SUCCESS(status) ? urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0);
    return status;
  }

  // A ring of 1 ms isochronous requests at consecutive start frames, each resubmitted from
  // its completion `slots` frames later. IN: `onCapture` sees each completed request. OUT:
  // `onRender` fills each request's packets before it is submitted (its lengths too).
  class IsoRing {
   public:
    using CaptureFn = std::function<void(const usb::UrbIsochTransfer&)>;
    using RenderFn = std::function<void(usb::UrbIsochTransfer&, uint8_t* buffer)>;

    // Select the interface setting that owns the endpoint before building a ring, because the
    // packet size is read here once and fixes the size of every buffer.
    IsoRing(BusClient& client, uint8_t address, int slots, uint32_t firstFrame)
        : m_client(client), m_address(address), m_slots(slots) {
      // High speed has eight microframes in each 1 ms frame and full speed has one packet per
      // frame. With 42-byte packets, a slot's buffer is 336 or 42 bytes.
      m_packetsPerMs = client.Controller().IsDeviceHighSpeed() ? 8 : 1;
      m_packetBytes = client.MaxPacket(address);
      for (int i = 0; i < slots; ++i) {
        m_requests.push_back(std::make_unique<Request>());
        m_requests.back()->irp = kernel::AllocateIrp(client.Pdo().DeviceObject()->StackSize);
        m_requests.back()->buffer.resize(m_packetsPerMs * m_packetBytes);
      }
      m_firstFrame = firstFrame;
    }
    // Draining comes first, since an IRP must not be freed while the driver still holds it.
    ~IsoRing() {
      Stop();
      for (auto& r : m_requests) kernel::FreeIrp(r->irp);
    }
    // Set both callbacks before Start: the first OUT requests are filled during Start itself, and
    // completions read the callbacks without a lock.
    void OnCapture(CaptureFn fn) { m_onCapture = std::move(fn); }
    void OnRender(RenderFn fn) { m_onRender = std::move(fn); }

    // Slot i takes frame firstFrame + i and then moves on by the number of slots. With 4 slots
    // from frame 100, slot 1 serves frames 101, 105, 109 and so on, so the ring covers each frame
    // once.
    void Start() {
      for (int i = 0; i < m_slots; ++i) Send(*m_requests[i], m_firstFrame + i);
    }
    // Stops resubmitting and lets the ring drain.
    void Stop() {
      // Set before waiting, otherwise each completion would send its request again and the count
      // would not settle at zero.
      m_stopping = true;
      // The wait is bounded to 100 steps of 1 ms.
      for (int i = 0; i < 100 && m_outstanding > 0; ++i) {
        if (kernel::Executive::Mode() == kernel::ExecutiveMode::Real) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          // Outside real mode, time moves on only when it is advanced, so sleeping would not
          // complete any request.
          kernel::Executive::AdvanceMilliseconds(1);
        }
      }
    }
    uint8_t* Buffer(int slot) { return m_requests[slot]->buffer.data(); }
    int Outstanding() const { return m_outstanding; }
    uint64_t Completed() const { return m_completed; }
    uint64_t Failed() const { return m_failed; }

   private:
    struct Request {
      kernel::Irp* irp = nullptr;
      // Raw bytes, because the URB ends in a packet array of variable length; there is room for
      // the 8 packets of a high-speed frame.
      alignas(16) uint8_t urb[usb::IsoUrbSize(8) + 16] = {};
      std::vector<uint8_t> buffer;
      // Lets the static completion routine get from its context back to the ring.
      IsoRing* ring = nullptr;
      usb::UrbIsochTransfer& Urb() { return reinterpret_cast<usb::Urb*>(urb)->UrbIsochronousTransfer; }
    };

    // Builds the whole URB anew on each trip, because the previous one left its results in it. It
    // runs both from Start and inside the completion routine.
    void Send(Request& r, uint32_t startFrame) {
      r.ring = this;
      kernel::ReuseIrp(r.irp, STATUS_NOT_SUPPORTED);
      auto& iso = r.Urb();
      std::memset(r.urb, 0, sizeof r.urb);
      const bool in = (m_address & USB_ENDPOINT_DIRECTION_IN) != 0;
      iso.Hdr.Length = uint16_t(usb::IsoUrbSize(m_packetsPerMs));
      iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
      iso.PipeHandle = m_client.Pipe(m_address);
      iso.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
      iso.TransferBuffer = r.buffer.data();
      iso.TransferBufferLength = uint32_t(r.buffer.size());
      iso.StartFrame = startFrame;
      iso.NumberOfPackets = m_packetsPerMs;
      // Packets lie one maximum packet size apart, such as 0, 42, 84. Their lengths stay zero
      // here: on IN the bus reports them, on OUT the render callback sets them.
      for (uint32_t k = 0; k < m_packetsPerMs; ++k) iso.IsoPacket[k].Offset = k * m_packetBytes;
      // Called once the offsets are in place, so the callback can use them to position its data.
      if (!in && m_onRender) m_onRender(iso, r.buffer.data());
      kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(r.irp);
      next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
      next->Parameters.Others.Argument1 = r.urb;
      next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
      kernel::SetCompletionRoutine(r.irp, &Completed, &r, true, true, true);
      // Counted before the call, since the request may complete inside it; counting afterwards
      // would let the total drop below zero.
      ++m_outstanding;
      (void)kernel::CallDriver(m_client.Pdo().DeviceObject(), r.irp);  // errors: see Completed
    }

    // Both paths return STATUS_MORE_PROCESSING_REQUIRED because the ring owns the IRP and may
    // already have sent it off again.
    static NTSTATUS Completed(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
      auto& r = *static_cast<Request*>(context);
      IsoRing& ring = *r.ring;
      --ring.m_outstanding;
      const auto& iso = r.Urb();
      // A failed request is counted but not sent again, so its slot drops out of the ring.
      if (!NT_SUCCESS(irp->IoStatus.Status)) {
        ++ring.m_failed;
        return STATUS_MORE_PROCESSING_REQUIRED;
      }
      ++ring.m_completed;
      // The callback has to see the packets before Send, which clears the URB they are in.
      if ((ring.m_address & USB_ENDPOINT_DIRECTION_IN) && ring.m_onCapture) ring.m_onCapture(iso);
      if (!ring.m_stopping) ring.Send(r, iso.StartFrame + uint32_t(ring.m_slots));
      return STATUS_MORE_PROCESSING_REQUIRED;
    }

    BusClient& m_client;
    uint8_t m_address;
    int m_slots;
    uint32_t m_packetsPerMs = 1;
    uint32_t m_packetBytes = 0;
    uint32_t m_firstFrame = 0;
    std::vector<std::unique_ptr<Request>> m_requests;
    CaptureFn m_onCapture;
    RenderFn m_onRender;
    // The counters and the stop flag are atomic because completions change or read them while the
    // test's thread does the same.
    std::atomic<int> m_outstanding{0};
    std::atomic<uint64_t> m_completed{0};
    std::atomic<uint64_t> m_failed{0};
    std::atomic<bool> m_stopping{false};
  };

 private:
  struct Waiter {
    // A notification event stays signalled once set, so a wait that begins after the completion
    // still returns at once.
    kernel::Event done{kernel::NotificationEvent};
    static NTSTATUS Completed(kernel::DeviceObject*, kernel::Irp*, void* context) {
      static_cast<Waiter*>(context)->done.Set();
      return STATUS_MORE_PROCESSING_REQUIRED;
    }
  };

  kernel::Irp* Build(usb::Urb* urb, kernel::IoCompletionRoutine routine, void* context) {
    kernel::Irp* irp = kernel::AllocateIrp(m_pdo.DeviceObject()->StackSize);
    kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
    next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = urb;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    // The three flags ask for the routine on success, error and cancellation alike; if one were
    // missing, Submit could wait forever.
    kernel::SetCompletionRoutine(irp, routine, context, true, true, true);
    return irp;
  }

  // Copies the pipes out, so `info` may go away afterwards. An address that is reported again
  // takes its newer handle and packet size.
  void Remember(const usb::InterfaceInformation& info) {
    for (uint32_t i = 0; i < info.NumberOfPipes; ++i) {
      m_pipes[info.Pipes[i].EndpointAddress] = info.Pipes[i];
    }
  }

  usb::SimulatedPdo m_pdo;
  // Kept after Configure because SelectInterface looks up alternate settings in it.
  std::vector<uint8_t> m_configuration;
  usb::ConfigurationHandle m_handle = nullptr;
  std::map<uint8_t, usb::PipeInformation> m_pipes;
};

}  // namespace devices::harness
