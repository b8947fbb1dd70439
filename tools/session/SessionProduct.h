// SessionProduct.h: the product device with what a session may vary for a test or a
// benchmark: the rates set at start (another list, or the device clock's own), the transport
// mode, and a byte-rate limit on the MIDI render port. With the variation left at its
// defaults it is the product exactly.
//
// Test and demonstration equipment.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/ProductDevice.h"

namespace demo {

struct ProductVariation {
  // Rates set at start instead of the product's one rate (empty: the product's).
  std::vector<uint32_t> rates;
  // Keep the rates the device clock reports (`rates` is then not used).
  bool clockRates = false;
  // Another transport mode than the product's.
  std::optional<uint32_t> transportMode;
  // A byte-rate limit for the render port (0: none, as the product has).
  uint32_t midiMaxBytesPerSec = 0;
  // Register the pin names' display names at every start, as the product does (90 registry
  // values written through to disk: a session that does not look at them may leave them).
  bool mediaCategoryNames = true;
};

// The device-model factory that makes SessionProducts with *variation (which must outlive the
// devices it makes), for the driver host.
cadrel::DeviceModelFactory SessionProductFactory(const ProductVariation* variation);

class SessionProduct final : public cadrel::ProductDevice {
 public:
  SessionProduct(cadrel::IDeviceModelOwner& owner, const char16_t* registryPath,
                 const ProductVariation& variation)
      : ProductDevice(owner, registryPath), m_variation(variation) {}

  NTSTATUS ApplyProductRateDefaults(uint32_t flag) override;
  NTSTATUS ApplyProductNameDefaults(uint32_t flag) override;
  void RegisterMediaCategoryNames() override {
    if (m_variation.mediaCategoryNames) ProductDevice::RegisterMediaCategoryNames();
  }
  uint32_t GetTransportMode() const override {
    return m_variation.transportMode.value_or(ProductDevice::GetTransportMode());
  }

 private:
  ProductVariation m_variation;
};

}  // namespace demo
