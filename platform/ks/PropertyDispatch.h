// PropertyDispatch.h: property requests (IOCTL_KS_PROPERTY) on filters and pins, as the
// platform's Kernel Streaming dispatches them.
// Order of checks, before any handler runs:
//   1. the property record must hold a KSPROPERTY (24 bytes), else
//      STATUS_BUFFER_TOO_SMALL; at most kMaxPropertyBytes of property or data, else
//      STATUS_INSUFFICIENT_RESOURCES;
//   2. exactly one of KSPROPERTY_TYPE_GET and KSPROPERTY_TYPE_SET, else
//      STATUS_INVALID_PARAMETER (basic support is not answered: STATUS_NOT_SUPPORTED);
//   3. the set by GUID in the object's automation table (a node's table with
//      KSPROPERTY_TYPE_TOPOLOGY), then in the layer's standard sets; then the item by id:
//      STATUS_NOT_FOUND when either is missing; STATUS_INVALID_DEVICE_REQUEST when the item
//      has no handler for the verb;
//   4. MinProperty and MinData: a shorter property is STATUS_BUFFER_TOO_SMALL; a shorter
//      data buffer too, except a GET with no data buffer at all, which answers
//      STATUS_BUFFER_OVERFLOW with Information = MinData (how a client asks for the size);
//   5. the caller's buffers are copied into system buffers: the property, and the data for
//      both verbs (property data is in and out: a GET may read its parameters there); a
//      GET's data buffer must also be writable. An unreadable or unwritable range is
//      STATUS_ACCESS_VIOLATION.
// A GET's Information is the bytes the handler wrote; the I/O manager copies that many back
// (at most the caller's length) when the request completes with success or a warning.
// Errors carry Information 0. A handler may pend the request; the system buffers live
// until it completes.
// The standard sets answered here: on filters KSPROPSETID_Pin (CINSTANCES, CTYPES,
// DATAFLOW, DATARANGES, DATAINTERSECTION, NECESSARYINSTANCES, COMMUNICATION, CATEGORY,
// NAME), KSPROPSETID_Topology (CATEGORIES, NODES, CONNECTIONS) and KSPROPSETID_General
// (COMPONENTID); on pins KSPROPSETID_Connection (STATE GET and SET, DATAFORMAT GET and SET,
// ALLOCATORFRAMING_EX GET). A data-format SET needs a stopped pin
// (STATUS_INVALID_DEVICE_STATE otherwise), since processing reads the format unlocked.
#pragma once

#include <cstdint>

#include "platform/kernel/Irp.h"
#include "platform/ks/ObjectHeader.h"

namespace ks {

inline constexpr uint32_t kMaxPropertyBytes = 16u << 20;

// Dispatches one property IRP on object; completes it unless the handler pended it, and
// returns the status.
NTSTATUS DispatchProperty(kernel::Irp* irp, ObjectHeader* object);

}  // namespace ks
