// LRootModule.h: the top of the engine's parameter-module tree: IRootModule, the interface
// the control panel's main control implements too, and ZQ::LRootModule, the engine's root.
//
// The root owns the device module (LDevice.h), holds the parameter cache and the device
// communication object, and receives every set of values the device-control library
// delivers (it is the communication object's receiver). It routes each value by id to the
// module that owns it, keeps the last value of each of its 12 ids in the cache, reports every
// change through the engine's callback, passes negative (built-in) ids to the communication
// object, and connects devices with the interface-version check:
//   - a value that arrives (OnParamValues) is cached and reported when it changed; an entry
//     without a module (built-in ids, malformed entries) is reported as it came;
//   - a value the program writes (SetParamValue) is always sent to the device; when the
//     device took it, it is cached and reported when it changed; when not, the cache keeps
//     the value in effect and that is reported; nothing is queued;
//   - a value of the written parameter in a set received before the write returned may have
//     been read before the write: it is not applied, and the value is asked for again (the
//     library delivers no reading older than a write after the write returned);
//   - offline (no device connected with interface version 1, or no library), reads and
//     writes of the module ids work on the cache alone, and received values are not applied
//     (they come from a device the root did not take), but for the device status (-4).
//
// Threads: OnParamValues runs on the communication object's worker; SetParamValue,
// GetParamValue and ConnectDevice on the user-interface thread and the engine's loop. All of
// them hold the root lock (re-entrant: a -4 write reports through the communication object,
// which calls OnParamValues back on the same thread), so a set of values is applied as a
// whole. Lock order: the engine lock, then the root lock, then the cache's lock. The callback
// runs under the root lock and must only post.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "devicecontrol/DeviceCommunicationReceiver.h"
#include "devicecontrol/LDevice.h"
#include "devicecontrol/LDeviceCommunicationBase.h"
#include "devicecontrol/LParamCache.h"
#include "zq/base/Array.h"
#include "zq/base/Mutex.h"

namespace ZQ {

using ParamValueArray = Array<ParamValueT<VariantFast>>;

// The library's device key, read at connect and handed back as the data of the -8 request.
inline constexpr int32_t kParamDeviceKey = -3;

class IRootModule : public LParameterizedModule {
 public:
  // Hands one changed or received value on (the engine's callback for the root module).
  virtual ZQRESULT ReportParamValue(const Descriptor& descriptor, const VariantFast& value,
                                    uint32_t flags) = 0;
  ConstRCPtr<LParameterizedModule> GetBuiltInParamModuleConst(int32_t id) const;
  // The module of a device built-in id: none.
  virtual RCPtr<LParameterizedModule> GetBuiltInParamModule(int32_t) { return nullptr; }
  // Offline: SetParamValueRemote. Otherwise the owning module's SetParamValueLocal (not
  // from the device); E_FAIL when no module owns the id.
  virtual ZQRESULT SetParamValue(const Descriptor& descriptor, const VariantFast& value);
  // Offline: GetParamValueRemote, 0. Otherwise the owning module's value, 0; E_FAIL with an
  // empty value when no module owns the id.
  virtual ZQRESULT GetParamValue(const Descriptor& descriptor, VariantFast& out);
  ConstRCPtr<IDevice> GetDeviceConst() const { return GetDevice(); }
  virtual RCPtr<IDevice> GetDevice() const = 0;
  virtual bool IsOffline() const { return false; }

  // Also gives the device module (this, firstParamId).
  void SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) override;
  // The device module's answer for the 12 ids from FirstParamID; none for others.
  RCPtr<LParameterizedModule> GetParamModule(int32_t id) override;
  void OnDeviceAttached() override;
  void OnModuleEvent() override;

  // The ids the root covers.
  static constexpr int32_t kParamCount = 12;

 protected:
  IRootModule() : LParameterizedModule(0) {}
  // The module a value of `id` goes to: the owner of a non-negative id, the built-in module
  // of a device built-in, none for other ids.
  RCPtr<LParameterizedModule> TargetOf(int32_t id);
};

class LRootModule final : public IRootModule, public DeviceCommunicationReceiver {
 public:
  // Receives changed and received values; `flags` is 0, or 2 for an uncached id.
  using ValuesCallback = void (*)(void* context, const ParamValueArray& values, uint32_t flags);

