/*
 * Checks how the folder functions turn environment variables into paths and when they touch the
 * disk. The first test runs a table of variable values and compares the returned strings, without
 * asking for creation. The second works in a real temporary folder and asks for creation, then
 * looks at the result with stat. Both set their variables through ScopedVariable before each call.
 */
#include "platform/ui/Folders.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::ScopedVariable;

TEST(FoldersTest, EachFolderFollowsItsVariableOrItsDefaultBelowHome) {
  ScopedVariable home("HOME", "/home/someone");
  struct Case {
    const char* variable;
    const char* value;
    std::string (*folder)(bool);
    const char* expected;
  };
  // A null value stands for an unset variable. Unset, empty and relative values all end at the
  // same default below HOME, and a trailing slash is dropped, so "/cfg/" gives "/cfg".
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "/cfg", ui::LocalAppDataFolder, "/cfg"},
      {"XDG_CONFIG_HOME", "/cfg/", ui::LocalAppDataFolder, "/cfg"},
      {"XDG_CONFIG_HOME", nullptr, ui::LocalAppDataFolder, "/home/someone/.config"},
      {"XDG_CONFIG_HOME", "", ui::LocalAppDataFolder, "/home/someone/.config"},
      {"XDG_CONFIG_HOME", "relative/cfg", ui::LocalAppDataFolder,
       "/home/someone/.config"},  // not absolute
      {"XDG_DATA_HOME", "/data", ui::UserDataFolder, "/data"},
      {"XDG_DATA_HOME", nullptr, ui::UserDataFolder, "/home/someone/.local/share"},
      {"XDG_DATA_HOME", "./data", ui::UserDataFolder, "/home/someone/.local/share"},
      // The common folder is the package's machine-state folder.
      {"MACHINE_STATE_DIR", "/var/lib/package", ui::CommonAppDataFolder, "/var/lib/package"},
  };
  for (const Case& c : cases) {
    ScopedVariable variable(c.variable, c.value);
    EXPECT_EQ(c.folder(false), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
  ScopedVariable stateDir("MACHINE_STATE_DIR", nullptr);
  ScopedVariable stateHome("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(ui::CommonAppDataFolder(), "/home/someone/.local/state/driverpackage");
  // A root folder is never handed out as a settings folder.
  ScopedVariable root("XDG_CONFIG_HOME", "/");
  EXPECT_EQ(ui::LocalAppDataFolder(), "");
}

TEST(FoldersTest, CreateMakesTheFolderWithItsParents) {
  // The process id keeps runs going on at the same time out of each other's folder, and the
  // removal below clears what an earlier process with the same id left.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("folders-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  const std::string wanted = (base / "a" / "b").string();
  ScopedVariable config("XDG_CONFIG_HOME", wanted.c_str());
  // With false the path is only named, so the check that nothing exists must come before the call
  // with true.
  EXPECT_EQ(ui::LocalAppDataFolder(false), wanted);
  EXPECT_FALSE(std::filesystem::exists(wanted));
  EXPECT_EQ(ui::LocalAppDataFolder(true), wanted);
  struct stat status {};
  ASSERT_EQ(stat(wanted.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mask drops the file type bits, leaving the permissions: 0700 is full access for the owner
  // and none for others.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // A file in the way: no folder.
  const std::string file = (base / "file").string();
  {
    // This can be opened because the creation above also made base, the parent of "a".
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ScopedVariable data("XDG_DATA_HOME", file.c_str());
  EXPECT_EQ(ui::UserDataFolder(true), "");
  std::filesystem::remove_all(base);
}

}  // namespace
