// Library.cpp: see Library.h.
#include "trellink/Library.h"

#include <algorithm>
#include <cstring>

#include "trellink/BoundaryValue.h"
#include "trellink/DeviceParameters.h"

namespace trellink {

namespace {

constexpr uint32_t kWaitWhileDeviceMissingMs = 250;
// Questions waiting for the service thread, at most: a caller that asks faster than the
// device answers is refused beyond them, rather than growing the queue without end.
constexpr size_t kMaxQueuedRequests = 4096;
// AllRegisteredReady picks between this and the shorter wait. Both are upper bounds, since WakeIo
// ends a wait sooner.
constexpr uint32_t kWaitWhileReadyMs = 1000;

// Manufacturer names by USB vendor id: no property of the driver carries the name, so the
// library keeps it.
struct Manufacturer {
  uint32_t vendorId;
  const char* name;
};
constexpr Manufacturer kManufacturers[] = {{0x1F3C, "Corvel DJ"}};

// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
// sign bit of an int.
uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';  // key names are ASCII
  return out;
}

// The offset is not checked: it must leave room for a whole id in the key. The callers pass 0 for
// the device id and kDeviceIdBytes for the instance id.
Id16 IdAt(const DeviceKey& key, size_t offset) {
  Id16 id{};
  std::memcpy(id.data(), key.data() + offset, id.size());
  return id;
}

// Device id first, instance id from kDeviceIdBytes on. ReadParameter and GetDeviceInfo split a key
// at the same offsets, so the layout has to change in all of them together.
DeviceKey KeyOf(const DeviceEntry& entry) {
  DeviceKey key(kQoriDeviceIdValueBytes, '\0');
  std::memcpy(key.data(), entry.deviceId.data(), kDeviceIdBytes);
  std::memcpy(key.data() + kDeviceIdBytes, entry.instanceId.data(), kDeviceIdBytes);
  return key;
}

// These ids are answered from the record's `kept` map or a default. ReadParameter and SetValue
// test for them before they turn to the driver.
bool IsKeptParameter(int32_t id) {
  return id == kQoriParamReserved || id == kQoriParamInputMonitor ||
         id == kQoriParamInputMonitor2 || id == kQoriParamMonitorGains;
}

}  // namespace

// Records are shared pointers, so a call still working on one stays valid after DisconnectDevice
// or ReleaseAll takes it out of the map. The fields are grouped by the lock that guards them; the
// key is constant and needs none.
struct Library::Device {
  explicit Device(DeviceKey deviceKey) : key(std::move(deviceKey)) {}

  const DeviceKey key;
  // Library lock.
  std::u16string path;  // while attached
  bool attached = false;
  bool stateKnown = false;  // `attached` has been evaluated for a registration
  bool seen = false;        // found present at least once
  // Emptied on detach, so that after the next attach each refreshed value counts as changed and is
  // reported again.
  std::map<int32_t, ZQ::VariantBase> reported;  // as last delivered, while attached
  std::map<int32_t, ZQ::VariantBase> kept;      // values the library keeps for the program
  uint64_t writes = 0;                          // writes counted so far
  // Compared with the count noted before a reading: a reading noted at 4 is out of date for a
  // parameter whose last write is 5, and still good for one whose last write is 4.
  std::map<int32_t, uint64_t> lastWrite;        // the count of each parameter's last write
  // Deliveries in progress: the write count noted before their readings, and the parameters.
  struct Delivery {
    uint64_t writes;
    std::vector<int32_t> ids;
  };
  // The pointers lead to locals of running Deliver calls, each of which takes its own out before
  // it returns.
  std::vector<const Delivery*> delivering;
  // I/O lock.
  std::mutex io;
  std::unique_ptr<ControlFilterLink> link;
  // The path the link was opened with. Comparing it with the device's present path shows a link
  // left over from an earlier attachment.
  std::u16string linkPath;
};

namespace {

// Stands in for absent services, so that m_services is never null: there is no device I/O and
// registry reads fail.
class NoServices final : public win32::IProcessServices {
 public:
  win32::IDeviceIoTransport* DeviceIo() const override { return nullptr; }
  bool EnumRegistrySubKeys(std::u16string_view, registry::View, std::vector<std::u16string>*) const override {
    return false;
  }
  bool QueryRegistryValue(std::u16string_view, registry::View, std::u16string_view, uint32_t*,
                          std::vector<uint8_t>*) const override {
    return false;
  }
};

const win32::IProcessServices& ServicesOrNone(const win32::IProcessServices* services) {
  static const NoServices none;
  return services != nullptr ? *services : none;
}

}  // namespace

