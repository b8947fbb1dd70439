// TestDriver.h: a small Kernel Streaming driver for the layer's tests, its fuzzer and the
// user-mode tests: one device with a test filter (a property set and an event set of its
// own) and two pins (a sink that processes at DISPATCH_LEVEL in RUN only and holds clones,
// and a source that fills frames at PASSIVE_LEVEL). It keeps a log of what it saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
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

namespace kstest {

// The test filter's own property and event set.
inline constexpr kernel::Guid kTestSet =
    ks::MakeGuid(0x3C5E8A10, 0x7F21, 0x4B9D, 0x91, 0x2E, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F);
inline constexpr kernel::Guid kTestReference =
    ks::MakeGuid(0x3C5E8A11, 0x7F21, 0x4B9D, 0x91, 0x2E, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F);
enum TestProperty : uint32_t {
  kValue = 0,          // GET/SET u32
  kRecord = 1,         // GET 16 bytes: 1, 2, 3, 4
  kWait = 2,           // GET u32: pends until kComplete
  kComplete = 3,       // SET u32: completes the oldest kWait with the value
  kBitness = 4,        // GET u32: 32 or 64, as the request's process is
  kSignal = 5,         // SET handle (8 bytes; a 32-bit caller's in the first 4): sets the event
  kIndexed = 6,        // GET u32 with a 32-byte property (index at 24): index x 2
  kIncrement = 7,      // GET u32: the u32 the caller's data held, plus 1
  kShared = 8,         // GET/SET u32 of the driver, the same for every filter
  kSinkCheck = 9,      // GET 2 x u32: bytes the sink took since its pin was made, and how
                       // many of them broke the counting stream (countingStreams only)
};
inline constexpr uint32_t kTestEvent = 0;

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
  bool sourceIdle = false;         // the source's Process leaves frames alone
  int failStateTo = -1;            // a state the pins refuse to enter
  uint8_t sourceFill = 0x40;
  // The source produces the counting stream (CountingPattern.h) instead of sourceFill, and
  // the sink checks what it takes against it; each pin's stream starts with the pin.
  bool countingStreams = false;
  // false: calls and consumedBytes stay empty (a long-running host streams without end).
  bool keepLog = true;

  void Clear() { *this = DriverLog{}; }
  bool Saw(const std::string& call) const;
};
DriverLog& Log();

NTSTATUS TestDriverEntry(kernel::DriverObject* driver, std::u16string_view registryPath);

// The one data range of both pins: PCM, up to 2 channels, 16 bits, 48000 Hz.
ks::KsDataRangeAudio SinkRange();
// The render-like format the sink accepts: PCM, 2 channels, 16 bits, 48000 Hz, as
// KSDATAFORMAT followed by WAVEFORMATEX (82 bytes).
std::vector<uint8_t> SinkFormat();
// The connect record of a 64-bit (or 32-bit) caller followed by format.
std::vector<uint8_t> ConnectRecord(uint32_t pinId, const std::vector<uint8_t>& format,
                                   bool bits32 = false);

// Deletes the sink's held clones (at DISPATCH_LEVEL, as a completion would).
void ReleaseClones(size_t count);

}  // namespace kstest
