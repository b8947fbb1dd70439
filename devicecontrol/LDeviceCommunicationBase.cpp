// LDeviceCommunicationBase.cpp: see LDeviceCommunicationBase.h.
#include "devicecontrol/LDeviceCommunicationBase.h"

#include <chrono>
#include <thread>

namespace ZQ {

namespace {

// The names answered without a binding, by device index: manufacturer, then product.
constexpr const char* kDeviceNames[] = {"Corvel DJ", "ZAVRO GO +"};

// The WaitForDeviceListChange poll period.
constexpr uint32_t kPollPeriodMs = 250;

const kernel::Guid* FilterData(const Array<kernel::Guid>& filter) { return filter.GetData(); }

// The elements of an array value into `devices` (emptied first).
void CopyElements(const VariantBase& list, Array<VariantBase>& devices) {
  devices.RemoveAll();
  const uint32_t count = list.GetArrayCount();
  for (uint32_t i = 0; i < count; ++i) {
    // The result of the read is ignored and the element is added regardless, so `devices` ends up
    // with as many entries as the array, in the same order.
    VariantBase device;
    static_cast<void>(list.GetArrayItem(i, device));
    devices.Add(device);
  }
}

// The comparison goes by position, so the same devices in another order count as a different list.
bool SameList(const Array<VariantBase>& a, const Array<VariantBase>& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (uint32_t i = 0; i < a.GetCount(); ++i) {
    if (!a.GetAt(i).IsEqual(b.GetAt(i))) return false;
  }
  return true;
}

}  // namespace

LDeviceCommunicationBase::LDeviceCommunicationBase() = default;

LDeviceCommunicationBase::~LDeviceCommunicationBase() {
  if (TrellinkInterface* binding = Binding()) {
    // The binding is owned here. The disconnect has to come before the delete because it goes
    // through the binding, and the receiver is still registered while it runs.
    static_cast<void>(binding->DisconnectDevice(ConnectedDevice()));  // the result is not used
    delete binding;
  }
  m_receiver.store(nullptr);
}

// The release store pairs with the acquire load in GetReceiver, so a thread that sees the pointer
// also sees what was written to the receiver before it was registered. The pointer is not owned,
// and replacing it does not wait for a call already in progress on the old receiver.
void LDeviceCommunicationBase::SetReceiver(DeviceCommunicationReceiver* receiver) {
  m_receiver.store(receiver, std::memory_order_release);
}

DeviceCommunicationReceiver* LDeviceCommunicationBase::GetReceiver() const {
  return m_receiver.load(std::memory_order_acquire);
}

ZQRESULT LDeviceCommunicationBase::Open() { return E_FAIL; }

// The lock is held from reading the receiver until its callback returns, which is what lets
// Synchronize wait for a notification. The callback runs on the calling thread, so a slow receiver
// also holds up ConnectedDevice and SetConnectedDevice on other threads.
bool LDeviceCommunicationBase::NotifyAvailability(int64_t value) {
  CAutoLock<Mutex> guard(&m_data);
  DeviceCommunicationReceiver* receiver = GetReceiver();
  if (receiver == nullptr) return false;
  // The receiver gets one value under kParamDeviceStatus, itself an array of two: the given
  // number, then the availability flag. NotifyAvailability(5) while available delivers 5 and true.
  VariantFast status[2];
  status[0].SetInt64(value);
  status[1].SetBool(IsAvailable());
  VariantFast pair;
  pair.SetArray(status, 2);
  ParamValuesT<VariantFast> values;
  values.SetSingleValue(ParamDescriptor{kParamDeviceStatus, VariantFast()}, pair);
  static_cast<void>(receiver->OnParamValues(ParamValuesEx(values)));  // the result is not used
  // Availability is read again after the callback, so the returned flag can differ from the one
  // delivered.
  return IsAvailable();
}

// Taking and releasing the lock waits out a NotifyAvailability in progress. After
// SetReceiver(nullptr) and then this call, no notification from NotifyAvailability is still using
// the old receiver, and later ones find null.
void LDeviceCommunicationBase::Synchronize() { CAutoLock<Mutex> guard(&m_data); }

void LDeviceCommunicationBase::SetDeliveryEnabled(bool on) {
  m_delivery.store(on, std::memory_order_release);
}

// The lock covers only the read and is released on return, so the binding calls that take this
// result as an argument do not run under it.
VariantBase LDeviceCommunicationBase::ConnectedDevice() const {
  CAutoLock<Mutex> guard(&m_data);
  return m_data.connected;
}

void LDeviceCommunicationBase::SetConnectedDevice(const VariantBase& device) {
  CAutoLock<Mutex> guard(&m_data);
  m_data.connected = device;
}

void LDeviceCommunicationBase::PollPause(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ZQRESULT LDeviceCommunicationBase::FindDevices(const Array<kernel::Guid>& filter,
                                               Array<VariantBase>& devices) {
  // The list is emptied before the first exit, so a missing binding or a failed search leaves it
  // empty rather than stale.
  devices.RemoveAll();
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return kTrellinkMissing;
  VariantBase result;
  if (binding->FindDevices(FilterData(filter), filter.GetCount(), result) < 0) return E_FAIL;
  CopyElements(result, devices);
  return S_OK;
}

// On entry `devices` is the list the caller already knows, and on S_OK it holds the first list
// that differs. The first poll comes before any pause, so an outdated list is answered at once,
// and a timeout of 0 means exactly one poll.
ZQRESULT LDeviceCommunicationBase::WaitForDeviceListChange(const Array<kernel::Guid>& filter,
                                                           Array<VariantBase>& devices,
                                                           uint32_t timeoutMs, int32_t i1,
                                                           int32_t i2, int32_t i3, int32_t i4,
                                                           int32_t i5) {
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return kTrellinkMissing;
  // A separate copy is needed because CopyElements overwrites `devices` on each round, while the
  // comparison must stay with the list from entry.
  const Array<VariantBase> before(devices);
  for (uint32_t elapsedMs = 0;; elapsedMs += kPollPeriodMs) {
    VariantBase result;
    if (binding->FindRemoteDevices(FilterData(filter), filter.GetCount(), result, 0, i1, i2, i3,
                                   i4, i5) < 0) {
      // Earlier rounds can only have stored a list equal to the one from entry, so a failure
      // leaves the caller's list the same in content.
      return E_FAIL;
    }
    CopyElements(result, devices);
    if (!SameList(devices, before)) return S_OK;
    // Only the pauses are counted, not the time spent in FindRemoteDevices, and the wait is
    // rounded up to whole periods. A timeout of 600 polls at 0, 250, 500 and 750 and then gives
    // S_FALSE. With 4294967295 the loop never times out, as the counter is always even and wraps
    // before reaching it.
    if (elapsedMs >= timeoutMs) return S_FALSE;
    PollPause(kPollPeriodMs);
  }
}

ZQRESULT LDeviceCommunicationBase::GetLocalIPAddresses(int32_t in1, int32_t in2, int32_t* out1,
                                                       int32_t* out2) {
  // The outputs are zeroed before the binding is looked up, so a caller reads 0 when there is
  // none. Either pointer may be null here, and both are passed on unchanged.
  if (out1 != nullptr) *out1 = 0;
  if (out2 != nullptr) *out2 = 0;
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing : binding->GetLocalIPAddresses(in1, in2, out1, out2);
}

ZQRESULT LDeviceCommunicationBase::GetLocalNetworkDeviceInfo(void* a, void* b, void* c) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing : binding->GetLocalNetworkDeviceInfo(a, b, c);
}

ZQRESULT LDeviceCommunicationBase::GetLocalNetworkDevices(const Array<kernel::Guid>& filter,
                                                          Array<VariantBase>& devices) {
  devices.RemoveAll();
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return kTrellinkMissing;
  VariantBase result;
  if (binding->GetLocalNetworkDevices(FilterData(filter), filter.GetCount(), result) < 0) {
    return E_FAIL;
  }
  CopyElements(result, devices);
  return S_OK;
}

// Unlike FindDevices, this leaves `devices` untouched on failure and passes the binding's negative
// code through. A result of zero or more is returned as it came, so callers should test for a
// negative value, not for S_OK.
ZQRESULT LDeviceCommunicationBase::SearchDevices(const Array<kernel::Guid>& filter,
                                                 Array<VariantBase>& devices, int32_t a, int32_t b) {
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return kTrellinkMissing;
  VariantBase result;
  const int32_t found =
      binding->FindRemoteDevices(FilterData(filter), filter.GetCount(), result, 1, a, b, 1, 0, 0);
  if (found < 0) return found;
  CopyElements(result, devices);
  return found;
}

ZQRESULT LDeviceCommunicationBase::ConnectDevice(const VariantBase&) { return kTrellinkMissing; }

// The connected device is read afresh for each request, so a change through SetConnectedDevice
// takes effect from the next call.
ZQRESULT LDeviceCommunicationBase::RequestParamRanges(const ParamRangesT<VariantFast>& ranges) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing
                            : binding->RequestParamRanges(ConnectedDevice(), ranges);
}

