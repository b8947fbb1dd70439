// LRootModule.cpp: see LRootModule.h.
#include "devicecontrol/LRootModule.h"

#include <algorithm>

namespace ZQ {

namespace {

bool SameParameter(const ParamDescriptorT<VariantFast>& a, const ParamDescriptorT<VariantFast>& b) {
  return a.id == b.id && a.descriptor.IsEqual(b.descriptor);
}

}  // namespace

// ===== IRootModule ===========================================================================

ConstRCPtr<LParameterizedModule> IRootModule::GetBuiltInParamModuleConst(int32_t id) const {
  return const_cast<IRootModule*>(this)->GetBuiltInParamModule(id);
}

void IRootModule::SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) {
  LParameterizedModule::SetFirstParamID(parent, firstParamId);
  if (const RCPtr<IDevice> device = GetDevice(); !device.IsNull()) {
    device->SetFirstParamID(this, firstParamId);
  }
}

RCPtr<LParameterizedModule> IRootModule::GetParamModule(int32_t id) {
  if (uint32_t(id - GetFirstParamID()) >= uint32_t(kParamCount)) return nullptr;
  const RCPtr<IDevice> device = GetDevice();
  return device.IsNull() ? nullptr : device->GetParamModule(id);
}

void IRootModule::OnDeviceAttached() {
  if (const RCPtr<IDevice> device = GetDevice(); !device.IsNull()) device->OnDeviceAttached();
}

void IRootModule::OnModuleEvent() {
  if (const RCPtr<IDevice> device = GetDevice(); !device.IsNull()) device->OnModuleEvent();
}

RCPtr<LParameterizedModule> IRootModule::TargetOf(int32_t id) {
  if (id >= 0) return GetParamModule(id);
  if (IsDeviceBuiltInParamID(id)) return GetBuiltInParamModule(id);
  return nullptr;
}

ZQRESULT IRootModule::SetParamValue(const Descriptor& descriptor, const VariantFast& value) {
  if (IsOffline()) return SetParamValueRemote(descriptor, value);
  const RCPtr<LParameterizedModule> target = TargetOf(descriptor.id);
  return target.IsNull() ? E_FAIL : target->SetParamValueLocal(descriptor, value, false);
}

ZQRESULT IRootModule::GetParamValue(const Descriptor& descriptor, VariantFast& out) {
  if (IsOffline()) {
    out = GetParamValueRemote(descriptor);
    return S_OK;
  }
  const RCPtr<LParameterizedModule> module = GetParamModule(descriptor.id);
  if (module.IsNull()) {
    out.Clear();
    return E_FAIL;
  }
  out = module->GetParamValueLocal(descriptor);
  return S_OK;
}

// ===== LRootModule ===========================================================================

RCPtr<LRootModule> LRootModule::Create(bool offline) {
  RCPtr<LRootModule> root(new LRootModule(offline));
  root->CreateDevice();
  return root;
}

void LRootModule::CreateDevice() {
  m_device = LDevice::Create();
}

LRootModule::~LRootModule() {
  if (!m_communication.IsNull()) {
    // Delivery off waits for a delivery in progress; the receiver goes with this object.
    m_communication->SetDeliveryEnabled(false);
    m_communication->SetReceiver(nullptr);
    m_communication->DisconnectDevice();
  }
}

ZQRESULT LRootModule::Attach(ValuesCallback callback, void* context, const RCPtr<LParamCache>& cache,
                             const RCPtr<LDeviceCommunicationBase>& communication,
                             int32_t firstParamId) {
  m_callback = callback;
  m_context = context;
  m_cache = cache;
  if (!communication.IsNull() && communication->GetInterfaceKind() == 1) m_communication = communication;
  SetFirstParamID(nullptr, firstParamId);
  if (!m_cache.IsNull()) {
    for (int32_t offset = 0; offset < kParamCount; ++offset) {
      const int32_t id = firstParamId + offset;
      const RCPtr<LParameterizedModule> module = GetParamModule(id);
      if (module.IsNull()) continue;
      m_cache->SetValue(LParamCache::MakeKey(uint32_t(offset)), module->GetParamValueDefault(id), false);
    }
  }
  if (!m_communication.IsNull()) {
    m_communication->SetReceiver(this);
    m_communication->SetDeliveryEnabled(true);
  }
  return S_OK;
}

