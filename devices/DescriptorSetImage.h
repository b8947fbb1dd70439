// DescriptorSetImage.h: a descriptor set (device descriptor, configuration sets, class
// overrides and string descriptors) as one byte string, so that a device can be kept in a
// file and a fuzzer can turn arbitrary bytes into a device.
//
// Layout (multi-byte counts little-endian):
//   u8 n, n bytes                        the device descriptor
//   u8 c, then c times: u16 n, n bytes   the configuration descriptor sets
//   u8 o, then o times: u8 interface, u8 subclass    class overrides
//   until the end: u8 index, u8 n, n bytes           string descriptors as sent
// Reading never fails: every count and length is cut to the bytes that remain, so any byte
// string reads as some set. Test equipment: standard library.
#pragma once

#include <cstdint>
#include <span>

#include "devices/DescriptorFixtures.h"

namespace devices {

Bytes WriteDescriptorSetImage(const fixtures::DescriptorSet& set);
fixtures::DescriptorSet ReadDescriptorSetImage(std::span<const uint8_t> image);

}  // namespace devices
