// KernelHostServer.cpp: see KernelHostServer.h.
#include "tools/kernelhost/KernelHostServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kernelhost {

// Runs the socket's life and one thread for each client. Start claims the path and launches the
// acceptor, which wraps each accepted socket in a Served record kept in m_served. The record's
// thread runs the connection, appends its summary to m_departed, logs it and marks the record
// finished, after which Reap joins it. m_lock guards both lists, and a write to the m_stop eventfd
// ends the acceptor before Stop touches the connections.
NTSTATUS KernelHostServer::Start(const Options& options, Log log) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed array must keep one byte for the terminator: with Linux's 108-byte sun_path, a path
  // of 107 bytes still fits and one of 108 is refused.
  if (options.socketPath.empty() || options.socketPath.size() >= sizeof address.sun_path) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  memcpy(address.sun_path, options.socketPath.data(), options.socketPath.size());
  struct stat existing {};
  // lstat does not follow a symbolic link, so a link at the path counts as another file, even one
  // that leads to a socket.
  if (lstat(options.socketPath.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return STATUS_OBJECT_NAME_COLLISION;
    // A socket nobody listens on any more is a dead daemon's; a live one is refused.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                            sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) return STATUS_OBJECT_NAME_COLLISION;
    unlink(options.socketPath.c_str());
  }
  m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return STATUS_INSUFFICIENT_RESOURCES;
  // The file is born with the owner's rights alone; the group's are added once it is its.
  const mode_t previous = umask(0177);
  const int bound = bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // The mask belongs to the whole process, so it is narrowed for the bind alone.
  umask(previous);
  bool permitted = bound == 0;
  if (permitted && options.group.has_value()) {
    permitted = chown(options.socketPath.c_str(), uid_t(-1), *options.group) == 0 &&
                chmod(options.socketPath.c_str(), 0660) == 0;
  }
  if (!permitted || listen(m_listener, 16) != 0) {
    // Only a successful bind made the file; after a failed one, whatever is at the path is not
    // ours to remove.
    if (bound == 0) unlink(options.socketPath.c_str());
    close(m_listener);
    m_listener = -1;
    return STATUS_ACCESS_DENIED;
  }
  m_path = options.socketPath;
  m_log = std::move(log);
  m_rankCeilingOf = options.rankCeilingOf;
  m_stop = eventfd(0, EFD_CLOEXEC);
  // Started last, since the new thread reads m_listener, m_stop and m_rankCeilingOf without a
  // lock.
  m_acceptor = std::thread([this] { Accept(); });
  return STATUS_SUCCESS;
}

void KernelHostServer::Stop() {
  if (m_listener < 0) return;
  const uint64_t one = 1;
  (void)!write(m_stop, &one, sizeof one);
  m_acceptor.join();
  {
    // With the acceptor joined, m_served can gain no record, so this loop reaches every connection
    // left.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& served : m_served) served->connection->Shutdown();
  }
  Reap(true);
  close(m_listener);
  close(m_stop);
  m_listener = m_stop = -1;
  unlink(m_path.c_str());
}

void KernelHostServer::Accept() {
  for (;;) {
    pollfd polls[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
    // The one-second timeout lets finished connections be reaped even when no new client comes.
    if (poll(polls, 2, 1000) < 0 && errno != EINTR) return;
    if ((polls[1].revents & POLLIN) != 0) return;
    Reap(false);
    if ((polls[0].revents & POLLIN) == 0) continue;
    const int socket = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    auto served = std::make_unique<Served>();
    served->connection = std::make_unique<HostConnection>(socket, m_rankCeilingOf);
    Served* raw = served.get();
    std::lock_guard<std::mutex> guard(m_lock);
    raw->thread = std::thread([this, raw] {
      const HostConnection::Summary summary = raw->connection->Run();
      raw->held = summary.requestsHeld != 0;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_departed.push_back(summary);
      }
      if (m_log) m_log(Describe(summary));
      // Set after held and the log call, since Reap may take the record as soon as it sees this.
      raw->finished = true;
    });
    m_served.push_back(std::move(served));
  }
}

// Records are moved out under the lock but joined outside it: an ending connection thread takes
// m_lock to store its summary, so joining under it would deadlock.
void KernelHostServer::Reap(bool all) {
  std::vector<std::unique_ptr<Served>> done;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_served.size();) {
      if (all || m_served[i]->finished) {
        done.push_back(std::move(m_served[i]));
        // The next record slides into slot i, so i stays: of finished, running, finished, the
        // passes look at slots 0, 0 and 1.
        m_served.erase(m_served.begin() + long(i));
      } else {
        ++i;
      }
    }
  }
  for (auto& served : done) {
    served->thread.join();
    // A connection whose requests the driver never gave back stays, for their completion.
    if (served->held) (void)served->connection.release();
  }
}

size_t KernelHostServer::Connections() const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t count = 0;
  // A client that has gone stays in m_served until it is reaped, so the list's size would count
  // too many.
  for (const auto& served : m_served) count += served->connection->Ended() ? 0 : 1;
  return count;
}

std::vector<HostConnection::Summary> KernelHostServer::Departed() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_departed;
}

std::string KernelHostServer::Describe(const HostConnection::Summary& summary) {
  return "client " + std::to_string(summary.peerProcess) + " (process " +
         std::to_string(summary.processId) + ") went: handles closed " +
         std::to_string(summary.handlesClosed) + ", requests cancelled " +
         std::to_string(summary.requestsCancelled) + ", shared regions " +
         std::to_string(summary.sharedRegions) + ", locked pages " +
         std::to_string(summary.lockedPages) + ", referenced events " +
         std::to_string(summary.referencedEvents) +
         (summary.requestsHeld != 0
              ? ", requests the driver never gave back " + std::to_string(summary.requestsHeld)
              : "") +
         (summary.heldBy.empty() ? "" : ", held by " + summary.heldBy) +
         (summary.malformed ? ", malformed message" : "");
}

}  // namespace kernelhost
