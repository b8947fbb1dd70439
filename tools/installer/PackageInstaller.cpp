// PackageInstaller.cpp: see PackageInstaller.h.
#include "tools/installer/PackageInstaller.h"

#include "platform/registry/Constants.h"
#include "trellink/PackageRegistry.h"

namespace installer {

namespace {

using registry::Root;
using registry::Status;
using registry::View;

constexpr char16_t kUninstallKeyPath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Value {
  const char16_t* name;
  const std::u16string& text;
};

Status WriteValues(registry::Store& store, std::u16string_view path, View view,
                   std::initializer_list<Value> values) {
  Status status = store.CreateKey(Root::LocalMachine, path, view, registry::CreateMode::AllComponents,
                                  nullptr);
  for (const Value& value : values) {
    if (status != Status::Ok) break;
    const std::vector<uint8_t> data = RegistryString(value.text);
    status = store.SetValue(Root::LocalMachine, path, view, value.name, REG_SZ, data);
  }
  return status;
}

// Deletes the key with everything below it, then each key above it that is left empty (no
// sub-keys, no values), up to but not including the top-level "Software": the installer
// created them (CreateMode::AllComponents), and an uninstall leaves nothing of its own behind.
Status DeleteKey(registry::Store& store, std::u16string_view path, View view) {
  const Status status = store.DeleteKey(Root::LocalMachine, path, view, true);
  if (status != Status::Ok) return status == Status::KeyNotFound ? Status::Ok : status;
  std::u16string parent(path);
  for (size_t cut = parent.rfind(u'\\'); cut != std::u16string::npos; cut = parent.rfind(u'\\')) {
    parent.resize(cut);
    if (parent.find(u'\\') == std::u16string::npos) break;  // the top-level key stays
    std::vector<std::u16string> keys;
    std::vector<registry::Value> values;
    if (store.EnumSubKeys(Root::LocalMachine, parent, view, &keys) != Status::Ok ||
        store.EnumValues(Root::LocalMachine, parent, view, &values) != Status::Ok || !keys.empty() ||
        !values.empty()) {
      break;
    }
    if (store.DeleteKey(Root::LocalMachine, parent, view, false) != Status::Ok) break;
  }
  return Status::Ok;
}

// A file in a folder, joined the way the folder is written: a POSIX folder (as this
// platform's installs are) with "/", a Windows-style one with "\".
std::u16string InFolder(const std::u16string& folder, const std::u16string& name) {
  const char16_t separator = folder.find(u'/') != std::u16string::npos ? u'/' : u'\\';
  return folder + separator + name;
}

std::u16string UninstallEntryPath(const PackageSettings& settings) {
  return std::u16string(kUninstallKeyPath) + u"\\" + settings.productCode;
}

// The folder a view's software path names: 32-bit programs read the 32-bit view.
const std::u16string& SoftwarePathOf(const PackageSettings& settings, View view) {
  return view == View::Bits32 && !settings.softwarePath32.empty() ? settings.softwarePath32 : settings.softwarePath;
}

}  // namespace

std::vector<uint8_t> RegistryString(const std::u16string& text) {
  std::vector<uint8_t> data;
  data.reserve(2 * (text.size() + 1));
  for (char16_t unit : text) {
    data.push_back(uint8_t(unit));
    data.push_back(uint8_t(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

Status DriverKeyStep::Install(registry::Store& store, const PackageSettings& settings) {
  const Status status = WriteValues(store, package::kDriverKeyPath, View::Bits32,
                                    {{package::kDriverNameValue, settings.driverName},
                                     {package::kSoftwarePathValue, SoftwarePathOf(settings, View::Bits32)},
                                     {package::kControlPanelAppValue, settings.controlPanelApp},
                                     {package::kDeviceInterfaceLibValue, settings.deviceInterfaceLib},
                                     {package::kProductCodeValue, settings.productCode}});
  if (status != Status::Ok) return status;
  return WriteValues(store, package::kDriverKeyPath, View::Bits64,
                     {{package::kSoftwarePathValue, settings.softwarePath},
                      {package::kDeviceInterfaceLibValue, settings.deviceInterfaceLib}});
}

Status DriverKeyStep::Uninstall(registry::Store& store, const PackageSettings&) {
  const Status status = DeleteKey(store, package::kDriverKeyPath, View::Bits32);
  if (status != Status::Ok) return status;
  return DeleteKey(store, package::kDriverKeyPath, View::Bits64);
}

Status UninstallEntryStep::Install(registry::Store& store, const PackageSettings& settings) {
  // What the system's list of programs needs to offer the removal: who made the package and
  // the command that removes it (the installer program, in the package's folder, quoted as
  // the path may hold spaces).
  std::u16string uninstall = u"\"";
  uninstall += InFolder(settings.softwarePath, settings.installerProgram);
  uninstall += u"\" --uninstall";
  return WriteValues(store, UninstallEntryPath(settings), View::Bits64,
                     {{u"DisplayName", settings.displayName},
                      {u"DisplayVersion", settings.displayVersion},
                      {u"Publisher", settings.publisher},
                      {u"UninstallString", uninstall}});
}

Status UninstallEntryStep::Uninstall(registry::Store& store, const PackageSettings& settings) {
  return DeleteKey(store, UninstallEntryPath(settings), View::Bits64);
}

Status AsioRegistrationStep::Install(registry::Store& store, const PackageSettings& settings) {
  const std::u16string identifier(package::kDriverIdentifier);
  const std::u16string description = settings.driverName + u" ASIO";
  const std::u16string classKey = std::u16string(kClassesKeyPath) + u"\\" + identifier;
  const std::u16string className = u"BrevoASIO";
  const std::u16string threading = u"Both";
  // A host finds drivers in the view of its own bitness, each naming the library of that
  // bitness.
  for (View view : {View::Bits64, View::Bits32}) {
    if (view == View::Bits32 && settings.softwarePath32.empty()) break;
    Status status = WriteValues(store, std::u16string(kAsioDriversKeyPath) + u"\\" + settings.driverName, view,
                                {{u"CLSID", identifier}, {u"Description", description}});
    if (status == Status::Ok) status = WriteValues(store, classKey, view, {{u"", className}});
    const std::u16string server = InFolder(SoftwarePathOf(settings, view), settings.asioLibrary);
    if (status == Status::Ok) {
      status = WriteValues(store, classKey + u"\\InprocServer32", view, {{u"", server}, {u"ThreadingModel", threading}});
    }
    if (status != Status::Ok) return status;
  }
  return Status::Ok;
}

Status AsioRegistrationStep::Uninstall(registry::Store& store, const PackageSettings& settings) {
  for (View view : {View::Bits64, View::Bits32}) {
    Status status = DeleteKey(store, std::u16string(kAsioDriversKeyPath) + u"\\" + settings.driverName, view);
    if (status == Status::Ok) {
      status = DeleteKey(store, std::u16string(kClassesKeyPath) + u"\\" + package::kDriverIdentifier, view);
    }
    if (status != Status::Ok) return status;
  }
  return Status::Ok;
}

PackageInstaller PackageInstaller::Standard() {
  PackageInstaller installer;
  installer.AddStep(std::make_unique<DriverKeyStep>());
  installer.AddStep(std::make_unique<UninstallEntryStep>());
  installer.AddStep(std::make_unique<AsioRegistrationStep>());
  return installer;
}

Status PackageInstaller::Install(registry::Store& store, const PackageSettings& settings,
                                 const char** failedStep) const {
  for (size_t done = 0; done < m_steps.size(); ++done) {
    const Status status = m_steps[done]->Install(store, settings);
    if (status == Status::Ok) continue;
    if (failedStep != nullptr) *failedStep = m_steps[done]->Name();
    // Undo this step's partial writes and the steps before it; their own failures change
    // nothing about the answer.
    for (size_t undo = done + 1; undo-- > 0;) {
      static_cast<void>(m_steps[undo]->Uninstall(store, settings));
    }
    return status;
  }
  return Status::Ok;
}

Status PackageInstaller::Uninstall(registry::Store& store, const PackageSettings& settings) const {
  Status result = Status::Ok;
  for (size_t step = m_steps.size(); step-- > 0;) {
    const Status status = m_steps[step]->Uninstall(store, settings);
    if (result == Status::Ok) result = status;
  }
  return result;
}

}  // namespace installer