  // A root with FirstParamID 0 and its device module; `offline` when there is no library.
  static RCPtr<LRootModule> Create(bool offline);
  // Stops delivery, disconnects the device and lets go of the communication object.
  ~LRootModule() override;

  // Stores the callback, the cache and the communication object (kept only when it is the
  // engine's kind 1), wires the tree from `firstParamId`, fills the cache with the modules'
  // defaults (without notification) and becomes the communication object's receiver with
  // delivery on. 0.
  ZQRESULT Attach(ValuesCallback callback, void* context, const RCPtr<LParamCache>& cache,
                  const RCPtr<LDeviceCommunicationBase>& communication, int32_t firstParamId);
  // Disconnects and connects `device`, then checks the interface version (-11 must read 1),
  // asks for the ranges of the 12 ids, reads -3 and asks for -8 with it as data. The
  // library's connect failure unchanged, or E_INVALIDARG for another interface version (no
  // request is sent then, and the library's connection of the refused device is ended);
  // both leave the root offline.
  ZQRESULT ConnectDevice(const VariantBase& device);
  // Received values are no longer delivered. 0.
  ZQRESULT Detach();
  RCPtr<LParamCache> GetParamCache() const { return m_cache; }
  // The root lock, for a caller that reads values and posts them as the callback does: under
  // it, no change can be reported between the read and the post.
  Mutex& RootLock() { return m_lock; }
  RCPtr<LDeviceCommunicationBase> GetDeviceCommunication() const { return m_communication; }
  void ReportParamValues(const ParamValueArray& values, uint32_t flags);
  bool IsParamRequestedOnRead(int32_t) const { return false; }
  bool IsParamUncached(int32_t) const { return false; }

  ZQRESULT ReportParamValue(const Descriptor& descriptor, const VariantFast& value,
                            uint32_t flags) override;
  // -4 reports the device status through the communication object (0 when it reported, 1
  // otherwise); other ids as IRootModule, under the root lock.
  ZQRESULT SetParamValue(const Descriptor& descriptor, const VariantFast& value) override;
  // Negative ids from the communication object (empty when it fails); others as IRootModule,
  // under the root lock.
  ZQRESULT GetParamValue(const Descriptor& descriptor, VariantFast& out) override;
  RCPtr<IDevice> GetDevice() const override { return m_device; }
  bool IsOffline() const override { return m_offline.load(std::memory_order_acquire); }

  // Every module's values end here: cached and reported when they changed. A value not from
  // the device goes to the device first, whatever the cache said, and is cached only when the
  // device took it; a failed write reports the cached value (the one in effect) and returns
  // the failure.
  ZQRESULT SetParamValueChild(const Descriptor& descriptor, const VariantFast& value,
                              bool fromDevice) override;
  VariantFast GetParamValueChild(const Descriptor& descriptor) override;
  // The cache's side: -1 outside the 12 ids (or when the cache refuses the key), 1 when the
  // cache holds the value already, else stored with notification, reported, 0.
  ZQRESULT SetParamValueRemote(const Descriptor& descriptor, const VariantFast& value) override;
  VariantFast GetParamValueRemote(const Descriptor& descriptor) override;

  // The communication object's delivery, on its worker thread. Without a number the set is
  // taken as received after every write.
  ZQRESULT OnParamValues(const ParamValuesEx& values) override;
  ZQRESULT OnParamValuesReceived(const ParamValuesEx& values, uint64_t sequence) override;
  ZQRESULT OnCommunicationEvent(int32_t) override { return E_FAIL; }

 private:
  explicit LRootModule(bool offline) : m_offline(offline) {}
  void CreateDevice();
  // The cache key of a descriptor: [id - FirstParamID, its data].
  ParamDescriptorEx CacheKey(const Descriptor& descriptor) const;

  // A parameter written, and the number of the last set received when its write returned:
  // values of it in sets up to that number are older than the write.
  struct WriteMark {
    Descriptor descriptor;
    uint64_t received;
  };

  std::atomic<bool> m_offline;
  std::vector<WriteMark> m_writeMarks;  // root lock
  RCPtr<LDevice> m_device;
  ValuesCallback m_callback = nullptr;  // set by Attach, before delivery starts
  void* m_context = nullptr;
  RCPtr<LDeviceCommunicationBase> m_communication;
  RCPtr<LParamCache> m_cache;
  Mutex m_lock;  // the root lock
};

}  // namespace ZQ
