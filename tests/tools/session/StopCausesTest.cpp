#include "tools/session/StopCauses.h"

#include <gtest/gtest.h>

#include <memory>

namespace demo {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kBufferNs = 10 * kMs;  // the capture client's 441 frames at 44.1 kHz
constexpr int64_t kNoDue = Stop::kUnknown;

// One stop whose last delivery came at 1 s of executive time, beside one stall of the bare
// thread and one of the executive's threads (each given as begin and end in ms from that
// delivery; an empty one when `none`).
struct Case {
  const char* what;
  bool machineStall;
  int64_t machineBeginMs, machineEndMs;
  bool hostStall;
  int64_t hostBeginMs, hostEndMs;
  StopCauses expected;
  int64_t stallMs = 4;  // the sentinel's stall threshold
  // When the frames that went missing were due to be written (ms from the delivery), for a
  // client that hears its own output come back; kNoDue: only the stop's delivery is known.
  int64_t dueMs = kNoDue;
  // A DPC routine of the driver's own that ran long: begin, end and processor time (ms).
  int64_t routineBeginMs = 0, routineEndMs = 0, routineCpuMs = 0;
  // How late the stop's last delivery came (ms), as the stream's timeline measures it.
  int64_t lastLateMs = 0;
  // The sentinel had its reference rank, above the driver's threads...
  bool sentinelAbove = false;
  // ...but not on their processor (a sanitizer build, a refused affinity, a daemon elsewhere).
  bool sentinelElsewhere = false;
};

StopCauses Explain(const Case& c) {
  const int64_t lastNs = 1000 * kMs;
  StreamTimeline::Figures stream;
  stream.firstDue100ns = 2'000'000;  // 0.2 s
  stream.outages.push_back(
      {lastNs / 100 - stream.firstDue100ns, 50 * kMs / 100, c.lastLateMs * kMs / 100});
  // The sentinel's clock runs 3 s behind the executive's.
  const int64_t offsetNs = 3000 * kMs;
  SchedulerSentinel::Figures machine;
  machine.stallNs = c.stallMs * kMs;
  machine.realTimePriority = c.sentinelAbove;
  machine.onRanksProcessor = c.sentinelAbove && !c.sentinelElsewhere;
  if (c.machineStall) {
    machine.stalls.push_back({lastNs + c.machineBeginMs * kMs - offsetNs,
                              (c.machineEndMs - c.machineBeginMs) * kMs});
  }
  auto executive = std::make_unique<kernel::ExecutiveStats>();  // 80 KB: not on the stack
  auto at = [lastNs](int64_t ms) { return uint64_t((lastNs + ms * kMs) / 100); };
  if (c.hostStall) {
    executive->stallRecords[0] = {at(c.hostBeginMs), at(c.hostEndMs)};
    executive->stallRecordsKept = 1;
  }
  if (c.routineCpuMs != 0) {
    executive->longRoutineRecords[0] = {at(c.routineBeginMs), at(c.routineEndMs),
                                        uint64_t(c.routineCpuMs * kMs / 100)};
    executive->longRoutineRecordsKept = executive->longRoutines = 1;
  }
  if (c.dueMs == kNoDue) return ExplainStops(stream, machine, offsetNs, *executive, kBufferNs);
  return ExplainStopsAfter({{lastNs, lastNs + c.dueMs * kMs}}, machine, offsetNs, *executive,
                           kBufferNs);
}

void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  const StopCauses causes = Explain(c);
  EXPECT_EQ(causes.machine, c.expected.machine);
  EXPECT_EQ(causes.host, c.expected.host);
  EXPECT_EQ(causes.unexplained, c.expected.unexplained);
}

