// StringTable.cpp: string descriptors of a simulated device.
#include "devices/StringTable.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/UsbDescriptors.h"

namespace devices {
namespace {

// Keeps a map from string index to finished descriptor bytes, so encoding happens once on storing
// and reads hand out copies. One store path encodes text, the other takes bytes unchecked. Text
// and Fetch both read through Descriptor, so they see the same bytes.
constexpr size_t kMaxUnits = 126;  // bLength is one byte: 2 + 2 x 126 = 254

}  // namespace

void StringTable::Set(uint8_t index, std::u16string_view text) {
  text = text.substr(0, kMaxUnits);
  Bytes d = {uint8_t(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
  for (char16_t unit : text) usb::AppendLe16(d, unit);
  m_descriptors[index] = std::move(d);
}

void StringTable::SetRaw(uint8_t index, Bytes descriptor) {
  m_descriptors[index] = std::move(descriptor);
}

void StringTable::Remove(uint8_t index) { m_descriptors.erase(index); }

Bytes StringTable::Descriptor(uint8_t index) const {
  // A descriptor stored at index 0 replaces this built-in list, and removing it brings the list
  // back.
  if (index == 0 && m_descriptors.count(0) == 0) {
    Bytes languages = {4, USB_STRING_DESCRIPTOR_TYPE};
    usb::AppendLe16(languages, USB_LANGUAGE_ENGLISH_US);
    return languages;
  }
  auto it = m_descriptors.find(index);
  return it == m_descriptors.end() ? Bytes() : it->second;
}

std::u16string StringTable::Text(uint8_t index) const {
  Bytes d = index == 0 ? Bytes() : Descriptor(index);
  std::u16string text;
  // After SetRaw, bLength may disagree with the stored size, so the smaller one bounds the loop.
  // With both at 7, the units at 2 and 4 are read and the odd last byte is dropped.
  size_t end = std::min<size_t>(d.size(), d.empty() ? 0 : d[0]);
  for (size_t i = 2; i + 1 < end; i += 2) text.push_back(char16_t(usb::ReadLe16(&d[i])));
  return text;
}

uint32_t StringTable::Fetch(void* table, uint8_t index, uint8_t* buffer, uint32_t capacity) {
  Bytes d = static_cast<const StringTable*>(table)->Descriptor(index);
  uint32_t bytes = uint32_t(std::min<size_t>(d.size(), capacity));
  if (bytes != 0) std::memcpy(buffer, d.data(), bytes);
  return bytes;
}

}  // namespace devices
