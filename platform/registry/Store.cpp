// Store.cpp: the file-backed, process-shared registry; see Store.h.
//
// Lock order: Store::m_lock, then the registry.lock file lock (writers only).
#include "platform/registry/Store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace registry {
namespace {

// Keeps a registry hive in memory and in step with one file that several processes may share.
// Public calls take m_lock and pass through Read or Change, directly or by way of ReadKey and
// ChangeKey, and both call RefreshLocked first, which reloads the hive when the file on disk is
// not the one last seen. Change also holds the writers' file lock from that refresh until
// SaveLocked has put a complete new file in place by rename. Between BeginBatch and the matching
// EndBatch the lock stays held and the changes gather in memory, to be saved once.
constexpr std::u16string_view kSoftware = u"Software";
constexpr std::u16string_view kWow6432Node = u"Wow6432Node";

// Appends to bytes until end of file. On failure it returns false with errno from read, and bytes
// may hold the part read so far.
bool ReadAll(int fd, std::string* bytes) {
  char chunk[64 * 1024];
  while (true) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(chunk, size_t(got));
  }
}

// Writes the pieces one after another, as few system calls as the vector limit allows.
// False with errno set when a write fails (a short write is continued).
bool WriteAll(int fd, const std::vector<std::string_view>& pieces) {
  // Kept below the system's limit on vectors per writev call; longer lists take several rounds of
  // the outer loop.
  constexpr size_t kVectors = 64;
  size_t index = 0, offset = 0;  // the first byte not yet written: pieces[index][offset]
  while (index < pieces.size()) {
    iovec vectors[kVectors];
    int count = 0;
    for (size_t i = index; i < pieces.size() && size_t(count) < kVectors; ++i) {
      std::string_view piece = pieces[i].substr(i == index ? offset : 0);
      vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    ssize_t put = writev(fd, vectors, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // A zero result is normal when the first vector is empty, since the loop below then steps over
    // that piece. With bytes waiting in it, zero would mean no progress and an endless loop, so it
    // becomes an error.
    if (put == 0 && vectors[0].iov_len != 0) {
      errno = EIO;
      return false;
    }
    auto left = size_t(put);
    // Steps over the pieces that are fully written, empty ones included. With pieces of 5, 0 and 7
    // bytes and put = 8, left goes 8, 3, 3; the loop stops at the third piece and offset becomes
    // 3, so the next round starts at its fourth byte.
    while (index < pieces.size() && left >= pieces[index].size() - offset) {
      left -= pieces[index].size() - offset;
      ++index;
      offset = 0;
    }
    offset += left;
  }
  return true;
}

// mkdir -p. False with errno set.
bool MakeFolders(const std::string& folder) {
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  // The search starts at 1 so that a leading '/' does not give an empty prefix: "/a/b" makes "/a",
  // then "/a/b".
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string prefix = folder.substr(0, slash);
    // EEXIST is accepted for every prefix, also when another process makes the folder at the same
    // moment. It does not prove that the entry is a folder, hence the stat after the loop.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  if (stat(folder.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// An exclusive advisory lock on a file, held for the object's lifetime. The lock belongs
// to the open file description, so two stores of one process exclude each other too.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Acquire(const std::string& path) {
    // The file's content is never used, only its lock. O_CLOEXEC keeps a program started by exec
    // from inheriting the descriptor, which would keep the lock held after this process closed its
    // own.
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) return false;
    // Waits until the current holder lets go; a signal only restarts the wait. On another error
    // m_fd stays set and the destructor closes it.
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  // Hands the held lock's file to the caller, who closes it to let go of the lock.
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

// Walks from the root to the key named by path, after the mapping for view. A path without
// components gives the root key itself. On KeyNotFound *key is null. The components are views into
// mapped, so mapped has to outlive the loop.
Status Locate(Hive& hive, Root root, std::u16string_view path, View view, Key** key) {
  std::u16string mapped = MapPathForView(root, path, view);
  std::vector<std::u16string_view> components;
  if (!SplitKeyPath(mapped, &components)) return Status::InvalidName;
  *key = &hive.RootKey(root);
  for (std::u16string_view component : components) {
    *key = (*key)->FindSubKey(component);
    if (*key == nullptr) return Status::KeyNotFound;
  }
  return Status::Ok;
}

}  // namespace

const char* StatusName(Status status) {
  switch (status) {
    case Status::Ok:
      return "Ok";
    case Status::KeyNotFound:
      return "KeyNotFound";
    case Status::ParentNotFound:
      return "ParentNotFound";
    case Status::ValueNotFound:
      return "ValueNotFound";
    case Status::InvalidName:
      return "InvalidName";
    case Status::HasSubKeys:
      return "HasSubKeys";
    case Status::BufferTooSmall:
      return "BufferTooSmall";
    case Status::IoError:
      return "IoError";
    case Status::FileNotRewritable:
      return "FileNotRewritable";
    case Status::NoMemory:
      return "NoMemory";
  }
  return "?";
}

// Redirects the 32-bit view of LocalMachine's Software branch: "Software\Example" becomes
// "Software\Wow6432Node\Example", and "Software" alone becomes "Software\Wow6432Node". Other
// roots, views and branches come back unchanged.
std::u16string MapPathForView(Root root, std::u16string_view path, View view) {
  if (view != View::Bits32 || root != Root::LocalMachine) return std::u16string(path);
  size_t separator = path.find(u'\\');
  std::u16string_view first = path.substr(0, separator);
  if (!NamesEqual(first, kSoftware)) return std::u16string(path);
  std::u16string mapped(first);
  mapped += u'\\';
  mapped += kWow6432Node;
  if (separator == std::u16string_view::npos) return mapped;
  std::u16string_view rest = path.substr(separator + 1);
  // A path that already names the redirected branch, such as "Software\Wow6432Node\Example", must
  // not get the component a second time.
  if (NamesEqual(rest.substr(0, rest.find(u'\\')), kWow6432Node)) return std::u16string(path);
  mapped += u'\\';
  mapped += rest;
  return mapped;
}

// Touches no file; loading waits for the first operation.
Store::Store(std::string folder, Durability durability)
    : m_folder(std::move(folder)), m_durability(durability) {}

// Closes descriptors only and saves nothing: changes of a batch that was not ended are lost.
Store::~Store() {
  if (m_heldFd >= 0) close(m_heldFd);
  if (m_batchLockFd >= 0) close(m_batchLockFd);
}

void Store::Retarget(std::string folder, Durability durability) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_folder = std::move(folder);
  m_durability = durability;
  // With the old file forgotten, the next operation loads from the new folder. The failure flags
  // are cleared below so that trouble there is reported afresh.
  ForgetFileLocked();
  m_hive = Hive();
  m_problems.clear();
  m_cannotRewrite.clear();
  m_readFailureSaid = m_writeFailureSaid = false;
}

