/*
 * Checks which folder the machine store uses and how long the process-wide store stays usable. The
 * first test sets three environment variables per case and compares the folder that results. The
 * second nests temporary stores and checks that the process-wide store follows the innermost one,
 * then falls back as the scopes end. The last leaves its real check to a static destructor, so a
 * failure there shows as an aborted process at exit, not as a failed expectation.
 */
#include "platform/registry/MachineState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/ScopedVariable.h"

namespace registry {
namespace {

using test_support::ScopedVariable;

TEST(MachineStateTest, FolderComesFromTheEnvironment) {
  struct Case {
    const char* what;
    const char* machine;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"explicit folder", "/srv/machine", "/x", "/home/u", "/srv/machine"},
      {"empty explicit folder is unset", "", "/x/state", "/home/u", "/x/state/driverpackage"},
      {"XDG state home", nullptr, "/x/state", "/home/u", "/x/state/driverpackage"},
      {"relative XDG state home is ignored", nullptr, "rel", "/home/u",
       "/home/u/.local/state/driverpackage"},
      {"home", nullptr, nullptr, "/home/u", "/home/u/.local/state/driverpackage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three variables are set afresh for each case, so the result does not depend on the
    // environment the test was started in.
    ScopedVariable machine(kMachineStateDirVariable, c.machine);
    ScopedVariable xdg("XDG_STATE_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(MachineStateDir(), c.expected);
  }
}

TEST(MachineStateTest, TemporaryStoreIsPrivateAndRemovedAfterwards) {
  ScopedVariable machine(kMachineStateDirVariable, "/nonexistent/outer");
  std::string folder;
  {
    ScopedTemporaryStore scope;
    folder = scope.Folder();
    EXPECT_EQ(MachineStateDir(), folder);
    EXPECT_EQ(MachineStore().Folder(), folder);
    {
      ScopedTemporaryStore inner;
      EXPECT_NE(inner.Folder(), folder);
      EXPECT_EQ(MachineStore().Folder(), inner.Folder());
    }
    EXPECT_EQ(MachineStore().Folder(), folder);
    ASSERT_EQ(MachineStore().CreateKey(Root::LocalMachine, u"K", View::Bits64,
                                       CreateMode::LastComponent, nullptr),
              Status::Ok);
    EXPECT_TRUE(std::filesystem::exists(folder + "/registry.reg"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(MachineStateDir(), "/nonexistent/outer");
  EXPECT_EQ(MachineStore().Folder(), "/nonexistent/outer");
}

// The process store outlives every static object: one that uses it from its destructor,
// at exit, still finds it working.
struct UsesTheStoreAtExit {
  ~UsesTheStoreAtExit() {
    // A temporary store keeps these writes out of the folder the process-wide store would
    // otherwise use at exit.
    ScopedTemporaryStore scope;
    Store& store = MachineStore();
    Value value;
    bool ok =
        store.CreateKey(Root::LocalMachine, u"AtExit", View::Bits64, CreateMode::LastComponent,
                        nullptr) == Status::Ok &&
        store.SetValue(Root::LocalMachine, u"AtExit", View::Bits64, u"v", REG_DWORD,
                       test::Dword(5)) == Status::Ok &&
        store.GetValue(Root::LocalMachine, u"AtExit", View::Bits64, u"v", &value) == Status::Ok &&
        value.data == test::Dword(5);
    if (!ok) {
      fprintf(stderr, "the machine store failed in a static destructor\n");
      abort();  // the test framework may be gone: fail the process instead
    }
  }
};

TEST(MachineStateTest, StoreWorksFromAStaticDestructor) {
  // Constructed when the test body runs and destroyed during exit, after main has returned. Static
  // objects whose construction finished later are already gone by then.
  static UsesTheStoreAtExit user;
  (void)user;
}

}  // namespace
}  // namespace registry
