// LRootModuleEngine.cpp: see LRootModuleEngine.h.
#include "devicecontrol/LRootModuleEngine.h"

#include <chrono>
#include <thread>

#include "zq/base/Exception.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"

namespace ZQ {

// Runs the link between a user interface and one device. Initialize opens the library, builds the
// root module and cache, posts the values and connects the first device found. From then on,
// callers' operations and a background loop share the connection state, device ids and device list
// under one re-entrant engine lock, while atomics carry the flags the loop polls. ConnectDevice
// and SetDeviceSearchEnabled start the loop; each pass checks the connection, then pauses, waits
// for a list change or searches. State, count and value changes leave as posted notifications.
// Shutdown must end the loop before the parts are released.
class LRootModuleEngine::LoopWorker : public LThreadWorker {
 public:
  explicit LoopWorker(LRootModuleEngine* engine) : m_engine(engine) {}
  int32_t Run(const ConstRCPtr<LRefCountedObject>& parameter) override {
    return m_engine->Run(parameter);
  }

 private:
  LRootModuleEngine* const m_engine;  // outlives every run: its destruction waits for the loop
};

namespace {

using State = LRootModuleEngine::DeviceConnectionState;

// Order counts: the same devices listed in another order compare as different, so the loop treats
// such a list as a change.
bool SameList(const Array<VariantBase>& a, const Array<VariantBase>& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (uint32_t i = 0; i < a.GetCount(); ++i) {
    if (!a.GetAt(i).IsEqual(b.GetAt(i))) return false;
  }
  return true;
}

// Descriptor order: ids as unsigned numbers, then the data.
bool DescriptorLess(const ParamDescriptorT<VariantFast>& a, const ParamDescriptorT<VariantFast>& b) {
  // Compared as unsigned, an id of -1 becomes 0xFFFFFFFF and sorts after the non-negative ids.
  // UpdateParamDescriptor searches and inserts with this same order, so changing it in one place
  // only would break the sorted list.
  if (a.id != b.id) return uint32_t(a.id) < uint32_t(b.id);
  return a.descriptor.IsLess(b.descriptor);
}

}  // namespace

LRootModuleEngine::LRootModuleEngine() : LRootModuleEngine(EngineTiming{}) {}

LRootModuleEngine::LRootModuleEngine(EngineTiming timing)
    : m_timing(std::move(timing)), m_loopWorker(new LoopWorker(this)), m_threader(u"RootModuleEngine") {}

// The wait here has no limit, unlike StopWorker's, because the loop works through a plain pointer
// to the engine. It can run twice, once from a derived destructor and again from the base one. It
// must not be called on the loop's own thread, which would wait for itself.
void LRootModuleEngine::Shutdown() {
  // The loop uses the parts: it ends before they go.
  RequestStop();
  while (IsWorkerRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The root is null when Initialize was never called or threw before building it.
  if (!m_root.IsNull()) m_root->Detach();
}

LRootModuleEngine::~LRootModuleEngine() {
  Shutdown();
  // The root was attached to the cache and the communication object, so its reference is dropped
  // before theirs.
  m_root = nullptr;
  m_cache = nullptr;
  m_communication = nullptr;
}

// ===== Time ==================================================================================

uint32_t LRootModuleEngine::Now() const {
  // The tick is cut to 32 bits and wraps after about 49.7 days, so callers must compare two ticks
  // by their unsigned difference, not by which is larger.
  if (m_timing.now) return m_timing.now();
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void LRootModuleEngine::Sleep(uint32_t ms) {
  // A supplied sleep function replaces the wakeable wait altogether, so a stop request is then
  // noticed only after that function returns.
  if (m_timing.sleep) return m_timing.sleep(ms);
  std::unique_lock<std::mutex> held(m_pauseLock);
  // The predicate covers a stop requested before the wait began, which returns at once, and
  // spurious wake-ups, which go on waiting.
  m_pauseWake.wait_for(held, std::chrono::milliseconds(ms), [&] { return m_stopRequested.load(); });
}

// ===== Set-up ================================================================================

void LRootModuleEngine::Initialize(int32_t firstParamId) {
  m_handler = std::make_unique<LNotificationHandler<LRootModuleEngine>>(this);
  // Starting from a failure makes a missing notification centre throw below just like a failed
  // registration.
  ZQRESULT result = E_INVALIDARG;
  m_center = GetAppNotificationCenter();
  if (!m_center.IsNull()) {
    result = m_handler->RegisterForNotification(&LRootModuleEngine::OnParamModuleChangeRequest,
                                                m_center, NID_PARAM_MODULE_CHANGE_REQ, 0);
  }
  if (result < 0) ThrowFailedResult(Here("LRootModuleEngine::Initialize"), result);

  m_communication = CreateDeviceCommunication();
  m_libraryMissing = false;
  Array<VariantBase> devices;
  // A failed open is not an error for the caller: the root module is still built, told that the
  // library is missing, and the connect at the end is skipped.
  if (m_communication->Open() < 0) {
    m_libraryMissing = true;
  } else {
    FindDevices(devices);
  }
  m_root = CreateRootModule(m_libraryMissing);
  m_cache = CreateParamCache();
  m_root->Attach(&LRootModuleEngine::OnRootValues, this, m_cache, m_communication, firstParamId);
  // Set once the root, cache and communication exist. Until then OnNotification passes everything
  // to the base class, so a change request cannot reach a half-built engine.
  m_ready = true;
  PublishAllParamValues();
  // Connecting comes last because ConnectDevice fails without a root module. With retry off, a
  // refused device simply leaves the engine Disconnected.
  if (!m_libraryMissing && devices.GetCount() != 0) ConnectDevice(devices.GetAt(0), false);
}

int32_t LRootModuleEngine::GetFirstParamID() const {
  return m_root.IsNull() ? 0 : m_root->GetFirstParamID();
}

RCPtr<LParamCache> LRootModuleEngine::CreateParamCache() {
  return RCPtr<LParamCache>(new LParamCache(IRootModule::kParamCount));
}

RCPtr<LRootModule> LRootModuleEngine::CreateRootModule(bool libraryMissing) {
  return LRootModule::Create(libraryMissing);
}

RCPtr<LDeviceCommunicationBase> LRootModuleEngine::CreateDeviceCommunication() {
  return RCPtr<LDeviceCommunicationBase>(new LDeviceCommunicationInterfaceT<1>);
}

// ===== Notifications =========================================================================

void LRootModuleEngine::Post(const char16_t* name, const ConstRCPtr<LRefCountedObject>& parameter) {
  // Without a centre, which is the case before Initialize, the notification is dropped silently.
  if (m_center.IsNull()) return;
  m_center->PostNotification(LNotification::Create(name, parameter));
}

void LRootModuleEngine::PostState(DeviceConnectionState state) {
  Post(NID_DEVICE_CONNECTION_STATE_CHANGE, RCPtr<LHolder<DeviceConnectionState>>(
                                               new LHolder<DeviceConnectionState>(state)));
}

void LRootModuleEngine::PostDeviceCount(uint32_t count) {
  Post(NID_REMOTE_DEVICE_LIST_CHANGE, RCPtr<LHolder<unsigned int>>(new LHolder<unsigned int>(count)));
}

void LRootModuleEngine::PostParamModuleStateChanges(const ParamValueArray& values) {
  const uint32_t count = values.GetCount();
  // Two values give two notifications, three give a single set, and an empty array posts nothing.
  if (count < 3) {
    for (uint32_t i = 0; i < count; ++i) {
      const ParamValueT<VariantFast>& value = values.GetAt(i);
      Post(NID_PARAM_MODULE_STATE_CHANGE,
           RCPtr<ParamChange>(new ParamChange({value.id, value.descriptor}, value.value)));
    }
    return;
  }
  std::vector<VariantFast> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    const ParamValueT<VariantFast>& value = values.GetAt(i);
    // The value comes first here, then the id and the descriptor data. The descriptor entries read
    // by PublishParamValuesLocked start with the id instead.
    const VariantFast items[] = {value.value, VariantFast(value.id), value.descriptor};
    entries[i].SetArray(items, 3);
  }
  RCPtr<ParamValuesSet> set(new ParamValuesSet);
  set->SetArray(entries.data(), count);
  Post(NID_PARAM_MODULE_STATE_CHANGE, set);
}

// The context is the engine pointer handed to Attach. The root reports under its own lock, and the
// engine lock must be taken before that one, so neither this path nor an override of the posting
// method may take the engine lock.
void LRootModuleEngine::OnRootValues(void* context, const ParamValueArray& values, uint32_t) {
  static_cast<LRootModuleEngine*>(context)->PostParamModuleStateChanges(values);
}

NHRESULT LRootModuleEngine::OnNotification(const NotificationDistributorRCPtr& distributor,
                                           const ConstNotificationRCPtr& notification) {
  NHRESULT result = NH_FORWARD_TO_BASE;
  // A handler that answers NH_FORWARD_TO_BASE counts as not having handled the notification, so
  // the base class still gets its turn.
  if (m_ready && m_handler && m_handler->Dispatch(distributor, notification, result) &&
      result != NH_FORWARD_TO_BASE) {
    return result;
  }
  return LNotificationClient::OnNotification(distributor, notification);
}

ZQRESULT LRootModuleEngine::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                  NotificationID id) {
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LNotificationClient::OnDistributorDetached(distributor, id);
}

NHRESULT LRootModuleEngine::OnParamModuleChangeRequest(const NotificationDistributorRCPtr&,
                                                       const ConstNotificationRCPtr& notification) {
  // A missing parameter or one of another type yields null here; the request is then ignored but
  // still reported as handled. The result of the write is not passed back to the sender.
  const auto* change = dynamic_cast<const ParamChange*>(notification->GetParameter().Get());
  if (change != nullptr) SetParamValue(change->first, change->second);
  return NH_HANDLED;
}

// ===== Parameters ============================================================================

ZQRESULT LRootModuleEngine::SetParamValue(const Descriptor& descriptor, const VariantFast& value) {
  // The engine lock is held just for the state check and not during the root's write.
  if (GetDeviceConnectionState() != State::Connected || m_root.IsNull()) return E_FAIL;
  const ZQRESULT result = m_root->SetParamValue(descriptor, value);
  // A failed write may mean that the device has gone, so the state is re-evaluated now instead of
  // at the loop's next pass.
  if (result < 0) UpdateDeviceConnectionState();
  return result;
}

// Reading needs no connection, unlike writing; without a root module the output is cleared so that
// no old value remains in it.
ZQRESULT LRootModuleEngine::GetParamValue(const Descriptor& descriptor, VariantFast& out) {
  if (m_root.IsNull()) {
    out.Clear();
    return E_FAIL;
  }
  return m_root->GetParamValue(descriptor, out);
}

bool LRootModuleEngine::IsParamRequestedOnRead(int32_t id) const {
  return !m_root.IsNull() && m_root->IsParamRequestedOnRead(id);
}

bool LRootModuleEngine::IsParamUncached(int32_t id) const {
  return !m_root.IsNull() && m_root->IsParamUncached(id);
}

ZQRESULT LRootModuleEngine::PublishParamValues(const ParamDescriptorsT<VariantFast>& descriptors) {
  // Read and posted under the root lock, under which the root reports every change: a value
  // written or received meanwhile is posted after these, never before them (a view showing
  // the last value posted would show the older one until the next change).
  RCPtr<LRootModule> root = m_root;
  // With no root there is no lock to take, and the values are posted empty. The local reference
  // declared before the guard keeps the root, and so its mutex, alive until the guard has released
  // it.
  if (root.IsNull()) return PublishParamValuesLocked(descriptors);
  CAutoLock<Mutex> guard(&root->RootLock());
  return PublishParamValuesLocked(descriptors);
}

ZQRESULT LRootModuleEngine::PublishParamValuesLocked(const ParamDescriptorsT<VariantFast>& descriptors) {
  ParamValueArray values;
  const uint32_t count = descriptors.GetArrayCount();
  for (uint32_t i = 0; i < count; ++i) {
    const VariantFast entry = descriptors.GetItem(i);
    Descriptor descriptor{-1, VariantFast()};
    if (entry.IsArray() && entry.GetArrayCount() == 2) {
      descriptor.id = entry.GetItem(0).GetInt32();
      descriptor.descriptor = entry.GetItem(1);
    }
    // Uncached parameters are left out, which can change the form of the post: three descriptors
    // with one uncached leave two values, sent as two single changes.
    if (IsParamUncached(descriptor.id)) continue;
    ParamValueT<VariantFast> value{descriptor.id, VariantFast(), descriptor.descriptor};
    // The result is ignored, so an entry whose read fails is still posted with whatever the read
    // left in its value.
    GetParamValue(descriptor, value.value);
    values.Add(value);
  }
  PostParamModuleStateChanges(values);
  return S_OK;
}

ZQRESULT LRootModuleEngine::PublishAllParamValues() {
  std::vector<Descriptor> all;
  // The ids run on from the root's first id: with a first id of 100 they are 100, 101 and so on,
  // kParamCount of them, each with empty descriptor data.
  for (int32_t k = 0; k < IRootModule::kParamCount; ++k) all.push_back({GetFirstParamID() + k, VariantFast()});
  ParamDescriptorsT<VariantFast> descriptors;
  descriptors.SetDescriptors(all.data(), uint32_t(all.size()));
  return PublishParamValues(descriptors);
}

ZQRESULT LRootModuleEngine::GetParamValues(const ParamRange& range, ParamValueArray& out,
                                           int32_t startIndex) {
  if (startIndex < 0) {
    out.RemoveAll();
    startIndex = 0;
  }
  const uint32_t first = uint32_t(startIndex);
  // A negative length counts as zero, so nothing is read.
  const uint32_t count = range.second > 0 ? uint32_t(range.second) : 0;
  // The array grows but is never cut. With startIndex 5 and range {200, 3} it gets at least 8
  // elements, and elements 5 to 7 receive ids 200 to 202; the others keep their contents.
  if (out.GetCount() < first + count) out.SetCount(first + count);
  for (uint32_t k = 0; k < count; ++k) {
    ParamValueT<VariantFast>& element = out.GetAt(first + k);
    element.id = range.first + int32_t(k);
    element.descriptor.Clear();
    GetParamValue({element.id, VariantFast()}, element.value);
  }
  return S_OK;
}

ZQRESULT LRootModuleEngine::UpdateParamDescriptor(const Descriptor& descriptor) {
  CAutoLock<Mutex> guard(&m_lock);
  uint32_t low = 0;
  uint32_t high = m_descriptors.GetCount();
  // Finds the first recorded descriptor that is not less than the new one, which is either its
  // equal or the place to insert it.
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (DescriptorLess(m_descriptors.GetAt(middle), descriptor)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Neither being less than the other means equal: the entry is overwritten, so repeated updates
  // of one descriptor do not lengthen the list.
  if (low < m_descriptors.GetCount() && !DescriptorLess(descriptor, m_descriptors.GetAt(low))) {
    m_descriptors.GetAt(low) = descriptor;
  } else {
    m_descriptors.InsertAt(low, descriptor);
  }
  const uint32_t now = Now();
  // The unsigned difference survives a wrap: from 0xFFFFFFF0 to 0x40 is 80 ms. The limit itself is
  // still too early: at the default interval, a request at 1000 blocks the next at 1067 and allows
  // it at 1068.
  if (m_state != State::Connected || uint32_t(now - m_lastRequestTime) <= m_requestInterval.load()) {
    return S_FALSE;
  }
  // The time is taken before the request, so a failed one also uses up the interval. A descriptor
  // recorded meanwhile goes out with the next call that passes the check above, as no timer sends
  // it.
  m_lastRequestTime = now;
  ParamDescriptorsT<VariantFast> all;
  all.SetDescriptors(m_descriptors.GetData(), m_descriptors.GetCount());
  const ZQRESULT result = m_communication->RequestParamValues(all);
  return result < 0 ? result : S_OK;
}

// ===== Devices ===============================================================================

ZQRESULT LRootModuleEngine::FindDevices(Array<VariantBase>& out) {
  if (m_communication.IsNull()) return E_FAIL;
  return m_communication->FindDevices(Array<kernel::Guid>(), out);
}

ZQRESULT LRootModuleEngine::GetDeviceList(Array<VariantBase>& out) {
  // While the search is on, the loop keeps the list current, so the stored copy is returned
  // without asking the library.
  if (m_searchEnabled) {
    CAutoLock<Mutex> guard(&m_lock);
    out = m_deviceList;
    return S_OK;
  }
  if (m_communication.IsNull()) return E_FAIL;
  // The library is asked outside the lock, into a list of this call's own.
  Array<VariantBase> found;
  const ZQRESULT result =
      m_communication->WaitForDeviceListChange(Array<kernel::Guid>(), found, 0, 0, 1, 1, 0, 0);
  if (result < 0) return result;
  CAutoLock<Mutex> guard(&m_lock);
  // The list is replaced without a count notification. The loop later compares against it, so
  // devices already learned here do not count as a change.
  m_deviceList = found;
  out = found;
  return S_OK;
}

ZQRESULT LRootModuleEngine::SetDeviceFilter(const Array<unsigned long>& filter) {
  CAutoLock<Mutex> guard(&m_lock);
  m_deviceFilter = filter;
  return S_OK;
}

ZQRESULT LRootModuleEngine::ConnectDevice(const VariantBase& deviceId, bool retry) {
  if (m_root.IsNull()) return E_FAIL;
  // While this flag is set, DisconnectDevice skips its state update and its idle check. Otherwise
  // changing devices would post a passing Disconnected and could stop the loop that is about to be
  // needed.
  m_connecting = true;
  DisconnectDevice();
  ZQRESULT result;
  bool trigger = false;
  {
    CAutoLock<Mutex> guard(&m_lock);
    result = m_root->ConnectDevice(deviceId);
    if (result >= 0) {
      m_connectedDeviceId = deviceId;
      trigger = IsDevicePresent(deviceId);
    } else if (retry) {
      // A retry is recorded only for a device that is present. For an absent one the ids stay
      // cleared from the disconnect above, and the state becomes Disconnected.
      if (IsDevicePresent(deviceId)) {
        m_retryPending = true;
        m_connectedDeviceId = deviceId;
        trigger = true;
      }
    } else {
      m_connectedDeviceId.Clear();
    }
  }
  // Started outside the lock: stopping a loop on its way out waits for it, and the loop
  // takes the engine lock. The loop connecting an arrival runs already.
  if (trigger && std::this_thread::get_id() != m_loopThread.load()) TriggerWorker();
  // Must be cleared before StopWorkerWhenIdle, which does nothing while a connect is in progress.
  m_connecting = false;
  UpdateDeviceConnectionState();
  StopWorkerWhenIdle();
  return result;
}

ZQRESULT LRootModuleEngine::DisconnectDevice() {
  if (m_communication.IsNull()) return E_FAIL;
  ZQRESULT result;
  {
    CAutoLock<Mutex> guard(&m_lock);
    // Dropping the retry and both ids makes a requested disconnect final: with no id left, neither
    // retry nor auto-connect can bring the device back.
    m_retryPending = false;
    m_reconnectDeviceId.Clear();
    m_connectedDeviceId.Clear();
    result = m_communication->DisconnectDevice();
  }
  if (!m_connecting) {
    UpdateDeviceConnectionState();
    StopWorkerWhenIdle();
  }
  return result;
}

void LRootModuleEngine::GetConnectedDeviceId(VariantBase& out) {
  CAutoLock<Mutex> guard(&m_lock);
  out = m_connectedDeviceId;
}

LRootModuleEngine::DeviceConnectionState LRootModuleEngine::GetDeviceConnectionState() {
  // Returns the state as last evaluated, without asking the library.
  CAutoLock<Mutex> guard(&m_lock);
  return m_state;
}

ZQRESULT LRootModuleEngine::GetDeviceInfo(const VariantBase& deviceId, DeviceInfo& out) {
  if (m_communication.IsNull()) return E_FAIL;
  return m_communication->GetDeviceInfo(deviceId, out);
}

bool LRootModuleEngine::IsDevicePresent(const VariantBase& deviceId) {
  // An empty id, which is what a disconnect leaves behind, counts as absent, as does a device
  // whose information cannot be read.
  if (deviceId.IsEmpty() || m_communication.IsNull()) return false;
  DeviceInfo info{};
  if (m_communication->GetDeviceInfo(deviceId, info) < 0) return false;
  return info.bytes[kDeviceInfoPresentOffset] != 0;
}

bool LRootModuleEngine::IsRememberedDevicePresent() {
  CAutoLock<Mutex> guard(&m_lock);
  return IsDevicePresent(m_connectedDeviceId);
}

void LRootModuleEngine::UpdateDeviceConnectionState() {
  if (m_communication.IsNull()) return;
  CAutoLock<Mutex> guard(&m_lock);
  State next = State::Disconnected;
  // Connected means the root module talks to the device: a device the root refused (another
  // interface version) is not connected, whatever the library says of it.
  if (m_communication->IsDeviceConnected(true, 500) && !m_root.IsNull() && !m_root->IsOffline()) {
    next = State::Connected;
  } else if (m_retryPending) {
    next = State::ConnectPending;
  } else if (m_autoConnect && IsDevicePresent(m_connectedDeviceId)) {
    // The id is captured at the moment Connected is lost. On later passes the state is already
    // DeviceAvailable and the captured id keeps it so. If auto-connect was off at the loss,
    // nothing is captured, and switching it on afterwards gives Disconnected.
    if (m_state == State::Connected) m_reconnectDeviceId = m_connectedDeviceId;
    next = m_reconnectDeviceId.IsEmpty() ? State::Disconnected : State::DeviceAvailable;
  }
  // Posting only on a difference lets the loop call this every pass without flooding the
  // listeners.
  if (next != m_state) {
    m_state = next;
    PostState(next);
  }
}

void LRootModuleEngine::SetAutoConnect(bool on) {
  if (on) {
    m_autoConnect = true;
    return;
  }
  // The exchange makes this act just on the change from on to off. With the loop running, the
  // captured id goes too, so switching on again does not revive an earlier loss.
  if (m_autoConnect.exchange(false) && IsWorkerRunning()) {
    CAutoLock<Mutex> guard(&m_lock);
    m_reconnectDeviceId.Clear();
  }
}

ZQRESULT LRootModuleEngine::SetDeviceSearchEnabled(bool on) {
  if (on == m_searchEnabled) return S_OK;
  m_searchEnabled = on;
  if (!on) {
    // The loop may continue with the search off, since a present device or a pending retry still
    // needs watching.
    StopWorkerWhenIdle();
    return S_OK;
  }
  if (!m_searchProbed) {
    Array<VariantBase> scratch;
    m_probeResult = m_communication.IsNull() ? E_FAIL
                                             : m_communication->WaitForDeviceListChange(
                                                   Array<kernel::Guid>(), scratch, 0, 0, 1, 1, 0, 0);
    m_searchProbed = true;
  }
  // The probe runs once and its result is kept, so after a failure each later attempt returns that
  // same failure without asking the library.
  if (m_probeResult < 0) {
    m_searchEnabled = false;
    return m_probeResult;
  }
  TriggerWorker();
  return S_OK;
}

// ===== The loop ==============================================================================

bool LRootModuleEngine::IsWorkerRunning() {
  return m_threader.IsBusy();
}

void LRootModuleEngine::RequestStop() {
  {
    // The flag changes under the lock the pause waits with. Set without it, the flag could change
    // between the pause's check and its wait, the wake-up would be missed, and the pause would
    // last its full time.
    std::lock_guard<std::mutex> held(m_pauseLock);
    m_stopRequested = true;
  }
  m_pauseWake.notify_all();
}

ZQRESULT LRootModuleEngine::TriggerWorker() {
  if (IsWorkerRunning()) {
    if (!m_stopRequested) return S_FALSE;
    // A loop already asked to stop must really end first. Clearing the flag while it is on its way
    // out would leave it unclear whether that run goes on or ends.
    if (!StopWorker()) return E_FAIL;
  }
  // The flag starts out true and stays true after a stop, and Run leaves at once when it is set,
  // so it must be cleared before the trigger.
  m_stopRequested = false;
  const ZQRESULT result = m_threader.Trigger(m_loopWorker, ConstRCPtr<LRefCountedObject>(), 0);
  return result < 0 ? result : S_OK;
}

bool LRootModuleEngine::StopWorker() {
  if (!IsWorkerRunning()) return true;
  RequestStop();
  // The wait lasts at least 10 seconds before giving up. The caller must not hold the engine lock,
  // which the loop may need to finish its pass.
  for (uint32_t poll = 0; poll < kStopPolls && IsWorkerRunning(); ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !IsWorkerRunning();
}

void LRootModuleEngine::StopWorkerWhenIdle() {
  if (!IsWorkerRunning() || m_stopRequested || m_searchEnabled || m_connecting) return;
  const State state = GetDeviceConnectionState();
  // ConnectPending and DeviceAvailable keep the loop alive because it makes those connection
  // attempts. This only asks and does not wait, so the loop's own thread can get here through
  // ConnectDevice.
  if (state == State::Disconnected || (state == State::Connected && !IsRememberedDevicePresent())) {
    RequestStop();
  }
}

void LRootModuleEngine::CheckConnection() {
  if (!IsRememberedDevicePresent()) {
    // A device that went away is no longer shown as connected.
    if (GetDeviceConnectionState() != State::Disconnected) UpdateDeviceConnectionState();
    return;
  }
  UpdateDeviceConnectionState();
  CAutoLock<Mutex> guard(&m_lock);
  // Read again under the lock, which is then held through the connect, so that a disconnect from
  // another thread cannot slip in between and be undone.
  if (m_state != State::ConnectPending && m_state != State::DeviceAvailable) return;
  const bool pending = m_state == State::ConnectPending;
  const VariantBase device = pending ? m_connectedDeviceId : m_reconnectDeviceId;
  // A failed attempt changes nothing, so the state stays as it is and the next pass tries again.
  if (device.IsEmpty() || m_root->ConnectDevice(device) < 0) return;
  if (pending) {
    // Left set, this flag would turn a later loss of the connection into ConnectPending.
    m_retryPending = false;
  } else {
    m_reconnectDeviceId.Clear();
  }
  m_state = State::Connected;
  PostState(State::Connected);
}

void LRootModuleEngine::ConnectArrival(const Array<VariantBase>& devices) {
  if (devices.GetCount() == 0 || m_stopRequested) return;
  {
    CAutoLock<Mutex> guard(&m_lock);
    // A remembered device that is present comes back through its own connection (its
    // registration with the library stays); anything else connected or retried stays.
    if (m_state != State::Disconnected || m_retryPending || IsDevicePresent(m_connectedDeviceId)) return;
  }
  // Called after the lock is released, and without retry: an arrival that refuses the connection
  // is not tried again until the list changes once more.
  ConnectDevice(devices.GetAt(0), false);
}

int32_t LRootModuleEngine::Run(const ConstRCPtr<LRefCountedObject>&) {
  if (m_center.IsNull() || m_communication.IsNull() || m_root.IsNull()) return 0;
  // Lets ConnectDevice recognise a call from the loop itself and not try to start, or wait for,
  // the loop it is running on.
  m_loopThread = std::this_thread::get_id();
  Array<VariantBase> local;
  bool searchAgain = false;
  uint32_t waitPasses = 0;
  while (!m_stopRequested) {
    CheckConnection();
    if (!m_searchEnabled) {
      Sleep(kPassMs);
    } else if (searchAgain || waitPasses >= kWaitPassesPerSearch) {
      waitPasses = 0;
      local.RemoveAll();
      const ZQRESULT result = m_communication->SearchDevices(Array<kernel::Guid>(), local, 0, 1);
      if (m_stopRequested) break;
      if (result >= 0) {
        // On an answer of 1 the next pass searches again after the usual pause, with no wait
        // passes between. A failed search leaves the flag as it was.
        searchAgain = result == 1;
        bool changed;
        {
          CAutoLock<Mutex> guard(&m_lock);
          // Compared and stored under one hold of the lock, since GetDeviceList can replace the
          // list from another thread.
          changed = !SameList(local, m_deviceList);
          if (changed) {
            m_deviceList = local;
            PostDeviceCount(local.GetCount());
          }
        }
        if (changed) ConnectArrival(local);
      }
      Sleep(kPassMs);
    } else {
      ++waitPasses;
      {
        CAutoLock<Mutex> guard(&m_lock);
        // The library works on a copy because the call can take up to 1500 ms, during which the
        // lock must stay free for other threads. The wait also takes the place of the pause.
        local = m_deviceList;
      }
      const ZQRESULT result = m_communication->WaitForDeviceListChange(Array<kernel::Guid>(), local,
                                                                       kPassMs, 0, 1, 1, 0, 0);
      // Any other answer, including a timeout or failure, leaves the stored list alone, and the
      // next wait pass copies it afresh.
      if (!m_stopRequested && result == S_OK) {
        {
          CAutoLock<Mutex> guard(&m_lock);
          m_deviceList = local;
          PostDeviceCount(local.GetCount());
        }
        ConnectArrival(local);
      }
    }
  }
  // Reset because a thread id can be reused: a later caller with the same id would otherwise be
  // taken for the loop and would not start it.
  m_loopThread = std::thread::id();
  return 0;
}

}  // namespace ZQ
