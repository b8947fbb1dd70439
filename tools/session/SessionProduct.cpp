// SessionProduct.cpp: see SessionProduct.h.
#include "tools/session/SessionProduct.h"

namespace demo {

// The lambda captures nothing, so the variation travels as the context pointer; the const cast
// only fits that slot, and the lambda restores const. It is dereferenced at each creation and must
// not be null.
cadrel::DeviceModelFactory SessionProductFactory(const ProductVariation* variation) {
  return {[](void* context, cadrel::IDeviceModelOwner& owner, const char16_t* path,
             cadrel::DeviceListener* listener, cadrel::IEngineListener* hubListener,
             cadrel::DeviceModelObjects& objects) {
            return cadrel::USBAudioDevice::Create<SessionProduct>(
                owner, path, listener, hubListener, objects,
                *static_cast<const ProductVariation*>(context));
          },
          const_cast<ProductVariation*>(variation)};
}

NTSTATUS SessionProduct::ApplyProductRateDefaults(uint32_t flag) {
  if (flag != 0 || (!m_variation.clockRates && m_variation.rates.empty())) {
    return ProductDevice::ApplyProductRateDefaults(flag);
  }
  // Success without an override leaves the device clock's rates in place, even when a list is
  // given.
  if (m_variation.clockRates) return STATUS_SUCCESS;
  return ConfigOverrideRates(m_variation.rates.data(), uint32_t(m_variation.rates.size()));
}

NTSTATUS SessionProduct::ApplyProductNameDefaults(uint32_t flag) {
  const NTSTATUS status = ProductDevice::ApplyProductNameDefaults(flag);
  // The product's own defaults come first; if they fail, no limit is set.
  if (!NT_SUCCESS(status) || m_variation.midiMaxBytesPerSec == 0) return status;
  return ConfigOverrideMaxBytesPerSec(&m_variation.midiMaxBytesPerSec, 1);
}

}  // namespace demo