// Returns a copy, because Retarget may replace the string as soon as the lock is released.
std::string Store::Folder() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_folder;
}

Store::Durability Store::GetDurability() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_durability;
}

void Store::BeginBatch() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Only the outermost call starts a batch. For Begin, Begin, End, End the depth runs 1, 2, 1, 0,
  // and the last End does the saving.
  if (m_batchDepth++ != 0) return;
  // Without the lock, or on a file that may not be rewritten, the batch's changes take the
  // ordinary path and report their own failures.
  try {
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    if (!MakeFolders(folder)) return;
    FileLock fileLock;
    if (!fileLock.Acquire(PathLocked(kLockFileName))) return;
    // Loads under the writers' lock, so no other store can save between this state and the batch's
    // own save. Each early return leaves m_batchLockFd negative, which is how Change knows to take
    // the ordinary path, and fileLock's destructor lets go of the lock.
    if (RefreshLocked() != Status::Ok || !m_cannotRewrite.empty()) return;
    m_batchLockFd = fileLock.Release();
    m_batchChanged = false;
  } catch (...) {  // std::bad_alloc: no batch
  }
}

Status Store::EndBatch() {
  std::lock_guard<std::mutex> guard(m_lock);
  // An EndBatch without a BeginBatch is harmless: the depth is tested before it is decremented, so
  // it cannot wrap below zero.
  if (m_batchDepth == 0 || --m_batchDepth != 0) return Status::Ok;
  return EndBatchLocked();
}

Status Store::EndBatchLocked() {
  if (m_batchLockFd < 0) return Status::Ok;
  Status status = Status::Ok;
  if (m_batchChanged) {
    try {
      status = SaveLocked();
    } catch (...) {
      status = Status::NoMemory;
    }
    if (status != Status::Ok) {
      // After a failed save the memory holds changes the file never got, so they are dropped and
      // the file is read again. If that reload fails too, m_loaded stays false and the next
      // operation tries once more.
      ForgetFileLocked();
      m_batchChanged = false;  // let the reload below see the file
      try {
        (void)RefreshLocked(false);
      } catch (...) {
      }
    }
  }
  m_batchChanged = false;
  // Closed only after the save or the reload, so that no other writer can come in between.
  close(m_batchLockFd);  // lets go of the writers' lock
  m_batchLockFd = -1;
  return status;
}

