// PeerRank.h: how far the kernel host daemon honours the real-time rank a client claims for
// its requests. The header's rank field is the client's word; served as it stands, any local
// process could have its requests run SCHED_FIFO above every ordinary thread of the machine
// (and above its own work), which it could not do itself. So a connection is served at a
// claimed rank only where its process could take that rank's priority itself:
//   - it holds CAP_SYS_NICE in its effective set and lives in the initial user namespace
//     (the scheduler honours the capability only there: one of any other namespace, the
//     daemon's own included, grants nothing), or
//   - its RLIMIT_RTPRIO soft limit reaches the rank's priority (the limit an unprivileged
//     process may raise its own threads to).
// The ceiling is read once, when the connection begins, from /proc of the peer's pid (taken
// from the socket's credentials); what cannot be read grants nothing. The process read must
// still be the one that connected, as it connected: its effective uid must be the one the
// credentials carry (a set-user-ID program executed since gains nothing), and where the
// kernel hands out the peer's process handle, that process must still run after the read (a
// peer gone may have left its pid to another process). A higher claim is served at the
// highest rank the ceiling allows, or ordinary.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/kernel/RealTimeRule.h"

namespace kernelhost {

// The socket option that hands out a process handle (pidfd) of a unix socket's peer.
inline constexpr int kPeerProcessHandle = 77;

// The highest SCHED_FIFO priority a process may give its own threads, 0 for none, from the
// texts of its /proc/PID/status and /proc/PID/limits and the link /proc/PID/ns/user; 0 unless
// its effective uid is `connectedAs`. Malformed or missing lines count as no permission.
int RealTimeCeilingOf(const std::string& status, const std::string& limits,
                      const std::string& userNamespace, uid_t connectedAs);

// The same for a running process, read from /proc; 0 where anything cannot be read.
int RealTimeCeilingOfProcess(int pid, uid_t connectedAs);

// The same for the process at the other end of a connected unix socket, by its credentials;
// 0 where the process read may not be that peer.
int RealTimeCeilingOfPeer(int socket);

// The rank a request claiming `claimed` is served at under `ceiling`: the claimed one where
// its priority is within the ceiling, else the highest rank below it that is, else none.
std::optional<kernel::ThreadRank> RankWithin(std::optional<kernel::ThreadRank> claimed,
                                             int ceiling);

}  // namespace kernelhost
