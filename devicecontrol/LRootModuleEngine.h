// LRootModuleEngine.h: the one object through which the control panel talks to the device.
//
// The engine owns the device communication object, the root module with its module tree and
// the parameter cache. A background loop on its own thread searches for devices, keeps the
// device list, tracks the connection state and reconnects to the remembered device; every
// change becomes a notification posted to the application centre, delivered later on the
// user-interface thread:
//   NID_DEVICE_CONNECTION_STATE_CHANGE   LHolder<DeviceConnectionState>, the new state
//   NID_REMOTE_DEVICE_LIST_CHANGE        LHolder<unsigned int>, the new number of devices
//   NID_PARAM_MODULE_STATE_CHANGE        ParamChange (one per value) for fewer than 3 values,
//                                        one ParamValuesSet for a batch of 3 or more
// Parameter changes come in by SetParamValue or as NID_PARAM_MODULE_CHANGE_REQ carrying a
// ParamChange. A value is written only while the device is Connected.
//
// The loop: with the search on, eight wait passes (the library polled every 250 ms for up to
// 1500 ms for a change of the device list) alternate with one full search followed by a
// 1500 ms pause; a full search answering 1 is followed at once by another. With the search
// off a pass only checks the connection and pauses 1500 ms. Each pass first re-evaluates the
// connection of the remembered device and retries or reconnects it; a device list that
// changes while nothing is connected (no connection, no retry, the remembered device absent)
// has its first device connected, as the first device found is at start-up. The loop's clock and
// pauses come from EngineTiming, so that tests run them in virtual time; the default pause
// ends early when the loop is asked to stop.
//
// Threads and locks: the user-interface thread calls the operations; the loop runs on the
// engine's retriggerable threader; the root module reports changed values on the
// communication object's worker. The engine lock (re-entrant) guards the state, the retry
// flag, the device ids, the device list and the filter, and is taken before the root
// module's lock, which is taken before the cache's. The flags the loop polls are atomics.
// Lifetime: the loop holds no reference to the engine; the engine's destruction stops the
// loop and waits for it before it lets go of its parts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "devicecontrol/LDeviceCommunicationInterfaceT.h"
#include "devicecontrol/LParamCache.h"
#include "devicecontrol/LRootModule.h"
#include "zq/base/Holder.h"
#include "zq/base/Pair.h"
#include "zq/notification/NotificationCenter.h"
#include "zq/notification/NotificationClient.h"
#include "zq/notification/NotificationHandler.h"
#include "zq/system/RetriggerableThreader.h"
#include "zq/system/ThreadWorker.h"

namespace ZQ {

// One parameter value in a notification: its descriptor and the value.
using ParamChange = LPair<ParamDescriptorT<VariantFast>, VariantFast, &ParamDescriptorToString>;

// Where the engine's loop takes its time from.
struct EngineTiming {
  std::function<uint32_t()> now;          // a millisecond tick (wraps)
  std::function<void(uint32_t)> sleep;    // a pause of the loop of up to `ms`
};

class LRootModuleEngine : public LNotificationClient, public LThreadWorker {
 public:
  enum class DeviceConnectionState : int32_t {
    Disconnected = 0,     // no connection and nothing to reconnect to
    ConnectPending = 1,   // a connect with retry failed; the device is present; the loop retries
    DeviceAvailable = 2,  // auto-connect: the connection was lost, the device is still present
    Connected = 3,        // the device is connected and the root module took it (interface 1)
  };
  using Descriptor = ParamDescriptorT<VariantFast>;

  // Times of the loop.
  static constexpr uint32_t kPassMs = 1500;
  static constexpr uint32_t kWaitPassesPerSearch = 8;
  static constexpr uint32_t kDefaultRequestIntervalMs = 67;
  static constexpr uint32_t kStopPolls = 10000;  // of 1 ms each

  // The steady clock and a pause that a stop request ends early.
  LRootModuleEngine();
  // `timing`'s functions replace those (a missing one keeps the default).
  explicit LRootModuleEngine(EngineTiming timing);
  ~LRootModuleEngine() override;

  // Registers for NID_PARAM_MODULE_CHANGE_REQ at the application centre (a failure throws
  // "Failed Result"), opens the library (a library that does not open leaves the engine
  // offline, not failed), builds the root module and cache, posts every value and connects
  // the first device found.
  virtual void Initialize(int32_t firstParamId);
  int32_t GetFirstParamID() const;

