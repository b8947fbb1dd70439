// QuietProduct.cpp: see QuietProduct.h.
#include "tests/trellink/driver/QuietProduct.h"

#include "tests/cadrel/driver/ControlFilterFixture.h"

namespace trellink {

// Wraps two test device types in factories, so callers can pick a model without seeing the device
// classes themselves.
cadrel::DeviceModelFactory QuietProductFactory() {
  return cadrel::FactoryOf<cadrel::QuietProductDevice>();
}

cadrel::DeviceModelFactory ClockRatesProductFactory() {
  return cadrel::FactoryOf<cadrel::ClockRatesProduct>();
}

}  // namespace trellink
