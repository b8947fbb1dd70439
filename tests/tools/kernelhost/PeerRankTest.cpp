#include "tools/kernelhost/PeerRank.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

// CAP_SYS_NICE is bit 23.
constexpr char kWithNice[] = "Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t0000000000800000\n";
constexpr char kAllButNice[] = "Name:\tx\nCapEff:\t000001ffff7fffff\n";

TEST(PeerRankTest, TheCeilingIsWhatTheProcessCouldTakeItself) {
  struct Case {
    const char* what;
    std::string status, limits;
    bool sameNamespace;
    int ceiling;
  };
  const Case cases[] = {
      {"CAP_SYS_NICE here", kWithNice, LimitsWith("0"), true, 99},
      {"CAP_SYS_NICE of another user namespace", kWithNice, LimitsWith("0"), false, 0},
      {"every capability but CAP_SYS_NICE", kAllButNice, LimitsWith("0"), true, 0},
      {"the soft limit, not the hard one", kAllButNice, LimitsWith("40"), true, 40},
      {"an unlimited soft limit", kAllButNice, LimitsWith("unlimited"), true, 99},
      {"a limit past the range", kAllButNice, LimitsWith("1000"), true, 99},
      {"a negative limit", kAllButNice, LimitsWith("-5"), true, 0},
      {"a limit with trailing junk", kAllButNice, LimitsWith("40x"), true, 0},
      {"a capability mask too long", "CapEff:\t100000000000000000\n", LimitsWith("0"), true, 0},
      {"a capability mask not hex", "CapEff:\tzz\n", LimitsWith("0"), true, 0},
      {"nothing readable", "", "", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealTimeCeilingOf(c.status, c.limits, c.sameNamespace), c.ceiling) << c.what;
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
  const int ceiling = RealTimeCeilingOfProcess(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (soft < 0) GTEST_SKIP() << "this process may not give up CAP_SYS_NICE";
  EXPECT_EQ(ceiling, int(soft));
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  if ((data[0].effective >> CAP_SYS_NICE) & 1u) {
    EXPECT_EQ(RealTimeCeilingOfProcess(getpid()), 99);
  }
  EXPECT_EQ(RealTimeCeilingOfProcess(0), 0);
  EXPECT_EQ(RealTimeCeilingOfProcess(-1), 0);
}

}  // namespace
}  // namespace kernelhost