  // E_FAIL unless Connected; else the root module's write (a failed write re-evaluates the
  // connection state).
  virtual ZQRESULT SetParamValue(const Descriptor& descriptor, const VariantFast& value);
  virtual ZQRESULT GetParamValue(const Descriptor& descriptor, VariantFast& out);
  // Reads each [id, data] entry's value (an entry of another shape reads id -1) and posts
  // them, all under the root lock (as the root posts its changes). 0.
  virtual ZQRESULT PublishParamValues(const ParamDescriptorsT<VariantFast>& descriptors);
  // Element startIndex + k of `out` becomes id range.first + k with its value; `out` grows
  // as needed; a negative startIndex empties it first and counts as 0. 0.
  virtual ZQRESULT GetParamValues(const ParamRange& range, ParamValueArray& out, int32_t startIndex);
  // Records the descriptor (kept sorted, never removed); while Connected and more than the
  // request interval after the last request, asks for every recorded descriptor: 0, or the
  // failure. 1 when it only recorded.
  virtual ZQRESULT UpdateParamDescriptor(const Descriptor& descriptor);
  void SetParamRequestInterval(uint32_t ms) { m_requestInterval.store(ms); }
  uint32_t GetParamRequestInterval() const { return m_requestInterval.load(); }
  virtual ZQRESULT FindDevices(Array<VariantBase>& out);
  virtual ZQRESULT GetDeviceList(Array<VariantBase>& out);
  // Stored and never used. 0.
  virtual ZQRESULT SetDeviceFilter(const Array<unsigned long>& filter);
  virtual ZQRESULT ConnectDevice(const VariantBase& deviceId, bool retry);
  virtual ZQRESULT DisconnectDevice();
  virtual void GetConnectedDeviceId(VariantBase& out);
  virtual DeviceConnectionState GetDeviceConnectionState();
  virtual ZQRESULT GetDeviceInfo(const VariantBase& deviceId, DeviceInfo& out);
  // 0, or the failed result of the library probe taken the first time it is switched on
  // (the search then stays off).
  virtual ZQRESULT SetDeviceSearchEnabled(bool on);
  virtual void SetAutoConnect(bool on);
  bool IsParamRequestedOnRead(int32_t id) const;
  bool IsParamUncached(int32_t id) const;
  virtual ZQRESULT PublishAllParamValues();

  // The loop (one run per trigger).
  int32_t Run(const ConstRCPtr<LRefCountedObject>& parameter) override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

 protected:
  virtual RCPtr<LParamCache> CreateParamCache();
  virtual RCPtr<LRootModule> CreateRootModule(bool libraryMissing);
  virtual RCPtr<LDeviceCommunicationBase> CreateDeviceCommunication();
  // Posts the values: one ParamChange each below 3 values, one ParamValuesSet from 3 on.
  virtual void PostParamModuleStateChanges(const ParamValueArray& values);
  virtual bool IsDevicePresent(const VariantBase& deviceId);
  virtual bool IsRememberedDevicePresent();
  virtual void UpdateDeviceConnectionState();
  // Starts the loop: 0; 1 when it runs already; E_FAIL when a loop asked to stop does not.
  virtual ZQRESULT TriggerWorker();
  // Asks the loop to end when it has nothing to watch: no search, no connect in progress,
  // and Disconnected, or Connected to a device that is gone.
  virtual void StopWorkerWhenIdle();
  // Asks the loop to end and waits up to 10000 polls of 1 ms: whether it ended.
  virtual bool StopWorker();
  // The stop request alone, which also ends a default pause.
  void RequestStop();
  // Ends the loop and the root module's deliveries (waiting for a delivery in progress), so
  // that nothing calls into the engine any more. The destructor does it too; a derived engine
  // calls it from its own destructor, before its part goes.
  void Shutdown();
  bool IsStopRequested() const { return m_stopRequested.load(); }
  bool IsWorkerRunning();

  RCPtr<LDeviceCommunicationBase> Communication() const { return m_communication; }
  RCPtr<LRootModule> Root() const { return m_root; }

 private:
  ZQRESULT PublishParamValuesLocked(const ParamDescriptorsT<VariantFast>& descriptors);
  // Runs the engine's loop on the threader without holding a reference to the engine.
  class LoopWorker;

  NHRESULT OnParamModuleChangeRequest(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
  static void OnRootValues(void* context, const ParamValueArray& values, uint32_t flags);
  void Post(const char16_t* name, const ConstRCPtr<LRefCountedObject>& parameter);
  void PostState(DeviceConnectionState state);
  void PostDeviceCount(uint32_t count);
  // Step one of a pass: the remembered device's connection, and its retry or reconnect.
  void CheckConnection();
  // A new device list while nothing is connected: its first device is connected.
  void ConnectArrival(const Array<VariantBase>& devices);
  uint32_t Now() const;
  void Sleep(uint32_t ms);

  EngineTiming m_timing;
  std::unique_ptr<LNotificationHandler<LRootModuleEngine>> m_handler;
  RCPtr<LNotificationCenter> m_center;
  std::atomic<bool> m_ready{false};
  bool m_libraryMissing = false;
  std::atomic<bool> m_stopRequested{true};
  bool m_retryPending = false;  // m_lock
  std::atomic<bool> m_autoConnect{false};
  std::atomic<bool> m_searchEnabled{false};
  bool m_searchProbed = false;
  std::atomic<bool> m_connecting{false};
  std::atomic<std::thread::id> m_loopThread{};  // the loop's, while it runs
  ZQRESULT m_probeResult = 0;
  DeviceConnectionState m_state = DeviceConnectionState::Disconnected;  // m_lock
  Array<VariantBase> m_deviceList;                                      // m_lock
  VariantBase m_connectedDeviceId;                                      // m_lock
  VariantBase m_reconnectDeviceId;                                      // m_lock
  Mutex m_lock;  // the engine lock
  Array<Descriptor> m_descriptors;  // m_lock; sorted
  std::atomic<uint32_t> m_requestInterval{kDefaultRequestIntervalMs};
  uint32_t m_lastRequestTime = 0;  // m_lock
  Array<unsigned long> m_deviceFilter;  // m_lock
  RCPtr<LDeviceCommunicationBase> m_communication;
  RCPtr<LParamCache> m_cache;
  RCPtr<LRootModule> m_root;
  // The default pause waits here for the stop request.
  std::mutex m_pauseLock;
  std::condition_variable m_pauseWake;
  RCPtr<LThreadWorker> m_loopWorker;
  RetriggerableThreader m_threader;  // last: its destruction waits for the loop's thread
};

}  // namespace ZQ
