// SondrelModule.cpp: the in-process server's exports: its entry point, which keeps the
// program's services for the driver objects it creates, and the class factory of its one
// class, "BrevoASIO".
#include "platform/asio/Com.h"
#include "platform/win32/Module.h"
#include "sondrel/BrevoASIO.h"

namespace sondrel {
namespace {

const com::CFactoryTemplate kTemplates[] = {
    {kBrevoASIOName, &CLSID_BrevoASIO, &BrevoASIO::CreateInstance},
};

}  // namespace
}  // namespace sondrel

extern "C" {

int32_t DllMain(win32::ModuleHandle, uint32_t reason, win32::IProcessServices* services) {
  win32::IProcessServices* attached = reason == win32::DLL_PROCESS_ATTACH ? services : nullptr;
  sondrel::SetModuleServices(attached);
  // The device-control library this module loads reaches the program's services as well.
  win32::ForwardProcessServices(attached);
  return 1;
}

com::HRESULT DllGetClassObject(com::REFCLSID rclsid, com::REFIID riid, void** ppv) {
  return com::GetClassObject(sondrel::kTemplates, 1, rclsid, riid, ppv);
}

com::HRESULT DllCanUnloadNow() { return com::CanUnloadNow(); }

}  // extern "C"
