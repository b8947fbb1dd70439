// SchedulerSentinel.h: a bare real-time thread that wakes on a fixed grid and does nothing
// else, beside a real-time session, as the reference for what this machine's scheduler
// allows. Its lateness is what any thread at that priority would see: a session that stops
// streaming exactly when the sentinel stalled lost its audio to the machine, not to the code
// above it.
//
// The thread takes the reference priority of RealTimeRule.h (SCHED_FIFO above the stack's
// ranks, on the processor they share, so that its stalls are the machine's and never the
// stack's own work) and runs as an ordinary thread where that is not allowed (Figures says
// which). Lateness goes into a
// histogram (1 us steps up to 10 ms, 1 ms steps up to 2 s, beyond that one bucket), so a
// session of any length costs the same memory; the first kMaxStalls stalls are kept with
// their times.
//
// A second thread at the same rank, kept to the same processor, the witness, wakes between
// the grid points (three times a grid interval by default) and only watches for stalls: the
// reference thread sees a freeze of the processor only from its own next due time, and one
// that began just after its wake held every thread due before it ended, the driver's tick
// thread due at that same grid point first. Woken only on the 1 ms grid, it saw up to 1 ms
// less of such a freeze than the tick thread did, and a freeze that held the tick thread a
// stall threshold could pass as no stall. The witness keeps the reference thread a bare loop
// on the grid, its lateness figures those of such a loop. A wake costs about 15 us of
// processor time on a virtual machine, so its three a millisecond take about 4.5% of the
// processor.
//
// Each thread also notes when each wake's work was done (a clock read just before it sleeps
// again): past the wake's own allowance, the processor was not its own until then. A
// lateness counts only up to the wake, so a freeze that goes on after a wake, with the thread
// current, is seen there to its end; and a machine that takes the processor in pieces, each
// short of the threshold, holds the threads piece by piece, which the report adds up within
// each stall of the driver's threads.
//
// Test and demonstration equipment: standard library and POSIX threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace demo {

class SchedulerSentinel {
 public:
  // A wake this late or later is a stall unless the caller says otherwise (4 ms, as the
  // executive counts a host stall by default).
  static constexpr int64_t kStallNs = 4'000'000;
  // A minute beside 32-frame buffers (stalls from 0.73 ms) found 2,000 on a busy machine; each
  // thread keeps as many of its own.
  static constexpr size_t kMaxStalls = 8192;
  // Witness points a grid interval, the grid point counted: the witness wakes at the others.
  static constexpr int kWitnessesPerGrid = 4;
  // The first this much of a wake, from its due time, is its own: the timer's latency and the
  // thread's work (a wake costs about 15 us of processor time on a virtual machine, and its
  // work was done a median 42-51 us and a 90th percentile 118-127 us after its due time under
  // load), or a thread below it finishing a system call on a kernel that does not preempt
  // one. A wake done more than twice this after its due time was held from its due time plus
  // this to then: the processor was not the thread's (shorter ones, of at most this much past
  // it, are not kept). Each thread keeps its first kMaxHeld such spans.
  static constexpr int64_t kHeldAllowanceNs = 100'000;
  static constexpr size_t kMaxHeld = 32768;

