#include "tools/session/StopCauses.h"

namespace demo {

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
  // A delivery one stall threshold past its due time was a stall itself: the sentinel's
  // threshold, which a session of short buffers lowers with the executive's.
  const int64_t latestBeginAfterLast = bufferNs + machine.stallNs;
  auto near = [latestBeginAfterLast, heardLaterNs, bufferNs](int64_t lastNs, int64_t beginNs,
                                                             int64_t endNs) {
    if (beginNs > lastNs + latestBeginAfterLast) return false;
    if (lastNs <= endNs) return true;
    // Over before the last delivery: heard later, if it was long enough to cost the client a
    // buffer (a shorter one, at large buffers, would only match by chance).
    return lastNs - heardLaterNs <= endNs && endNs - beginNs >= bufferNs;
  };
  StopCauses causes;
  for (const int64_t lastNs : lastDeliveriesNs) {
    bool byMachine = false, byHost = false;
    for (const SchedulerSentinel::Stall& stall : machine.stalls) {
      const int64_t dueNs = stall.dueNs + sentinelOffsetNs;
      byMachine |= near(lastNs, dueNs, dueNs + stall.lateNs);
    }
    for (size_t i = 0; i < executive.stallRecordsKept; ++i) {
      // Only delays as long as the sentinel's threshold: the executive may count from a
      // shorter one (a host of several sizes gives it the shortest size's), and a delay the
      // bare thread would not call a stall does not explain a stop of this run.
      const kernel::ExecutiveStats::HostStall& stall = executive.stallRecords[i];
      if (int64_t(stall.end - stall.begin) * 100 < machine.stallNs) continue;
      byHost |= near(lastNs, int64_t(stall.begin) * 100, int64_t(stall.end) * 100);
    }
    ++(byMachine ? causes.machine : byHost ? causes.host : causes.unexplained);
  }
  return causes;
}

}  // namespace demo
