// BusInterface.h: the bus driver's direct-call interface for USB client drivers.
// Implements: the USBDI bus interface, version 1 (72 bytes), that a client obtains with a
// query-interface request naming USB_BUS_INTERFACE_USBDI_GUID, size 72, version 1. Its
// QueryBusTime reads the current 1 ms frame number and may be called at any IRQL up to
// DISPATCH_LEVEL (unlike the GET_CURRENT_FRAME_NUMBER URB, which needs PASSIVE_LEVEL);
// IsDeviceHighSpeed says whether the device runs at high speed (8 microframes per frame).
// Leaves out: versions 0, 2 and 3 of the interface and the bus-information levels.
#pragma once

#include <cstdint>

#include "platform/kernel/Guid.h"
#include "platform/kernel/Status.h"
#include "platform/usb/Urb.h"

namespace usb {

using Guid = kernel::Guid;

// {B1A96A13-3DE0-4574-9B01-C08FEAB318D6}
inline constexpr Guid USB_BUS_INTERFACE_USBDI_GUID = {
    0xB1A96A13, 0x3DE0, 0x4574, {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};

inline constexpr uint16_t USB_BUSIF_USBDI_VERSION_1 = 1;

struct UsbdVersionInformation {
  uint32_t USBDI_Version;          // 0x600 and up for the interface described here
  uint32_t Supported_USB_Version;  // BCD, 0x200 for USB 2.0
};

// The interface table the bus driver fills. Every routine takes BusContext first.
struct BusInterfaceUsbdiV1 {
  uint16_t Size;
  uint16_t Version;
  void* BusContext;
  void (*InterfaceReference)(void* busContext);
  void (*InterfaceDereference)(void* busContext);
  void (*GetUSBDIVersion)(void* busContext, UsbdVersionInformation* versionInformation,
                          uint32_t* hcdCapabilities);
  NTSTATUS (*QueryBusTime)(void* busContext, uint32_t* currentUsbFrame);
  NTSTATUS (*SubmitIsoOutUrb)(void* busContext, Urb* urb);
  NTSTATUS (*QueryBusInformation)(void* busContext, uint32_t level, void* busInformationBuffer,
                                  uint32_t* busInformationBufferLength,
                                  uint32_t* busInformationActualLength);
  bool (*IsDeviceHighSpeed)(void* busContext);
};
static_assert(sizeof(BusInterfaceUsbdiV1) == 72);

}  // namespace usb