// Like the other methods ending in Locked, it expects the caller to hold m_lock. An empty folder
// means the current directory.
std::string Store::PathLocked(std::string_view name) const {
  std::string path = m_folder.empty() ? std::string(".") : m_folder;
  path += '/';
  path += name;
  return path;
}

// Makes the next RefreshLocked read the file again; m_hive keeps its old content until then.
// Callers that install a new descriptor call this first, or the old one would leak.
void Store::ForgetFileLocked() {
  if (m_heldFd >= 0) close(m_heldFd);
  m_heldFd = -1;
  m_loaded = false;
  m_identity = FileIdentity();
}

// Tells one state of the file from another. A replacement by rename shows in the inode, an edit in
// place in the size or modification time. While m_heldFd keeps the loaded file open, its inode
// number cannot be given to a new file.
Store::FileIdentity Store::IdentityOf(const struct stat& info) {
  return FileIdentity{true,
                      uint64_t(info.st_dev),
                      uint64_t(info.st_ino),
                      uint64_t(info.st_size),
                      int64_t(info.st_mtim.tv_sec),
                      int64_t(info.st_mtim.tv_nsec)};
}

Status Store::IoFailureLocked(Access access, std::string_view what, const std::string& path) {
  // Saved first, because the calls below may change errno. For the same reason callers come here
  // before they close or unlink anything.
  const int error = errno;
  // Reads and writes each report the first failure of a series. A successful load clears the read
  // flag and a successful save the write flag, so a later failure is reported again.
  bool& said = access == Access::Read ? m_readFailureSaid : m_writeFailureSaid;
  if (!said) {
    said = true;
    fprintf(stderr, "registry: cannot %.*s %s: %s\n", int(what.size()), what.data(),
            EscapedForMessage(path).c_str(), strerror(error));
  }
  return Status::IoError;
}

// Brings m_hive up to date with the file. The usual cost is one stat; reading and parsing follow
// only when the identity differs. State is replaced after parsing has succeeded, so a failed read
// leaves the previous hive in place. A missing file counts as an empty registry, not as an error.
Status Store::RefreshLocked(bool sayProblems) {
  // The batch holds the writers' lock: its changes in memory are newer than the file.
  if (m_batchLockFd >= 0 && m_batchChanged) return Status::Ok;
  std::string path = PathLocked(kFileName);
  struct stat info;
  FileIdentity current;
  if (stat(path.c_str(), &info) == 0) {
    current = IdentityOf(info);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return IoFailureLocked(Access::Read, "look at", path);
  }
  // Also holds for a file that was missing and still is, as both identities are then the default
  // one.
  if (m_loaded && current == m_identity) return Status::Ok;

  int fd = current.exists ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0 && current.exists && errno != ENOENT) {
    return IoFailureLocked(Access::Read, "open", path);
  }
  std::string bytes;
  if (fd >= 0) {
    // The opened file may not be the one stat saw, so its identity is taken again from the
    // descriptor. It is taken before reading: a write that arrives during the read leaves the
    // stored identity outdated, and the next refresh reloads.
    if (fstat(fd, &info) != 0 || !ReadAll(fd, &bytes)) {
      Status status = IoFailureLocked(Access::Read, "read", path);
      close(fd);
      return status;
    }
    current = IdentityOf(info);
  } else {
    current = FileIdentity();  // no file (or it vanished since the stat): an empty registry
  }

  ParsedRegFile parsed;
  if (fd >= 0) {
    try {
      parsed = ParseRegFile(bytes);
    } catch (...) {
      close(fd);
      throw;
    }
  }
  // Reloads after a failed save pass false, so that the same lines are not reported twice.
  if (sayProblems) {
    const std::string shownPath = EscapedForMessage(path);
    for (const LoadProblem& problem : parsed.problems) {
      fprintf(stderr, "registry: %s:%zu: %s\n", shownPath.c_str(), problem.line,
              problem.message.c_str());
    }
    // The list is capped at kMaxKeptProblems: with 250 rejected lines, 100 are listed and this
    // reports the other 150.
    if (parsed.problemCount > parsed.problems.size()) {
      fprintf(stderr, "registry: %s: %zu further rejected lines not listed\n", shownPath.c_str(),
              parsed.problemCount - parsed.problems.size());
    }
    if (parsed.problemCount != 0 && parsed.cannotRewrite.empty()) {
      fprintf(stderr, "registry: %s: lines that cannot be read stay in the file as they are\n",
              shownPath.c_str());
    }
  }
  ForgetFileLocked();
  m_hive = std::move(parsed.hive);
  m_problems = std::move(parsed.problems);
  m_cannotRewrite = std::move(parsed.cannotRewrite);
  // The refusal message belongs to the file just replaced; a newly loaded file that may not be
  // rewritten gets its own.
  m_refusalSaid = false;
  m_readFailureSaid = false;
  m_heldFd = fd;
  m_identity = current;
  m_loaded = true;
  return Status::Ok;
}

