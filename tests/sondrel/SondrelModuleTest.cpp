// Sondrel.so as a host loads it, in the test's own bitness: the module is attached with the
// program's services (here the fake control filter and its registry), its class factory
// creates the driver by the ASIO convention, the IASIO slots answer across the module's
// boundary, and the module may unload once the driver is released.
#include <gtest/gtest.h>

#include "platform/asio/Asio.h"
#include "platform/win32/Module.h"
#include "sondrel/BrevoASIO.h"
#include "tests/sondrel/FakeControlFilter.h"

namespace sondrel {
namespace {

using namespace asio;

TEST(SondrelModuleTest, TheModuleCreatesTheDriverThroughItsFactoryAndUnloadsAfterIt) {
  fake::ControlFilter filter;
  filter.AddDevice(2, 4);
  // The module reaches the program's device I/O and registry through the services it is
  // attached with; its own bindings find no library at the fake's path, so no device.
  win32::ForwardProcessServices(&filter);
  win32::ModuleHandle module = win32::LoadLibraryA(SONDREL_MODULE_PATH);
  ASSERT_NE(module, nullptr) << SONDREL_MODULE_PATH;
  using GetClassObject = com::HRESULT (*)(com::REFCLSID, com::REFIID, void**);
  using CanUnloadNow = com::HRESULT (*)();
  auto getClassObject = reinterpret_cast<GetClassObject>(win32::GetProcAddress(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<CanUnloadNow>(win32::GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(win32::GetProcAddress(module, "_ZN7sondrel9BrevoASIOD0Ev"), nullptr) << "only the three exports";

  com::IClassFactory* factory = nullptr;
  const com::CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(getClassObject(other, com::IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            com::CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(getClassObject(CLSID_BrevoASIO, com::IID_IClassFactory, reinterpret_cast<void**>(&factory)), com::S_OK);
  IASIO* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_BrevoASIO, reinterpret_cast<void**>(&driver)), com::S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), com::S_FALSE) << "the driver lives";

  char name[32] = {};
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Fake DJ Controller, Mark Two AS");
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);
  char text[128] = {};
  driver->getErrorMessage(text);
  EXPECT_STREQ(text, "No hardware was found.");
  EXPECT_EQ(driver->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), com::S_OK);
  EXPECT_TRUE(win32::FreeLibrary(module));
  win32::ForwardProcessServices(nullptr);
}

}  // namespace
}  // namespace sondrel
