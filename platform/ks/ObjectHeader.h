// ObjectHeader.h: what every Kernel Streaming object opened through a file object shares:
// its kind (the I/O manager's FsContext points at the header), and its list of enabled
// events with their lock.
// Locks: ks.events (a spin lock; events are generated at DISPATCH_LEVEL), innermost.
#pragma once

#include <cstdint>

#include "platform/kernel/Irp.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"

namespace ks {

enum class ObjectKind : uint8_t { Filter, Pin };

struct ObjectHeader {
  explicit ObjectHeader(ObjectKind k) : kind(k) {}
  ObjectKind kind;
  kernel::SpinLock eventLock{"ks.events"};
  kernel::ListEntry events GUARDED_BY(eventLock);  // EventEntry::link
  kernel::FileObject* file = nullptr;
};

}  // namespace ks
