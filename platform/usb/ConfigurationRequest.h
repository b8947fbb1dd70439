// ConfigurationRequest.h: helpers a client driver uses to walk a configuration descriptor set
// and to build the select-configuration request from it, as the platform's USBD library
// provides them.
// Implements: finding a descriptor of a type, finding an interface descriptor by number,
// setting, class, subclass and protocol, and building a select-configuration URB from a
// list of interface descriptors, with one interface information record per entry.
// Enforces: every walk stays inside wTotalLength and ends at a descriptor whose bLength is
// below 2 or runs past the set, so a malformed set from a device can neither loop nor read
// outside it. Callers must hold at least wTotalLength bytes behind the configuration
// descriptor.
// Runs at any IRQL; the request builder allocates non-paged pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Pool.h"
#include "platform/usb/Urb.h"
#include "platform/usb/UsbDescriptors.h"

namespace usb {

// Pool tag of URBs made by CreateConfigurationRequestEx; free them with
// kernel::FreePool(urb, kUsbdRequestTag).
inline constexpr kernel::PoolTag kUsbdRequestTag = kernel::MakePoolTag("USBD");

// "Any value" for the numeric filters of ParseConfigurationDescriptorEx.
inline constexpr int32_t kAnyValue = -1;

// The first descriptor of descriptorType (kAnyValue: any) at or after start, which must
// point into the buffer of totalLength bytes; nullptr when none.
const CommonDescriptor* ParseDescriptors(const void* buffer, size_t totalLength,
                                         const void* start, int32_t descriptorType);

// The first interface descriptor at or after start (inside the set) matching every filter
// that is not kAnyValue; nullptr when none. Interface descriptors shorter than 9 bytes are
// skipped.
const InterfaceDescriptor* ParseConfigurationDescriptorEx(const ConfigurationDescriptor* config,
                                                          const void* start,
                                                          int32_t interfaceNumber,
                                                          int32_t alternateSetting,
                                                          int32_t interfaceClass,
                                                          int32_t interfaceSubClass,
                                                          int32_t interfaceProtocol);

// An entry of the list given to CreateConfigurationRequestEx; the list ends with an entry
// whose InterfaceDescriptor is null. The builder sets Interface to the entry's record
// inside the URB, where the bus driver writes the pipes when the request succeeds.
struct InterfaceListEntry {
  const usb::InterfaceDescriptor* InterfaceDescriptor;
  InterfaceInformation* Interface;
};
static_assert(sizeof(InterfaceListEntry) == 16);

// Builds a select-configuration URB for config with one interface record per list entry,
// each sized for the interface's bNumEndpoints pipes, every pipe's MaximumTransferSize
// USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE. Returns nullptr when the pool refuses or the list is
// empty. Free with kernel::FreePool(urb, kUsbdRequestTag).
Urb* CreateConfigurationRequestEx(const ConfigurationDescriptor* config,
                                  InterfaceListEntry* interfaceList);

// Bytes of the select-configuration URB for these interface and pipe totals.
constexpr uint32_t SelectConfigurationUrbSize(uint32_t interfaces, uint32_t pipes) {
  return uint32_t(offsetof(UrbSelectConfiguration, Interface)) +
         interfaces * uint32_t(offsetof(InterfaceInformation, Pipes)) +
         pipes * uint32_t(sizeof(PipeInformation));
}

// Walks the interface records of a select-configuration URB: the record after `current`
// (its Length bytes further), or nullptr when that would leave the URB's Length.
InterfaceInformation* NextInterfaceInformation(Urb& urb, InterfaceInformation* current);

}  // namespace usb
