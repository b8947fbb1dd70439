// FakeControlFilter.cpp: see FakeControlFilter.h.
#include "tests/sondrel/FakeControlFilter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/ks/Records.h"
#include "platform/registry/Constants.h"
#include "trellink/PackageRegistry.h"

namespace sondrel::fake {
namespace {

using namespace cadrel;

// The handle records of a 32-bit caller are 4 bytes, of a 64-bit caller 8.
constexpr uint32_t kTableBytes = sizeof(void*) == 4 ? sizeof(DirectBufferTable32) : sizeof(DirectBufferTable);

// Joins view, path and value name into one flat map key, "32|path|name" or "64|path|name". The
// prefix makes the same path in the two views two separate entries, so a value stored in one view
// is not found through the other.
std::u16string RegistryKey(registry::View view, std::u16string_view path, std::u16string_view name) {
  std::u16string key(view == registry::View::Bits32 ? u"32|" : u"64|");
  key += path;
  key += u'|';
  key += name;
  return key;
}

// Copies instead of casting because records are read at arbitrary byte offsets, where a cast
// pointer could be misaligned. It checks no length, so the caller must first know that sizeof(T)
// bytes are there.
template <class T>
T Read(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// A buffer that is too small gets neither data nor a byte count. A larger one is accepted, and
// only its first sizeof(T) bytes are written.
template <class T>
NTSTATUS Answer(const T& value, uint8_t* data, uint32_t size, uint64_t* bytes) {
  if (size < sizeof(T)) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(data, &value, sizeof value);
  *bytes = sizeof(T);
  return STATUS_SUCCESS;
}

// A positive granularity steps from the minimum: with minimum 64 and step 32, 96 passes (32 % 32 =
// 0) and 100 fails (36 % 32 = 4). Otherwise only doublings of the minimum pass: 64, 128, 256 and
// so on up to the maximum.
bool ValidBufferSize(const BufferSizeInfo& sizes, uint32_t frames) {
  if (frames < sizes.minimumFrames || frames > sizes.maximumFrames) return false;
  if (sizes.granularityFrames > 0) return (frames - sizes.minimumFrames) % uint32_t(sizes.granularityFrames) == 0;
  // The test for 0 ends the loop when the minimum is 0 or when doubling wraps around 32 bits;
  // without it, size would stay 0 forever.
  for (uint32_t size = sizes.minimumFrames; size != 0 && size <= sizes.maximumFrames; size *= 2) {
    if (size == frames) return true;
  }
  return false;
}

}  // namespace

// ===== The library's binding ======================================================================

class ControlFilter::Binding final : public QORI::TrellinkInterface {
 public:
  // An empty path loads nothing: every call not answered here answers as a missing library.
  explicit Binding(ControlFilter& filter) : QORI::TrellinkInterface(""), m_filter(filter) {}

