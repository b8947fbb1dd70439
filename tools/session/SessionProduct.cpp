// SessionProduct.cpp: see SessionProduct.h.
#include "tools/session/SessionProduct.h"

namespace demo {

NTSTATUS SessionProduct::ApplyProductRateDefaults(uint32_t flag) {
  if (flag != 0 || (!m_variation.clockRates && m_variation.rates.empty())) {
    return ProductDevice::ApplyProductRateDefaults(flag);
  }
  if (m_variation.clockRates) return STATUS_SUCCESS;
  return ConfigOverrideRates(m_variation.rates.data(), uint32_t(m_variation.rates.size()));
}

NTSTATUS SessionProduct::ApplyProductNameDefaults(uint32_t flag) {
  const NTSTATUS status = ProductDevice::ApplyProductNameDefaults(flag);
  if (!NT_SUCCESS(status) || m_variation.midiMaxBytesPerSec == 0) return status;
  return ConfigOverrideMaxBytesPerSec(&m_variation.midiMaxBytesPerSec, 1);
}

}  // namespace demo
