// MachineState.h: the one folder that holds all machine state (the registry file, and any
// other machine-wide file), and the process's registry store kept in it.
//
// The folder is $MACHINE_STATE_DIR when set and not empty, else $XDG_STATE_HOME/driverpackage
// when XDG_STATE_HOME is an absolute path, else ~/.local/state/driverpackage. Processes that
// agree on it share one machine.
//
// Tests use a private machine: ScopedTemporaryStore points the process (and, through the
// environment, any process it starts) at a new temporary folder and removes it afterwards.
// The process's own writes there are not synced to the disk (Store::Durability::Unsynced):
// nothing needs the throwaway folder after a crash.
#pragma once

#include <memory>
#include <string>

#include "platform/registry/Store.h"

namespace registry {

inline constexpr const char* kMachineStateDirVariable = "MACHINE_STATE_DIR";

// The machine-state folder as the environment names it now.
std::string MachineStateDir();

// Where the machine's runtime files (the kernel host daemon's socket) go: the machine-state
// folder when MACHINE_STATE_DIR names one (a machine of its own, with its own daemon), else
// $XDG_RUNTIME_DIR/driverpackage when XDG_RUNTIME_DIR is an absolute path (the user's runtime
// folder, emptied at logout, as the system expects of sockets), else the machine-state folder.
// The folder may not exist yet.
std::string MachineRuntimeDir();

// The process's registry store. It binds MachineStateDir() at its first use and follows
// ScopedTemporaryStore from then on. Never destroyed, so it may be used from static
// destructors and from threads still running at exit.
Store& MachineStore();

// While it lives: MACHINE_STATE_DIR names a new, empty temporary folder and MachineStore()
// uses it. On destruction both return to what they were and the folder is removed. Scopes
// nest. Create and destroy them while no other thread uses the store's folder.
class ScopedTemporaryStore {
 public:
  // Aborts when the folder cannot be made (tests have no other way on).
  ScopedTemporaryStore();
  // Null when the folder cannot be made below $TMPDIR (or /tmp); *error then says why.
  static std::unique_ptr<ScopedTemporaryStore> Create(std::string* error);
  ~ScopedTemporaryStore();
  ScopedTemporaryStore(const ScopedTemporaryStore&) = delete;
  ScopedTemporaryStore& operator=(const ScopedTemporaryStore&) = delete;

  const std::string& Folder() const { return m_folder; }

 private:
  struct Made {};
  ScopedTemporaryStore(Made, std::string folder);

  std::string m_folder;
  std::string m_previousFolder;  // the store's folder before this scope
  Store::Durability m_previousDurability = Store::Durability::Synced;
  bool m_hadVariable = false;
  std::string m_previousVariable;
};

}  // namespace registry