  int32_t FindDevices(const kernel::Guid*, uint32_t, ZQ::IVariant& result) override {
    std::lock_guard<std::mutex> guard(m_filter.m_lock);
    if (!m_filter.libraryPresent) return ZQ::kTrellinkMissing;
    // Sized once up front, because items keeps pointers to these elements and growth would move
    // them. With no devices the result is an empty array and success, unlike the error for a
    // missing library.
    std::vector<QORI::VariantBase> ids(m_filter.m_devices.size());
    std::vector<const ZQ::IVariant*> items;
    for (size_t i = 0; i < ids.size(); ++i) {
      m_filter.DeviceVariant(i, &ids[i]);
      items.push_back(&ids[i]);
    }
    result.SetArray(items.data(), uint32_t(items.size()));
    return 0;
  }
  int32_t GetDeviceInfo(const QORI::VariantBase& id, QoriDeviceInfo& info, bool) override {
    std::lock_guard<std::mutex> guard(m_filter.m_lock);
    const int index = m_filter.FindDevice(id);
    if (index < 0) return ZQ::kTrellinkMissing;
    const Device& device = *m_filter.m_devices[size_t(index)];
    // Cleared first, so everything except the two ids and the presence byte reads as zero.
    info = {};
    std::memcpy(info.bytes + kDeviceInfoDeviceIdOffset, device.deviceId, kDeviceIdBytes);
    std::memcpy(info.bytes + kDeviceInfoInstanceIdOffset, device.instanceId, kDeviceIdBytes);
    info.bytes[kDeviceInfoPresentOffset] = device.present ? 1 : 0;
    return 0;
  }
  int32_t ConnectDevice(const QORI::VariantBase& id, QORI_ParamValuesCallback callback, void* context) override {
    std::lock_guard<std::mutex> guard(m_filter.m_lock);
    const int index = m_filter.FindDevice(id);
    if (index < 0) return ZQ::kTrellinkMissing;
    // Neither `opens` nor `present` is looked at, so a device that cannot be opened is connected
    // too. Connecting twice adds two entries, and ReportAttached then calls back twice.
    m_filter.m_connections.push_back({size_t(index), callback, context});
    return 0;
  }
  int32_t DisconnectDevice(const QORI::VariantBase& id) override {
    std::lock_guard<std::mutex> guard(m_filter.m_lock);
    const int index = m_filter.FindDevice(id);
    // Drops every connection of the device. An unknown id gives index -1, which matches no entry,
    // so the call still succeeds and changes nothing.
    std::erase_if(m_filter.m_connections, [&](const Connection& c) { return int(c.device) == index; });
    return 0;
  }
  int32_t SetParamValue(const QORI::VariantBase& id, const ParamRecord& parameter, const ZQ::IVariant& value) override {
    std::lock_guard<std::mutex> guard(m_filter.m_lock);
    const int index = m_filter.FindDevice(id);
    if (index < 0) return ZQ::kTrellinkMissing;
    // Each call is logged in order for the test to read with Params(). A Bool value lands in
    // `flag` with `data` empty; other types are stored as raw bytes with `flag` left false.
    ParamSent sent{size_t(index), parameter.id, false, {}};
    if (value.GetType() == ZQ::VariantType::Bool) {
      sent.flag = value.GetBool();
    } else {
      uint32_t size = 0;
      const auto* data = static_cast<const uint8_t*>(value.GetData(size));
      if (data != nullptr) sent.data.assign(data, data + size);
    }
    m_filter.m_params.push_back(std::move(sent));
    return 0;
  }

 private:
  ControlFilter& m_filter;
};

// ===== Set-up and the test's side =================================================================

ControlFilter::ControlFilter() {
  // This name has 28 characters, so the suffix the driver appends crosses its 31-character limit:
  // the name test expects "Fake DJ Controller, Mark Two AS".
  SetDriverValue(package::kDriverNameValue, "Fake DJ Controller, Mark Two");
  SetDriverValue(package::kSoftwarePathValue, "C:\\Package");
  SetDriverValue(package::kDeviceInterfaceLibValue, "Trellink.so");
  SetDriverValue(package::kControlPanelAppValue, "Panel");
}

ControlFilter::~ControlFilter() {
  // Frees the blocks that FreeShared never got back. The driver must be gone by now, which
  // DriverFixture ensures by releasing it in its destructor body, before its members are
  // destroyed.
  for (auto& [block, size] : m_blocks) std::free(const_cast<void*>(block));
}

// The returned reference stays valid when more devices are added, since the vector holds pointers
// and not the devices themselves. Tests use it to adjust the device before the driver is created.
Device& ControlFilter::AddDevice(uint32_t inputs, uint32_t outputs) {
  std::lock_guard<std::mutex> guard(m_lock);
  const size_t n = m_devices.size();
  auto device = std::make_unique<Device>();
  device->inputs = inputs;
  device->outputs = outputs;
  for (int i = 0; i < 16; ++i) {
    // Device 0 gets device id bytes 0x10 to 0x1F and instance id bytes 0xE0 to 0xEF, device 1 gets
    // 0x20 to 0x2F and 0xD0 to 0xDF. The byte arithmetic wraps, so ids repeat from the seventeenth
    // device on.
    device->deviceId[i] = uint8_t((n + 1) * 0x10 + i);
    device->instanceId[i] = uint8_t(0xF0 - (n + 1) * 0x10 + i);
  }
  device->path = "\\\\?\\usb#fake" + std::to_string(n) + "#{control}";
  const std::u16string key = InstanceKey(*device);
  std::vector<uint8_t> text;
  // Widens each character to UTF-16 little-endian by adding a zero byte, which is right for ASCII
  // text only. The two zero bytes after the loop are the terminator and count as part of the
  // stored value.
  for (char c : device->path) text.insert(text.end(), {uint8_t(c), 0});
  text.insert(text.end(), {0, 0});
  // The path is stored in the 32-bit view alone, whereas SetDriverValue writes both views. A
  // lookup of it in the 64-bit view fails.
  m_registry[RegistryKey(registry::View::Bits32, key, package::kLastPathValue)] = text;
  m_devices.push_back(std::move(device));
  return *m_devices.back();
}

// Takes no lock although QueryRegistryValue reads the same map under one, so call it before a
// driver runs on another thread. An existing value is replaced.
void ControlFilter::SetDriverValue(const std::u16string& name, const std::string& value) {
  std::vector<uint8_t> text;
  for (char c : value) text.insert(text.end(), {uint8_t(c), 0});
  text.insert(text.end(), {0, 0});
  for (registry::View view : {registry::View::Bits32, registry::View::Bits64}) {
    m_registry[RegistryKey(view, package::kDriverKeyPath, name)] = text;
  }
}

std::u16string ControlFilter::InstanceKey(const Device& device) const {
  std::u16string key(package::kDriverKeyPath);
  key += u'\\';
  for (char c : KeyName(device.deviceId)) key += char16_t(c);
  key += u'\\';
  key += package::kInstancesKeyName;
  key += u'\\';
  for (char c : KeyName(device.instanceId)) key += char16_t(c);
  return key;
}

// The device is still listed by FindDevices afterwards; only the path needed to open it is gone.
void ControlFilter::RemoveLastPath(size_t device) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_registry.erase(RegistryKey(registry::View::Bits32, InstanceKey(*m_devices[device]), package::kLastPathValue));
}

// Two upper-case digits per byte, high half first, in storage order: 0xA0 0x0B becomes "A00B". The
// tests expect the same form from the driver's FormatDeviceId.
std::string ControlFilter::KeyName(const uint8_t* id) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name;
  for (int i = 0; i < 16; ++i) name += {kDigits[id[i] >> 4], kDigits[id[i] & 0xF]};
  return name;
}

