// Library.h: the device-control library's state in a process: the devices it knows, the
// registrations of the programs' callbacks, and the service thread that watches the devices
// and delivers values.
//
// The service thread runs while any registration exists. Each pass it takes the jobs the
// callers queued (a connect's attached state, requested values, the value in effect after a
// set; a question already waiting is not queued twice, and at most 4096 wait) and delivers
// them, then looks at which registered devices are attached (attach and
// detach are reported as -2), reads every parameter of each attached device and reports the
// ones that changed since they were last reported, and waits: on the event the driver sets
// when the device's settings change or the device stops (registered on each device's control
// filter), and at most 250 ms while a registered device is absent or could not be opened, so
// that its arrival is seen, else 1000 ms. Without device I/O it waits on a condition
// variable instead and no device is ever attached.
//
// Records: the library keeps one per device that is registered or that it has seen present
// (bounded by the devices that exist); a question about any other id is answered from a
// record made for the call, and a value the library keeps for the program is refused for it
// (kQoriDeviceNotConnected) rather than kept without bound. The record of an id never seen
// present goes with its last registration.
//
// Every delivery runs on the service thread, one callback at a time (Registrations.h gives
// the quiescence rule). Reading and writing a device's properties is serialised per device
// (its I/O lock), never under the library lock, so a caller reading a value synchronously
// does not wait for another device.
// Writes and readings: a value read before a write of its parameter is never delivered once
// the write has returned. Each device counts its writes; a reading notes the count before it
// reads, and at delivery an entry whose parameter was written since is left out (a job's
// entry is asked again, a refreshed one is read again on the next pass). SetValue counts its
// write after the device took it or refused it, and before it returns waits for a delivery
// in progress on another thread that carries an older reading of the parameter, so that the
// program has every such reading before the call returns, and none after.
// Locks, outer to inner: scan (the directory and attach states), a device's I/O lock, the
// library lock (devices, jobs), registrations; the thread lock (the service thread's start and
// stop) is a leaf. None is held across a callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/ProcessServices.h"
#include "trellink/ControlFilterLink.h"
#include "trellink/DeviceDirectory.h"
#include "trellink/Registrations.h"
#include "trellink/TestControl.h"
#include "zq/base/VariantBase.h"

namespace trellink {

// A parameter asked for: its id and its descriptor, echoed in the answer.
struct ParamRequest {
  int32_t id;
  ZQ::VariantBase descriptor;
};

class Library {
 public:
  // `services` may be null (no device I/O and no registry); it outlives the library.
  explicit Library(const win32::IProcessServices* services);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  TestControl& Test() { return m_test; }

  // The QORI_ functions' work, with their arguments checked and read into the library's own
  // values. Results as TrellinkBoundary.h tells.
  int32_t FindDevices(ZQ::IVariant& result);
  int32_t ConnectDevice(const DeviceKey& device, QORI_ParamValuesCallback callback, void* context);
  int32_t RequestValues(const DeviceKey& device, std::vector<ParamRequest> requests);
  int32_t GetValues(const DeviceKey& device, const std::vector<ParamRequest>& requests,
                    ZQ::IVariant& values);
  int32_t GetValue(const DeviceKey& device, const ParamRequest& request, ZQ::IVariant& value);
  int32_t SetValue(const DeviceKey& device, const ParamRequest& request,
                   const ZQ::VariantBase& value);
  int32_t DisconnectDevice(const DeviceKey& device);
  int32_t IsDeviceConnected(const DeviceKey& device);
  int32_t GetDeviceInfo(const DeviceKey& device, QoriDeviceInfo& info);
  int32_t ReleaseAll();

  // A device id value's key: the 32 bytes of a Buffer of that size; false for anything else.
  static bool ReadDeviceKey(const ZQ::IVariant& deviceId, DeviceKey& key);
  // Device records the library keeps (for tests).
  size_t DeviceRecordCount() const;

 private:
  struct Device;
  using DevicePtr = std::shared_ptr<Device>;
  struct Job {
    DeviceKey device;
    bool attachedState = false;  // report -2 as it is at delivery
    std::vector<ParamRequest> params;
  };