ZQRESULT LDeviceCommunicationBase::RequestParamValues(
    const ParamDescriptorsT<VariantFast>& descriptors) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing
                            : binding->RequestParamValues(ConnectedDevice(), descriptors);
}

ZQRESULT LDeviceCommunicationBase::RequestParamValuesFromArray(const ParamDescriptor& parameter) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing
                            : binding->RequestParamValuesFromArray(ConnectedDevice(), parameter);
}

ZQRESULT LDeviceCommunicationBase::GetParamRanges(const IVariant& ranges, IVariant& values) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing
                            : binding->GetParamRanges(ConnectedDevice(), ranges, values);
}

ZQRESULT LDeviceCommunicationBase::GetParamValues(const IVariant& descriptors, IVariant& values) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing
                            : binding->GetParamValues(ConnectedDevice(), descriptors, values);
}

// With a binding, every id goes to it. The answers in the switch apply only when there is none.
ZQRESULT LDeviceCommunicationBase::GetParamValue(const ParamDescriptor& parameter,
                                                 VariantFast& value) {
  if (TrellinkInterface* binding = Binding()) {
    return binding->GetParamValue(ConnectedDevice(), parameter, value);
  }
  int32_t index = 0;
  switch (parameter.id) {
    case kParamInterfaceVersion:
      value.SetUInt32(1);
      return S_OK;
    case kParamProductName:
    case kParamManufacturerName:
      static_cast<void>(GetDeviceIndex(index));
      // GetDeviceIndex sets the index to 0, so the manufacturer name reads entry 0 and the product
      // name entry 1. A higher index would need further pairs in kDeviceNames.
      value.SetString(kDeviceNames[index + (parameter.id == kParamProductName ? 1 : 0)]);
      return S_OK;
    case kParamReserved:
      return GetReservedParamValue(value);
    case kParamDeviceAttached:
      value.SetBool(true);
      return S_OK;
    default:
      return E_FAIL;
  }
}

