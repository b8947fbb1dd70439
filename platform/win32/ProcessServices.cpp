// ProcessServices.cpp: see ProcessServices.h.
#include "platform/win32/ProcessServices.h"

#include <atomic>

#include "platform/registry/MachineState.h"

namespace win32 {

namespace {

// Gives modules and the program one interface to the device transport and to the local machine
// part of the registry. ProcessServices answers with this program's own object unless
// ForwardProcessServices has installed another. SetProcessDeviceIo changes the program's own
// object even while another is forwarded. Both pointers are stored with release and loaded with
// acquire, so a reader sees what was written before the pointer was published.
class ProgramServices final : public IProcessServices {
 public:
  IDeviceIoTransport* DeviceIo() const override { return m_deviceIo.load(std::memory_order_acquire); }

  bool EnumRegistrySubKeys(std::u16string_view path, registry::View view,
                           std::vector<std::u16string>* names) const override {
    // Clearing first keeps a caller's old entries from surviving a failed call.
    names->clear();
    return registry::MachineStore().EnumSubKeys(registry::Root::LocalMachine, path, view, names) ==
           registry::Status::Ok;
  }

  bool QueryRegistryValue(std::u16string_view path, registry::View view, std::u16string_view name,
                          uint32_t* type, std::vector<uint8_t>* data) const override {
    // Reading into a local value leaves type and data untouched when the lookup fails.
    registry::Value value;
    if (registry::MachineStore().GetValue(registry::Root::LocalMachine, path, view, name, &value) !=
        registry::Status::Ok) {
      return false;
    }
    *type = value.type;
    *data = std::move(value.data);
    return true;
  }

  void SetDeviceIo(IDeviceIoTransport* transport) {
    m_deviceIo.store(transport, std::memory_order_release);
  }

 private:
  std::atomic<IDeviceIoTransport*> m_deviceIo{nullptr};
};

ProgramServices& Services() {
  static ProgramServices* services = new ProgramServices;  // never destroyed: see the header
  return *services;
}

std::atomic<IProcessServices*> g_forwarded{nullptr};

}  // namespace

IProcessServices& ProcessServices() {
  // Loaded once, so the null test and the dereference use the same pointer even if another thread
  // stores in between.
  IProcessServices* forwarded = g_forwarded.load(std::memory_order_acquire);
  return forwarded != nullptr ? *forwarded : Services();
}

// Null ends the forwarding and brings back the program's own services.
void ForwardProcessServices(IProcessServices* services) {
  g_forwarded.store(services, std::memory_order_release);
}

void SetProcessDeviceIo(IDeviceIoTransport* transport) { Services().SetDeviceIo(transport); }

}  // namespace win32
