// RealTimeRule.h: the one rule for the scheduling of the stack's threads when it runs on the
// real clock, kept in one place so that the kernel host daemon, the ASIO host, the engine
// demonstration and the benchmarks all order their threads alike.
//
// On the platform the driver was written for, the clock interrupt and DPCs run above every
// thread and an audio streaming thread runs at a real-time priority above the ordinary ones,
// while work items run at PASSIVE_LEVEL on the system's worker threads, whose priority lies
// above every ordinary program's thread and below the real-time ones. Here:
//   - Clock:     the executive's tick thread (timer expiry and the DPCs it queues, and with
//                them the simulated bus's frames), the highest;
//   - Dispatch:  the executive's DPC threads, just below;
//   - Streaming: a user-mode streaming thread (the ASIO driver's), below both;
//   - the executive's work-item threads run at the in-turn priority (below), above the
//     ordinary threads and below every rank, on any processor (EnterWorkItemPriority), so
//     that the machine's ordinary load does not hold up a restart of the stream or a start's
//     work;
//   - everything else (the program's own threads) stays ordinary.
// A bare reference thread that measures what this machine leaves the ranks' processor runs
// just above all three (EnterReferenceRank), so that none of them can hold it up. A server's
// thread that runs an ordinary caller's request in turn with a ranked caller's (the kernel
// host daemon's connection thread, which serves one process's requests in the order they
// come) runs it just above every ordinary thread and below every rank (EnterInTurnPriority),
// so that neither the machine's ordinary load holds up the ranked request queued behind it
// nor the ordinary work any of the stack's real-time threads.
// All are SCHED_FIFO, below the kernel's threaded interrupt handlers (priority 50), so
// that the stack never keeps this machine's own devices from being served, and with a timer
// slack of 1 ns so that a thread wakes when its time is due.
//
// One processor: every thread that enters a rank is kept to the same processor, the
// highest-numbered one it may run on (processes that run by the rule with the same
// processors allowed, the default, pick the same one, so the kernel host daemon's threads and
// its clients' streaming threads share it too). A
// buffer switch is a chain of wakes (the bus's frame on the tick thread, the DPC's signal,
// the streaming thread); spread over processors, each wake can be held up by its own
// processor (one coming out of an idle state, or one a virtual machine's host has taken
// away), so the chain stalled about once for every processor it crossed, and every hop was a
// wake across processors. On one processor the chain is held up only when that processor
// is, and the bare reference thread, which shares it, sees the same stall. The threads'
// work is a small part of one processor. Leaving the ranks gives the thread back the
// processors it had. Builds with a sanitizer leave threads where they are: their threads do
// several times the work, and their tests run many real-time processes at once.
//
// Where the process may not have a real-time policy (no CAP_SYS_NICE and RLIMIT_RTPRIO too
// low), the thread keeps its ordinary priority and one line on stderr says so, once per
// process (modules that link this layer statically included); the run goes on. The result is
// reported to the caller as well.
//
// Memory: LockProcessMemory locks the process's pages (mlockall, current and future, each as
// it is first touched) where the process is allowed to, so that no page of the stack is ever
// paged out under a real-time thread; refused, one
// line says so, once. Builds with a sanitizer leave memory unlocked: their shadow memory is
// terabytes of address space.
//
// POSIX only; no dependency on the rest of the kernel layer, so that user-mode modules (the
// ASIO driver, 32-bit builds included) use the same rule.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <optional>

