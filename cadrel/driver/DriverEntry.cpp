// DriverEntry.cpp: see DriverEntry.h.
#include "cadrel/driver/DriverEntry.h"

#include <atomic>

#include "cadrel/driver/ControlFilter.h"
#include "cadrel/driver/ControlFilterPath.h"
#include "cadrel/driver/ProductDevice.h"
#include "platform/kernel/Irql.h"
#include "platform/ks/Device.h"

namespace cadrel {

namespace {

// Driver-wide values (plain data: no constructor runs for them).
struct DriverValues {
  // Holds the terminator too; DriverRegistryPath hands out a pointer to this array, so it is valid
  // as long as the driver is loaded.
  char16_t registryPath[kRegistryPathUnits];
  kernel::DriverUnloadRoutine savedUnload;
  // Atomic, so that a control client's write and a read at any IRQL need no lock.
  std::atomic<uint32_t> requestedSampleRate;
  DeviceModelCreate modelCreate;
  void* modelContext;
};
// Set by constant initialisation, so the values hold before DriverEntry runs; the null modelCreate
// selects CreateProduct.
DriverValues g_driver = {{}, nullptr, {kInitialRequestedSampleRate}, nullptr, nullptr};

// Fits ProductDevice::Create to the factory's signature by dropping the leading pointer, which the
// product does not need.
NTSTATUS CreateProduct(void*, IDeviceModelOwner& owner, const char16_t* registryPath,
                       DeviceListener* listener, IEngineListener* hubListener,
                       DeviceModelObjects& objects) {
  return ProductDevice::Create(owner, registryPath, listener, hubListener, objects);
}

// The result can be null, so every entry that uses it checks before calling into the context.
DeviceContext* ContextOf(ks::Device* device) { return DeviceContext::FromDevice(device); }

// ----- The Plug and Play and power dispatch --------------------------------------------------

NTSTATUS Add(ks::Device* device) {
  return DeviceContext::Create(device, CurrentDeviceModelFactory(), DriverRegistryPath());
}

// Without a context the start must fail; the stop, removal and power entries merely skip their
// call in that case.
NTSTATUS Start(ks::Device* device, kernel::Irp*) {
  DeviceContext* context = ContextOf(device);
  return context != nullptr ? context->Start() : STATUS_INSUFFICIENT_RESOURCES;
}

// The control filter's interface is enabled once this returns: its path is published for
// user mode to find (a path that cannot be written does not fail the start).
NTSTATUS PostStart(ks::Device* device) {
  DeviceContext* context = ContextOf(device);
  if (context != nullptr && context->Model() != nullptr) {
    (void)PublishControlFilterPath(device, *context->Model());
  }
  return STATUS_SUCCESS;
}

// The answer is success whatever the context does, so a stop is never refused here.
NTSTATUS QueryStop(ks::Device* device, kernel::Irp*) {
  if (DeviceContext* context = ContextOf(device)) context->QueryStop();
  return STATUS_SUCCESS;
}

void CancelStop(ks::Device* device, kernel::Irp*) {
  if (DeviceContext* context = ContextOf(device)) context->CancelStop();
}

void Stop(ks::Device* device, kernel::Irp*) {
  if (DeviceContext* context = ContextOf(device)) context->Stop();
}

NTSTATUS QueryRemove(ks::Device* device, kernel::Irp*) {
  if (DeviceContext* context = ContextOf(device)) context->QueryRemove();
  return STATUS_SUCCESS;
}

void CancelRemove(ks::Device* device, kernel::Irp*) {
  if (DeviceContext* context = ContextOf(device)) context->CancelRemove();
}

void Remove(ks::Device* device, kernel::Irp*) {
  if (DeviceContext* context = ContextOf(device)) context->Remove();
}

// Tells the Plug and Play manager that the device may disappear without being stopped first; the
// other capabilities stay as they were passed in.
NTSTATUS QueryCapabilities(ks::Device*, kernel::Irp*, ks::DeviceCapabilities* capabilities) {
  capabilities->SurpriseRemovalOK = 1;
  return STATUS_SUCCESS;
}

void SurpriseRemoval(ks::Device* device, kernel::Irp*) {
  if (DeviceContext* context = ContextOf(device)) context->SurpriseRemoval();
}

// Agrees to every power change without asking the context, which learns of the change in SetPower.
NTSTATUS QueryPower(ks::Device*, kernel::Irp*, ks::DevicePowerState, ks::DevicePowerState) {
  return STATUS_SUCCESS;
}

void SetPower(ks::Device* device, kernel::Irp*, ks::DevicePowerState to,
              ks::DevicePowerState from) {
  if (DeviceContext* context = ContextOf(device)) context->SetPower(to, from);
}

// Entries are matched by position. CancelStop, Stop, CancelRemove, Remove and SurpriseRemoval
// share one signature, so swapping two of them would still compile.
constexpr ks::DeviceDispatch kDeviceDispatch = {
    &Add,         &Start,        &PostStart,         &QueryStop,       &CancelStop,
    &Stop,        &QueryRemove,  &CancelRemove,      &Remove,          &QueryCapabilities,
    &SurpriseRemoval, &QueryPower, &SetPower,        nullptr,
};

constexpr const ks::FilterDescriptor* kStaticFilters[] = {&kControlFilterDescriptor};

}  // namespace

// The 1 is the number of entries in kStaticFilters and must change with that array.
const ks::DeviceDescriptor kDeviceDescriptor = {
    &kDeviceDispatch, 1, kStaticFilters, ks::KSDEVICE_DESCRIPTOR_VERSION, 0,
};

NTSTATUS DriverEntry(kernel::DriverObject* driver, std::u16string_view registryPath) {
  kernel::AssertIrqlPassive("DriverEntry");
  // Emptied first, so a path that is too long leaves an empty string. 127 units are 254 bytes and
  // are kept, with the terminator at index 127; 128 units are 256 bytes and are not. This comes
  // before the initialisation below because Add passes the path to each device context.
  g_driver.registryPath[0] = 0;
  if (registryPath.size() * sizeof(char16_t) <= kMaxRegistryPathBytes) {
    registryPath.copy(g_driver.registryPath, registryPath.size());
    g_driver.registryPath[registryPath.size()] = 0;
  }
  const NTSTATUS status = ks::InitializeDriver(driver, registryPath, &kDeviceDescriptor);
  // The unload routine is exchanged only after success, when the layer has put its own in the
  // driver object; after a failure the driver object is left alone.
  if (NT_SUCCESS(status)) {
    g_driver.savedUnload = driver->DriverUnload;
    driver->DriverUnload = &DriverUnload;
  }
  return status;
}

void DriverUnload(kernel::DriverObject* driver) {
  kernel::AssertIrqlPassive("DriverUnload");
  kernel::DriverUnloadRoutine unload = g_driver.savedUnload;
  // Cleared before the call, so a second unload would find null and call nothing.
  g_driver.savedUnload = nullptr;
  if (unload != nullptr) unload(driver);
}

const char16_t* DriverRegistryPath() { return g_driver.registryPath; }

uint32_t RequestedSampleRate() { return g_driver.requestedSampleRate.load(); }

void SetRequestedSampleRate(uint32_t rateHz) { g_driver.requestedSampleRate.store(rateHz); }

void SetDeviceModelFactory(const DeviceModelFactory& factory) {
  g_driver.modelCreate = factory.create;
  g_driver.modelContext = factory.context;
}

DeviceModelFactory CurrentDeviceModelFactory() {
  // Only the create routine decides: when it is null, a stored context is ignored too. Add asks
  // anew for each device, so a change reaches devices added later.
  if (g_driver.modelCreate == nullptr) return DeviceModelFactory{&CreateProduct, nullptr};
  return DeviceModelFactory{g_driver.modelCreate, g_driver.modelContext};
}

}  // namespace cadrel
