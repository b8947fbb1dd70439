// InstallMain.cpp: the package's installer program: writes (or with --uninstall removes) the
// driver package's registry values on the machine whose state folder the environment names
// (README, "Machine state"), as the package's installer does. The software path is the
// folder the package's programs and libraries are in: by default this program's own folder,
// where the build puts the device-control library beside it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry/MachineState.h"
#include "tools/installer/PackageInstaller.h"
#include "zq/base/StringT.h"

namespace {

void Usage() {
  std::printf(
      "usage: package_install [--uninstall] [--software-path=FOLDER] [--software-path-32=FOLDER]\n"
      "  Writes the driver package's registry values: the driver key (DriverName, SoftwarePath,\n"
      "  ControlPanelApp, DeviceInterfaceLib, ProductCode), the uninstall entry and the ASIO\n"
      "  driver's registration.\n"
      "  --uninstall               removes them again\n"
      "  --software-path=FOLDER    the folder of the package's programs (default: this program's)\n"
      "  --software-path-32=FOLDER the folder of its 32-bit programs and libraries: the ASIO\n"
      "                            driver is registered for 32-bit hosts too (default: none)\n");
}

std::string OwnFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string executable(path, size_t(length));
  const size_t slash = executable.find_last_of('/');
  return slash == std::string::npos ? "." : executable.substr(0, slash);
}

std::u16string Utf16(const std::string& text) {
  const ZQ::WideString wide(text.c_str());
  return std::u16string(wide.GetString(), size_t(wide.GetLength()));
}

}  // namespace

int main(int argc, char** argv) {
  bool uninstall = false;
  std::string softwarePath = OwnFolder();
  std::string softwarePath32;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uninstall") == 0) {
      uninstall = true;
    } else if (std::strncmp(argv[i], "--software-path=", 16) == 0 && argv[i][16] != 0) {
      softwarePath = argv[i] + 16;
    } else if (std::strncmp(argv[i], "--software-path-32=", 19) == 0 && argv[i][19] != 0) {
      softwarePath32 = argv[i] + 19;
    } else {
      Usage();
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  installer::PackageSettings settings;
  settings.softwarePath = Utf16(softwarePath);
  if (!softwarePath32.empty()) settings.softwarePath32 = Utf16(softwarePath32);
  const installer::PackageInstaller installer = installer::PackageInstaller::Standard();
  registry::Store& store = registry::MachineStore();
  const char* failedStep = "";
  const registry::Status status =
      uninstall ? installer.Uninstall(store, settings) : installer.Install(store, settings, &failedStep);
  if (status != registry::Status::Ok) {
    std::fprintf(stderr, "package_install: %s%s failed: %s\n", uninstall ? "uninstalling" : "the step ",
                 uninstall ? "" : failedStep, registry::StatusName(status));
    return 1;
  }
  std::printf("package_install: %s the package's registry values in %s (software path %s)\n",
              uninstall ? "removed" : "wrote", registry::MachineStateDir().c_str(), softwarePath.c_str());
  return 0;
}