Library::Library(const win32::IProcessServices* services)
    : m_services(&ServicesOrNone(services)), m_directory(*m_services) {}

Library::~Library() {
  // This joins the current service thread. Those parked in m_stopped by their own callbacks are
  // joined by the next call, because destroying a std::thread that is still joinable terminates
  // the process.
  static_cast<void>(ReleaseAll());
  JoinStoppedThreads();
}

bool Library::ReadDeviceKey(const ZQ::IVariant& deviceId, DeviceKey& key) {
  const ZQ::VariantBase value = ReadValue(deviceId);
  uint32_t size = 0;
  const void* data = value.GetData(size);
  // The exact size is what lets the rest of the library copy from fixed offsets in a key without
  // checking again. `key` is left as it was on failure.
  if (value.GetType() != ZQ::VariantType::Buffer || size != kQoriDeviceIdValueBytes) return false;
  key.assign(static_cast<const char*>(data), size);
  return true;
}

// ---- Devices ---------------------------------------------------------------------------------

Library::DevicePtr Library::FindOrAddDevice(const DeviceKey& key) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The lookup inserts an empty pointer for a new key, which is filled under the same lock, so two
  // callers adding one device get the same record.
  DevicePtr& device = m_devices[key];
  if (!device) device = std::make_shared<Device>(key);
  return device;
}

Library::DevicePtr Library::FindDevice(const DeviceKey& key) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_devices.find(key);
  return found == m_devices.end() ? nullptr : found->second;
}

Library::DevicePtr Library::RecordFor(const DeviceKey& key, bool* kept) {
  if (kept != nullptr) *kept = true;
  // A known record is returned without a directory scan; the scan below is paid for unknown ids.
  if (DevicePtr device = FindDevice(key)) return device;
  const bool present = !CurrentPath(key).empty();
  if (present || m_registrations.HasDevice(key)) {
    DevicePtr device = FindOrAddDevice(key);
    std::lock_guard<std::mutex> guard(m_lock);
    // `seen` goes from false to true and not back. DisconnectDevice keeps a record that has it,
    // and with it the values kept for the program.
    device->seen = device->seen || present;
    return device;
  }
  if (kept != nullptr) *kept = false;
  return std::make_shared<Device>(key);
}

size_t Library::DeviceRecordCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_devices.size();
}

// Scans afresh rather than trusting the record's `path`, which is as old as the last
// RefreshAttachments. It takes the scan lock, the outermost, so callers must hold neither an I/O
// lock nor the library lock.
std::u16string Library::CurrentPath(const DeviceKey& key) {
  std::lock_guard<std::mutex> guard(m_scanLock);
  for (const DeviceEntry& entry : m_directory.Scan()) {
    if (KeyOf(entry) == key) return entry.path;
  }
  return std::u16string();
}

void Library::RefreshAttachments(const ThreadIo& io) {
  // Held for the whole update: ConnectDevice and the service thread both come here, and an older
  // scan must not overwrite the result of a newer one.
  std::lock_guard<std::mutex> scanGuard(m_scanLock);
  const std::vector<DeviceEntry> entries = m_directory.Scan();
  for (const DeviceKey& key : m_registrations.Devices()) {
    const DevicePtr device = FindOrAddDevice(key);
    std::u16string path;
    for (const DeviceEntry& entry : entries) {
      if (KeyOf(entry) == key) path = entry.path;
    }
    const bool present = !path.empty();
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // The first evaluation queues nothing, because ConnectDevice queues the initial state
      // itself. The job is pushed directly since QueueJob would take m_lock again. It carries no
      // state: if an attach and a detach are both queued before the jobs run, both report false.
      if (device->stateKnown && device->attached != present) {
        m_jobs.push_back(Job{key, true, {}});
      }
      device->attached = present;
      device->seen = device->seen || present;
      device->stateKnown = true;
      device->path = path;
      if (!present) device->reported.clear();
    }
    std::lock_guard<std::mutex> ioGuard(device->io);
    // True when the device has gone (empty path) or has come back under another path. In the
    // second case the link is opened again just below, in the same pass.
    if (device->link && device->linkPath != path) {
      device->link.reset();
      device->linkPath.clear();
    }
    if (present && !device->link && io.io != nullptr) {
      NTSTATUS status = STATUS_SUCCESS;
      // A filter another client holds exclusively stays closed to the library until it lets
      // go; the device still counts as attached, and the next pass tries again.
      device->link = ControlFilterLink::Open(*io.io, path, io.event, &status);
      if (device->link) device->linkPath = path;
    }
  }
}

