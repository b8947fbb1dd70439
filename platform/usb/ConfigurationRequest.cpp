// ConfigurationRequest.cpp: descriptor walks and the select-configuration request builder.
#include "platform/usb/ConfigurationRequest.h"

namespace usb {

// Works in offsets from buffer, so totalLength bounds the walk wherever start lies. Nullptr stands
// both for "no such descriptor" and for a malformed length met on the way; callers cannot tell the
// two apart.
const CommonDescriptor* ParseDescriptors(const void* buffer, size_t totalLength,
                                         const void* start, int32_t descriptorType) {
  if (buffer == nullptr || start == nullptr) return nullptr;
  const auto* base = static_cast<const uint8_t*>(buffer);
  const auto* at = static_cast<const uint8_t*>(start);
  // A start one byte before the buffer would give offset SIZE_MAX; adding 2 wraps to 1, which
  // passes the loop's bound and reads outside the buffer. A start past the end needs no check
  // here, as the loop condition fails at once.
  if (at < base) return nullptr;
  size_t offset = size_t(at - base);
  // Each step advances by bLength >= 2, so the walk ends within totalLength / 2 steps.
  while (offset + sizeof(CommonDescriptor) <= totalLength) {
    uint8_t length = base[offset];
    // The subtraction cannot wrap, since the loop condition keeps offset below totalLength. With
    // totalLength 32 and offset 25, a bLength of 7 is accepted and 8 ends the walk.
    if (length < sizeof(CommonDescriptor) || length > totalLength - offset) return nullptr;
    if (descriptorType == kAnyValue || base[offset + 1] == uint8_t(descriptorType)) {
      return reinterpret_cast<const CommonDescriptor*>(base + offset);
    }
    offset += length;
  }
  return nullptr;
}

// Repeatedly asks ParseDescriptors for the next interface descriptor and tests it against the
// filters. A match at start itself is returned, so to continue a search pass a start beyond the
// previous result.
const InterfaceDescriptor* ParseConfigurationDescriptorEx(const ConfigurationDescriptor* config,
                                                          const void* start,
                                                          int32_t interfaceNumber,
                                                          int32_t alternateSetting,
                                                          int32_t interfaceClass,
                                                          int32_t interfaceSubClass,
                                                          int32_t interfaceProtocol) {
  if (config == nullptr) return nullptr;
  const size_t total = config->wTotalLength;
  auto matches = [](int32_t filter, uint8_t value) {
    // kAnyValue is tested before the cast, because uint8_t(-1) is 255 and would match only that
    // value.
    return filter == kAnyValue || uint8_t(filter) == value;
  };
  const void* at = start != nullptr ? start : config;
  while (const CommonDescriptor* found =
             ParseDescriptors(config, total, at, USB_INTERFACE_DESCRIPTOR_TYPE)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(found);
    // Moves on before the checks below, so that a skipped or unmatched descriptor is not found
    // again.
    at = bytes + found->bLength;
    if (found->bLength < sizeof(InterfaceDescriptor)) continue;
    const auto* interface = reinterpret_cast<const InterfaceDescriptor*>(found);
    if (matches(interfaceNumber, interface->bInterfaceNumber) &&
        matches(alternateSetting, interface->bAlternateSetting) &&
        matches(interfaceClass, interface->bInterfaceClass) &&
        matches(interfaceSubClass, interface->bInterfaceSubClass) &&
        matches(interfaceProtocol, interface->bInterfaceProtocol)) {
      return interface;
    }
  }
  return nullptr;
}

// One pass over the list sizes the URB, a second fills it, so the list must not change in between.
// Only the pointer to config is stored: the descriptor set must stay valid until the request has
// been processed.
Urb* CreateConfigurationRequestEx(const ConfigurationDescriptor* config,
                                  InterfaceListEntry* interfaceList) {
  if (config == nullptr || interfaceList == nullptr) return nullptr;
  uint32_t interfaces = 0;
  uint32_t pipes = 0;
  for (InterfaceListEntry* entry = interfaceList; entry->InterfaceDescriptor != nullptr;
       ++entry) {
    ++interfaces;
    pipes += entry->InterfaceDescriptor->bNumEndpoints;
  }
  if (interfaces == 0) return nullptr;
  // Two interfaces with 1 and 2 endpoints need two fixed record parts and three pipe entries.
  const uint32_t size = SelectConfigurationUrbSize(interfaces, pipes);
  if (size > UINT16_MAX) return nullptr;  // the header's Length cannot describe it
  auto* urb = static_cast<Urb*>(kernel::AllocatePool(size, kUsbdRequestTag));
  if (urb == nullptr) return nullptr;

  urb->UrbHeader.Length = uint16_t(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = config;
  auto* record = reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface);
  for (InterfaceListEntry* entry = interfaceList; entry->InterfaceDescriptor != nullptr;
       ++entry) {
    const InterfaceDescriptor& descriptor = *entry->InterfaceDescriptor;
    auto* info = reinterpret_cast<InterfaceInformation*>(record);
    info->Length = InterfaceInformationSize(descriptor.bNumEndpoints);
    info->InterfaceNumber = descriptor.bInterfaceNumber;
    info->AlternateSetting = descriptor.bAlternateSetting;
    // The host controller rejects the request if this differs from the number of endpoint
    // descriptors it finds for the setting.
    info->NumberOfPipes = descriptor.bNumEndpoints;
    for (uint32_t i = 0; i < descriptor.bNumEndpoints; ++i) {
      info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
      info->Pipes[i].PipeFlags = 0;
    }
    // Points into the URB, so read the pipe handles from it before freeing the URB.
    entry->Interface = info;
    record += info->Length;
  }
  return urb;
}

InterfaceInformation* NextInterfaceInformation(Urb& urb, InterfaceInformation* current) {
  auto* base = reinterpret_cast<uint8_t*>(&urb);
  auto* at = reinterpret_cast<uint8_t*>(current);
  const size_t length = urb.UrbHeader.Length;
  // With a Length of 0 the next offset would be the current one and the walk would never advance.
  if (at < base || current->Length < offsetof(InterfaceInformation, Pipes)) return nullptr;
  size_t next = size_t(at - base) + current->Length;
  // The fixed part must fit before the next record's Length may be read. After the last record the
  // builder wrote, next equals the URB's length and the walk ends here.
  if (next + offsetof(InterfaceInformation, Pipes) > length) return nullptr;
  auto* info = reinterpret_cast<InterfaceInformation*>(base + next);
  if (info->Length < offsetof(InterfaceInformation, Pipes) || next + info->Length > length) {
    return nullptr;
  }
  return info;
}

}  // namespace usb