TEST(StopCausesTest, AStopIsPutDownToAStallNearItsLastDeliveryOrToTheDriver) {
  const Case cases[] = {
      {"whole machine, under way at the delivery", true, -5, 40, true, -5, 40, {1, 0, 0}},
      {"whole machine, begins as the next buffer is due", true, 10, 60, false, 0, 0, {1, 0, 0}},
      // The next delivery was due 10 ms on; one 4 ms later than that was a stall itself.
      {"driver's threads alone, begins 13.9 ms on", false, 0, 0, true, 13, 90, {0, 1, 0}},
      {"begins after the next delivery was already late", true, 15, 60, true, 15, 60, {0, 0, 1}},
      {"ended before the delivery", true, -40, -1, true, -40, -1, {0, 0, 1}},
      {"no stall at all", false, 0, 0, false, 0, 0, {0, 0, 1}},
      // Short buffers count stalls from 1 ms: the next delivery was late from 11 ms on.
      {"1 ms threshold, begins 10 ms on", false, 0, 0, true, 10, 20, {0, 1, 0}, 1},
      {"1 ms threshold, begins 12 ms on", false, 0, 0, true, 12, 20, {0, 0, 1}, 1},
      // A host of several sizes has the executive count from the shortest one's buffer, while
      // this run's bare thread counts from 4 ms: a 2 ms delay of the driver's threads, which
      // the bare thread would not have called a stall either, explains nothing here.
      {"shorter than the run's threshold", false, 0, 0, true, -1, 1, {0, 0, 1}},
      // A client that hears its own output come back: a stall of a buffer or more that ended
      // before the last delivery explains the stop if it overlapped the buffer's time from
      // when the missing frames were due to be written (a streaming thread woken late, the
      // block it did not write heard a round trip later).
      {"driver's threads alone, ended 1 ms before", false, 0, 0, true, -12, -1, {0, 1, 0}, 1, -3},
      // A stall shorter than a buffer, over before the delivery, cost the client nothing.
      {"ended 1 ms before, shorter than a buffer", true, -5, -1, true, -5, -1, {0, 0, 1}, 1, -3},
      {"whole machine, ended 6 ms before", true, -20, -6, true, -20, -6, {1, 0, 0}, 1, -7},
      {"ended 8 ms before, before the frames were due", true, -20, -8, true, -20, -8, {0, 0, 1}, 1, -7},
      {"begins 12 ms on, the frames' time changes nothing", false, 0, 0, true, 12, 20, {0, 0, 1}, 1, -7},
      // Any stall of a buffer within the round trip (here 30 ms) before the delivery explained
      // the stop, whatever frames it touched: one later than the missing frames' buffer, or
      // earlier, touched others.
      {"ended 1 ms before, the frames due 30 ms before", true, -12, -1, true, -12, -1, {0, 0, 1}, 1, -30},
      {"ended 3 ms before the frames were due", true, -45, -33, true, -45, -33, {0, 0, 1}, 1, -30},
      {"overlaps the missing frames' buffer", false, 0, 0, true, -45, -25, {0, 1, 0}, 1, -30},
      // A delivery the stall held came as the processor came back, just after the stall: a
      // stall under way from when that delivery was due explains the stop after it, one over
      // before then does not.
      {"whole machine, held the last delivery 4 ms", true, -5, -1, true, -5, -1, {1, 0, 0}, 4, kNoDue, 0, 0, 0, 4},
      {"driver's threads alone, held it 4 ms", false, 0, 0, true, -5, -1, {0, 1, 0}, 4, kNoDue, 0, 0, 0, 4},
      {"over before the held delivery was due", true, -12, -6, true, -12, -6, {0, 0, 1}, 4, kNoDue, 0, 0, 0, 4},
      // The delivery came more than a threshold after the stall ended: something held it after
      // the processor came back (a delivery that late is a stall itself), however late it was.
      {"late 6 ms, over 3 ms before it came", true, -10, -3, true, -10, -3, {1, 0, 0}, 4, kNoDue, 0, 0, 0, 6},
      {"late 6 ms, over 5 ms before it came", true, -10, -5, true, -10, -5, {0, 0, 1}, 4, kNoDue, 0, 0, 0, 6},
      {"late 12 ms, held until it came", true, -14, -1, true, -14, -1, {1, 0, 0}, 4, kNoDue, 0, 0, 0, 12},
      {"late 12 ms, over 11 ms before it came", true, -15, -11, true, -15, -11, {0, 0, 1}, 4, kNoDue, 0, 0, 0, 12},
      // The next delivery was due a buffer after the late one was due, not after it came: 6 ms
      // late, the next was due 4 ms on and was a stall itself from 8 ms on.
      {"late 6 ms, begins 7 ms on", true, 7, 60, true, 7, 60, {1, 0, 0}, 4, kNoDue, 0, 0, 0, 6},
      {"late 6 ms, begins after the next delivery was late", true, 9, 60, true, 9, 60, {0, 0, 1}, 4, kNoDue, 0, 0, 0, 6},
      {"late 12 ms, more than a buffer, begins 3 ms on", true, 3, 60, true, 3, 60, {0, 0, 1}, 4, kNoDue, 0, 0, 0, 12},
  };
  for (const Case& c : cases) Check(c);
}