// The value is the device id followed directly by the instance id. It reads m_devices without
// locking, so the caller must hold m_lock.
void ControlFilter::DeviceVariant(size_t index, QORI::VariantBase* out) {
  uint8_t value[kQoriDeviceIdValueBytes];
  std::memcpy(value, m_devices[index]->deviceId, kDeviceIdBytes);
  std::memcpy(value + kDeviceIdBytes, m_devices[index]->instanceId, kDeviceIdBytes);
  out->SetBuffer(value, sizeof value);
}

// Compares the whole value, device id and instance id together, and returns -1 when nothing
// matches. The caller must hold m_lock; locking here would deadlock, as the mutex is not
// recursive.
int ControlFilter::FindDevice(const ZQ::IVariant& id) {
  QORI::VariantBase wanted;
  wanted.Assign(id);
  for (size_t i = 0; i < m_devices.size(); ++i) {
    QORI::VariantBase candidate;
    DeviceVariant(i, &candidate);
    if (candidate.IsEqual(wanted)) return int(i);
  }
  return -1;
}

// The binding keeps a reference to this filter, so the filter must outlive it.
std::unique_ptr<QORI::TrellinkInterface> ControlFilter::MakeBinding() { return std::make_unique<Binding>(*this); }

void ControlFilter::SignalHalf(size_t device, uint32_t half) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Does nothing if the driver has registered no event for this half. It does not ask whether the
  // device is running, so a test can also signal a stopped one.
  SetLocked(m_devices[device]->halfEvents[half]);
}

void ControlFilter::SignalBothHalves(size_t device) {
  // Both events are set under one lock, so a driver thread that wakes finds both halves signalled
  // and cannot see one without the other.
  std::lock_guard<std::mutex> guard(m_lock);
  SetLocked(m_devices[device]->halfEvents[0]);
  SetLocked(m_devices[device]->halfEvents[1]);
}

void ControlFilter::SignalNotification(size_t device) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Cleared before the event is set and under the same lock, so a driver woken by the event
  // already has its property requests refused. Its handle stays open until the driver closes it.
  m_devices[device]->present = false;
  SetLocked(m_devices[device]->notificationEvent);
}

