// TestDriver.h: a small Kernel Streaming driver for the layer's tests: one device with a
// test filter (a property set and an event set of its own) and two pins (a sink that
// processes at DISPATCH_LEVEL in RUN only and holds clones, and a source that fills frames
// at PASSIVE_LEVEL), and the fixture that plugs it on the simulated bus with the product's
// controller and gives the test a user process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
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
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"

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
};
inline constexpr uint32_t kTestEvent = 0;

// What the driver saw, for the test to check.
struct DriverLog {
  std::vector<std::string> calls;  // "Add", "Start", "Stop", "SurpriseRemoval", ...
  int handlerCalls = 0;            // property handlers run
  KIRQL processIrql = 0xFF;
  std::vector<uint32_t> consumedBytes;       // sink: bytes per frame the leading edge ate
  std::vector<ks::StreamPointer*> clones;    // sink: clones held
  int cloneCancels = 0;
  ks::Filter* lastFilter = nullptr;
  ks::Pin* lastPin = nullptr;
  bool failStart = false;
  bool sinkHoldsClones = true;
  uint8_t sourceFill = 0x40;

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

// Deletes the sink's held clones (at DISPATCH_LEVEL, as a completion would).
void ReleaseClones(size_t count);

// Memory of a user process: one region the test carves buffers from.
class UserArena {
 public:
  UserArena(ks::UserProcess* process, size_t size, uint32_t access = ks::kAccessRead | ks::kAccessWrite);
  ~UserArena();
  struct Buffer {
    uint8_t* host;
    uint64_t address;
  };
  Buffer Allocate(size_t size);
  template <class T>
  Buffer Put(const T& value) {
    Buffer b = Allocate(sizeof(T));
    memcpy(b.host, &value, sizeof(T));
    return b;
  }
  Buffer PutBytes(const std::vector<uint8_t>& bytes);

 private:
  ks::UserProcess* m_process;
  std::vector<uint8_t> m_memory;
  uint64_t m_base = 0;
  size_t m_used = 0;
};

// A completion sink a test waits on.
struct Completion : ks::ICompletionSink {
  void OnRequestComplete(NTSTATUS s, uint64_t i) override {
    status = s;
    information = i;
    ++calls;
    done.Set();
  }
  NTSTATUS status = STATUS_PENDING;
  uint64_t information = 0;
  int calls = 0;
  kernel::Event done{kernel::NotificationEvent, false};
};

// The product's controller on the simulated bus with the test driver on it, and a user
// process of the given bitness.
class KsFixture : public ::testing::Test {
 protected:
  explicit KsFixture(ks::Bitness bitness = ks::Bitness::Bits64) : m_bitness(bitness) {}
  void SetUp() override;
  void TearDown() override;

  // The test filter's device path (the audio category's interface).
  std::u16string FilterPath() const;
  uint64_t OpenFilter();
  // A property request; returns the status, *information the bytes answered.
  NTSTATUS Property(uint64_t handle, const kernel::Guid& set, uint32_t id, uint32_t flags,
                    void* data, uint32_t dataLength, uint64_t* information = nullptr,
                    uint32_t propertyLength = sizeof(ks::KsProperty), uint32_t index = 0);
  // Sends a request without waiting.
  NTSTATUS Send(uint64_t handle, uint32_t code, UserArena::Buffer in, uint32_t inLength,
                UserArena::Buffer out, uint32_t outLength, Completion* completion);
  uint64_t CreateSinkPin(uint64_t filter, NTSTATUS* status = nullptr);
  NTSTATUS SetState(uint64_t pin, ks::KsState state);

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  devices::ProductController m_controller;
  std::unique_ptr<usb::SimulatedPdo> m_pdo;
  std::unique_ptr<ks::PnpManager> m_pnp;
  kernel::DriverObject* m_driver = nullptr;
  ks::DeviceNode* m_node = nullptr;
  ks::UserProcess* m_process = nullptr;
  std::unique_ptr<UserArena> m_arena;
  ks::Bitness m_bitness;
};

}  // namespace kstest