// A delay the driver's own routine made (a DPC of its own that ran 45 ms held the tick thread,
// whose late wake the executive recorded as a stall) is the driver's, not the machine's: the
// part of a stall not spent in such routines must reach the threshold on its own. Before,
// each of the routine's cases was put down to the driver's threads kept waiting, or to the
// machine.
TEST(StopCausesTest, AStallTheDriversOwnRoutineMadeExplainsNothing) {
  const Case cases[] = {
      {"no routine of its own", false, 0, 0, true, -5, 40, {0, 1, 0}},
      {"a routine ran through it", false, 0, 0, true, -5, 40, {0, 0, 1}, 4, kNoDue, -6, 41, 47},
      // The bare thread held up on the routine's processor too, at an ordinary priority.
      {"a routine ran through the bare thread's stall", true, -5, 40, false, 0, 0, {0, 0, 1}, 4,
       kNoDue, -6, 41, 47},
      // Above the driver's threads no routine of theirs holds it: the routine's processor
      // time over its stall was the machine's, counted on the routine's thread clock.
      {"a routine ran through the stall of a bare thread above it", true, -5, 40, true, -5, 40,
       {1, 0, 0}, 4, kNoDue, -6, 41, 47, 0, true},
      {"that routine still clears the driver's threads' own", false, 0, 0, true, -5, 40,
       {0, 0, 1}, 4, kNoDue, -6, 41, 47, 0, true},
      // On another processor the routine may have run there meanwhile: the report errs
      // toward the driver.
      {"a bare thread above it on another processor", true, -5, 40, false, 0, 0, {0, 0, 1}, 4,
       kNoDue, -6, 41, 47, 0, true, true},
      {"above it, a stall under the threshold", true, -1, 2, false, 0, 0, {0, 0, 1}, 4, kNoDue,
       -6, 41, 47, 0, true},
      // The host kept the routine itself from running for most of its run: 40 ms of the stall
      // are left.
      {"a routine that took 5 ms of processor time", false, 0, 0, true, -5, 40, {0, 1, 0}, 4,
       kNoDue, -5, 40, 5},
      {"a routine over the stall's last 10 ms", false, 0, 0, true, -5, 40, {0, 1, 0}, 4, kNoDue,
       30, 60, 30},
      // A pacing thread woken 6 ms late, 3 of them while the routine still ran: what is left
      // is no stall.
      {"what is left is under the threshold", false, 0, 0, true, 0, 6, {0, 0, 1}, 4, kNoDue,
       -20, 3, 23},
      {"looked back for", false, 0, 0, true, -25, -12, {0, 0, 1}, 1, -20, -26, -11, 15},
  };
  for (const Case& c : cases) Check(c);
}