// Goes from what needs no device (constants, the key, kept values) to the attached state and last
// to the driver. It takes the scan, I/O and library locks in turn, so it must be called with none
// of them held.
int32_t Library::ReadParameter(Device& device, const ParamRequest& request, ZQ::VariantBase& value) {
  const int32_t id = request.id;
  value.Clear();
  if (id == kQoriParamInterfaceVersion) {
    value.SetUInt32(m_test.InterfaceVersion());
    return kQoriOk;
  }
  if (id == kQoriParamManufacturerName) {
    // The vendor id sits in bytes 4 to 7 of the key: 3C 1F 00 00 gives 0x1F3C and so "Corvel DJ".
    // An id missing from the table gives an empty string and still kQoriOk.
    const uint32_t vendorId = LittleEndian32(reinterpret_cast<const uint8_t*>(device.key.data()) + 4);
    const char* name = "";
    for (const Manufacturer& manufacturer : kManufacturers) {
      if (manufacturer.vendorId == vendorId) name = manufacturer.name;
    }
    value.SetString(name);
    return kQoriOk;
  }
  if (id == kQoriParamDeviceKey) {
    const std::u16string key = DeviceDirectory::KeyName(IdAt(device.key, 0)) + u"\\" +
                               u"Instances\\" + DeviceDirectory::KeyName(IdAt(device.key, kDeviceIdBytes));
    value.SetString(Utf8(key).c_str());
    return kQoriOk;
  }
  if (IsKeptParameter(id)) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // The lock's scope ends before the defaults below, because the product name fallback calls
      // this method again and may take the scan lock, which is outer to this one.
      if (const auto found = device.kept.find(id); found != device.kept.end()) {
        value = found->second;
        return kQoriOk;
      }
    }
    // Until a program sets a value, the product name is read in its place and that reading's
    // result code is passed on. Defaults are returned without being stored, so `kept` holds just
    // what was set.
    if (id == kQoriParamReserved) return ReadParameter(device, {kQoriParamProductName, {}}, value);
    if (id == kQoriParamMonitorGains) {
      value.SetBuffer(nullptr, kQoriMonitorGainsBytes);
    } else {
      value.SetBool(false);
    }
    return kQoriOk;
  }
  const std::u16string path = CurrentPath(device.key);
  if (id == kQoriParamAttached || id == kQoriParamDeviceStatus) {
    if (id == kQoriParamAttached) {
      value.SetBool(!path.empty());
    } else {
      ZQ::VariantBase items[2];
      items[0].SetInt64(0);
      items[1].SetBool(!path.empty());
      value.SetArray(items, 2);
    }
    return kQoriOk;
  }
  // Tested before the path, so an id unknown here gives kQoriNotImplemented whether or not the
  // device is attached.
  if (!IsDeviceParameter(id)) return kQoriNotImplemented;
  if (path.empty()) return kQoriDeviceNotConnected;
  std::lock_guard<std::mutex> ioGuard(device.io);
  // A link whose path differs belongs to an earlier attachment that RefreshAttachments has not
  // cleaned up yet, so it is passed over for a fresh one.
  if (device.link && device.linkPath == path) return ReadDeviceParameter(*device.link, id, value);
  win32::IDeviceIoTransport* io = m_services->DeviceIo();
  NTSTATUS status = STATUS_SUCCESS;
  // Opened without a wake event and closed on return. It is declared after the guard, so it closes
  // while the I/O lock is still held.
  const std::unique_ptr<ControlFilterLink> link =
      io == nullptr ? nullptr : ControlFilterLink::Open(*io, path, 0, &status);
  return link ? ReadDeviceParameter(*link, id, value) : kQoriDeviceNotConnected;
}

// Call this before the reading it protects. Noted afterwards, the count could include a write made
// in between, and Deliver would take the old value for a current one.
uint64_t Library::WritesBefore(const Device& device) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return device.writes;
}