  // The service thread's device I/O and its wake event (0: none).
  struct ThreadIo {
    win32::IDeviceIoTransport* io = nullptr;
    win32::Handle event = 0;
  };
  // A service thread with its I/O and its own stop flag.
  struct ServiceThread {
    std::thread thread;
    ThreadIo io;
    std::shared_ptr<std::atomic<bool>> stop;
  };

  DevicePtr FindOrAddDevice(const DeviceKey& key);
  DevicePtr FindDevice(const DeviceKey& key) const;
  // The record of a device that is registered or present (added when missing); for any other
  // id a record of its own that is not kept (`kept` false), so that callers asking about ids
  // that name no device cannot grow the library's memory.
  DevicePtr RecordFor(const DeviceKey& key, bool* kept = nullptr);
  // The device's control filter path now; empty when it is not attached.
  std::u16string CurrentPath(const DeviceKey& key);
  // Scans the directory and updates the attached state of every registered device, opening
  // and closing their links; queues -2 for each change of a state that was known.
  void RefreshAttachments(const ThreadIo& io);
  // Queues a job for the service thread and wakes it. Nothing is queued for a device without
  // registrations, nor a question already waiting; false when the queue is full.
  bool QueueJob(Job job);
  // Reads one parameter of `device`; opens a link for the call when the device has none.
  int32_t ReadParameter(Device& device, const ParamRequest& request, ZQ::VariantBase& value);
  using Entries = std::vector<std::pair<ParamRequest, ZQ::VariantBase>>;
  // The device's write count, noted before a reading.
  uint64_t WritesBefore(const Device& device) const;
  // Delivers one values set of [value, id, descriptor] entries to the device's registrations.
  // `writes` is the device's write count noted before the values were read: an entry of a
  // parameter written since is left out and returned instead of delivered.
  std::vector<ParamRequest> Deliver(Device& device, Entries entries, uint64_t writes);
  // Counts a write of parameter `id` of `device` and waits, unless on a service thread, until
  // no delivery on another thread carries a reading of it older than the write.
  void CountWrite(Device& device, int32_t id);

  // Starts a service thread unless one runs. Only one runs at a time: a thread being
  // stopped elsewhere ends first (a callback's own thread goes on instead).
  void EnsureServiceThread();
  // Stops the service thread and closes every link. Waits for the thread unless called on
  // it; then the thread ends after the callback returns and is joined by the next start.
  void StopServiceThread();
  // Joins the threads stopped from their own callbacks (but the caller's own).
  void JoinStoppedThreads();
  void EndThread(ServiceThread& thread);
  bool OnServiceThread() const;
  void ServiceLoop(ThreadIo io, std::shared_ptr<std::atomic<bool>> stop);
  void RunJobs(const std::atomic<bool>& stop);
  void RefreshValues(const std::atomic<bool>& stop);
  void WakeIo(const ThreadIo& io);
  void WaitForWake(const ThreadIo& io, const std::atomic<bool>& stop, uint32_t timeoutMs);
  bool AllRegisteredReady() const;

  const win32::IProcessServices* const m_services;
  TestControl m_test;
  Registrations m_registrations;

  // Never held across a join, a device wait or a callback.
  std::mutex m_threadLock;
  std::condition_variable m_threadExit;
  ServiceThread m_current;                 // the running service thread, if any
  std::vector<ServiceThread> m_stopped;    // stopped from their own callbacks, not joined yet
  int m_liveThreads = 0;                   // service threads whose loop has not ended
  // The service threads inside their loop. Kept here rather than in a thread-local: the
  // library is loaded and unloaded at run time, and a thread-local of a module lives in its
  // threads' dynamic TLS, which the sanitizers' leak check trips over once it is unloaded.
  mutable std::mutex m_serviceIdsLock;  // innermost
  std::vector<std::thread::id> m_serviceIds;

  std::mutex m_scanLock;
  DeviceDirectory m_directory;

  mutable std::mutex m_lock;
  std::map<DeviceKey, DevicePtr> m_devices;
  std::vector<Job> m_jobs;
  std::condition_variable m_wakeCondition;  // without device I/O
  std::condition_variable m_deliveryDone;   // a delivery that carried readings has returned
  bool m_wakePending = false;
};

}  // namespace trellink
