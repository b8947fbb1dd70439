// TestDriver.h: a small Kernel Streaming driver for the layer's tests, its fuzzer and the
// user-mode tests: one device with a test filter (a property set and an event set of its
// own) and two pins (a sink that processes at DISPATCH_LEVEL in RUN only and holds clones,
// and a source that fills frames at PASSIVE_LEVEL). It keeps a log of what it saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/Event.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/CancelableQueue.h"
#include "platform/ks/Device.h"
#include "platform/ks/EventEntry.h"
#include "platform/ks/Filter.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/Guids.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/Pin.h"
#include "platform/ks/PnpManager.h"
#include "platform/ks/UserProcess.h"
#include "tests/platform/ks/driver/TestDriverInterface.h"

namespace kstest {

// What the driver saw, for the test to check.
struct DriverLog {
  std::vector<std::string> calls;  // "Add", "Start", "Stop", "SurpriseRemoval", ...
  int handlerCalls = 0;            // property handlers run
  int sizeViolations = 0;          // handlers that saw a request below their item's sizes
  KIRQL processIrql = 0xFF;
  std::vector<uint32_t> consumedBytes;       // sink: bytes per frame the leading edge ate
  std::vector<ks::StreamPointer*> clones;    // sink: clones held
  int cloneCancels = 0;
  ks::Filter* lastFilter = nullptr;
  ks::Pin* lastPin = nullptr;
  bool failStart = false;
  uint16_t startVendorId = 0;      // what Start read from the device below
  bool sinkHoldsClones = true;
  // A cancelled clone stays held until ReleaseClones, as when a driver gives its frames back
  // from a DPC: the cancelled request completes only then.
  bool releaseCancelledLater = false;
  bool sourceIdle = false;         // the source's Process leaves frames alone
  // Times the source's Process found its leading edge changed under it while it held it.
  int edgeMovedUnderProcess = 0;
  int failStateTo = -1;            // a state the pins refuse to enter
  uint8_t sourceFill = 0x40;
  // The source produces the counting stream (TestDriverInterface.h) instead of sourceFill, and
  // the sink checks what it takes against it; each pin's stream starts with the pin.
  bool countingStreams = false;
  // false: calls and consumedBytes stay empty (a long-running host streams without end).
  bool keepLog = true;
  // Gates: a callback named here waits until the test sets its event, holding its caller in
  // the middle of a request: "FilterCreate", "FilterClose", "State", "Format",
  // "SurpriseRemoval", "CloneCancelled" (the sink's cancel callback of a held clone, reached
  // from the cancel of its request), or "Queued" (the layer's hook on a stream request just
  // queued, past the queue lock).
  std::vector<std::pair<std::string, kernel::Event*>> gates;
  bool failFormatChange = false;   // SetDataFormat refuses a change of an existing format
  // The scheduling of the thread that last closed a filter (policy << 32 | priority; all ones
  // before one was closed), read through std::atomic_ref: the close may run on a server's
  // thread (the kernel host daemon's, ending a connection).
  uint64_t filterCloseScheduling = ~0ull;

  void Clear() { *this = DriverLog{}; }
  bool Saw(const std::string& call) const;
};
DriverLog& Log();

NTSTATUS TestDriverEntry(kernel::DriverObject* driver, std::u16string_view registryPath);

// The render-like format the sink accepts: PCM, 2 channels, 16 bits, 48000 Hz, as
// KSDATAFORMAT followed by WAVEFORMATEX (82 bytes).
std::vector<uint8_t> SinkFormat();
// The connect record of a 64-bit (or 32-bit) caller followed by format.
std::vector<uint8_t> ConnectRecord(uint32_t pinId, const std::vector<uint8_t>& format,
                                   bool bits32 = false);

// Deletes the sink's held clones, at DISPATCH_LEVEL as a DPC would, or at PASSIVE_LEVEL as a
// thread of the driver's own would.
void ReleaseClones(size_t count, KIRQL irql = DISPATCH_LEVEL);

}  // namespace kstest