// Writes a temporary file and renames it over the target, so readers, who take no file lock, see
// either the old file or the whole new one. The caller holds the writers' lock.
Status Store::SaveLocked() {
  // The pieces refer to text kept in m_hive, so the hive must not change before WriteAll is done.
  RegFileText text = FormatRegFileText(m_hive);
  std::string target = PathLocked(kFileName);
  // The temporary file lies in the target's folder because rename works only within one file
  // system. Process id and counter keep the names apart, and O_EXCL refuses to reuse a file that
  // is already there.
  std::string temporary =
      target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++m_tempCounter);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return IoFailureLocked(Access::Write, "write", target);
  struct stat info;
  const bool synced = m_durability == Durability::Synced;
  // The order matters: the data is synced before the rename, so that after a power cut the name
  // does not lead to unwritten content. The chain stops at the first failing step and leaves its
  // errno for the message. fstat comes after the writing, when size and modification time are
  // final.
  const char* step = !WriteAll(fd, text.pieces)                       ? "write"
                     : (synced && fsync(fd) != 0) || fstat(fd, &info) != 0 ? "sync"
                     : rename(temporary.c_str(), target.c_str()) != 0 ? "replace"
                                                                      : nullptr;
  if (step != nullptr) {
    Status status = IoFailureLocked(Access::Write, step, target);
    close(fd);
    unlink(temporary.c_str());
    return status;
  }
  // Make the rename itself durable. The new file is already in place and complete, so a
  // failure here only weakens durability across a power cut and is not reported.
  if (synced) {
    int folder =
        open(m_folder.empty() ? "." : m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)fsync(folder);
      close(folder);
    }
  }
  // The file just written becomes the loaded one. Its descriptor and identity are kept, so the
  // next refresh does not parse our own output again.
  ForgetFileLocked();
  m_heldFd = fd;
  m_identity = IdentityOf(info);
  m_loaded = true;
  m_writeFailureSaid = false;
  return Status::Ok;
}

// Appends the unreadable lines and comments of a key about to be deleted, and of the keys below
// it, to a separate file, since they would vanish with the key. Without such lines no file is
// touched.
Status Store::SetAsideKeptLinesLocked(const Key& key, std::u16string_view keyPath) {
  std::string text = KeptLinesOf(key, keyPath);
  if (text.empty()) return Status::Ok;
  std::string path = PathLocked(kRejectedFileName);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return IoFailureLocked(Access::Write, "write", path);
  if (!WriteAll(fd, {std::string_view(text)}) ||
      (m_durability == Durability::Synced && fsync(fd) != 0)) {
    Status status = IoFailureLocked(Access::Write, "write", path);
    close(fd);
    return status;
  }
  close(fd);
  fprintf(stderr, "registry: the lines kept in %s, deleted with its key, are now in %s\n",
          EscapedForMessage(ToUtf8(keyPath)).c_str(), EscapedForMessage(path).c_str());
  return Status::Ok;
}

// Runs operation on an up-to-date hive under m_lock. It takes no file lock and never saves, so
// operation must leave the hive as it is.
template <class Operation>
Status Store::Read(Operation&& operation) {
  std::lock_guard<std::mutex> guard(m_lock);
  try {
    Status status = RefreshLocked();
    if (status != Status::Ok) return status;
    return operation(m_hive);
  } catch (...) {  // std::bad_alloc or std::length_error from the containers
    return Status::NoMemory;
  }
}