std::vector<ParamRequest> Library::Deliver(Device& device, Entries entries, uint64_t writes) {
  if (entries.empty()) return {};
  m_test.Step("deliver");
  std::vector<ParamRequest> overtaken;
  Device::Delivery delivery{writes, {}};
  {
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(entries, [&](std::pair<ParamRequest, ZQ::VariantBase>& entry) {
      const auto written = device.lastWrite.find(entry.first.id);
      // With 4 noted, a last write of 4 was finished before the reading and the entry stays; a
      // last write of 5 takes it out. A reading that already saw the new value, but came before
      // its write was counted, goes too, which costs one more reading.
      if (written == device.lastWrite.end() || written->second <= writes) return false;
      // Read before a write of its parameter that has been counted since: a value the device
      // may no longer have.
      device.reported.erase(entry.first.id);
      overtaken.push_back(std::move(entry.first));
      return true;
    });
    if (entries.empty()) return overtaken;
    for (const auto& entry : entries) delivery.ids.push_back(entry.first.id);
    // Entered under the same lock hold as the check above, which leaves no gap: a write counted
    // earlier has removed its entry, and one counted later finds this delivery and waits for it in
    // CountWrite.
    device.delivering.push_back(&delivery);
  }
  std::vector<ZQ::VariantBase> elements(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    ZQ::VariantBase items[3];
    items[0] = entries[i].second;
    items[1].SetInt32(entries[i].first.id);
    items[2] = entries[i].first.descriptor;
    elements[i].SetArray(items, 3);
  }
  ZQ::VariantBase set;
  set.SetArray(elements.data(), uint32_t(elements.size()));
  const BoundaryValue values(set);
  BoundaryValue deviceId;
  deviceId.SetBuffer(device.key.data(), uint32_t(device.key.size()));
  // No library lock is held here, so a callback may call back into the library.
  static_cast<void>(m_registrations.Deliver(device.key, deviceId, values));
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Must happen before `delivery` goes out of scope, and before the notification, so that woken
    // writers find it gone.
    std::erase(device.delivering, &delivery);
  }
  m_deliveryDone.notify_all();
  return overtaken;
}

// Call it after the device has answered the write and with no I/O lock held: the delivery waited
// for may be in a callback that needs that lock.
void Library::CountWrite(Device& device, int32_t id) {
  std::unique_lock<std::mutex> held(m_lock);
  const uint64_t write = ++device.writes;
  device.lastWrite[id] = write;
  // A callback of the service thread that writes waits for nothing: the delivery in progress
  // is its own caller's.
  if (OnServiceThread()) return;
  const auto noOlderReading = [&] {
    return std::none_of(
        device.delivering.begin(), device.delivering.end(), [&](const Device::Delivery* other) {
          // Deliveries noted at or after this write are not waited for. For write 5, one noted at
          // 4 that carries the id holds the writer back, and one noted at 5 does not, so newer
          // deliveries cannot prolong the wait.
          return other->writes < write &&
                 std::find(other->ids.begin(), other->ids.end(), id) != other->ids.end();
        });
  };
  if (noOlderReading()) return;
  held.unlock();
  m_test.Step("write waits");
  held.lock();
  // The condition is tested again before sleeping, so a delivery that ended while the lock was
  // released is not missed.
  m_deliveryDone.wait(held, noOlderReading);
}

// ---- The service thread -----------------------------------------------------------------------

bool Library::OnServiceThread() const {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(m_serviceIdsLock);
  for (const std::thread::id& id : m_serviceIds) {
    if (id == self) return true;
  }
  return false;
}

void Library::EnsureServiceThread() {
  std::unique_lock<std::mutex> held(m_threadLock);
  for (;;) {
    if (m_current.thread.joinable()) return;
    // Connected again from a callback of a thread that was told to stop: it goes on.
    for (auto it = m_stopped.begin(); it != m_stopped.end(); ++it) {
      if (it->thread.get_id() != std::this_thread::get_id()) continue;
      // The loop looks at its flag again after the callback returns, so clearing it here is enough
      // to keep the thread running.
      it->stop->store(false);
      m_current = std::move(*it);
      m_stopped.erase(it);
      return;
    }
    if (m_stopped.empty()) break;
    // Joining under m_threadLock would deadlock, because an ending loop takes that lock to lower
    // m_liveThreads. The state may change meanwhile, so the loop starts over.
    held.unlock();
    JoinStoppedThreads();
    held.lock();
  }
  // One service thread at a time: a thread being stopped elsewhere ends first, unless it is
  // the caller itself, which ends after its callback returns.
  const int self = OnServiceThread() ? 1 : 0;
  // A thread being joined by another caller still counts as live: with one live thread, an outside
  // caller waits for 0, while a callback on that thread goes on at once. The second condition
  // covers another caller having started a thread during the wait.
  m_threadExit.wait(held, [&] { return m_liveThreads <= self || m_current.thread.joinable(); });
  if (m_current.thread.joinable()) return;
  ServiceThread next;
  next.io.io = m_services->DeviceIo();
  if (next.io.io != nullptr && !NT_SUCCESS(next.io.io->CreateEvent(false, false, &next.io.event))) {
    // Without an event the thread falls back to the condition variable in WaitForWake.
    next.io.event = 0;
  }
  next.stop = std::make_shared<std::atomic<bool>>(false);
  // Counted here rather than in the loop, so a stop and a new start that follow at once wait for
  // this thread even if it has not begun to run.
  ++m_liveThreads;
  next.thread = std::thread(&Library::ServiceLoop, this, next.io, next.stop);
  m_current = std::move(next);
}

