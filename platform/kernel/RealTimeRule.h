// RealTimeRule.h: the one rule for the scheduling of the stack's threads when it runs on the
// real clock, kept in one place so that the kernel host daemon, the ASIO host, the engine
// demonstration and the benchmarks all order their threads alike.
//
// On the platform the driver was written for, the clock interrupt and DPCs run above every
// thread and an audio streaming thread runs at a real-time priority above the ordinary ones,
// while work items run at PASSIVE_LEVEL like any thread. Here:
//   - Clock:     the executive's tick thread (timer expiry and the DPCs it queues, and with
//                them the simulated bus's frames), the highest;
//   - Dispatch:  the executive's DPC threads, just below;
//   - Streaming: a user-mode streaming thread (the ASIO driver's, or a bare reference thread
//                that measures what such a thread can expect of this machine), below both;
//   - everything else (work-item threads, the program's own threads) stays ordinary.
// All three are SCHED_FIFO, below the kernel's threaded interrupt handlers (priority 50), so
// that the stack never keeps this machine's own devices from being served, and with a timer
// slack of 1 ns so that a thread wakes when its time is due.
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

#include <optional>

namespace kernel {

enum class ThreadRank { Clock, Dispatch, Streaming };

// The SCHED_FIFO priority of each rank.
inline constexpr int kClockPriority = 42;
inline constexpr int kDispatchPriority = 41;
inline constexpr int kStreamingPriority = 40;

int RealTimePriorityOf(ThreadRank rank);

// Puts the calling thread in its rank's real-time class. Returns whether the policy was
// granted; refused, the thread stays as it was and the process says so once on stderr.
bool EnterRealTimeRank(ThreadRank rank);

// Puts the calling thread back in the ordinary class (SCHED_OTHER, the default timer slack).
// Returns whether it is there now.
bool LeaveRealTimeRank();

// The rank the calling thread is in now, read from its scheduling (SCHED_FIFO at one rank's
// priority), nullopt for any other. Read rather than remembered: a module that links this
// layer statically keeps its own copy of anything remembered, and the thread that entered a
// rank there (the ASIO driver's streaming thread) makes its device I/O through the
// program's copy.
std::optional<ThreadRank> CurrentThreadRank();
// The rank a scheduling policy and priority stand for (nullopt: none).
std::optional<ThreadRank> RankOfScheduling(int policy, int priority);

// Locks the process's memory where allowed (once per process; later calls return the first
// answer). Returns whether it is locked.
bool LockProcessMemory();

}  // namespace kernel
