// BusMonitor.h: what crossed the simulated bus, one event per URB submission and
// completion, for logs and captures (a Linux usbmon capture can be made from them).
// The host controller reports each event synchronously, outside its own locks, at the IRQL
// of the code that submitted or completed the URB (PASSIVE_LEVEL or DISPATCH_LEVEL); the
// pointers in an event are valid only during the call. A monitor must not call back into
// the host controller.
#pragma once

#include <cstdint>

#include "platform/usb/Urb.h"
#include "platform/usb/UsbDescriptors.h"

namespace usb {

struct BusEvent {
  enum Kind : uint8_t { Submit, Complete };

  Kind kind;
  uint64_t urbId;     // the same for a URB's submission and completion
  int64_t time100ns;  // executive time of the event
  uint8_t busNumber;
  uint8_t deviceAddress;
  uint8_t endpointAddress;  // bit 7 set for IN; 0 or 0x80 for the default pipe
  uint8_t endpointType;     // USB_ENDPOINT_TYPE_*
  bool hasSetup;            // control transfers: the setup stage below
  SetupPacket setup;
  uint32_t transferFlags;    // USBD_TRANSFER_* and USBD_START_ISO_TRANSFER_ASAP
  uint32_t transferLength;   // Submit: buffer length; Complete: bytes transferred
  USBD_STATUS status;        // Complete only
  // Payload that crossed the bus with this event: OUT data at submission (isochronous OUT
  // at completion, because it is read when each packet goes out), IN data at completion.
  const uint8_t* data;
  uint32_t dataLength;
  uint32_t interval;  // isochronous and interrupt: bInterval
  uint32_t startFrame;
  const IsoPacketDescriptor* isoPackets;  // isochronous only
  uint32_t isoPacketCount;
  uint32_t isoErrorCount;
};

class IBusMonitor {
 public:
  virtual void OnBusEvent(const BusEvent& event) = 0;

 protected:
  ~IBusMonitor() = default;
};

}  // namespace usb
