// LDeviceCommunicationBase.h: the device communication object's interface and its
// library-backed operations: the control panel's single gateway to the device-control
// library (TrellinkInterface.h). LDeviceCommunicationInterfaceT.h adds opening the library,
// connecting with a callback and the worker that delivers received values.
//
// The object remembers the device it connected last and addresses every parameter call to
// it: each call copies the id under the object's lock and calls the library outside it, so
// library calls of different callers may run at once (Synchronize waits for a holder of the
// lock). Without a binding (before Open, or when Open could not create one) every library
// call answers -1 (IsDeviceConnected: false) and the object answers a few built-in
// parameters itself:
//   -2  true (the object is always available)
//   -4  SetParamValue reports [the value as Int64, true] for -4 to the receiver and answers 0
//       (E_FAIL without a receiver); the library is never asked, with or without a binding
//   -8  through GetReservedParamValue and SetReservedParamValue: -1 without a binding
//   -9  "Corvel DJ"   -10  "ZAVRO GO +"   (8-bit text, entries 0 and 1 of the name table by
//       device index, which is always 0)
//   -11 UInt32 1
// Once a binding exists, every other id goes to the library, which may answer -1 when it did
// not load.
// Threads: the user-interface thread and the engine's loop thread call the operations. Lock:
// the member lock (re-entrant), which guards the connected device id only; NotifyAvailability
// calls the receiver while it holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "devicecontrol/DeviceCommunicationReceiver.h"
#include "devicecontrol/TrellinkInterface.h"
#include "platform/kernel/Guid.h"
#include "zq/base/Array.h"
#include "zq/base/Mutex.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/VariantBase.h"
#include "zq/base/VariantFast.h"

namespace ZQ {

// The built-in parameters this object knows by name.
inline constexpr int32_t kParamDeviceAttached = -2;
inline constexpr int32_t kParamDeviceStatus = -4;
inline constexpr int32_t kParamReserved = -8;
inline constexpr int32_t kParamManufacturerName = -9;
inline constexpr int32_t kParamProductName = -10;
inline constexpr int32_t kParamInterfaceVersion = -11;

// GetConnectedDevice: the remembered device is not connected.
inline constexpr ZQRESULT kDeviceNotConnected = -3;

class LDeviceCommunicationBase : public virtual LRefCountedObject {
 public:
  using ParamDescriptor = ParamDescriptorT<VariantFast>;

  LDeviceCommunicationBase();
  // Disconnects the connected device and destroys the binding when one exists.
  ~LDeviceCommunicationBase() override;

  // The kind of the concrete class.
  virtual int32_t GetInterfaceKind() const = 0;
  virtual void SetReceiver(DeviceCommunicationReceiver* receiver);
  virtual DeviceCommunicationReceiver* GetReceiver() const;
  // Creates the binding. The base cannot: E_FAIL.
  virtual ZQRESULT Open();
  virtual bool IsAvailable() const { return true; }
  // With a receiver: reports [value, IsAvailable()] for -4 to it, under the member lock, and
  // returns IsAvailable(); without one: false.
  virtual bool NotifyAvailability(int64_t value);
  // Returns once no other thread holds the member lock.
  virtual void Synchronize();
  virtual void SetDeliveryEnabled(bool on);
  void OnFinalRelease() override {}

