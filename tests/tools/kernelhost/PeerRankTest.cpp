#include "tools/kernelhost/PeerRank.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace kernelhost {
namespace {

using kernel::ThreadRank;

constexpr char kLimits[] =
    "Limit                     Soft Limit           Hard Limit           Units     \n"
    "Max nice priority         0                    0                    \n"
    "Max realtime priority     %s                    99                   \n"
    "Max realtime timeout      unlimited            unlimited            us        \n";

std::string LimitsWith(const char* soft) {
  char text[512];
  std::snprintf(text, sizeof text, kLimits, soft);
  return text;
}

// CAP_SYS_NICE is bit 23. The client connected as uid 1000.
constexpr uid_t kConnectedAs = 1000;
constexpr char kAsConnected[] = "Uid:\t1000\t1000\t1000\t1000\n";
constexpr char kWithNice[] =
    "Name:\tx\nUid:\t1000\t1000\t1000\t1000\nCapInh:\t0000000000000000\nCapEff:\t0000000000800000\n";
constexpr char kAllButNice[] = "Name:\tx\nUid:\t1000\t1000\t1000\t1000\nCapEff:\t000001ffff7fffff\n";
// A set-user-ID program executed since the connection: the same process, another identity.
constexpr char kWithNiceAsRoot[] = "Name:\tx\nUid:\t1000\t0\t0\t0\nCapEff:\t0000000000800000\n";
constexpr char kInitial[] = "user:[4026531837]";
constexpr char kOther[] = "user:[4026532101]";  // any other, the daemon's own included

// Whether this process could take any real-time priority by its capability.
bool HoldsSysNiceInTheInitialNamespace() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  char link[64] = {};
  return syscall(SYS_capget, &header, data) == 0 && ((data[0].effective >> CAP_SYS_NICE) & 1u) &&
         readlink("/proc/self/ns/user", link, sizeof link - 1) > 0 &&
         std::strcmp(link, kInitial) == 0;
}

TEST(PeerRankTest, TheCeilingIsWhatTheProcessCouldTakeItself) {
  struct Case {
    const char* what;
    std::string status, limits;
    const char* userNamespace;
    int ceiling;
  };
  const std::string asConnected = kAsConnected;
  const Case cases[] = {
      {"CAP_SYS_NICE in the initial user namespace", kWithNice, LimitsWith("0"), kInitial, 99},
      {"CAP_SYS_NICE of another user namespace", kWithNice, LimitsWith("0"), kOther, 0},
      {"the limit in another user namespace", kWithNice, LimitsWith("40"), kOther, 40},
      {"every capability but CAP_SYS_NICE", kAllButNice, LimitsWith("0"), kInitial, 0},
      {"the soft limit, not the hard one", kAllButNice, LimitsWith("40"), kInitial, 40},
      {"an unlimited soft limit", kAllButNice, LimitsWith("unlimited"), kInitial, 99},
      {"a limit past the range", kAllButNice, LimitsWith("1000"), kInitial, 99},
      {"a negative limit", kAllButNice, LimitsWith("-5"), kInitial, 0},
      {"a limit with trailing junk", kAllButNice, LimitsWith("40x"), kInitial, 0},
      {"a capability mask too long", asConnected + "CapEff:\t100000000000000000\n",
       LimitsWith("0"), kInitial, 0},
      {"a capability mask not hex", asConnected + "CapEff:\tzz\n", LimitsWith("0"), kInitial, 0},
      {"an effective uid other than the one connected", kWithNiceAsRoot, LimitsWith("40"),
       kInitial, 0},
      {"no uid line", "Name:\tx\nCapEff:\t0000000000800000\n", LimitsWith("40"), kInitial, 0},
      {"nothing readable", "", "", kInitial, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealTimeCeilingOf(c.status, c.limits, c.userNamespace, kConnectedAs), c.ceiling)
        << c.what;
  }
}

TEST(PeerRankTest, AClaimIsLoweredToTheHighestRankWithinTheCeilingNeverRaised) {
  struct Case {
    std::optional<ThreadRank> claimed;
    int ceiling;
    std::optional<ThreadRank> served;
  };
  const Case cases[] = {
      {std::nullopt, 99, std::nullopt},
      {ThreadRank::Streaming, 99, ThreadRank::Streaming},
      {ThreadRank::Streaming, kernel::kStreamingPriority, ThreadRank::Streaming},
      {ThreadRank::Streaming, kernel::kStreamingPriority - 1, std::nullopt},
      {ThreadRank::Clock, kernel::kDispatchPriority, ThreadRank::Dispatch},
      {ThreadRank::Dispatch, kernel::kClockPriority, ThreadRank::Dispatch},
      {ThreadRank::Clock, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RankWithin(c.claimed, c.ceiling), c.served)
        << "claimed " << (c.claimed ? kernel::RealTimePriorityOf(*c.claimed) : 0) << ", ceiling "
        << c.ceiling;
  }
}

