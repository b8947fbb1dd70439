// usb_transport_walks.cpp: arbitrary bytes as a device's descriptors, through the USB
// transport's own descriptor walks: the endpoint information of every endpoint of every
// interface descriptor (under both the full-speed and the high-speed feedback rule), and the
// UAC2 clock entity discovery.
//
// Input: a descriptor set image (devices/DescriptorSetImage.h): the device descriptor, the
// configuration descriptor sets and the rest, every length cut to what is there. The seeds
// are the fixtures' images.
//
// Property: no input makes a walk read outside the configuration set or loop without end;
// what a walk reports is consistent (an endpoint is IN or OUT, a feedback endpoint is IN,
// at most 32 jack strings, a found endpoint has a direction).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "cadrel/engine/USBTransport.h"
#include "devices/DescriptorSetImage.h"

namespace {

// Endpoints looked at per interface beyond the ones it declares.
constexpr uint32_t kExtraEndpoints = 2;
constexpr uint32_t kMaxEndpointsTried = 40;

void WalkConfiguration(const std::vector<uint8_t>& bytes) {
  // The walks get exactly the bytes there are, so any read beyond them is caught.
  const std::span<const uint8_t> set(bytes.data(), bytes.size());
  (void)cadrel::USBTransport::ParseClockEntities(set);
  for (size_t at = 9; at + 2 <= bytes.size() && bytes[at] >= 2; at += bytes[at]) {
    if (bytes[at + 1] != USB_INTERFACE_DESCRIPTOR_TYPE || bytes[at] < 9 ||
        at + bytes[at] > bytes.size()) {
      continue;
    }
    const uint32_t endpoints = bytes[at + 4] + kExtraEndpoints;
    for (uint32_t k = 0; k < endpoints && k < kMaxEndpointsTried; ++k) {
      cadrel::EndpointInfo info;
      const NTSTATUS status = cadrel::USBTransport::ParseEndpointInfo(set, uint32_t(at), k, info);
      FUZZ_CHECK(info.jackCount <= cadrel::kMaxEndpointJacks);
      FUZZ_CHECK(!(info.capture && info.render));
      FUZZ_CHECK(!info.feedback || info.capture);
      FUZZ_CHECK(!(info.feedback && info.audioData));
      if (NT_SUCCESS(status)) FUZZ_CHECK(info.capture || info.render);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const devices::fixtures::DescriptorSet set =
      devices::ReadDescriptorSetImage(std::span<const uint8_t>(data, size));
  for (const devices::Bytes& configuration : set.configurations) {
    WalkConfiguration(std::vector<uint8_t>(configuration.begin(), configuration.end()));
  }
  return 0;
}