void ControlFilter::ReportAttached(size_t device) {
  std::vector<Connection> connections;
  QORI::VariantBase id;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices[device]->present = true;
    // The connections are copied so that the callbacks below can run without the lock. A callback
    // may reopen the device, and Open takes m_lock itself.
    for (const Connection& c : m_connections) {
      if (c.device == device) connections.push_back(c);
    }
    DeviceVariant(device, &id);
  }
  // The set of reported values: one entry [value, parameter id].
  QORI::VariantBase entry[2];
  entry[0].SetBool(true);
  entry[1].SetInt32(-2);
  QORI::VariantBase values;
  QORI::VariantBase pair;
  pair.SetArray(entry, 2);
  values.SetArray(&pair, 1);
  // Runs on the calling thread and returns only when every callback has. A test in which the
  // reopen must wait therefore calls this from a thread of its own.
  for (const Connection& c : connections) (void)c.callback(c.context, &id, &values);
}

std::vector<ParamSent> ControlFilter::Params() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_params;
}

void ControlFilter::ClearParams() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_params.clear();
}

size_t ControlFilter::Connections(size_t device) {
  std::lock_guard<std::mutex> guard(m_lock);
  return size_t(std::count_if(m_connections.begin(), m_connections.end(),
                              [&](const Connection& c) { return c.device == device; }));
}

// There is one gate: closing it again replaces the property it watches. Requests for that set and
// item, get or set, stop in Submit until OpenGate, while other properties pass.
void ControlFilter::CloseGate(const kernel::Guid& set, uint32_t item) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_gateSet = set;
  m_gateItem = item;
  m_gateClosed = true;
}

void ControlFilter::OpenGate() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_gateClosed = false;
  m_changed.notify_all();
}

// Takes no lock so that it can be used in a WaitUntil condition, which runs with m_lock already
// held.
size_t ControlFilter::GateWaiting() const { return m_gateWaiting; }

void ControlFilter::HoldCloses(bool hold) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Holds back only closes of device handles. Closing an event goes through even while this is
  // set.
  m_closesHeld = hold;
  m_changed.notify_all();
}

size_t ControlFilter::ClosesWaiting() const { return m_closesWaiting; }

bool ControlFilter::WaitUntil(const std::function<bool()>& done) {
  // The bound is for a driver that never gets there; a working one is there in microseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::unique_lock<std::mutex> lock(m_lock);
  // The condition runs with m_lock held, so it must not call members that lock, such as Params or
  // EventsOpen. Host::Switches is allowed: it takes the host's lock second, and the host's hooks
  // run after that lock is released.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wakes every millisecond even without a notification, because some conditions, such as the
    // host's switch count, change without touching m_changed.
    m_changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

size_t ControlFilter::EventsOpen() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Counts events created and not yet closed; a test expects 0 once the driver is released.
  return m_events.size();
}

size_t ControlFilter::BlocksHeld() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_blocks.size();
}

// ===== Registry ===================================================================================

bool ControlFilter::QueryRegistryValue(std::u16string_view path, registry::View view, std::u16string_view name,
                                       uint32_t* type, std::vector<uint8_t>* data) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_registry.find(RegistryKey(view, path, name));
  // On failure neither output is written. Every stored value is reported as a string, its
  // terminator bytes included.
  if (found == m_registry.end()) return false;
  *type = REG_SZ;
  *data = found->second;
  return true;
}

// ===== Files, events and memory ===================================================================

