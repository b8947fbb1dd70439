// UsbDescriptors.h: the standard USB descriptors and requests as they appear on the wire.
// Implements: the descriptor type codes, the standard and class request codes the driver and
// the simulated devices exchange, the setup packet, and packed records of the standard
// descriptors (device, configuration, interface, endpoint, interface association, string
// header) with the chapter-9 layouts, all multi-byte fields little-endian.
// Leaves out: hub, OTG, BOS and SuperSpeed descriptors, which nothing here uses.
// Plain data; usable at any IRQL. Code that walks descriptors received from a device must
// check bLength and the configuration's wTotalLength before it casts to these records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/usb/LittleEndian.h"

// Descriptor types (bDescriptorType).
inline constexpr uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr uint8_t USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr uint8_t USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr uint8_t USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr uint8_t USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;
inline constexpr uint8_t USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE = 0x06;
inline constexpr uint8_t USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE = 0x07;
inline constexpr uint8_t USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE = 0x0B;
// Class-specific descriptor types shared by the audio and MIDI classes.
inline constexpr uint8_t USB_CS_INTERFACE_DESCRIPTOR_TYPE = 0x24;
inline constexpr uint8_t USB_CS_ENDPOINT_DESCRIPTOR_TYPE = 0x25;

// Standard requests (bRequest with a standard bmRequestType).
inline constexpr uint8_t USB_REQUEST_GET_STATUS = 0x00;
inline constexpr uint8_t USB_REQUEST_CLEAR_FEATURE = 0x01;
inline constexpr uint8_t USB_REQUEST_SET_FEATURE = 0x03;
inline constexpr uint8_t USB_REQUEST_SET_ADDRESS = 0x05;
inline constexpr uint8_t USB_REQUEST_GET_DESCRIPTOR = 0x06;
inline constexpr uint8_t USB_REQUEST_SET_DESCRIPTOR = 0x07;
inline constexpr uint8_t USB_REQUEST_GET_CONFIGURATION = 0x08;
inline constexpr uint8_t USB_REQUEST_SET_CONFIGURATION = 0x09;
inline constexpr uint8_t USB_REQUEST_GET_INTERFACE = 0x0A;
inline constexpr uint8_t USB_REQUEST_SET_INTERFACE = 0x0B;
inline constexpr uint8_t USB_REQUEST_SYNC_FRAME = 0x0C;
// Feature selector of CLEAR_FEATURE to an endpoint.
inline constexpr uint16_t USB_FEATURE_ENDPOINT_STALL = 0x0000;

// bmRequestType: direction (bit 7), type (bits 6-5), recipient (bits 4-0).
inline constexpr uint8_t USB_REQUEST_TYPE_DIRECTION_IN = 0x80;
inline constexpr uint8_t USB_REQUEST_TYPE_STANDARD = 0x00;
inline constexpr uint8_t USB_REQUEST_TYPE_CLASS = 0x20;
inline constexpr uint8_t USB_REQUEST_TYPE_VENDOR = 0x40;
inline constexpr uint8_t USB_REQUEST_TYPE_MASK = 0x60;
inline constexpr uint8_t USB_RECIPIENT_DEVICE = 0x00;
inline constexpr uint8_t USB_RECIPIENT_INTERFACE = 0x01;
inline constexpr uint8_t USB_RECIPIENT_ENDPOINT = 0x02;
inline constexpr uint8_t USB_RECIPIENT_OTHER = 0x03;
inline constexpr uint8_t USB_RECIPIENT_MASK = 0x1F;

// Endpoint address and attributes.
inline constexpr uint8_t USB_ENDPOINT_DIRECTION_IN = 0x80;
inline constexpr uint8_t USB_ENDPOINT_NUMBER_MASK = 0x0F;
inline constexpr uint8_t USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr uint8_t USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr uint8_t USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr uint8_t USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr uint8_t USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
// Isochronous usage (bits 5-4): data, feedback, implicit feedback data.
inline constexpr uint8_t USB_ENDPOINT_USAGE_MASK = 0x30;
inline constexpr uint8_t USB_ENDPOINT_USAGE_FEEDBACK = 0x10;
// wMaxPacketSize: bits 10-0 the size, bits 12-11 extra transactions per microframe.
inline constexpr uint16_t USB_MAX_PACKET_SIZE_MASK = 0x07FF;

// US English, the language every string request of the driver uses.
inline constexpr uint16_t USB_LANGUAGE_ENGLISH_US = 0x0409;

namespace usb {

// The 8-byte setup stage of a control transfer.
struct SetupPacket {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
};
static_assert(sizeof(SetupPacket) == 8);

#pragma pack(push, 1)
// Every descriptor starts with these two bytes.
struct CommonDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
};

struct DeviceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass;
  uint8_t bDeviceSubClass;
  uint8_t bDeviceProtocol;
  uint8_t bMaxPacketSize0;
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint8_t iManufacturer;
  uint8_t iProduct;
  uint8_t iSerialNumber;
  uint8_t bNumConfigurations;
};

struct ConfigurationDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t wTotalLength;
  uint8_t bNumInterfaces;
  uint8_t bConfigurationValue;
  uint8_t iConfiguration;
  uint8_t bmAttributes;
  uint8_t MaxPower;
};

struct InterfaceAssociationDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bFirstInterface;
  uint8_t bInterfaceCount;
  uint8_t bFunctionClass;
  uint8_t bFunctionSubClass;
  uint8_t bFunctionProtocol;
  uint8_t iFunction;
};

struct InterfaceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bInterfaceNumber;
  uint8_t bAlternateSetting;
  uint8_t bNumEndpoints;
  uint8_t bInterfaceClass;
  uint8_t bInterfaceSubClass;
  uint8_t bInterfaceProtocol;
  uint8_t iInterface;
};

// Audio-class endpoints append bRefresh and bSynchAddress (9 bytes); the first 7 are these.
struct EndpointDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bEndpointAddress;
  uint8_t bmAttributes;
  uint16_t wMaxPacketSize;
  uint8_t bInterval;
};

// bLength, type 3, then UTF-16LE text (bLength - 2 bytes).
struct StringDescriptorHeader {
  uint8_t bLength;
  uint8_t bDescriptorType;
};
#pragma pack(pop)

static_assert(sizeof(CommonDescriptor) == 2);
static_assert(sizeof(DeviceDescriptor) == 18);
static_assert(sizeof(ConfigurationDescriptor) == 9);
static_assert(sizeof(InterfaceAssociationDescriptor) == 8);
static_assert(sizeof(InterfaceDescriptor) == 9);
static_assert(sizeof(EndpointDescriptor) == 7);
static_assert(offsetof(DeviceDescriptor, idVendor) == 8);
static_assert(offsetof(DeviceDescriptor, bNumConfigurations) == 17);
static_assert(offsetof(ConfigurationDescriptor, bConfigurationValue) == 5);
static_assert(offsetof(EndpointDescriptor, wMaxPacketSize) == 4);

// Bytes one (micro)frame can carry on an endpoint: the size field times the transactions
// per microframe (high-bandwidth endpoints carry up to 3).
constexpr uint32_t EndpointBytesPerInterval(uint16_t wMaxPacketSize) {
  return uint32_t(wMaxPacketSize & USB_MAX_PACKET_SIZE_MASK) *
         (1u + ((wMaxPacketSize >> 11) & 3u));
}

}  // namespace usb
