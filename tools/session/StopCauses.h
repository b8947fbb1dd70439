// StopCauses.h: what explains each stop of a real-time stream.
//
// For each stop, a stall of this machine (a ready thread kept from running for the stall
// threshold or more: 4 ms, or less for short buffers, see SchedulerSentinel) under way at the
// last delivery before the stop, or beginning before the next delivery was due plus that
// threshold (a delivery later than that is a stall itself): the capture client hears
// from the stream once a buffer, so the stop lies somewhere in that buffer's time after the
// last delivery. A stall the bare sentinel thread saw was the whole machine's; one only the
// executive's threads saw kept the driver's threads alone waiting (a processor of this machine
// held back, or other work). The driver schedules its requests 10 ms ahead, but refilling them
// takes the tick thread, a DPC and the completion in turn, so a few milliseconds' stall at the
// wrong moment breaks the schedule. A stop with neither is the driver's own, and so is one
// whose stall the driver's own routines made: a delay that, less the time a long DPC of the
// driver's (ExecutiveStats::longRoutineRecords) ran within it, falls short of the threshold
// explains nothing.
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
};

// `sentinelOffsetNs` takes the sentinel's steady-clock times to the executive's interrupt time
// (in ns); `bufferNs` is the time between two of the client's deliveries.
StopCauses ExplainStops(const StreamTimeline::Figures& stream,
                        const SchedulerSentinel::Figures& machine, int64_t sentinelOffsetNs,
                        const kernel::ExecutiveStats& executive, int64_t bufferNs);
// The same for stops given by the executive time (ns) of the last delivery before each.
// `heardLaterNs`: how long after frames went missing a client can first hear it. A client that
// checks its own signal coming back (the ASIO host) hears an output block lost in a stall a
// round trip later, and a block its late streaming thread lost in the buffers that thread
// delivers on catching up, so a stall of at least a buffer that ended up to that long before
// the last delivery explains the stop as well.
StopCauses ExplainStopsAfter(const std::vector<int64_t>& lastDeliveriesNs,
                             const SchedulerSentinel::Figures& machine, int64_t sentinelOffsetNs,
                             const kernel::ExecutiveStats& executive, int64_t bufferNs,
                             int64_t heardLaterNs = 0);

}  // namespace demo
