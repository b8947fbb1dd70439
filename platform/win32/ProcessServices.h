// ProcessServices.h: the system services that every module of a program reaches, as a
// library of the platform reaches the system's own libraries: the program's device I/O and
// the machine's registry.
//
// A program has one ProcessServices object. A module that the program loads
// (platform/win32/Module.h) receives it in its entry point and keeps the pointer until it is
// detached: a module has no device I/O or registry of its own, so its requests reach the
// same kernel host and the same machine state as the program's, whether the module is built
// into the program or loaded from a shared library. The interface is abstract so that a
// module calls the program's code through it, never a copy of its own.
//
// Implements: the program's device I/O as the program set it (in-process transport now, the
// local-socket transport later), and reading the registry below HKEY_LOCAL_MACHINE in either
// view (RegEnumKeyEx and RegQueryValueEx over a whole key). Leaves out: writing the registry
// (the installer writes with registry::Store itself), other roots, change notification.
// Threads: any; the registry is thread-safe, and the device I/O pointer is read atomically.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Store.h"
#include "platform/win32/DeviceIoTransport.h"

namespace win32 {

class IProcessServices {
 public:
  // The program's device I/O, or null when it has none.
  virtual IDeviceIoTransport* DeviceIo() const = 0;
  // The names of the direct sub-keys of HKEY_LOCAL_MACHINE\path in `view`; false when the
  // key cannot be read.
  virtual bool EnumRegistrySubKeys(std::u16string_view path, registry::View view,
                                   std::vector<std::u16string>* names) const = 0;
  // The type and data of one value of HKEY_LOCAL_MACHINE\path in `view`; false when the
  // key or the value cannot be read.
  virtual bool QueryRegistryValue(std::u16string_view path, registry::View view,
                                  std::u16string_view name, uint32_t* type,
                                  std::vector<uint8_t>* data) const = 0;

 protected:
  ~IProcessServices() = default;
};

// The program's services; never destroyed, so a module may still reach them while statics
// go at exit.
IProcessServices& ProcessServices();

// In a module: makes ProcessServices() answer the services the module was attached with
// (null: its own again), so that a module it loads in turn is handed the program's services
// too, not the module's own copy of them.
void ForwardProcessServices(IProcessServices* services);

// Gives the program its device I/O (null: none). The caller keeps the transport alive until
// it sets another, and sets null before destroying it, once no module uses it any more.
void SetProcessDeviceIo(IDeviceIoTransport* transport);

}  // namespace win32
