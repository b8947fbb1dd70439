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
    int64_t stall;       // how long each holds the machine
    int64_t from = 0;    // from how long after its boundary
  } cases[] = {
      {"32 frames at 44.1 kHz, steady", 725'623, 0, 0},
      {"32 frames at 44.1 kHz, held 4.2 ms every 100 ms", 725'623, 100, 4'200 * kUs},
      {"32 frames at 44.1 kHz, held 4.2 ms from 0.1 ms past", 725'623, 100, 4'200 * kUs, 100 * kUs},
      {"32 frames at 88.2 kHz, held 4.2 ms every 100 ms", 362'811, 100, 4'200 * kUs},
      {"64 frames at 44.1 kHz, held 7.3 ms every 250 ms", 1'451'247, 250, 7'300 * kUs},
      {"64 frames at 44.1 kHz, held 7.3 ms from 0.4 ms past", 1'451'247, 250, 7'300 * kUs, 400 * kUs},
      {"256 frames at 44.1 kHz, held 9.3 ms every 200 ms", 5'804'988, 200, 9'300 * kUs},
      {"256 frames at 44.1 kHz, held 9.3 ms from 0.6 ms past", 5'804'988, 200, 9'300 * kUs, 600 * kUs},
      {"a period of the grid's, held 4.2 ms every 100 ms", 1'000'000, 100, 4'200 * kUs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t origin = 7'000 * kGrid;
    const int64_t end = origin + 10'000 * kGrid;  // ten seconds of boundaries
    // When a thread due at `at` (a boundary, or a witness point between) runs: once the stall
    // under way is over, or 20-60 us (whole microseconds, as the histogram keeps them) after it.
    auto runs = [&](int64_t at) {
      const int64_t point = (at - origin) / kGrid;
      const int64_t firstStall = origin + c.stallEvery / 2 * kGrid + c.from;
      if (c.stallEvery != 0 && at >= firstStall) {
        const int64_t every = c.stallEvery * kGrid;
        const int64_t stallAt = firstStall + (at - firstStall) / every * every;
        if (at < stallAt + c.stall) return stallAt + c.stall;
      }
      return at + (20 + point * 37 % 5 * 10) * kUs;
    };
    SchedulerSentinel sentinel(std::chrono::nanoseconds(c.period), false,
                               std::chrono::milliseconds(4), std::chrono::nanoseconds(kGrid), 4);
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
    // Every stall is witnessed once, from the first wake after it began (a quarter of the grid
    // or less after); the wakes between the boundaries change none of the figures.
    EXPECT_EQ(f.stallCount, uint64_t(c.stallEvery == 0 ? 0 : 10'000 / c.stallEvery));
    const int64_t unseen = (c.from + kGrid / 4 - 1) / (kGrid / 4) * (kGrid / 4) - c.from;
    for (const SchedulerSentinel::Stall& stall : f.stalls) EXPECT_EQ(stall.lateNs, c.stall - unseen);
  }
}

// A processor that froze just after the thread's wake at a boundary held every thread due in
// the freeze, the driver's tick thread due at that same boundary first, while the thread saw
// it only from its next due time on. Woken only at the boundaries, it missed up to a whole
// frame of the freeze, and a freeze that cost the driver more than its queued requests
// could pass as no stall; the wakes between see it from a quarter frame on. The lateness
// figures stay the boundaries' own.
TEST(SchedulerSentinelTest, WakesBetweenTheBoundariesSeeAFreezeThatBeganAfterAWake) {
  constexpr int64_t kGrid = 1'000'000;
  constexpr int64_t kUs = 1'000;
  constexpr int64_t kFrozenAt = 10 * kGrid + 20 * kUs;  // 10 us after the thread's wake
  const struct {
    int64_t freeze;
    int witnesses;
    int64_t stallDue, stallLate;  // the stall seen (0: none)
  } cases[] = {
      {2'300 * kUs, 1, 0, 0},  // 1.32 ms late at the next boundary: under the threshold
      {2'300 * kUs, 4, 10 * kGrid + 250 * kUs, 2'070 * kUs},
      {1'800 * kUs, 1, 0, 0},
      {1'800 * kUs, 4, 10 * kGrid + 250 * kUs, 1'570 * kUs},
      {1'600 * kUs, 4, 0, 0},  // within a quarter frame of the threshold: still unseen
      {4'000 * kUs, 1, 11 * kGrid, 3'020 * kUs},  // long enough to be seen either way
      {4'000 * kUs, 4, 10 * kGrid + 250 * kUs, 3'770 * kUs},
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
      SchedulerSentinel boundaries(std::chrono::nanoseconds(period), false, threshold,
                                   std::chrono::nanoseconds(kGrid), 1);
      for (SchedulerSentinel* sentinel : {&witnessed, &boundaries}) {
        for (int64_t due = kGrid; due <= 30 * kGrid;) due = sentinel->Woke(0, due, runs(due));
      }
      const SchedulerSentinel::Figures f = witnessed.Get();
      ASSERT_EQ(f.stallCount, c.stallLate == 0 ? 0u : 1u);
      if (c.stallLate != 0) {
        EXPECT_EQ(f.stalls[0].dueNs, c.stallDue);
        EXPECT_EQ(f.stalls[0].lateNs, c.stallLate);
      }
      const SchedulerSentinel::Figures b = boundaries.Get();
      EXPECT_EQ(f.wakes, b.wakes);
      EXPECT_EQ(f.p50Ns, b.p50Ns);
      EXPECT_EQ(f.p99Ns, b.p99Ns);
      EXPECT_EQ(f.p999Ns, b.p999Ns);
      EXPECT_EQ(f.maxNs, b.maxNs);
      EXPECT_GT(f.maxNs, 0);
    }
  }
}

// The points between the boundaries lie at whole fractions of the frame, rounded down to the
// nanosecond, whatever the count; each wake sleeps until the first after it woke.
TEST(SchedulerSentinelTest, EachWakeSleepsUntilTheFirstPointAfterIt) {
  constexpr int64_t kGrid = 1'000'000;
  const struct {
    int64_t grid;
    int witnesses;
    int64_t due, woke, next;
  } cases[] = {
      {kGrid, 4, 3 * kGrid, 3 * kGrid + 10, 3 * kGrid + 250'000},
      {kGrid, 4, 3 * kGrid + 750'000, 4 * kGrid, 4 * kGrid + 250'000},  // woke on a boundary
      {kGrid, 4, 3 * kGrid, 5 * kGrid + 600'000, 5 * kGrid + 750'000},  // held past two
      {kGrid, 3, 3 * kGrid + 333'333, 3 * kGrid + 333'333, 3 * kGrid + 666'666},
      {kGrid, 3, 3 * kGrid + 666'666, 3 * kGrid + 999'999, 4 * kGrid},
      {kGrid, 0, 3 * kGrid, 3 * kGrid + 10, 4 * kGrid},  // none between
      {7, 100, 70, 70, 71},                              // one a nanosecond at most
      {kGrid, 4, 3 * kGrid, 3 * kGrid - 5, 3 * kGrid + 250'000},  // a clock read early
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.grid << " " << c.witnesses << " " << c.woke);
    SchedulerSentinel sentinel(std::chrono::nanoseconds(c.grid), false,
                               std::chrono::nanoseconds(SchedulerSentinel::kStallNs),
                               std::chrono::nanoseconds(c.grid), c.witnesses);
    EXPECT_EQ(sentinel.Woke(0, c.due, c.woke), c.next);
  }
  // The early read takes its boundary's mark all the same.
  SchedulerSentinel sentinel(std::chrono::nanoseconds(kGrid), false);
  (void)sentinel.Woke(0, 3 * kGrid, 3 * kGrid - 5);
  EXPECT_EQ(sentinel.Get().wakes, 1u);
}

// The thread wakes on the steady clock's whole grid points (the bus's frame boundaries at a
// 1 ms grid) and at the points between, whenever it was started and whatever its period: a
// witness off the grid sees a stall only from its own due time, after the tick thread it
// stands beside had met it.
TEST(SchedulerSentinelTest, WakesOnTheClocksWholeGridPointsAndThePointsBetween) {
  constexpr int64_t kGrid = 1'000'000;
  // Every wake a stall (1 ns), so that each is kept with its due time.
  SchedulerSentinel sentinel(std::chrono::microseconds(1451), true, std::chrono::nanoseconds(1),
                             std::chrono::nanoseconds(kGrid));
  for (int i = 0; i < 5000 && sentinel.Get().stalls.size() < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sentinel.Stop();
  const SchedulerSentinel::Figures f = sentinel.Get();
  ASSERT_GE(f.stalls.size(), 8u);
  bool onGrid = false, between = false;
  for (const SchedulerSentinel::Stall& stall : f.stalls) {
    EXPECT_EQ(stall.dueNs % (kGrid / SchedulerSentinel::kWitnessesPerGrid), 0) << stall.dueNs;
    (stall.dueNs % kGrid == 0 ? onGrid : between) = true;
  }
  EXPECT_TRUE(onGrid);
  EXPECT_TRUE(between);
}

}  // namespace
}  // namespace demo
