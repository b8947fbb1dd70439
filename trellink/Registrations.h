// Registrations.h: the callbacks the programs registered with QORI_ConnectDevice, and the
// delivery of values to them with the library's quiescence rule.
//
// A registration is (device key, callback, context); registering the same three again
// changes nothing. Deliver calls every registration of a device in the order they were made,
// one at a time, outside the lock, on the delivering thread (the library's own; for a moment
// two may deliver, while a stopped service thread finishes its last callback).
// Quiescence: Remove and RemoveAll take registrations out under the lock, so no call of them
// starts afterwards, and then wait until a call of one of them that runs on another thread has
// returned. Called from inside a callback they do not wait for that call, which is the
// caller's own stack.
// Threads: any. Lock: registrations (a leaf: nothing is called while it is held).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trellink/TrellinkBoundary.h"

namespace trellink {

// The 32 bytes of a device id value.
using DeviceKey = std::string;

class Registrations {
 public:
  // Adds a registration; false when it existed already.
  bool Add(const DeviceKey& device, QORI_ParamValuesCallback callback, void* context);
  // Removes every registration of the device, with quiescence; the number removed.
  size_t Remove(const DeviceKey& device);
  // Removes every registration, with quiescence.
  void RemoveAll();

  bool HasDevice(const DeviceKey& device) const;
  bool IsEmpty() const;
  // The devices that have registrations, each once, in the order of their first one.
  std::vector<DeviceKey> Devices() const;

  // Calls every registration of `device` with (context, deviceId, values); returns the
  // number of calls made.
  size_t Deliver(const DeviceKey& device, const ZQ::IVariant& deviceId, const ZQ::IVariant& values);

 private:
  struct Registration {
    DeviceKey device;
    QORI_ParamValuesCallback callback;
    void* context;
    bool active = true;
  };
  using Entry = std::shared_ptr<Registration>;

  // Waits until the call in progress is none of `removed` or runs on this thread.
  void WaitForCallsLocked(std::unique_lock<std::mutex>& held, const std::vector<Entry>& removed);

  // A callback running now: its registration and the thread calling it.
  struct Call {
    const Registration* registration;
    std::thread::id thread;
    bool operator==(const Call&) const = default;
  };

  mutable std::mutex m_lock;
  std::condition_variable m_callDone;
  std::vector<Entry> m_entries;
  std::vector<Call> m_calls;
};

}  // namespace trellink
