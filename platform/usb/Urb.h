// Urb.h: USB request blocks, the records a client driver hands to the USB bus driver.
// Implements: the URB function codes, USBD status codes, transfer flags, pipe types, pipe and
// interface information, the URB records the driver uses (select configuration and
// interface, pipe requests, current frame number, control, bulk or interrupt, isochronous,
// descriptor and class/vendor requests) with the platform's 64-bit layouts and sizes, the
// internal I/O control codes of the bus driver, the topology address record, and small
// builders that fill a URB as the platform's build macros do.
// Leaves out: frame-length control, feature and status URBs, the URB_CONTROL_TRANSFER_EX
// and open-static-streams records, MDL-described buffers (TransferBufferMDL must be null:
// the simulated bus reads and writes TransferBuffer only).
// Plain data; usable at any IRQL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Status.h"
#include "platform/usb/UsbDescriptors.h"

// USBD status: the bus driver's 32-bit result in each URB (and each isochronous packet).
// Bits 31-30 are the state: 00 success, 01 pending, 11 error (10 is an error too).
using USBD_STATUS = int32_t;

constexpr bool USBD_SUCCESS(USBD_STATUS status) { return status >= 0; }
constexpr bool USBD_PENDING(USBD_STATUS status) { return (uint32_t(status) >> 30) == 1; }
constexpr bool USBD_ERROR(USBD_STATUS status) { return status < 0; }

#define USBD_STATUS_VALUE(name, value) inline constexpr USBD_STATUS name = USBD_STATUS(uint32_t(value))
USBD_STATUS_VALUE(USBD_STATUS_SUCCESS, 0x00000000);
USBD_STATUS_VALUE(USBD_STATUS_PENDING, 0x40000000);
USBD_STATUS_VALUE(USBD_STATUS_CRC, 0xC0000001);
USBD_STATUS_VALUE(USBD_STATUS_BTSTUFF, 0xC0000002);
USBD_STATUS_VALUE(USBD_STATUS_DATA_TOGGLE_MISMATCH, 0xC0000003);
USBD_STATUS_VALUE(USBD_STATUS_STALL_PID, 0xC0000004);
USBD_STATUS_VALUE(USBD_STATUS_DEV_NOT_RESPONDING, 0xC0000005);
USBD_STATUS_VALUE(USBD_STATUS_DATA_OVERRUN, 0xC0000008);
USBD_STATUS_VALUE(USBD_STATUS_DATA_UNDERRUN, 0xC0000009);
USBD_STATUS_VALUE(USBD_STATUS_BUFFER_OVERRUN, 0xC000000C);
USBD_STATUS_VALUE(USBD_STATUS_BUFFER_UNDERRUN, 0xC000000D);
USBD_STATUS_VALUE(USBD_STATUS_NOT_ACCESSED, 0xC000000F);
USBD_STATUS_VALUE(USBD_STATUS_XACT_ERROR, 0xC0000011);
USBD_STATUS_VALUE(USBD_STATUS_BABBLE_DETECTED, 0xC0000012);
USBD_STATUS_VALUE(USBD_STATUS_ENDPOINT_HALTED, 0xC0000030);
USBD_STATUS_VALUE(USBD_STATUS_INVALID_URB_FUNCTION, 0x80000200);
USBD_STATUS_VALUE(USBD_STATUS_INVALID_PARAMETER, 0x80000300);
USBD_STATUS_VALUE(USBD_STATUS_ERROR_BUSY, 0x80000400);
USBD_STATUS_VALUE(USBD_STATUS_INVALID_PIPE_HANDLE, 0x80000600);
USBD_STATUS_VALUE(USBD_STATUS_NO_BANDWIDTH, 0x80000700);
USBD_STATUS_VALUE(USBD_STATUS_INTERNAL_HC_ERROR, 0x80000800);
USBD_STATUS_VALUE(USBD_STATUS_ERROR_SHORT_TRANSFER, 0x80000900);
USBD_STATUS_VALUE(USBD_STATUS_BAD_START_FRAME, 0xC0000A00);
USBD_STATUS_VALUE(USBD_STATUS_ISOCH_REQUEST_FAILED, 0xC0000B00);
USBD_STATUS_VALUE(USBD_STATUS_NOT_SUPPORTED, 0xC0000E00);
USBD_STATUS_VALUE(USBD_STATUS_INSUFFICIENT_RESOURCES, 0xC0001000);
USBD_STATUS_VALUE(USBD_STATUS_SET_CONFIG_FAILED, 0xC0002000);
USBD_STATUS_VALUE(USBD_STATUS_BUFFER_TOO_SMALL, 0xC0003000);
USBD_STATUS_VALUE(USBD_STATUS_INTERFACE_NOT_FOUND, 0xC0004000);
USBD_STATUS_VALUE(USBD_STATUS_TIMEOUT, 0xC0006000);
USBD_STATUS_VALUE(USBD_STATUS_DEVICE_GONE, 0xC0007000);
USBD_STATUS_VALUE(USBD_STATUS_CANCELED, 0xC0010000);
USBD_STATUS_VALUE(USBD_STATUS_ISO_NOT_ACCESSED_BY_HW, 0xC0020000);
USBD_STATUS_VALUE(USBD_STATUS_ISO_TD_ERROR, 0xC0030000);
USBD_STATUS_VALUE(USBD_STATUS_ISO_NA_LATE_USBPORT, 0xC0040000);
USBD_STATUS_VALUE(USBD_STATUS_ISO_NOT_ACCESSED_LATE, 0xC0050000);
#undef USBD_STATUS_VALUE

