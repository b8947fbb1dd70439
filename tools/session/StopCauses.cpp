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
  std::vector<int64_t> lastDeliveries;
  lastDeliveries.reserve(stream.outages.size());
  for (const StreamTimeline::Outage& outage : stream.outages) {
    lastDeliveries.push_back((stream.firstDue100ns + outage.at100ns) * 100);
  }
  return ExplainStopsAfter(lastDeliveries, machine, sentinelOffsetNs, executive, bufferNs);
}

StopCauses ExplainStopsAfter(const std::vector<int64_t>& lastDeliveriesNs,
                             const SchedulerSentinel::Figures& machine, int64_t sentinelOffsetNs,
                             const kernel::ExecutiveStats& executive, int64_t bufferNs,
                             int64_t heardLaterNs) {
  // Only delays as long as the sentinel's threshold once the driver's own routines are taken
  // out: the executive may count from a shorter one (a host of several sizes gives it the
  // shortest size's), a delay the bare thread would not call a stall does not explain a stop
  // of this run, and a delay the driver's own routine made is the driver's.
  auto weighed = [&](int64_t beginNs, int64_t endNs, std::vector<Window>& into) {
    if (OutsideOwnRoutines(beginNs, endNs, executive) >= machine.stallNs) {
      into.push_back({beginNs, endNs});
    }
  };
  std::vector<Window> machineStalls, hostStalls;
  for (const SchedulerSentinel::Stall& stall : machine.stalls) {
    const int64_t dueNs = stall.dueNs + sentinelOffsetNs;
    weighed(dueNs, dueNs + stall.lateNs, machineStalls);
  }
  for (size_t i = 0; i < executive.stallRecordsKept; ++i) {
    const kernel::ExecutiveStats::HostStall& stall = executive.stallRecords[i];
    weighed(int64_t(stall.begin) * 100, int64_t(stall.end) * 100, hostStalls);
  }
  // A delivery one stall threshold past its due time was a stall itself: the sentinel's
  // threshold, which a session of short buffers lowers with the executive's.
  const int64_t latestBeginAfterLast = bufferNs + machine.stallNs;
  auto near = [latestBeginAfterLast, heardLaterNs, bufferNs](int64_t lastNs, const Window& stall) {
    if (stall.beginNs > lastNs + latestBeginAfterLast) return false;
    if (lastNs <= stall.endNs) return true;
    // Over before the last delivery: heard later, if it was long enough to cost the client a
    // buffer (a shorter one, at large buffers, would only match by chance).
    return lastNs - heardLaterNs <= stall.endNs && stall.endNs - stall.beginNs >= bufferNs;
  };
  auto any = [&near](int64_t stop, const std::vector<Window>& stalls) {
    return std::any_of(stalls.begin(), stalls.end(),
                       [&](const Window& stall) { return near(stop, stall); });
  };
  StopCauses causes;
  for (const int64_t stop : lastDeliveriesNs) {
    ++(any(stop, machineStalls) ? causes.machine
       : any(stop, hostStalls)  ? causes.host
                                : causes.unexplained);
  }
  return causes;
}

}  // namespace demo
