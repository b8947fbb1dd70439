// HostStack.cpp: see HostStack.h.
#include "tools/asiohost/HostStack.h"

#include <unistd.h>
#include <cstdlib>

#include "cadrel/driver/DeviceContext.h"
#include "cadrel/driver/USBAudioDevice.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/registry/MachineState.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/ProcessServices.h"
#include "platform/win32/SocketTransport.h"
#include "tools/installer/PackageInstaller.h"

namespace asiohost {

namespace product = devices::fixtures::product;

// m_ready turns true only at the end of the daemon's path or the in-process one. Every earlier
// return leaves it false on an object that is still fully constructed, so the caller has to ask
// Ready(), and the destructor runs either way. The daemon's path makes no use of clockRates.
HostStack::HostStack(const std::string& softwarePath, std::vector<uint32_t> clockRates)
    : m_clockRates(std::move(clockRates)) {
  m_variation.clockRates = true;
  installer::PackageSettings settings;
  settings.softwarePath.assign(softwarePath.begin(), softwarePath.end());
  // The package's 32-bit libraries, where the build made them, are registered for 32-bit hosts.
  const std::string folder32 = softwarePath + "/" + kFolder32;
  if (access((folder32 + "/Sondrel.so").c_str(), R_OK) == 0) settings.softwarePath32.assign(folder32.begin(), folder32.end());
  if (installer::PackageInstaller::Standard().Install(registry::MachineStore(), settings) != registry::Status::Ok) {
    return;
  }
  // A variable that is set but empty counts as unset and takes the in-process path.
  if (const char* socketPath = getenv(win32::SocketTransport::kSocketVariable);
      socketPath != nullptr && *socketPath != '\0') {
    if (!NT_SUCCESS(win32::OpenDeviceIo(&m_remote))) return;
    win32::SetProcessDeviceIo(m_remote.get());
    m_ready = true;
    return;
  }
  // The second factory is given the address of m_variation, which is declared before m_host and so
  // is destroyed after it.
  m_host = std::make_unique<demo::DriverHost>(
      m_clockRates.empty() ? cadrel::DeviceModelFactory{} : demo::SessionProductFactory(&m_variation));
  if (m_host->Loaded() != STATUS_SUCCESS) return;
  m_process = std::make_unique<win32::InProcessTransport>(ks::Bitness::Bits64);
  win32::SetProcessDeviceIo(m_process.get());
  m_ready = NT_SUCCESS(Plug());
}

HostStack::~HostStack() {
  // The process-wide pointer is cleared first: it came from a raw get() and would dangle once its
  // transport is reset.
  win32::SetProcessDeviceIo(nullptr);
  m_process.reset();
  m_remote.reset();
  m_host.reset();
  // In virtual time the pending work is run out here, after the driver host is gone but while the
  // PDOs and controllers still exist.
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) kernel::Executive::RunUntilIdle();
  m_pdos.clear();
  m_controllers.clear();
}

NTSTATUS HostStack::Plug() {
  if (m_host == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // A device removed while a handle was open goes when the handle closes: every controller
  // and its bus stay until the end.
  std::unique_ptr<devices::SimulatedDevice> controller;
  if (m_clockRates.empty()) {
    controller = std::make_unique<devices::ProductController>();
  } else {
    // The product's descriptors on a device whose clock accepts the rates asked for.
    devices::SimulatedDeviceOptions options;
    options.highSpeed = true;
    options.clockRates = m_clockRates;
    controller = std::make_unique<devices::SimulatedDevice>(devices::fixtures::ProductController(), options);
  }
  controller->SetLoopback(product::kCaptureEndpoint, product::kRenderEndpoint, {0, 1});
  controller->SetRenderRecording(false);  // nothing reads it, and it grows on the bus's DPC
  // The PDO is built on a reference to the controller, so the controller goes in first. The
  // vectors own through pointers, so growing them on a later plug moves neither object.
  m_controllers.push_back(std::move(controller));
  m_pdos.push_back(std::make_unique<usb::SimulatedPdo>(*m_controllers.back()));
  return m_host->Plug(m_pdos.back()->DeviceObject(), {product::kVendorId, product::kProductId, 1});
}

void HostStack::Unplug() {
  if (m_host != nullptr) m_host->Unplug();
}

void HostStack::SetCallbackDelay(uint32_t ms) {
  // With a daemon there is no driver host, so the call does nothing.
  if (m_host == nullptr) return;
  cadrel::DeviceContext* context = m_host->Context();
  if (context != nullptr && context->Model() != nullptr) context->Model()->SetCallbackDelay(ms);
}

}  // namespace asiohost