void Library::StopServiceThread() {
  ServiceThread stopping;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (!m_current.thread.joinable()) return;
    stopping = std::move(m_current);
    // Moving leaves the plain io and event values behind. Cleared, they keep QueueJob from
    // signalling an event that EndThread has closed.
    m_current = ServiceThread();
    stopping.stop->store(true);
  }
  // Comes after the flag is set, so that the woken thread sees it and leaves its loop.
  WakeIo(stopping.io);
  // The links hold the thread's event: they go first.
  std::vector<DevicePtr> devices;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Copied out because a device's I/O lock is outer to the library lock and must not be taken
    // under it.
    for (const auto& entry : m_devices) devices.push_back(entry.second);
  }
  for (const DevicePtr& device : devices) {
    std::lock_guard<std::mutex> ioGuard(device->io);
    device->link.reset();
    device->linkPath.clear();
  }
  // A thread cannot join itself.
  if (stopping.thread.get_id() == std::this_thread::get_id()) {
    // Stopped from a callback: the thread ends after it returns and is joined later.
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_stopped.push_back(std::move(stopping));
    return;
  }
  EndThread(stopping);
}

void Library::JoinStoppedThreads() {
  std::vector<ServiceThread> stopped;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    for (auto it = m_stopped.begin(); it != m_stopped.end();) {
      if (it->thread.get_id() == std::this_thread::get_id()) {
        ++it;
      } else {
        stopped.push_back(std::move(*it));
        it = m_stopped.erase(it);
      }
    }
  }
  // Done after m_threadLock is released, which the ending loops need to finish.
  for (ServiceThread& thread : stopped) EndThread(thread);
}

void Library::EndThread(ServiceThread& thread) {
  // The join comes before the close, since the loop may still be waiting on the event.
  if (thread.thread.joinable()) thread.thread.join();
  if (thread.io.io != nullptr && thread.io.event != 0) {
    static_cast<void>(thread.io.io->Close(thread.io.event));
  }
  thread = ServiceThread();
}

void Library::ServiceLoop(ThreadIo io, std::shared_ptr<std::atomic<bool>> stop) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(m_serviceIdsLock);
    m_serviceIds.push_back(self);
  }
  while (!stop->load()) {
    // Attachments come first, so that a change found here is reported by RunJobs in the same pass,
    // ahead of the values RefreshValues reads from a device that has just arrived.
    RefreshAttachments(io);
    RunJobs(*stop);
    RefreshValues(*stop);
    if (stop->load()) break;
    WaitForWake(io, *stop, AllRegisteredReady() ? kWaitWhileReadyMs : kWaitWhileDeviceMissingMs);
  }
  {
    std::lock_guard<std::mutex> guard(m_serviceIdsLock);
    std::erase(m_serviceIds, self);
  }
  std::lock_guard<std::mutex> guard(m_threadLock);
  // Lowered after the loop's last use of the devices and jobs; a start waiting in
  // EnsureServiceThread goes on from here.
  --m_liveThreads;
  m_threadExit.notify_all();
}

void Library::RunJobs(const std::atomic<bool>& stop) {
  std::vector<Job> jobs;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Taking the whole list lets callers, callbacks included, queue more while these are
    // delivered; those run on the next pass. Jobs left over when a stop is seen are dropped with
    // the local list.
    jobs.swap(m_jobs);
  }
  for (Job& job : jobs) {
    if (stop.load()) return;
    const DevicePtr device = FindDevice(job.device);
    if (!device) continue;
    Entries entries;
    if (job.attachedState) {
      ZQ::VariantBase attached;
      std::lock_guard<std::mutex> guard(m_lock);
      attached.SetBool(device->attached);
      entries.emplace_back(ParamRequest{kQoriParamAttached, {}}, attached);
    }
    // Noted once, ahead of all the readings of this job, so a write during any of them is noticed
    // at delivery.
    const uint64_t writes = WritesBefore(*device);
    for (ParamRequest& request : job.params) {
      ZQ::VariantBase value;
      // A parameter that cannot be read is left out of the answer, and the others are still
      // delivered.
      if (ReadParameter(*device, request, value) != kQoriOk) continue;
      if (IsDeviceParameter(request.id)) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded so that RefreshValues does not report the same value again right after this
        // answer.
        if (device->attached) device->reported[request.id] = value;
      }
      entries.emplace_back(std::move(request), std::move(value));
    }
    // A question whose answer a write overtook is asked again, after the write.
    std::vector<ParamRequest> overtaken = Deliver(*device, std::move(entries), writes);
    if (!overtaken.empty())
      static_cast<void>(QueueJob(Job{job.device, false, std::move(overtaken)}));
  }
}

