// RealTimeRule.cpp: see RealTimeRule.h.
#include "platform/kernel/RealTimeRule.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kernel {
namespace {

std::atomic<bool> g_refusalSaid{false};
// Whether ranked threads are kept to one processor: -1 as the build says, else a test's 0 or 1.
std::atomic<int> g_oneProcessorForTest{-1};

bool KeepsToOneProcessor() {
  const int forTest = g_oneProcessorForTest.load(std::memory_order_relaxed);
  return forTest < 0 ? !kSanitizedBuild : forTest != 0;
}

// A module that links this layer statically (the ASIO driver's library) keeps its own copy
// of g_refusalSaid, so the process marks the line said in its environment, with its id so that
// a child process started later says it again for itself.
constexpr char kRefusalMark[] = "REALTIME_REFUSAL_SAID";
std::mutex g_markLock;

bool FirstRefusalInProcess() {
  std::lock_guard<std::mutex> hold(g_markLock);
  char self[24];
  std::snprintf(self, sizeof self, "%ld", long(getpid()));
  const char* mark = std::getenv(kRefusalMark);
  if (mark != nullptr && std::strcmp(mark, self) == 0) return false;
  (void)setenv(kRefusalMark, self, 1);
  return true;
}

// The one processor the calling thread was kept to as it entered a rank (-1: none), and the
// processors it could run on before, given back when it leaves. A thread that moves from one
// rank to another keeps its first.
thread_local int t_keptTo = -1;
thread_local cpu_set_t t_processorsBefore;

// The processor the process's ranked threads were kept to: kNoneKept until one was, kMixed
// once two were kept to different ones (a thread raised with processors of its own) or one
// that should have been was not.
constexpr int kNoneKept = -1;
constexpr int kMixed = -2;
std::atomic<int> g_ranksProcessor{kNoneKept};

// `processor` -1: a driver thread that should have been kept was not (its policy or its
// affinity refused), and may run anywhere.
void NoteRankKeptTo(int processor) {
  int seen = kNoneKept;
  if (processor < 0 ||
      (!g_ranksProcessor.compare_exchange_strong(seen, processor) && seen != processor)) {
    g_ranksProcessor.store(kMixed);
  }
}

// The processor `thread` was kept to, or -1.
int KeepTo(pthread_t thread, const cpu_set_t& allowed) {
  const int processor = RealTimeProcessorOf(allowed);
  if (processor < 0) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  return pthread_setaffinity_np(thread, sizeof one, &one) == 0 ? processor : -1;
}

// The processor the calling thread is kept to, or -1.
int KeepSelfToRealTimeProcessor() {
  if (!KeepsToOneProcessor()) return -1;
  if (t_keptTo >= 0) return t_keptTo;
  cpu_set_t before;
  CPU_ZERO(&before);
  if (pthread_getaffinity_np(pthread_self(), sizeof before, &before) != 0) return -1;
  const int processor = KeepTo(pthread_self(), before);
  if (processor < 0) return -1;
  t_processorsBefore = before;
  t_keptTo = processor;
  return processor;
}

// Puts the calling thread at SCHED_FIFO `priority`: 0, or the error it was refused with.
int SetOwnFifoPriority(int priority) {
  sched_param parameter{};
  parameter.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
}

// A SCHED_FIFO priority, kept to the ranks' processor. Refused, the process says once that
// the driver's threads run ordinary when `driverThread`. The reference thread's refusal is
// its caller's to report (where the process's limit reaches the ranks but not above them the
// line would be false), and so is the in-turn priority's (the thread asking holds a rank).
bool EnterRealTimePriority(int priority, bool driverThread) {
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int refused = SetOwnFifoPriority(priority);
  const bool noted = driverThread && KeepsToOneProcessor();
  if (refused == 0) {
    const int processor = KeepSelfToRealTimeProcessor();
    if (noted) NoteRankKeptTo(processor);
    return true;
  }
  // Refused a higher rank, a thread keeps the one it had, on its processor.
  if (noted) NoteRankKeptTo(t_keptTo);
  if (driverThread && !g_refusalSaid.exchange(true) && FirstRefusalInProcess()) {
    std::fprintf(stderr,
                 "real-time scheduling refused (%s): the driver's threads run at ordinary "
                 "priority, and a busy machine may keep them from the bus\n",
                 std::strerror(refused));
  }
  return false;
}

}  // namespace