NTSTATUS ControlFilter::Open(std::u16string_view path, uint32_t, uint32_t shareAccess, win32::Handle* handle) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (size_t i = 0; i < m_devices.size(); ++i) {
    Device& device = *m_devices[i];
    if (std::u16string(device.path.begin(), device.path.end()) != path) continue;
    // Counted before any refusal, so a test sees an attempt even when it fails. The reopen test
    // relies on this to catch a driver that tries too early.
    ++device.opensTried;
    m_changed.notify_all();
    if (!device.opens || !device.present) return STATUS_NO_SUCH_DEVICE;
    // The ASIO driver opens its devices exclusively, once each.
    if (shareAccess != 0 || device.handlesOpen != 0) return STATUS_SHARING_VIOLATION;
    *handle = m_nextHandle++;
    // Files and events draw from the same counter, so a handle never names both and Close can tell
    // them apart by lookup.
    m_files[*handle] = i;
    ++device.handlesOpen;
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ControlFilter::Close(win32::Handle handle) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (m_closesHeld && m_files.count(handle) != 0) {
    ++m_closesWaiting;
    m_changed.notify_all();
    // Waits before anything is removed, so the handle still counts as open and a second Open gets
    // a sharing violation. The wait releases the lock, which is why the file is looked up afresh
    // afterwards.
    m_changed.wait(guard, [&] { return !m_closesHeld; });
    --m_closesWaiting;
  }
  if (const auto file = m_files.find(handle); file != m_files.end()) {
    Device& device = *m_devices[file->second];
    // What the driver registered on the filter goes with its handle, as in the kernel
    // driver, where each open is a filter of its own.
    if (--device.handlesOpen == 0) {
      // Only registrations and the running state are reset. The sample rate and the buffer size
      // stay with the device across a reopen.
      device.notificationEvent = 0;
      device.halfEvents[0] = device.halfEvents[1] = 0;
      device.mapped[0] = device.mapped[1] = false;
      device.running = false;
    }
    m_files.erase(file);
  } else if (m_events.erase(handle) == 0) {
    return STATUS_INVALID_HANDLE;
  }
  // Also wakes a thread waiting on an event that was just closed, so that Wait can return instead
  // of hanging.
  m_changed.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS ControlFilter::CreateEvent(bool manualReset, bool initialState, win32::Handle* event) {
  std::lock_guard<std::mutex> guard(m_lock);
  *event = m_nextHandle++;
  m_events[*event] = Event{manualReset, initialState};
  return STATUS_SUCCESS;
}

// The caller must hold m_lock. A handle that names no event is ignored. All waiters are woken
// because one condition variable serves every event, and each checks its own.
void ControlFilter::SetLocked(win32::Handle event) {
  const auto found = m_events.find(event);
  if (found == m_events.end()) return;
  found->second.signalled = true;
  m_changed.notify_all();
}

NTSTATUS ControlFilter::SetEvent(win32::Handle event) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_events.count(event) == 0) return STATUS_INVALID_HANDLE;
  SetLocked(event);
  return STATUS_SUCCESS;
}

NTSTATUS ControlFilter::ResetEvent(win32::Handle event) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_events.find(event);
  if (found == m_events.end()) return STATUS_INVALID_HANDLE;
  // No notification is needed: clearing a signal cannot end anyone's wait.
  found->second.signalled = false;
  return STATUS_SUCCESS;
}

NTSTATUS ControlFilter::Wait(win32::Handle event, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  // A closed event also ends the wait; the lookup after it then turns that into
  // STATUS_INVALID_HANDLE.
  const auto signalled = [&] {
    const auto found = m_events.find(event);
    return found == m_events.end() || found->second.signalled;
  };
  if (timeoutMs == win32::kInfinite) {
    m_changed.wait(lock, signalled);
  } else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
    return STATUS_TIMEOUT;
  }
  const auto found = m_events.find(event);
  if (found == m_events.end()) return STATUS_INVALID_HANDLE;
  // Consumes the signal of an auto-reset event under the lock, so one waiter gets it and others
  // woken with it keep waiting. Two sets before a wait count as one.
  if (!found->second.manualReset) found->second.signalled = false;
  return STATUS_SUCCESS;
}

void* ControlFilter::AllocateShared(size_t size) {
  void* block = std::calloc(1, size);
  std::lock_guard<std::mutex> guard(m_lock);
  // The size is kept so that buffer tables can be checked against the block's bounds. A failed
  // allocation is returned as null and not recorded.
  if (block != nullptr) m_blocks[block] = size;
  return block;
}

void ControlFilter::FreeShared(void* memory) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Null, a pointer not allocated here and a second free are all ignored.
  if (m_blocks.erase(memory) != 0) std::free(memory);
}

uint64_t ControlFilter::UserAddress(const void* memory) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Knows only the start of a block; an address inside one gives 0.
  return m_blocks.count(memory) != 0 ? uint64_t(uintptr_t(memory)) : 0;
}

// For a 32-bit caller, 0x80000001 becomes 0xFFFFFFFF80000001. The caller must have checked the
// record's size.
uint64_t ControlFilter::ReadHandle(const uint8_t* data) const {
  // A 32-bit caller's handle is the first 4 bytes, widened by sign extension.
  if (Is32Bit()) return uint64_t(int64_t(Read<int32_t>(data)));
  return Read<uint64_t>(data);
}

// ===== Property requests ==========================================================================

