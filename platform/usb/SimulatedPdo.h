// SimulatedPdo.h: the physical device object of a simulated USB device: the bottom of the
// client driver's device stack, where the bus driver would sit.
// Implements, for the client driver above it:
// - IRP_MJ_INTERNAL_DEVICE_CONTROL: IOCTL_INTERNAL_USB_SUBMIT_URB (Argument1 the URB),
//   IOCTL_INTERNAL_USB_RESET_PORT and _CYCLE_PORT (PASSIVE_LEVEL), and
//   IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS (Argument1 the caller's TopologyAddress). A URB
//   completed at once returns its status from CallDriver; otherwise the IRP is marked
//   pending, gets a cancel routine, and STATUS_PENDING comes back;
// - IRP_MJ_PNP: IRP_MN_QUERY_INTERFACE for USB_BUS_INTERFACE_USBDI_GUID (size at least 72,
//   version at least 1) fills the bus interface and references it once; the other PnP and
//   the power IRPs complete with success (start, stop, remove, queries) or with the status
//   they carry (a PDO does not fail what it does not know);
// - the bus interface's QueryBusTime (any IRQL up to DISPATCH_LEVEL), IsDeviceHighSpeed,
//   GetUSBDIVersion (USBDI 0x600, USB 2.0), reference and dereference (counted, so tests
//   can check they pair); SubmitIsoOutUrb and QueryBusInformation answer
//   STATUS_NOT_SUPPORTED.
// The bus side is a SimulatedHostController; its frames run from a periodic executive
// timer at exact millisecond boundaries (DPC at DISPATCH_LEVEL) while anything is queued.
// Owns: the host controller, its frame timer and DPC. Borrows: the device.
// Teardown: destroy after the client driver has detached and stopped sending; anything
// still queued then completes with the removal status; the timer is cancelled and queued
// DPCs are flushed, so destruction is PASSIVE_LEVEL only.
// Locks: usb.pdo.timer, taken before usb.hc (never the other way).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Timer.h"
#include "platform/usb/BusInterface.h"
#include "platform/usb/SimulatedHostController.h"

namespace usb {

class SimulatedPdo final : private ICompletionSink {
 public:
  SimulatedPdo(ISimulatedDevice& device, const HostControllerOptions& options = {});
  ~SimulatedPdo();
  SimulatedPdo(const SimulatedPdo&) = delete;
  SimulatedPdo& operator=(const SimulatedPdo&) = delete;

  // The device object a client driver attaches to and sends its IRPs to.
  kernel::DeviceObject* DeviceObject() { return &m_deviceObject; }
  SimulatedHostController& Controller() { return m_controller; }

  // Surprise removal on the bus: queued requests and every later one fail (see
  // SimulatedHostController::RemoveDevice). Completions run at DISPATCH_LEVEL, as from the
  // bus driver's DPC.
  void RemoveDevice();
  // Bus-interface references taken minus released.
  int32_t BusInterfaceReferences() const;

 private:
  static NTSTATUS DispatchInternalDeviceControl(kernel::DeviceObject* device, kernel::Irp* irp);
  static NTSTATUS DispatchPnp(kernel::DeviceObject* device, kernel::Irp* irp);
  static NTSTATUS DispatchPower(kernel::DeviceObject* device, kernel::Irp* irp);
  static void CancelRoutine(kernel::DeviceObject* device, kernel::Irp* irp);
  // Returns once a cancel routine that may be running has let go of the cancel spin lock.
  [[gnu::cold]] static void WaitForCancelRoutine();
  static void FrameDpc(kernel::Dpc* dpc, void* context, void* argument1, void* argument2);

  static void InterfaceReference(void* context);
  static void InterfaceDereference(void* context);
  static void GetUsbdiVersion(void* context, UsbdVersionInformation* version,
                              uint32_t* hcdCapabilities);
  static NTSTATUS QueryBusTime(void* context, uint32_t* currentFrame);
  static NTSTATUS SubmitIsoOutUrb(void* context, Urb* urb);
  static NTSTATUS QueryBusInformation(void* context, uint32_t level, void* buffer,
                                      uint32_t* bufferLength, uint32_t* actualLength);
  static bool IsDeviceHighSpeed(void* context);

  void CompleteRequest(void* request, NTSTATUS status) override;
  bool OnRequestQueued(void* request) override;
  // Starts the frame timer when work is queued and it is not running. Every submission arms
  // the timer, which is nearly always running: a submission that sees it running needs no
  // lock (see StartFrameTimer).
  void ArmFrameTimer() LOCKS_EXCLUDED(m_timerLock) {
    if (!m_ticking.load(std::memory_order_acquire)) StartFrameTimer();
  }
  void StartFrameTimer() LOCKS_EXCLUDED(m_timerLock);
  static int64_t Now();

  kernel::DriverObject m_driverObject;
  kernel::DeviceObject m_deviceObject;
  SimulatedHostController m_controller;
  kernel::SpinLock m_timerLock{"usb.pdo.timer"};
  kernel::Timer m_frameTimer;
  kernel::Dpc m_frameDpc;
  // Written under m_timerLock; read without it by a submission that finds the timer running
  // (see ArmFrameTimer).
  std::atomic<bool> m_ticking{false};
  std::atomic<int32_t> m_interfaceReferences{0};
};

}  // namespace usb