namespace kernel {

// Whether this build runs under a sanitizer, which neither locks memory nor keeps threads to
// one processor (above).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

enum class ThreadRank { Clock, Dispatch, Streaming };

// The SCHED_FIFO priority of each rank, and of the bare reference thread above them all.
inline constexpr int kReferencePriority = 43;
inline constexpr int kClockPriority = 42;
inline constexpr int kDispatchPriority = 41;
inline constexpr int kStreamingPriority = 40;
// An ordinary request served in turn with ranked ones; no rank (CurrentThreadRank: nullopt).
inline constexpr int kInTurnPriority = 1;
static_assert(0 < kInTurnPriority && kInTurnPriority < kStreamingPriority,
              "in turn is above every ordinary thread and below every rank");

int RealTimePriorityOf(ThreadRank rank);

// Puts the calling thread in its rank's real-time class. Returns whether the policy was
// granted; refused, the thread stays as it was and the process says so once on stderr.
bool EnterRealTimeRank(ThreadRank rank);

// Puts the calling thread at kInTurnPriority, on the ranks' processor. Refused, the thread stays
// as it was and nothing is said: its caller, which was granted a rank, decides where it goes.
bool EnterInTurnPriority();

// Puts the calling thread, one of the executive's work-item threads, at kInTurnPriority where
// this process may take every rank. It is not kept to the ranks' processor: work items are no
// part of a buffer switch's chain of wakes, and there the executive's several work-item
// threads, which take no turns at one FIFO priority, would run one at a time, and ahead of the
// daemon's ordinary requests served in turn. Where the process may take the in-turn priority
// but not the ranks (a real-time limit between the two), work would run above the driver's
// threads that were refused their ranks, so the thread is made ordinary, as where the policy
// is refused outright (whatever it took from the thread that started it); nothing is said
// (the tick thread's refusal says it). Returns whether the thread runs in turn.
bool EnterWorkItemPriority();

// Puts the calling thread above every rank, on the processor they share: a bare thread that
// measures what this machine leaves that processor, which none of the stack's own threads can
// hold up (were it below them, their own long work would pass for the machine's stalls).
// Refused, the thread stays as it was and nothing is said: the caller reports it (a process
// may be allowed the ranks and not above them). The priority is no rank's: CurrentThreadRank
// reads nullopt.
bool EnterReferenceRank();
// The processor the calling thread is kept to as it entered a rank or the reference priority
// (RealTimeProcessorOf), or -1: in sanitizer builds threads stay where they are, and an
// affinity may be refused.
int CurrentThreadRealTimeProcessor();
// The processor this process's driver threads were kept to as they entered their ranks (the
// reference priority's thread is none of them), or -1: none was kept, one that should have
// been was not (its policy or affinity refused), or two were kept to different processors
// (threads started with processors of their own). Each module that links this layer keeps
// its own (the ASIO driver's streaming thread notes it in the driver's copy).
int RanksProcessor();

// Puts the calling thread back in the ordinary class (SCHED_OTHER, the default timer slack)
// and on the processors it had before it entered a rank. Returns whether it is there now.
bool LeaveRealTimeRank();

// The rank the calling thread is in now, read from its scheduling (SCHED_FIFO at one rank's
// priority), nullopt for any other. Read rather than remembered: a module that links this
// layer statically keeps its own copy of anything remembered, and the thread that entered a
// rank there (the ASIO driver's streaming thread) makes its device I/O through the
// program's copy.
std::optional<ThreadRank> CurrentThreadRank();
// The rank a scheduling policy and priority stand for (nullopt: none).
std::optional<ThreadRank> RankOfScheduling(int policy, int priority);

// The processor the ranks share among those `allowed` holds: the highest-numbered (-1: none).
int RealTimeProcessorOf(const cpu_set_t& allowed);

// Keeps `thread`, which another thread has just given a rank's policy, to the processor the
// ranks share (nothing in a sanitized build), and notes it for RanksProcessor (refused, notes
// that a driver thread runs anywhere). Returns whether it is kept there.
bool KeepToRealTimeProcessor(pthread_t thread);

// Tests: keeps ranked threads to one processor (true) or leaves them where they are (false)
// whatever the build, or as the build says (nullopt); the sanitized builds' tests run the
// mechanism so.
void KeepRanksToOneProcessorForTest(std::optional<bool> keep);
// Tests: forgets the processors driver threads were kept to (RanksProcessor), those of threads
// still in their ranks too.
void ForgetRanksProcessorForTest();

// One pause of a loop that waits for another thread by spinning: it yields for a while, then
// sleeps 20 us between tries. A yield gives the processor only to threads of the spinner's
// own priority, and the thread waited for may be kept to the spinner's processor below it
// (the ranks share one) or be an ordinary thread the spinner preempted: only a sleep lets it
// run. Header-only, for user-mode modules too.
class SpinBackoff {
 public:
  void Pause() {
    if (m_tries < kYieldsBeforeSleeping) {
      ++m_tries;
      (void)sched_yield();
    } else {
      const timespec nap{0, 20'000};
      (void)nanosleep(&nap, nullptr);
    }
  }

 private:
  static constexpr int kYieldsBeforeSleeping = 200;
  int m_tries = 0;
};

// Locks the process's memory where allowed (once per process; later calls return the first
// answer). Returns whether it is locked.
bool LockProcessMemory();

}  // namespace kernel
