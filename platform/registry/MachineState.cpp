// MachineState.cpp: the machine-state folder and the process's store; see MachineState.h.
#include "platform/registry/MachineState.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/registry/RegFile.h"

namespace registry {
namespace {

// Works out from the environment where machine state lives and gives the process one store bound
// to that folder. MachineStateDir and MachineRuntimeDir read the environment at each call, whereas
// MachineStore does so only when it is first called. ScopedTemporaryStore therefore has to switch
// both the variable and the store, and its destructor puts both back before removing the folder.
// Nested scopes must end in reverse order, because each restores what it found.
constexpr const char* kFolderName = "driverpackage";

// Unset and empty variables look alike to the callers.
std::string NonEmptyVariable(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A new folder below $TMPDIR (or /tmp); empty with *error set when it cannot be made.
std::string MakeTemporaryFolder(std::string* error) {
  std::string base = NonEmptyVariable("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/machine-state-XXXXXX";
  // mkdtemp overwrites the six X's in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a temporary machine-state folder in " + EscapedForMessage(base) + ": " +
             strerror(errno);
    return {};
  }
  return pattern;
}

std::string TemporaryFolderOrAbort() {
  std::string error;
  std::string folder = MakeTemporaryFolder(&error);
  if (folder.empty()) {
    fprintf(stderr, "ScopedTemporaryStore: %s\n", error.c_str());
    abort();
  }
  return folder;
}

}  // namespace

std::string MachineStateDir() {
  std::string folder = NonEmptyVariable(kMachineStateDirVariable);
  if (!folder.empty()) return folder;
  std::string stateHome = NonEmptyVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is passed over and HOME is tried next.
  if (!stateHome.empty() && stateHome.front() == '/') return stateHome + "/" + kFolderName;
  std::string home = NonEmptyVariable("HOME");
  if (home.empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
  }
  // The user id keeps users apart in the shared /tmp: uid 1000 gets /tmp/driverpackage-1000.
  if (home.empty()) return "/tmp/" + std::string(kFolderName) + "-" + std::to_string(getuid());
  return home + "/.local/state/" + kFolderName;
}

std::string MachineRuntimeDir() {
  if (!NonEmptyVariable(kMachineStateDirVariable).empty()) return MachineStateDir();
  const std::string runtime = NonEmptyVariable("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/') return runtime + "/" + kFolderName;
  return MachineStateDir();
}

Store& MachineStore() {
  static Store* store = new Store(MachineStateDir());
  return *store;
}

ScopedTemporaryStore::ScopedTemporaryStore()
    : ScopedTemporaryStore(Made{}, TemporaryFolderOrAbort()) {}

std::unique_ptr<ScopedTemporaryStore> ScopedTemporaryStore::Create(std::string* error) {
  std::string folder = MakeTemporaryFolder(error);
  if (folder.empty()) return nullptr;
  return std::unique_ptr<ScopedTemporaryStore>(new ScopedTemporaryStore(Made{}, std::move(folder)));
}

// Were the store first bound after setenv, m_previousFolder would be the temporary folder, and the
// destructor would leave the store on a folder it removes.
ScopedTemporaryStore::ScopedTemporaryStore(Made, std::string folder) : m_folder(std::move(folder)) {
  // Bind the store (on its first use) before the environment names the new folder.
  m_previousFolder = MachineStore().Folder();
  m_previousDurability = MachineStore().GetDurability();
  const char* previous = getenv(kMachineStateDirVariable);
  m_hadVariable = previous != nullptr;
  // Copied now, because setenv may invalidate the pointer getenv returned.
  if (m_hadVariable) m_previousVariable = previous;
  setenv(kMachineStateDirVariable, m_folder.c_str(), 1);
  MachineStore().Retarget(m_folder, Store::Durability::Unsynced);
}

ScopedTemporaryStore::~ScopedTemporaryStore() {
  if (m_hadVariable) {
    setenv(kMachineStateDirVariable, m_previousVariable.c_str(), 1);
  } else {
    unsetenv(kMachineStateDirVariable);
  }
  MachineStore().Retarget(m_previousFolder, m_previousDurability);
  std::error_code ignored;
  // Failure is ignored: a destructor has no caller to report to.
  std::filesystem::remove_all(m_folder, ignored);
}

}  // namespace registry
