// KernelHostServer.h: the listening side of the kernel host daemon: a local sequenced-packet
// socket whose connections each become a HostConnection on a thread of its own.
// Implements:
// - The socket file: created with permissions for the owner only, or for the owner and one
//   group (0660, that group) when a group is given, so only those users reach the driver. A
//   stale socket left at the path by a daemon that died is replaced; any other file there is
//   left alone and the start fails.
// - Connections: any number at once; a finished one is joined and reported (the log line
//   says what the client left) when the next one comes or at Stop.
// Threads: Start and Stop from one thread; the log callback runs on connection threads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Status.h"
#include "tools/kernelhost/HostConnection.h"

namespace kernelhost {

class KernelHostServer {
 public:
  struct Options {
    std::string socketPath;
    std::optional<gid_t> group;  // the group that may connect besides the owner
    // The highest real-time priority a client's process (by pid) may take itself, which
    // bounds the ranks its requests are served at (PeerRank.h); empty: read from /proc.
    std::function<int(int pid)> rankCeilingOf;
  };
  using Log = std::function<void(const std::string& line)>;

  KernelHostServer() = default;
  ~KernelHostServer() { Stop(); }
  KernelHostServer(const KernelHostServer&) = delete;
  KernelHostServer& operator=(const KernelHostServer&) = delete;

  // Listens and accepts on a thread. STATUS_OBJECT_NAME_INVALID for a path a socket cannot
  // have, STATUS_OBJECT_NAME_COLLISION when another file is there, STATUS_ACCESS_DENIED when
  // the socket cannot be made or given its permissions.
  NTSTATUS Start(const Options& options, Log log = {});
  // Stops accepting, ends every connection (each cleans up as a process exit), removes the
  // socket file.
  void Stop();

  // Connections being served now (a client that went counts no more, while its cleanup
  // still runs).
  size_t Connections() const;
  // What each client that went left, oldest first.
  std::vector<HostConnection::Summary> Departed() const;

  // The log line of a client that went.
  static std::string Describe(const HostConnection::Summary& summary);

 private:
  struct Served {
    std::unique_ptr<HostConnection> connection;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool held = false;  // requests still out: the connection is never destroyed
  };
  void Accept();
  void Reap(bool all);

  std::string m_path;
  Log m_log;
  std::function<int(int pid)> m_rankCeilingOf;
  int m_listener = -1;
  int m_stop = -1;  // eventfd: Stop asked
  std::thread m_acceptor;
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<Served>> m_served;
  std::vector<HostConnection::Summary> m_departed;
};

}  // namespace kernelhost
