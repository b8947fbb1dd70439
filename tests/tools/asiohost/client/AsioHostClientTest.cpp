// A 32-bit host on an installed package: it finds the driver in the registry view of its own
// bitness, loads the 32-bit Sondrel.so through that registration, and the driver loads the
// device-control library of its own bitness.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/asio/Asio.h"
#include "platform/registry/MachineState.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/installer/PackageInstaller.h"

namespace asiohost {
namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(AsioHostClientTest, AfterTheInstallerA32BitHostLoadsTheDriverOfItsBitness) {
  static_assert(sizeof(void*) == 4, "a 32-bit host");
  registry::ScopedTemporaryStore store;
  installer::PackageSettings settings;
  settings.softwarePath = Wide(ASIOHOST_PACKAGE_FOLDER);
  settings.softwarePath32 = Wide(ASIOHOST32_PACKAGE_FOLDER);
  ASSERT_EQ(installer::PackageInstaller::Standard().Install(registry::MachineStore(), settings),
            registry::Status::Ok);

  const std::vector<RegisteredDriver> drivers = ListDrivers();
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].name, "ZAVRO GO +");
  EXPECT_EQ(drivers[0].clsid, "{c0a31541-e0d5-422e-8f10-3d81b522eab1}");
  EXPECT_EQ(drivers[0].server, std::string(ASIOHOST32_PACKAGE_FOLDER) + "/Sondrel.so");
  LoadedDriver loaded = LoadDriver(drivers[0]);
  ASSERT_NE(loaded.driver, nullptr) << loaded.error;
  const std::string library = std::string(ASIOHOST32_PACKAGE_FOLDER) + "/Trellink.so";
  void* loadedLibrary = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(loadedLibrary, nullptr) << "the driver loaded the 32-bit library from the 32-bit view's folder";
  if (loadedLibrary != nullptr) dlclose(loadedLibrary);
  char name[32] = {};
  loaded.driver->getDriverName(name);
  EXPECT_STREQ(name, "ZAVRO GO + ASIO");
  // This process reaches no kernel driver: the driver finds no device.
  EXPECT_EQ(loaded.driver->init(nullptr), asio::ASIOFalse);
  EXPECT_TRUE(Unload(loaded));
}

}  // namespace
}  // namespace asiohost
