// DeviceParameters.h: the parameters that the driver's control filter carries, and how each
// maps to its properties (the table of TrellinkBoundary.h gives the values' shapes):
//
//    0  DEVICECONTROL_VERSION: "major.minor.reserved.build" of the driver
//    1  DEVICECONTROL_VERSION: "major.minor.sub" of the device's firmware
//    2  DEVICECONTROL_BUFFER_SIZE, GET and SET (from the library's handle, which owns no
//       buffers, a SET changes the driver's shared size)
//    3  DIRECTSTREAM_BUFFER_SIZES: minimum, maximum, and the granularity as the step (-1 when
//       it is not positive: sizes double)
//    4  DEVICECONTROL_SAMPLE_RATE, GET and SET (a set rounds the Hz to an integer)
//    5  DEVICECONTROL_SAMPLE_RATE_INFO and one SAMPLE_RATE_ENTRY per rate, read again while
//       the configuration changes under the reading: the selected index, the streaming index
//       (-1 for none), the rates
//    6  DIRECTSTREAM_CLOCK_SOURCES: the index of the current source; SET selects one
//    7  DIRECTSTREAM_CLOCK_SOURCES: one [kind, index] per source, the kind from the name
//       (kClockKinds in the .cpp)
//    8  DEVICECONTROL_CLOCK_STATUS
//    9  DEVICECONTROL_STREAMING
//   10  DEVICECONTROL_ENGINE_RUN, GET and SET
//   11  DEVICECONTROL_SAMPLE_RATE_INFO: the configuration id
//  -10  DEVICECONTROL_DESCRIPTION: the product name
// -244  DIRECTSTREAM_LATENCIES
//
// Results: kQoriOk; kQoriInvalidArgument for a value a property cannot take; kQoriFailed
// when the driver refused the request; kQoriNotImplemented for an id no property carries.
// Threads: as the link's.
#pragma once

#include <cstdint>
#include <span>

#include "trellink/ControlFilterLink.h"
#include "zq/base/VariantBase.h"

namespace trellink {

// Whether a property carries the parameter.
bool IsDeviceParameter(int32_t id);
// The parameters a refresh reads to see what changed, in the order they are reported.
std::span<const int32_t> RefreshedParameters();

int32_t ReadDeviceParameter(ControlFilterLink& link, int32_t id, ZQ::VariantBase& value);
int32_t WriteDeviceParameter(ControlFilterLink& link, int32_t id, const ZQ::VariantBase& value);

// The clock kind of a clock source's name: 0 for the internal clock, else four characters
// packed high byte first.
int32_t ClockKindOfName(const char* name);

}  // namespace trellink
