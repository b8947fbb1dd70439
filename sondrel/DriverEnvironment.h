// DriverEnvironment.h: what the ASIO driver reaches outside itself, in one place: the
// program's device I/O and registry (the services its module was handed at attach), the
// device-control library's bindings, the desktop (windows and programs) and the clock.
// The module's environment serves the driver a host loads; tests hand the driver one of
// their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "devicecontrol/TrellinkInterface.h"
#include "platform/registry/Store.h"
#include "platform/win32/ProcessServices.h"

namespace sondrel {

// Windows and programs of the user's desktop, as far as the control-panel launch needs them.
class IDesktop {
 public:
  // Shows and raises a top-level window of the class (FindWindow, ShowWindow,
  // SetForegroundWindow); false when none exists. On this system: asks the running program
  // whose single-instance rendezvous has the class's name (platform/ui/SingleInstance.h).
  virtual bool RaiseWindowOfClass(const char* windowClass) = 0;
  // Starts the program at `path` with no arguments and no shell; false when it cannot.
  virtual bool StartProgram(const char* path) = 0;

 protected:
  ~IDesktop() = default;
};

struct DriverEnvironment {
  // The program's device I/O and registry; never null.
  win32::IProcessServices* services = nullptr;
  // Makes a slot's binding of the device-control library from a path (null: beside the
  // executable).
  std::function<std::unique_ptr<QORI::TrellinkInterface>(const char* path)> makeBinding;
  IDesktop* desktop = nullptr;
  // The millisecond clock of the time stamps (timeGetTime).
  std::function<uint32_t()> milliseconds;
};

// The environment of the driver that the module's class factory creates: the services the
// module was attached with (or the program's own when the driver is linked into it), real
// bindings, the desktop of this system and the monotonic clock.
DriverEnvironment ModuleEnvironment();
// Set by the module's entry point.
void SetModuleServices(win32::IProcessServices* services);

// RegQueryValueExA of a REG_SZ below HKEY_LOCAL_MACHINE: the value as 8-bit text (a UTF-16
// unit above 0xFF becomes '?') with its terminator into buffer; *bytes the size the value
// takes with its terminator. False when the key or value is missing, is not text, or does
// not fit in `size` bytes (then nothing is written).
bool QueryRegistryString(const win32::IProcessServices& services, std::u16string_view path,
                         registry::View view, std::u16string_view name, char* buffer, uint32_t size,
                         uint32_t* bytes = nullptr);

// The driver key's SoftwarePath, "\" and its value `second` in `view`, at most 260
// characters, into out (261 bytes); false when a value is missing or the path is longer.
bool BuildDriverPath(const win32::IProcessServices& services, registry::View view, std::u16string_view second,
                     char* out);

}  // namespace sondrel