  // The device list: `devices` is emptied, then receives every element of the library's
  // result. -1 without a binding, E_FAIL when the library fails, else 0.
  virtual ZQRESULT FindDevices(const Array<kernel::Guid>& filter, Array<VariantBase>& devices);
  // Polls the library (a remote search with `search` 0 and i1 to i5) every 250 ms until the
  // list differs from the one given, in count or in any element (0), or `timeoutMs` has
  // passed (1); the list holds the last answer. -1 without a binding, E_FAIL when the
  // library fails. A time-out of 0 polls once.
  virtual ZQRESULT WaitForDeviceListChange(const Array<kernel::Guid>& filter,
                                           Array<VariantBase>& devices, uint32_t timeoutMs,
                                           int32_t i1, int32_t i2, int32_t i3, int32_t i4,
                                           int32_t i5);
  // Both outputs 0, then the library's answer.
  virtual ZQRESULT GetLocalIPAddresses(int32_t in1, int32_t in2, int32_t* out1, int32_t* out2);
  virtual ZQRESULT GetLocalNetworkDeviceInfo(void* a, void* b, void* c);
  virtual ZQRESULT GetLocalNetworkDevices(const Array<kernel::Guid>& filter,
                                          Array<VariantBase>& devices);
  // A full remote search: the library's result (1: search again soon); the list is set only
  // when it is not negative.
  virtual ZQRESULT SearchDevices(const Array<kernel::Guid>& filter, Array<VariantBase>& devices,
                                 int32_t a, int32_t b);
  // The base cannot connect: -1.
  virtual ZQRESULT ConnectDevice(const VariantBase& device);
  virtual ZQRESULT RequestParamRanges(const ParamRangesT<VariantFast>& ranges);
  virtual ZQRESULT RequestParamValues(const ParamDescriptorsT<VariantFast>& descriptors);
  virtual ZQRESULT RequestParamValuesFromArray(const ParamDescriptor& parameter);
  virtual ZQRESULT GetParamRanges(const IVariant& ranges, IVariant& values);
  virtual ZQRESULT GetParamValues(const IVariant& descriptors, IVariant& values);
  virtual ZQRESULT GetParamValue(const ParamDescriptor& parameter, VariantFast& value);
  virtual ZQRESULT SetParamValue(const ParamDescriptor& parameter, const VariantFast& value);
  virtual ZQRESULT SetParamValues(const ParamValuesEx& values);
  virtual bool IsDeviceConnected(bool flag, uint32_t timeoutMs);
  // The remembered device into `device`: 0 when it is connected (asked with true and
  // 500 ms), kDeviceNotConnected when not, -1 without a binding.
  virtual ZQRESULT GetConnectedDevice(VariantBase& device);
  // Disconnects the remembered device, which stays remembered.
  virtual ZQRESULT DisconnectDevice();
  // The device information of any device, without the member lock.
  virtual ZQRESULT GetDeviceInfo(const VariantBase& device, DeviceInfo& info);
  virtual ZQRESULT GetReservedParamValue(VariantFast& value);
  virtual ZQRESULT SetReservedParamValue(const VariantFast& value);
  // Writes 0.
  virtual ZQRESULT GetDeviceIndex(int32_t& index);

  // The number of value sets received from the library so far: each set is delivered with
  // its own number (1, 2, ...), so a set numbered at most this was received by now. The base
  // receives none: 0.
  virtual uint64_t LastReceivedSequence() const { return 0; }

  bool IsDeliveryEnabled() const { return m_delivery.load(std::memory_order_acquire); }
  bool HasBinding() const { return Binding() != nullptr; }

 protected:
  // A copy of the remembered device id, taken under the member lock.
  VariantBase ConnectedDevice() const;
  void SetConnectedDevice(const VariantBase& device);
  // Null until Open creates it; then it stays for the object's life.
  TrellinkInterface* Binding() const { return m_binding.load(std::memory_order_acquire); }
  // Takes ownership; called once.
  void SetBinding(std::unique_ptr<TrellinkInterface> binding) {
    m_binding.store(binding.release(), std::memory_order_release);
  }
  // The pause between two polls of WaitForDeviceListChange; tests replace it.
  virtual void PollPause(uint32_t ms);

 private:
  // The member data: its lock is the record itself, and guards the connected device id.
  struct MemberData : Mutex {
    VariantBase connected;  // the id given to the last ConnectDevice; empty at first
  };

  mutable MemberData m_data;
  std::atomic<TrellinkInterface*> m_binding{nullptr};  // owned
  std::atomic<DeviceCommunicationReceiver*> m_receiver{nullptr};  // not owned
  std::atomic<bool> m_delivery{false};
};

}  // namespace ZQ