ZQRESULT LDeviceCommunicationBase::SetParamValue(const ParamDescriptor& parameter,
                                                 const VariantFast& value) {
  // The status id is handled ahead of the binding, so it never reaches the device; setting it is a
  // way to send the receiver a notification.
  if (parameter.id == kParamDeviceStatus) {
    // The receiver is checked separately because a false from NotifyAvailability can mean either
    // no receiver or not available.
    if (GetReceiver() == nullptr) return E_FAIL;
    static_cast<void>(NotifyAvailability(value.GetInt64()));
    return S_OK;
  }
  if (TrellinkInterface* binding = Binding()) {
    return binding->SetParamValue(ConnectedDevice(), parameter, value);
  }
  return parameter.id == kParamReserved ? SetReservedParamValue(value) : E_FAIL;
}

ZQRESULT LDeviceCommunicationBase::SetParamValues(const ParamValuesEx& values) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing : binding->SetParamValues(ConnectedDevice(), values);
}

bool LDeviceCommunicationBase::IsDeviceConnected(bool flag, uint32_t timeoutMs) {
  TrellinkInterface* binding = Binding();
  // A missing binding counts as not connected, so callers cannot tell the two apart from this
  // result.
  return binding != nullptr && binding->IsDeviceConnected(ConnectedDevice(), flag, timeoutMs);
}

ZQRESULT LDeviceCommunicationBase::GetConnectedDevice(VariantBase& device) {
  if (Binding() == nullptr) return kTrellinkMissing;
  // The device is filled in before the connection check, so the caller also gets it along with
  // kDeviceNotConnected.
  device = ConnectedDevice();
  return IsDeviceConnected(true, 500) ? S_OK : kDeviceNotConnected;
}

// The stored device is not cleared, so ConnectedDevice still returns it afterwards.
ZQRESULT LDeviceCommunicationBase::DisconnectDevice() {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing : binding->DisconnectDevice(ConnectedDevice());
}

// This asks about the device the caller passes, not the stored connected one.
ZQRESULT LDeviceCommunicationBase::GetDeviceInfo(const VariantBase& device, DeviceInfo& info) {
  TrellinkInterface* binding = Binding();
  return binding == nullptr ? kTrellinkMissing : binding->GetDeviceInfo(device, info, false);
}

// The binding is looked up again here, so when GetParamValue arrives without one the reserved id
// yields kTrellinkMissing, where an unknown id yields E_FAIL.
ZQRESULT LDeviceCommunicationBase::GetReservedParamValue(VariantFast& value) {
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return kTrellinkMissing;
  return binding->GetParamValue(ConnectedDevice(), ParamDescriptor{kParamReserved, VariantFast()},
                                value);
}

ZQRESULT LDeviceCommunicationBase::SetReservedParamValue(const VariantFast& value) {
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return kTrellinkMissing;
  return binding->SetParamValue(ConnectedDevice(), ParamDescriptor{kParamReserved, VariantFast()},
                                value);
}

// The index is 0 in all cases, which selects the first pair in kDeviceNames.
ZQRESULT LDeviceCommunicationBase::GetDeviceIndex(int32_t& index) {
  index = 0;
  return S_OK;
}

}  // namespace ZQ
