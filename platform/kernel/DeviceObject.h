// DeviceObject.h: driver objects and device objects of the I/O manager.
// Implements: a driver object with its dispatch table (one routine per IRP major function;
// every entry starts as a routine that completes the IRP with
// STATUS_INVALID_DEVICE_REQUEST), its AddDevice and Unload routines; device objects created
// from the pool with a zeroed device extension, deleted, and stacked (attach a new device
// object on top of a stack, detach it). A lower driver (the simulated USB host controller,
// for one) is a driver object whose dispatch routines receive the IRPs sent to its device
// objects with CallDriver (Irp.h).
// A device object may also be the caller's own record (embedded, with DeviceExtension
// pointing wherever the owner likes); CreateDevice is for code that wants the platform's
// allocation.
// A queued work item holds a reference on its device object: deleting a device object whose
// work items have not finished defers the free until the last one has returned, as the
// platform's object manager does. An embedded device object cannot be kept alive that way:
// its destructor waits until a work item that has returned has dropped its reference, and
// takes work items still queued for it off the queue.
// Enforces: deleting a device object that is still stacked, or destroying an embedded one
// with work items queued for it, is Violation::ObjectInUse.
// Leaves out: names, symbolic links, security, device queues, power-pagable bookkeeping.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Status.h"

namespace kernel {

struct DriverObject;
struct DeviceObject;
struct Irp;

// The platform's IRP major function codes.
inline constexpr uint8_t IRP_MJ_CREATE = 0x00;
inline constexpr uint8_t IRP_MJ_CLOSE = 0x02;
inline constexpr uint8_t IRP_MJ_READ = 0x03;
inline constexpr uint8_t IRP_MJ_WRITE = 0x04;
inline constexpr uint8_t IRP_MJ_DEVICE_CONTROL = 0x0e;
inline constexpr uint8_t IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
inline constexpr uint8_t IRP_MJ_CLEANUP = 0x12;
inline constexpr uint8_t IRP_MJ_POWER = 0x16;
inline constexpr uint8_t IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr uint8_t IRP_MJ_PNP = 0x1b;
inline constexpr uint8_t IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

// Minor function codes of IRP_MJ_PNP.
inline constexpr uint8_t IRP_MN_START_DEVICE = 0x00;
inline constexpr uint8_t IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr uint8_t IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr uint8_t IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr uint8_t IRP_MN_STOP_DEVICE = 0x04;
inline constexpr uint8_t IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr uint8_t IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr uint8_t IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
inline constexpr uint8_t IRP_MN_QUERY_INTERFACE = 0x08;
inline constexpr uint8_t IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr uint8_t IRP_MN_SURPRISE_REMOVAL = 0x17;

// Minor function codes of IRP_MJ_POWER.
inline constexpr uint8_t IRP_MN_WAIT_WAKE = 0x00;
inline constexpr uint8_t IRP_MN_POWER_SEQUENCE = 0x01;
inline constexpr uint8_t IRP_MN_SET_POWER = 0x02;
inline constexpr uint8_t IRP_MN_QUERY_POWER = 0x03;

// Device types and I/O control codes.
inline constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr uint32_t FILE_DEVICE_KS = 0x2f;
inline constexpr uint32_t METHOD_BUFFERED = 0;
inline constexpr uint32_t METHOD_IN_DIRECT = 1;
inline constexpr uint32_t METHOD_OUT_DIRECT = 2;
inline constexpr uint32_t METHOD_NEITHER = 3;
inline constexpr uint32_t FILE_ANY_ACCESS = 0;
inline constexpr uint32_t FILE_READ_ACCESS = 1;
inline constexpr uint32_t FILE_WRITE_ACCESS = 2;
// The platform's CTL_CODE: CtlCode(FILE_DEVICE_UNKNOWN, 0, METHOD_NEITHER, FILE_ANY_ACCESS)
// is 0x220003.
constexpr uint32_t CtlCode(uint32_t deviceType, uint32_t function, uint32_t method,
                           uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Device object flags.
inline constexpr uint32_t DO_BUFFERED_IO = 0x00000004;
inline constexpr uint32_t DO_EXCLUSIVE = 0x00000008;
inline constexpr uint32_t DO_DIRECT_IO = 0x00000010;
inline constexpr uint32_t DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr uint32_t DO_POWER_PAGABLE = 0x00002000;

using DriverDispatchRoutine = NTSTATUS (*)(DeviceObject* device, Irp* irp);
using DriverAddDeviceRoutine = NTSTATUS (*)(DriverObject* driver, DeviceObject* physicalDevice);
using DriverUnloadRoutine = void (*)(DriverObject* driver);

// Completes irp with STATUS_INVALID_DEVICE_REQUEST: the routine of every dispatch-table entry
// a driver leaves unset.
NTSTATUS InvalidDeviceRequest(DeviceObject* device, Irp* irp);

struct DriverObject {
  DriverObject();

  DriverDispatchRoutine MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
  DriverAddDeviceRoutine AddDevice = nullptr;  // the platform's DriverExtension->AddDevice
  DriverUnloadRoutine DriverUnload = nullptr;
  void* DriverContext = nullptr;  // for the driver's own use (drivers keep globals here)
};

struct DeviceObject {
  DeviceObject() = default;
  // An embedded device object: the memory must outlive every work item for it, including
  // the reference drop just after its routine returns, so this waits for running ones (at
  // PASSIVE_LEVEL) and unlinks queued ones, which it reports.
  ~DeviceObject();
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;

  kernel::DriverObject* DriverObject = nullptr;
  void* DeviceExtension = nullptr;
  DeviceObject* AttachedDevice = nullptr;  // the device object stacked on this one
  DeviceObject* AttachedTo = nullptr;      // the device object this one is stacked on
  int8_t StackSize = 1;                    // stack locations an IRP for this device needs
  uint32_t Flags = 0;
  uint32_t DeviceType = FILE_DEVICE_UNKNOWN;
  uint32_t Characteristics = 0;
  std::atomic<int32_t> ReferenceCount{0};  // queued or running work items for this device
  bool DeletePending = false;  // deleted while referenced; freed by the last reference
};

// Creates a device object for driver with a zeroed extension of extensionSize bytes (pool,
// tag 'Devi'), flagged DO_DEVICE_INITIALIZING. STATUS_INSUFFICIENT_RESOURCES when the pool
// refuses. PASSIVE_LEVEL.
[[nodiscard]] NTSTATUS CreateDevice(kernel::DriverObject* driver, uint32_t extensionSize,
                                    uint32_t deviceType, uint32_t characteristics,
                                    DeviceObject** device);
// Deletes a device object made by CreateDevice (detach it first); the memory goes once no
// work item refers to it. PASSIVE_LEVEL.
void DeleteDevice(DeviceObject* device);
// Stacks source on top of the stack that target belongs to; returns the device object it
// now sits on (the old top), whose StackSize + 1 becomes source's.
DeviceObject* AttachDeviceToDeviceStack(DeviceObject* source, DeviceObject* target);
// Takes whatever is stacked on target off it.
void DetachDevice(DeviceObject* target);

}  // namespace kernel
