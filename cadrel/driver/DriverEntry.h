// DriverEntry.h: the driver's entry and unload routines, its Kernel Streaming device
// descriptor with the Plug and Play and power dispatch (each entry hands the device to its
// DeviceContext), and the values the driver keeps for all its devices.
//
// The Plug and Play manager loads the driver through DriverEntry with the driver's service
// key; every device it then plugs comes to the dispatch table here. DriverEntry and
// DriverUnload run at PASSIVE_LEVEL; the dispatch entries as DeviceContext.h says.
//
// Driver-wide values: the service key's path (the device model keeps per-device values
// below it), the sample rate a control client asked for last (shared by every device), and
// how device models are made (the product, unless the kernel host puts another one in).
// They are plain data without constructors, written at load and by the control filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cadrel/driver/DeviceContext.h"
#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Descriptors.h"

namespace cadrel {

// The saved service-key path in UTF-16 units, terminator included. A path of more than 255
// bytes is not kept (the path is then empty and the driver loads all the same).
inline constexpr size_t kRegistryPathUnits = 256;
inline constexpr size_t kMaxRegistryPathBytes = 255;

// The rate a control client asked for last, before any asked.
inline constexpr uint32_t kInitialRequestedSampleRate = 44100;

// Keeps the service key's path and initialises Kernel Streaming for the driver with
// kDeviceDescriptor; the driver's own unload routine then stands in for the layer's, which
// it calls. The status of the layer's initialisation.
NTSTATUS DriverEntry(kernel::DriverObject* driver, std::u16string_view registryPath);
// Calls the layer's unload routine once, then forgets it.
void DriverUnload(kernel::DriverObject* driver);

// The service key's path saved at entry (empty when none was kept).
const char16_t* DriverRegistryPath();

// The rate a control client asked for last. Any IRQL.
uint32_t RequestedSampleRate();
void SetRequestedSampleRate(uint32_t rateHz);

// How device contexts make their device model: ProductDevice::Create, unless the kernel host
// put another product in before it plugged the device (a factory without a create routine
// restores the product). PASSIVE_LEVEL.
void SetDeviceModelFactory(const DeviceModelFactory& factory);
DeviceModelFactory CurrentDeviceModelFactory();

// The device descriptor: the dispatch table, the static filters, version 0x100.
extern const ks::DeviceDescriptor kDeviceDescriptor;

}  // namespace cadrel
