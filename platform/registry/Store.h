// Store.h: the machine-wide registry: one hive kept in "<folder>/registry.reg" (RegFile.h),
// shared by every component of the process and by other processes using the same folder.
//
// Every operation names its key by root, path and view; there are no handles at this level
// (the kernel and user-mode layers keep their own). Each call first looks at the file and
// reloads it when another process has replaced or edited it (its identity, size or
// modification time changed). Each change is written through at once: under an exclusive
// lock on "<folder>/registry.lock" (which serialises writers across processes), the store
// reloads if needed, applies the change, writes the whole hive to a temporary file, syncs
// it, renames it over the registry file and syncs the folder. A reader therefore always
// sees a complete file, and no writer loses another's change. A change costs one write of
// the file: values are formatted once and their text kept until they change.
//
// Durability: the machine's registry syncs each write (the file, then the folder) so that a
// change survives a crash once the call returned. A throwaway store (Durability::Unsynced,
// the tests' temporary folders) leaves the writing back to the system: still complete files
// for every reader, without the wait for the disk.
//
// Batches: between BeginBatch and EndBatch the store holds the writers' lock, changes are
// made in memory and the file is written once, at the end (as the platform's registry
// writes its hives back lazily). The kernel host batches a device's start, which writes
// dozens of values. Other processes see the batch's changes when it ends; their own changes
// wait for it. A change made in a batch answers Ok once it is made in memory; if the file
// then cannot be written, EndBatch says so on stderr (once, like any failed write), returns
// Status::IoError and the store goes back to the file as it was. A batch that cannot take
// the lock (or whose file may not be rewritten) does not batch: its changes are written one
// by one, and fail one by one.
//
// Nothing a person wrote in the file is lost. Comments and lines the loader cannot read
// (each reported on stderr at load) are written back unchanged in their sections; when a
// key that holds such lines is deleted, they are appended to "<folder>/registry.reg.rejected"
// first, and stderr says so. A file whose header cannot be read (another format, another
// encoding) is never rewritten: reads work, changes fail with Status::FileNotRewritable and
// the first refused change says why on stderr.
//
// A failure to read or write the file is said once on stderr (again only after a success)
// and returned as Status::IoError. Text from the file and the folder's name are printed with
// control characters escaped.
//
// Thread-safe: one mutex serialises the calls of a Store. Nothing is read or created on
// disk before the first call; the folder is created on the first change. No exception
// leaves the API: allocation failure reports Status::NoMemory.
//
// Views: a 32-bit caller sees HKEY_LOCAL_MACHINE\Software\X at
// HKEY_LOCAL_MACHINE\Software\Wow6432Node\X, as the platform redirects it. The keys the
// platform shares between the views, and the redirection below HKEY_CURRENT_USER, are not
// modelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/registry/RegFile.h"

struct stat;

namespace registry {

enum class View : uint8_t { Bits64, Bits32 };

enum class Status : uint8_t {
  Ok,
  KeyNotFound,     // the key named does not exist
  ParentNotFound,  // CreateKey with CreateMode::LastComponent: the key above is missing
  ValueNotFound,
  InvalidName,        // a key or value name the registry cannot hold, or a path too deep
  HasSubKeys,         // DeleteKey without recursion on a key that has sub-keys
  BufferTooSmall,     // QueryValue: the data did not fit (its type and size are still given)
  IoError,            // the registry file could not be read or written; nothing changed
  FileNotRewritable,  // a change to a file that a rewrite would damage (see above); refused
  NoMemory,
};
const char* StatusName(Status status);

enum class CreateMode : uint8_t {
  LastComponent,  // only the last component may be new (the kernel's create)
  AllComponents,  // every missing key on the path is created (the user-mode create)
};

// The path a view sees: with View::Bits32, "Software\X" below HKEY_LOCAL_MACHINE becomes
// "Software\Wow6432Node\X" ("Software" itself becomes "Software\Wow6432Node"); a path that
// already names Wow6432Node, any other path and any other root are unchanged.
std::u16string MapPathForView(Root root, std::u16string_view path, View view);

class Store {
 public:
  static constexpr std::string_view kFileName = "registry.reg";
  static constexpr std::string_view kLockFileName = "registry.lock";
  static constexpr std::string_view kRejectedFileName = "registry.reg.rejected";

  enum class Durability : uint8_t { Synced, Unsynced };

  explicit Store(std::string folder, Durability durability = Durability::Synced);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Points the store at another folder; the next call loads from there. Ends no batch: call
  // it outside batches.
  void Retarget(std::string folder, Durability durability = Durability::Synced);
  std::string Folder() const;
  Durability GetDurability() const;

  // Batches nest and may span threads: the file is written when the outermost one ends.
  void BeginBatch();
  [[nodiscard]] Status EndBatch();

