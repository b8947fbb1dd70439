// SimulatedPdo.cpp: IRP dispatch, cancel and the frame timer of a simulated USB device.
#include "platform/usb/SimulatedPdo.h"

#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"

namespace usb {

namespace {
SimulatedPdo* Self(kernel::DeviceObject* device) {
  return static_cast<SimulatedPdo*>(device->DeviceExtension);
}

// The bus's frames start on the clock's whole milliseconds, the frame in progress at attach
// among them. In real time those are the steady clock's whole milliseconds too, so a client
// in any process can tell which frame boundary its completion waited for.
int64_t FrameEpoch(int64_t now) {
  return now - now % SimulatedHostController::kHundredNsPerFrame;
}
}  // namespace

inline int64_t SimulatedPdo::Now() { return int64_t(kernel::detail::InterruptTime()); }

SimulatedPdo::SimulatedPdo(ISimulatedDevice& device, const HostControllerOptions& options)
    : m_controller(device, *this, options, FrameEpoch(Now())), m_frameDpc(&FrameDpc, this) {
  m_frameTimer.Initialize();
  m_driverObject.MajorFunction[kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL] =
      &DispatchInternalDeviceControl;
  m_driverObject.MajorFunction[kernel::IRP_MJ_PNP] = &DispatchPnp;
  m_driverObject.MajorFunction[kernel::IRP_MJ_POWER] = &DispatchPower;
  m_deviceObject.DriverObject = &m_driverObject;
  m_deviceObject.DeviceExtension = this;
  m_deviceObject.StackSize = 1;
}

SimulatedPdo::~SimulatedPdo() {
  kernel::AssertIrqlPassive("simulated PDO teardown");
  RemoveDevice();
  {
    kernel::SpinLockGuard guard(m_timerLock);
    m_frameTimer.Cancel();
    m_ticking.store(false, std::memory_order_release);
  }
  kernel::FlushQueuedDpcs();
}

void SimulatedPdo::RemoveDevice() {
  kernel::ScopedDispatchLevel dispatch;
  m_controller.RemoveDevice(Now());
}

int32_t SimulatedPdo::BusInterfaceReferences() const { return m_interfaceReferences.load(); }

// --- Completions and cancel ----------------------------------------------------------------

bool SimulatedPdo::OnRequestQueued(void* request) {
  auto* irp = static_cast<kernel::Irp*>(request);
  kernel::MarkIrpPending(irp);
  kernel::SetCancelRoutine(irp, &CancelRoutine);
  // A cancel that came before the routine was set left only the flag; taking the routine
  // back means no cancel routine will run, so the bus completes it cancelled itself.
  return !(irp->Cancel && kernel::SetCancelRoutine(irp, nullptr) != nullptr);
}

void SimulatedPdo::CompleteRequest(void* request, NTSTATUS status) {
  auto* irp = static_cast<kernel::Irp*>(request);
  // Taking the cancel routine back means no cancel routine was called for this IRP and
  // none will be. Otherwise one may be running: wait for the cancel spin lock, so that it
  // has read what it needs from the IRP before the IRP goes back to its owner (it finds
  // nothing queued under this IRP and does nothing).
  if (kernel::SetCancelRoutine(irp, nullptr) == nullptr) [[unlikely]] WaitForCancelRoutine();
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  kernel::CompleteRequest(irp);
}

void SimulatedPdo::WaitForCancelRoutine() {
  KIRQL cancelIrql;
  kernel::AcquireCancelSpinLock(&cancelIrql);
  kernel::ReleaseCancelSpinLock(cancelIrql);
}

void SimulatedPdo::CancelRoutine(kernel::DeviceObject* device, kernel::Irp* irp) {
  SimulatedPdo* self = Self(device);
  // The request is looked for while the cancel spin lock is still held: a completion racing
  // with this cancel waits for the lock in CompleteRequest, so the IRP under this address
  // is still the one being cancelled. Released before any completion goes out, which takes
  // the lock itself.
  KIRQL cancelIrql = irp->CancelIrql;
  self->m_controller.Cancel(
      irp, Now(),
      [](void* irql) { kernel::ReleaseCancelSpinLock(*static_cast<KIRQL*>(irql)); },
      &cancelIrql);
  self->ArmFrameTimer();
}

// --- Frames --------------------------------------------------------------------------------

void SimulatedPdo::StartFrameTimer() {
  // The timer stops only after a frame found no work under the bus lock and then arms itself
  // again, so a request queued before ArmFrameTimer's read of m_ticking is either seen by
  // that check or, queued after it, reads the stop (the bus lock orders the two) and takes
  // the lock below.
  kernel::SpinLockGuard guard(m_timerLock);
  if (m_ticking.load(std::memory_order_relaxed) || !m_controller.HasPendingWork()) return;
  m_ticking.store(true, std::memory_order_release);
  m_frameTimer.SetAtInterruptTime(uint64_t(m_controller.NextFrameTime(Now())),
                                  uint64_t(kernel::kHundredNsPerMillisecond), &m_frameDpc);
}

void SimulatedPdo::FrameDpc(kernel::Dpc*, void* context, void*, void*) {
  auto* self = static_cast<SimulatedPdo*>(context);
  if (self->m_controller.RunFrames(Now())) return;
  {
    kernel::SpinLockGuard guard(self->m_timerLock);
    self->m_frameTimer.Cancel();
    self->m_ticking.store(false, std::memory_order_release);
  }
  // Work queued between the check and the stop (its submitter saw the timer running).
  self->ArmFrameTimer();
}

// --- Dispatch ------------------------------------------------------------------------------

NTSTATUS SimulatedPdo::DispatchInternalDeviceControl(kernel::DeviceObject* device,
                                                     kernel::Irp* irp) {
  SimulatedPdo* self = Self(device);
  kernel::IoStackLocation* stack = kernel::GetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
      auto* urb = static_cast<Urb*>(stack->Parameters.Others.Argument1);
      // A scripted hold of the sender (a thread that may wait: PASSIVE_LEVEL) comes after the
      // bus has the transfer, while the frames and their completions go on.
      const uint32_t holdMs = kernel::CurrentIrql() == PASSIVE_LEVEL
                                  ? self->m_controller.SubmitterHoldMs(urb, Now())
                                  : 0;
      status = self->m_controller.Submit(urb, irp, Now());
      // Pending: the IRP may complete on another thread from here on; touch it no more.
      if (status == STATUS_PENDING) self->ArmFrameTimer();
      if (holdMs != 0) (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(holdMs));
      return status;  // the controller completed the IRP unless it is pending
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
      kernel::AssertIrqlPassive("USB port reset");
      status = self->m_controller.ResetPort(
          stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_CYCLE_PORT,
          Now());
      break;
    case IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS:
      status = self->m_controller.GetTopologyAddress(
          static_cast<TopologyAddress*>(stack->Parameters.Others.Argument1));
      break;
    default:
      status = STATUS_NOT_SUPPORTED;
      break;
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  kernel::CompleteRequest(irp);
  return status;
}

NTSTATUS SimulatedPdo::DispatchPnp(kernel::DeviceObject* device, kernel::Irp* irp) {
  SimulatedPdo* self = Self(device);
  kernel::IoStackLocation* stack = kernel::GetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case kernel::IRP_MN_QUERY_INTERFACE: {
      const auto& query = stack->Parameters.QueryInterface;
      if (query.InterfaceType == nullptr || *query.InterfaceType != USB_BUS_INTERFACE_USBDI_GUID ||
          query.Interface == nullptr) {
        break;  // not ours: the status stays as the sender preset it
      }
      if (query.Size < sizeof(BusInterfaceUsbdiV1) || query.Version < USB_BUSIF_USBDI_VERSION_1) {
        status = STATUS_NOT_SUPPORTED;
        break;
      }
      auto* table = static_cast<BusInterfaceUsbdiV1*>(query.Interface);
      table->Size = sizeof(BusInterfaceUsbdiV1);
      table->Version = USB_BUSIF_USBDI_VERSION_1;
      table->BusContext = self;
      table->InterfaceReference = &InterfaceReference;
      table->InterfaceDereference = &InterfaceDereference;
      table->GetUSBDIVersion = &GetUsbdiVersion;
      table->QueryBusTime = &QueryBusTime;
      table->SubmitIsoOutUrb = &SubmitIsoOutUrb;
      table->QueryBusInformation = &QueryBusInformation;
      table->IsDeviceHighSpeed = &IsDeviceHighSpeed;
      InterfaceReference(self);  // the caller owns one reference
      status = STATUS_SUCCESS;
      break;
    }
    case kernel::IRP_MN_START_DEVICE:
    case kernel::IRP_MN_QUERY_REMOVE_DEVICE:
    case kernel::IRP_MN_REMOVE_DEVICE:
    case kernel::IRP_MN_CANCEL_REMOVE_DEVICE:
    case kernel::IRP_MN_STOP_DEVICE:
    case kernel::IRP_MN_QUERY_STOP_DEVICE:
    case kernel::IRP_MN_CANCEL_STOP_DEVICE:
    case kernel::IRP_MN_SURPRISE_REMOVAL:
    case kernel::IRP_MN_QUERY_CAPABILITIES:
      status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  irp->IoStatus.Status = status;
  kernel::CompleteRequest(irp);
  return status;
}

NTSTATUS SimulatedPdo::DispatchPower(kernel::DeviceObject*, kernel::Irp* irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  kernel::CompleteRequest(irp);
  return STATUS_SUCCESS;
}

// --- Bus interface -------------------------------------------------------------------------

void SimulatedPdo::InterfaceReference(void* context) {
  ++static_cast<SimulatedPdo*>(context)->m_interfaceReferences;
}

void SimulatedPdo::InterfaceDereference(void* context) {
  --static_cast<SimulatedPdo*>(context)->m_interfaceReferences;
}

void SimulatedPdo::GetUsbdiVersion(void*, UsbdVersionInformation* version,
                                   uint32_t* hcdCapabilities) {
  if (version != nullptr) *version = {0x600, 0x200};
  if (hcdCapabilities != nullptr) *hcdCapabilities = 0;
}

NTSTATUS SimulatedPdo::QueryBusTime(void* context, uint32_t* currentFrame) {
  kernel::AssertIrqlAtMost(DISPATCH_LEVEL, "QueryBusTime");
  if (currentFrame == nullptr) return STATUS_INVALID_PARAMETER;
  *currentFrame = static_cast<SimulatedPdo*>(context)->m_controller.CurrentFrame(Now());
  return STATUS_SUCCESS;
}

NTSTATUS SimulatedPdo::SubmitIsoOutUrb(void*, Urb*) { return STATUS_NOT_SUPPORTED; }

NTSTATUS SimulatedPdo::QueryBusInformation(void*, uint32_t, void*, uint32_t*, uint32_t*) {
  return STATUS_NOT_SUPPORTED;
}

bool SimulatedPdo::IsDeviceHighSpeed(void* context) {
  return static_cast<SimulatedPdo*>(context)->m_controller.IsDeviceHighSpeed();
}

}  // namespace usb
