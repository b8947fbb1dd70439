// PackageInstaller.h: the driver package's installer, as far as it writes the machine's
// registry: a list of steps, each writing (and removing) the values of one part of the
// package. The standard installer has two steps:
//
//   driver key (trellink/PackageRegistry.h), HKEY_LOCAL_MACHINE
//     32-bit view: DriverName, SoftwarePath, ControlPanelApp, DeviceInterfaceLib, ProductCode
//       (the control panel, the driver and the ASIO driver's 32-bit build read this view;
//       SoftwarePath is the 32-bit programs' folder when the package has one)
//     64-bit view: SoftwarePath, DeviceInterfaceLib (the ASIO driver reads the library's
//       location in the view of its own build)
//   the uninstall entry, Software\Microsoft\Windows\CurrentVersion\Uninstall\<ProductCode>,
//     64-bit view: DisplayName, DisplayVersion (the control panel shows the installed
//     version from it), Publisher, UninstallString ("<software path>/<installerProgram>"
//     --uninstall)
//   the ASIO driver's registration, as ASIO hosts find drivers, in the 64-bit view and, when
//   the package has 32-bit libraries, in the 32-bit view for 32-bit hosts:
//     Software\ASIO\<DriverName>: CLSID (the driver identifier), Description
//     Software\Classes\CLSID\<driver identifier>: (default) "BrevoASIO", and below it
//       InprocServer32: (default) <the view's software path>/<asioLibrary> (joined with "\"
//       when the folder is a Windows-style path), ThreadingModel "Both"
//
// All values are REG_SZ. A part of the package that needs values of its own (the ASIO
// driver's registration) adds a step. Install runs the steps in order and, when one fails,
// removes what the steps before it wrote; Uninstall runs them in reverse order and removes
// the keys the steps created, with whatever the driver wrote below them, and the keys above
// them that are left empty (never the top-level "Software").
// Threads: one installer at a time per machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Store.h"

namespace installer {

// What the steps write. The defaults are the product's; softwarePath has none.
struct PackageSettings {
  std::u16string softwarePath;  // the folder of the package's programs and libraries
  // The folder of its 32-bit programs and libraries (the 32-bit ASIO driver and the
  // device-control library it loads); empty: the package has no 32-bit part.
  std::u16string softwarePath32;
  std::u16string driverName = u"ZAVRO GO +";
  std::u16string controlPanelApp = u"Panel";
  std::u16string deviceInterfaceLib = u"Trellink.so";
  std::u16string asioLibrary = u"Sondrel.so";  // the ASIO driver, in softwarePath
  // The package's product code; invented for this package.
  std::u16string productCode = u"{6B1F3A52-94C7-4E2D-A8B3-51D0C7E94F21}";
  std::u16string displayName = u"ZAVRO GO + Driver Package";
  std::u16string displayVersion = u"7.0.0.3503";
  std::u16string publisher = u"Halvern";
  std::u16string installerProgram = u"package_install";  // in softwarePath; removes the package
};

class InstallStep {
 public:
  virtual ~InstallStep() = default;
  // For messages.
  virtual const char* Name() const = 0;
  virtual registry::Status Install(registry::Store& store, const PackageSettings& settings) = 0;
  // Removes what Install wrote; a key that is gone already is not a failure.
  virtual registry::Status Uninstall(registry::Store& store, const PackageSettings& settings) = 0;
};

// The driver key's values.
class DriverKeyStep final : public InstallStep {
 public:
  const char* Name() const override { return "driver key"; }
  registry::Status Install(registry::Store& store, const PackageSettings& settings) override;
  registry::Status Uninstall(registry::Store& store, const PackageSettings& settings) override;
};

// The uninstall entry's values.
class UninstallEntryStep final : public InstallStep {
 public:
  const char* Name() const override { return "uninstall entry"; }
  registry::Status Install(registry::Store& store, const PackageSettings& settings) override;
  registry::Status Uninstall(registry::Store& store, const PackageSettings& settings) override;
};

// The ASIO driver's registration.
class AsioRegistrationStep final : public InstallStep {
 public:
  const char* Name() const override { return "ASIO registration"; }
  registry::Status Install(registry::Store& store, const PackageSettings& settings) override;
  registry::Status Uninstall(registry::Store& store, const PackageSettings& settings) override;
};

// Where hosts find ASIO drivers, and the class registration of in-process servers.
inline constexpr char16_t kAsioDriversKeyPath[] = u"Software\\ASIO";
inline constexpr char16_t kClassesKeyPath[] = u"Software\\Classes\\CLSID";

class PackageInstaller {
 public:
  // The driver key, the uninstall entry and the ASIO registration.
  static PackageInstaller Standard();

  void AddStep(std::unique_ptr<InstallStep> step) { m_steps.push_back(std::move(step)); }

  // Runs every step. On a failure the steps done are undone; *failedStep (optional) names
  // the step that failed.
  registry::Status Install(registry::Store& store, const PackageSettings& settings,
                           const char** failedStep = nullptr) const;
  registry::Status Uninstall(registry::Store& store, const PackageSettings& settings) const;

 private:
  std::vector<std::unique_ptr<InstallStep>> m_steps;
};

// A REG_SZ value's data: the text in UTF-16 little-endian with its terminator.
std::vector<uint8_t> RegistryString(const std::u16string& text);

}  // namespace installer
