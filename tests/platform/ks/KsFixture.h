// KsFixture.h: the fixture of the layer's tests: the product's controller on the simulated
// bus with the test driver on it, a user process and memory in it, and a completion sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/WorkItem.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "tests/platform/ks/driver/TestDriver.h"

namespace kstest {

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

// A call made on an executive worker thread (a work item), as a second thread of the user
// process or of the system would make it. It starts at the next RunUntilIdle, which returns
// once it has finished or blocks (at the driver's gate, on a lock held by another call), so
// a test can place one call in the middle of another deterministically.
class Worker {
 public:
  Worker(kernel::DeviceObject* device, std::function<void()> call);
  ~Worker();  // the call must have finished
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  bool Done() const { return m_done.load(); }

 private:
  static void Run(kernel::DeviceObject* device, void* context);
  std::function<void()> m_call;
  kernel::WorkItem* m_item;
  std::atomic<bool> m_done{false};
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
