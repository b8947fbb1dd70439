// LibraryFixture.h: the whole stack under the device-control library, as a program meets
// it: the product's controller on the simulated bus, the driver brought up by Plug and Play,
// the package installed (its registry values), and the program's device I/O through the
// in-process transport, which the library reaches through the program's services. The
// library itself is the real Trellink.so, loaded by a binding.
// Virtual time: the library's thread waits on the driver's events, so it moves the clock
// while the test waits for a callback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/SimulatedDevice.h"
#include "platform/kernel/Executive.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/ProcessServices.h"
#include "tools/session/DriverHost.h"

namespace trellink {

class LibraryFixture : public testing::Test {
 protected:
  // The product's controller; with `clockRates`, a controller whose clock offers those rates
  // and a product model that keeps them (the product's defaults would allow 44100 Hz only).
  explicit LibraryFixture(std::vector<uint32_t> clockRates = {});
  ~LibraryFixture() override;

  // Plugs the controller (again, after an unplug).
  void Plug();
  void Unplug() { m_host->Unplug(); }
  // Another client of the driver: a handle of its own on the control filter, opened with
  // `share`.
  win32::Handle OpenControlFilter(uint32_t share);
  // The library's path, as the installer names it.
  static const char* LibraryPath();

  const std::vector<uint32_t> m_clockRates;
  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  std::vector<std::unique_ptr<devices::SimulatedDevice>> m_controllers;
  std::vector<std::unique_ptr<usb::SimulatedPdo>> m_pdos;
  std::unique_ptr<demo::DriverHost> m_host;
  std::unique_ptr<win32::InProcessTransport> m_process;
};

}  // namespace trellink