void Library::RefreshValues(const std::atomic<bool>& stop) {
  for (const DeviceKey& key : m_registrations.Devices()) {
    if (stop.load()) return;
    const DevicePtr device = FindDevice(key);
    if (!device) continue;
    Entries entries;
    const uint64_t writes = WritesBefore(*device);
    {
      // Released before Deliver, so that a callback can read or set values of the same device.
      std::lock_guard<std::mutex> ioGuard(device->io);
      if (!device->link) continue;
      for (const int32_t id : RefreshedParameters()) {
        ZQ::VariantBase value;
        if (ReadDeviceParameter(*device->link, id, value) != kQoriOk) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        // ConnectDevice on another thread can mark the device detached and clear `reported` while
        // the link is still open. Stopping here keeps old values from being put back.
        if (!device->attached) break;
        const auto found = device->reported.find(id);
        if (found != device->reported.end() && found->second.IsEqual(value)) continue;
        device->reported[id] = value;
        entries.emplace_back(ParamRequest{id, {}}, std::move(value));
      }
    }
    // A value a write overtook is no longer counted as reported: the next pass reads it again.
    static_cast<void>(Deliver(*device, std::move(entries), writes));
  }
}

// True when nothing is registered. A device that is present but whose filter could not be opened
// counts as not ready, so opening it is tried again at the shorter interval.
bool Library::AllRegisteredReady() const {
  for (const DeviceKey& key : m_registrations.Devices()) {
    const DevicePtr device = FindDevice(key);
    if (!device) return false;
    std::lock_guard<std::mutex> ioGuard(device->io);
    if (!device->link) return false;
  }
  return true;
}

bool Library::QueueJob(Job job) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Nobody would receive the answer of a device without registrations.
    if (!m_registrations.HasDevice(job.device)) return true;
    Job* pending = nullptr;
    size_t queued = 0;
    for (Job& other : m_jobs) {
      // An attached state counts as one question: a job with that and three parameters adds 4.
      queued += other.params.size() + (other.attachedState ? 1 : 0);
      if (other.device != job.device) continue;
      // RefreshAttachments may have added further jobs for the device. The new questions are
      // compared with all of them, and what remains joins the last.
      pending = &other;
      // A question already waiting for its answer is not asked twice.
      if (other.attachedState) job.attachedState = false;
      std::erase_if(job.params, [&](const ParamRequest& request) {
        return std::any_of(other.params.begin(), other.params.end(), [&](const ParamRequest& waiting) {
          // The descriptor counts too: the same id with another descriptor is a separate question,
          // as its answer has to echo that descriptor.
          return waiting.id == request.id && waiting.descriptor.IsEqual(request.descriptor);
        });
      });
    }
    if (!job.attachedState && job.params.empty()) return true;
    // A job is taken whole or refused whole: with 4095 waiting, one more parameter fits, and two
    // are both refused.
    if (queued + job.params.size() > kMaxQueuedRequests) return false;
    if (pending != nullptr) {
      pending->attachedState = pending->attachedState || job.attachedState;
      for (ParamRequest& request : job.params) pending->params.push_back(std::move(request));
    } else {
      m_jobs.push_back(std::move(job));
    }
  }
  ThreadIo io;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    io = m_current.io;
  }
  WakeIo(io);
  return true;
}

void Library::WakeIo(const ThreadIo& io) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock the waiter tests it with, so a wake between its test and its sleep is not
    // lost.
    m_wakePending = true;
  }
  m_wakeCondition.notify_all();
  if (io.io != nullptr && io.event != 0) static_cast<void>(io.io->SetEvent(io.event));
}