NTSTATUS ControlFilter::Submit(win32::Handle handle, const win32::IoRequest& request, win32::Overlapped* overlapped,
                               uint64_t* bytes) {
  std::unique_lock<std::mutex> guard(m_lock);
  const auto file = m_files.find(handle);
  if (file == m_files.end()) return STATUS_INVALID_HANDLE;
  if (request.ioControlCode != ks::IOCTL_KS_PROPERTY || overlapped != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // A KSPROPERTY, or 32 bytes with an index at byte 24.
  if (request.input.length != sizeof(ks::KsProperty) && request.input.length != sizeof(IndexedProperty)) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto* input = static_cast<const uint8_t*>(request.input.data);
  const auto property = Read<ks::KsProperty>(input);
  if (m_gateClosed && property.Set == m_gateSet && property.Id == m_gateItem) {
    ++m_gateWaiting;
    m_changed.notify_all();
    // The wait releases the lock, so other requests, signals and closes go on meanwhile. The
    // request is answered from the device's state after the gate opens, not from when it arrived.
    m_changed.wait(guard, [&] { return !m_gateClosed; });
    --m_gateWaiting;
  }
  // A request without an index gets the largest value, which fails the range checks of the indexed
  // properties instead of reading entry 0.
  const uint32_t index = request.input.length == sizeof(IndexedProperty) ? Read<uint32_t>(input + 24) : ~0u;
  uint64_t returned = 0;
  const NTSTATUS status = Property(*m_devices[file->second], property.Set, property.Id, property.Flags, index,
                                   static_cast<uint8_t*>(request.output.data), request.output.length, &returned);
  if (bytes != nullptr) *bytes = returned;
  m_changed.notify_all();
  return status;
}

NTSTATUS ControlFilter::Property(Device& device, const kernel::Guid& set, uint32_t id, uint32_t flags, uint32_t index,
                                 uint8_t* data, uint32_t size, uint64_t* bytes) {
  if (flags != ks::KSPROPERTY_TYPE_GET && flags != ks::KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  // With null refused for any nonzero size, the handlers need to check only the size before they
  // read or write.
  if (data == nullptr && size != 0) return STATUS_INVALID_PARAMETER;
  const bool get = flags == ks::KSPROPERTY_TYPE_GET;
  // A removed device fails every request, even one for an unknown set.
  if (!device.present) return STATUS_UNSUCCESSFUL;
  if (set == KSPROPSETID_DeviceControl) return DeviceControl(device, id, get, index, data, size, bytes);
  if (set == KSPROPSETID_DirectStream) return DirectStream(device, id, get, index, data, size, bytes);
  return STATUS_NOT_FOUND;
}

NTSTATUS ControlFilter::DeviceControl(Device& device, uint32_t id, bool get, uint32_t index, uint8_t* data,
                                      uint32_t size, uint64_t* bytes) {
  const auto value = [&]() { return size >= 4 ? Read<uint32_t>(data) : 0u; };
  const auto rateIndex = [&]() {
    // Gives rates.size(), one past the last valid index, if the current rate is not in the list.
    return uint32_t(std::find(device.rates.begin(), device.rates.end(), device.rate) - device.rates.begin());
  };
  switch (id) {
    case KSPROPERTY_DEVICECONTROL_DESCRIPTION: {
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      DeviceDescription description{};
      description.inputChannels = device.inputs;
      description.outputChannels = device.outputs;
      description.one = 1;
      description.defaultBufferFrames = device.defaultBufferFrames;
      return Answer(description, data, size, bytes);
    }
    case KSPROPERTY_DEVICECONTROL_VERSION:
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      // The driver's version is expected to be the build field, and a major version of 0 makes its
      // init fail.
      return Answer(DriverVersionInfo{device.versionMajor, 0, 0, kDriverBuild, 0, 1, 2, 3, 0}, data, size, bytes);
    case KSPROPERTY_DEVICECONTROL_SAMPLE_RATE:
      if (get) return Answer(device.rate, data, size, bytes);
      if (size < 4) return STATUS_BUFFER_TOO_SMALL;
      // Logged before the check, so refused rates appear in ratesSet too, while `rate` changes
      // only for a listed one.
      device.ratesSet.push_back(value());
      if (std::find(device.rates.begin(), device.rates.end(), value()) == device.rates.end()) return STATUS_UNSUCCESSFUL;
      device.rate = value();
      return STATUS_SUCCESS;
    case KSPROPERTY_DEVICECONTROL_BUFFER_SIZE:
      // Zero means that no size was set yet, and the default is reported.
      if (get) return Answer(device.bufferFrames != 0 ? device.bufferFrames : device.defaultBufferFrames, data, size, bytes);
      if (size < 4) return STATUS_BUFFER_TOO_SMALL;
      if (!ValidBufferSize(device.sizes, value())) return STATUS_UNSUCCESSFUL;
      device.bufferFrames = value();
      return STATUS_SUCCESS;
    case KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT: {
      if (get) return STATUS_INVALID_DEVICE_REQUEST;
      if (size != sizeof(EventHandleRecord)) return STATUS_INVALID_BUFFER_SIZE;
      // One event at a time: a second registration is refused until the first is released or the
      // device's last handle is closed.
      if (device.notificationEvent != 0) return STATUS_UNSUCCESSFUL;
      const uint64_t event = ReadHandle(data);
      if (m_events.count(event) == 0) return STATUS_INVALID_HANDLE;
      device.notificationEvent = event;
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_DEVICECONTROL_RELEASE_NOTIFICATION_EVENT:
      if (get) return STATUS_INVALID_DEVICE_REQUEST;
      device.notificationEvent = 0;
      return STATUS_SUCCESS;
    case KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO: {
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      const SampleRateInfo info{device.configurationId, uint32_t(device.rates.size()), rateIndex(),
                                device.running ? rateIndex() : kNoStreamingIndex};
      return Answer(info, data, size, bytes);
    }
    case KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY:
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      if (index >= device.rates.size()) return STATUS_UNSUCCESSFUL;
      return Answer(SampleRateEntry{device.configurationId, index, device.rates[index]}, data, size, bytes);
    default:
      return STATUS_NOT_FOUND;
  }
}

NTSTATUS ControlFilter::DirectStream(Device& device, uint32_t id, bool get, uint32_t index, uint8_t* data,
                                     uint32_t size, uint64_t* bytes) {
  const auto value = [&]() { return size >= 4 ? Read<uint32_t>(data) : 0u; };
  switch (id) {
    case KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES: {
      if (size != sizeof(ClockSourceList)) return STATUS_INVALID_BUFFER_SIZE;
      if (!get) {
        // The choice is the signed number at byte 4, kept even when refused so that a test can see
        // it. Only source 0 can succeed.
        device.clockSelected = Read<int32_t>(data + 4);
        return device.clockSetAccepted && device.clockSelected == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
      }
      if (!device.clocksReadable) return STATUS_UNSUCCESSFUL;
      ClockSourceList list{};
      list.count = 1;
      list.entries[0] = ClockSourceEntry{0, -1, -1, 1, "Internal"};
      return Answer(list, data, size, bytes);
    }
    case KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS:
    case KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS: {
      if (get) return STATUS_INVALID_DEVICE_REQUEST;
      // Exactly the caller's layout: 64 4-byte addresses and the length at 256 from a 32-bit
      // process, 64 8-byte ones and the length at 512 from a 64-bit one.
      const int direction = id == KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS ? 0 : 1;
      // Recorded before the check, so a test can see the size of a table that was refused.
      device.tableBytesSent[direction] = size;
      if (size != kTableBytes) return STATUS_INVALID_BUFFER_SIZE;
      if (device.mapped[direction]) return STATUS_UNSUCCESSFUL;
      uint64_t halves[2 * kDirectChannels];
      for (uint32_t i = 0; i < 2 * kDirectChannels; ++i) {
        // The last entry, 63, lies at byte 252 or 504, just before the length. Addresses are
        // widened with zeros here, unlike handles, which are sign-extended.
        halves[i] = Is32Bit() ? Read<uint32_t>(data + 4 * i) : Read<uint64_t>(data + 8 * i);
      }
      const uint32_t halfBytes = Read<uint32_t>(data + (Is32Bit() ? 256 : 512));
      // Every half must lie in memory the caller can lock: a block it allocated.
      for (uint64_t half : halves) {
        // A zero address marks a half that is not in use.
        if (half == 0) continue;
        const bool inside = std::any_of(m_blocks.begin(), m_blocks.end(), [&](const auto& block) {
          const uint64_t start = uint64_t(uintptr_t(block.first));
          // The whole half must fit: in a 4096-byte block with halves of 1024 bytes, offset 3072
          // passes and 3076 does not.
          return half >= start && half + halfBytes <= start + block.second;
        });
        if (!inside) return STATUS_ACCESS_VIOLATION;
      }
      // Stored only after every half has passed, so a refused table leaves the earlier one and the
      // mapped state as they were.
      std::memcpy(device.tableHalves[direction], halves, sizeof halves);
      device.tableHalfBytes[direction] = halfBytes;
      device.mapped[direction] = true;
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_DIRECTSTREAM_EVENTS:
      if (get) return STATUS_INVALID_DEVICE_REQUEST;
      device.eventRecordBytes = size;
      if (size != sizeof(HalfBufferEventPair)) return STATUS_INVALID_BUFFER_SIZE;
      // If either event is already registered, the request succeeds but the earlier pair stays in
      // place.
      if (device.halfEvents[0] == 0 && device.halfEvents[1] == 0) {
        device.halfEvents[0] = Is32Bit() ? uint64_t(int64_t(Read<int32_t>(data))) : Read<uint64_t>(data);
        device.halfEvents[1] = Is32Bit() ? uint64_t(int64_t(Read<int32_t>(data + 4))) : Read<uint64_t>(data + 8);
      }
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS:
      device.halfEvents[0] = device.halfEvents[1] = 0;
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS:
      // Only the mapping is dropped; the table's addresses stay readable for the test.
      device.mapped[0] = false;
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS:
      device.mapped[1] = false;
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTSTREAM_BUFFER_DONE:
      if (get || size != 4 || value() > 1) return STATUS_INVALID_PARAMETER;
      if (!device.running) return STATUS_UNSUCCESSFUL;
      // Logged before the status is looked at, so a half reported during a fault still counts as
      // done. The call keeps failing until the status is read or the stream is started again.
      device.buffersDone.push_back(value());
      return device.status != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    case KSPROPERTY_DIRECTSTREAM_START:
      if (!device.startAccepted) return STATUS_UNSUCCESSFUL;
      device.status = 0;
      // Clears signals left over from before the start, so the driver's first wake belongs to this
      // run.
      for (uint64_t event : device.halfEvents) {
        if (const auto found = m_events.find(event); found != m_events.end()) found->second.signalled = false;
      }
      device.running = true;
      ++device.starts;
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTSTREAM_STOP:
      device.running = false;
      ++device.stops;
      return STATUS_SUCCESS;
    case KSPROPERTY_DIRECTSTREAM_STATUS: {
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      const uint32_t status = device.status;
      // Reading clears the status, so a fault is reported once.
      device.status = 0;
      return Answer(status, data, size, bytes);
    }
    case KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO:
    case KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO: {
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      const bool input = id == KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO;
      if (index >= (input ? device.inputs : device.outputs)) return STATUS_UNSUCCESSFUL;
      ChannelInfoRecord record{};
      // Names a test did not set, or left empty, become "In 2" or "Out 2" for index 1, counted per
      // device and from 1.
      std::u16string name = input && index < device.inputNames.size() ? device.inputNames[index] : u"";
      if (name.empty()) {
        for (char c : (input ? "In " : "Out ") + std::to_string(index + 1)) name += char16_t(c);
      }
      // The record starts zeroed, so the places after a shorter name stay 0.
      std::copy_n(name.begin(), std::min<size_t>(name.size(), kChannelInfoMaxCharacters), record.name);
      return Answer(record, data, size, bytes);
    }
    case KSPROPERTY_DIRECTSTREAM_TEST_SAMPLE_RATE:
      if (get || size < 4) return STATUS_INVALID_PARAMETER;
      // Only asks whether the rate is supported: the question is logged and the device's rate
      // stays unchanged.
      device.ratesTested.push_back(value());
      return std::find(device.rates.begin(), device.rates.end(), value()) != device.rates.end() ? STATUS_SUCCESS
                                                                                             : STATUS_UNSUCCESSFUL;
    case KSPROPERTY_DIRECTSTREAM_LATENCIES:
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      return Answer(device.latencies, data, size, bytes);
    case KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES:
      if (!get) return STATUS_INVALID_DEVICE_REQUEST;
      return Answer(device.sizes, data, size, bytes);
    default:
      return STATUS_NOT_FOUND;
  }
}

}  // namespace sondrel::fake