  struct Stall {
    int64_t dueNs = 0;   // steady clock: when the thread should have woken
    int64_t lateNs = 0;  // how much later it woke
  };
  // A span the threads were held (Figures::held): from when, and how long (same clock).
  struct Span {
    int64_t fromNs = 0;
    int64_t lengthNs = 0;
  };
  struct Figures {
    uint64_t wakes = 0;  // lateness samples: one a period
    // Lateness, of the reference thread's wakes alone (a stall may be longer).
    int64_t p50Ns = 0, p99Ns = 0, p999Ns = 0, maxNs = 0;
    // Every stall, also those past kMaxStalls: one both threads saw counts once (past where
    // either thread's list was full, the larger of the two threads' counts there).
    uint64_t stallCount = 0;
    // The first kMaxStalls of each thread, in time order, those both saw (their windows
    // overlap) merged into one from the earlier due time to the later end.
    std::vector<Stall> stalls;
    // The witness's stalls are among them: it watched, at the reference rank, on the
    // reference thread's processor.
    bool witnessed = false;
    // Every span the threads were held, past each wake's allowance up to when its work was
    // done (kHeldAllowanceNs; kept where longer than the allowance itself; the witness's
    // where it is witnessed), those that overlap joined: in time order, none overlapping. A
    // stall counts one wake's lateness, up to the wake; a held span goes on while the thread,
    // current, could not do its work, and a machine that takes the processor in pieces
    // shorter than the threshold holds the threads piece by piece.
    std::vector<Span> held;
    // The spans are whole up to here (steady clock): from where the last span a full list
    // kept began, a thread's spans went unkept. INT64_MAX where no list filled.
    int64_t heldWholeUntilNs = INT64_MAX;
    bool realTimePriority = false;  // it had the reference rank, above the driver's ranks
    // The processor it was kept to with that rank (-1: none, as in a sanitizer build).
    int processor = -1;
    // That processor is the one this process's driver threads were kept to, whose records
    // are weighed against it: none of their routines could then hold it (a caller that knows
    // more, such as another process's processor or its streaming thread's, sets it again).
    bool onRanksProcessor = false;
    int64_t stallNs = kStallNs;  // the threshold the stalls were counted at
  };

  // Starts the thread; it wakes at every whole `grid` of the steady clock (`period` where
  // none is given) until Stop or destruction, and the witness at `witnesses` - 1 points evenly
  // between (none where `witnesses` is 1 or less; at most one a nanosecond). With `start`
  // false no thread runs: only Record and Woke add wakes, and Witnessed stalls. A wake `stall`
  // late or later is a stall: a session of short buffers loses audio to stalls far shorter
  // than 4 ms.
  //
  // The grid is where the work the thread stands beside begins: the bus's 1 ms frames start
  // on the steady clock's whole milliseconds, and every buffer switch waits for the frame
  // boundary after its buffer's end. Woken at each of them, the thread sees a stall from the
  // moment that work would have, not from wherever its own period fell; every wake watches
  // for stalls. Its lateness figures are one a `period` all the same, counted as the
  // switches beside it count theirs (see Woke).
  explicit SchedulerSentinel(std::chrono::nanoseconds period = std::chrono::milliseconds(1),
                             bool start = true,
                             std::chrono::nanoseconds stall = std::chrono::nanoseconds(kStallNs),
                             std::chrono::nanoseconds grid = std::chrono::nanoseconds(0),
                             int witnesses = kWitnessesPerGrid);
  ~SchedulerSentinel();
  SchedulerSentinel(const SchedulerSentinel&) = delete;
  SchedulerSentinel& operator=(const SchedulerSentinel&) = delete;