// URB function codes (UrbHeader.Function).
inline constexpr uint16_t URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr uint16_t URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr uint16_t URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr uint16_t URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr uint16_t URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
inline constexpr uint16_t URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr uint16_t URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr uint16_t URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr uint16_t URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr uint16_t URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr uint16_t URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr uint16_t URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr uint16_t URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr uint16_t URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
inline constexpr uint16_t URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
inline constexpr uint16_t URB_FUNCTION_CLASS_OTHER = 0x001F;
inline constexpr uint16_t URB_FUNCTION_VENDOR_OTHER = 0x0020;
inline constexpr uint16_t URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT = 0x0024;
inline constexpr uint16_t URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE = 0x0028;
inline constexpr uint16_t URB_FUNCTION_SYNC_RESET_PIPE = 0x0030;
inline constexpr uint16_t URB_FUNCTION_SYNC_CLEAR_STALL = 0x0031;

// Transfer flags.
inline constexpr uint32_t USBD_TRANSFER_DIRECTION_OUT = 0x00000000;
inline constexpr uint32_t USBD_TRANSFER_DIRECTION_IN = 0x00000001;
inline constexpr uint32_t USBD_SHORT_TRANSFER_OK = 0x00000002;
inline constexpr uint32_t USBD_START_ISO_TRANSFER_ASAP = 0x00000004;
inline constexpr uint32_t USBD_DEFAULT_PIPE_TRANSFER = 0x00000008;

// Default MaximumTransferSize written by the configuration-request helper.
inline constexpr uint32_t USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;
// An isochronous start frame may lie at most this many frames ahead of the current one.
inline constexpr uint32_t USBD_ISO_START_FRAME_RANGE = 1024;

// Internal I/O control codes of the bus driver (IRP_MJ_INTERNAL_DEVICE_CONTROL).
// Argument1 of the submit request is the URB; of the topology request the caller's
// TopologyAddress record.
inline constexpr uint32_t IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;
inline constexpr uint32_t IOCTL_INTERNAL_USB_RESET_PORT = 0x00220007;
inline constexpr uint32_t IOCTL_INTERNAL_USB_CYCLE_PORT = 0x0022001F;
inline constexpr uint32_t IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS = 0x0022043F;

