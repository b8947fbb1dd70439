// PeerRank.cpp: see PeerRank.h.
#include "tools/kernelhost/PeerRank.h"

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kernelhost {
namespace {

// The value after "Name:" on the line that begins with it, or empty.
std::string FieldOf(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::istringstream rest(line.substr(name.size()));
    std::string value;
    rest >> value;
    return value;
  }
  return {};
}

// The user namespace every other one descends from, as /proc/PID/ns/user names it: its
// inode number is fixed by the kernel. The scheduler honours CAP_SYS_NICE only there.
constexpr char kInitialUserNamespace[] = "user:[4026531837]";

// Whether the effective uid on the "Uid:" line (real, effective, saved, file system) is `uid`.
bool EffectiveUidIs(const std::string& status, uid_t uid) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long long real = 0, effective = 0;
    return bool(ids >> real >> effective) && effective == uid;
  }
  return false;
}

bool HoldsSysNice(const std::string& status) {
  const std::string mask = FieldOf(status, "CapEff:");
  if (mask.empty() || mask.size() > 16) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bits = std::strtoull(mask.c_str(), &end, 16);
  if (errno != 0 || end == mask.c_str() || *end != '\0') return false;
  return (bits >> CAP_SYS_NICE) & 1u;
}

// The soft limit of "Max realtime priority": a number, or "unlimited".
int RtprioSoftLimit(const std::string& limits) {
  const std::string value = FieldOf(limits, "Max realtime priority");
  if (value == "unlimited") return 99;
  if (value.empty() || value.size() > 9) return 0;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0' || number < 0) return 0;
  return number > 99 ? 99 : int(number);
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string LinkOf(const std::string& path) {
  char target[128];
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  return std::string(target, size_t(length));
}

}  // namespace

int RealTimeCeilingOf(const std::string& status, const std::string& limits,
                      const std::string& userNamespace, uid_t connectedAs) {
  if (!EffectiveUidIs(status, connectedAs)) return 0;
  if (userNamespace == kInitialUserNamespace && HoldsSysNice(status)) return 99;
  return RtprioSoftLimit(limits);
}

int RealTimeCeilingOfProcess(int pid, uid_t connectedAs) {
  if (pid <= 0) return 0;
  const std::string folder = "/proc/" + std::to_string(pid);
  return RealTimeCeilingOf(ReadAll(folder + "/status"), ReadAll(folder + "/limits"),
                           LinkOf(folder + "/ns/user"), connectedAs);
}

int RealTimeCeilingOfPeer(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return 0;
  // The peer's process as it connected: its pid number may have passed to another process
  // by the time /proc is read; the handle tells whether it still names the peer.
  int process = -1;
  length = sizeof process;
  if (getsockopt(socket, SOL_SOCKET, kPeerProcessHandle, &process, &length) != 0) {
    if (errno != ENOPROTOOPT) return 0;  // the peer is gone: its pid may name another
    process = -1;                        // a kernel without it: the uid check alone
  }
  int ceiling = RealTimeCeilingOfProcess(credentials.pid, credentials.uid);
  if (process >= 0) {
    // Still running after the read: the pid was the peer's all along. Refused the signal
    // (a peer of another user, this daemon unprivileged), it still runs.
    if (syscall(SYS_pidfd_send_signal, process, 0, nullptr, 0) != 0 && errno != EPERM) {
      ceiling = 0;
    }
    close(process);
  }
  return ceiling;
}

std::optional<kernel::ThreadRank> RankWithin(std::optional<kernel::ThreadRank> claimed,
                                             int ceiling) {
  using kernel::ThreadRank;
  if (!claimed) return std::nullopt;
  // Ranks from the highest down; a claim is lowered, never raised.
  bool reached = false;
  for (const ThreadRank rank : {ThreadRank::Clock, ThreadRank::Dispatch, ThreadRank::Streaming}) {
    reached = reached || rank == *claimed;
    if (reached && kernel::RealTimePriorityOf(rank) <= ceiling) return rank;
  }
  return std::nullopt;
}

}  // namespace kernelhost