void Library::WaitForWake(const ThreadIo& io, const std::atomic<bool>& stop, uint32_t timeoutMs) {
  if (io.io != nullptr && io.event != 0) {
    // A time-out is a pass like any other; the wait leaves the pace to the threads that
    // stream, so it never makes time pass under them.
    static_cast<void>(io.io->IdleWait(io.event, timeoutMs));
    std::lock_guard<std::mutex> guard(m_lock);
    // The event carries the wake on this path; the flag is cleared just to keep it from going
    // stale.
    m_wakePending = false;
    return;
  }
  std::unique_lock<std::mutex> held(m_lock);
  // A wake that came during the pass has left the flag set, so this returns at once instead of
  // sleeping for the full time.
  m_wakeCondition.wait_for(held, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_wakePending || stop.load(); });
  m_wakePending = false;
}

// ---- The functions ----------------------------------------------------------------------------

int32_t Library::FindDevices(ZQ::IVariant& result) {
  std::vector<DeviceEntry> entries;
  {
    std::lock_guard<std::mutex> guard(m_scanLock);
    entries = m_directory.Scan();
  }
  std::vector<ZQ::VariantBase> ids(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const DeviceKey key = KeyOf(entries[i]);
    ids[i].SetBuffer(key.data(), uint32_t(key.size()));
  }
  ZQ::VariantBase list;
  list.SetArray(ids.data(), uint32_t(ids.size()));
  return WriteValue(list, result) < 0 ? kQoriFailed : kQoriOk;
}

// The order matters. The registration comes before the thread, the scan and the job, because
// RefreshAttachments visits registered devices and QueueJob drops jobs for others. Scanning here
// as well means IsDeviceConnected has a state to answer from when this returns.
int32_t Library::ConnectDevice(const DeviceKey& device, QORI_ParamValuesCallback callback,
                               void* context) {
  FindOrAddDevice(device);
  m_registrations.Add(device, callback, context);
  EnsureServiceThread();
  ThreadIo io;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    io = m_current.io;
  }
  RefreshAttachments(io);
  static_cast<void>(QueueJob(Job{device, true, {}}));  // an attached state takes no room
  return kQoriOk;
}

// kQoriFailed means the queue is full. For a device without registrations the result is kQoriOk,
// though no answer will follow.
int32_t Library::RequestValues(const DeviceKey& device, std::vector<ParamRequest> requests) {
  // Only a registered device's answers are delivered (QueueJob), and it has its record.
  return QueueJob(Job{device, false, std::move(requests)}) ? kQoriOk : kQoriFailed;
}

int32_t Library::GetValues(const DeviceKey& device, const std::vector<ParamRequest>& requests,
                           ZQ::IVariant& values) {
  const DevicePtr record = RecordFor(device);
  std::vector<ZQ::VariantBase> elements;
  for (const ParamRequest& request : requests) {
    ZQ::VariantBase items[3];
    // A parameter that cannot be read has no element, and the call still succeeds: of three asked
    // with the second failing, two come back. Callers must match by id, not by position.
    if (ReadParameter(*record, request, items[0]) != kQoriOk) continue;
    items[1].SetInt32(request.id);
    items[2] = request.descriptor;
    elements.emplace_back().SetArray(items, 3);
  }
  ZQ::VariantBase set;
  set.SetArray(elements.data(), uint32_t(elements.size()));
  return WriteValue(set, values) < 0 ? kQoriFailed : kQoriOk;
}

int32_t Library::GetValue(const DeviceKey& device, const ParamRequest& request, ZQ::IVariant& value) {
  // Read into a local first, so the caller's value is not touched when the reading fails.
  ZQ::VariantBase mine;
  const int32_t result = ReadParameter(*RecordFor(device), request, mine);
  if (result != kQoriOk) return result;
  return WriteValue(mine, value) < 0 ? kQoriFailed : kQoriOk;
}

