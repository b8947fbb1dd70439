// QuietProduct.cpp: see QuietProduct.h.
#include "tests/trellink/driver/QuietProduct.h"

#include "tests/cadrel/driver/DriverFixture.h"

namespace trellink {

cadrel::DeviceModelFactory QuietProductFactory() {
  return cadrel::FactoryOf<cadrel::QuietProductDevice>();
}

}  // namespace trellink