ZQRESULT LRootModule::Detach() {
  if (!m_communication.IsNull()) m_communication->SetDeliveryEnabled(false);
  return S_OK;
}

ZQRESULT LRootModule::ConnectDevice(const VariantBase& device) {
  CAutoLock<Mutex> guard(&m_lock);
  if (m_communication.IsNull()) {
    m_offline.store(true, std::memory_order_release);
    return E_FAIL;
  }
  m_communication->DisconnectDevice();
  const ZQRESULT connected = m_communication->ConnectDevice(device);
  if (connected < 0) {
    m_offline.store(true, std::memory_order_release);
    return connected;
  }
  VariantFast version;
  GetParamValue({kParamInterfaceVersion, VariantFast()}, version);
  if (version.GetUInt32() != 1) {
    // A device refused for its interface is not connected: the library's connection goes
    // too, so that the device is not reported connected and its values do not reach the
    // cache.
    m_offline.store(true, std::memory_order_release);
    m_communication->DisconnectDevice();
    return E_INVALIDARG;
  }
  m_offline.store(false, std::memory_order_release);
  ParamRangesT<VariantFast> ranges;
  const ParamRange all{GetFirstParamID(), kParamCount};
  ranges.SetRanges(&all, 1);
  m_communication->RequestParamRanges(ranges);
  // The library's -3 is the data of its -8 request; neither is interpreted here.
  VariantFast key;
  GetParamValue({kParamDeviceKey, VariantFast()}, key);
  m_communication->RequestParamValuesFromArray({kParamReserved, key});
  return connected;
}

void LRootModule::ReportParamValues(const ParamValueArray& values, uint32_t flags) {
  if (m_callback != nullptr) m_callback(m_context, values, flags);
}

ZQRESULT LRootModule::ReportParamValue(const Descriptor& descriptor, const VariantFast& value,
                                       uint32_t flags) {
  ParamValueArray values;
  values.Add(ParamValueT<VariantFast>{descriptor.id, value, descriptor.descriptor});
  ReportParamValues(values, flags);
  return S_OK;
}

ZQRESULT LRootModule::SetParamValue(const Descriptor& descriptor, const VariantFast& value) {
  CAutoLock<Mutex> guard(&m_lock);
  if (descriptor.id == kParamDeviceStatus) {
    if (m_communication.IsNull()) return S_FALSE;
    return m_communication->NotifyAvailability(value.GetInt64()) ? S_OK : S_FALSE;
  }
  return IRootModule::SetParamValue(descriptor, value);
}

ZQRESULT LRootModule::GetParamValue(const Descriptor& descriptor, VariantFast& out) {
  CAutoLock<Mutex> guard(&m_lock);
  if (descriptor.id < 0) {
    if (m_communication.IsNull()) {
      out.Clear();
      return E_FAIL;
    }
    // The library leaves the value as it was when it fails; a stale value the caller held
    // must not read as the answer.
    const ZQRESULT result = m_communication->GetParamValue(descriptor, out);
    if (result < 0) out.Clear();
    return result;
  }
  return IRootModule::GetParamValue(descriptor, out);
}

ZQRESULT LRootModule::SetParamValueChild(const Descriptor& descriptor, const VariantFast& value,
                                         bool fromDevice) {
  if (fromDevice) {
    if (!IsParamUncached(descriptor.id)) return SetParamValueRemote(descriptor, value);
    ReportParamValue(descriptor, value, 2);
    return S_OK;
  }
  // Every write goes to the device, also one the cache already held. Only a value the device
  // took is cached and reported: after a write it refused (or that could not reach it) the
  // cache keeps the value in effect, and that value is reported, so that a view showing the
  // value it asked for shows the device's again.
  const ZQRESULT result =
      m_communication.IsNull() ? E_FAIL : m_communication->SetParamValue(descriptor, value);
  if (IsParamUncached(descriptor.id)) return result;
  if (!m_communication.IsNull()) {
    // Sets received until now may carry a value read before the write; the values that wait
    // in the delivery queue are applied after it. Those of this parameter are left out, and
    // it is asked for again, to be answered with a value read after the write.
    const uint64_t received = m_communication->LastReceivedSequence();
    std::erase_if(m_writeMarks, [&](const WriteMark& mark) {
      return SameParameter(mark.descriptor, descriptor);
    });
    m_writeMarks.push_back(WriteMark{descriptor, received});
    m_communication->RequestParamValuesFromArray(descriptor);
  }
  if (result >= 0) {
    SetParamValueRemote(descriptor, value);
  } else if (uint32_t(descriptor.id - GetFirstParamID()) < uint32_t(kParamCount) &&
             !m_cache.IsNull()) {
    VariantFast inEffect;
    if (m_cache->GetValue(CacheKey(descriptor), inEffect) >= 0) {
      ReportParamValue(descriptor, inEffect, 0);
    }
  }
  return result;
}