// The executive keeps only its latest long routines, in the order they ended: the part of a
// stall before the oldest one kept had ended may hold a routine of the driver's that was
// dropped, and explains nothing; a stall after it is weighed as ever, and one under way then
// by its part after it alone. A stop before that is before the records' span altogether, and
// is weighed against nothing.
TEST(StopCausesTest, AStallBeforeTheOldestRoutineKeptExplainsNothing) {
  const int64_t lastNs = 1000 * kMs;
  auto at = [lastNs](int64_t ms) { return uint64_t((lastNs + ms * kMs) / 100); };
  SchedulerSentinel::Figures machine;
  machine.stallNs = 4 * kMs;
  auto executive = std::make_unique<kernel::ExecutiveStats>();
  // Every record kept holds a short routine (100 ns), 1 ms apart from `oldestKeptMs` on.
  const auto fill = [&](int64_t oldestKeptMs) {
    executive->longRoutineRecordsKept = kernel::ExecutiveStats::kLongRoutineRecords;
    for (size_t i = 0; i < executive->longRoutineRecordsKept; ++i) {
      const int64_t ms = oldestKeptMs + int64_t(i);
      executive->longRoutineRecords[i] = {at(ms), at(ms) + 1, 1};
    }
  };
  executive->stallRecordsKept = executive->hostStalls = 1;
  const std::vector<Stop> stops = {{lastNs}};
  constexpr uint64_t kDropped = kernel::ExecutiveStats::kLongRoutineRecords + 1;  // counted
  struct {
    const char* what;
    uint64_t routines;
    int64_t oldestKeptMs;
    int64_t stallEndMs;  // the stall from 5 ms before the stop
    StopCauses expected;
  } const cases[] = {
      {"every routine kept", kernel::ExecutiveStats::kLongRoutineRecords, -4, 40, {0, 1, 0, 0}},
      {"routines dropped before the stall", kDropped, -2000, 40, {0, 1, 0, 0}},
      // 44 ms of the stall after the oldest routine kept, none of it a routine's.
      {"routines dropped after the stall began", kDropped, -4, 40, {0, 1, 0, 0}},
      {"routines dropped after the stall began, 3 ms of it after", kDropped, -1, 2, {0, 0, 1, 0}},
      {"routines dropped after the stop", kDropped, 100, 40, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fill(c.oldestKeptMs);
    executive->stallRecords[0] = {at(-5), at(c.stallEndMs)};
    executive->longRoutines = c.routines;
    const StopCauses causes = ExplainStopsAfter(stops, machine, 0, *executive, kBufferNs);
    EXPECT_EQ(causes.machine, c.expected.machine);
    EXPECT_EQ(causes.host, c.expected.host);
    EXPECT_EQ(causes.unexplained, c.expected.unexplained);
    EXPECT_EQ(causes.outsideRecords, c.expected.outsideRecords);
  }
}

// The executive keeps only its latest stalls: once some were dropped, a stop before the oldest
// kept began may have followed one of them, so it is counted as outside the records, not as
// the driver's own (no stall seen) nor as the whole machine's (the bare thread's stall alone
// cannot clear the driver's threads of one). A stop is placed by its missing frames' due time
// where known: a dropped stall over before the last delivery may have taken them.
TEST(StopCausesTest, AStopBeforeTheOldestStallKeptIsNotWeighed) {
  const int64_t lastNs = 1000 * kMs;
  auto at = [lastNs](int64_t ms) { return uint64_t((lastNs + ms * kMs) / 100); };
  struct {
    const char* what;
    uint64_t stalls;  // counted; one kept, from oldestMs for 5 ms
    int64_t oldestMs;
    bool machineStall;  // the bare thread stalled from 2 ms before the delivery to 3 ms after
    int64_t dueMs;      // of the missing frames, from the delivery (kNoDue: unknown)
    StopCauses expected;
  } const cases[] = {
      {"every stall kept, none near", 1, 20, false, kNoDue, {0, 0, 1, 0}},
      {"every stall kept, the machine's near", 1, 20, true, kNoDue, {1, 0, 0, 0}},
      {"stalls dropped before the stop", 2, -3, false, kNoDue, {0, 1, 0, 0}},
      {"stalls dropped up to after the stop", 2, 20, false, kNoDue, {0, 0, 0, 1}},
      {"stalls dropped, the machine's near", 2, 20, true, kNoDue, {0, 0, 0, 1}},
      {"stalls dropped after the missing frames were due", 2, -3, false, -15, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto executive = std::make_unique<kernel::ExecutiveStats>();
    executive->stallRecords[0] = {at(c.oldestMs), at(c.oldestMs + 5)};
    executive->stallRecordsKept = 1;
    executive->hostStalls = c.stalls;
    SchedulerSentinel::Figures machine;
    machine.stallNs = 4 * kMs;
    if (c.machineStall) machine.stalls.push_back({lastNs - 2 * kMs, 5 * kMs});
    const Stop stop{lastNs, c.dueMs == kNoDue ? kNoDue : lastNs + c.dueMs * kMs};
    const StopCauses causes = ExplainStopsAfter({stop}, machine, 0, *executive, kBufferNs);
    EXPECT_EQ(causes.machine, c.expected.machine);
    EXPECT_EQ(causes.host, c.expected.host);
    EXPECT_EQ(causes.unexplained, c.expected.unexplained);
    EXPECT_EQ(causes.outsideRecords, c.expected.outsideRecords);
  }
}

// A stall of the driver's threads in which the bare thread and its witness were held, in
// pieces each short of the threshold, for the threshold or more in all, was the machine's:
// nothing of the driver's holds a thread above its ranks on their processor. Traced through
// the daemon under load: the tick thread late 2 ms while the processor froze 0.87 ms with the
// witness current and 0.85 ms with the tick thread current, each piece under a stall.
TEST(StopCausesTest, ADriverStallTheBareThreadWasHeldThroughInPiecesIsTheMachines) {
  const int64_t lastNs = 1000 * kMs;
  const int64_t offsetNs = 3000 * kMs;  // the sentinel's clock runs 3 s behind
  auto at = [lastNs](int64_t ms) { return uint64_t((lastNs + ms * kMs) / 100); };
  struct Piece {
    int64_t beginMs, endMs;
  };
  struct {
    const char* what;
    std::vector<Piece> held;  // the bare thread's held spans, ms from the delivery
    bool above = true, elsewhere = false;
    StopCauses expected;
    // A DPC routine of the driver's own over the whole stall, with this processor time (ms).
    int64_t routineCpuMs = 0;
    // Where the sentinel's held lists stop being whole (ms from the delivery; none: whole).
    int64_t wholeUntilMs = INT64_MAX;
  } const cases[] = {
      {"4 ms held in three pieces within the 6 ms stall",
       {{-5, -3}, {-2, -1}, {0, 1}},
       true,
       false,
       {1, 0, 0, 0}},
      {"3 ms held within it", {{-5, -3}, {0, 1}}, true, false, {0, 1, 0, 0}},
      // Only what lies within the driver's stall counts: 4 ms of this piece lie before it.
      {"a piece two thirds before the stall", {{-9, -3}, {0, 1}}, true, false, {0, 1, 0, 0}},
      {"a piece across its whole span", {{-10, 5}}, true, false, {1, 0, 0, 0}},
      {"no piece", {}, true, false, {0, 1, 0, 0}},
      // A routine of the driver's ran within the stall, yet the sentinel above it was held
      // the threshold: the machine took that from the routine too.
      {"a routine of 5 ms processor time under the pieces",
       {{-5, -3}, {-2, -1}, {0, 1}},
       true,
       false,
       {1, 0, 0, 0},
       5},
      {"the same stall without the pieces is the routine's", {}, true, false, {0, 0, 1, 0}, 5},
      // Past where a held list stopped being whole, a piece may be missing from the sum.
      {"the lists whole until the stall's end",
       {{-5, -3}, {-2, -1}, {0, 1}},
       true,
       false,
       {1, 0, 0, 0},
       0,
       1},
      {"the lists whole only until within it",
       {{-5, -3}, {-2, -1}, {0, 1}},
       true,
       false,
       {0, 1, 0, 0},
       0,
       0},
      // Held spans say nothing of the driver's processor from a sentinel the driver's threads
      // could hold, or one that ran elsewhere.
      {"ordinary sentinel", {{-5, -3}, {-2, -1}, {0, 1}}, false, false, {0, 1, 0, 0}},
      {"sentinel on another processor", {{-5, -3}, {-2, -1}, {0, 1}}, true, true, {0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto executive = std::make_unique<kernel::ExecutiveStats>();
    executive->stallRecords[0] = {at(-5), at(1)};
    executive->stallRecordsKept = executive->hostStalls = 1;
    if (c.routineCpuMs != 0) {
      executive->longRoutineRecords[0] = {at(-5), at(1), uint64_t(c.routineCpuMs * kMs / 100)};
      executive->longRoutineRecordsKept = executive->longRoutines = 1;
    }
    SchedulerSentinel::Figures machine;
    machine.stallNs = 4 * kMs;
    machine.realTimePriority = c.above;
    machine.onRanksProcessor = c.above && !c.elsewhere;
    if (c.wholeUntilMs != INT64_MAX) {
      machine.heldWholeUntilNs = lastNs + c.wholeUntilMs * kMs - offsetNs;
    }
    for (const Piece& piece : c.held) {
      machine.held.push_back(
          {lastNs + piece.beginMs * kMs - offsetNs, (piece.endMs - piece.beginMs) * kMs});
    }
    const StopCauses causes =
        ExplainStopsAfter({{lastNs, Stop::kUnknown}}, machine, offsetNs, *executive, kBufferNs);
    EXPECT_EQ(causes.machine, c.expected.machine);
    EXPECT_EQ(causes.host, c.expected.host);
    EXPECT_EQ(causes.unexplained, c.expected.unexplained);
  }
}

}  // namespace
}  // namespace demo