namespace usb {

// Opaque handles the bus driver hands out in select requests.
using PipeHandle = struct PipeHandleOpaque*;
using ConfigurationHandle = struct ConfigurationHandleOpaque*;
using InterfaceHandle = struct InterfaceHandleOpaque*;

enum PipeType : int32_t {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

// One pipe of a selected interface. The client sets MaximumTransferSize and PipeFlags; the
// bus driver fills the rest when the select request succeeds. MaximumPacketSize is the
// bytes per (micro)frame, high-bandwidth transactions included.
struct PipeInformation {
  uint16_t MaximumPacketSize;
  uint8_t EndpointAddress;
  uint8_t Interval;
  usb::PipeType PipeType;
  usb::PipeHandle PipeHandle;
  uint32_t MaximumTransferSize;
  uint32_t PipeFlags;
};
static_assert(sizeof(PipeInformation) == 24);
static_assert(offsetof(PipeInformation, PipeHandle) == 8);

// One interface of a select request, followed in memory by NumberOfPipes records (the
// first inside it). Length = 24 + 24 x NumberOfPipes.
struct InterfaceInformation {
  uint16_t Length;
  uint8_t InterfaceNumber;
  uint8_t AlternateSetting;
  uint8_t Class;
  uint8_t SubClass;
  uint8_t Protocol;
  uint8_t Reserved;
  usb::InterfaceHandle InterfaceHandle;
  uint32_t NumberOfPipes;
  PipeInformation Pipes[1];
};
static_assert(sizeof(InterfaceInformation) == 48);
static_assert(offsetof(InterfaceInformation, Pipes) == 24);

constexpr uint16_t InterfaceInformationSize(uint32_t pipes) {
  return uint16_t(offsetof(InterfaceInformation, Pipes) + pipes * sizeof(PipeInformation));
}

struct UrbHeader {
  uint16_t Length;
  uint16_t Function;
  USBD_STATUS Status;
  void* UsbdDeviceHandle;  // set by the bus driver
  uint32_t UsbdFlags;
};
static_assert(sizeof(UrbHeader) == 24);

// Scratch space the bus driver owns while a transfer is queued.
struct UrbHcdArea {
  void* Reserved8[8];
};
static_assert(sizeof(UrbHcdArea) == 64);

struct UrbSelectConfiguration {
  UrbHeader Hdr;
  const usb::ConfigurationDescriptor* ConfigurationDescriptor;  // null: unconfigure
  usb::ConfigurationHandle ConfigurationHandle;
  InterfaceInformation Interface;  // first of the interfaces, each Length bytes long
};
static_assert(sizeof(UrbSelectConfiguration) == 88);
static_assert(offsetof(UrbSelectConfiguration, Interface) == 40);

struct UrbSelectInterface {
  UrbHeader Hdr;
  usb::ConfigurationHandle ConfigurationHandle;
  InterfaceInformation Interface;
};
static_assert(sizeof(UrbSelectInterface) == 80);
static_assert(offsetof(UrbSelectInterface, Interface) == 32);

// ABORT_PIPE, SYNC_RESET_PIPE_AND_CLEAR_STALL, SYNC_RESET_PIPE, SYNC_CLEAR_STALL.
struct UrbPipeRequest {
  UrbHeader Hdr;
  usb::PipeHandle PipeHandle;
  uint32_t Reserved;
};
static_assert(sizeof(UrbPipeRequest) == 40);

struct UrbGetCurrentFrameNumber {
  UrbHeader Hdr;
  uint32_t FrameNumber;
};
static_assert(sizeof(UrbGetCurrentFrameNumber) == 32);

// CONTROL_TRANSFER: an explicit setup packet on a control pipe (null: the default pipe,
// with USBD_DEFAULT_PIPE_TRANSFER).
struct UrbControlTransfer {
  UrbHeader Hdr;
  usb::PipeHandle PipeHandle;
  uint32_t TransferFlags;
  uint32_t TransferBufferLength;
  void* TransferBuffer;
  void* TransferBufferMDL;
  union Urb* UrbLink;
  UrbHcdArea hca;
  uint8_t SetupPacket[8];
};
static_assert(sizeof(UrbControlTransfer) == 136);

struct UrbBulkOrInterruptTransfer {
  UrbHeader Hdr;
  usb::PipeHandle PipeHandle;
  uint32_t TransferFlags;
  uint32_t TransferBufferLength;  // in: buffer size; out: bytes transferred
  void* TransferBuffer;
  void* TransferBufferMDL;
  union Urb* UrbLink;
  UrbHcdArea hca;
};
static_assert(sizeof(UrbBulkOrInterruptTransfer) == 128);

// One packet of an isochronous transfer. OUT: the client sets Offset and Length. IN: the
// client sets Offset; the bus driver sets Length (bytes received) and Status.
struct IsoPacketDescriptor {
  uint32_t Offset;
  uint32_t Length;
  USBD_STATUS Status;
};
static_assert(sizeof(IsoPacketDescriptor) == 12);

struct UrbIsochTransfer {
  UrbHeader Hdr;
  usb::PipeHandle PipeHandle;
  uint32_t TransferFlags;
  uint32_t TransferBufferLength;
  void* TransferBuffer;
  void* TransferBufferMDL;
  union Urb* UrbLink;
  UrbHcdArea hca;
  uint32_t StartFrame;  // in unless ASAP; out: the frame of the first packet
  uint32_t NumberOfPackets;
  uint32_t ErrorCount;  // out: packets that failed
  IsoPacketDescriptor IsoPacket[1];  // NumberOfPackets records
};
static_assert(offsetof(UrbIsochTransfer, StartFrame) == 128);
static_assert(offsetof(UrbIsochTransfer, IsoPacket) == 140);
static_assert(sizeof(UrbIsochTransfer) == 152);

// Bytes an isochronous URB of n packets needs (the platform's GET_ISO_URB_SIZE).
constexpr uint32_t IsoUrbSize(uint32_t packets) {
  return uint32_t(offsetof(UrbIsochTransfer, IsoPacket) + packets * sizeof(IsoPacketDescriptor));
}
// Bytes a select-interface URB for an interface with n endpoints needs.
constexpr uint32_t SelectInterfaceUrbSize(uint32_t endpoints) {
  return uint32_t(offsetof(UrbSelectInterface, Interface)) + InterfaceInformationSize(endpoints);
}
static_assert(SelectInterfaceUrbSize(2) == 56 + 24 * 2);

// GET_DESCRIPTOR_FROM_DEVICE / _INTERFACE / _ENDPOINT.
struct UrbControlDescriptorRequest {
  UrbHeader Hdr;
  void* Reserved;
  uint32_t Reserved0;
  uint32_t TransferBufferLength;  // in: bytes wanted; out: bytes received
  void* TransferBuffer;
  void* TransferBufferMDL;
  union Urb* UrbLink;
  UrbHcdArea hca;
  uint16_t Reserved1;
  uint8_t Index;
  uint8_t DescriptorType;
  uint16_t LanguageId;  // wIndex: the language, or for _INTERFACE / _ENDPOINT the
                        // interface number or endpoint address
  uint16_t Reserved2;
};
static_assert(sizeof(UrbControlDescriptorRequest) == 136);
static_assert(offsetof(UrbControlDescriptorRequest, Index) == 130);

// CLASS_* and VENDOR_* requests. The bus driver composes bmRequestType from the function
// (type and recipient) and TransferFlags (direction).
struct UrbControlVendorOrClassRequest {
  UrbHeader Hdr;
  void* Reserved;
  uint32_t TransferFlags;
  uint32_t TransferBufferLength;
  void* TransferBuffer;
  void* TransferBufferMDL;
  union Urb* UrbLink;
  UrbHcdArea hca;
  uint8_t RequestTypeReservedBits;
  uint8_t Request;
  uint16_t Value;
  uint16_t Index;
  uint16_t Reserved1;
};
static_assert(sizeof(UrbControlVendorOrClassRequest) == 136);
static_assert(offsetof(UrbControlVendorOrClassRequest, Request) == 129);

// The request block: one of the records above, told apart by UrbHeader.Function.
union Urb {
  usb::UrbHeader UrbHeader;
  usb::UrbSelectInterface UrbSelectInterface;
  usb::UrbSelectConfiguration UrbSelectConfiguration;
  usb::UrbPipeRequest UrbPipeRequest;
  usb::UrbGetCurrentFrameNumber UrbGetCurrentFrameNumber;
  usb::UrbControlTransfer UrbControlTransfer;
  usb::UrbBulkOrInterruptTransfer UrbBulkOrInterruptTransfer;
  usb::UrbIsochTransfer UrbIsochronousTransfer;
  usb::UrbControlDescriptorRequest UrbControlDescriptorRequest;
  usb::UrbControlVendorOrClassRequest UrbControlVendorClassRequest;
};
static_assert(sizeof(Urb) == 152);

// Where the device sits: PCI location of the host controller, root hub port, and the ports
// of up to five hubs between (0 past the last hub).
struct TopologyAddress {
  uint32_t PciBusNumber;
  uint32_t PciDeviceNumber;
  uint32_t PciFunctionNumber;
  uint32_t Reserved;
  uint16_t RootHubPortNumber;
  uint16_t HubPortNumber[5];
  uint16_t Reserved2;
};
static_assert(sizeof(TopologyAddress) == 32);

// Builders, as the platform's UsbBuild... macros: each sets the header and the fields
// named, leaving the rest of the record as the caller zeroed it.

inline void BuildGetDescriptorRequest(Urb& urb, uint16_t length, uint8_t descriptorType,
                                      uint8_t index, uint16_t languageId, void* buffer,
                                      uint32_t bufferLength) {
  urb.UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  urb.UrbHeader.Length = length;
  urb.UrbControlDescriptorRequest.TransferBufferLength = bufferLength;
  urb.UrbControlDescriptorRequest.TransferBuffer = buffer;
  urb.UrbControlDescriptorRequest.TransferBufferMDL = nullptr;
  urb.UrbControlDescriptorRequest.DescriptorType = descriptorType;
  urb.UrbControlDescriptorRequest.Index = index;
  urb.UrbControlDescriptorRequest.LanguageId = languageId;
  urb.UrbControlDescriptorRequest.UrbLink = nullptr;
}

inline void BuildBulkOrInterruptTransferRequest(Urb& urb, uint16_t length, PipeHandle pipe,
                                                void* buffer, uint32_t bufferLength,
                                                uint32_t transferFlags) {
  urb.UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb.UrbHeader.Length = length;
  urb.UrbBulkOrInterruptTransfer.PipeHandle = pipe;
  urb.UrbBulkOrInterruptTransfer.TransferBufferLength = bufferLength;
  urb.UrbBulkOrInterruptTransfer.TransferBuffer = buffer;
  urb.UrbBulkOrInterruptTransfer.TransferBufferMDL = nullptr;
  urb.UrbBulkOrInterruptTransfer.TransferFlags = transferFlags;
  urb.UrbBulkOrInterruptTransfer.UrbLink = nullptr;
}

// function: one of the URB_FUNCTION_CLASS_* or URB_FUNCTION_VENDOR_* codes.
inline void BuildVendorOrClassRequest(Urb& urb, uint16_t function, uint16_t length,
                                      uint32_t transferFlags, uint8_t request, uint16_t value,
                                      uint16_t index, void* buffer, uint32_t bufferLength) {
  urb.UrbHeader.Function = function;
  urb.UrbHeader.Length = length;
  urb.UrbControlVendorClassRequest.TransferFlags = transferFlags;
  urb.UrbControlVendorClassRequest.TransferBufferLength = bufferLength;
  urb.UrbControlVendorClassRequest.TransferBuffer = buffer;
  urb.UrbControlVendorClassRequest.TransferBufferMDL = nullptr;
  urb.UrbControlVendorClassRequest.RequestTypeReservedBits = 0;
  urb.UrbControlVendorClassRequest.Request = request;
  urb.UrbControlVendorClassRequest.Value = value;
  urb.UrbControlVendorClassRequest.Index = index;
  urb.UrbControlVendorClassRequest.UrbLink = nullptr;
}

// Fills a select-interface URB of SelectInterfaceUrbSize(endpoints) bytes; every pipe's
// MaximumTransferSize becomes maximumTransferSize.
inline void BuildSelectInterfaceRequest(Urb& urb, ConfigurationHandle configuration,
                                        uint8_t interfaceNumber, uint8_t alternateSetting,
                                        uint32_t endpoints, uint32_t maximumTransferSize) {
  urb.UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  urb.UrbHeader.Length = uint16_t(SelectInterfaceUrbSize(endpoints));
  urb.UrbSelectInterface.ConfigurationHandle = configuration;
  InterfaceInformation& info = urb.UrbSelectInterface.Interface;
  info.Length = InterfaceInformationSize(endpoints);
  info.InterfaceNumber = interfaceNumber;
  info.AlternateSetting = alternateSetting;
  info.NumberOfPipes = endpoints;
  for (uint32_t i = 0; i < endpoints; ++i) {
    info.Pipes[i].MaximumTransferSize = maximumTransferSize;
    info.Pipes[i].PipeFlags = 0;
  }
}

// function: ABORT_PIPE, SYNC_RESET_PIPE_AND_CLEAR_STALL, SYNC_RESET_PIPE or SYNC_CLEAR_STALL.
inline void BuildPipeRequest(Urb& urb, uint16_t function, PipeHandle pipe) {
  urb.UrbHeader.Function = function;
  urb.UrbHeader.Length = sizeof(UrbPipeRequest);
  urb.UrbPipeRequest.PipeHandle = pipe;
}

inline void BuildGetCurrentFrameNumberRequest(Urb& urb) {
  urb.UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
  urb.UrbHeader.Length = sizeof(UrbGetCurrentFrameNumber);
}

// The IRP status the bus driver completes a URB with, from the URB's USBD status.
constexpr NTSTATUS NtStatusFromUsbdStatus(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
  if (status == USBD_STATUS_CANCELED) return STATUS_CANCELLED;
  if (status == USBD_STATUS_DEVICE_GONE) return STATUS_DEVICE_NOT_CONNECTED;
  if (status == USBD_STATUS_INVALID_PARAMETER || status == USBD_STATUS_INVALID_URB_FUNCTION ||
      status == USBD_STATUS_INVALID_PIPE_HANDLE) {
    return STATUS_INVALID_PARAMETER;
  }
  if (status == USBD_STATUS_INSUFFICIENT_RESOURCES) return STATUS_INSUFFICIENT_RESOURCES;
  if (status == USBD_STATUS_NOT_SUPPORTED) return STATUS_NOT_SUPPORTED;
  if (status == USBD_STATUS_TIMEOUT) return STATUS_IO_TIMEOUT;
  return STATUS_UNSUCCESSFUL;
}

}  // namespace usb
