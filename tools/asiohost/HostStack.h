// HostStack.h: the machine an ASIO host runs on here: the package installed (its registry
// values, the ASIO registration), the kernel driver loaded through Plug and Play with the
// product's controller plugged into the simulated bus and looping its first two outputs back
// to its inputs, and the program's device I/O, through which a driver the host loads reaches
// the kernel driver. Construct and end inside the caller's time scope, with the registry
// the driver writes prepared.
//
// When KERNELHOST_SOCKET names a kernel host daemon's socket, the kernel driver and the
// controller are the daemon's: the stack installs the package and connects the program's
// device I/O there, and plugs nothing itself (the daemon plugs on its own commands).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/SimulatedDevice.h"
#include "platform/kernel/Status.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "tools/session/DriverHost.h"
#include "tools/session/SessionProduct.h"

namespace asiohost {

// The folder of the package's 32-bit libraries, below its software path.
inline constexpr char kFolder32[] = "x86";

class HostStack {
 public:
  // softwarePath: the folder holding Sondrel.so and Trellink.so (and, in kFolder32 below
  // it, their 32-bit builds when the package has them). clockRates (in-process only): the
  // controllers' clocks accept these rates (the first is the one they start at) and the
  // driver's device keeps them, in place of the product's one rate.
  explicit HostStack(const std::string& softwarePath, std::vector<uint32_t> clockRates = {});
  ~HostStack();
  HostStack(const HostStack&) = delete;
  HostStack& operator=(const HostStack&) = delete;

  // The installer's and the driver's status.
  bool Ready() const { return m_ready; }
  // Whether the driver runs in a kernel host daemon, reached over its socket.
  bool Remote() const { return m_remote != nullptr; }
  // Plugs a controller (again, after an unplug); its status. In-process only.
  NTSTATUS Plug();
  void Unplug();
  // The driver's callback delay (how many milliseconds ahead of the device clients write),
  // for the streams started after it; while the device streams it is left as it is.
  void SetCallbackDelay(uint32_t ms);
  // The bus of the controller plugged last, for faults scripted by frame number.
  usb::SimulatedHostController& Bus() { return m_pdos.back()->Controller(); }

 private:
  bool m_ready = false;
  std::vector<uint32_t> m_clockRates;
  demo::ProductVariation m_variation;  // outlives the driver host's devices
  std::vector<std::unique_ptr<devices::SimulatedDevice>> m_controllers;
  std::vector<std::unique_ptr<usb::SimulatedPdo>> m_pdos;
  std::unique_ptr<demo::DriverHost> m_host;
  std::unique_ptr<win32::InProcessTransport> m_process;
  std::unique_ptr<win32::IDeviceIoTransport> m_remote;
};

}  // namespace asiohost