// Read from /proc of a real process: a child that gives up CAP_SYS_NICE may take no more than
// its soft real-time limit (the streaming rank's priority where its hard limit allows, else
// what the hard limit allows), while this process, holding CAP_SYS_NICE, may take any.
TEST(PeerRankTest, AProcessCeilingIsReadFromProc) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls between fork and exit: the parent has other threads.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    (void)syscall(SYS_capget, &header, data);
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    rlimit limit{};
    bool done = syscall(SYS_capset, &header, data) == 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0;
    limit.rlim_cur = rlim_t(kernel::kStreamingPriority);
    if (limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max;
    done = done && setrlimit(RLIMIT_RTPRIO, &limit) == 0;
    const char answer = done ? char(limit.rlim_cur) : char(-1);
    (void)write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char soft = -1;
  ASSERT_EQ(read(ready[0], &soft, 1), 1);
  close(ready[0]);
  const int ceiling = RealTimeCeilingOfProcess(child, geteuid());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (soft < 0) GTEST_SKIP() << "this process may not give up CAP_SYS_NICE";
  EXPECT_EQ(ceiling, int(soft));
  if (HoldsSysNiceInTheInitialNamespace()) {
    EXPECT_EQ(RealTimeCeilingOfProcess(getpid(), geteuid()), 99);
  }
  EXPECT_EQ(RealTimeCeilingOfProcess(0, geteuid()), 0);
  EXPECT_EQ(RealTimeCeilingOfProcess(-1, geteuid()), 0);
}

// The scheduler honours CAP_SYS_NICE only in the initial user namespace: a process that made
// a user namespace of its own holds every capability there, and reading itself it shares the
// reader's namespace, yet it may take no more than its real-time limit (here 0).
TEST(PeerRankTest, ACapabilityOfANamespaceOtherThanTheInitialOneGrantsNothingEvenThere) {
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    int ceiling = -1;
    if (unshare(CLONE_NEWUSER) == 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0) {
      limit.rlim_cur = 0;
      if (setrlimit(RLIMIT_RTPRIO, &limit) == 0) {
        ceiling = RealTimeCeilingOfProcess(getpid(), geteuid());
      }
    }
    (void)write(answer[1], &ceiling, sizeof ceiling);
    _exit(0);
  }
  close(answer[1]);
  int ceiling = -1;
  ASSERT_EQ(read(answer[0], &ceiling, sizeof ceiling), ssize_t(sizeof ceiling));
  close(answer[0]);
  waitpid(child, nullptr, 0);
  if (ceiling < 0) GTEST_SKIP() << "this process may not make a user namespace";
  EXPECT_EQ(ceiling, 0);
}

// A connection from a process whose pid names another process by the time the daemon reads
// /proc: the pid credits nothing of the process that holds it now.
class PeerRankOfSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // An abstract address: any uid may connect to it.
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                     "peer-rank-%d", int(getpid()));
    addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), addressLength), 0);
    ASSERT_EQ(listen(listener, 4), 0);
  }
  void TearDown() override { close(listener); }
  // In a forked child: system calls only.
  bool ConnectFromChild(int* fd) const {
    *fd = socket(AF_UNIX, SOCK_STREAM, 0);
    return *fd >= 0 &&
           connect(*fd, reinterpret_cast<const sockaddr*>(&address), addressLength) == 0;
  }
  int listener = -1;
  sockaddr_un address{};
  socklen_t addressLength = 0;
};

// Connected under another effective uid, then back to root: as a set-user-ID program run
// after connecting would, it holds CAP_SYS_NICE now, but not as the client that connected.
TEST_F(PeerRankOfSocketTest, ACapabilityGainedAfterConnectingUnderAnotherUidGrantsNothing) {
  if (!HoldsSysNiceInTheInitialNamespace() || geteuid() != 0) {
    GTEST_SKIP() << "needs root with CAP_SYS_NICE";
  }
  for (const bool switched : {false, true}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int fd = -1;
      bool done = !switched || syscall(SYS_setresuid, -1, 65534, -1) == 0;
      done = done && ConnectFromChild(&fd);
      done = done && (!switched || syscall(SYS_setresuid, -1, 0, -1) == 0);
      const char answer = done ? 1 : 0;
      (void)write(ready[1], &answer, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int ceiling = connection >= 0 ? RealTimeCeilingOfPeer(connection) : -1;
    if (connection >= 0) close(connection);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (done != 1) GTEST_SKIP() << "the child could not switch its uid";
    EXPECT_EQ(ceiling, switched ? 0 : 99) << (switched ? "switched" : "as it connected");
  }
}

// The client connects and ends; its pid goes to a process holding CAP_SYS_NICE before the
// daemon reads /proc. Read by pid alone, that process's capability would be credited.
TEST_F(PeerRankOfSocketTest, APidPassedToAnotherProcessGrantsNothing) {
  if (!HoldsSysNiceInTheInitialNamespace()) GTEST_SKIP() << "needs CAP_SYS_NICE";
  const pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    int fd = -1;
    _exit(ConnectFromChild(&fd) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(client, &status, 0), client);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A process made with the client's pid (the clone arguments as the kernel lays them out).
  struct {
    uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid,
        setTidSize, cgroup;
  } arguments{};
  pid_t wanted = client;
  arguments.exitSignal = SIGCHLD;
  arguments.setTid = uint64_t(uintptr_t(&wanted));
  arguments.setTidSize = 1;
  const long heir = syscall(SYS_clone3, &arguments, sizeof arguments);
  if (heir == 0) {
    for (;;) pause();
  }
  const int made = errno;
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  const int ceiling = RealTimeCeilingOfPeer(connection);
  close(connection);
  if (heir < 0) GTEST_SKIP() << "may not choose a pid: " << std::strerror(made);
  const int heirByPid = RealTimeCeilingOfProcess(int(heir), geteuid());
  kill(pid_t(heir), SIGKILL);
  waitpid(pid_t(heir), nullptr, 0);
  EXPECT_EQ(heirByPid, 99);  // what reading by pid alone credits
  EXPECT_EQ(ceiling, 0);
}

}  // namespace
}  // namespace kernelhost