VariantFast LRootModule::GetParamValueChild(const Descriptor& descriptor) {
  if (IsParamRequestedOnRead(descriptor.id) && !m_communication.IsNull()) {
    m_communication->RequestParamValuesFromArray(descriptor);
  }
  return GetParamValueRemote(descriptor);
}

ParamDescriptorEx LRootModule::CacheKey(const Descriptor& descriptor) const {
  return LParamCache::MakeKey(uint32_t(descriptor.id - GetFirstParamID()), descriptor.descriptor);
}

ZQRESULT LRootModule::SetParamValueRemote(const Descriptor& descriptor, const VariantFast& value) {
  if (uint32_t(descriptor.id - GetFirstParamID()) >= uint32_t(kParamCount) || m_cache.IsNull()) {
    return -1;
  }
  const ParamDescriptorEx key = CacheKey(descriptor);
  VariantFast cached;
  m_cache->GetValue(key, cached);
  if (cached.IsEqual(value)) return S_FALSE;
  // A key the cache refuses (a malformed path) stores nothing, so nothing is reported.
  const int32_t stored = m_cache->SetValue(key, value, true);
  if (stored != 0) return stored;
  ReportParamValue(descriptor, value, 0);
  return S_OK;
}

VariantFast LRootModule::GetParamValueRemote(const Descriptor& descriptor) {
  VariantFast value;
  if (!m_cache.IsNull()) m_cache->GetValue(CacheKey(descriptor), value);
  return value;
}

ZQRESULT LRootModule::OnParamValues(const ParamValuesEx& values) {
  return OnParamValuesReceived(values, UINT64_MAX);
}

ZQRESULT LRootModule::OnParamValuesReceived(const ParamValuesEx& values, uint64_t sequence) {
  CAutoLock<Mutex> guard(&m_lock);
  // A set received after a write's return is newer than the write: its mark has done its work.
  std::erase_if(m_writeMarks, [&](const WriteMark& mark) { return mark.received < sequence; });
  const auto olderThanAWrite = [&](const Descriptor& descriptor) {
    return std::any_of(m_writeMarks.begin(), m_writeMarks.end(), [&](const WriteMark& mark) {
      return SameParameter(mark.descriptor, descriptor);
    });
  };
  const uint32_t count = values.GetArrayCount();
  for (uint32_t i = 0; i < count; ++i) {
    const VariantFast entry = values.GetItem(i);
    VariantFast value;
    Descriptor descriptor{-1, VariantFast()};
    if (entry.IsArray() && entry.GetArrayCount() == 3) {
      value = entry.GetItem(0);
      descriptor.id = entry.GetItem(1).GetInt32();
      descriptor.descriptor = entry.GetItem(2);
    }
    // Offline, no device is connected: what arrives comes from a device this root refused or
    // whose connect failed (delivered before its connection ended) and is not applied. The
    // device status is the communication object's own report of what the program wrote.
    if (IsOffline() && descriptor.id != kParamDeviceStatus) continue;
    if (olderThanAWrite(descriptor)) continue;
    const RCPtr<LParameterizedModule> target = TargetOf(descriptor.id);
    if (target.IsNull() && descriptor.id == kParamDeviceAttached && value.GetBool()) OnDeviceAttached();
    if (target.IsNull()) {
      ReportParamValue(descriptor, value, 0);
    } else {
      target->SetParamValueLocal(descriptor, value, true);
    }
  }
  return S_OK;
}

}  // namespace ZQ