int32_t Library::SetValue(const DeviceKey& device, const ParamRequest& request,
                          const ZQ::VariantBase& value) {
  bool recordKept = false;
  const DevicePtr record = RecordFor(device, &recordKept);
  const int32_t id = request.id;
  int32_t result = kQoriOk;
  if (IsKeptParameter(id) && !recordKept) {
    result = kQoriDeviceNotConnected;  // no device to keep it for
  } else if (IsKeptParameter(id)) {
    // Built aside and stored after the checks, so a refused value leaves the earlier one in place.
    ZQ::VariantBase kept;
    uint32_t size = 0;
    const void* data = value.GetData(size);
    switch (id) {
      case kQoriParamReserved:
        if (value.GetType() != ZQ::VariantType::String) result = kQoriInvalidArgument;
        kept = value;
        break;
      case kQoriParamMonitorGains:
        if (size != kQoriMonitorGainsBytes) result = kQoriInvalidArgument;
        kept.SetBuffer(data, size);
        break;
      default:
        if (!value.IsNumeric()) result = kQoriInvalidArgument;
        // Numeric values are reduced to a bool before they are kept, so a later read gives the
        // bool and not the number that was passed.
        kept.SetBool(value.GetBool());
        break;
    }
    if (result == kQoriOk) {
      std::lock_guard<std::mutex> guard(m_lock);
      record->kept[id] = kept;
    }
  } else if (!IsDeviceParameter(id)) {
    // Leaves before the write is counted: nothing has changed, and no answer is due.
    return kQoriNotImplemented;
  } else {
    const std::u16string path = CurrentPath(device);
    if (path.empty()) {
      result = kQoriDeviceNotConnected;
    } else {
      // The lock ends with this block, before CountWrite may wait for a callback that needs it.
      std::lock_guard<std::mutex> ioGuard(record->io);
      if (record->link && record->linkPath == path) {
        result = WriteDeviceParameter(*record->link, id, value);
      } else if (win32::IDeviceIoTransport* io = m_services->DeviceIo()) {
        NTSTATUS status = STATUS_SUCCESS;
        const std::unique_ptr<ControlFilterLink> link = ControlFilterLink::Open(*io, path, 0, &status);
        result = link ? WriteDeviceParameter(*link, id, value) : kQoriDeviceNotConnected;
      } else {
        result = kQoriDeviceNotConnected;
      }
    }
  }
  // Readings of the parameter taken before now are not delivered any more; the value in
  // effect afterwards goes to the registrations, refused or not.
  CountWrite(*record, id);
  // Queued after the write was counted, so the new reading notes that count and is not itself
  // taken for an older one: write 5, noted 5, delivered.
  static_cast<void>(QueueJob(Job{device, false, {request}}));  // a full queue answers later
  return result;
}

int32_t Library::DisconnectDevice(const DeviceKey& device) {
  m_registrations.Remove(device);
  if (m_registrations.IsEmpty()) {
    StopServiceThread();
  } else if (const DevicePtr record = FindDevice(device)) {
    // Waits for a reading or write in progress before the link is closed. When no registration is
    // left, StopServiceThread closes the links instead.
    std::lock_guard<std::mutex> ioGuard(record->io);
    record->link.reset();
    record->linkPath.clear();
  }
  // The record of an id that never named a present device goes with its last registration.
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_devices.find(device);
  // Registrations are looked at again under the lock, as another thread may have connected the
  // device since the removal above.
  if (found != m_devices.end() && !found->second->seen && !m_registrations.HasDevice(device)) {
    m_devices.erase(found);
  }
  return kQoriOk;
}

// Answers from the state of the last RefreshAttachments without scanning, so it can lag behind
// GetDeviceInfo, which looks at the directory now.
int32_t Library::IsDeviceConnected(const DeviceKey& device) {
  if (!m_registrations.HasDevice(device)) return kQoriNotConnected;
  const DevicePtr record = FindDevice(device);
  if (!record) return kQoriNotConnected;
  std::lock_guard<std::mutex> guard(m_lock);
  return record->stateKnown && record->attached ? kQoriOk : kQoriNotConnected;
}

// Fills in the two ids from the key itself, so it succeeds for a device that is absent too; the
// presence byte tells the difference.
int32_t Library::GetDeviceInfo(const DeviceKey& device, QoriDeviceInfo& info) {
  std::memset(info.bytes, 0, sizeof info.bytes);
  std::memcpy(info.bytes + kDeviceInfoDeviceIdOffset, device.data(), kDeviceIdBytes);
  std::memcpy(info.bytes + kDeviceInfoInstanceIdOffset, device.data() + kDeviceIdBytes, kDeviceIdBytes);
  info.bytes[kDeviceInfoPresentOffset] = CurrentPath(device).empty() ? 0 : 1;
  return kQoriOk;
}

int32_t Library::ReleaseAll() {
  // Registrations go first, so that QueueJob accepts no new work while the thread stops. Called
  // from a callback, the thread is still running when the maps are cleared, and the record it is
  // using lives on through its shared pointer.
  m_registrations.RemoveAll();
  StopServiceThread();
  std::lock_guard<std::mutex> guard(m_lock);
  m_devices.clear();
  m_jobs.clear();
  return kQoriOk;
}

}  // namespace trellink
