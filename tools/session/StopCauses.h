// StopCauses.h: what explains each stop of a real-time stream.
//
// For each stop, a stall of this machine (a ready thread kept from running for the stall
// threshold or more: 4 ms, or less for short buffers, see SchedulerSentinel) under way at the
// last delivery before the stop, or at any time from when that delivery was due up to that
// threshold before it came (a delivery a stall held comes as the processor comes back, just
// after the stall and before the stop it led to; one that came more than that threshold after
// the stall was held by a stall of its own), or beginning before the next delivery was due
// (a buffer after the last one was) plus that threshold (a delivery later than that is a
// stall itself): the capture client hears from the stream once a buffer, so the stop lies
// somewhere in that buffer's time after the last delivery was due. A stall the bare sentinel thread
// saw was the whole machine's; one only the executive's threads saw kept the driver's threads alone
// waiting (a processor of this machine held back, or other work), unless the sentinel, above those
// threads on their processor, was itself held for the threshold within that stall, in pieces each
// too short to be a stall of its own or past a late wake, with the woken thread current: that stall
// was the whole machine's too (SchedulerSentinel::Figures::held). The driver schedules its requests
// 10 ms ahead, but refilling them takes the tick thread, a DPC and the completion in turn, so a few
// milliseconds' stall at the wrong moment breaks the schedule. A stop with neither is the driver's
// own, and so is one whose stall the driver's own routines made: a delay that, less the time a long
// DPC of the driver's (ExecutiveStats::longRoutineRecords) ran within it, falls short of the
// threshold explains nothing (a stall of a sentinel above the driver's threads on their one
// processor excepted, which no routine of theirs could make, and a stall of theirs within which
// that sentinel was held for the threshold: SchedulerSentinel::Figures::onRanksProcessor).
//
// Test and demonstration equipment: standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/Executive.h"
#include "tools/session/SchedulerSentinel.h"
#include "tools/session/StreamTimeline.h"

namespace demo {

struct StopCauses {
  size_t machine = 0;      // the sentinel stalled too
  size_t host = 0;         // only the executive's threads were kept waiting
  size_t unexplained = 0;  // no stall: the driver's own
  // Before the span the executive's records cover (RecordsCoverFromNs): a stall or routine
  // they no longer hold may lie over it, so it is none of the above.
  size_t outsideRecords = 0;
};

// `sentinelOffsetNs` takes the sentinel's steady-clock times to the executive's interrupt time
// (in ns); `bufferNs` is the time between two of the client's deliveries.
StopCauses ExplainStops(const StreamTimeline::Figures& stream,
                        const SchedulerSentinel::Figures& machine, int64_t sentinelOffsetNs,
                        const kernel::ExecutiveStats& executive, int64_t bufferNs);
// A stop as a client that checks its own signal sees it (the ASIO host).
struct Stop {
  static constexpr int64_t kUnknown = INT64_MIN;
  int64_t lastDeliveryNs = 0;  // executive time of the last delivery before the stop
  // When the frames that went missing were due to be written, the buffer's time from then
  // being the time they were due to be taken (the gap's position less the round trip, in
  // time: the switch that wrote them). A client that hears its own output come back hears a
  // block lost in a stall a round trip later, so a stall of at least a buffer over before
  // the last delivery explains the stop if it overlapped that buffer's time; a stall
  // elsewhere in the round trip touched other frames and is dropped. kUnknown: only a stall
  // near the last delivery explains it.
  int64_t missingDueNs = kUnknown;
  // When that last delivery was due (its lateness taken off): a stall under way at any time
  // from then to a stall threshold before the delivery held it, the delivery coming as the
  // processor came back, and the stop after it; the next delivery was due a buffer after
  // this due time. kUnknown: the delivery's own time.
  int64_t lastDueNs = kUnknown;
};

// From when (interrupt time, ns) the executive's long-routine records hold every routine it
// counted: it keeps only the latest ones, in the order they ended, so a stall that began
// before the oldest kept had ended may hold a routine of the driver's that no record shows
// any more.
// INT64_MIN when none went unrecorded; INT64_MAX when some did and none is kept.
int64_t RoutinesRecordedFromNs(const kernel::ExecutiveStats& executive);
// From when (interrupt time, ns) the executive's records hold every stall and long routine it
// counted, up to when they were read: a stop whose stalls would lie before that cannot be
// weighed. INT64_MIN when nothing counted went unrecorded; INT64_MAX when records are
// missing and none is kept.
int64_t RecordsCoverFromNs(const kernel::ExecutiveStats& executive);
// Whether the records cover the time in which a stall could explain the stop (from the
// missing frames' due time or its last delivery's, whichever is earlier, each where known;
// else from its last delivery).
bool RecordsCover(const Stop& stop, int64_t coverFromNs);

// The same for stops given by their last delivery, and where known when it was due and the
// missing frames' time.
// A stop the records do not cover (RecordsCover) is counted as outsideRecords alone.
StopCauses ExplainStopsAfter(const std::vector<Stop>& stops,
                             const SchedulerSentinel::Figures& machine, int64_t sentinelOffsetNs,
                             const kernel::ExecutiveStats& executive, int64_t bufferNs);

}  // namespace demo
