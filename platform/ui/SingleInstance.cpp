// SingleInstance.cpp: the lock, the socket and the hand-over.
//
// A hand-over is one message on a fresh connection, all numbers 32-bit little-endian:
//   "ZQSI", the count of arguments, then each argument's length and bytes;
// the running instance answers one byte 1 once its handler has taken the arguments, and closes
// the connection without an answer when it refuses them (another user, a malformed or too large
// message, or a peer that stays silent for kPeerTimeoutMs).
#include "platform/ui/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ui {
namespace {

constexpr char kMagic[4] = {'Z', 'Q', 'S', 'I'};
constexpr uint8_t kTaken = 1;
// How long either side waits for the other during a hand-over before it gives up on it.
constexpr int kPeerTimeoutMs = 5000;

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string FileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-' || c == '{' || c == '}';
    out.push_back(kept ? c : '_');
  }
  // "." and ".." are folders, not files.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "_" + out;
  return out;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on timeout or error.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, int(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool ReadAll(int fd, void* buffer, size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    const ssize_t got = recv(fd, at, size, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    at += got;
    size -= size_t(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t size,
              std::chrono::steady_clock::time_point deadline) {
  const auto* at = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    const ssize_t put = send(fd, at, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    at += put;
    size -= size_t(put);
  }
  return true;
}

void PutUint32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

uint32_t GetUint32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

bool SocketAddress(const std::string& path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) {
    SetError(error, "the rendezvous socket's path is too long: " + path);
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether the peer of a connected local socket runs as this process's user.
bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == geteuid();
}

// Reads one hand-over from a connection; false when it is refused.
bool ReadHandOver(int fd, std::vector<std::string>& arguments) {
  if (!PeerIsThisUser(fd)) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  uint8_t header[8];
  if (!ReadAll(fd, header, sizeof header, deadline) || std::memcmp(header, kMagic, 4) != 0)
    return false;
  const uint32_t count = GetUint32(header + 4);
  if (count > kMaxHandOverArguments) return false;
  size_t total = 0;
  arguments.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t length[4];
    if (!ReadAll(fd, length, sizeof length, deadline)) return false;
    const uint32_t size = GetUint32(length);
    if (size > kMaxHandOverBytes - total) return false;
    total += size;
    std::string argument(size, '\0');
    if (size > 0 && !ReadAll(fd, argument.data(), size, deadline)) return false;
    arguments.push_back(std::move(argument));
  }
  return true;
}

}  // namespace

struct SingleInstance::State {
  int lockFd = -1;
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  std::string socketPath;
  dev_t socketDevice = 0;
  ino_t socketInode = 0;
  RequestHandler handler;
  std::thread listener;

  ~State() {
    if (listener.joinable()) {
      const char stop = 0;
      (void)!write(stopPipe[1], &stop, 1);
      listener.join();
    }
    if (listenFd >= 0) {
      // The socket file goes only while it is still this instance's: a later primary may
      // have replaced it.
      struct stat now {};
      if (stat(socketPath.c_str(), &now) == 0 && now.st_dev == socketDevice &&
          now.st_ino == socketInode) {
        unlink(socketPath.c_str());
      }
      close(listenFd);
    }
    for (int fd : stopPipe) {
      if (fd >= 0) close(fd);
    }
    if (lockFd >= 0) close(lockFd);  // drops the lock
  }

  void Listen() {
    for (;;) {
      pollfd entries[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if ((entries[0].revents & POLLIN) == 0) continue;
      const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::vector<std::string> arguments;
      const bool taken = ReadHandOver(connection, arguments);
      if (taken) {
        // The handler only posts the request to the event loop, so it runs before the answer:
        // a later start told "taken" knows its request is already queued, and it still ends
        // while this instance raises itself.
        if (handler) handler(std::move(arguments));
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
        (void)WriteAll(connection, &kTaken, 1, deadline);
      }
      close(connection);
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SingleInstance::~SingleInstance() = default;

std::string RendezvousFolder(std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  const char* temporary = std::getenv("TMPDIR");
  std::string folder = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
  folder += "/rendezvous-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, SystemError("cannot make " + folder, errno));
    return {};
  }
  // Anyone may make a folder of that name in a shared temporary folder first: it must be a
  // folder of this user's that nobody else may write into.
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid() || (status.st_mode & 0022) != 0) {
    SetError(error, folder + " is not a private folder of this user");
    return {};
  }
  return folder;
}

std::string RendezvousLockPath(std::string_view name, std::string* error) {
  const std::string folder = RendezvousFolder(error);
  return folder.empty() ? folder : folder + "/" + FileName(name) + ".lock";
}

std::string RendezvousSocketPath(std::string_view name, std::string* error) {
  const std::string folder = RendezvousFolder(error);
  return folder.empty() ? folder : folder + "/" + FileName(name) + ".socket";
}

bool HandOverToRunningInstance(std::string_view name, const std::vector<std::string>& arguments,
                               std::string* error) {
  const std::string path = RendezvousSocketPath(name, error);
  if (path.empty()) return false;
  sockaddr_un address;
  if (!SocketAddress(path, &address, error)) return false;
  std::string message(kMagic, sizeof kMagic);
  PutUint32(message, uint32_t(arguments.size()));
  for (const std::string& argument : arguments) {
    PutUint32(message, uint32_t(argument.size()));
    message += argument;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, SystemError("socket", errno));
    return false;
  }
  bool taken = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetError(error, SystemError("no instance listens on " + path, errno));
  } else if (!PeerIsThisUser(fd)) {
    SetError(error, "the instance listening on " + path + " is another user's");
  } else {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    uint8_t answer = 0;
    taken = WriteAll(fd, message.data(), message.size(), deadline) &&
            ReadAll(fd, &answer, 1, deadline) && answer == kTaken;
    if (!taken) SetError(error, "the running instance did not take the command line");
  }
  close(fd);
  return taken;
}

SingleInstance::StartResult SingleInstance::Start(std::string_view name,
                                                  const std::vector<std::string>& arguments,
                                                  RequestHandler handler) {
  StartResult result;
  const std::string lockPath = RendezvousLockPath(name, &result.error);
  if (lockPath.empty()) return result;
  auto state = std::make_unique<State>();
  state->lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state->lockFd < 0) {
    result.error = SystemError("cannot open " + lockPath, errno);
    return result;
  }
  if (flock(state->lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      result.error = SystemError("cannot lock " + lockPath, errno);
      return result;
    }
    // Another start holds the lock: hand over to it, or run beside it when it does not answer.
    if (HandOverToRunningInstance(name, arguments, &result.error)) {
      result.outcome = Outcome::HandedOver;
      result.error.clear();
      return result;
    }
    // An instance that was ending (its socket already gone) may have dropped the lock since:
    // then this start is the running one rather than one beside nobody.
    if (flock(state->lockFd, LOCK_EX | LOCK_NB) != 0) return result;
    result.error.clear();
  }
  state->socketPath = RendezvousSocketPath(name, &result.error);
  sockaddr_un address;
  if (state->socketPath.empty() || !SocketAddress(state->socketPath, &address, &result.error))
    return result;
  // Whatever is at the socket's path was left by an instance that is gone: the lock is ours.
  unlink(state->socketPath.c_str());
  state->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listenFd < 0) {
    result.error = SystemError("socket", errno);
    return result;
  }
  // The file is made 0600 here rather than through the umask, which is the whole process's;
  // until then the folder (the user's own) keeps others out, and the peer check keeps out
  // anyone who reaches it.
  struct stat status {};
  if (bind(state->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(state->socketPath.c_str(), 0600) != 0 || listen(state->listenFd, 8) != 0 ||
      stat(state->socketPath.c_str(), &status) != 0) {
    result.error = SystemError("cannot listen on " + state->socketPath, errno);
    return result;
  }
  state->socketDevice = status.st_dev;
  state->socketInode = status.st_ino;
  if (pipe2(state->stopPipe, O_CLOEXEC) != 0) {
    result.error = SystemError("pipe", errno);
    return result;
  }
  state->handler = std::move(handler);
  State* listening = state.get();
  state->listener = std::thread([listening] { listening->Listen(); });
  result.outcome = Outcome::Primary;
  result.instance.reset(new SingleInstance(std::move(state)));
  return result;
}

}  // namespace ui