// Runs operation on the current hive and saves the result, or leaves saving to EndBatch. Operation
// must set *changed when it alters the hive, and must alter nothing when it returns an error,
// because an error status returns without saving or reloading.
template <class Operation>
Status Store::Change(Operation&& operation) {
  std::lock_guard<std::mutex> guard(m_lock);
  try {
    if (m_batchLockFd >= 0) {
      // In a batch: the lock is held and the file may be rewritten; write at its end.
      Status status = RefreshLocked();
      if (status != Status::Ok) return status;
      bool changed = false;
      status = operation(m_hive, &changed);
      if (changed) m_batchChanged = true;
      return status;
    }
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    if (!MakeFolders(folder)) return IoFailureLocked(Access::Write, "create the folder", folder);
    FileLock fileLock;
    const std::string lockPath = PathLocked(kLockFileName);
    if (!fileLock.Acquire(lockPath)) return IoFailureLocked(Access::Write, "lock", lockPath);
    // Has to follow Acquire: another process may have saved while this one waited, and saving an
    // older hive would overwrite its changes.
    Status status = RefreshLocked();
    if (status != Status::Ok) return status;
    if (!m_cannotRewrite.empty()) {
      if (!m_refusalSaid) {
        m_refusalSaid = true;
        fprintf(stderr,
                "registry: %s is left as it is and the change is refused: %s. Fix the file or "
                "move it away to make changes.\n",
                EscapedForMessage(PathLocked(kFileName)).c_str(), m_cannotRewrite.c_str());
      }
      return Status::FileNotRewritable;
    }
    bool changed = false;
    status = operation(m_hive, &changed);
    // Without a change the file is not rewritten, so other processes need not reload it.
    if (status != Status::Ok || !changed) return status;
    status = SaveLocked();
    if (status != Status::Ok) {
      // Undo the change in memory: the file still holds the state before it (and its
      // problems were said when it was first loaded).
      ForgetFileLocked();
      (void)RefreshLocked(false);
    }
    return status;
  } catch (...) {  // std::bad_alloc or std::length_error, possibly half-way through a change
    ForgetFileLocked();
    m_batchChanged = false;  // reload from the file: the hive may be half changed
    return Status::NoMemory;
  }
}

// The Key passed to action lies in the hive and is good only during the call; results have to be
// copied out.
template <class Action>
Status Store::ReadKey(Root root, std::u16string_view path, View view, Action&& action) {
  return Read([&](Hive& hive) {
    Key* key = nullptr;
    Status status = Locate(hive, root, path, view, &key);
    return status == Status::Ok ? action(*key) : status;
  });
}

// Does not create missing keys: action is not run and the caller gets KeyNotFound.
template <class Action>
Status Store::ChangeKey(Root root, std::u16string_view path, View view, Action&& action) {
  return Change([&](Hive& hive, bool* changed) {
    Key* key = nullptr;
    Status status = Locate(hive, root, path, view, &key);
    return status == Status::Ok ? action(*key, changed) : status;
  });
}

Status Store::CreateKey(Root root, std::u16string_view path, View view, CreateMode mode,
                        bool* created) {
  if (created != nullptr) *created = false;
  // Opening an existing key needs neither the folder nor the writers' lock.
  Status status = OpenKey(root, path, view);
  if (status != Status::KeyNotFound) return status;
  // The path is walked again from the root, because another process may have created the key since
  // OpenKey looked. In that case nothing is added and *created stays false.
  return Change([&](Hive& hive, bool* changed) {
    std::u16string mapped = MapPathForView(root, path, view);
    std::vector<std::u16string_view> components;
    if (!SplitKeyPath(mapped, &components)) return Status::InvalidName;
    Key* key = &hive.RootKey(root);
    for (size_t i = 0; i < components.size(); ++i) {
      Key* next = key->FindSubKey(components[i]);
      if (next == nullptr) {
        // With only A present, "A\B\C" stops at B (i = 1, and 2 < 3) with ParentNotFound, before
        // anything has been added. In the other mode both B and C are added.
        if (mode == CreateMode::LastComponent && i + 1 < components.size()) {
          return Status::ParentNotFound;
        }
        next = key->AddSubKey(components[i], nullptr);
        *changed = true;
      }
      key = next;
    }
    if (created != nullptr) *created = *changed;
    return Status::Ok;
  });
}

Status Store::OpenKey(Root root, std::u16string_view path, View view) {
  return ReadKey(root, path, view, [](Key&) { return Status::Ok; });
}

