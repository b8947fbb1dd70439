// LDeviceCommunicationInterfaceT.cpp: see LDeviceCommunicationInterfaceT.h.
#include "devicecontrol/LDeviceCommunicationInterfaceT.h"

#include <new>

#include "trellink/PackageRegistry.h"
#include "zq/system/RegistryKey.h"
#include "zq/system/Thread.h"

namespace ZQ {

template <int Kind>
LDeviceCommunicationInterfaceT<Kind>::MemberData::MemberData(LDeviceCommunicationInterfaceT* owner)
    : valuesEvent(new LEvent), worker(new LDeviceCommunicationThreadWorker(this)), owner(owner) {
  // The threader holds the object as the parameter of every run: an internal reference.
  threader = RCPtr<LEventGatedThreader>(new LEventGatedThreader(
      valuesEvent, ConstRCPtr<LThreadWorker>(worker.Get()),
      ConstRCPtr<LRefCountedObject>(static_cast<LRefCountedObject*>(owner)), THREAD_PRIORITY_NORMAL));
}

template <int Kind>
int32_t LDeviceCommunicationInterfaceT<Kind>::MemberData::LDeviceCommunicationThreadWorker::Run(
    const ConstRCPtr<LRefCountedObject>& parameter) {
  // The parameter is read through the threader's own reference: a counted copy taken here
  // could become the object's last reference and end it on this thread.
  MemberData& members = *m_members;
  CAutoLock<FastMutex> drain(&members.drainLock);
  auto* owner = dynamic_cast<const LDeviceCommunicationInterfaceT*>(parameter.Get());
  if (owner == nullptr) return 0;
  // A receiver that turns delivery off from inside its call must not wait for this drain:
  // the call tells it apart by the draining thread.
  members.drainingThread.store(std::this_thread::get_id());
  // Delivery turned off stops the drain after the set in hand; the rest stay queued for the
  // first wake after it is turned on again.
  while (owner->IsDeliveryEnabled()) {
    DeviceCommunicationReceiver* receiver = owner->GetReceiver();
    if (receiver == nullptr) break;
    RCPtr<ReceivedValuesSet> set;
    {
      CAutoLock<FastMutex> guard(&members.queueLock);
      if (members.queue.GetCount() == 0) break;
      set = members.queue.Dequeue();
    }
    static_cast<void>(
        receiver->OnParamValuesReceived(*set, set->sequence));  // the result is not used
  }
  members.drainingThread.store(std::thread::id());
  return 0;
}

template <int Kind>
LDeviceCommunicationInterfaceT<Kind>::LDeviceCommunicationInterfaceT() : m_members(this) {
  IncrementInternalCount();
}

template <int Kind>
LDeviceCommunicationInterfaceT<Kind>::~LDeviceCommunicationInterfaceT() = default;

template <int Kind>
ZQRESULT LDeviceCommunicationInterfaceT<Kind>::ReleaseInternalReferences() {
  // Quiescence first: once the library has let go of every registration, nothing reaches the
  // queue any more, and the worker can go.
  DisconnectAll();
  if (!m_members.threader.IsNull()) {
    DecrementInternalCount();
    m_members.threader = nullptr;  // stops the thread; its reference to this object goes
  }
  return LRefCountedObject::ReleaseInternalReferences();
}

template <int Kind>
ZQRESULT LDeviceCommunicationInterfaceT<Kind>::Open() {
  if (HasBinding()) return S_FALSE;
  // The library's location in the view of this build, as the ASIO driver reads it: the
  // installer writes it in both views, and the 32-bit view names the folder of the 32-bit
  // library where the package has one, which a 64-bit program cannot load.
  constexpr bool kOwnView64 = sizeof(void*) == 8;
  const ConstRCPtr<LRegistryKey> drivers =
      LRegistryKey::Create(LRegistryKey::kLocalMachine, WideString(package::kDriversKeyPath), kOwnView64);
  const ConstRCPtr<LRegistryKey> driver = drivers->OpenSubKey(WideString(package::kDriverIdentifier));
  WideString path;
  if (!driver.IsNull()) {
    VariantBase folder;
    VariantBase library;
    const bool haveFolder =
        driver->GetValue(WideString(package::kSoftwarePathValue), folder) == S_OK && folder.GetString();
    if (driver->GetValue(WideString(package::kDeviceInterfaceLibValue), library) == S_OK &&
        library.GetString() != nullptr) {
      path = WideString(haveFolder ? folder.GetString() : "") + WideString(u"\\") +
             WideString(library.GetString());
    }
  }
  try {
    SetBinding(std::make_unique<TrellinkInterface>(path.IsEmpty() ? nullptr : path.GetString()));
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  return S_OK;
}

template <int Kind>
void LDeviceCommunicationInterfaceT<Kind>::SetDeliveryEnabled(bool on) {
  LDeviceCommunicationBase::SetDeliveryEnabled(on);
  // Waits for a drain in progress, unless called from inside it (by the receiver): the
  // drain then ends once the receiver's call returns.
  if (on || m_members.drainingThread.load() == std::this_thread::get_id()) return;
  CAutoLock<FastMutex> drain(&m_members.drainLock);
}

template <int Kind>
ZQRESULT LDeviceCommunicationInterfaceT<Kind>::ConnectDevice(const VariantBase& device) {
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return kTrellinkMissing;
  SetConnectedDevice(device);
  {
    CAutoLock<Mutex> guard(&m_connectedLock);
    bool known = false;
    for (const VariantBase& connected : m_connected) known = known || connected.IsEqual(device);
    if (!known) m_connected.push_back(device);
  }
  return binding->ConnectDevice(device, &OnParamValuesCallback, this);
}

template <int Kind>
ZQRESULT LDeviceCommunicationInterfaceT<Kind>::UnsupportedOperation(int32_t) {
  return E_FAIL;
}

template <int Kind>
int32_t LDeviceCommunicationInterfaceT<Kind>::OnParamValuesCallback(void* context, const IVariant*,
                                                                    const IVariant* values) {
  if (context == nullptr || values == nullptr) return 0;
  try {
    static_cast<LDeviceCommunicationInterfaceT*>(context)->Receive(*values);
  } catch (...) {
    // A set that cannot be copied is lost; nothing may unwind into the library.
  }
  return 0;
}

template <int Kind>
void LDeviceCommunicationInterfaceT<Kind>::Receive(const IVariant& values) {
  RCPtr<ReceivedValuesSet> set(new ReceivedValuesSet());
  set->Assign(values);
  RCPtr<ReceivedValuesSet> dropped;  // released after the lock
  {
    CAutoLock<FastMutex> guard(&m_members.queueLock);
    if (m_members.queue.GetCount() >= kMaxQueuedSets) dropped = m_members.queue.Dequeue();
    set->sequence = m_members.received + 1;
    m_members.queue.Enqueue(set);
    m_members.received = set->sequence;
  }
  m_members.valuesEvent.Address()->Set();
}

template <int Kind>
uint32_t LDeviceCommunicationInterfaceT<Kind>::GetQueuedCount() const {
  CAutoLock<FastMutex> guard(&m_members.queueLock);
  return m_members.queue.GetCount();
}

template <int Kind>
uint64_t LDeviceCommunicationInterfaceT<Kind>::LastReceivedSequence() const {
  CAutoLock<FastMutex> guard(&m_members.queueLock);
  return m_members.received;
}

template <int Kind>
void LDeviceCommunicationInterfaceT<Kind>::DisconnectAll() {
  TrellinkInterface* binding = Binding();
  if (binding == nullptr) return;
  std::vector<VariantBase> devices;
  {
    CAutoLock<Mutex> guard(&m_connectedLock);
    devices.swap(m_connected);
  }
  for (const VariantBase& device : devices) {
    static_cast<void>(binding->DisconnectDevice(device));  // the result is not used
  }
}

template class LDeviceCommunicationInterfaceT<1>;

}  // namespace ZQ
