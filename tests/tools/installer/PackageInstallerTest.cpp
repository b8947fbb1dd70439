// PackageInstallerTest.cpp: the installer's registry values in the views their readers use,
// a failed step undoing the ones before it, and the uninstall.
#include "tools/installer/PackageInstaller.h"

#include <gtest/gtest.h>

#include "platform/registry/Constants.h"
#include "platform/registry/MachineState.h"
#include "trellink/PackageRegistry.h"
#include "zq/base/VariantBase.h"
#include "zq/system/RegistryKey.h"

namespace installer {
namespace {

using registry::Status;
using registry::View;

std::u16string ReadText(registry::Store& store, std::u16string_view path, View view,
                        std::u16string_view name) {
  registry::Value value;
  if (store.GetValue(registry::Root::LocalMachine, path, view, name, &value) != Status::Ok) return u"<none>";
  EXPECT_EQ(value.type, REG_SZ);
  std::u16string text;
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) text += char16_t(value.data[i] | value.data[i + 1] << 8);
  EXPECT_EQ(text.back(), u'\0') << "stored with its terminator";
  text.pop_back();
  return text;
}

class PackageInstallerTest : public testing::Test {
 protected:
  registry::ScopedTemporaryStore m_machine;
  registry::Store& m_store = registry::MachineStore();
  PackageSettings m_settings = [] {
    PackageSettings settings;
    settings.softwarePath = u"/opt/package";
    return settings;
  }();
};

TEST_F(PackageInstallerTest, WritesEachValueInTheViewsItsReadersUse) {
  ASSERT_EQ(PackageInstaller::Standard().Install(m_store, m_settings), Status::Ok);
  struct Case {
    const char16_t* name;
    const char16_t* bits32;  // null: absent
    const char16_t* bits64;
  };
  const Case cases[] = {
      {package::kDriverNameValue, u"ZAVRO GO +", nullptr},
      {package::kSoftwarePathValue, u"/opt/package", u"/opt/package"},
      {package::kControlPanelAppValue, u"Panel", nullptr},
      {package::kDeviceInterfaceLibValue, u"Trellink.so", u"Trellink.so"},
      {package::kProductCodeValue, u"{6B1F3A52-94C7-4E2D-A8B3-51D0C7E94F21}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(ReadText(m_store, package::kDriverKeyPath, View::Bits32, c.name), c.bits32 ? c.bits32 : u"<none>");
    EXPECT_EQ(ReadText(m_store, package::kDriverKeyPath, View::Bits64, c.name), c.bits64 ? c.bits64 : u"<none>");
  }
  // The 32-bit view is where the driver writes below the same key.
  EXPECT_EQ(ReadText(m_store, u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\"
                              u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}", View::Bits64, u"DriverName"),
            u"ZAVRO GO +");
  EXPECT_EQ(ReadText(m_store,
                     u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                     u"{6B1F3A52-94C7-4E2D-A8B3-51D0C7E94F21}",
                     View::Bits64, u"DisplayVersion"),
            u"7.0.0.3503");
  // The control panel's registry key reads the driver key in its own (32-bit) view.
  ZQ::VariantBase library;
  const auto key = ZQ::LRegistryKey::Create(ZQ::LRegistryKey::kLocalMachine,
                                            ZQ::WideString(package::kDriverKeyPath), false);
  ASSERT_EQ(key->GetValue(ZQ::WideString(package::kDeviceInterfaceLibValue), library), ZQ::S_OK);
  EXPECT_STREQ(library.GetString(), "Trellink.so");
}

// With 32-bit libraries in a folder of their own, a host of either bitness finds the driver
// in its own view, naming the library of its bitness, and the 32-bit driver finds the
// device-control library of its bitness through the 32-bit view's software path.
TEST_F(PackageInstallerTest, A32BitPartIsRegisteredInThe32BitViewForHostsOfThatBitness) {
  m_settings.softwarePath32 = u"/opt/package/x86";
  const PackageInstaller installer = PackageInstaller::Standard();
  ASSERT_EQ(installer.Install(m_store, m_settings), Status::Ok);
  const std::u16string asio = u"Software\\ASIO\\ZAVRO GO +";
  const std::u16string server = u"Software\\Classes\\CLSID\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}\\InprocServer32";
  struct Case {
    View view;
    const char16_t* folder;
  };
  for (const Case& c : {Case{View::Bits64, u"/opt/package"}, Case{View::Bits32, u"/opt/package/x86"}}) {
    SCOPED_TRACE(c.view == View::Bits32 ? "32-bit view" : "64-bit view");
    EXPECT_EQ(ReadText(m_store, asio, c.view, u"CLSID"), u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}");
    EXPECT_EQ(ReadText(m_store, asio, c.view, u"Description"), u"ZAVRO GO + ASIO");
    EXPECT_EQ(ReadText(m_store, server, c.view, u""), std::u16string(c.folder) + u"/Sondrel.so")
        << "a path this platform's loader and tools open as it stands";
    EXPECT_EQ(ReadText(m_store, package::kDriverKeyPath, c.view, package::kSoftwarePathValue), c.folder);
  }
  // Where a 32-bit process's view of HKEY_LOCAL_MACHINE\Software lives.
  EXPECT_EQ(ReadText(m_store, u"Software\\Wow6432Node\\ASIO\\ZAVRO GO +", View::Bits64, u"CLSID"),
            u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}");
  ASSERT_EQ(installer.Uninstall(m_store, m_settings), Status::Ok);
  for (View view : {View::Bits32, View::Bits64}) {
    EXPECT_EQ(m_store.OpenKey(registry::Root::LocalMachine, asio, view), Status::KeyNotFound);
  }
}

TEST_F(PackageInstallerTest, AFailedStepUndoesTheStepsBeforeIt) {
  struct FailingStep final : InstallStep {
    const char* Name() const override { return "failing"; }
    Status Install(registry::Store&, const PackageSettings&) override { return Status::IoError; }
    Status Uninstall(registry::Store&, const PackageSettings&) override { return Status::Ok; }
  };
  PackageInstaller installer = PackageInstaller::Standard();
  installer.AddStep(std::make_unique<FailingStep>());
  const char* failed = nullptr;
  EXPECT_EQ(installer.Install(m_store, m_settings, &failed), Status::IoError);
  EXPECT_STREQ(failed, "failing");
  for (View view : {View::Bits32, View::Bits64}) {
    EXPECT_EQ(m_store.OpenKey(registry::Root::LocalMachine, package::kDriverKeyPath, view),
              Status::KeyNotFound);
  }
}

TEST_F(PackageInstallerTest, UninstallRemovesTheKeysWithWhatTheDriverWroteBelow) {
  const PackageInstaller installer = PackageInstaller::Standard();
  ASSERT_EQ(installer.Install(m_store, m_settings), Status::Ok);
  const std::u16string deviceKey = std::u16string(package::kDriverKeyPath) + u"\\0102030434120000CDAB0000DECAFBAD";
  ASSERT_EQ(m_store.CreateKey(registry::Root::LocalMachine, deviceKey, View::Bits32,
                              registry::CreateMode::AllComponents, nullptr),
            Status::Ok);
  EXPECT_EQ(installer.Uninstall(m_store, m_settings), Status::Ok);
  EXPECT_EQ(m_store.OpenKey(registry::Root::LocalMachine, package::kDriverKeyPath, View::Bits32),
            Status::KeyNotFound);
  EXPECT_EQ(installer.Uninstall(m_store, m_settings), Status::Ok) << "nothing left to remove";
}

// The system's list of programs offers the removal from the uninstall entry: who made the
// package and the command that removes it, runnable as it stands (the path quoted).
TEST_F(PackageInstallerTest, TheUninstallEntryNamesThePublisherAndTheRemovalCommand) {
  m_settings.softwarePath = u"/opt/driver package";
  ASSERT_EQ(PackageInstaller::Standard().Install(m_store, m_settings), Status::Ok);
  const std::u16string entry =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B1F3A52-94C7-4E2D-A8B3-51D0C7E94F21}";
  EXPECT_EQ(ReadText(m_store, entry, View::Bits64, u"Publisher"), u"Halvern");
  EXPECT_EQ(ReadText(m_store, entry, View::Bits64, u"UninstallString"),
            u"\"/opt/driver package/package_install\" --uninstall");
}

// An uninstall on a machine the package was the only one on leaves no key of its own behind:
// the keys the install created above its own are removed once empty; keys holding something
// else stay.
TEST_F(PackageInstallerTest, UninstallLeavesNoEmptyKeyItCreated) {
  ASSERT_EQ(m_store.CreateKey(registry::Root::LocalMachine, u"Software\\Classes\\CLSID\\{other}", View::Bits64,
                              registry::CreateMode::AllComponents, nullptr),
            Status::Ok);
  m_settings.softwarePath32 = u"/opt/package/x86";
  const PackageInstaller installer = PackageInstaller::Standard();
  ASSERT_EQ(installer.Install(m_store, m_settings), Status::Ok);
  ASSERT_EQ(installer.Uninstall(m_store, m_settings), Status::Ok);
  std::vector<std::u16string> keys;
  ASSERT_EQ(m_store.EnumSubKeys(registry::Root::LocalMachine, u"Software", View::Bits64, &keys), Status::Ok);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Classes", u"Wow6432Node"}));
  ASSERT_EQ(m_store.EnumSubKeys(registry::Root::LocalMachine, u"Software\\Classes\\CLSID", View::Bits64, &keys),
            Status::Ok);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"{other}"})) << "another program's key stays";
  ASSERT_EQ(m_store.EnumSubKeys(registry::Root::LocalMachine, u"Software\\Wow6432Node", View::Bits64, &keys),
            Status::Ok);
  EXPECT_TRUE(keys.empty()) << "the 32-bit view's own keys went too";
}

}  // namespace
}  // namespace installer
