#include "tools/session/StopCauses.h"

#include <algorithm>

namespace demo {

namespace {

// A stall as the report weighs it, on the executive's clock (ns).
struct Window {
  int64_t beginNs;
  int64_t endNs;
};

// The time of [beginNs, endNs) not accounted for by the driver's own long routines: each takes
// away its overlap with the stall, up to the processor time it took (a routine the host kept
// from running for most of its run made only the part it ran).
int64_t OutsideOwnRoutines(int64_t beginNs, int64_t endNs, const kernel::ExecutiveStats& executive) {
  int64_t own = 0;
  for (size_t i = 0; i < executive.longRoutineRecordsKept; ++i) {
    const kernel::ExecutiveStats::LongRoutine& routine = executive.longRoutineRecords[i];
    const int64_t overlap = std::min(endNs, int64_t(routine.end) * 100) -
                            std::max(beginNs, int64_t(routine.begin) * 100);
    if (overlap > 0) own += std::min(overlap, int64_t(routine.processorTime) * 100);
  }
  return std::max<int64_t>(0, endNs - beginNs - own);
}

}  // namespace

StopCauses ExplainStops(const StreamTimeline::Figures& stream,
                        const SchedulerSentinel::Figures& machine, int64_t sentinelOffsetNs,
                        const kernel::ExecutiveStats& executive, int64_t bufferNs) {
  std::vector<Stop> stops;
  stops.reserve(stream.outages.size());
  for (const StreamTimeline::Outage& outage : stream.outages) {
    const int64_t lastNs = (stream.firstDue100ns + outage.at100ns) * 100;
    stops.push_back({lastNs, Stop::kUnknown, lastNs - outage.lastLate100ns * 100});
  }
  return ExplainStopsAfter(stops, machine, sentinelOffsetNs, executive, bufferNs);
}

namespace {

// A record count above the records kept means the oldest went (the executive keeps the
// latest): the records then cover from `oldestNs`, what the oldest kept says of them.
int64_t CoverFromNs(uint64_t counted, size_t kept, int64_t oldestNs) {
  if (counted <= kept) return INT64_MIN;
  return kept == 0 ? INT64_MAX : oldestNs;
}

}  // namespace

int64_t RoutinesRecordedFromNs(const kernel::ExecutiveStats& executive) {
  return CoverFromNs(executive.longRoutines, executive.longRoutineRecordsKept,
                     int64_t(executive.LongRoutineRecordsFrom()) * 100);
}

int64_t RecordsCoverFromNs(const kernel::ExecutiveStats& executive) {
  const int64_t stallsFromNs = CoverFromNs(executive.hostStalls, executive.stallRecordsKept,
                                           int64_t(executive.StallRecordsFrom()) * 100);
  return std::max(stallsFromNs, RoutinesRecordedFromNs(executive));
}

namespace {

// When the stop's last delivery was due, where known (else when it came): a stall under way
// from then may have held it, and the next delivery was due a buffer later.
int64_t LastDueNs(const Stop& stop) {
  return stop.lastDueNs == Stop::kUnknown ? stop.lastDeliveryNs
                                          : std::min(stop.lastDueNs, stop.lastDeliveryNs);
}

}  // namespace

bool RecordsCover(const Stop& stop, int64_t coverFromNs) {
  const int64_t earliestNs = stop.missingDueNs == Stop::kUnknown
                                 ? LastDueNs(stop)
                                 : std::min(stop.missingDueNs, LastDueNs(stop));
  return earliestNs >= coverFromNs;
}

StopCauses ExplainStopsAfter(const std::vector<Stop>& stops,
                             const SchedulerSentinel::Figures& machine, int64_t sentinelOffsetNs,
                             const kernel::ExecutiveStats& executive, int64_t bufferNs) {
  // Only delays as long as the sentinel's threshold once the driver's own routines are taken
  // out: the executive may count from a shorter one (a host of several sizes gives it the
  // shortest size's), a delay the bare thread would not call a stall does not explain a stop
  // of this run, and a delay the driver's own routine made is the driver's (the sentinel's
  // stalls are taken whole where no routine could have made them: see below).
  // The executive keeps only its latest long routines, in the order they ended: the part of a
  // stall before the oldest one kept had ended may hold a routine of the driver's that no
  // record shows any more, and cannot be cleared of it, so only the part after it is weighed.
  // A stall over by then explains nothing; one under way then explains a stop when its part
  // after reaches the threshold on its own (every routine that could lie under that part is
  // kept), where dropping it whole would put a stop it explains down to the driver.
  const int64_t weighableFromNs = RoutinesRecordedFromNs(executive);
  auto weighed = [&](int64_t beginNs, int64_t endNs, std::vector<Window>& into) {
    if (endNs <= weighableFromNs) return;
    if (OutsideOwnRoutines(std::max(beginNs, weighableFromNs), endNs, executive) >=
        machine.stallNs) {
      into.push_back({beginNs, endNs});
    }
  };
  // The sentinel ran above the driver's threads (the reference rank) on their one processor.
  const bool aboveTheRanks = machine.realTimePriority && machine.onRanksProcessor;
  std::vector<Window> machineStalls, hostStalls;
  for (const SchedulerSentinel::Stall& stall : machine.stalls) {
    const int64_t dueNs = stall.dueNs + sentinelOffsetNs;
    // A sentinel above the driver's threads (the reference rank) on their one processor
    // cannot be held by their routines: a routine's processor time over its stall is time
    // the machine took from both (stolen by a hypervisor, or interrupts charged to the
    // routine's thread), which the routine's thread clock counts as its own. A sentinel that
    // could be held (an ordinary priority), or that ran elsewhere or could not tell (a
    // sanitizer build, a refused affinity, a daemon on another processor or too old to say),
    // has the routines taken out as the executive's stalls do, so that the report errs
    // toward the driver.
    if (aboveTheRanks) {
      if (stall.lateNs >= machine.stallNs) machineStalls.push_back({dueNs, dueNs + stall.lateNs});
    } else {
      weighed(dueNs, dueNs + stall.lateNs, machineStalls);
    }
  }
  // A stall of the driver's threads in which that sentinel was itself held, in pieces, for
  // the threshold or more (SchedulerSentinel::Figures::held) was the machine's: nothing of
  // the driver's can hold a thread above its ranks on their processor, so the processor was
  // taken from all of them for that long. No stall of the sentinel's need show it: each
  // piece may fall short of the threshold (a freeze that began while a thread below ran is
  // seen from the sentinel's next due time on), and a stall counts only up to the late wake,
  // not the rest of a freeze the woken thread met. The driver's own routines are not taken
  // out of it: none of them runs while the sentinel waits above it, and one whose processor
  // time overlaps a held span was charged time the machine took. Where the sentinel could be
  // held by the driver's threads or ran elsewhere, its held spans say nothing of theirs; past
  // where its lists are whole (Figures::heldWholeUntilNs), a stall is weighed as before.
  auto heldWithin = [&](int64_t beginNs, int64_t endNs) {
    if (endNs - sentinelOffsetNs > machine.heldWholeUntilNs) return int64_t(0);
    // The spans are in time order and do not overlap: the first that may reach the stall is
    // the one before the first beginning after its beginning.
    const auto first = std::upper_bound(
        machine.held.begin(), machine.held.end(), beginNs - sentinelOffsetNs,
        [](int64_t at, const SchedulerSentinel::Span& span) { return at < span.fromNs; });
    int64_t heldNs = 0;
    for (auto span = first == machine.held.begin() ? first : first - 1;
         span != machine.held.end() && span->fromNs + sentinelOffsetNs < endNs; ++span) {
      const int64_t fromNs = span->fromNs + sentinelOffsetNs;
      heldNs += std::max<int64_t>(
          0, std::min(endNs, fromNs + span->lengthNs) - std::max(beginNs, fromNs));
    }
    return heldNs;
  };
  for (size_t i = 0; i < executive.stallRecordsKept; ++i) {
    const kernel::ExecutiveStats::HostStall& stall = executive.stallRecords[i];
    const int64_t beginNs = int64_t(stall.begin) * 100, endNs = int64_t(stall.end) * 100;
    if (aboveTheRanks && heldWithin(beginNs, endNs) >= machine.stallNs) {
      machineStalls.push_back({beginNs, endNs});
    } else {
      weighed(beginNs, endNs, hostStalls);
    }
  }
  // A delivery one stall threshold past its due time was a stall itself: the sentinel's
  // threshold, which a session of short buffers lowers with the executive's. The next
  // delivery was due a buffer after the last one was due, however late that one came.
  const int64_t stallNs = machine.stallNs;
  const int64_t latestBeginAfterDue = bufferNs + stallNs;
  auto near = [latestBeginAfterDue, stallNs, bufferNs](const Stop& stop, const Window& stall) {
    const int64_t dueNs = LastDueNs(stop);
    if (stall.beginNs > dueNs + latestBeginAfterDue) return false;
    // Under way at the last delivery, or at any time from when it was due up to a threshold
    // before it came: the delivery that came as the processor came back was held by it. One
    // that came more than a threshold after the stall ended was held by something else after
    // it, a stall itself.
    if (std::max(dueNs, stop.lastDeliveryNs - stallNs) <= stall.endNs) return true;
    // Over before the last delivery: it explains the stop only if it overlapped the buffer's
    // time in which the frames that went missing were due to be written and taken, and was
    // long enough to cost the client a buffer (a shorter one, at large buffers, would only
    // match by chance).
    if (stop.missingDueNs == Stop::kUnknown) return false;
    return stall.endNs - stall.beginNs >= bufferNs && stall.endNs > stop.missingDueNs &&
           stall.beginNs < stop.missingDueNs + bufferNs;
  };
  auto any = [&near](const Stop& stop, const std::vector<Window>& stalls) {
    return std::any_of(stalls.begin(), stalls.end(),
                       [&](const Window& stall) { return near(stop, stall); });
  };
  // A stop before the records' span is weighed against nothing: a stall dropped from them
  // may have made it.
  const int64_t coverFromNs = RecordsCoverFromNs(executive);
  StopCauses causes;
  for (const Stop& stop : stops) {
    ++(!RecordsCover(stop, coverFromNs) ? causes.outsideRecords
       : any(stop, machineStalls)       ? causes.machine
       : any(stop, hostStalls)          ? causes.host
                                        : causes.unexplained);
  }
  return causes;
}

}  // namespace demo
