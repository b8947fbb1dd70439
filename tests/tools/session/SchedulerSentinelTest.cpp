#include "tools/session/SchedulerSentinel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace demo {
namespace {

// The histogram's percentiles and the stall list, fed wakes of known lateness: 1 us
// resolution below 10 ms, 1 ms above, the maximum exact, stalls kept with their due times.
TEST(SchedulerSentinelTest, PercentilesAndStallsOfKnownWakes) {
  SchedulerSentinel sentinel(std::chrono::milliseconds(1), false);
  for (int64_t i = 0; i < 1000; ++i) sentinel.Record(i * 1'000'000, i * 1'000);  // 0..999 us
  sentinel.Record(5'000'000'000, 37'400'000);     // a 37.4 ms stall
  sentinel.Record(6'000'000'000, 3'000'000'000);  // past the histogram's last bucket
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_EQ(f.wakes, 1002u);
  EXPECT_EQ(f.p50Ns, 500'000);
  EXPECT_EQ(f.p99Ns, 991'000);
  EXPECT_EQ(f.p999Ns, 37'000'000);  // the 1001st of 1002 wakes, in its 1 ms bucket
  EXPECT_EQ(f.maxNs, 3'000'000'000);
  ASSERT_EQ(f.stallCount, 2u);
  ASSERT_EQ(f.stalls.size(), 2u);
  EXPECT_EQ(f.stalls[0].dueNs, 5'000'000'000);
  EXPECT_EQ(f.stalls[0].lateNs, 37'400'000);
  EXPECT_FALSE(f.realTimePriority);  // no thread ran
}

TEST(SchedulerSentinelTest, KeepsCountingStallsPastTheListsBound) {
  SchedulerSentinel sentinel(std::chrono::milliseconds(1), false);
  for (size_t i = 0; i < SchedulerSentinel::kMaxStalls + 5; ++i) {
    sentinel.Record(int64_t(i) * 10'000'000, SchedulerSentinel::kStallNs);
  }
  sentinel.Record(0, SchedulerSentinel::kStallNs - 1);  // just under: not a stall
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_EQ(f.stallCount, SchedulerSentinel::kMaxStalls + 5);
  EXPECT_EQ(f.stalls.size(), SchedulerSentinel::kMaxStalls);
}

// A sentinel beside short buffers counts stalls from the threshold it is given.
TEST(SchedulerSentinelTest, CountsStallsFromItsThreshold) {
  SchedulerSentinel sentinel(std::chrono::microseconds(1451), false, std::chrono::microseconds(1451));
  sentinel.Record(0, 1'450'999);          // just under
  sentinel.Record(10'000'000, 1'451'000);  // at the threshold
  sentinel.Record(20'000'000, 3'000'000);  // under the default 4 ms, a stall here
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_EQ(f.stallNs, 1'451'000);
  EXPECT_EQ(f.stallCount, 2u);
  ASSERT_EQ(f.stalls.size(), 2u);
  EXPECT_EQ(f.stalls[1].lateNs, 3'000'000);
}

// Beside buffers of any length, the grid's wakes stand for the buffers' own: each period's
// mark is taken at the first grid point at or after it, once, as a buffer switch waits for
// the frame boundary after its buffer's end.
TEST(SchedulerSentinelTest, GridWakesStandForEachPeriodOnce) {
  constexpr int64_t kGrid = 1'000'000;
  const struct {
    int64_t period;
    uint64_t most;  // the most marks one grid point takes
  } cases[] = {{1'451'247, 1}, {5'804'988, 1}, {725'623, 2}, {1'000'000, 1}, {500'000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    const int64_t origin = 7'000'000;  // a whole grid point, as the thread begins at one
    uint64_t taken = 0;
    for (int64_t due = origin + kGrid; due <= origin + 1000 * kGrid; due += kGrid) {
      const uint64_t samples = SchedulerSentinel::SamplesAt(due, origin, c.period, kGrid);
      EXPECT_LE(samples, c.most);
      // A grid point takes a mark exactly when one lies in the frame that ends at it.
      const int64_t firstAfter = origin + ((due - kGrid - origin) / c.period + 1) * c.period;
      EXPECT_EQ(samples != 0, firstAfter <= due) << due;
      taken += samples;
    }
    // Every mark after the origin, up to the last grid point, taken once.
    EXPECT_EQ(taken, uint64_t(1000 * kGrid / c.period));
  }
}

// A wake held by a stall stands for the first period whose switch the stall held: a switch
// waits for the first boundary after its buffer's mark, so a stall that began at a boundary
// no mark waits for held the switch of the next one, which came as late as the wake less
// the boundaries between. A stall over before that boundary held no switch.
TEST(SchedulerSentinelTest, AHeldWakeStandsForTheFirstSwitchItsStallHeld) {
  constexpr int64_t kMs = 1'000'000;
  const struct {
    int64_t period, due, now;
    int64_t at;  // the grid point sampled
    uint64_t samples;
  } cases[] = {
      {1'451'247, 2 * kMs, 2 * kMs + 30'000, 2 * kMs, 1},  // on time, a mark (1.45) before it
      {1'451'247, 1 * kMs, 1 * kMs + 30'000, 1 * kMs, 0},  // on time, no mark in its frame
      {1'451'247, 1 * kMs, 4 * kMs + 500'000, 2 * kMs, 1},  // held past the next boundary
      {1'451'247, 1 * kMs, 1 * kMs + 900'000, 1 * kMs, 0},  // held, but over before it
      {1'451'247, 3 * kMs, 9 * kMs, 3 * kMs, 1},            // held from its own boundary (2.90)
      {5'804'988, 1 * kMs, 7 * kMs, 6 * kMs, 1},            // 256 frames: five boundaries on
      {5'804'988, 1 * kMs, 5 * kMs + 990'000, 1 * kMs, 0},  // the one before it: none
      {725'623, 3 * kMs, 3 * kMs + 10'000, 3 * kMs, 2},     // 32 frames: two marks (2.18, 2.90)
      {725'623, 2 * kMs, 2 * kMs + 10'000, 2 * kMs, 1},     // or one (1.45)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.period << " " << c.due << " " << c.now);
    const SchedulerSentinel::Sample sample = SchedulerSentinel::SampleOf(c.due, c.now, 0, c.period, kMs);
    EXPECT_EQ(sample.samples, c.samples);
    if (c.samples != 0) {
      EXPECT_EQ(sample.atNs, c.at);
    }
  }
  // Its lateness counts from the boundary it stands for; the stall, from its own due time.
  SchedulerSentinel sentinel(std::chrono::microseconds(1451), false, std::chrono::milliseconds(2));
  sentinel.Record(1 * kMs, 3'500'000, 1, 2'500'000);
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_EQ(f.wakes, 1u);
  EXPECT_EQ(f.p50Ns, 2'500'000);
  ASSERT_EQ(f.stalls.size(), 1u);
  EXPECT_EQ(f.stalls[0].lateNs, 3'500'000);
}

// The thread's lateness figures count as the buffer switches beside it are measured past the
// frame boundary each waited for: one figure a buffer, at the first boundary at or after the
// buffer's end; the host takes one switch at a time, and a switch due before the one ahead of
// it came counts from that one, so that a late boundary, a stall above all, counts once
// however many buffers it held. Fed one machine (each boundary 20-60 us late, held for
// milliseconds now and then), the thread on its 1 ms grid and those switches (modelled here,
// one at each buffer's mark) give the same count and the same percentiles: for buffers
// shorter than the grid (two or more end at one boundary), about as long and much longer.
TEST(SchedulerSentinelTest, LatenessFiguresCountAsTheSwitchesBesideIt) {
  constexpr int64_t kGrid = 1'000'000;
  constexpr int64_t kUs = 1'000;
  const struct {
    const char* what;
    int64_t period;
    int64_t stallEvery;  // boundaries from one stall to the next (0: none)
    int64_t stall;       // how long each holds the machine from its boundary on
  } cases[] = {
      {"32 frames at 44.1 kHz, steady", 725'623, 0, 0},
      {"32 frames at 44.1 kHz, held 4.2 ms every 100 ms", 725'623, 100, 4'200 * kUs},
      {"32 frames at 88.2 kHz, held 4.2 ms every 100 ms", 362'811, 100, 4'200 * kUs},
      {"64 frames at 44.1 kHz, held 7.3 ms every 250 ms", 1'451'247, 250, 7'300 * kUs},
      {"256 frames at 44.1 kHz, held 9.3 ms every 200 ms", 5'804'988, 200, 9'300 * kUs},
      {"a period of the grid's, held 4.2 ms every 100 ms", 1'000'000, 100, 4'200 * kUs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t origin = 7'000 * kGrid;
    const int64_t end = origin + 10'000 * kGrid;  // ten seconds of boundaries
    // When a thread that would run at boundary `at` runs: once the stall under way is over, or
    // 20-60 us (whole microseconds, as the histogram keeps them) after it.
    auto runs = [&](int64_t at) {
      const int64_t point = (at - origin) / kGrid;
      if (c.stallEvery != 0 && point >= c.stallEvery / 2) {
        const int64_t stallAt = at - (point - c.stallEvery / 2) % c.stallEvery * kGrid;
        if (at < stallAt + c.stall) return stallAt + c.stall;
      }
      return at + (20 + point * 37 % 5 * 10) * kUs;
    };
    SchedulerSentinel sentinel(std::chrono::nanoseconds(c.period), false,
                               std::chrono::milliseconds(4), std::chrono::nanoseconds(kGrid));
    for (int64_t due = origin + kGrid; due <= end;) due = sentinel.Woke(origin, due, runs(due));
    const SchedulerSentinel::Figures f = sentinel.Get();

    std::vector<int64_t> switches;  // each one's lateness past its boundary
    int64_t ahead = 0;              // when the switch ahead of it came
    for (int64_t mark = origin + c.period; mark <= end; mark += c.period) {
      const int64_t boundary = (mark + kGrid - 1) / kGrid * kGrid;
      if (boundary > end) break;
      const int64_t at = std::max(runs(boundary), ahead);
      switches.push_back(at - std::max(boundary, ahead));
      ahead = at;
    }
    std::sort(switches.begin(), switches.end());
    // The sentinel's rank: the share of the count, rounded, at least the first.
    auto percentile = [&switches](double share) {
      const size_t rank = std::max<size_t>(size_t(double(switches.size()) * share + 0.5), 1);
      return switches[rank - 1];
    };
    EXPECT_EQ(f.wakes, switches.size());
    EXPECT_EQ(f.p50Ns, percentile(0.5));
    EXPECT_EQ(f.p99Ns, percentile(0.99));
    EXPECT_EQ(f.p999Ns, percentile(0.999));
    // Every stall is witnessed once, where it began.
    EXPECT_EQ(f.stallCount, uint64_t(c.stallEvery == 0 ? 0 : 10'000 / c.stallEvery));
    for (const SchedulerSentinel::Stall& stall : f.stalls) EXPECT_EQ(stall.lateNs, c.stall);
  }
}

// A processor that froze just after the reference thread's wake at a boundary held every
// thread due in the freeze, the driver's tick thread due at that same boundary first, while
// the reference thread saw it only from its next due time on: up to a whole frame of it
// missed, and a freeze that held the tick thread a stall threshold could pass as no stall.
// The witness between the boundaries sees it from a quarter frame on; a stall both saw counts
// once, and the lateness figures stay the reference thread's alone.
TEST(SchedulerSentinelTest, TheWitnessSeesAFreezeThatBeganAfterTheReferenceThreadsWake) {
  constexpr int64_t kGrid = 1'000'000;
  constexpr int64_t kUs = 1'000;
  constexpr int64_t kFrozenAt = 10 * kGrid + 20 * kUs;  // 10 us after the boundary's wake
  const struct {
    int64_t freeze;
    int witnesses;
    int64_t stallDue, stallLate;  // the one stall seen (0: none)
  } cases[] = {
      {2'300 * kUs, 1, 0, 0},  // 1.32 ms late at the next boundary: under the threshold
      {2'300 * kUs, 4, 10 * kGrid + 250 * kUs, 2'070 * kUs},
      {1'800 * kUs, 4, 10 * kGrid + 250 * kUs, 1'570 * kUs},
      {1'600 * kUs, 4, 0, 0},  // within a quarter frame of the threshold: still unseen
      {1'800 * kUs, 2, 0, 0},  // a witness at the half frame: 1.32 ms late
      {4'000 * kUs, 1, 11 * kGrid, 3'020 * kUs},  // long enough for the boundaries alone
      {4'000 * kUs, 4, 10 * kGrid + 250 * kUs, 3'770 * kUs},  // both saw it: merged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freeze << " " << c.witnesses);
    auto runs = [&](int64_t at) {
      return at >= kFrozenAt && at < kFrozenAt + c.freeze ? kFrozenAt + c.freeze : at + 10 * kUs;
    };
    // Stalls from 1.451 ms, as at 64 frames, beside buffers of 32, 64 and 256 frames.
    for (const int64_t period : {725'623, 1'451'247, 5'804'988}) {
      SCOPED_TRACE(period);
      const auto threshold = std::chrono::microseconds(1451);
      SchedulerSentinel witnessed(std::chrono::nanoseconds(period), false, threshold,
                                  std::chrono::nanoseconds(kGrid), c.witnesses);
      SchedulerSentinel alone(std::chrono::nanoseconds(period), false, threshold,
                              std::chrono::nanoseconds(kGrid), 1);
      for (SchedulerSentinel* sentinel : {&witnessed, &alone}) {
        for (int64_t due = kGrid; due <= 30 * kGrid;) due = sentinel->Woke(0, due, runs(due));
      }
      if (c.witnesses > 1) {
        for (int64_t due = witnessed.Witnessed(0, 0, 0); due <= 30 * kGrid;) {
          due = witnessed.Witnessed(0, due, runs(due));
        }
      }
      const SchedulerSentinel::Figures f = witnessed.Get();
      ASSERT_EQ(f.stallCount, c.stallLate == 0 ? 0u : 1u);
      ASSERT_EQ(f.stalls.size(), f.stallCount);
      if (c.stallLate != 0) {
        EXPECT_EQ(f.stalls[0].dueNs, c.stallDue);
        EXPECT_EQ(f.stalls[0].lateNs, c.stallLate);
      }
      const SchedulerSentinel::Figures a = alone.Get();
      EXPECT_EQ(f.wakes, a.wakes);
      EXPECT_EQ(f.p50Ns, a.p50Ns);
      EXPECT_EQ(f.p99Ns, a.p99Ns);
      EXPECT_EQ(f.p999Ns, a.p999Ns);
      EXPECT_EQ(f.maxNs, a.maxNs);
    }
  }
}

// The witness wakes at whole fractions of the frame between the boundaries, rounded down to
// the nanosecond, never at a boundary (the reference thread's), each time at the first such
// point after it woke.
TEST(SchedulerSentinelTest, TheWitnessSleepsUntilTheFirstPointBetweenTheBoundariesAfterIt) {
  constexpr int64_t kGrid = 1'000'000;
  const struct {
    int64_t grid;
    int witnesses;
    int64_t due, woke, next;
  } cases[] = {
      {kGrid, 4, 0, 0, 250'000},            // the first after the grid's origin
      {kGrid, 4, 990'000, 990'000, 1'250'000},  // a thread begun late in the interval
      {kGrid, 4, 3 * kGrid + 250'000, 3 * kGrid + 250'010, 3 * kGrid + 500'000},
      {kGrid, 4, 3 * kGrid + 750'000, 3 * kGrid + 750'010, 4 * kGrid + 250'000},  // past one
      {kGrid, 4, 3 * kGrid + 750'000, 4 * kGrid, 4 * kGrid + 250'000},  // woke on a boundary
      {kGrid, 4, 3 * kGrid + 250'000, 5 * kGrid + 600'000, 5 * kGrid + 750'000},  // held
      {kGrid, 3, 3 * kGrid + 333'333, 3 * kGrid + 333'333, 3 * kGrid + 666'666},
      {kGrid, 3, 3 * kGrid + 666'666, 3 * kGrid + 999'999, 4 * kGrid + 333'333},
      {7, 100, 71, 71, 72},  // one a nanosecond at most
      {7, 100, 76, 76, 78},
      {kGrid, 1, 3 * kGrid, 3 * kGrid, INT64_MAX},  // no points between: never
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.grid << " " << c.witnesses << " " << c.woke);
    SchedulerSentinel sentinel(std::chrono::nanoseconds(c.grid), false,
                               std::chrono::nanoseconds(SchedulerSentinel::kStallNs),
                               std::chrono::nanoseconds(c.grid), c.witnesses);
    EXPECT_EQ(sentinel.Witnessed(0, c.due, c.woke), c.next);
  }
}

// The stalls of both threads come in time order, those that overlap as one (the processor
// was not theirs from the earlier due time to the later end), and count that way.
TEST(SchedulerSentinelTest, StallsBothThreadsSawCountOnce) {
  constexpr int64_t kMs = 1'000'000;
  SchedulerSentinel sentinel(std::chrono::milliseconds(1), false, std::chrono::milliseconds(2),
                             std::chrono::milliseconds(1), 4);
  (void)sentinel.Witnessed(0, 10 * kMs + kMs / 4, 13 * kMs);  // 2.75 ms from 10.25
  sentinel.Record(11 * kMs, 2 * kMs);                          // 11 to 13: the same one
  sentinel.Record(20 * kMs, 3 * kMs);                          // 20 to 23
  (void)sentinel.Witnessed(0, 22 * kMs + kMs / 2, 25 * kMs);   // 22.5 to 25: overlaps it
  (void)sentinel.Witnessed(0, 5 * kMs + kMs / 4, 8 * kMs);     // earlier, alone
  sentinel.Record(30 * kMs, 2 * kMs);                          // 30 to 32
  (void)sentinel.Witnessed(0, 32 * kMs, 34 * kMs + kMs / 4);   // from its end on: one
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_TRUE(f.witnessed);
  EXPECT_EQ(f.stallCount, 4u);
  ASSERT_EQ(f.stalls.size(), 4u);
  EXPECT_EQ(f.stalls[0].dueNs, 5 * kMs + kMs / 4);
  EXPECT_EQ(f.stalls[1].dueNs, 10 * kMs + kMs / 4);
  EXPECT_EQ(f.stalls[1].lateNs, 2 * kMs + 3 * kMs / 4);
  EXPECT_EQ(f.stalls[2].dueNs, 20 * kMs);
  EXPECT_EQ(f.stalls[2].lateNs, 5 * kMs);
  EXPECT_EQ(f.stalls[3].lateNs, 4 * kMs + kMs / 4);
  EXPECT_EQ(f.wakes, 3u);  // the reference thread's wakes alone
}

// Each thread keeps its first stalls. Up to the end of the last one a full list kept, both
// lists are whole and a stall both saw counts once; past it the count goes on with the larger
// of the two threads' counts there. The list holds every stall either kept.
TEST(SchedulerSentinelTest, BothThreadsListsBoundTheCount) {
  constexpr int64_t kMs = 1'000'000;
  constexpr uint64_t kMax = SchedulerSentinel::kMaxStalls;
  using Stall = SchedulerSentinel::Stall;
  struct Seen {
    int64_t from, every, late;  // ms
    uint64_t count;             // how many the thread saw (it keeps the first kMax)
  };
  const struct {
    const char* what;
    Seen reference, witness;
    uint64_t count, listed;
    int64_t firstLate;  // ms (0: not checked)
  } cases[] = {
      {"both saw every one, both lists full", {0, 10, 4, kMax + 5}, {1, 10, 4, kMax + 5}, kMax + 5,
       kMax, 0},
      {"the reference's list full, the witness saw the rest",
       {0, 10, 4, kMax + 5}, {int64_t(kMax) * 10 + 1, 10, 4, 10}, kMax + 10, kMax + 10, 0},
      {"the witness's list full first", {0, 10, 4, kMax + 5}, {1, 5, 2, 2 * kMax}, 2 * kMax,
       kMax / 2 * 3, 0},
      {"each its own, neither list full", {0, 10, 4, kMax}, {5, 10, 4, kMax}, 2 * kMax, 2 * kMax,
       0},
      {"one inside the other", {10, 100, 10, 1}, {12, 100, 3, 1}, 1, 1, 10},
      {"the witness saw none", {0, 10, 4, kMax + 5}, {0, 10, 4, 0}, kMax + 5, kMax, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto kept = [&](const Seen& seen) {
      std::vector<Stall> list;
      for (uint64_t i = 0; i < std::min(seen.count, kMax); ++i) {
        list.push_back({(seen.from + int64_t(i) * seen.every) * kMs, seen.late * kMs});
      }
      return list;
    };
    uint64_t count = 0;
    const std::vector<Stall> merged = SchedulerSentinel::MergeStalls(
        kept(c.reference), c.reference.count, kept(c.witness), c.witness.count, &count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(merged.size(), c.listed);
    EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end(),
                               [](const Stall& a, const Stall& b) { return a.dueNs < b.dueNs; }));
    if (c.firstLate != 0) {
      EXPECT_EQ(merged[0].lateNs, c.firstLate * kMs);
    }
  }
}

// The witness's stalls are the processor's only where it was at the reference rank on the
// reference thread's processor.
TEST(SchedulerSentinelTest, TheWitnessJoinsOnlyOnTheReferenceThreadsProcessor) {
  const struct {
    bool started, witnessRealTime;
    int witnessProcessor, processor;
    bool joins;
  } cases[] = {
      {true, true, 7, 7, true},
      {true, true, 5, 7, false},    // kept elsewhere
      {true, true, -1, -1, false},  // neither kept (a sanitizer build): may be elsewhere
      {true, false, -1, 7, false},  // refused the rank: it did not watch
      {true, true, 7, -1, false},   // the reference thread not kept
      {false, false, -1, -1, true},  // no thread ran: a test fed both
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SchedulerSentinel::WitnessJoins(c.started, c.witnessRealTime, c.witnessProcessor,
                                              c.processor),
              c.joins)
        << c.started << c.witnessRealTime << c.witnessProcessor << c.processor;
  }
}

// The reference thread wakes on the steady clock's whole grid points (the bus's frame
// boundaries at a 1 ms grid), whenever it was started and whatever its period: off the grid it
// would see a stall only from its own due time, after the tick thread it stands beside had met
// it. The witness wakes at the points between.
TEST(SchedulerSentinelTest, WakesOnTheClocksWholeGridPointsAndTheWitnessBetween) {
  constexpr int64_t kGrid = 1'000'000;
  for (const int witnesses : {1, SchedulerSentinel::kWitnessesPerGrid}) {
    SCOPED_TRACE(witnesses);
    const int64_t step = kGrid / witnesses;
    // Every wake a stall (1 ns), so that each is kept with its due time (merged with the other
    // thread's where both were held at once: from the earlier due time).
    SchedulerSentinel sentinel(std::chrono::microseconds(1451), true, std::chrono::nanoseconds(1),
                               std::chrono::nanoseconds(kGrid), witnesses);
    // Until eight stalls and, where the witness watches (at the reference rank, which a process
    // may be refused), one of its own between the grid points.
    auto enough = [&] {
      const SchedulerSentinel::Figures f = sentinel.Get();
      const bool between = std::any_of(f.stalls.begin(), f.stalls.end(),
                                       [](const auto& stall) { return stall.dueNs % kGrid != 0; });
      return f.stalls.size() >= 8 && (between || !f.witnessed);
    };
    for (int i = 0; i < 5000 && !enough(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sentinel.Stop();
    EXPECT_TRUE(enough());
    // Kept to the processor at the rank, the witness watched beside it.
    const SchedulerSentinel::Figures f = sentinel.Get();
    EXPECT_EQ(f.witnessed, witnesses > 1 && f.realTimePriority && f.processor >= 0);
    // Where the witness's stalls were left out, the reference thread's alone, on the grid.
    for (const SchedulerSentinel::Stall& stall : f.stalls) {
      EXPECT_EQ(stall.dueNs % (f.witnessed ? step : kGrid), 0) << stall.dueNs;
    }
  }
}

// A wake done more than twice the allowance after its due time is held from its due time plus
// the allowance to then, whatever its lateness: the spans of both threads join where they
// overlap, the witness's only where it watched beside the reference thread.
TEST(SchedulerSentinelTest, HeldSpansOfBothThreadsJoinWhereTheyOverlap) {
  constexpr int64_t kUs = 1'000;
  constexpr int64_t kAllowanceUs = SchedulerSentinel::kHeldAllowanceNs / kUs;
  static_assert(kAllowanceUs == 100, "the cases below are written for 0.1 ms");
  using Span = SchedulerSentinel::Span;
  struct Wake {
    bool witness;
    int64_t dueUs, doneUs;
  };
  const struct {
    const char* what;
    int witnesses;
    std::vector<Wake> wakes;
    std::vector<Span> held;  // us
  } cases[] = {
      {"a wake done within twice the allowance is its own", 4, {{false, 0, 200}}, {}},
      {"one done later is held past the allowance", 4, {{false, 0, 201}}, {{100, 101}}},
      // The witness, due after the reference thread, was held behind it until after the
      // reference thread's next due time.
      {"a chain across both threads",
       4,
       {{false, 1000, 1970}, {true, 1250, 2110}, {false, 2000, 2960}},
       {{1100, 1860}}},
      {"apart where the processor came back between",
       4,
       {{false, 1000, 1970}, {true, 2250, 2970}},
       {{1100, 870}, {2350, 620}}},
      // The witness's list holds the earlier span: joined in the order of the lists, the two
      // would run together.
      {"the witness's earlier",
       4,
       {{true, 250, 970}, {false, 1000, 1970}},
       {{350, 620}, {1100, 870}}},
      {"no witness: its spans are left out",
       1,
       {{false, 1000, 1970}, {true, 1250, 2110}, {false, 2000, 2960}},
       {{1100, 870}, {2100, 860}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerSentinel sentinel(std::chrono::milliseconds(1), false, std::chrono::microseconds(1451),
                               std::chrono::milliseconds(1), c.witnesses);
    for (const Wake& wake : c.wakes) {
      sentinel.Held(wake.witness, wake.dueUs * kUs, wake.doneUs * kUs);
    }
    const SchedulerSentinel::Figures f = sentinel.Get();
    ASSERT_EQ(f.held.size(), c.held.size());
    for (size_t i = 0; i < c.held.size(); ++i) {
      EXPECT_EQ(f.held[i].fromNs, c.held[i].fromNs * kUs);
      EXPECT_EQ(f.held[i].lengthNs, c.held[i].lengthNs * kUs);
    }
    EXPECT_EQ(f.heldWholeUntilNs, INT64_MAX);
    EXPECT_EQ(f.stallCount, 0u);  // held spans are no stalls of their own
  }
}

// Each thread keeps its first kMaxHeld spans; the list is whole up to where the last one a
// full list kept began, the earlier of the two where both filled.
TEST(SchedulerSentinelTest, HeldSpansAreWholeUpToWhereAFullListStopped) {
  constexpr int64_t kMs = 1'000'000;
  constexpr size_t kMax = SchedulerSentinel::kMaxHeld;
  constexpr int64_t kAllowance = SchedulerSentinel::kHeldAllowanceNs;
  // The reference thread held at every ms, the witness at every half ms from a quarter on;
  // each wake done three allowances after its due time (0.2 ms held), none joining another.
  auto referenceDue = [](size_t i) { return int64_t(i) * kMs; };
  auto witnessDue = [](size_t i) { return int64_t(i) * kMs / 2 + kMs / 4; };
  const struct {
    const char* what;
    size_t reference, witness;  // wakes held
    int64_t wholeUntilNs;
  } cases[] = {
      {"neither full", kMax, 10, INT64_MAX},
      {"the reference thread's full", kMax + 1, 10, referenceDue(kMax - 1) + kAllowance},
      {"both full, the witness's first", kMax + 1, kMax + 1, witnessDue(kMax - 1) + kAllowance},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerSentinel sentinel(std::chrono::milliseconds(1), false);
    for (size_t i = 0; i < c.reference; ++i) {
      sentinel.Held(false, referenceDue(i), referenceDue(i) + 3 * kAllowance);
    }
    for (size_t i = 0; i < c.witness; ++i) {
      sentinel.Held(true, witnessDue(i), witnessDue(i) + 3 * kAllowance);
    }
    const SchedulerSentinel::Figures f = sentinel.Get();
    EXPECT_EQ(f.held.size(), std::min(c.reference, kMax) + std::min(c.witness, kMax));
    EXPECT_EQ(f.heldWholeUntilNs, c.wholeUntilNs);
  }
}

}  // namespace
}  // namespace demo