  void Stop();
  Figures Get() const;
  // One wake, due at `dueNs` and `lateNs` late (a stall from `dueNs` on where that reaches the
  // threshold), standing for `samples` periods in the lateness figures: the first
  // `sampledLateNs` late (`lateNs` where negative), the others 0, as a switch due before the
  // one ahead of it came counts from that one. Tests feed it.
  void Record(int64_t dueNs, int64_t lateNs, uint64_t samples = 1, int64_t sampledLateNs = -1);
  // The thread's own record of a wake on the grid begun at `originNs` (where the periods'
  // marks, originNs + k * period, count from too), due at `dueNs` and woken at `wokeNs`; tests
  // feed it. Returns the grid point the thread sleeps until next: the first after it woke, so
  // that a stall makes one late wake rather than a burst of them for every grid point it
  // passed, those late only because of the one stall.
  //
  // The wake takes every mark from its own grid point's frame up to the last grid point that
  // has passed, each once, as each switch comes at the first frame boundary at or after its
  // buffer's end and the host takes them one at a time: the first mark counts from its grid
  // point (SampleOf), and every further one 0, as a switch due before the one ahead of it
  // came counts from that one. So a late grid point, a stall above all, counts once however
  // many buffers end in its frame or the stall held, and the held ones are counted all the
  // same, as the switches' figure counts them.
  int64_t Woke(int64_t originNs, int64_t dueNs, int64_t wokeNs);
  // The witness's record of a wake due at `dueNs` (a point between the grid points of the grid
  // begun at `originNs`) that came at `wokeNs`: a stall from `dueNs` where it came that late,
  // nothing else. Returns the point it sleeps until next: the first between the grid points
  // after it woke (INT64_MAX where there are none, `witnesses` under 2, and nothing is
  // recorded). Tests feed it.
  int64_t Witnessed(int64_t originNs, int64_t dueNs, int64_t wokeNs);
  // A wake of the reference thread (or the witness) due at `dueNs` whose work was done at
  // `doneNs`, read just before the thread sleeps again: a held span where it took more than
  // twice kHeldAllowanceNs. The threads feed it after each wake; tests too.
  void Held(bool witness, int64_t dueNs, int64_t doneNs);
  // Whether the witness's stalls join the reference thread's: both at the reference rank and
  // kept to one processor (not where either could not be kept, as in a sanitizer build), or
  // no thread ran and a caller fed both.
  static bool WitnessJoins(bool started, bool witnessRealTime, int witnessProcessor,
                           int processor);
  // The two threads' kept stalls as Figures gives them, and their count.
  static std::vector<Stall> MergeStalls(const std::vector<Stall>& reference,
                                        uint64_t referenceCount,
                                        const std::vector<Stall>& witness, uint64_t witnessCount,
                                        uint64_t* count);
  // The grid point a wake due at `dueNs` that came at `nowNs` takes its lateness figure at,
  // and how many marks that grid point takes (SamplesAt): the first grid point from `dueNs`
  // on that some mark's work waits for, if the wake came after it. A wake held past grid
  // points it would not have been sampled at is sampled at the first that is (a switch held
  // by a stall is the first whose boundary the stall reached); none where no mark's boundary
  // lies in its span.
  struct Sample {
    int64_t atNs = 0;
    uint64_t samples = 0;
  };
  static Sample SampleOf(int64_t dueNs, int64_t nowNs, int64_t originNs, int64_t periodNs,
                         int64_t gridNs);
  // How many marks (originNs + k * periodNs, k >= 0) the grid point `dueNs` is the first at or
  // after: those in (dueNs - gridNs, dueNs]. 0 or 1 where the period is the grid's or longer;
  // where it is shorter, the grid over the period rounded down or up.
  static uint64_t SamplesAt(int64_t dueNs, int64_t originNs, int64_t periodNs, int64_t gridNs);

 private:
  static constexpr size_t kFineBuckets = 10'000;   // 1 us each, up to 10 ms
  static constexpr size_t kCoarseBuckets = 1'990;  // 1 ms each, 10 ms to 2 s
  static constexpr size_t kBuckets = kFineBuckets + kCoarseBuckets + 1;

  void Run();
  void RunWitness();
  static size_t BucketOf(int64_t lateNs);
  static int64_t LateOfBucket(size_t bucket);
  int64_t Percentile(double share) const;

  const int64_t m_periodNs;
  const int64_t m_gridNs;
  const int64_t m_stallNs;
  const int64_t m_witnesses;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::array<uint64_t, kBuckets> m_histogram{};
  uint64_t m_wakes = 0;
  int64_t m_maxNs = 0;
  uint64_t m_stallCount = 0;
  std::vector<Stall> m_stalls;
  // The witness's, apart: they count only where it watched the reference thread's processor.
  uint64_t m_witnessStallCount = 0;
  std::vector<Stall> m_witnessStalls;
  std::vector<Span> m_held, m_witnessHeld;
  bool m_heldDropped = false, m_witnessHeldDropped = false;
  bool m_witnessRealTime = false;
  int m_witnessProcessor = -1;
  bool m_started = false;
  bool m_realTime = false;
  int m_processor = -1;
  std::thread m_thread;
  std::thread m_witness;
};

}  // namespace demo