  // Creates the key (see CreateMode) or opens it when it exists; *created (optional) tells
  // which. The root itself is the empty path.
  [[nodiscard]] Status CreateKey(Root root, std::u16string_view path, View view, CreateMode mode,
                                 bool* created);
  // Ok when the key exists.
  [[nodiscard]] Status OpenKey(Root root, std::u16string_view path, View view);
  // Deletes the key; with recursive false only when it has no sub-keys. Roots stay.
  [[nodiscard]] Status DeleteKey(Root root, std::u16string_view path, View view, bool recursive);

  // Sets or replaces a value of any type; data is stored exactly as given.
  [[nodiscard]] Status SetValue(Root root, std::u16string_view path, View view,
                                std::u16string_view name, uint32_t type,
                                std::span<const uint8_t> data);
  // Reports the value's type and size in bytes and copies its data into buffer when it fits
  // (Status::BufferTooSmall otherwise, with type and size still set). type and size may be
  // null.
  [[nodiscard]] Status QueryValue(Root root, std::u16string_view path, View view,
                                  std::u16string_view name, uint32_t* type,
                                  std::span<uint8_t> buffer, size_t* size);
  [[nodiscard]] Status GetValue(Root root, std::u16string_view path, View view,
                                std::u16string_view name, Value* value);
  [[nodiscard]] Status DeleteValue(Root root, std::u16string_view path, View view,
                                   std::u16string_view name);

  // Names of the direct sub-keys, in the platform's enumeration order; values in creation
  // order.
  [[nodiscard]] Status EnumSubKeys(Root root, std::u16string_view path, View view,
                                   std::vector<std::u16string>* names);
  [[nodiscard]] Status EnumValues(Root root, std::u16string_view path, View view,
                                  std::vector<Value>* values);

  // What the most recent load of the file rejected (empty after loading a clean file).
  // Each rejected line is also printed to stderr when it is found.
  std::vector<LoadProblem> LastLoadProblems() const;

 private:
  struct FileIdentity {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  static FileIdentity IdentityOf(const struct stat& info);

  // Runs operation(hive) under the lock on the current file.
  template <class Operation>
  Status Read(Operation&& operation);
  // Runs operation(hive, &changed) under the lock and the writers' lock, and saves when it
  // succeeded and changed something.
  template <class Operation>
  Status Change(Operation&& operation);
  // Read and Change for an operation on one existing key: action(key) and
  // action(key, &changed).
  template <class Action>
  Status ReadKey(Root root, std::u16string_view path, View view, Action&& action);
  template <class Action>
  Status ChangeKey(Root root, std::u16string_view path, View view, Action&& action);

  // Loads the file when it is not the one loaded, printing what it rejects unless told not to.
  Status RefreshLocked(bool sayProblems = true);
  Status SaveLocked();
  // Writes a batch's changes when there are any and lets go of the writers' lock.
  Status EndBatchLocked();
  void ForgetFileLocked();
  std::string PathLocked(std::string_view name) const;
  // Says on stderr what failed (with errno's text), unless a failure of the same kind
  // (reading, writing) was said since the last success of that kind; returns
  // Status::IoError.
  enum class Access : uint8_t { Read, Write };
  Status IoFailureLocked(Access access, std::string_view what, const std::string& path);
  // Appends the kept lines of key and the keys below it to the rejected-lines file and says
  // so on stderr. keyPath names key from its root ("HKEY_LOCAL_MACHINE\\A").
  Status SetAsideKeptLinesLocked(const Key& key, std::u16string_view keyPath);

  mutable std::mutex m_lock;
  std::string m_folder;
  Hive m_hive;
  bool m_loaded = false;  // m_hive reflects the file of m_identity
  FileIdentity m_identity;
  int m_heldFd = -1;  // the loaded file, kept open so its inode is not reused
  std::vector<LoadProblem> m_problems;
  std::string m_cannotRewrite;  // of the loaded file; empty when it may be rewritten
  bool m_refusalSaid = false;   // the loaded file's refusal was printed
  bool m_readFailureSaid = false;
  bool m_writeFailureSaid = false;
  uint64_t m_tempCounter = 0;
  Durability m_durability;
  uint32_t m_batchDepth = 0;
  int m_batchLockFd = -1;  // the writers' lock while a batch defers the writes
  bool m_batchChanged = false;
};

// Holds a batch of a store for its scope. A failed write at the end is said on stderr by the
// store.
class ScopedBatch {
 public:
  explicit ScopedBatch(Store& store) : m_store(store) { m_store.BeginBatch(); }
  ~ScopedBatch() { (void)m_store.EndBatch(); }
  ScopedBatch(const ScopedBatch&) = delete;
  ScopedBatch& operator=(const ScopedBatch&) = delete;

 private:
  Store& m_store;
};

}  // namespace registry
