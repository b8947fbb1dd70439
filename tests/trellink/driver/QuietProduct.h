// QuietProduct.h: the device models the library's tests plug: the product without its
// media-category names, whose 90 registry values every start would write through to disk.
// Built without RTTI, as the driver is.
#pragma once

#include "cadrel/driver/DeviceContext.h"

namespace trellink {

cadrel::DeviceModelFactory QuietProductFactory();
// The same product keeping the rates of the device's clock.
cadrel::DeviceModelFactory ClockRatesProductFactory();

}  // namespace trellink