int RealTimeProcessorOf(const cpu_set_t& allowed) {
  for (int processor = CPU_SETSIZE - 1; processor >= 0; --processor) {
    if (CPU_ISSET(processor, &allowed)) return processor;
  }
  return -1;
}

bool KeepToRealTimeProcessor(pthread_t thread) {
  if (!KeepsToOneProcessor()) return false;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processor = pthread_getaffinity_np(thread, sizeof allowed, &allowed) == 0
                            ? KeepTo(thread, allowed)
                            : -1;
  NoteRankKeptTo(processor);
  return processor >= 0;
}

int RealTimePriorityOf(ThreadRank rank) {
  switch (rank) {
    case ThreadRank::Clock:
      return kClockPriority;
    case ThreadRank::Dispatch:
      return kDispatchPriority;
    case ThreadRank::Streaming:
      break;
  }
  return kStreamingPriority;
}

void KeepRanksToOneProcessorForTest(std::optional<bool> keep) {
  g_oneProcessorForTest.store(keep ? int(*keep) : -1);
}

void ForgetRanksProcessorForTest() { g_ranksProcessor.store(kNoneKept); }

bool EnterRealTimeRank(ThreadRank rank) {
  return EnterRealTimePriority(RealTimePriorityOf(rank), true);
}

bool EnterInTurnPriority() {
  return EnterRealTimePriority(kInTurnPriority, false);
}

bool EnterWorkItemPriority() {
  // Whether the highest rank would be granted, asked on this thread before it takes any work;
  // then down to in turn, where it stays on the processors it has.
  if (SetOwnFifoPriority(kClockPriority) == 0 && SetOwnFifoPriority(kInTurnPriority) == 0) {
    return true;
  }
  // Ordinary, whatever the thread took from the one that started it (a real-time policy the
  // limit lets it keep but not raise), and never left above the ranks.
  (void)LeaveRealTimeRank();
  return false;
}

int CurrentThreadRealTimeProcessor() { return t_keptTo; }

int RanksProcessor() {
  const int processor = g_ranksProcessor.load();
  return processor >= 0 ? processor : -1;
}

bool EnterReferenceRank() {
  return EnterRealTimePriority(kReferencePriority, false);
}

bool LeaveRealTimeRank() {
  sched_param parameter{};
  parameter.sched_priority = 0;
  const bool left = pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameter) == 0;
  (void)prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);  // 0: back to the thread's default
  if (t_keptTo >= 0 &&
      pthread_setaffinity_np(pthread_self(), sizeof t_processorsBefore, &t_processorsBefore) == 0) {
    t_keptTo = -1;
  }
  return left;
}

std::optional<ThreadRank> RankOfScheduling(int policy, int priority) {
  if (policy != SCHED_FIFO) return std::nullopt;
  for (const ThreadRank rank : {ThreadRank::Clock, ThreadRank::Dispatch, ThreadRank::Streaming}) {
    if (priority == RealTimePriorityOf(rank)) return rank;
  }
  return std::nullopt;
}

std::optional<ThreadRank> CurrentThreadRank() {
  int policy = SCHED_OTHER;
  sched_param parameter{};
  if (pthread_getschedparam(pthread_self(), &policy, &parameter) != 0) return std::nullopt;
  return RankOfScheduling(policy, parameter.sched_priority);
}

bool LockProcessMemory() {
  static std::once_flag once;
  static bool locked = false;
  std::call_once(once, [] {
    if (kSanitizedBuild) return;
    // Pages are locked as they are first touched: the reservations a process makes (thread
    // stacks, allocator arenas) do not become resident all at once.
    int flags = MCL_CURRENT | MCL_FUTURE;
#ifdef MCL_ONFAULT
    flags |= MCL_ONFAULT;
#endif
    if (mlockall(flags) == 0 || (errno == EINVAL && mlockall(MCL_CURRENT | MCL_FUTURE) == 0)) {
      locked = true;
      return;
    }
    std::fprintf(stderr,
                 "memory locking refused (%s): a page fault may stall the driver's threads\n",
                 std::strerror(errno));
  });
  return locked;
}

}  // namespace kernel