Status Store::DeleteKey(Root root, std::u16string_view path, View view, bool recursive) {
  return Change([&](Hive& hive, bool* changed) {
    std::u16string mapped = MapPathForView(root, path, view);
    std::vector<std::u16string_view> components;
    // A path without components names the root, which cannot be deleted.
    if (!SplitKeyPath(mapped, &components) || components.empty()) return Status::InvalidName;
    Key* parent = &hive.RootKey(root);
    // Stops one component short, because the removal is done by the parent: for "A\B\C" it ends at
    // B, for "A" at the root.
    for (size_t i = 0; i + 1 < components.size() && parent != nullptr; ++i) {
      parent = parent->FindSubKey(components[i]);
    }
    Key* key = parent == nullptr ? nullptr : parent->FindSubKey(components.back());
    if (key == nullptr) return Status::KeyNotFound;
    if (!recursive && !key->SubKeys().empty()) return Status::HasSubKeys;
    std::u16string keyPath(RootName(root));
    keyPath += u'\\';
    keyPath += mapped;
    // Comes before the removal, while the kept lines still exist; if they cannot be set aside, the
    // key stays. The path given is the mapped one, so a 32-bit caller's "Software\X" is recorded
    // under Wow6432Node.
    Status status = SetAsideKeptLinesLocked(*key, keyPath);
    if (status != Status::Ok) return status;
    parent->RemoveSubKey(components.back());
    *changed = true;
    return Status::Ok;
  });
}

Status Store::SetValue(Root root, std::u16string_view path, View view, std::u16string_view name,
                       uint32_t type, std::span<const uint8_t> data) {
  // Checked before any lock is taken or file touched.
  if (!IsValidValueName(name)) return Status::InvalidName;
  return ChangeKey(root, path, view, [&](Key& key, bool* changed) {
    key.SetValue(name, type, data);
    *changed = true;
    return Status::Ok;
  });
}

// Type and size are filled in even when the buffer is too small, so a caller can ask with an empty
// buffer first: a 10-byte value gives size 10 and BufferTooSmall. Another writer may change the
// value before the second call, which can then be too small again.
Status Store::QueryValue(Root root, std::u16string_view path, View view, std::u16string_view name,
                         uint32_t* type, std::span<uint8_t> buffer, size_t* size) {
  return ReadKey(root, path, view, [&](Key& key) {
    const Value* value = key.FindValue(name);
    if (value == nullptr) return Status::ValueNotFound;
    if (type != nullptr) *type = value->type;
    if (size != nullptr) *size = value->data.size();
    if (buffer.size() < value->data.size()) return Status::BufferTooSmall;
    // An empty value may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!value->data.empty()) memcpy(buffer.data(), value->data.data(), value->data.size());
    return Status::Ok;
  });
}

// Copies the whole value while m_lock is held, since found points into a hive that a later refresh
// may replace. *value is not touched when the key or the value is missing.
Status Store::GetValue(Root root, std::u16string_view path, View view, std::u16string_view name,
                       Value* value) {
  return ReadKey(root, path, view, [&](Key& key) {
    const Value* found = key.FindValue(name);
    if (found == nullptr) return Status::ValueNotFound;
    *value = *found;
    return Status::Ok;
  });
}

Status Store::DeleteValue(Root root, std::u16string_view path, View view,
                          std::u16string_view name) {
  return ChangeKey(root, path, view, [&](Key& key, bool* changed) {
    // A missing value is an error and leaves *changed false, so nothing is written.
    if (!key.RemoveValue(name)) return Status::ValueNotFound;
    *changed = true;
    return Status::Ok;
  });
}

Status Store::EnumSubKeys(Root root, std::u16string_view path, View view,
                          std::vector<std::u16string>* names) {
  // Cleared before the lookup, so a missing key leaves an empty list and not the caller's earlier
  // names.
  names->clear();
  return ReadKey(root, path, view, [&](Key& key) {
    for (const auto& [folded, child] : key.SubKeys()) names->push_back(child->Name());
    return Status::Ok;
  });
}

Status Store::EnumValues(Root root, std::u16string_view path, View view,
                         std::vector<Value>* values) {
  values->clear();
  return ReadKey(root, path, view, [&](Key& key) {
    *values = key.Values();
    return Status::Ok;
  });
}

// Returns what the latest load found, without looking at the file again. At most kMaxKeptProblems
// entries are held, and saving does not clear them.
std::vector<LoadProblem> Store::LastLoadProblems() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_problems;
}

}  // namespace registry
